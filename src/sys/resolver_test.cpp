// The resolver: what each path names by the rule for links and "..", reading by one descriptor,
// and directory handles kept within their bound yet never taken for another directory.
#include "sys/resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/support.h"

namespace tarnwick::sys {
namespace {

using namespace testing;

TEST(UnsafeStep, RefusesOnlyAnOrdinaryUsersStepIntoAnothersEntry) {
    struct Case {
        uid_t from, to;
        bool unsafe;
    };
    const Case cases[] = {
        {0, 0, false},        // root's to root's
        {0, 1000, false},     // from root's directory, anywhere
        {1000, 1000, false},  // within one user's
        {1000, 0, true},      // a user's link to root's file
        {1000, 1001, true},   // to another user's
    };
    for (const Case& c : cases) {
        struct stat from {
        }, to{};
        from.st_uid = c.from;
        to.st_uid = c.to;
        EXPECT_EQ(unsafeStep(from, to), c.unsafe) << c.from << " -> " << c.to;
    }
}

// One path resolved on the host (no overlay), and what it must name. "@" stands for the scratch
// directory's real path.
struct Look {
    const char* path;
    EntryKind kind = EntryKind::Missing;
    const char* real = "";
    const char* problem = "";
    int code = 0;
};

void check(Resolver& resolver, const Look& look, bool followLast = true) {
    const std::string path = atWorkDir(look.path);
    SCOPED_TRACE(path);
    const Resolved found = resolver.resolve(path, followLast, path);
    EXPECT_EQ(found.Problem, atWorkDir(look.problem));
    EXPECT_EQ(found.Code, look.code);
    if (*look.problem != '\0') return;
    EXPECT_EQ(found.What, look.kind);
    EXPECT_EQ(found.Where.Real, atWorkDir(look.real));
}

TEST(Resolver, NamesWhatEachPathLeadsTo) {
    WorkDir scratch;
    makeTree({"d/", "d/f=x", "rel -> d", atWorkDir("abs -> @/d"), "dangling -> nowhere",
              "loop -> loop", "tofile -> d/f"});
    Resolver resolver;
    ASSERT_FALSE(resolver.open());
    const Look looks[] = {
        {.path = "d/f", .kind = EntryKind::File, .real = "@/d/f"},
        {.path = "@/d/./f", .kind = EntryKind::File, .real = "@/d/f"},
        {.path = "rel/f", .kind = EntryKind::File, .real = "@/d/f"},
        {.path = "abs/f", .kind = EntryKind::File, .real = "@/d/f"},
        {.path = "rel/../d/f", .kind = EntryKind::File, .real = "@/d/f"},
        {.path = "d", .kind = EntryKind::Directory, .real = "@/d"},
        {.path = "/", .kind = EntryKind::Directory, .real = "/"},
        {.path = "missing", .real = "@/missing"},
        {.path = "dangling", .real = "@/nowhere"},
        {.path = "dangling/x",
         .problem = "dangling/x: a link on the way leads to @/nowhere, which does not exist",
         .code = ENOENT},
        {.path = "loop", .problem = "loop: too many levels of symbolic links", .code = ELOOP},
        {.path = "tofile/x", .problem = "tofile/x: not a directory", .code = ENOTDIR},
    };
    for (const Look& look : looks) check(resolver, look);
    check(resolver, {.path = "rel", .kind = EntryKind::Link, .real = "@/rel"}, false);
}

// The tree of a user's home as root reads it: the user's own entries, root's file, and the
// user's links to it, by name, by an absolute link, and by "..".
class UserTree : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
        makeTree({"secret 0600=root only\n", "home/", "home/mine=mine\n", "home/sub/",
                  "home/sub/f=sub\n", "home/toroot -> ../secret", atWorkDir("home/abs -> @/secret"),
                  "home/toabsdir -> /", "home/tomine -> mine", "home/own=root's own\n",
                  "home/toown -> own"});
        for (const char* path : {"home", "home/mine", "home/sub", "home/sub/f", "home/toroot",
                                 "home/abs", "home/toabsdir", "home/tomine", "home/toown"}) {
            ASSERT_EQ(::lchown(path, 65534, 65534), 0) << path;
        }
        ASSERT_FALSE(resolver.open());
    }
    WorkDir scratch;
    Resolver resolver;
};

