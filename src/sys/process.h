// Running another program. Callers use runProgram.
#pragma once

#include <string>
#include <vector>

#include "sys/error.h"

namespace tarnwick::sys {

// Runs `program`, found through PATH, with `args`, no shell, standard input from /dev/null
// and standard error discarded; collects its standard output while it runs, then waits.
// Errors: "exit status N", "signal: killed" (with " (core dumped)" when a core was left),
// or a text saying why it could not be started.
Error runProgram(const std::string& program, const std::vector<std::string>& args,
                 std::string& output);

}  // namespace tarnwick::sys
