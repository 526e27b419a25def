// The proxy file's text as apply writes it: the document's contents uncommented line by line.
#include "document/document.h"
#include "unicode/unicode.h"

namespace tarnwick::document {

namespace {

std::string_view trimSpace(std::string_view text) {
    while (size_t n = unicode::whiteSpaceAtStart(text)) text.remove_prefix(n);
    while (size_t n = unicode::whiteSpaceAtEnd(text)) text.remove_suffix(n);
    return text;
}

}  // namespace

std::string uncommentYAMLInlineContent(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (;;) {
        size_t newline = content.find('\n');
        std::string_view line = trimSpace(content.substr(0, newline));
        if (line.starts_with('#')) line.remove_prefix(1);
        out.append(line);
        if (newline == std::string_view::npos) return out;
        out.push_back('\n');
        content.remove_prefix(newline + 1);
    }
}

}  // namespace tarnwick::document
