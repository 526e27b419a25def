// The driver end to end: options, exit statuses, what reaches each stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::ElementsAre;

// Help wins over its neighbours: the backup switched on before it does not run, and the undefined
// -nope after it is not reported, so parsing stops at the help flag.
TEST(Driver, HelpWritesTheUsageTextAloneAndSucceeds) {
    REQUIRE_HOST();
    Host host;
    // The space and the byte that is not valid UTF-8 must reach the usage text unchanged.
    host.setProgramName("./bin/tw \xff");
    // The value in "-help=no" does not turn help off.
    for (const char* flag : {"-h", "--help", "-help=no"}) {
        RunResult result = host.run({"-backup", flag, "-nope"});
        EXPECT_EQ(result.status, 0) << flag;
        EXPECT_EQ(result.out, "") << flag;
        EXPECT_EQ(result.err, cli::usage("./bin/tw \xff")) << flag;
    }
    EXPECT_THAT(host.workListing(), ElementsAre());
}

TEST(Driver, OptionErrorsEndWithStatusTwoBeforeAnythingRuns) {
    REQUIRE_HOST();
    Host host;
    // Each row pairs an argument vector with its one error line. In the last row "--" ends the
    // options, so "-dry-run" is reported as a stray word and not as an undefined flag.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-restore"}, "flag provided but not defined: -restore"},
        {{"-backup=yes"}, "invalid boolean value \"yes\" for -backup: parse error"},
        {{"-backup", "-config"}, "flag needs an argument: -config"},
        {{"---backup"}, "bad flag syntax: ---backup"},
        // A word left after the options: the backup it follows does not run.
        {{"-backup", "notes.txt"}, "argument provided but not expected: \"notes.txt\""},
        {{"notes.txt", "-backup"}, "argument provided but not expected: \"notes.txt\""},
        {{"-backup", "--", "-dry-run"}, "argument provided but not expected: \"-dry-run\""},
    };
    for (const auto& [args, message] : cases) {
        RunResult result = host.run(args);
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.out, "") << message;
        EXPECT_EQ(result.err, message + "\n" + cli::usage("tarnwick"));
    }
    EXPECT_THAT(host.workListing(), ElementsAre());
    // No call to systemctl means that no backup began, even in the rows where -backup was parsed
    // before the error.
    EXPECT_THAT(host.systemctlCalls(), ElementsAre());
}

TEST(Driver, OddArgumentVectorsNeverCrashIt) {
    REQUIRE_HOST();
    Host host;
    // Empty, very long and non-UTF-8 arguments, plus flags with no name or a broken value. No
    // particular message is expected of them.
    const std::vector<std::string> vectors[] = {
        {""},
        {"=", "-backup"},
        {"-config", ""},
        {"-config="},
        {"-=", "-backup"},
        {"--", "--"},
        {"-config", std::string(100000, 'c'), "-compare"},
        {"-config", "\xff\xfe\xc3\x28", "-apply"},
        {"-\xff"},
        {"-config=\n\t\x01", "-compare=\xe2\x82"},
        {"-h=", "-x"},
    };
    for (const auto& args : vectors) {
        std::string label = ::testing::PrintToString(args).substr(0, 200);
        RunResult result = host.run(args);
        // The run must end by exiting, not by being killed by a signal.
        EXPECT_EQ(result.signal, 0) << label;
        // 1: a mode chosen over a document that does not exist.
        EXPECT_THAT(result.status, ::testing::AnyOf(0, 1, 2)) << label << "\n" << result.err;
        EXPECT_EQ(result.out, "") << label;
        // Option errors and help print the usage text, which is not made of log lines, so those
        // runs are left out.
        if (result.status != 2 && !result.err.starts_with("Usage of ")) (void)result.logLines();
    }
}

}  // namespace
}  // namespace tarnwick::testing
