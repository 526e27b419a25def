// Compare mode: how the host's files differ from the contents that the document holds.
#pragma once

#include "document/document.h"
#include "sys/environment.h"

namespace tarnwick::compare {

// For every file entry in document order: reads the host file, writes the unified diff from
// it to the entry's inline contents on the environment's report descriptor (standard output),
// or logs that the two are identical. A missing file is logged and compared as empty; any
// other read failure is logged and the file compared as the bytes read before it. The
// environment's proxy file is compared with the text apply writes there: the contents
// uncommented line by line.
void CompareConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host);

}  // namespace tarnwick::compare
