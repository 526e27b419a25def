// Compare mode: each listed file on the host against its contents in the document.
#include "compare/compare.h"

#include "sys/file.h"
#include "sys/log.h"
#include "sys/resolver.h"
#include "textdiff/textdiff.h"

namespace tarnwick::compare {

void CompareConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host) {
    // Files are reached by the resolver's rule: a link that an ordinary user points at a file of
    // root's is refused, named with the reason, and shows no diff (its lines would be root's).
    sys::Resolver resolver;
    if (sys::Error error = resolver.open()) sys::log(error);
    for (const document::FileEntry& file : config.Storage.Files) {
        std::string hostText;
        struct stat status;
        const sys::Resolved found = resolver.resolve(file.Path, true, file.Path);
        if (sys::Error error = sys::readResolved(found, file.Path, hostText, status)) {
            if (error.isNotFound()) {
                sys::log("File does not exist:", file.Path);
            } else {
                sys::log(error);
                if (found.refused()) continue;
            }
        }
        // A failed write to standard output is not reported: the rest of this report is
        // dropped and the next file is compared anyway.
        // Apply writes the proxy file uncommented, so that is the text it should hold.
        std::string uncommented;
        std::string_view documentText = file.Contents.Inline;
        if (!host.proxy.empty() && file.Path == host.proxy) {
            uncommented = document::uncommentYAMLInlineContent(documentText);
            documentText = uncommented;
        }
        bool failed = false;
        auto write = [&](std::string_view piece) {
            if (!failed) failed = sys::writeAll(host.reportFd, piece, "standard output").failed();
        };
        if (!textdiff::writeUnifiedDiff(hostText, documentText, "system: " + file.Path,
                                        "yaml: " + file.Path, write)) {
            sys::logf("Configs are identical: %s", file.Path);
        }
    }
}

}  // namespace tarnwick::compare
