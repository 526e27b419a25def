// Compare mode: each listed file on the host against its contents in the document.
#include "compare/compare.h"

#include "sys/file.h"
#include "sys/log.h"
#include "sys/resolver.h"
#include "sys/shown.h"
#include "textdiff/textdiff.h"

namespace tarnwick::compare {

void CompareConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host) {
    // Files are reached by the resolver's rule: a link that an ordinary user points at a file of
    // root's is refused, named with the reason, and shows no diff (its lines would be root's).
    sys::Resolver resolver;
    if (sys::Error error = resolver.open()) sys::log(error);
    // The report is a patch that tools read, byte for byte as written, except on a terminal:
    // there what a file's owner wrote must not act as a control sequence, so paths and
    // contents are shown as the preview shows them.
    const bool terminal = sys::isTerminal(host.reportFd);
    for (const document::FileEntry& file : config.Storage.Files) {
        const std::string shown = sys::shownPath(file.Path);
        std::string hostText;
        struct stat status;
        const sys::Resolved found = resolver.resolve(file.Path, true, shown);
        if (sys::Error error = sys::readResolved(found, shown, hostText, status)) {
            if (error.isNotFound()) {
                sys::log("File does not exist:", shown);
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
        const std::string& labelled = terminal ? shown : file.Path;
        const std::string oldLabel = "system: " + labelled;
        const std::string newLabel = "yaml: " + labelled;
        bool differ = false;
        if (terminal && (sys::holdsControls(hostText) || sys::holdsControls(documentText))) {
            const std::string report =
                textdiff::unifiedDiff(hostText, documentText, oldLabel, newLabel);
            differ = !report.empty();
            if (sys::holdsControls(report)) {
                sys::logf("Report of %s escaped for the terminal: %s", shown, sys::kShownTextNote);
                write(sys::shownText(report));
            } else {
                write(report);
            }
        } else {
            differ = textdiff::writeUnifiedDiff(hostText, documentText, oldLabel, newLabel, write);
        }
        if (!differ) sys::logf("Configs are identical: %s", shown);
    }
}

}  // namespace tarnwick::compare
