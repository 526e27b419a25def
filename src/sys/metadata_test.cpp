// What a file carries besides its bytes, read from one file and set on another, on the scratch
// file system under TMPDIR. trusted.*, security.* and owners need root; those parts are checked
// only as root, and a file system without ACLs or user attributes skips the test.
#include "sys/metadata.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"
#include "sys/file.h"

namespace tarnwick::sys {
namespace {

using ::testing::ElementsAre;

bool isRoot() {
    return ::geteuid() == 0;
}

// An ACL in the kernel's form: a version word, then entries of tag, permissions and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::string acl(std::initializer_list<AclEntry> entries) {
    std::string out(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(out.data(), &version, 4);
    for (const AclEntry& entry : entries) {
        char bytes[8];
        std::memcpy(bytes, &entry.tag, 2);
        std::memcpy(bytes + 2, &entry.perm, 2);
        std::memcpy(bytes + 4, &entry.id, 4);
        out.append(bytes, 8);
    }
    return out;
}

// user::rw-, user:1234:r--, group::r--, mask::rwx, other::---
const std::string kReadersAcl =
    acl({{0x01, 6, kNoId}, {0x02, 4, 1234}, {0x04, 4, kNoId}, {0x10, 7, kNoId}, {0x20, 0, kNoId}});

// The permissions of the mask entry of an ACL in the kernel's form; -1 without one.
int maskOf(const std::string& value) {
    for (std::size_t at = 4; at + 8 <= value.size(); at += 8) {
        std::uint16_t tag, perm;
        std::memcpy(&tag, value.data() + at, 2);
        std::memcpy(&perm, value.data() + at + 2, 2);
        if (tag == 0x10) return perm;
    }
    return -1;
}

// A capability set that grants CAP_NET_BIND_SERVICE, in the kernel's form.
std::string netBindCapability() {
    vfs_cap_data data{};
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    data.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    return std::string(reinterpret_cast<const char*>(&data), XATTR_CAPS_SZ_2);
}

UniqueFd openFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid()) << path;
    return fd;
}

// Sets an attribute for the test's fixture; false where the file system refuses that kind.
bool put(const std::string& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::string valueOf(const std::string& path, const std::string& name) {
    char buffer[4096];
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), buffer, sizeof buffer);
    return size < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(size));
}

struct stat statusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

class MetadataOfAFile : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = testing::putFile(dir_ / "old", "old", 0640);
        fresh_ = testing::putFile(dir_ / "new", "new", 0600);
        if (!put(old_, "user.origin", "backup") ||
            !put(old_, std::string(kAccessACL), kReadersAcl)) {
            GTEST_SKIP() << "the file system under TMPDIR has no user attributes or ACLs";
        }
        if (isRoot()) {
            // A change of owner drops capabilities: the owner comes first.
            ASSERT_EQ(::chown(old_.c_str(), 500, 600), 0);
            ASSERT_TRUE(put(old_, "trusted.mark", "1"));
            ASSERT_TRUE(
                put(old_, "security.selinux", std::string("system_u:object_r:shadow_t:s0\0", 30)));
            ASSERT_TRUE(put(old_, "security.capability", netBindCapability()));
        }
    }

    testing::TempDir dir_;
    std::string old_, fresh_;
};

TEST_F(MetadataOfAFile, ReadsWhatAReplacementKeepsAndNamesCapabilities) {
    Metadata read;
    ASSERT_FALSE(readMetadata(openFile(old_).get(), old_, read));
    EXPECT_EQ(read.Status.st_size, 3);
    std::vector<std::string> names;
    for (const Attribute& attribute : read.Attributes) names.push_back(attribute.Name);
    std::sort(names.begin(), names.end());
    if (isRoot()) {
        EXPECT_THAT(names, ElementsAre("system.posix_acl_access", "trusted.mark", "user.origin"));
        EXPECT_EQ(read.Label, "system_u:object_r:shadow_t:s0");
        EXPECT_TRUE(read.HasCapability);
        EXPECT_EQ(read.Status.st_uid, 500u);
    } else {
        EXPECT_THAT(names, ElementsAre("system.posix_acl_access", "user.origin"));
        EXPECT_FALSE(read.Label);
        EXPECT_FALSE(read.HasCapability);
    }
}

// The replacement keeps the attributes, ACL and label but not the capability, and ends with
// exactly the mode given: the ACL written before it does not leave its own mask or mode behind.
TEST_F(MetadataOfAFile, AReplacementKeepsAllButTheCapabilityAndTakesTheModeGiven) {
    Metadata old;
    ASSERT_FALSE(readMetadata(openFile(old_).get(), old_, old));
    MetadataChange change{.User = old.Status.st_uid,
                          .Group = old.Status.st_gid,
                          .Attributes = old.Attributes,
                          .Mode = isRoot() ? 04750 : 0640,
                          .Label = old.Label};
    ASSERT_FALSE(applyMetadata(openFile(fresh_).get(), fresh_, change));

    const struct stat status = statusOf(fresh_);
    EXPECT_EQ(status.st_mode & 07777, isRoot() ? 04750u : 0640u);
    EXPECT_EQ(valueOf(fresh_, "user.origin"), "backup");
    EXPECT_EQ(maskOf(valueOf(fresh_, std::string(kAccessACL))), isRoot() ? 5 : 4);
    if (isRoot()) {
        EXPECT_EQ(status.st_uid, 500u);
        EXPECT_EQ(status.st_gid, 600u);
        EXPECT_EQ(valueOf(fresh_, "trusted.mark"), "1");
        EXPECT_EQ(valueOf(fresh_, "security.selinux"),
                  std::string("system_u:object_r:shadow_t:s0\0", 30));
        EXPECT_EQ(valueOf(fresh_, "security.capability"), "<none>");
    }
}

