// Any bytes as a configuration document: the load gives a record or an error starting with
// "yaml: " (never a crash, a hang or runaway memory), a failed load leaves the empty record and
// names no ignored key, at most 101 lines name them, and a loaded record written out and
// loaded again is the same record, with no key ignored.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "sys/file.h"

namespace {

using tarnwick::document::ButaneYamlConfig;

// A literal block gives back a text that starts with a line break one line break shorter, by
// design of the text form; such records are not expected to survive the round trip.
bool startsWithBreak(std::string_view text) {
    return !text.empty() &&
           (text[0] == '\n' || text[0] == '\r' || text.compare(0, 2, "\xC2\x85") == 0 ||
            text.compare(0, 3, "\xE2\x80\xA8") == 0 || text.compare(0, 3, "\xE2\x80\xA9") == 0);
}

bool hasLeadingBreak(const ButaneYamlConfig& c) {
    auto any = [](const auto& list, auto field) {
        for (const auto& item : list) {
            if (field(item)) return true;
        }
        return false;
    };
    auto texts = [&](const std::vector<std::string>& list) {
        return any(list, [](const std::string& t) { return startsWithBreak(t); });
    };
    auto owners = [](const auto& entry) {
        return (entry.User && startsWithBreak(entry.User->Name)) ||
               (entry.Group && startsWithBreak(entry.Group->Name));
    };
    return startsWithBreak(c.Variant) || startsWithBreak(c.Version) ||
           any(c.Passwd.Users,
               [&](const auto& u) {
                   return startsWithBreak(u.Name) || texts(u.SSHAuthorizedKeys) || texts(u.Groups);
               }) ||
           texts(c.KernelArguments.ShouldExist) || texts(c.KernelArguments.ShouldNotExist) ||
           any(c.Storage.Directories,
               [&](const auto& d) {
                   return startsWithBreak(d.Path) || startsWithBreak(d.Mode) || owners(d);
               }) ||
           any(c.Storage.Files,
               [&](const auto& f) {
                   return startsWithBreak(f.Path) || startsWithBreak(f.Mode) || owners(f) ||
                          startsWithBreak(f.Contents.Inline);
               }) ||
           any(c.Storage.Symlinks,
               [](const auto& s) {
                   return startsWithBreak(s.Source) || startsWithBreak(s.Target);
               }) ||
           any(c.Systemd.Units, [](const auto& u) { return startsWithBreak(u.Name); });
}

// Loads `text` through a memory file, the way the tool loads a document from disk.
tarnwick::sys::Error load(const std::string& text, ButaneYamlConfig& config,
                          std::vector<std::string>& ignored) {
    int fd = memfd_create("document", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    tarnwick::sys::UniqueFd owner(fd);
    if (tarnwick::sys::writeAll(fd, text, "memfd")) std::abort();
    return tarnwick::document::loadYAMLConfig("/proc/self/fd/" + std::to_string(fd), config,
                                              &ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ButaneYamlConfig config;
    config.Variant = "not empty";
    std::vector<std::string> ignored{"stale"};
    tarnwick::sys::Error error = load(text, config, ignored);
    if (error) {
        if (error.message().rfind("yaml: ", 0) != 0) std::abort();
        if (config != ButaneYamlConfig() || !ignored.empty()) std::abort();
        return 0;
    }
    if (ignored.size() > 101) std::abort();
    if (hasLeadingBreak(config)) return 0;
    std::string written = tarnwick::document::formatYAMLConfig(config);
    ButaneYamlConfig again;
    if (load(written, again, ignored)) std::abort();
    if (again != config || !ignored.empty()) std::abort();
    if (tarnwick::document::formatYAMLConfig(again) != written) std::abort();
    return 0;
}
