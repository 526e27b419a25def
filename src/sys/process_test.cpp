// Running a program: its output and arguments, large outputs, and the failure texts.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/support.h"
#include "sys/file.h"
#include "sys/process.h"

namespace tarnwick::sys {
namespace {

// Runs real programs through runProgram and compares the collected output and the error text. Most
// scripts go through this helper, which hands them to the shell with a final "sh" that becomes the
// script's $0. Tests that need the last words, or a program started without a shell, call
// runProgram directly. One output string is often reused between runs, which relies on runProgram
// emptying it first.
Error sh(const std::string& script, std::string& out) {
    return runProgram("sh", {"-c", script, "sh"}, out);
}

TEST(RunProgram, CollectsStandardOutputAndPassesArgumentsVerbatim) {
    std::string out;
    // printf repeats its format for each argument, so the brackets show where each one begins and
    // ends: the empty one arrives as [], and $HOME is not expanded.
    Error error = runProgram("printf", {"[%s]", "a b", "", "$HOME", "\xff"}, out);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(out, "[a b][][$HOME][\xff]");

    // Standard input is empty and standard error goes nowhere.
    EXPECT_FALSE(sh("cat; echo to-stderr >&2; echo done", out));
    // cat returns at once only because its input is already at its end; the earlier printf output
    // is gone.
    EXPECT_EQ(out, "done\n");
}

TEST(RunProgram, ReadsOutputLargerThanAPipeWhileTheProgramRuns) {
    std::string out;
    EXPECT_FALSE(sh("head -c 1000000 /dev/zero | tr '\\0' x", out));
    EXPECT_EQ(out, std::string(1000000, 'x'));
}

// What a program says last on standard error is kept: the last line that is not blank, however
// much came before it, with both streams read as they come (neither may fill its pipe).
TEST(RunProgram, KeepsTheLastWordsOfStandardError) {
    std::string out, words = "stale";
    // The blank lines after the message, one of them only spaces, have to be skipped and its "\r"
    // stripped. The 300000 bytes on each stream exceed a default pipe's 65536.
    Error error =
        runProgram("sh",
                   {"-c",
                    "head -c 300000 /dev/zero | tr '\\0' e >&2; echo >&2; "
                    "head -c 300000 /dev/zero | tr '\\0' o; "
                    "printf 'first\\nFailed to connect to bus: no such file\\r\\n\\n  \\n' >&2; "
                    "exit 1"},
                   out, &words);
    EXPECT_EQ(error.message(), "exit status 1");
    EXPECT_EQ(out, std::string(300000, 'o'));
    EXPECT_EQ(words, "Failed to connect to bus: no such file");

    EXPECT_FALSE(sh("echo fine", out));
    EXPECT_FALSE(runProgram("true", {}, out, &words));
    // The previous run left its message in words, so a silent program must clear it.
    EXPECT_EQ(words, "");
}

TEST(RunProgram, FailureTexts) {
    std::string out;
    Error error = sh("printf partial; exit 3", out);
    EXPECT_EQ(error.message(), "exit status 3");
    // Output written before a failure is still handed over.
    EXPECT_EQ(out, "partial");

    // $$ is the shell itself, so the signal ends the very process that runProgram waits for.
    EXPECT_EQ(sh("kill -KILL $$", out).message(), "signal: killed");
    EXPECT_EQ(sh("kill -TERM $$", out).message(), "signal: terminated");

    error = runProgram("tarnwick-no-such-program", {}, out);
    EXPECT_EQ(error.message(),
              "exec: \"tarnwick-no-such-program\": executable file not found in $PATH");
    EXPECT_FALSE(error.isNotFound());

    // A name with "/" is not searched in PATH, so the text is the system's own error.
    error = runProgram("/nonexistent/prog", {}, out);
    EXPECT_EQ(error.message(), "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(RunProgram, SaysWhenACoreWasLeft) {
    struct rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &limit), 0);
    std::string pattern;
    (void)readFile("/proc/sys/kernel/core_pattern", pattern);
    // A hard limit of 0 cannot be raised by an ordinary user, and a pattern starting with "|" or
    // "/" sends the core to a program or a fixed place, not to the directory checked below.
    if (limit.rlim_max == 0 || pattern.empty() || pattern[0] == '|' || pattern[0] == '/') {
        GTEST_SKIP() << "cores are not written to the working directory here";
    }
    testing::TempDir dir;
    std::string out;
    Error error = sh("cd '" + dir.path() + "' && ulimit -c unlimited && kill -SEGV $$", out);
    bool coreLeft = !testing::namesIn(dir.path()).empty();
    EXPECT_EQ(error.message(),
              coreLeft ? "signal: segmentation fault (core dumped)" : "signal: segmentation fault");
    EXPECT_TRUE(coreLeft) << "expected a core file with core_pattern " << pattern;
}

}  // namespace
}  // namespace tarnwick::sys
