// Compare mode: each listed file on the host against its contents in the document.
#include "compare/compare.h"

#include "sys/file.h"
#include "sys/log.h"
#include "textdiff/textdiff.h"

namespace tarnwick::compare {

void CompareConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host) {
    for (const document::FileEntry& file : config.Storage.Files) {
        std::string hostText;
        if (sys::Error error = sys::readFile(file.Path, hostText)) {
            if (error.isNotFound()) {
                sys::log("File does not exist:", file.Path);
            } else {
                sys::log(error);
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
