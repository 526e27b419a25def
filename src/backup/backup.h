// Backup mode: refreshes the document's kernel arguments, directories, files and units from the
// running host. Each function replaces one section of the document and returns nothing; a
// failure is either logged and skipped or ends the run.
#pragma once

#include <string>

#include "document/document.h"

namespace tarnwick::backup {

// Keeps the kernel arguments of the document that the boot command line bears out.
void ReadKernelArguments(document::ButaneYamlConfig& config);

// Keeps the directories that exist, each reduced to its path.
void ReadDirectories(document::ButaneYamlConfig& config);

// Records the present contents and permission bits of every listed file; YAML files are
// re-serialised in the tool's own YAML text form. Ends the run when a readable file has no
// status or a YAML file cannot be read.
void ReadConfigs(document::ButaneYamlConfig& config);

// Keeps the listed units that the service manager lists, with their load state. Ends the run
// when the listing cannot be obtained.
void ReadUnits(document::ButaneYamlConfig& config);

// Where the host keeps what backup reads, and the service manager's client. The defaults are
// the real ones; tests point them elsewhere.
struct Host {
    std::string osRelease = "/etc/os-release";
    std::string grubDefaults = "/etc/default/grub";
    std::string coreosEntry = "/boot/loader/entries/ostree-1-fedora-coreos.conf";
    std::string coreosFallbackEntry = "/boot/loader/entries/ostree-2-fedora-coreos.conf";
    std::string systemctl = "systemctl";
};

void ReadKernelArguments(document::ButaneYamlConfig& config, const Host& host);
void ReadUnits(document::ButaneYamlConfig& config, const Host& host);

}  // namespace tarnwick::backup
