// Splitting a line into fields at runs of Unicode white space.
#include "backup/fields.h"

#include "unicode/unicode.h"

namespace tarnwick::backup {

// A byte that does not begin a white-space character belongs to a field, even when it begins
// no valid character at all: broken UTF-8 stays inside the fields.
std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    bool inField = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t space = unicode::whiteSpaceAtStart(text.substr(i));
        if (space == 0) {
            if (!inField) start = i;
            inField = true;
            ++i;
            continue;
        }
        if (inField) fields.push_back(text.substr(start, i - start));
        inField = false;
        i += space;
    }
    if (inField) fields.push_back(text.substr(start));
    return fields;
}

}  // namespace tarnwick::backup
