// Configuration file restore.
#include <vector>

#include "apply/apply.h"
#include "apply/copies.h"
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

std::string cleanPath(std::string_view path) {
    bool rooted = path.starts_with('/');
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        size_t end = path.find('/');
        std::string_view element = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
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

std::string lexicalParent(std::string_view path) {
    size_t slash = path.rfind('/');
    return cleanPath(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
}

void RestoreConfigs(const Plan& plan) {
    sys::Batch batch;
    std::vector<std::optional<size_t>> copies = stageCopies(plan, batch);

    // Every file to write is staged before any is put in place; the first that cannot be
    // ends the run once the ones before it are in place.
    std::vector<size_t> slots(plan.Files.size(), SIZE_MAX);
    size_t end = plan.Files.size();
    sys::Error failure;
    for (size_t i = 0; i < plan.Files.size() && !failure; ++i) {
        const FileStep& step = plan.Files[i];
        if (step.What == FileStep::Action::Unchanged) continue;
        if (!step.ParentToCreate.empty()) failure = sys::makeDirectories(step.ParentToCreate, 0755);
        if (!failure) failure = batch.stage(step.Path, step.content(), step.Mode, slots[i]);
        if (failure) end = i;
    }
    if (sys::Error error = batch.flush()) sys::fatal(error);

    BackupConfigsIfOverwrite(plan, batch, copies);
    for (size_t i = 0; i < end; ++i) {
        const FileStep& step = plan.Files[i];
        for (const std::string& note : step.Notes) sys::log(note);
        if (step.What == FileStep::Action::Unchanged) {
            sys::log("File unchanged:", step.Path);
            continue;
        }
        if (sys::Error error = batch.commit(slots[i])) {
            static_cast<void>(batch.finish());
            sys::fatal(error);
        }
        sys::log("File written from YAML config:", step.Path);
    }
    if (sys::Error error = batch.finish()) sys::fatal(error);
    if (failure) {
        for (const std::string& note : plan.Files[end].Notes) sys::log(note);
        sys::fatal(failure);
    }
}

}  // namespace tarnwick::apply
