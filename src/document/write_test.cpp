// Writing the document file: new and replaced files, links, mount points, refusals and a full
// disk, in a scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "document/document.h"
#include "support/support.h"
#include "sys/file.h"

namespace tarnwick::document {
namespace {

using testing::inChild;
using testing::ScopedUmask;

// Returns a value, so it can only use EXPECT: an ASSERT needs a void function. A failed read is
// recorded and the test goes on with whatever text was read.
std::string readAll(const std::string& path) {
    std::string text;
    EXPECT_FALSE(sys::readFile(path, text)) << path;
    return text;
}

// The set sorts the names, so a comparison does not depend on the order readdir gives. A directory
// that cannot be opened yields an empty set. The tests compare the whole listing to notice a
// temporary file left behind.
std::set<std::string> listDir(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(d);
    }
    return names;
}

// Uses lstat, not stat, so that a symbolic link is reported as itself; the S_ISLNK check below
// depends on it.
struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Drops privileges in a child, because the test process could not take them back and later tests
// need them. What the body finds comes back as text.
std::string asNobody(const std::function<std::string()>& body) {
    return inChild([&] {
        // The group goes first: once the user is no longer root, the process may not change its
        // group ids. Setting the saved ids as well leaves no way back.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            // Any text here differs from what the callers expect, so a failed drop shows up as a
            // failed test and the body never runs as root.
            return std::string("cannot drop privileges");
        }
        return body();
    });
}

ButaneYamlConfig documentWith(std::string contents) {
    ButaneYamlConfig config;
    config.Variant = "fcos";
    config.Storage.Files.push_back(
        {.Path = "/etc/x", .Mode = "0644", .Contents = {std::move(contents)}, .Overwrite = false});
    return config;
}

// The members build on one another and are initialised in the order they are declared: directory,
// path, record, then text. `text_` is the same record formatted in memory, which the tests compare
// with the bytes on disk.
class WriteDocument : public ::testing::Test {
  protected:
    testing::TempDir scratch_;
    std::string dir_ = scratch_.path();
    std::string path_ = dir_ + "/host.yaml";
    ButaneYamlConfig config_ = documentWith("a = 1\n");
    std::string text_ = formatYAMLConfig(config_);
};

TEST_F(WriteDocument, CreatesAMissingFileWith0600LessTheUmask) {
    {
        ScopedUmask mask(022);
        ASSERT_FALSE(writeYAMLConfig(path_, config_));
    }
    EXPECT_EQ(readAll(path_), text_);
    EXPECT_EQ(statOf(path_).st_mode & 07777, 0600u);
    {
        // 0600 with the bits of 0277 taken away is 0400. The owner's write bit is missing from the
        // start, and the write must still succeed.
        ScopedUmask mask(0277);
        std::string other = dir_ + "/other.yaml";
        ASSERT_FALSE(writeYAMLConfig(other, config_));
        EXPECT_EQ(statOf(other).st_mode & 07777, 0400u);
    }
    EXPECT_EQ(listDir(dir_), (std::set<std::string>{"host.yaml", "other.yaml"}));
}

