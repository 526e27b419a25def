// JSON text for programs that read what the tool found: one document written piece by piece to
// a sink, its strings escaped so that any bytes make valid JSON. Pure. Callers use Writer and
// appendString.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::json {

// `text` as a JSON string, appended to `out`: a backslash before '"' and '\', line feed,
// carriage return, tab, backspace and form feed as \n \r \t \b \f, the other control
// characters (U+0000 to U+001F, U+007F to U+009F) and the line and paragraph separators as
// \u00XX and \u2028, \u2029, so that the text never acts on a terminal. Each byte that is not
// part of strict UTF-8 is written as the lone low surrogate \udcXX for byte 0xXX: the bytes come
// back exactly to a reader that decodes as Python's surrogateescape does.
void appendString(std::string& out, std::string_view text);

// Receives the document piece by piece, in order.
using Sink = std::function<void(std::string_view piece)>;

// Writes one JSON value, containers nested by begin and end calls. A container laid out in
// Lines puts each member on a line of its own, indented by two spaces a level; one laid out
// Inline keeps its members on one line, separated by ", ". The text goes to the sink in pieces
// of some tens of kilobytes; finish() ends it with a line feed and hands on the rest.
class Writer {
  public:
    enum class Layout { Lines, Inline };

    explicit Writer(Sink sink);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void beginObject(Layout layout = Layout::Lines);
    void endObject();
    void beginArray(Layout layout = Layout::Lines);
    void endArray();
    // The name of the next member of the open object.
    void key(std::string_view name);
    void string(std::string_view text);
    void number(std::uint64_t value);
    void boolean(bool value);
    void finish();

  private:
    struct Level {
        Layout layout;
        std::size_t members = 0;
    };
    // What comes before a value, or before a key in an object.
    void separate();
    void close(char bracket);
    void flushIfFull();

    Sink sink_;
    std::string buffer_;
    std::vector<Level> open_;
    bool afterKey_ = false;
};

}  // namespace tarnwick::json
