// What capture does to file contents: the leading-blank-line rule and the YAML name test.
#include "backup/contents.h"

#include "sys/path.h"

namespace tarnwick::backup {

namespace {

// The length of the leading run of white space up to and including its last line feed; 0 when
// the run holds no line feed.
std::size_t leadingBlankLines(std::string_view contents) {
    std::size_t run = 0;
    while (run < contents.size()) {
        char c = contents[run];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') break;
        ++run;
    }
    if (run == 0) return 0;
    std::size_t lastLineFeed = contents.rfind('\n', run - 1);
    return lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
}

}  // namespace

bool beginsWithBlankLine(std::string_view contents) {
    return leadingBlankLines(contents) > 0;
}

void applyLeadingBlankLineRule(std::string& contents) {
    if (std::size_t blank = leadingBlankLines(contents)) contents.replace(0, blank, "\n\n");
}

bool isYAMLName(std::string_view path) {
    const std::string_view base = sys::baseName(path);
    return base.ends_with(".yaml") || base.ends_with(".yml");
}

}  // namespace tarnwick::backup
