// The JSON writer: escaped strings and a document laid out as its containers ask.
#include "json/json.h"

#include "unicode/unicode.h"

namespace tarnwick::json {

namespace {

// A threshold, not a limit: the buffer is looked at after a string or a closing bracket, so a
// piece exceeds it by whatever was added last.
constexpr std::size_t kPiece = 64 * 1024;

void appendEscape(std::string& out, char32_t code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(code >> shift) & 0xF]);
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        char32_t rune = 0;
        const std::size_t length = unicode::decodeUtf8(text, i, rune);
        if (length == 0) {
            // Byte 0xE9 becomes 0xDCE9. Without the cast a signed char would extend its sign and
            // overwrite the 0xDC part. Only one byte is consumed, so the next one gets its own try
            // at decoding.
            appendEscape(out, 0xDC00 | static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (rune) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || rune == 0x2028 ||
                    rune == 0x2029) {
                    appendEscape(out, rune);
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out.push_back('"');
}

Writer::Writer(Sink sink) : sink_(std::move(sink)) {
    buffer_.reserve(kPiece);
}

// A key has already placed the comma and indentation and counted the member, so the value after it
// adds nothing.
void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (open_.empty()) return;
    Level& level = open_.back();
    if (level.members > 0) buffer_.push_back(',');
    if (level.layout == Layout::Lines) {
        buffer_.push_back('\n');
        // The container being filled is already in `open_`, so members of the outermost one get
        // two spaces.
        buffer_.append(2 * open_.size(), ' ');
    } else if (level.members > 0) {
        buffer_.push_back(' ');
    }
    ++level.members;
}

void Writer::flushIfFull() {
    if (buffer_.size() < kPiece) return;
    // The view is good only during the call, as the buffer is emptied right after.
    sink_(buffer_);
    buffer_.clear();
}

void Writer::beginObject(Layout layout) {
    // Must precede the push: the new container is a member of its parent, not of itself.
    separate();
    buffer_.push_back('{');
    open_.push_back({layout});
}

void Writer::beginArray(Layout layout) {
    separate();
    buffer_.push_back('[');
    open_.push_back({layout});
}

void Writer::close(char bracket) {
    // Copied because the pop destroys it. Some container must be open. Popping first indents the
    // bracket like the parent's members, and an empty container closes on the same line.
    const Level level = open_.back();
    open_.pop_back();
    if (level.layout == Layout::Lines && level.members > 0) {
        buffer_.push_back('\n');
        buffer_.append(2 * open_.size(), ' ');
    }
    buffer_.push_back(bracket);
    flushIfFull();
}

void Writer::endObject() {
    close('}');
}

void Writer::endArray() {
    close(']');
}

void Writer::key(std::string_view name) {
    separate();
    appendString(buffer_, name);
    buffer_ += ": ";
    afterKey_ = true;
}

void Writer::string(std::string_view text) {
    separate();
    appendString(buffer_, text);
    flushIfFull();
}

void Writer::number(std::uint64_t value) {
    separate();
    // Leaves flushing to the next string or closing bracket.
    buffer_ += std::to_string(value);
}

void Writer::boolean(bool value) {
    separate();
    buffer_ += value ? "true" : "false";
}

void Writer::finish() {
    buffer_.push_back('\n');
    sink_(buffer_);
    buffer_.clear();
}

}  // namespace tarnwick::json
