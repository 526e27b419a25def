// The options: usage text, parsing rules, switch values, help and option errors.
#include "cli/cli.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

using Args = std::vector<std::string>;

// Pins down what usage and parseArguments return, without starting any mode. Two tables of command
// lines drive most of the parsing tests: one whose entries must let the run go on, with the option
// values expected from them, and one whose entries must stop it, with a message and an exit
// status. The text here serves both sides: it is what usage gives for the program name ./tarnwick,
// and it closes the standard error text of each stopped run, so a new option or a changed
// description has to be entered here too.
constexpr const char* kUsage =
    "Usage of ./tarnwick:\n"
    "  -apply\n"
    "    \tRestore from yaml to current system\n"
    "  -backup\n"
    "    \tBackup current system to yaml file\n"
    "  -compare\n"
    "    \tCompare current system with yaml file\n"
    "  -config string\n"
    "    \tSource configuration YAML file path\n"
    "  -dry-run\n"
    "    \tWith -apply: print the changes it would make, and make none\n"
    "  -json\n"
    "    \tWith -apply -dry-run: print the changes as JSON\n"
    "  -version\n"
    "    \tPrint the version and exit\n";

TEST(Usage, NamesTheProgramAsInvokedAndListsTheOptionsAlphabetically) {
    EXPECT_EQ(usage("./tarnwick"), kUsage);
    // Cut at the first newline and keep it, so that the expectations below differ only in their
    // heading. A path is not shortened to its last part, a space or the byte 0xff passes
    // unchanged, and an empty name still leaves the colon.
    std::string options = std::string(kUsage).substr(std::string_view(kUsage).find('\n'));
    EXPECT_EQ(usage("/opt/t w\xff"), "Usage of /opt/t w\xff:" + options);
    EXPECT_EQ(usage(""), "Usage of :" + options);
}

// An argument list that must parse, with the option values it must leave. Fields not set in
// expected keep their defaults, so a switch turned on by mistake is caught as well.
struct RunCase {
    Args args;
    Options expected;
};

