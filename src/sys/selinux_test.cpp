// File-context lookups over a small policy fixture in libselinux's text form, as the host's
// file_contexts is named through the environment.
#include "sys/selinux.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/support.h"
#include "sys/environment.h"
#include "sys/log.h"

namespace tarnwick::sys {
namespace {

// Later entries win over earlier ones of the same specificity; "--" matches regular files
// only, "-d" directories only; "<<none>>" names no label.
constexpr std::string_view kFixture =
    "/etc(/.*)?                      system_u:object_r:etc_t:s0\n"
    "/etc/shadow.*               --  system_u:object_r:shadow_t:s0\n"
    "/etc/ssh/ssh_host_.*_key    --  system_u:object_r:sshd_key_t:s0\n"
    "/etc/skipped                    <<none>>\n"
    "/srv/www(/.*)?              -d  system_u:object_r:httpd_sys_content_t:s0\n";

// Opens the fixture from a file on disk, checks lookups by path and mode together, then moves the
// open handle to a second object.
TEST(FileContexts, LooksUpTheLabelForAPathAndItsType) {
    testing::TempDir dir;
    const Environment host{.fileContexts = testing::putFile(dir / "file_contexts", kFixture)};
    FileContexts contexts;
    // An Error converts to true when it failed, so ASSERT_FALSE here demands that the open
    // succeeded.
    ASSERT_FALSE(FileContexts::open(host.fileContexts, contexts));
    ASSERT_TRUE(contexts.enabled());

    struct Case {
        std::string path;
        mode_t mode;
        std::optional<std::string> label;
    } cases[] = {
        {"/etc/shadow", S_IFREG | 0000, "system_u:object_r:shadow_t:s0"},
        {"/etc/shadow-", S_IFREG | 0000, "system_u:object_r:shadow_t:s0"},
        {"/etc/shadow.d", S_IFDIR | 0755, "system_u:object_r:etc_t:s0"},
        {"/etc/ssh/ssh_host_ed25519_key", S_IFREG | 0600, "system_u:object_r:sshd_key_t:s0"},
        {"/etc/ssh/sshd_config", S_IFREG | 0600, "system_u:object_r:etc_t:s0"},
        {"/etc", S_IFDIR | 0755, "system_u:object_r:etc_t:s0"},
        {"/etc/skipped", S_IFREG | 0644, std::nullopt},
        {"/srv/www/site", S_IFDIR | 0755, "system_u:object_r:httpd_sys_content_t:s0"},
        {"/srv/www/index.html", S_IFREG | 0644, std::nullopt},
        {"/opt/app", S_IFREG | 0644, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(contexts.lookup(c.path, c.mode), c.label) << c.path;

    // A moved handle is the one that looks up; the one moved from is off.
    FileContexts moved = std::move(contexts);
    // Reading the moved-from object is well defined, since the move constructor leaves a null
    // handle in it.
    EXPECT_FALSE(contexts.enabled());
    EXPECT_EQ(moved.lookup("/etc/passwd", S_IFREG | 0644), "system_u:object_r:etc_t:s0");
}

// With an empty path, open returns success before it calls the library, and lookup gives nothing
// on the null handle.
TEST(FileContexts, NoPathMeansSELinuxIsOff) {
    FileContexts contexts;
    ASSERT_FALSE(FileContexts::open("", contexts));
    EXPECT_FALSE(contexts.enabled());
    EXPECT_EQ(contexts.lookup("/etc/shadow", S_IFREG | 0000), std::nullopt);
}

TEST(FileContexts, AMissingOrBrokenFileIsAnErrorLoggedAsTheToolLogs) {
    testing::TempDir dir;
    FileContexts contexts;
    const std::string missing = dir / "missing";
    // The whole text can be compared here because the description comes from ENOENT.
    EXPECT_EQ(FileContexts::open(missing, contexts).message(),
              "selabel_open " + missing + ": no such file or directory");
    EXPECT_FALSE(contexts.enabled());

    // "-q" is no file type that the format knows, so the file can be read but not parsed.
    const std::string broken =
        testing::putFile(dir / "broken", "/etc  -q  system_u:object_r:etc_t:s0\n");
    // Created after the missing-file case, so that the first captured line belongs to the broken
    // file.
    LogCapture log;
    Error error = FileContexts::open(broken, contexts);
    EXPECT_TRUE(error);
    // Only the start is compared: the description after it depends on the errno that the library
    // leaves, with EINVAL standing in for none.
    EXPECT_EQ(error.message().rfind("selabel_open " + broken + ": ", 0), 0u) << error.message();
    EXPECT_FALSE(contexts.enabled());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines()[0].find(broken), std::string::npos) << log.text();
}

}  // namespace
}  // namespace tarnwick::sys
