// What the files of the platform layer share and nobody else needs; included by no file
// outside src/sys/.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file.h"

namespace tarnwick::sys {

// The system reads a path only up to its first NUL byte; a path holding one would act on a
// shorter path than the one asked for, so it is refused as the system refuses a bad argument.
inline bool holdsNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Opens `path` for reading without waiting (a FIFO without a writer would block forever) and
// accepts only what reading a file means: a regular file, or a directory, whose read then says
// "is a directory". Anything else is "read PATH: not a regular file".
Error openForReading(const std::string& path, UniqueFd& out);

// Async-signal-safe: removes the temporary file of the AtomicFile in flight, if there is one
// (a fatal error or an interruption ends the process without unwinding).
void removeInFlight();

}  // namespace tarnwick::sys
