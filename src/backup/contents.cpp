#include "backup/contents.h"

namespace tarnwick::backup {

void applyLeadingBlankLineRule(std::string& contents) {
    std::size_t run = 0;
    while (run < contents.size()) {
        char c = contents[run];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') break;
        ++run;
    }
    if (run == 0) return;
    std::size_t lastLineFeed = contents.rfind('\n', run - 1);
    if (lastLineFeed == std::string::npos) return;
    contents.replace(0, lastLineFeed + 1, "\n\n");
}

bool isYAMLName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base.ends_with(".yaml") || base.ends_with(".yml");
}

}  // namespace tarnwick::backup
