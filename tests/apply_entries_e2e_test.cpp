// Every entry's word kept or refused before any change, and room counted in full: what the
// document asks that no run could give (chown's "leave as is" id, one path with two owners, a
// directory its own descendant makes first, entries that undo each other, two names of one
// inode wanted different), owners that only
// the host's resolver knows, the copy of a file that a link leads to, names of a temporary's
// form, and file systems short of inodes or of room for a file mounted over its entry.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

RunResult applyText(Host& host, const std::string& storage, bool dryRun = false) {
    host.putWorkFile("doc.yaml", "variant: fcos\nversion: 1.4.0\nstorage:\n" + storage);
    std::vector<std::string> args = {"-config", "doc.yaml", "-apply"};
    if (dryRun) args.push_back("-dry-run");
    return host.run(args);
}

// A document refused as a whole: status 1, the problem as the run's last line, the tree as
// it was.
struct Refusal {
    std::string storage;
    std::string problem;
};

void expectRefused(Host& host, const std::vector<Refusal>& cases, const std::string& look,
                   const std::string& untouched) {
    for (const Refusal& c : cases) {
        RunResult result = applyText(host, c.storage);
        EXPECT_EQ(result.status, 1) << result.err;
        std::vector<std::string> lines = result.logLines();
        ASSERT_FALSE(lines.empty()) << c.storage;
        EXPECT_EQ(lines.back(), c.problem) << result.err;
        EXPECT_EQ(host.inspect(look).out, untouched) << c.storage;
    }
}

TEST(ApplyEntries, WordsNoRunCouldKeepAreRefusedBeforeAnyChange) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/f.conf", "old\n", 0644);
    host.putHostDir("/etc/tw/made");
    host.putHostFile("/etc/tw/made/keep", "keep\n");
    ASSERT_EQ(::symlink("/etc/tw/f.conf", host.upperPath("/etc/tw/l").c_str()), 0);
    ASSERT_EQ(::link(host.upperPath("/etc/tw/f.conf").c_str(), host.upperPath("/etc/tw/h").c_str()),
              0);
    const std::string look = "find /etc/tw -printf '%p %m %u:%g %l\\n' | sort; cat /etc/tw/f.conf";
    const std::string untouched = host.inspect(look).out;
    const std::vector<Refusal> cases = {
        // chown reads the highest id as "leave as is": the file would stay root's for ever.
        {"  files:\n"
         "    - path: /etc/tw/f.conf\n"
         "      user: {id: 4294967295}\n"
         "      contents: {inline: \"new\\n\"}\n",
         "file /etc/tw/f.conf: user id 4294967295 means \"leave as is\" to chown, not an owner"},
        {"  directories:\n"
         "    - path: /etc/tw/d\n"
         "      group: {id: 4294967295}\n",
         "directory /etc/tw/d: group id 4294967295 means \"leave as is\" to chown, not an "
         "owner"},
        // One path, two owners: only one could be given.
        {"  files:\n"
         "    - path: /etc/tw/f.conf\n"
         "      contents: {inline: \"new\\n\"}\n"
         "    - path: /etc/tw/f.conf\n"
         "      user: {id: 1000}\n"
         "      contents: {inline: \"new\\n\"}\n",
         "file /etc/tw/f.conf: listed again with another owner"},
        {"  directories:\n"
         "    - path: /etc/tw/d\n"
         "      mode: \"0750\"\n"
         "    - path: /etc/tw/d\n"
         "      mode: \"0750\"\n"
         "      group: {id: 1000}\n",
         "directory /etc/tw/d: listed again with another mode or owner"},
        // Made first as the directory of an entry below it, it would never get its own mode.
        {"  directories:\n"
         "    - path: /etc/tw/d/sub\n"
         "    - path: /etc/tw/d\n"
         "      mode: \"0700\"\n",
         "directory /etc/tw/d: listed after an entry below it, which makes it first; list it "
         "before that entry"},
        // Made, then removed with its parent: the two entries undo each other on every run.
        {"  directories:\n"
         "    - path: /etc/tw/made/sub\n"
         "    - path: /etc/tw/made\n"
         "      overwrite: true\n",
         "RemoveAll /etc/tw/made: an earlier entry makes a directory in it"},
        // A link that stands as the first entry wants it, then another source for it.
        {"  symlinks:\n"
         "    - target: /etc/tw/l\n"
         "      source: /etc/tw/f.conf\n"
         "    - target: /etc/tw/l\n"
         "      source: /etc/tw/made/keep\n"
         "      overwrite: true\n",
         "symlink /etc/tw/made/keep /etc/tw/l: the document also makes it a link to "
         "/etc/tw/f.conf"},
        // Two names of one inode, each kept in place: the inode can take one mode only.
        {"  files:\n"
         "    - path: /etc/tw/f.conf\n"
         "      mode: \"0600\"\n"
         "      contents: {inline: \"old\\n\"}\n"
         "    - path: /etc/tw/h\n"
         "      mode: \"0644\"\n"
         "      contents: {inline: \"old\\n\"}\n",
         "file /etc/tw/h: the same file as /etc/tw/f.conf (a hard link), listed with other "
         "contents, another mode or another owner"},
    };
    expectRefused(host, cases, look, untouched);
}

