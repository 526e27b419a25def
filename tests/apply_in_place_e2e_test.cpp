// Apply end to end where only what a file or directory carries changes: the mode and owner are
// set on the entry itself (same inode, its other names and its capabilities kept, no copy), and
// what the process may do decides who may give a file away, capabilities included.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document/document.h"
#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

document::FileEntry file(std::string path, std::string mode, std::string content,
                         bool overwrite = false) {
    return {std::move(path), std::move(mode), {std::move(content)}, overwrite};
}

std::optional<document::NodeOwner> id(std::uint32_t number) {
    return document::NodeOwner{.ID = number};
}

// Writes the document and runs `args` after the document's options, as `program` would.
RunResult run(Host& host, const std::vector<document::DirectoryEntry>& dirs,
              const std::vector<document::FileEntry>& files, std::vector<std::string> extra = {}) {
    document::ButaneYamlConfig config;
    config.Variant = "fcos";
    config.Storage.Directories = dirs;
    config.Storage.Files = files;
    host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));
    std::vector<std::string> args = {"-config", "doc.yaml", "-apply"};
    args.insert(args.end(), extra.begin(), extra.end());
    return host.run(args);
}

TEST(ApplyInPlace, AModeChangeKeepsTheInodeItsOtherNamesAndItsCapabilities) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/newuidmap", "#!/bin/sh\n", 0755);
    host.putHostDir("/etc/tw/data", 0700);
    ASSERT_EQ(::link(host.upperPath("/etc/tw/newuidmap").c_str(),
                     host.upperPath("/etc/tw/other-name").c_str()),
              0);
    host.setup(
        "setcap cap_setuid=ep /etc/tw/newuidmap && setfattr -n user.origin -v kept "
        "/etc/tw/newuidmap");
    const auto before = host.inspect("stat -c '%i %h' /etc/tw/newuidmap").out;
    document::DirectoryEntry data{"/etc/tw/data", "0750"};
    data.User = id(0);
    data.Group = id(4242);
    const std::vector<document::DirectoryEntry> dirs = {data};
    const std::vector<document::FileEntry> files = {
        file("/etc/tw/newuidmap", "0750", "#!/bin/sh\n", true)};

    host.afterRun(
        "getcap /etc/tw/newuidmap; getfattr --only-values -n user.origin "
        "/etc/tw/newuidmap; echo; stat -c '%i %h %a' /etc/tw/newuidmap; "
        "stat -c '%a %u:%g' /etc/tw/data; ls /etc/tw");
    RunResult preview = run(host, dirs, files, {"-dry-run"});
    EXPECT_EQ(preview.status, 3) << preview.err;
    EXPECT_EQ(preview.out,
              "update directory /etc/tw/data, mode 0700 -> 0750, owner root:root -> root:4242\n"
              "update file /etc/tw/newuidmap, mode 0755 -> 0750\n"
              "2 changes\n");
    RunResult result = run(host, dirs, files);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(
        result.logLines(),
        ::testing::IsSupersetOf(
            {"Directory exists, updating: /etc/tw/data, mode 0700 -> 0750, owner root:root -> "
             "root:4242",
             "File updated in place: /etc/tw/newuidmap, mode 0755 -> 0750"}));
    std::string inode = before.substr(0, before.find(' '));
    EXPECT_EQ(result.after, "/etc/tw/newuidmap cap_setuid=ep\nkept\n" + inode +
                                " 2 750\n750 0:4242\ndata\nnewuidmap\nother-name\n");
    EXPECT_EQ(run(host, dirs, files, {"-dry-run"}).out, "1 file unchanged\nno changes\n");
}

// An owner change drops a file's capabilities in the kernel; apply sets them again after it,
// as the content they belong to stays.
TEST(ApplyInPlace, AnOwnerChangeKeepsTheFilesCapabilities) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/tool", "same", 04755);
    host.setup("setcap cap_net_bind_service=ep /etc/tw/tool");
    host.afterRun("getcap /etc/tw/tool; stat -c '%a %u:%g' /etc/tw/tool");
    document::FileEntry tool = file("/etc/tw/tool", "0x8001ed", "same");
    tool.Group = id(4242);
    RunResult result = run(host, {}, {tool});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(
        result.logLines(),
        ::testing::Contains("File updated in place: /etc/tw/tool, owner root:root -> root:4242"));
    EXPECT_EQ(result.after, "/etc/tw/tool cap_net_bind_service=ep\n4755 0:4242\n");
}

// Who may give a file away is what the process may do: an ordinary user with CAP_CHOWN (and
// the rights to read and write what it changes) gives files to root, without it nobody.
TEST(ApplyInPlace, GivingFilesAwayTakesCapChownNotRoot) {
    REQUIRE_HOST();
    for (bool chown : {true, false}) {
        SCOPED_TRACE(chown ? "with CAP_CHOWN" : "without CAP_CHOWN");
        Host host;
        host.putHostDir("/etc/tw");
        host.putHostFile("/etc/tw/same.conf", "same", 0644);
        host.putHostFile("/etc/tw/old.conf", "old", 0644);
        ASSERT_EQ(::chown(host.upperPath("/etc/tw").c_str(), 1000, 1000), 0);
        ASSERT_EQ(::chown(host.upperPath("/etc/tw/same.conf").c_str(), 1000, 1000), 0);
        host.afterRun(
            "stat -c '%a %u:%g %n' /etc/tw/same.conf /etc/tw/new.conf /etc/tw/old.conf "
            "2>&1 | sed 's/.*cannot stat.*/missing/'");
        document::FileEntry same = file("/etc/tw/same.conf", "0644", "same");
        same.User = id(0);
        document::FileEntry made = file("/etc/tw/new.conf", "0644", "new");
        made.User = id(0);
        made.Group = id(0);
        // old.conf is root's: its replacement is given to root too.
        const std::string caps =
            std::string("-all,+fowner,+dac_override") + (chown ? ",+chown" : "");
        host.setProgramName("setpriv");
        document::ButaneYamlConfig config;
        config.Storage.Files = {same, made, file("/etc/tw/old.conf", "0644", "replaced")};
        host.putWorkFile("doc.yaml", document::formatYAMLConfig(config));
        RunResult result =
            host.runProgram("/usr/bin/setpriv",
                            {"--reuid=1000", "--regid=1000", "--clear-groups", "--inh-caps=" + caps,
                             "--ambient-caps=" + caps, "--bounding-set=" + caps, "--",
                             TARNWICK_BINARY, "-config", "doc.yaml", "-apply"});
        if (chown) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.after,
                      "644 0:1000 /etc/tw/same.conf\n644 0:0 /etc/tw/new.conf\n"
                      "644 0:0 /etc/tw/old.conf\n");
        } else {
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_THAT(result.logLines(),
                        ElementsAre("Restoring system from: doc.yaml",
                                    "chown /etc/tw/same.conf: operation not permitted",
                                    "chown /etc/tw/new.conf: operation not permitted",
                                    "chown /etc/tw/old.conf: operation not permitted"));
            EXPECT_EQ(result.after,
                      "644 1000:1000 /etc/tw/same.conf\nmissing\n"
                      "644 0:0 /etc/tw/old.conf\n");
        }
    }
}

}  // namespace
}  // namespace tarnwick::testing