TEST_F(WriteDocument, ReplacesAnExistingFileKeepingModeAndOwner) {
    // Far longer than the new text, so a tail of the old content would show in the comparison.
    testing::putFile(path_, std::string(100000, 'x'));
    // Giving a file away takes root, so this test needs to run privileged. The chmod comes after
    // it, since a change of owner can clear the set-user-ID bit that 04751 carries.
    ASSERT_EQ(::chown(path_.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 04751), 0);
    // A rename puts another file under the name, so the inode number tells a replacement from an
    // overwrite.
    const ino_t before = statOf(path_).st_ino;

    ASSERT_FALSE(writeYAMLConfig(path_, config_));
    EXPECT_EQ(readAll(path_), text_);
    struct stat after = statOf(path_);
    EXPECT_NE(after.st_ino, before) << "replaced by rename, not overwritten";
    EXPECT_EQ(after.st_mode & 07777, 04751u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(listDir(dir_), (std::set<std::string>{"host.yaml"}));
}

TEST_F(WriteDocument, WritesInPlaceThroughLinks) {
    // Another hard link must see the new text, so the file is overwritten in place.
    testing::putFile(path_, std::string(1000, 'x'));
    ASSERT_EQ(::link(path_.c_str(), (dir_ + "/hard").c_str()), 0);
    const ino_t inode = statOf(path_).st_ino;
    ASSERT_FALSE(writeYAMLConfig(path_, config_));
    EXPECT_EQ(statOf(path_).st_ino, inode);
    EXPECT_EQ(readAll(dir_ + "/hard"), text_);

    // A symbolic link stays one; its target gets the text.
    testing::putFile(dir_ + "/target.yaml", std::string(1000, 'y'));
    // The target is relative and resolves against the link's own directory, not the working
    // directory.
    ASSERT_EQ(::symlink("target.yaml", (dir_ + "/link.yaml").c_str()), 0);
    ASSERT_FALSE(writeYAMLConfig(dir_ + "/link.yaml", config_));
    EXPECT_TRUE(S_ISLNK(statOf(dir_ + "/link.yaml").st_mode));
    EXPECT_EQ(readAll(dir_ + "/target.yaml"), text_);
    // Besides finding leftovers, this shows that the link did not turn into a file under some
    // other name.
    EXPECT_EQ(listDir(dir_),
              (std::set<std::string>{"hard", "host.yaml", "link.yaml", "target.yaml"}));
}

TEST_F(WriteDocument, OpenErrorsAreThoseOfAnOrdinaryWrite) {
    ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
    EXPECT_EQ(writeYAMLConfig(path_, config_).message(), "open " + path_ + ": is a directory");
    std::string missing = dir_ + "/no/host.yaml";
    EXPECT_EQ(writeYAMLConfig(missing, config_).message(),
              "open " + missing + ": no such file or directory");

    std::string readOnly = dir_ + "/ro.yaml";
    testing::putFile(readOnly, "old");
    // Run as an unprivileged user because root is not held back by permission bits.
    EXPECT_EQ(asNobody([&] { return writeYAMLConfig(readOnly, config_).message(); }),
              "open " + readOnly + ": permission denied");
    // The refusal has to come before anything is truncated.
    EXPECT_EQ(readAll(readOnly), "old");
}

TEST_F(WriteDocument, WritesInPlaceWhereARenameCannotKeepTheFile) {
    // The directory takes no new file from this user: in place.
    testing::putFile(path_, std::string(1000, 'x'));
    // Opens the file itself to everyone while the directory stays closed to new entries, so only
    // an overwrite can work.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    EXPECT_EQ(asNobody([&] { return writeYAMLConfig(path_, config_).message(); }), "");
    EXPECT_EQ(readAll(path_), text_);

    // The directory takes new files, but the file's owner cannot be given to one: in place,
    // and the file keeps its owner.
    std::string open = dir_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, 0777 under 022 giving 0755, so the mode is set again
    // explicitly.
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    std::string shared = open + "/host.yaml";
    testing::putFile(shared, std::string(1000, 'x'));
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    // Kept to prove the overwrite: an unprivileged user cannot hand a new file to root, so a
    // rename would change both the inode and the owner.
    const ino_t inode = statOf(shared).st_ino;
    EXPECT_EQ(asNobody([&] { return writeYAMLConfig(shared, config_).message(); }), "");
    EXPECT_EQ(readAll(shared), text_);
    EXPECT_EQ(statOf(shared).st_ino, inode);
    EXPECT_EQ(statOf(shared).st_uid, 0u);
    EXPECT_EQ(listDir(open), (std::set<std::string>{"host.yaml"}));
}

TEST_F(WriteDocument, MountPointIsWrittenInPlace) {
    testing::putFile(path_, "old");
    std::string source = dir_ + "/source";
    testing::putFile(source, "bound");
    std::string report = inChild([&] {
        // The child gets its own mount table, and marking every mount private keeps the bind mount
        // from spreading back to the parent. A rename onto a mount point is refused by the kernel,
        // which leaves writing in place.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("no mount namespace");
        }
        return writeYAMLConfig(path_, config_).message();
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(readAll(source), text_);
    // The parent does not see the bind mount, so here the path still names the covered file, which
    // must be untouched; the new text went to the bound source.
    EXPECT_EQ(readAll(path_), "old");
}

TEST_F(WriteDocument, FullDiskLeavesTheOldDocumentWhole) {
    const std::string old = formatYAMLConfig(documentWith("old = 1\n"));
    // Over 200,000 bytes against a file system of 128k, or 131,072 bytes, so the document could
    // not fit even without the filler.
    const std::string big = std::string(200000, 'z') + "\n";
    std::string report = inChild([&]() -> std::string {
        // The tmpfs covers the scratch directory in the child's namespace only, so the text and
        // the listing must be read there too and are returned as one string.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=128k,mode=0755") != 0) {
            return "no mount namespace";
        }
        // Written before the filler, while there is still room for it.
        testing::putFile(path_, old);
        sys::UniqueFd filler(::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600));
        const std::string block(4096, 'f');
        // Ends at the first write that stores nothing or fails, which is when the disk is full.
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
        std::string message = writeYAMLConfig(path_, documentWith(big)).message();
        std::string text;
        (void)sys::readFile(path_, text);
        std::string names;
        // The names come sorted, each followed by a space, so a leftover temporary file would
        // change the expected "filler host.yaml ".
        for (const std::string& name : listDir(dir_)) names += name + " ";
        return message + "|" + (text == old ? "old kept" : "old lost") + "|" + names;
    });
    EXPECT_EQ(report, "write " + path_ + ": no space left on device|old kept|filler host.yaml ");
}

