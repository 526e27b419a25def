// The replacement layer: the atomic file, and every way a file's content is put at a path
// (a batch's replacement and copy, rewrite, create) on the hosts where it goes wrong: links,
// mount points, refusing directories, full disks, long names, foreign owners, NUL bytes and
// interruptions.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/support.h"
#include "sys/batch.h"
#include "sys/file.h"
#include "sys/internal.h"
#include "sys/log.h"
#include "sys/replace.h"
#include "sys/resolver.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::string_literals;
using testing::namesIn;
using testing::putFile;
using testing::TempDir;

std::string contents(const std::string& path) {
    std::string out;
    Error error = readFile(path, out);
    return error ? "<" + error.message() + ">" : out;
}

// "MODE UID:GID" of what is at `path`, not following a link ("link" for one, "-" for none).
std::string owned(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "-";
    if (S_ISLNK(st.st_mode)) return "link";
    char text[64];
    std::snprintf(text, sizeof text, "%o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                  st.st_uid, st.st_gid);
    return text;
}

Content text(std::string_view data) {
    return [data](Output& out) { return out.write(data); };
}

// What the caller of a batch decides for a file: the owner it gets, whether it is written in
// place, whether an empty directory goes first.
struct Decision {
    std::optional<Owner> GiveTo = std::nullopt;
    bool InPlace = false;
    bool RemoveDirectory = false;
};

// The directory of `path` and the name in it.
Error split(const std::string& path, Directory& dir, std::string& name) {
    size_t slash = path.rfind('/');
    name = path.substr(slash + 1);
    return Directory::openPath(path.substr(0, slash), dir);
}

// One file replaced through a batch: staged, flushed, put in place, made durable.
Error replaceFile(const std::string& path, std::string_view data, mode_t mode,
                  const Decision& decision = {}) {
    Staging staging;
    if (Error error = split(path, staging.Dir, staging.Name)) return error;
    staging.Shown = path;
    staging.Data = data;
    staging.Properties.Mode = mode;
    if (decision.GiveTo) {
        staging.Properties.User = decision.GiveTo->User;
        staging.Properties.Group = decision.GiveTo->Group;
    }
    staging.InPlace = decision.InPlace;
    staging.RemoveDirectory = decision.RemoveDirectory;
    Batch batch;
    size_t slot;
    if (Error error = batch.stage(staging, slot)) return error;
    if (Error error = batch.flush()) return error;
    if (Error error = batch.commit(slot, staging)) return error;
    return batch.finish();
}

// One copy made through a batch, at `destination` in the directory of `source`.
Error copyFile(const std::string& source, const std::string& destination) {
    Directory dir;
    std::string name;
    if (Error error = split(source, dir, name)) return error;
    Batch batch;
    size_t slot;
    const std::string copy = destination.substr(destination.rfind('/') + 1);
    if (Error error = batch.stageCopy(dir, name, dir, copy, source, destination, slot)) {
        return error;
    }
    if (Error error = batch.flush()) return error;
    if (Error error = batch.commitCopy(slot, copy, destination)) return error;
    return batch.finish();
}

// Runs `body` in a forked child with its own mount namespace (so that it may mount).
std::string inMountNamespace(const std::function<std::string()>& body) {
    return testing::inChild([&] {
        return ::unshare(CLONE_NEWNS) != 0 ||
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                   ? std::string("no mount namespace")
                   : body();
    });
}

TEST(AtomicFile, CommitPutsTheWholeContentInPlaceAtOnce) {
    TempDir dir;
    putFile(dir / "doc.yaml", "old");
    {
        AtomicFile file;
        ASSERT_FALSE(AtomicFile::create(dir / "doc.yaml", file));
        ASSERT_FALSE(file.write("new "));
        ASSERT_FALSE(file.write("text"));
        EXPECT_EQ(contents(dir / "doc.yaml"), "old") << "visible before commit";
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
        ASSERT_FALSE(file.setMode(0640));
        ASSERT_FALSE(file.commit());
    }
    EXPECT_EQ(contents(dir / "doc.yaml"), "new text");
    EXPECT_EQ(owned(dir / "doc.yaml"), "640 0:0");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre("doc.yaml"));
}