// A change of owner made in place keeps the file's capabilities and the set-ID bits of the mode
// given, both of which the kernel drops with the owner; without KeepCapability they go.
TEST_F(MetadataOfAFile, AnOwnerChangeInPlaceKeepsCapabilitiesOnlyWhereAsked) {
    if (!isRoot()) GTEST_SKIP() << "needs root for owners and capabilities";
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        ASSERT_TRUE(put(old_, "security.capability", netBindCapability()));
        MetadataChange change{.User = 501, .Group = 601, .Mode = 04710, .KeepCapability = keep};
        ASSERT_FALSE(applyMetadata(openFile(old_).get(), old_, change));
        const struct stat status = statusOf(old_);
        EXPECT_EQ(status.st_uid, 501u);
        EXPECT_EQ(status.st_gid, 601u);
        EXPECT_EQ(status.st_mode & 07777, 04710u);
        EXPECT_EQ(valueOf(old_, "security.capability"), keep ? netBindCapability() : "<none>");
        EXPECT_EQ(valueOf(old_, "user.origin"), "backup");
        ASSERT_EQ(::chown(old_.c_str(), 500, 600), 0);
    }
}

TEST_F(MetadataOfAFile, ACopyKeepsModeTimesAndACLsButNotOtherAttributes) {
    const struct timespec times[2] = {{1000, 5}, {2000, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old_.c_str(), times, 0), 0);
    Metadata original;
    ASSERT_FALSE(readMetadata(openFile(old_).get(), old_, original));
    ASSERT_FALSE(applyMetadata(openFile(fresh_).get(), fresh_, keptByCopy(original)));

    const struct stat status = statusOf(fresh_);
    EXPECT_EQ(status.st_mode & 07777, original.Status.st_mode & 07777);
    EXPECT_EQ(status.st_mtim.tv_sec, 2000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 7);
    EXPECT_EQ(status.st_atim.tv_sec, 1000);
    EXPECT_EQ(valueOf(fresh_, std::string(kAccessACL)), valueOf(old_, std::string(kAccessACL)));
    EXPECT_EQ(valueOf(fresh_, "user.origin"), "<none>");
    if (isRoot()) {
        EXPECT_EQ(status.st_uid, 500u);
        EXPECT_EQ(valueOf(fresh_, "security.selinux"), valueOf(old_, "security.selinux"));
        EXPECT_EQ(valueOf(fresh_, "trusted.mark"), "<none>");
    }
}

TEST_F(MetadataOfAFile, ADirectoryKeepsItsDefaultACL) {
    const std::string oldDir = dir_ / "old.d", freshDir = dir_ / "new.d";
    ASSERT_EQ(::mkdir(oldDir.c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(freshDir.c_str(), 0700), 0);
    ASSERT_TRUE(put(oldDir, std::string(kDefaultACL), kReadersAcl));
    Metadata old;
    ASSERT_FALSE(readMetadata(openFile(oldDir).get(), oldDir, old));
    MetadataChange change{.Attributes = old.Attributes, .Mode = 0750};
    ASSERT_FALSE(applyMetadata(openFile(freshDir).get(), freshDir, change));
    EXPECT_EQ(valueOf(freshDir, std::string(kDefaultACL)), kReadersAcl);
    EXPECT_EQ(statusOf(freshDir).st_mode & 07777, 0750u);
}

TEST(Metadata, AFileSystemWithoutAttributesIsNoError) {
    // procfs has neither user attributes nor labels: nothing to read, nothing set, no error.
    const std::string path = "/proc/self/comm";
    UniqueFd fd = openFile(path);
    Metadata read;
    ASSERT_FALSE(readMetadata(fd.get(), path, read));
    EXPECT_TRUE(read.Attributes.empty());
    EXPECT_FALSE(read.Label);
    MetadataChange change;
    change.Attributes = {{"user.origin", "backup"}};
    change.Label = "system_u:object_r:etc_t:s0";
    EXPECT_FALSE(applyMetadata(fd.get(), path, change));
}

TEST(Metadata, ErrorsNameTheOperationAndThePath) {
    testing::TempDir dir;
    const std::string path = testing::putFile(dir / "f", "x");
    Metadata read;
    EXPECT_EQ(readMetadata(-1, path, read).message(), "stat " + path + ": bad file descriptor");

    MetadataChange badAcl;
    badAcl.Attributes = {{std::string(kAccessACL), acl({{0x01, 6, kNoId}})}};  // no group, other
    EXPECT_EQ(applyMetadata(openFile(path).get(), path, badAcl).message(),
              "setxattr " + path + ": invalid argument");

    MetadataChange mode;
    mode.Mode = 0600;
    UniqueFd pathOnly(::open(path.c_str(), O_PATH | O_CLOEXEC));  // fstat works, fchmod does not
    EXPECT_EQ(applyMetadata(pathOnly.get(), path, mode).message(),
              "chmod " + path + ": bad file descriptor");

    MetadataChange owner;
    owner.User = 0;
    EXPECT_EQ(applyMetadata(-1, path, owner).message(), "chown " + path + ": bad file descriptor");
}

}  // namespace
}  // namespace tarnwick::sys
