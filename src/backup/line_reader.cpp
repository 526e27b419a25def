// A line reader over an open file, with a maximum line length.
#include "backup/line_reader.h"

#include <cstring>

namespace tarnwick::backup {

LineReader::LineReader(sys::InputFile& file, std::size_t maxLine)
    : file_(file), maxLine_(maxLine), buffer_(maxLine + 1) {}

bool LineReader::next(std::string_view& line) {
    if (error_) return false;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const char* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (feed != nullptr) {
            std::size_t length = static_cast<std::size_t>(feed - start);
            begin_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') --length;
            line = std::string_view(start, length);
            return true;
        }
        if (atEnd_) {
            if (begin_ == end_) return false;
            line = std::string_view(start, end_ - begin_);
            begin_ = end_;
            return true;
        }
        if (!fill()) return false;
    }
}

// Moves the unfinished line to the front of the buffer and reads more after it. A buffer that
// is full without a line feed holds a line over the limit.
bool LineReader::fill() {
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) {
        error_ = sys::Error::text("read " + file_.path() + ": token too long");
        return false;
    }
    std::size_t n = 0;
    error_ = file_.read(buffer_.data() + end_, buffer_.size() - end_, n);
    if (error_) return false;
    if (n == 0) atEnd_ = true;
    end_ += n;
    return true;
}

}  // namespace tarnwick::backup
