#include "compare/compare.h"

#include <unistd.h>

#include "textdiff/textdiff.h"

namespace tarnwick::compare {

void CompareConfigs(const document::ButaneYamlConfig& config) {
    CompareConfigs(config, STDOUT_FILENO);
}

void CompareConfigs(const document::ButaneYamlConfig& config, int outputFd) {
    for (const document::FileEntry& file : config.Storage.Files) {
        std::string hostText;
        if (sys::Error error = sys::readFile(file.Path, hostText)) {
            if (error.isNotFound()) {
                sys::log("File does not exist:", file.Path);
            } else {
                sys::log(error);
            }
        }
        std::string report = textdiff::unifiedDiff(hostText, file.Contents.Inline,
                                                   "system: " + file.Path, "yaml: " + file.Path);
        if (report.empty()) {
            sys::logf("Configs are identical: %s", file.Path);
            continue;
        }
        // A failed write to standard output is not reported: the next file is compared anyway.
        (void)sys::writeAll(outputFd, report, "standard output");
    }
}

}  // namespace tarnwick::compare
