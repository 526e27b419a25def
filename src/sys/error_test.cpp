// Error values: empty on success, texts with the system's descriptions in lower case.
#include <gtest/gtest.h>

#include "sys/error.h"

namespace tarnwick::sys {
namespace {

TEST(Error, EmptyOnSuccess) {
    // A default-constructed Error is the success value, so returning {} reports success.
    Error ok;
    EXPECT_FALSE(ok);
    EXPECT_FALSE(ok.failed());
    EXPECT_EQ(ok.message(), "");
    EXPECT_FALSE(ok.isNotFound());
}

TEST(Error, FileErrorTextsUseLowerCaseSystemDescriptions) {
    struct Case {
        const char* op;
        int code;
        const char* want;
    } cases[] = {
        {"open", ENOENT, "open /p: no such file or directory"},
        {"mkdir", EACCES, "mkdir /p: permission denied"},
        {"symlink", EEXIST, "symlink /p: file exists"},
        {"read", EISDIR, "read /p: is a directory"},
        {"stat", ENOTDIR, "stat /p: not a directory"},
        {"remove", ENOTEMPTY, "remove /p: directory not empty"},
        {"chmod", EINVAL, "chmod /p: invalid argument"},
        {"write", ENOSPC, "write /p: no space left on device"},
        {"read", EIO, "read /p: input/output error"},
    };
    // The path is the same in every row, so the texts differ only by operation and description.
    // Only the ENOENT row may count as missing; ENOTDIR must not, although it too comes from a
    // path that cannot be reached.
    for (const Case& c : cases) {
        Error error = Error::fromErrno(c.op, "/p", c.code);
        EXPECT_TRUE(error);
        EXPECT_EQ(error.message(), c.want);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.isNotFound(), c.code == ENOENT) << c.want;
    }
    // The path goes into the message as given, so an operation on two paths can name both in one
    // string.
    EXPECT_EQ(Error::fromErrno("symlink", "/a /b", ENOENT).message(),
              "symlink /a /b: no such file or directory");
}

// The message is word for word the ENOENT description, but the code is 0: isNotFound() goes by the
// code and never by the text.
TEST(Error, TextErrorsAreNeverMissing) {
    Error error = Error::text("no such file or directory");
    EXPECT_TRUE(error);
    EXPECT_EQ(error.message(), "no such file or directory");
    EXPECT_FALSE(error.isNotFound());
}

}  // namespace
}  // namespace tarnwick::sys