TEST(ParseArguments, OptionRules) {
    auto backup = [] {
        Options o;
        o.Backup = true;
        return o;
    };
    auto config = [](std::string path) {
        Options o;
        o.Config = std::move(path);
        return o;
    };
    Options all;
    all.Backup = all.Apply = all.Compare = true;
    Options compareOnly;
    compareOnly.Compare = true;
    Options preview;
    preview.Apply = preview.DryRun = true;
    Options previewJson = preview;
    previewJson.Json = true;
    // Compare may be set beside a preview because apply is still the mode that runs. Backup may
    // not: the stop cases below refuse -apply -backup -dry-run.
    Options previewFirst = preview;
    previewFirst.Compare = true;
    Options version;
    version.Version = true;
    Options backupVersion = backup();
    backupVersion.Version = true;

    // A repeated option ends with its last value: -apply -apply=0 gives false, and -config a
    // -config b gives b. Without "=", -config takes the next argument whatever it looks like, so
    // -backup, -- and -h become its value and do not act as options. With "=", the split is at the
    // first one: --config=a=b gives a=b.
    const RunCase cases[] = {
        {{}, {}},
        {{"-backup"}, backup()},
        {{"--backup"}, backup()},
        {{"-backup", "-apply", "--compare"}, all},
        {{"-apply=false", "-compare"}, compareOnly},
        {{"-apply", "-apply=0", "-compare"}, compareOnly},
        {{"-backup=false", "-backup"}, backup()},
        {{"-config", "x.yaml"}, config("x.yaml")},
        {{"--config", "x.yaml"}, config("x.yaml")},
        {{"-config=x.yaml"}, config("x.yaml")},
        {{"--config=a=b"}, config("a=b")},
        {{"-config="}, config("")},
        {{"-config", ""}, config("")},
        {{"-config", "-backup"}, config("-backup")},
        {{"-config", "--"}, config("--")},
        {{"-config", "-h"}, config("-h")},
        {{"-config", "a", "-config", "b"}, config("b")},
        {{"-config", "\xff\xfe long " + std::string(70000, 'v')},
         config("\xff\xfe long " + std::string(70000, 'v'))},
        // "--" ends the options and is dropped.
        {{"-backup", "--"}, backup()},
        // A preview of apply, where apply is the mode that runs.
        {{"-apply", "-dry-run"}, preview},
        {{"--dry-run=true", "-apply"}, preview},
        {{"-compare", "-dry-run", "-apply"}, previewFirst},
        {{"-dry-run=false", "-backup"}, backup()},
        {{"-apply", "-dry-run", "-json"}, previewJson},
        {{"--json", "-apply", "-dry-run=1"}, previewJson},
        {{"-json=false", "-backup"}, backup()},
        {{"-version"}, version},
        {{"-backup", "--version"}, backupVersion},
    };
    for (const RunCase& c : cases) {
        ParseResult result = parseArguments("./tarnwick", c.args);
        std::string label = ::testing::PrintToString(c.args);
        // An assertion, because the parsed values mean something only when the run may go on. On
        // failure it prints the error text and ends the test, so later cases are not tried.
        ASSERT_TRUE(result.Run) << label << ": " << result.Stderr;
        EXPECT_EQ(result.Parsed.Config, c.expected.Config) << label;
        EXPECT_EQ(result.Parsed.Backup, c.expected.Backup) << label;
        EXPECT_EQ(result.Parsed.Apply, c.expected.Apply) << label;
        EXPECT_EQ(result.Parsed.Compare, c.expected.Compare) << label;
        EXPECT_EQ(result.Parsed.DryRun, c.expected.DryRun) << label;
        EXPECT_EQ(result.Parsed.Json, c.expected.Json) << label;
        EXPECT_EQ(result.Parsed.Version, c.expected.Version) << label;
    }
}

TEST(ParseArguments, SwitchValues) {
    for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
        // The switch is first set to the opposite value, so the word itself must turn it on: one
        // that was accepted but ignored would leave Apply false.
        ParseResult result = parseArguments("tw", {"-apply=0", std::string("-apply=") + word});
        ASSERT_TRUE(result.Run) << word;
        EXPECT_TRUE(result.Parsed.Apply) << word;
    }
    for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
        // The other way round: a bare -apply turns the switch on and the word has to turn it off
        // again. The two dashes show that this spelling takes a value too.
        ParseResult result = parseArguments("tw", {"-apply", std::string("--apply=") + word});
        ASSERT_TRUE(result.Run) << word;
        EXPECT_FALSE(result.Parsed.Apply) << word;
    }
}

struct StopCase {
    Args args;
    std::string message;  // the line before the usage text; empty for help
    int status;
};

