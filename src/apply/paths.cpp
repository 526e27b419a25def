// Paths as the document writes them: cleaned lexically, and their parent directories.
#include <vector>

#include "apply/apply.h"

namespace tarnwick::apply {

// Resolves "." and ".." on the text alone, so a link before ".." is not followed: "/a/./b//../c"
// becomes "/a/c".
std::string cleanPath(std::string_view path) {
    bool rooted = path.starts_with('/');
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        size_t end = path.find('/');
        std::string_view element = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (element.empty() || element == ".") continue;
        // A kept ".." is never popped, so "../.." stays whole; under a root it is dropped, "/../a"
        // giving "/a".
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

std::string lexicalParent(std::string_view path) {
    size_t slash = path.rfind('/');
    // Keeping the slash makes the parent of "/etc" "/" and not "."; after a final slash nothing is
    // cut, so "/a/b/" gives "/a/b".
    return cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

}  // namespace tarnwick::apply
