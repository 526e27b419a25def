// The model of the host: what each path names, resolved a name at a time from a held directory,
// links and ".." followed as the system follows them but only where that is safe, and the plan's
// own changes seen over the host's.
#include "apply/host_model.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/support.h"

namespace tarnwick::apply {

void PrintTo(HostModel::Kind kind, std::ostream* out) {
    *out << (kind == HostModel::Kind::Missing ? "missing" : describe(kind));
}

namespace {

using namespace testing;
using Kind = HostModel::Kind;

// One path looked up, and what the model must find. "@" stands for the scratch directory's real
// path. Where a problem is expected, only the problem is compared.
struct Look {
    const char* path;
    Kind kind = Kind::Missing;
    const char* real = "";
    bool followLast = true;
    bool makesParents = false;
    bool planned = false;
    const char* problem = "";
};

struct HostCase {
    const char* name;
    std::vector<std::string> before;  // as makeTree takes it, "@" the scratch directory
    // What earlier entries of the plan do, in order: "mkdir P" (made or made anew), "file P",
    // "link P -> SOURCE".
    std::vector<std::string> planned;
    std::vector<Look> looks;
};

const HostCase kCases[] = {
    {"plain paths",
     {"d/", "d/f=x"},
     {},
     {{.path = "d/f", .kind = Kind::File, .real = "@/d/f"},
      {.path = "./d//f", .kind = Kind::File, .real = "@/d/f"},
      {.path = "d", .kind = Kind::Directory, .real = "@/d"},
      {.path = "@/d/./f", .kind = Kind::File, .real = "@/d/f"},
      {.path = "m", .real = "@/m"},
      {.path = "a/b/c", .real = "@/a/b/c", .makesParents = true},
      {.path = "d/../d/f", .kind = Kind::File, .real = "@/d/f"},
      {.path = "/..", .kind = Kind::Directory, .real = "/"},
      {.path = "d/f/x", .problem = "d/f/x: not a directory"},
      {.path = "d/f/x/y", .problem = "d/f/x/y: not a directory"}}},
    {"links inside paths: one entry, one real path",
     {"sub/", "sub/d/", "sub/d/f=x", "sub/f=up", "rel -> sub/d", "abs -> @/sub/d", "chain -> rel"},
     {},
     {{.path = "sub/d/f", .kind = Kind::File, .real = "@/sub/d/f"},
      {.path = "rel/f", .kind = Kind::File, .real = "@/sub/d/f"},
      {.path = "abs/f", .kind = Kind::File, .real = "@/sub/d/f"},
      {.path = "chain/f", .kind = Kind::File, .real = "@/sub/d/f"},
      {.path = "rel", .kind = Kind::Link, .real = "@/rel", .followLast = false},
      {.path = "rel", .kind = Kind::Directory, .real = "@/sub/d"},
      // ".." after a link leaves the directory the link leads to, as the system's does, not
      // the one that holds the link.
      {.path = "rel/../f", .kind = Kind::File, .real = "@/sub/f"},
      {.path = "rel/new/x", .real = "@/sub/d/new/x", .makesParents = true}}},
    {"links that lead nowhere",
     {"f=x", "tofile -> f", "dangling -> nowhere", "loop -> loop", "a -> b", "b -> a", "d/",
      "tod -> d", "nested -> tod/sub"},
     {},
     {{.path = "dangling", .kind = Kind::Link, .real = "@/dangling", .followLast = false},
      // Followed to its end, a dangling link names where it leads.
      {.path = "dangling", .real = "@/nowhere"},
      {.path = "dangling/x",
       .problem = "dangling/x: a link on the way leads to @/nowhere, which does not exist"},
      // A link inside a link's content: the outer one still leads nowhere.
      {.path = "nested/x",
       .problem = "nested/x: a link on the way leads to @/d/sub, which does not exist"},
      {.path = "loop/x", .problem = "loop/x: too many levels of symbolic links"},
      {.path = "loop", .problem = "loop: too many levels of symbolic links"},
      {.path = "a/x", .problem = "a/x: too many levels of symbolic links"},
      {.path = "tofile", .kind = Kind::File, .real = "@/f"},
      {.path = "tofile/x", .problem = "tofile/x: not a directory"}}},
    {"the plan's changes seen over the host's",
     {"d/", "d/f=x", "d/sub/", "home -> d", "keep/", "keep/f=x"},
     {"mkdir d", "file new/p", "link pl -> new", "file keep/g", "mkdir made"},
     {// A directory made anew hides what was below it, under its name or another.
      {.path = "d/f", .real = "@/d/f"},
      {.path = "home/f", .real = "@/d/f"},
      {.path = "d/sub/x", .real = "@/d/sub/x", .makesParents = true},
      {.path = "d", .kind = Kind::Directory, .real = "@/d", .planned = true},
      // A planned file, and the directory made for it.
      {.path = "new", .kind = Kind::Directory, .real = "@/new", .planned = true},
      {.path = "new/p", .kind = Kind::File, .real = "@/new/p", .planned = true},
      {.path = "pl/p", .kind = Kind::File, .real = "@/new/p", .planned = true},
      {.path = "pl", .kind = Kind::Link, .real = "@/pl", .followLast = false, .planned = true},
      {.path = "new/p/x", .problem = "new/p/x: not a directory"},
      // Beside a planned file, the host's entries stay.
      {.path = "keep/f", .kind = Kind::File, .real = "@/keep/f"},
      {.path = "keep/g", .kind = Kind::File, .real = "@/keep/g", .planned = true},
      // ".." out of what the plan makes leads back to the host's entries, and to no directory
      // left to make.
      {.path = "made/../keep/f", .kind = Kind::File, .real = "@/keep/f"},
      // The system finds nothing to leave by ".." where neither the host nor the plan has the
      // name before it.
      {.path = "made/x/../../keep/f", .problem = "made/x/../../keep/f: no such file or directory"},
      {.path = "made/x/../f", .problem = "made/x/../f: no such file or directory"},
      {.path = "missing/../keep/f", .problem = "missing/../keep/f: no such file or directory"}}},
    // The directories looked up for one file are remembered for the next in the same one; what
    // the plan puts later in their place is seen all the same.
    {"later changes over what earlier paths went through",
     {"d/"},
     {"file n/x/a", "file n/x/b", "file n/x", "file m/y/a"},
     {{.path = "n/x/c", .problem = "n/x/c: not a directory"},
      {.path = "n/x", .kind = Kind::File, .real = "@/n/x", .planned = true},
      {.path = "m/y/b", .real = "@/m/y/b"},
      {.path = "m/y/a", .kind = Kind::File, .real = "@/m/y/a", .planned = true},
      // Directories that nothing has yet are to be made for every file below them.
      {.path = "o/y/a", .real = "@/o/y/a", .makesParents = true},
      {.path = "o/y/b", .real = "@/o/y/b", .makesParents = true}}},
};

void plan(HostModel& model, const std::string& step) {
    const size_t space = step.find(' ');
    const std::string what = step.substr(0, space);
    std::string path = step.substr(space + 1);
    std::string source;
    if (size_t arrow = path.find(" -> "); arrow != std::string::npos) {
        source = path.substr(arrow + 4);
        path.resize(arrow);
    }
    HostModel::Found found = model.find(path, false, path);
    ASSERT_EQ(found.Problem, "") << step;
    if (what == "mkdir") {
        model.makeDirectory(found.Where, 0755, {0, 0});
    } else if (what == "file") {
        model.putFile(found.Where, "planned", 0600, {0, 0});
    } else {
        model.putLink(found.Where, source);
    }
}

void check(HostModel& model, const Look& look) {
    const std::string path = atWorkDir(look.path);
    SCOPED_TRACE(path);
    HostModel::Found found = model.find(path, look.followLast, path);
    EXPECT_EQ(found.Problem, atWorkDir(look.problem));
    if (*look.problem != '\0') return;
    EXPECT_EQ(found.What, look.kind);
    EXPECT_EQ(found.Where.Real, atWorkDir(look.real));
    EXPECT_EQ(found.MakesParents, look.makesParents);
    EXPECT_EQ(found.Planned, look.planned);
}

TEST(HostModel, FindsWhatEachPathNames) {
    for (const HostCase& c : kCases) {
        SCOPED_TRACE(c.name);
        WorkDir scratch;
        std::vector<std::string> before;
        for (const std::string& entry : c.before) before.push_back(atWorkDir(entry));
        makeTree(before);
        HostModel model;
        ASSERT_FALSE(model.open());
        for (const std::string& step : c.planned) plan(model, step);
        for (const Look& look : c.looks) check(model, look);
        EXPECT_THAT(treeOf(),
                    ::testing::UnorderedElementsAreArray(before));  // the model only reads
    }
}

// From a directory that an ordinary user owns, a link or ".." may not lead into what another
// user owns: that user could otherwise point root's writes anywhere. An absolute link from there
// is refused whatever it names.
TEST(HostModel, FollowsNoLinkOfAnOrdinaryUserIntoAnotherUsersEntry) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
    WorkDir scratch;
    makeTree({"d/", "d/f=x", "user/", "user/mine/", "user/mine/f=x", "user/theirs/",
              "user/theirs/f=x", "user/tomine -> mine", "user/totheirs -> theirs",
              "user/abs -> " + atWorkDir("@/user/mine"), "user/up -> ../d", "user/made=root's",
              "user/mine/made=root's", "home -> user"});
    for (const char* path : {"user", "user/mine", "user/mine/f", "user/tomine", "user/totheirs",
                             "user/abs", "user/up"}) {
        ASSERT_EQ(::lchown(path, 65534, 65534), 0) << path;
    }
    HostModel model;
    ASSERT_FALSE(model.open());
    const Look looks[] = {
        {.path = "user/tomine/f", .kind = Kind::File, .real = "@/user/mine/f"},
        {.path = "user/tomine", .kind = Kind::Link, .real = "@/user/tomine", .followLast = false},
        // No link on the way: the path is the document's own, not the user's.
        {.path = "user/theirs/f", .kind = Kind::File, .real = "@/user/theirs/f"},
        // What root made in the user's directory (an earlier apply's file), reached through
        // root's link or past the user's own: the names after a link's are the document's.
        {.path = "home/made", .kind = Kind::File, .real = "@/user/made"},
        {.path = "user/tomine/made", .kind = Kind::File, .real = "@/user/mine/made"},
        {.path = "user/totheirs/f",
         .problem = "user/totheirs/f: a link leads from @/user, which another user owns, to "
                    "@/user/theirs"},
        {.path = "user/totheirs",
         .problem = "user/totheirs: a link leads from @/user, which another user owns, to "
                    "@/user/theirs"},
        {.path = "user/abs/f",
         .problem = "user/abs/f: a link leads from @/user, which another user owns, to "
                    "@/user/mine"},
        {.path = "user/up/f",
         .problem = "user/up/f: \"..\" leaves @/user, which another user owns"},
        {.path = "user/../d/f",
         .problem = "user/../d/f: \"..\" leaves @/user, which another user owns"},
    };
    for (const Look& look : looks) check(model, look);
}

}  // namespace
}  // namespace tarnwick::apply
