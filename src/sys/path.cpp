// Path text.
#include "sys/path.h"

namespace tarnwick::sys {

// Cuts and rebuilds paths by looking for "/" alone, so a symbolic link never changes a result. The
// functions differ on a final "/": baseName removes it through trimTrailingSlashes, while
// splitParent, realParent and lexicalParent cut the text as it stands. A returned view points into
// the caller's text, which must outlive it.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> names;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty()) names.emplace_back(name);
        // Has to leave before the cut below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever.
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return names;
}

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string out;
    out.reserve(directory.size() + 1 + name.size());
    out += directory;
    // An empty directory adds no "/", so the name stays relative instead of landing under the
    // root.
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += name;
    return out;
}

std::string_view trimTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

std::string_view baseName(std::string_view path) {
    path = trimTrailingSlashes(path);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::pair<std::string, std::string> splitParent(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
}

std::string realParent(std::string_view real) {
    const size_t slash = real.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? "/" : std::string(real.substr(0, slash));
}

std::string cleanPath(std::string_view path) {
    const bool rooted = path.starts_with('/');
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        const size_t end = path.find('/');
        const std::string_view element = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (element.empty() || element == ".") continue;
        // Only a real name can be cancelled: in "a/../../b" the first ".." removes a, the second
        // finds nothing and is kept, giving "../b".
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
    const size_t slash = path.rfind('/');
    // The cut keeps its "/", so "/hosts" is cleaned as "/" and not as the empty text, which would
    // give ".".
    return cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

}  // namespace tarnwick::sys
