// The host name, read inside a private UTS namespace with a name of the test's choosing.
#include "sys/host.h"

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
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

// The effective set as the kernel reports it in /proc.
std::uint64_t effectiveSet() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:")) return std::stoull(line.substr(7), nullptr, 16);
    }
    ADD_FAILURE() << "no CapEff line";
    return 0;
}

TEST(Host, CapabilitiesAreReadFromTheEffectiveSet) {
    const std::uint64_t effective = effectiveSet();
    for (int capability :
         {CAP_CHOWN, CAP_FOWNER, CAP_SETFCAP, CAP_SYS_ADMIN, CAP_CHECKPOINT_RESTORE}) {
        EXPECT_EQ(hasCapability(capability), ((effective >> capability) & 1) != 0) << capability;
    }
    EXPECT_FALSE(hasCapability(-1));
    EXPECT_FALSE(hasCapability(64));
}

// What an ordinary user may give and set depends on the capabilities it holds, not on being
// root: a user with CAP_CHOWN alone gives files away, one without only changes the group of its
// own files to one of its groups.
TEST(Host, OwnersAndModesAreGivenByCapabilityNotByBeingRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user with capabilities";
    std::string report = testing::inChild([] {
        // Become user 1000 (group 1000, also in group 1001), keeping the permitted set; then
        // make `effective` the effective set.
        const gid_t groups[] = {1001};
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(1, groups) != 0 ||
            ::setresgid(1000, 1000, 1000) != 0 || ::setresuid(1000, 1000, 1000) != 0) {
            return std::string("cannot become user 1000");
        }
        auto only = [](std::initializer_list<int> capabilities) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct sets[2]{};
            if (::syscall(SYS_capget, &header, sets) != 0) return false;
            sets[0].effective = sets[1].effective = 0;
            for (int capability : capabilities)
                sets[capability / 32].effective |= 1U << (capability % 32);
            return ::syscall(SYS_capset, &header, sets) == 0;
        };
        // What may be done, under each effective set: give root a file of 1000's, change its
        // group to 1000's other group and to another, set the mode of root's file.
        std::string out;
        for (auto set : {std::initializer_list<int>{CAP_CHOWN}, {CAP_FOWNER}, {}}) {
            if (!only(set)) return std::string("capset failed");
            out += std::to_string(mayChown({1000, 1000}, {0, 0}));
            out += std::to_string(mayChown({1000, 1000}, {1000, 1001}));
            out += std::to_string(mayChown({1000, 1000}, {1000, 5}));
            out += std::to_string(mayChangeMode(0)) + " ";
        }
        return out;
    });
    EXPECT_EQ(report, "1110 0101 0100 ");
}

}  // namespace
}  // namespace tarnwick::sys
