// The command line: the seven options, their parsing rules, the usage text and the option
// errors. Pure: the caller prints what the result says and ends the process with its status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

struct Options {
    std::string Config;  // -config: source document path; empty means the host-named one
    bool Backup = false;
    bool Apply = false;
    bool Compare = false;
    // -dry-run: apply only plans and prints its plan; allowed only where apply is the mode
    // that runs.
    bool DryRun = false;
    // -json: the preview as one JSON document for programs; allowed only with -dry-run.
    bool Json = false;
    // -version: print the tool's name and version on standard output and end, running nothing.
    bool Version = false;
};

struct ParseResult {
    // False after a help request or an option error: print `Stderr` to standard error and
    // end with `ExitStatus` (0 after help, 2 after an error) before anything else runs.
    bool Run = true;
    Options Parsed;
    std::string Stderr;
    int ExitStatus = 0;
};

// `program` is argument 0 as invoked; `args` are the arguments after it.
ParseResult parseArguments(std::string_view program, const std::vector<std::string>& args);

// "Usage of PROGRAM:" and two lines per option, in alphabetical order of names.
std::string usage(std::string_view program);

}  // namespace tarnwick::cli
