// Compare mode: how the host's files differ from the contents that the document holds.
#pragma once

#include "document/document.h"

namespace tarnwick::compare {

// For every file entry in document order: reads the host file, writes the unified diff from
// it to the entry's inline contents on standard output, or logs that the two are identical.
// A missing file is logged and compared as empty; any other read failure is logged and the
// file compared as the bytes read before it.
void CompareConfigs(const document::ButaneYamlConfig& config);

// The same, writing the report to `outputFd`.
void CompareConfigs(const document::ButaneYamlConfig& config, int outputFd);

}  // namespace tarnwick::compare
