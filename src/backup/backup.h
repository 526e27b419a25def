// Backup mode: refreshes the document's kernel arguments, directories, files and units from the
// running host. Each function replaces one section of the document and returns nothing; a
// failure is either logged and skipped or ends the run.
#pragma once

#include "document/document.h"
#include "sys/environment.h"

namespace tarnwick::backup {

// Keeps the kernel arguments of the document that the boot command line bears out; the
// variant and the boot configuration come from the environment's host files.
void ReadKernelArguments(document::ButaneYamlConfig& config, const sys::Environment& host);

// Keeps the directories that exist, each reduced to its path and the owner and group that are
// not root, named from the environment's passwd and group files.
void ReadDirectories(document::ButaneYamlConfig& config, const sys::Environment& host);

// Records the present contents and permission bits of every listed file, and its owner and
// group that are not root, named from the environment's passwd and group files; YAML files are
// re-serialised in the tool's own YAML text form. Ends the run when a readable file has no
// status or a YAML file cannot be read.
void ReadConfigs(document::ButaneYamlConfig& config, const sys::Environment& host);

// Keeps the listed units that the service manager lists, with their load state. Ends the run
// when the listing cannot be obtained. The listing comes from the environment's systemctl.
void ReadUnits(document::ButaneYamlConfig& config, const sys::Environment& host);

}  // namespace tarnwick::backup