// Arguments are read from left to right and the first stop wins: -backup -h -nope is help, while
// -nope -h is an error. Rules that span several options come after that and after the check for
// leftover arguments, so -dry-run x complains of x and not of the missing -apply. Of these rules
// the one for -dry-run precedes the one for -json.
TEST(ParseArguments, HelpAndOptionErrorsStopTheRun) {
    // An unknown option is named with one dash and without its value, so --Backup is reported as
    // -Backup and -cfg=x=y as -cfg, but a syntax error repeats the argument as given. Boolean
    // values and leftover arguments are quoted and escaped: a newline becomes \n and the byte 0xff
    // becomes \xff, which keeps control characters off the terminal. Option names are not escaped.
    const StopCase cases[] = {
        {{"-h"}, "", 0},
        {{"--h"}, "", 0},
        {{"-help"}, "", 0},
        {{"--help=whatever"}, "", 0},
        {{"-h=0"}, "", 0},
        {{"-backup", "-h", "-nope"}, "", 0},
        {{"---backup"}, "bad flag syntax: ---backup", 2},
        {{"-=x"}, "bad flag syntax: -=x", 2},
        {{"--="}, "bad flag syntax: --=", 2},
        {{"-backup", "--=config"}, "bad flag syntax: --=config", 2},
        {{"-nope"}, "flag provided but not defined: -nope", 2},
        {{"--Backup"}, "flag provided but not defined: -Backup", 2},
        {{"-cfg=x=y"}, "flag provided but not defined: -cfg", 2},
        {{"-nope", "-h"}, "flag provided but not defined: -nope", 2},
        {{"-x\xff"}, "flag provided but not defined: -x\xff", 2},
        {{"-backup=yes"}, "invalid boolean value \"yes\" for -backup: parse error", 2},
        {{"--compare="}, "invalid boolean value \"\" for -compare: parse error", 2},
        {{"-apply=\"a\\\n\xff"},
         "invalid boolean value \"\\\"a\\\\\\n\\xff\" for -apply: parse error",
         2},
        {{"-config"}, "flag needs an argument: -config", 2},
        {{"-backup", "--config"}, "flag needs an argument: -config", 2},
        // A preview of any other mode would be that mode run for real.
        {{"-dry-run"}, "flag -dry-run needs -apply as the mode that runs", 2},
        {{"-compare", "-dry-run"}, "flag -dry-run needs -apply as the mode that runs", 2},
        {{"-apply", "-backup", "-dry-run"}, "flag -dry-run needs -apply as the mode that runs", 2},
        {{"-apply=false", "-dry-run"}, "flag -dry-run needs -apply as the mode that runs", 2},
        {{"-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error", 2},
        // The JSON form is a preview's only.
        {{"-json"}, "flag -json needs -apply -dry-run", 2},
        {{"-apply", "-json"}, "flag -json needs -apply -dry-run", 2},
        {{"-compare", "-json"}, "flag -json needs -apply -dry-run", 2},
        {{"-apply", "-dry-run=false", "-json"}, "flag -json needs -apply -dry-run", 2},
        {{"-backup", "-apply", "-dry-run", "-json"},
         "flag -dry-run needs -apply as the mode that runs",
         2},
        // Any argument left after the options is an error naming the first of them: the
        // word after a preview's "--", or the one before it, would otherwise silently apply.
        {{"-apply", "-config", "doc.yaml", "now", "-dry-run"},
         "argument provided but not expected: \"now\"",
         2},
        {{"-apply", "--", "-dry-run"}, "argument provided but not expected: \"-dry-run\"", 2},
        {{"-backup", "--", "--"}, "argument provided but not expected: \"--\"", 2},
        {{"-config", "a", "b", "-compare"}, "argument provided but not expected: \"b\"", 2},
        {{"-", "-backup"}, "argument provided but not expected: \"-\"", 2},
        {{"", "-backup"}, "argument provided but not expected: \"\"", 2},
        {{"=", "-backup"}, "argument provided but not expected: \"=\"", 2},
        {{"-dry-run", "x"}, "argument provided but not expected: \"x\"", 2},
        {{"-apply", "\x1b[2Kx\xff"}, "argument provided but not expected: \"\\x1b[2Kx\\xff\"", 2},
        // Help and the errors met among the options come first.
        {{"-h", "x"}, "", 0},
        {{"-nope", "x"}, "flag provided but not defined: -nope", 2},
    };
    for (const StopCase& c : cases) {
        ParseResult result = parseArguments("./tarnwick", c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_FALSE(result.Run) << label;
        EXPECT_EQ(result.ExitStatus, c.status) << label;
        // Help has no message, so the usage text stands alone; an error puts its message and a
        // newline before it. The whole text is compared, so an extra line fails the case.
        std::string expected = c.message.empty() ? kUsage : c.message + "\n" + kUsage;
        EXPECT_EQ(result.Stderr, expected) << label;
    }
}

}  // namespace
}  // namespace tarnwick::cli
