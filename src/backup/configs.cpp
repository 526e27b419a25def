// File capture: each listed file's mode and contents, YAML files in the tool's own form.
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.h"
#include "backup/contents.h"
#include "backup/owners.h"
#include "sys/error.h"
#include "sys/file.h"
#include "sys/log.h"
#include "sys/resolver.h"
#include "yamlform/yamlform.h"

namespace tarnwick::backup {

namespace {

// The data of a YAML text written again in the tool's own YAML text form. Comments and the
// form of the original are not kept; a text without a document becomes "null".
sys::Error formatInlineYAML(std::string_view text, std::string& out) {
    out.clear();
    yamlform::Value value;
    if (sys::Error error = yamlform::readValue(text, value)) return error;
    out = yamlform::writeValue(value, text.size());
    return {};
}

}  // namespace

void ReadConfigs(document::ButaneYamlConfig& config, const sys::Environment& host) {
    OwnerNames owners(host);
    // The source entries serve only as the list of paths: their recorded modes and contents
    // are dropped as the list is walked, so that a large document is not held twice.
    std::vector<document::FileEntry> listed = std::move(config.Storage.Files);
    config.Storage.Files.clear();
    std::vector<document::FileEntry> captured;
    captured.reserve(listed.size());

    // Read as root, a file is reached only by the rule that keeps an ordinary user from pointing
    // the read elsewhere; its content, mode and owner come from one descriptor, so that they are
    // all of one file whatever is swapped in meanwhile.
    sys::Resolver resolver;
    if (sys::Error error = resolver.open()) sys::logf("Failed to %s", error);
    for (document::FileEntry& entry : listed) {
        entry.Contents.Inline = sys::Text();
        std::string contents;
        struct stat status;
        const sys::Resolved found = resolver.resolve(entry.Path, true, entry.Path);
        if (sys::Error error = sys::readResolved(found, entry.Path, contents, status)) {
            // Dropped, but never silently: the next restore would lack the file.
            sys::logf("Failed to %s", error);
            continue;
        }
        std::string mode = sys::format("0%o", {sys::LogArg(unsigned{status.st_mode & 0777u})});

        // Only a literal block loses a leading line break when the document is read again;
        // text stored in any other form comes back exactly and must be kept exactly. Contents
        // without a leading blank line, nearly all, need not be scanned for the form.
        if (beginsWithBlankLine(contents) && yamlform::writtenAsLiteralBlock(contents)) {
            applyLeadingBlankLineRule(contents);
        }
        if (isYAMLName(entry.Path)) {
            std::string formatted;
            if (sys::Error error = formatInlineYAML(contents, formatted)) {
                sys::fatalf("Failed to format YAML: %s", error);
            }
            contents = std::move(formatted);
        }

        captured.push_back(document::FileEntry{
            .Path = entry.Path,
            .Mode = std::move(mode),
            .Contents = {.Inline = std::move(contents)},
            .Overwrite = entry.Overwrite,
            .User = owners.user(status),
            .Group = owners.group(status),
        });
        sys::log("Config read and written:", entry.Path);
    }
    config.Storage.Files = std::move(captured);
}

}  // namespace tarnwick::backup