TEST(AtomicFile, WithoutCommitNothingChangesAndNoTemporaryStays) {
    TempDir dir;
    putFile(dir / "doc.yaml", "old");
    {
        AtomicFile file;
        ASSERT_FALSE(AtomicFile::create(dir / "doc.yaml", file));
        ASSERT_FALSE(file.write("half"));
        AtomicFile moved = std::move(file);
        AtomicFile other;
        ASSERT_FALSE(AtomicFile::create(dir / "new.yaml", other));
        other = std::move(moved);  // the temporary of new.yaml goes at once
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    }
    EXPECT_EQ(contents(dir / "doc.yaml"), "old");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre("doc.yaml"));

    AtomicFile file;
    Error error = AtomicFile::create(dir / "missing/doc.yaml", file);
    EXPECT_EQ(error.message(),
              "open " + (dir / "missing/doc.yaml") + ": no such file or directory");
    EXPECT_TRUE(error.isNotFound());
}

TEST(AtomicFile, CommitNewNeverTakesANameThatIsTaken) {
    TempDir dir;
    putFile(dir / "taken", "earlier");
    ASSERT_EQ(::symlink("planted-target", (dir / "trap").c_str()), 0);
    putFile(dir / "\x1b[2J", "earlier");
    // A name that holds a control character is named quoted, as the log shows it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"taken", dir / "taken"},
        {"trap", dir / "trap"},
        {"\x1b[2J", "\"" + dir.path() + "/\\x1b[2J\""},
    };
    for (const auto& [name, shown] : cases) {
        AtomicFile file;
        ASSERT_FALSE(AtomicFile::create(dir / name, file));
        ASSERT_FALSE(file.write("new"));
        Error error = file.commitNew();
        EXPECT_EQ(error.message(), "open " + shown + ": file exists");
        EXPECT_EQ(error.code(), EEXIST);
    }
    EXPECT_EQ(contents(dir / "taken"), "earlier");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre("\x1b[2J", "taken", "trap"));
    EXPECT_EQ(rewriteFile(dir / "gone\x1b/doc.yaml", [](Output& out) { return out.write("x"); })
                  .message(),
              "open \"" + dir.path() + "/gone\\x1b/doc.yaml\": no such file or directory");
}

