// User and group names and ids read from fixture passwd and group files.
#include "sys/accounts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "sys/file.h"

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

// Names and ids the files do not hold are asked of the resolver, once each (a name and an id
// apart: the first entry of an id may have another name), with the key as one argument after
// "--"; an answer for another name or id than the one asked is no answer.
TEST(Accounts, WhatTheFilesDoNotHoldIsAskedOfTheResolverOnce) {
    testing::TempDir dir;
    const std::string calls = dir / "calls";
    const std::string resolver =
        testing::putFile(dir / "getent",
                         "#!/bin/sh\n"
                         "printf '%s|' \"$@\" >> '" +
                             calls +
                             "'\n"
                             "case \"$1 $3\" in\n"
                             "'passwd ldapuser'|'passwd 5000')\n"
                             "  echo 'ldapuser:*:5000:5000::/:/bin/sh' ;;\n"
                             "'group ops') echo 'ops:*:6000:' ;;\n"
                             "'passwd 4242') echo 'liar:*:4343:1::/:' ;;\n"
                             "'group broken') exit 1 ;;\n"
                             "*) exit 2 ;;\n"
                             "esac\n",
                         0755);
    Accounts accounts;
    ASSERT_FALSE(Accounts::load(testing::putFile(dir / "passwd", "root:x:0:0::/root:/bin/sh\n"),
                                testing::putFile(dir / "group", "root:x:0:\n"), accounts));
    accounts.useResolver(resolver);

    EXPECT_EQ(accounts.userId("root"), 0u);  // from the file: not asked
    EXPECT_EQ(accounts.userId("ldapuser"), 5000u);
    EXPECT_EQ(accounts.userId("ldapuser"), 5000u);
    EXPECT_EQ(accounts.userName(5000), "ldapuser");
    EXPECT_EQ(accounts.groupId("ops"), 6000u);
    EXPECT_EQ(accounts.userId("5000"), std::nullopt);  // getent answers for ldapuser
    EXPECT_EQ(accounts.userName(4242), std::nullopt);  // answered for 4343
    EXPECT_EQ(accounts.userId("-x"), std::nullopt);
    EXPECT_EQ(accounts.userId("-x"), std::nullopt);
    EXPECT_EQ(accounts.userId("a:b"), std::nullopt);  // no entry holds it: not asked
    EXPECT_EQ(accounts.resolverFailure(), "");
    EXPECT_EQ(accounts.groupId("broken"), std::nullopt);
    EXPECT_EQ(accounts.resolverFailure(), resolver + ": exit status 1");
    std::string asked;
    ASSERT_FALSE(readFile(calls, asked));
    EXPECT_EQ(asked,
              "passwd|--|ldapuser|passwd|--|5000|group|--|ops|passwd|--|5000|passwd|--|4242|"
              "passwd|--|-x|group|--|broken|");
}

TEST(Accounts, AResolverThatCannotRunIsSaidWhy) {
    testing::TempDir dir;
    Accounts accounts;
    accounts.useResolver(dir / "no-getent");
    EXPECT_EQ(accounts.userId("someone"), std::nullopt);
    EXPECT_EQ(accounts.resolverFailure(),
              "fork/exec " + (dir / "no-getent") + ": no such file or directory");
}

}  // namespace
}  // namespace tarnwick::sys
