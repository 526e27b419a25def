// Checks of the harness itself, with /bin/sh standing in for the tool.
#include "harness.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;

// The script goes in front of `args`, followed by "sh" as its $0, so the caller's arguments arrive
// as $1 onwards and are never parsed as shell text.
RunResult shell(Host& host, const std::string& script, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"-c", script, "sh"});
    return host.runProgram("/bin/sh", args);
}

TEST(Harness, RunsInsideAPrivateHostAndLeavesTheRealOneAlone) {
    REQUIRE_HOST();
    Host host;
    host.setHostName("web01");
    host.setUmask(027);
    host.setTimeZone("Europe/Berlin");
    // Both modes differ from the usual 0644, and the script's `stat` must print 640, so a mode
    // lost on the way would show.
    host.putHostFile("/etc/os-release", "ID=fedora\n", 0640);
    host.putHostFile("/root/.aws/credentials", "[default]\n", 0600);
    RunResult result = shell(host,
                             "hostname; umask; pwd; echo \"$TZ\"; cat /etc/os-release; "
                             "stat -c %a /etc/os-release; cat /root/.aws/credentials; "
                             "echo changed > /etc/tarnwick-harness-probe; echo oops >&2; exit 3");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out,
              "web01\n0027\n" + host.workDir() + "\nEurope/Berlin\nID=fedora\n640\n[default]\n");
    EXPECT_EQ(result.err, "oops\n");

    // This stat runs in the test's own process and so sees the real /etc; the script's write must
    // turn up only below `upperPath`.
    struct stat st;
    EXPECT_NE(::stat("/etc/tarnwick-harness-probe", &st), 0) << "the real /etc was changed";
    EXPECT_EQ(::stat(host.upperPath("/etc/tarnwick-harness-probe").c_str(), &st), 0);
    RunResult later = host.inspect("cat /etc/tarnwick-harness-probe; hostname");
    EXPECT_EQ(later.out, "changed\nweb01\n");
}

TEST(Harness, PassesTheArgumentVectorByteForByte) {
    REQUIRE_HOST();
    Host host;
    // The name takes the place of argv[0] while /bin/sh is still the program that runs; the byte
    // 0xff is not valid UTF-8.
    host.setProgramName("./tw\xff");
    // Each entry would suffer from a different mishandling: dropping empty strings, splitting at
    // blanks or newlines, unquoting, repairing invalid UTF-8, truncating long text or expanding
    // $(false).
    std::vector<std::string> args = {
        "", "=", "-config", "a b\n\"c'\\", "\xc3\x28\xff", std::string(100000, 'x'), "$(false)"};
    RunResult result = host.runProgram("/bin/sh", {"-c", "cat /proc/$$/cmdline", "sh"});
    RunResult withArgs = shell(host, "cat /proc/$$/cmdline", args);
    std::string expected =
        std::string("./tw\xff") + '\0' + "-c" + '\0' + "cat /proc/$$/cmdline" + '\0' + "sh" + '\0';
    EXPECT_EQ(result.out, expected);
    // The kernel ends each argument with a NUL, so the empty first argument still adds one byte
    // here.
    for (const std::string& arg : args) expected += arg + '\0';
    EXPECT_EQ(withArgs.out, expected);
}

TEST(Harness, FakeSystemctlRecordsCallsAndAnswersAsTold) {
    REQUIRE_HOST();
    Host host;
    host.setSystemctl("a.service loaded active running A\n", 4);
    RunResult result = shell(host, "systemctl list-units --all; echo \"status $?\"");
    EXPECT_EQ(result.out, "a.service loaded active running A\nstatus 4\n");
    // The third argument is a signal number: the shell reports a command killed by signal 9 as 128
    // + 9 = 137.
    host.setSystemctl("", 0, 9);
    result = shell(host, "systemctl list-units --plain; echo \"status $?\"");
    EXPECT_EQ(result.out, "status 137\n");
    // The list spans both runs, since a second setSystemctl leaves the earlier call on record.
    EXPECT_THAT(host.systemctlCalls(), ElementsAre("list-units --all", "list-units --plain"));
}

TEST(Harness, DropsPrivilegesForTheToolOnly) {
    REQUIRE_HOST();
    Host host;
    host.dropTo(65534, 65534);
    // The setup command still runs as root, which is why the file it leaves holds 0 while the
    // script's own `id -u` prints 65534.
    host.setup("id -u > /etc/setup-user");
    RunResult result = shell(host,
                             "id -u; id -G; cat /etc/setup-user; echo x > own-file && echo wrote; "
                             "echo x > /etc/tarnwick-probe || echo refused; systemctl is-usable");
    EXPECT_EQ(result.out, "65534\n65534\n0\nwrote\nrefused\n");
    EXPECT_THAT(host.systemctlCalls(), ElementsAre("is-usable"));
    EXPECT_EQ(host.workFile("own-file"), "x\n");
}

TEST(Harness, SetupMountsLastUntilTheAfterRunCommands) {
    REQUIRE_HOST();
    Host host;
    host.putHostDir("/etc/sysconfig");
    // With 16 KiB in all, the few bytes of `a` fit but the 64 KiB of `big` do not. The shell
    // creates `big` before `head` writes, so the name is listed even though the write fails.
    host.setup("mount -t tmpfs -o size=16k tmpfs /etc/sysconfig");
    host.afterRun("ls /etc/sysconfig");
    RunResult result =
        shell(host,
              "echo small > /etc/sysconfig/a; "
              "head -c 65536 /dev/zero > /etc/sysconfig/big 2>/dev/null || echo full");
    EXPECT_EQ(result.out, "full\n");
    EXPECT_EQ(result.after, "a\nbig\n");
    EXPECT_EQ(host.inspect("ls /etc/sysconfig").out, "") << "the tmpfs must be gone";
}

TEST(Harness, LogLinesLoseTheirDatePrefix) {
    RunResult result;
    result.err =
        "2024/03/05 10:00:00 first\n2024/03/05 10:00:01 yaml: errors:\n  line 2\n"
        "2024/03/05 10:00:01 \n";
    EXPECT_THAT(result.logLines(), ElementsAre("first", "yaml: errors:\n  line 2", ""));
}

}  // namespace
}  // namespace tarnwick::testing