// Listed in the right order, each directory gets its own mode.
TEST(ApplyEntries, ADirectoryListedBeforeItsDescendantsGetsItsMode) {
    REQUIRE_HOST();
    Host host;
    host.putHostDir("/etc/tw");
    RunResult result = applyText(host,
                                 "  directories:\n"
                                 "    - path: /etc/tw/d\n"
                                 "      mode: \"0700\"\n"
                                 "    - path: /etc/tw/d/sub\n"
                                 "      mode: \"0750\"\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(host.inspect("stat -c '%a %n' /etc/tw/d /etc/tw/d/sub").out,
              "700 /etc/tw/d\n750 /etc/tw/d/sub\n");
}

// A listed name of a temporary's form is an entry, never a leftover: it is compared and kept
// like any other, while a true leftover beside it goes.
TEST(ApplyEntries, AListedNameOfATemporarysFormIsNeverTakenForALeftover) {
    REQUIRE_HOST();
    Host host;
    // Process ids this high are not in use (the kernel's default limit is lower).
    host.putHostFile("/etc/tw/.tarnwick-4194000-0123abcd", "listed\n");
    host.putHostFile("/etc/tw/.tarnwick-4194001-89abcdef", "left\n");
    host.putHostFile("/etc/tw/other.conf", "old\n");
    RunResult result = applyText(host,
                                 "  files:\n"
                                 "    - path: /etc/tw/.tarnwick-4194000-0123abcd\n"
                                 "      contents: {inline: \"listed\\n\"}\n"
                                 "    - path: /etc/tw/other.conf\n"
                                 "      contents: {inline: \"new\\n\"}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.logLines(),
                ::testing::IsSupersetOf({"Removed a temporary file that an interrupted run left: "
                                         "/etc/tw/.tarnwick-4194001-89abcdef",
                                         "File unchanged: /etc/tw/.tarnwick-4194000-0123abcd"}));
    EXPECT_EQ(host.inspect("ls -A /etc/tw; cat /etc/tw/.tarnwick-4194000-0123abcd").out,
              ".tarnwick-4194000-0123abcd\nother.conf\nlisted\n");
}

// The copy of an entry marked overwrite: true at a link is the file the link leads to: its
// content and permission bits, as a regular file beside the link. A link that the rule for
// links refuses to follow is a problem, before any change.
TEST(ApplyEntries, TheCopyAtALinkIsOfTheFileItLeadsTo) {
    REQUIRE_HOST();
    Host host;
    host.putHostFile("/etc/tw/real.conf", "real old\n", 0640);
    ASSERT_EQ(::symlink("real.conf", host.upperPath("/etc/tw/app.conf").c_str()), 0);
    RunResult result = applyText(host,
                                 "  files:\n"
                                 "    - path: /etc/tw/app.conf\n"
                                 "      mode: \"0644\"\n"
                                 "      overwrite: true\n"
                                 "      contents: {inline: \"new\\n\"}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines = result.logLines();
    ASSERT_EQ(lines.size(), 7u) << result.err;
    EXPECT_THAT(lines[3], MatchesRegex("File backed up: /etc/tw/app\\.conf-[0-9]{10}\\.bak"));
    EXPECT_EQ(lines[4], "File written from YAML config: /etc/tw/app.conf");
    EXPECT_THAT(host.inspect("cd /etc/tw && for f in *; do stat -c '%a %F %n' \"$f\"; cat \"$f\"; "
                             "done")
                    .out,
                MatchesRegex("644 regular file app\\.conf\nnew\n"
                             "640 regular file app\\.conf-[0-9]{10}\\.bak\nreal old\n"
                             "640 regular file real\\.conf\nreal old\n"));

    // From a directory that another user owns, an absolute link is never followed by root.
    Host refused;
    refused.putHostFile("/etc/tw/secret", "secret\n", 0600);
    refused.putHostDir("/etc/tw/user", 0755);
    ASSERT_EQ(::chown(refused.upperPath("/etc/tw/user").c_str(), 1000, 1000), 0);
    ASSERT_EQ(::symlink("/etc/tw/secret", refused.upperPath("/etc/tw/user/app.conf").c_str()), 0);
    const std::string look = "find /etc/tw -printf '%p %y\\n' | sort";
    const std::string untouched = refused.inspect(look).out;
    expectRefused(refused,
                  {{"  files:\n"
                    "    - path: /etc/tw/user/app.conf\n"
                    "      mode: \"0644\"\n"
                    "      overwrite: true\n"
                    "      contents: {inline: \"new\\n\"}\n",
                    "open /etc/tw/user/app.conf: a link leads from /etc/tw/user, which another "
                    "user owns, to /etc/tw/secret"}},
                  look, untouched);
}

// Room is counted before the first change: inodes as well as bytes, and a file mounted over
// its entry (written in place) on its own file system.
TEST(ApplyEntries, RoomIsCountedInFullBeforeAnyChange) {
    REQUIRE_HOST();
    std::string files;
    for (int i = 0; i < 8; ++i) {
        files += "    - path: /etc/tw/small/new/f" + std::to_string(i) +
                 "\n      contents: {inline: x}\n";
    }
    {
        // A tmpfs with room for bytes and a few inodes: a directory and eight files do not fit.
        Host host;
        host.putHostDir("/etc/tw/small");
        host.setup("mount -t tmpfs -o size=1m,nr_inodes=6 tmpfs /etc/tw/small");
        host.afterRun("find /etc/tw/small | sort");
        RunResult result = applyText(host, "  files:\n" + files);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.logLines(),
                    ElementsAre("Restoring system from: doc.yaml",
                                MatchesRegex("write /etc/tw/small: no space left on device \\(9 "
                                             "entries to make, [0-5] inodes free\\)")));
        EXPECT_EQ(result.after, "/etc/tw/small\n");
    }
    {
        // A file bound over its entry from a small file system: its new content must fit
        // there, whatever room the entry's directory has.
        Host host;
        host.putHostFile("/etc/tw/bound.conf", "old\n");
        host.setup(
            "mkdir -p /etc/tw/fs && mount -t tmpfs -o size=64k tmpfs /etc/tw/fs && "
            "printf 'old\\n' > /etc/tw/fs/data && mount --bind /etc/tw/fs/data /etc/tw/bound.conf");
        host.afterRun("cat /etc/tw/bound.conf");
        RunResult result = applyText(
            host, "  files:\n    - path: /etc/tw/bound.conf\n      contents: {inline: \"" +
                      std::string(100000, 'n') + "\"}\n");
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.logLines(),
                    ElementsAre("Restoring system from: doc.yaml",
                                MatchesRegex("write /etc/tw/bound\\.conf: no space left on device "
                                             "\\([0-9]+ bytes to write, [0-9]+ free\\)")));
        EXPECT_EQ(result.after, "old\n");
    }
}