// Every way of putting content at a path, on the hosts where it goes wrong. Each case runs in
// a child with its own mount namespace; `prepare` builds the scene in the scratch directory D,
// `act` writes, and the result is told by the error, the content and owner of the path, and the
// names left in D (a stray temporary file would show there).
TEST(Replacement, KeepsEveryFileWholeOldOrNewAndItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for owners and mounts";
    const std::string longName(255, 'n');
    const std::string bigOld(40000, 'o');
    const std::string bigNew(40000, 'n');
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> prepare;
        std::string path;  // below D
        std::function<Error(const std::string&)> act;
        std::string error;  // with D for the scratch directory
        std::string content;
        std::string owner;  // "MODE UID:GID" of the path afterwards
        std::vector<std::string> left;
        uid_t as = 0;  // the user that writes
    };
    auto replace = [](std::string_view data, mode_t mode, Decision decision = {}) {
        return [data, mode, decision](const std::string& path) {
            return replaceFile(path, data, mode, decision);
        };
    };
    auto rewrite = [](std::string_view data) {
        return [data](const std::string& path) { return rewriteFile(path, text(data)); };
    };
    const Case cases[] = {
        {"a symbolic link becomes a file; its destination stays",
         [](const TempDir& d) {
             putFile(d / "dest", "dest");
             ::symlink("dest", (d / "f").c_str());
         },
         "f",
         replace("new", 0640),
         "",
         "new",
         "640 0:0",
         {"dest", "f"}},
        {"another hard link keeps the old content",
         [](const TempDir& d) {
             putFile(d / "f", "old");
             ::link((d / "f").c_str(), (d / "other").c_str());
         },
         "f",
         replace("new", 0600),
         "",
         "new",
         "600 0:0",
         {"f", "other"}},
        {"a foreign owner's file keeps its owner and group, with the exact mode",
         [](const TempDir& d) {
             putFile(d / "sudoers", "old", 0666);
             ::chown((d / "sudoers").c_str(), 1234, 5678);
         },
         "sudoers",
         replace("new", 06750, {.GiveTo = Owner{1234, 5678}}),
         "",
         "new",
         "6750 1234:5678",
         {"sudoers"}},
        {"a mount point is written in place and keeps its owner",
         [](const TempDir& d) {
             putFile(d / "bound", "old", 0666);
             ::chown((d / "bound").c_str(), 1234, 5678);
             putFile(d / "f", "");
             ::mount((d / "bound").c_str(), (d / "f").c_str(), nullptr, MS_BIND, nullptr);
         },
         "f",
         replace("new", 0604, {.InPlace = true}),
         "",
         "new",
         "604 1234:5678",
         {"bound", "f"}},
        {"a directory that refuses the writer a new file: in place",
         [](const TempDir& d) {
             putFile(d / "own", "old", 0600);
             ::chown((d / "own").c_str(), 65534, 65534);
         },
         "own",
         replace("new", 0640, {.InPlace = true}),
         "",
         "new",
         "640 65534:65534",
         {"own"},
         65534},
        {"a foreign file in place whose mode the writer cannot set is not written",
         [](const TempDir& d) {
             ::mkdir((d / "sub").c_str(), 0755);
             putFile(d / "sub/shared", "old", 0666);
             ::chown((d / "sub/shared").c_str(), 1234, 1234);
         },
         "sub/shared",
         replace("new", 0644, {.InPlace = true}),
         "chmod D/sub/shared: operation not permitted",
         "old",
         "666 1234:1234",
         {"sub"},
         65534},
        {"an empty directory is replaced; a special file too",
         [](const TempDir& d) {
             ::mkdir((d / "empty").c_str(), 0755);
             ::mkfifo((d / "fifo").c_str(), 0600);
         },
         "empty",
         [](const std::string& path) {
             Error error = replaceFile(path.substr(0, path.size() - 5) + "fifo", "fifo", 0600);
             return error ? error : replaceFile(path, "new", 0600, {.RemoveDirectory = true});
         },
         "",
         "new",
         "600 0:0",
         {"empty", "fifo"}},
        {"a full disk keeps the old content",
         [&](const TempDir& d) {
             ::mount("tmpfs", d.path().c_str(), "tmpfs", 0, "size=64k,mode=0755");
             putFile(d / "big", bigOld);
         },
         "big",
         replace(bigNew, 0644),
         "write D/big: no space left on device",
         bigOld,
         "644 0:0",
         {"big"}},
        {"a full disk creates nothing",
         [&](const TempDir& d) {
             ::mount("tmpfs", d.path().c_str(), "tmpfs", 0, "size=64k,mode=0755");
             putFile(d / "big", bigOld);
         },
         "new",
         rewrite(bigNew),
         "write D/new: no space left on device",
         "<open D/new: no such file or directory>",
         "-",
         {"big"}},
        {"a name of 255 bytes",
         [](const TempDir&) {},
         longName,
         replace("new", 0644),
         "",
         "new",
         "644 0:0",
         {longName}},
        {"a NUL byte in the path acts on nothing",
         [](const TempDir& d) { putFile(d / "keep", "old"); },
         "keep\0"s,
         replace("", 0644),
         "open D/keep\0: invalid argument"s,
         // Read back, the path is named as the log shows it.
         "<open \"D/keep\\x00\": invalid argument>"s,
         "644 0:0" /* of D/keep, all the system sees of the path */,
         {"keep"}},
        {"a rewrite keeps mode and owner",
         [](const TempDir& d) {
             putFile(d / "doc", "old", 0640);
             ::chown((d / "doc").c_str(), 1234, 5678);
         },
         "doc",
         rewrite("new"),
         "",
         "new",
         "640 1234:5678",
         {"doc"}},
        {"a creation never takes a name that is taken",
         [](const TempDir& d) { putFile(d / "doc", "old"); },
         "doc",
         [](const std::string& path) { return createFile(path, text("new")); },
         "open D/doc: file exists",
         "old",
         "644 0:0",
         {"doc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto shown = [&](std::string message) {
            for (size_t at; (at = message.find(dir.path())) != std::string::npos;) {
                message.replace(at, dir.path().size(), "D");
            }
            return message;
        };
        std::string report = inMountNamespace([&] {
            c.prepare(dir);
            if (c.as != 0 &&
                (::setresgid(c.as, c.as, c.as) != 0 || ::setresuid(c.as, c.as, c.as))) {
                return std::string("cannot drop privileges");
            }
            std::string path = dir / c.path;
            std::string seen = shown(c.act(path).message());
            seen += "|" + shown(contents(path)) + "|" + owned(path) + "|";
            for (const std::string& name : namesIn(dir.path())) seen += name + " ";
            return seen;
        });
        std::string left;
        for (const std::string& name : c.left) left += name + " ";
        EXPECT_EQ(report, c.error + "|" + c.content + "|" + c.owner + "|" + left);
    }
}

