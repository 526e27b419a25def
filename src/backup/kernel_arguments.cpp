// Kernel argument capture: what the boot configuration of this host's variant bears out.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backup/backup.h"
#include "backup/fields.h"
#include "backup/line_reader.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/resolver.h"

namespace tarnwick::backup {

namespace {

// 65535 bytes, not counting the line feed; a longer line ends the reading with an error.
constexpr std::size_t maxLineLength = 64 * 1024 - 1;

// Compared with the whole value and case-sensitively, so a quoted or upper-case VARIANT_ID matches
// none of them.
constexpr std::array<std::string_view, 9> grubVariants = {
    "rhel", "rocky", "fedora", "oracle", "server", "amazon", "centos", "almalinux", "workstation",
};

// The value of the first line that begins with "VARIANT_ID=", exactly as written (quotes and
// carriage returns included); empty when there is none.
std::string_view variantOf(std::string_view osRelease) {
    constexpr std::string_view key = "VARIANT_ID=";
    std::size_t start = 0;
    // Without a final line feed, end becomes the size and start the size plus one, which ends the
    // loop. With one, a last empty line is looked at, and substr at the size is still valid.
    while (start <= osRelease.size()) {
        std::size_t end = osRelease.find('\n', start);
        if (end == std::string_view::npos) end = osRelease.size();
        std::string_view line = osRelease.substr(start, end - start);
        // The result is a view into `osRelease`, which must outlive it.
        if (line.starts_with(key)) return line.substr(key.size());
        start = end + 1;
    }
    return {};
}

// Whether the status of `path` can be had, its links followed by the resolver's rule.
bool exists(sys::Resolver& resolver, const std::string& path) {
    const sys::Resolved found = resolver.resolve(path, true, path);
    // Any problem counts as not existing, be it a refused link or a missing search permission.
    return found.Problem.empty() && found.What != sys::EntryKind::Missing;
}

// The boot configuration file for the variant, logging which one is read; empty when there is
// none.
std::string bootConfigFor(std::string_view variant, const sys::Environment& host,
                          sys::Resolver& resolver) {
    if (std::find(grubVariants.begin(), grubVariants.end(), variant) != grubVariants.end()) {
        std::string path;
        if (exists(resolver, host.grubDefaults)) {
            path = host.grubDefaults;
        } else {
            // The path stays empty and the next line is still logged with it; ReadKernelArguments
            // takes the empty path as a failure to open.
            sys::log("Error reading kernel arguments files.");
        }
        sys::log("Reading GRUB config from", path);
        return path;
    }
    if (variant == "coreos") {
        std::string path;
        if (exists(resolver, host.coreosEntry)) {
            path = host.coreosEntry;
        } else if (exists(resolver, host.coreosFallbackEntry)) {
            path = host.coreosFallbackEntry;
        } else {
            sys::log("Error reading kernel arguments files.");
        }
        sys::log("Reading GRUB config from:", path);
        return path;
    }
    return {};
}

// Strips any number of single and double quotes, mixed or not, from both ends of the whole line.
std::string_view trimQuotes(std::string_view line) {
    auto quote = [](char c) { return c == '"' || c == '\''; };
    while (!line.empty() && quote(line.front())) line.remove_prefix(1);
    while (!line.empty() && quote(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

// Failures up to opening the boot configuration return early and leave both lists as they were.
// Once it is open, both lists are replaced, even by empty ones.
void ReadKernelArguments(document::ButaneYamlConfig& config, const sys::Environment& host) {
    sys::Resolver resolver;
    std::string osRelease;
    struct stat status;
    if (resolver.open() || sys::readResolved(resolver.resolve(host.osRelease, true, host.osRelease),
                                             host.osRelease, osRelease, status)) {
        sys::log("Error reading os-release file.");
        return;
    }
    std::string path = bootConfigFor(variantOf(osRelease), host, resolver);

    sys::InputFile file;
    // The empty path is tested first, so it never reaches the resolver.
    if (path.empty() || sys::openInput(resolver.resolve(path, true, path), path, file)) {
        sys::log(
            "Error opening kernel arguments files, filling with default values from source "
            "config.");
        return;
    }

    LineReader reader(file, maxLineLength);
    std::string_view line;
    bool found = false;
    while (reader.next(line)) {
        // The space and the "=" are part of the match: "options\tquiet" and
        // "GRUB_CMDLINE_LINUX_DEFAULT=" do not count. The first match ends the loop, so `line`
        // still holds it below.
        if (line.starts_with("options ") || line.starts_with("GRUB_CMDLINE_LINUX=")) {
            found = true;
            break;
        }
    }

    std::vector<std::string> shouldExist;
    std::vector<std::string> shouldNotExist;
    if (found) {
        std::vector<std::string_view> fields = splitFields(trimQuotes(line));
        // The set holds views into `line`, and arguments must equal a whole field.
        std::unordered_set<std::string_view> onHost(fields.begin(), fields.end());
        // Walking the document's list keeps its order and duplicates and adds nothing that only
        // the host has. With "options root=UUID=x rw quiet", {"quiet", "nomodeset"} becomes
        // {"quiet"}.
        for (const std::string& argument : config.KernelArguments.ShouldExist) {
            if (onHost.contains(argument)) shouldExist.push_back(argument);
        }
        // The reverse test: an argument stays only while the host does not have it.
        for (const std::string& argument : config.KernelArguments.ShouldNotExist) {
            if (!onHost.contains(argument)) shouldNotExist.push_back(argument);
        }
    }
    // An error does not return: no line was found then, so both lists end up empty.
    if (reader.error()) sys::log(reader.error());

    config.KernelArguments.ShouldExist = std::move(shouldExist);
    config.KernelArguments.ShouldNotExist = std::move(shouldNotExist);
}

}  // namespace tarnwick::backup
