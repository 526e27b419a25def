// User and group names and ids read from fixture passwd and group files.
#include "sys/accounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace tarnwick::sys {
namespace {

TEST(Accounts, NamesAndIdsBothWaysTheFirstLineWinning) {
    testing::TempDir dir;
    const std::string passwd = testing::putFile(dir / "passwd",
                                                "root:x:0:0:root:/root:/bin/bash\n"
                                                "# a comment\n"
                                                "\n"
                                                "chrony:x:992:989::/var/lib/chrony:/sbin/nologin\n"
                                                "not an entry\n"
                                                "alias:x:992:989::/:/sbin/nologin\n"
                                                "chrony:x:4000:4000::/:/sbin/nologin\n"
                                                "+nisuser::::::\n");
    // A group with a member list longer than the reader's first buffer.
    std::string members;
    for (int i = 0; i < 4000; ++i) members += (i ? ",user" : "user") + std::to_string(i);
    const std::string group = testing::putFile(dir / "group",
                                               "root:x:0:\n"
                                               "big:x:5000:" +
                                                   members +
                                                   "\n"
                                                   "chrony:x:989:\n");
    Accounts accounts;
    ASSERT_FALSE(Accounts::load(passwd, group, accounts));

    EXPECT_EQ(accounts.userId("root"), 0u);
    EXPECT_EQ(accounts.userId("chrony"), 992u);
    EXPECT_EQ(accounts.userName(992), "chrony");
    EXPECT_EQ(accounts.userId("alias"), 992u);
    EXPECT_EQ(accounts.userName(4000), "chrony");  // the first line with that id
    EXPECT_EQ(accounts.userId("+nisuser"), std::nullopt);
    EXPECT_EQ(accounts.userId("nobody"), std::nullopt);
    EXPECT_EQ(accounts.groupId("chrony"), 989u);
    EXPECT_EQ(accounts.groupName(989), "chrony");
    EXPECT_EQ(accounts.groupId("big"), 5000u);
    EXPECT_EQ(accounts.groupName(0), "root");
    EXPECT_EQ(accounts.groupName(992), std::nullopt);
}

TEST(Accounts, AMissingFileIsAnEmptyTableAnUnreadableOneAnError) {
    testing::TempDir dir;
    Accounts accounts;
    ASSERT_FALSE(Accounts::load(dir / "passwd", dir / "group", accounts));
    EXPECT_EQ(accounts.userId("root"), std::nullopt);
    EXPECT_EQ(accounts.groupName(0), std::nullopt);

    const std::string directory = dir.path();
    EXPECT_EQ(Accounts::load(directory, dir / "group", accounts).message(),
              "read " + directory + ": is a directory");
}

}  // namespace
}  // namespace tarnwick::sys