// Where the file system reserves no space (ext2 has no fallocate), a file written in place on
// a full file system keeps its old content whole: the part past its old end is written first,
// and what is written over the old bytes takes no new block.
TEST(Replacement, InPlaceWithoutReservationKeepsTheOldContentOnAFullFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    TempDir dir;
    const std::string old(10000, 'o');
    std::string report = inMountNamespace([&]() -> std::string {
        const std::string image = dir / "image";
        const std::string fs = dir / "fs";
        const std::string setup = "truncate -s 2M '" + image + "' && mkfs.ext2 -q -m 0 -F '" +
                                  image + "' && mkdir '" + fs + "' && mount -o loop '" + image +
                                  "' '" + fs + "' 2>/dev/null";
        if (std::system(setup.c_str()) != 0) return "skip: no ext2 on a loop device here";
        const std::string doc = fs + "/doc";
        putFile(doc, old);
        {
            UniqueFd fd(::open(doc.c_str(), O_WRONLY | O_CLOEXEC));
            if (::fallocate(fd.get(), 0, 0, 100000) == 0 || errno != EOPNOTSUPP) {
                return std::string("fallocate is supported here");
            }
        }
        const std::string fill = "dd if=/dev/zero of='" + fs + "/fill' bs=4k 2>/dev/null";
        static_cast<void>(std::system(fill.c_str()));
        std::string seen =
            replaceFile(doc, std::string(100000, 'n'), 0644, {.InPlace = true}).message();
        seen += "|" + std::string(contents(doc) == old ? "old" : "neither old nor new");
        seen += "|" + replaceFile(doc, "new", 0644, {.InPlace = true}).message();
        seen += "|" + contents(doc);
        return seen;
    });
    if (report.starts_with("skip: ")) GTEST_SKIP() << report.substr(6);
    EXPECT_EQ(report, "write " + (dir / "fs/doc") + ": no space left on device|old||new");
}