TEST_F(UserTree, FollowsTheUsersLinksOnlyWithinWhatTheyOwn) {
    const char* refusedFrom = "a link leads from @/home, which another user owns, to ";
    const Look looks[] = {
        {.path = "home/tomine", .kind = EntryKind::File, .real = "@/home/mine"},
        {.path = "home/sub/../mine", .kind = EntryKind::File, .real = "@/home/mine"},
        // The path's own names are the caller's: root's file in the user's directory is read
        // as written.
        {.path = "home/own", .kind = EntryKind::File, .real = "@/home/own"},
    };
    for (const Look& look : looks) check(resolver, look);
    const std::pair<const char*, std::string> refused[] = {
        {"home/toown", std::string(refusedFrom) + "@/home/own"},
        {"home/toroot", "\"..\" leaves @/home, which another user owns"},
        {"home/abs", std::string(refusedFrom) + "@/secret"},
        {"home/toabsdir/etc/shadow", std::string(refusedFrom) + "/"},
        {"home/../secret", "\"..\" leaves @/home, which another user owns"},
        {"home/sub/../../secret", "\"..\" leaves @/home, which another user owns"},
    };
    for (const auto& [path, reason] : refused) {
        const Resolved found = resolver.resolve(atWorkDir(path), true, path);
        EXPECT_EQ(found.Problem, std::string(path) + ": " + atWorkDir(reason));
        EXPECT_TRUE(found.refused()) << path;
        UniqueFd fd;
        struct stat status;
        EXPECT_EQ(openResolved(found, path, fd, status).message(),
                  "open " + std::string(path) + ": " + atWorkDir(reason));
        EXPECT_FALSE(fd.valid());
    }
}

// The look and the open are two steps: what is opened is held to the rule again, and its content
// and status come from the one descriptor.
TEST_F(UserTree, ReadsContentAndStatusFromOneDescriptor) {
    Resolved found = resolver.resolve("home/tomine", true, "home/tomine");
    ASSERT_EQ(found.Problem, "");
    EXPECT_TRUE(found.Guarded);
    std::string content;
    struct stat status;
    ASSERT_FALSE(readResolved(found, "home/tomine", content, status));
    EXPECT_EQ(content, "mine\n");
    EXPECT_EQ(status.st_uid, 65534u);

    // Swapped after the look for a hard link to root's file: not read.
    ASSERT_EQ(::unlink("home/mine"), 0);
    ASSERT_EQ(::link("secret", "home/mine"), 0);
    content.clear();
    EXPECT_EQ(readResolved(found, "home/tomine", content, status).message(),
              atWorkDir("open home/tomine: a link leads from @/home, which another user owns, to "
                        "@/home/mine"));
    EXPECT_EQ(content, "");

    // Swapped for a link: never followed.
    ASSERT_EQ(::unlink("home/mine"), 0);
    ASSERT_EQ(::symlink("../secret", "home/mine"), 0);
    EXPECT_EQ(readResolved(found, "home/tomine", content, status).message(),
              "open home/tomine: too many levels of symbolic links");
    EXPECT_EQ(content, "");
}

TEST(Resolver, ReadsOnlyFilesAndDirectoriesWithTheFileTexts) {
    WorkDir scratch;
    makeTree({"f=text", "d/"});
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    Resolver resolver;
    ASSERT_FALSE(resolver.open());
    const std::pair<const char*, const char*> cases[] = {
        {"f", ""},
        {"missing", "open missing: no such file or directory"},
        {"f/x", "open f/x: not a directory"},
        {"fifo", "read fifo: not a regular file"},
        {"d", "read d: is a directory"},
    };
    for (const auto& [path, error] : cases) {
        std::string content;
        struct stat status;
        EXPECT_EQ(readResolved(resolver.resolve(path, true, path), path, content, status).message(),
                  error)
            << path;
    }
}

// However many directories are resolved, only the bound's worth of descriptors stays open; one
// closed is opened again when used, and must be the directory that was resolved.
TEST(Resolver, KeepsDirectoryHandlesWithinTheBound) {
    WorkDir scratch;
    std::vector<std::string> tree;
    for (int i = 0; i < 40; ++i) {
        tree.push_back("d" + std::to_string(i) + "/");
        tree.push_back("d" + std::to_string(i) + "/f=" + std::to_string(i));
    }
    makeTree(tree);
    Resolver resolver(8);
    ASSERT_FALSE(resolver.open());
    std::vector<Resolved> all;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "d" + std::to_string(i) + "/f";
        all.push_back(resolver.resolve(path, true, path));
        ASSERT_EQ(all.back().Problem, "");
        EXPECT_LE(resolver.openHandles(), 8u);
    }
    // The first directory's handle was closed long ago: reading through it opens it again.
    std::string content;
    struct stat status;
    ASSERT_FALSE(readResolved(all[0], "d0/f", content, status));
    EXPECT_EQ(content, "0");
    EXPECT_LE(resolver.openHandles(), 8u);

    // A directory swapped in under the name of one whose handle is closed is not taken for it.
    ASSERT_EQ(::rename("d1", "old-d1"), 0);
    makeTree({"d1/", "d1/f=other"});
    content.clear();
    EXPECT_THAT(readResolved(all[1], "d1/f", content, status).message(),
                ::testing::HasSubstr("bad file descriptor"));
    EXPECT_EQ(content, "");
}

}  // namespace
}  // namespace tarnwick::sys