TEST_F(WriteDocument, WrittenDocumentLoadsBackTheSame) {
    ButaneYamlConfig config;
    // Plain `on` and `yes` can be read as booleans and 3.4 as a number, so these values come back
    // as text only if the writer and the loader agree on quoting.
    config.Variant = "on";
    config.Version = "3.4";
    config.Passwd.Users.push_back({.Name = "core",
                                   .SSHAuthorizedKeys = {"ssh-ed25519 AAAA x@y"},
                                   .Groups = {"wheel", "yes"}});
    // Unquoted, these would read as null, as a list item and as a mapping.
    config.KernelArguments.ShouldNotExist = {"", "- x", "a: b"};
    // Each text strains the YAML form in its own way: leading tabs and blanks, carriage returns, a
    // byte-order mark, blanks at a line's end, no final line feed or several, a line separator,
    // bytes that are not UTF-8, nothing at all, and control characters.
    const std::string contents[] = {
        "\tx = 1\ny\n",
        "  indented\nnot\n",
        "a\r\nb\r\n",
        "\xEF\xBB\xBF"
        "bom\n",
        "trailing \nx\n",
        "no end",
        "a\n\n\n",
        "x\xE2\x80\xA8y\n",
        std::string(52, '\xFE'),
        "",
        "\x01\x02\n",
        "caf\xC3\xA9"
        "\n\tz",
    };
    for (const std::string& text : contents) {
        // The flag follows the length so that both values occur: "no end" has 6 bytes and gives
        // true, "\tx = 1\ny\n" has 9 and gives false.
        config.Storage.Files.push_back({.Path = "/etc/f",
                                        .Mode = "0600",
                                        .Contents = {text},
                                        .Overwrite = text.size() % 2 == 0});
    }
    config.Systemd.Units.push_back({.Name = "a.service", .Enabled = false, .Mask = true});
    ASSERT_FALSE(writeYAMLConfig(path_, config));

    ButaneYamlConfig back;
    ASSERT_FALSE(loadYAMLConfig(path_, back)) << readAll(path_);
    EXPECT_EQ(back.Variant, "on");
    EXPECT_EQ(back.Version, "3.4");
    // ASSERT rather than EXPECT, since the next line indexes the list.
    ASSERT_EQ(back.Passwd.Users.size(), 1u);
    EXPECT_EQ(back.Passwd.Users[0].Groups, config.Passwd.Users[0].Groups);
    EXPECT_EQ(back.KernelArguments.ShouldNotExist, config.KernelArguments.ShouldNotExist);
    ASSERT_EQ(back.Storage.Files.size(), std::size(contents));
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        EXPECT_EQ(back.Storage.Files[i].Contents.Inline, contents[i]) << i;
        EXPECT_EQ(back.Storage.Files[i].Overwrite, contents[i].size() % 2 == 0) << i;
        EXPECT_EQ(back.Storage.Files[i].Mode, "0600");
    }
    ASSERT_EQ(back.Systemd.Units.size(), 1u);
    EXPECT_TRUE(back.Systemd.Units[0].Mask);
    // Formatting the loaded record must give the file's bytes again, which also covers written
    // fields not compared above, such as the user's keys.
    EXPECT_EQ(formatYAMLConfig(back), readAll(path_));
}

}  // namespace
}  // namespace tarnwick::document