TEST(Replacement, CopiesAreTheOriginalsAndNeverTakeANameThatIsTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    TempDir dir;
    const std::string source = dir / "source";
    putFile(source, std::string(200000, 'q') + "end");
    ASSERT_EQ(::chown(source.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(source.c_str(), 06751), 0);
    const struct timespec times[2] = {{1000, 0}, {2000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    ASSERT_FALSE(copyFile(source, dir / "copy"));
    EXPECT_EQ(contents(dir / "copy"), std::string(200000, 'q') + "end");
    EXPECT_EQ(owned(dir / "copy"), "6751 1234:5678");
    struct stat st;
    ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);

    // Taken in any form: a file, a dangling link (whose destination is never created).
    putFile(dir / "taken", "earlier copy");
    ASSERT_EQ(::symlink("planted-target", (dir / "trap").c_str()), 0);
    EXPECT_EQ(copyFile(source, dir / "taken").code(), EEXIST);
    EXPECT_EQ(copyFile(source, dir / "trap").code(), EEXIST);
    EXPECT_EQ(contents(dir / "taken"), "earlier copy");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre("copy", "source", "taken", "trap"));
}

TEST(Replacement, ACopyWithoutARegularSourceLeavesNothing) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing", "open " + (dir / "missing") + ": no such file or directory"},
        {dir / "fifo", "read " + (dir / "fifo") + ": not a regular file"},
        {"/dev/zero", "read /dev/zero: not a regular file"},
        {dir / "dir", "read " + (dir / "dir") + ": not a regular file"},
        {dir / "fifo\0"s, "open " + (dir / "fifo\0"s) + ": invalid argument"},
    };
    for (const auto& [source, error] : cases) {
        EXPECT_EQ(copyFile(source, dir / "copy").message(), error);
    }
    EXPECT_THAT(namesIn(dir.path()), ElementsAre("dir", "fifo"));
}

// Many files staged at once: nothing shows at their paths before the commits, each commit puts
// one in place, and what is not committed when the batch goes leaves nothing behind.
TEST(Batch, StagesManyFilesAndCommitsThemInTheCallersOrder) {
    TempDir dir;
    putFile(dir / "a", "old a");
    // Replacing more files than the process may hold open.
    for (int i = 1; i < 50; ++i) putFile(dir / ("f" + std::to_string(i)), "old");
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<std::string> data;
    for (int i = 0; i < 50; ++i) data.push_back("content " + std::to_string(i));
    {
        Batch batch;
        std::vector<size_t> slots(data.size());
        std::vector<Staging> stagings;
        Directory held;
        ASSERT_FALSE(Directory::openPath(dir.path(), held));
        for (size_t i = 0; i < data.size(); ++i) {
            std::string name = i == 0 ? "a" : "f" + std::to_string(i);
            stagings.push_back({.Dir = held,
                                .Name = name,
                                .Shown = name,
                                .Data = data[i],
                                .Properties = {.Mode = 0640}});
            ASSERT_FALSE(batch.stage(stagings.back(), slots[i]));
        }
        limit.rlim_cur = soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(contents(dir / "a"), "old a");
        EXPECT_EQ(namesIn(dir.path()).size(), 100u);  // 50 files and 50 temporary files
        ASSERT_FALSE(batch.flush());
        ASSERT_FALSE(batch.commit(slots[0], stagings[0]));
        ASSERT_FALSE(batch.commit(slots[1], stagings[1]));
        ASSERT_FALSE(batch.finish());
    }
    EXPECT_EQ(contents(dir / "a"), "content 0");
    EXPECT_EQ(owned(dir / "f1"),
              "640 " + std::to_string(::geteuid()) + ":" + std::to_string(::getegid()));
    EXPECT_EQ(contents(dir / "f2"), "old");
    EXPECT_EQ(namesIn(dir.path()).size(), 50u);
}

