// Configuration file restore.
#include <vector>

#include "apply/apply.h"
#include "unicode/unicode.h"

namespace tarnwick::apply {

namespace {

// Narrows the view from both ends without copying; each call gives the byte length of white space
// at that end, and 0 stops the loop.
std::string_view trimSpace(std::string_view text) {
    while (size_t n = unicode::whiteSpaceAtStart(text)) text.remove_prefix(n);
    while (size_t n = unicode::whiteSpaceAtEnd(text)) text.remove_suffix(n);
    return text;
}

}  // namespace

// Each line is trimmed first, so an indented "#" is found too. Just one "#" goes and the rest is
// not trimmed again: "  # A=1 " becomes " A=1". The number of line breaks stays the same.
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

std::string cleanPath(std::string_view path) {
    bool rooted = path.starts_with('/');
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        size_t end = path.find('/');
        std::string_view element = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (element.empty() || element == ".") continue;
        // ".." takes back the element before it: "a/b/../c" gives "a/c". Leading ".." elements
        // stay in a relative path, while "/../a" gives "/a".
        if (element == ".." && !elements.empty() && elements.back() != "..") {
            elements.pop_back();
        } else if (element != ".." || !rooted) {
            elements.push_back(element);
        }
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += '/';
        out += elements[i];
    }
    return out.empty() ? "." : out;
}

// Keeping the slash makes the parent of "/etc" come out as "/"; a bare name gives ".".
std::string lexicalParent(std::string_view path) {
    size_t slash = path.rfind('/');
    return cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

}  // namespace tarnwick::apply
