// The host name, read inside a private UTS namespace with a name of the test's choosing.
#include "sys/host.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace tarnwick::sys {
namespace {

TEST(Host, NameIsTheNodeName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a UTS namespace";
    std::string report = testing::inChild([] {
        constexpr std::string_view kName = "tarnwick-host-test";
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kName.data(), kName.size()) != 0) {
            return std::string("no UTS namespace");
        }
        std::string name;
        Error error = hostName(name);
        return error ? error.message() : name;
    });
    EXPECT_EQ(report, "tarnwick-host-test");
}

}  // namespace
}  // namespace tarnwick::sys