// Files in more directories than the process may hold open: a staged file keeps none, its
// directory's handle goes back to the resolver's cache and is opened again for its commit.
TEST(Batch, StagesFilesInMoreDirectoriesThanDescriptorsAllow) {
    TempDir dir;
    constexpr int kDirectories = 64;
    for (int i = 0; i < kDirectories; ++i)
        ASSERT_EQ(::mkdir((dir / ("d" + std::to_string(i))).c_str(), 0755), 0);
    Resolver resolver(8);
    ASSERT_FALSE(resolver.open());
    std::vector<std::string> data;
    for (int i = 0; i < kDirectories; ++i) data.push_back("content " + std::to_string(i));
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        Batch batch;
        std::vector<size_t> slots(data.size());
        std::vector<Staging> stagings;
        // Interleaved, as a document may list them: no two neighbours share a directory.
        for (int i = 0; i < kDirectories; ++i) {
            const std::string path = dir / ("d" + std::to_string(i) + "/f");
            Resolved found = resolver.resolve(path, false, path);
            ASSERT_EQ(found.Problem, "");
            stagings.push_back({.Dir = found.Where.Anchor,
                                .Name = "f",
                                .Shown = path,
                                .Data = data[static_cast<size_t>(i)],
                                .Properties = {.Mode = 0600}});
            ASSERT_FALSE(batch.stage(stagings.back(), slots[static_cast<size_t>(i)]));
        }
        ASSERT_FALSE(batch.flush());
        for (size_t i = 0; i < slots.size(); ++i) ASSERT_FALSE(batch.commit(slots[i], stagings[i]));
        ASSERT_FALSE(batch.finish());
        EXPECT_LE(resolver.openHandles(), 8u);
    }
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    for (int i = 0; i < kDirectories; ++i) {
        const std::string at = dir / ("d" + std::to_string(i));
        EXPECT_EQ(contents(at + "/f"), data[static_cast<size_t>(i)]);
        EXPECT_EQ(namesIn(at).size(), 1u) << at;
    }
}

// An interruption or a fatal error ends the process without unwinding; the temporary file of
// the replacement in flight goes all the same, and the signal still ends the process.
TEST(ReplacementDeathTest, InterruptedOrFatalRunsLeaveNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's directory
    TempDir dir;
    auto halfWritten = [&] {
        static AtomicFile file;  // never destroyed before the end
        if (AtomicFile::create(dir / "doc.yaml", file) || file.write("half")) ::_exit(3);
        // And a batch with many staged files, some committed, none flushed.
        static Batch* batch = new Batch();
        static std::string data = "staged";
        static Directory held;
        if (Directory::openPath(dir.path(), held)) ::_exit(3);
        for (int i = 0; i < 20; ++i) {
            size_t slot;
            if (batch->stage({.Dir = held,
                              .Name = "f" + std::to_string(i),
                              .Shown = "f",
                              .Data = data,
                              .Properties = {.Mode = 0644}},
                             slot)) {
                ::_exit(3);
            }
        }
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                halfWritten();
                ::raise(signal);
            },
            ::testing::KilledBySignal(signal), "")
            << signal;
        EXPECT_THAT(namesIn(dir.path()), ElementsAre());
    }
    // An interruption that comes while the registry of temporaries changes waits for the
    // change to end, then acts as any other.
    EXPECT_EXIT(
        {
            halfWritten();
            {
                InterruptionsHeld held;
                ::raise(SIGTERM);
                if (::write(STDERR_FILENO, "still running", 13) != 13) ::_exit(4);
            }
            ::_exit(5);
        },
        ::testing::KilledBySignal(SIGTERM), "still running");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre());
    EXPECT_EXIT(
        {
            halfWritten();
            fatal("stopped");
        },
        ::testing::ExitedWithCode(1), "stopped");
    EXPECT_EXIT(
        {
            halfWritten();
            fatalOutOfMemory();
        },
        ::testing::ExitedWithCode(1), "[0-9/]+ [0-9:]+ cannot allocate memory\n");
    EXPECT_THAT(namesIn(dir.path()), ElementsAre());
}

}  // namespace
}  // namespace tarnwick::sys
