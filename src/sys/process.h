// Running another program. Callers use runProgram.
#pragma once

#include <string>
#include <vector>

#include "sys/error.h"

namespace tarnwick::sys {

// Runs `program`, found through PATH, with `args`, no shell and an empty standard input;
// collects its standard output while it runs, then waits. Nothing of the file system is
// needed besides the program: no /dev/null. Errors: "exit status N", "signal: killed" (with
// " (core dumped)" when a core was left), or a text saying why it could not be started.
// `lastWords`, when given, receives the last line that the program wrote to standard error
// that is not blank (what a failing program says last is why it failed); standard error is
// otherwise not kept.
Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 std::string& output, std::string* lastWords = nullptr);

}  // namespace tarnwick::sys
