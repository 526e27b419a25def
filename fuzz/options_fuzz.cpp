// Any argument vector gives a run or one of the option errors, never a crash; a run's options
// come from the arguments, and an error always carries the usage text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are separated by NUL bytes, as they would be in memory.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    tarnwick::cli::ParseResult result = tarnwick::cli::parseArguments("tarnwick", args);
    std::string usage = tarnwick::cli::usage("tarnwick");
    if (!result.Run) {
        if (result.ExitStatus != 0 && result.ExitStatus != 2) std::abort();
        if (result.Stderr.size() < usage.size() ||
            result.Stderr.compare(result.Stderr.size() - usage.size(), usage.size(), usage) != 0) {
            std::abort();
        }
    } else if (result.ExitStatus != 0) {
        std::abort();
    }
    return 0;
}