// Owners that only the host's resolver knows (a directory service through SSSD or LDAP) are
// asked of getent, by name for apply and by id for backup, the key one argument after "--";
// a name that getent answers for someone else (a name of digits is an id to it) is unknown.
TEST(ApplyEntries, OwnersUnknownToTheFilesAreAskedOfTheHostsResolver) {
    REQUIRE_HOST();
    Host host;
    const std::string calls = host.workDir() + "/getent.calls";
    host.putWorkFile("getent",
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$*\" >> '" +
                         calls +
                         "'\n"
                         "case \"$1 $2 $3\" in\n"
                         "'passwd -- ldapuser'|'passwd -- 5000')\n"
                         "  echo 'ldapuser:*:5000:5000::/home/ldapuser:/bin/sh' ;;\n"
                         "'group -- ldapgroup'|'group -- 5000') echo 'ldapgroup:*:5000:' ;;\n"
                         "*) exit 2 ;;\n"
                         "esac\n",
                     0755);
    host.putHostDir("/etc/tw");
    host.setup("mount --bind getent /usr/bin/getent");

    RunResult result = applyText(host,
                                 "  files:\n"
                                 "    - path: /etc/tw/owned.conf\n"
                                 "      user: {name: ldapuser}\n"
                                 "      group: {name: ldapgroup}\n"
                                 "      contents: {inline: \"x\\n\"}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(host.inspect("stat -c '%u:%g' /etc/tw/owned.conf").out, "5000:5000\n");
    // By name for the owner, then by id for the names the plan shows, each once.
    EXPECT_THAT(lines(host.workFile("getent.calls").value_or("")),
                ::testing::UnorderedElementsAre("passwd -- ldapuser", "group -- ldapgroup",
                                                "passwd -- 5000", "group -- 5000"));

    // "5000" is asked as a name, and answered for ldapuser: no user of that name.
    result = applyText(host,
                       "  files:\n"
                       "    - path: /etc/tw/digits.conf\n"
                       "      user: {name: \"5000\"}\n"
                       "      contents: {inline: \"x\\n\"}\n");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.logLines().back(), "file /etc/tw/digits.conf: no user \"5000\" on this host");

    // Backup names the owner that the resolver knows by id; 5001 is no group the resolver knows.
    host.setup("chown 5000:5001 /etc/tw/owned.conf");
    host.putWorkFile("doc.yaml",
                     "variant: fcos\nversion: 1.4.0\nstorage:\n  files:\n"
                     "    - path: /etc/tw/owned.conf\n");
    result = host.run({"-config", "doc.yaml", "-backup"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::optional<std::string> written = host.workFile(host.today() + "-testhost.yaml");
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, ::testing::HasSubstr("          user:\n"
                                               "            name: ldapuser\n"
                                               "          group:\n"
                                               "            id: 5001\n"));
}

}  // namespace
}  // namespace tarnwick::testing
