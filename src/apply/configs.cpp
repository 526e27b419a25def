// Configuration file restore.
#include <vector>

#include "apply/apply.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/replace.h"
#include "sys/tree.h"
#include "unicode/unicode.h"

namespace tarnwick::apply {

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

std::string lexicalParent(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
    bool rooted = !dir.empty() && dir.front() == '/';
    std::vector<std::string_view> elements;
    while (!dir.empty()) {
        size_t end = dir.find('/');
        std::string_view element = dir.substr(0, end);
        dir.remove_prefix(end == std::string_view::npos ? dir.size() : end + 1);
        if (element.empty() || element == ".") continue;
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

void createDirectory(const std::string& path) {
    struct stat st;
    if (!sys::statPath(path, st).isNotFound()) return;
    if (sys::Error error = sys::makeDirectories(path, 0755)) sys::fatal(error);
}

void RestoreConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host) {
    for (const document::FileEntry& entry : config.Storage.Files) {
        // What cannot hold the new content goes first (failures are no matter: writing then
        // says what is wrong). A regular file stays until its replacement is complete.
        struct stat st;
        if (!sys::linkStatus(entry.Path, st) && !S_ISREG(st.st_mode)) {
            static_cast<void>(sys::removePath(entry.Path));
        }
        std::optional<std::uint32_t> word = parseMode(entry.Mode);
        createDirectory(lexicalParent(entry.Path));
        if (!word || *word == 0) {
            sys::logf("Invalid or no mode setted for %s, using default.", entry.Path);
            word = parseMode(defaultPermissions[1]);
        }
        std::string uncommented;
        std::string_view content = entry.Contents.Inline;
        if (entry.Path == host.proxy) content = uncommented = uncommentYAMLInlineContent(content);
        if (sys::Error error = sys::replaceFile(entry.Path, content, modeBits(*word))) {
            sys::fatal(error);
        }
        sys::log("File written from YAML config:", entry.Path);
    }
}

}  // namespace tarnwick::apply
