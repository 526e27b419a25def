// Reading an open file line by line with a limit on the length of a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/file.h"

namespace tarnwick::backup {

class LineReader {
  public:
    // Reads from `file`, which stays owned by the caller. A line may hold up to `maxLine` bytes,
    // not counting its line feed.
    LineReader(sys::InputFile& file, std::size_t maxLine);

    // The next line, without its line feed and without a carriage return right before it; a
    // last line without a line feed counts. False at the end of the file or on an error; the
    // line stays valid until the next call.
    bool next(std::string_view& line);

    // Why reading stopped early: "read PATH: token too long" for a line over the limit, or the
    // read error. Empty after reaching the end of the file.
    const sys::Error& error() const { return error_; }

  private:
    bool fill();

    sys::InputFile& file_;
    std::size_t maxLine_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    sys::Error error_;
};

}  // namespace tarnwick::backup
