// The configuration document: the record, and loading it from and writing it to YAML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/sys.h"

namespace tarnwick::document {

struct UserEntry {
    std::string Name;
    std::vector<std::string> SSHAuthorizedKeys;
    std::vector<std::string> Groups;
};

struct PasswdSection {
    std::vector<UserEntry> Users;
};

struct KernelArgumentsSection {
    std::vector<std::string> ShouldExist;
    std::vector<std::string> ShouldNotExist;
};

struct DirectoryEntry {
    std::string Path;
    std::string Mode;
    bool Overwrite = false;
};

struct FileContents {
    std::string Inline;
};

struct FileEntry {
    std::string Path;
    std::string Mode;
    FileContents Contents;
    bool Overwrite = false;
};

struct SymlinkEntry {
    std::string Source;
    std::string Target;
    bool Overwrite = false;
};

struct StorageSection {
    std::vector<DirectoryEntry> Directories;
    std::vector<FileEntry> Files;
    std::vector<SymlinkEntry> Symlinks;
};

struct UnitEntry {
    std::string Name;
    bool Enabled = false;
    bool Mask = false;
};

struct SystemdSection {
    std::vector<UnitEntry> Units;
};

struct ButaneYamlConfig {
    std::string Variant;
    std::string Version;
    PasswdSection Passwd;
    KernelArgumentsSection KernelArguments;
    StorageSection Storage;
    SystemdSection Systemd;
};

// Reads the document at `path`. On any failure `config` is the empty record and the error
// says why (file errors as "open PATH: ...", YAML errors starting with "yaml: ").
sys::Error loadYAMLConfig(const std::string& path, ButaneYamlConfig& config);

// The same for a document already in memory.
sys::Error parseYAMLConfig(std::string_view text, ButaneYamlConfig& config);

// The document in the tool's YAML text form.
std::string formatYAMLConfig(const ButaneYamlConfig& config);

// Writes the document to `path`, replacing an existing file atomically where it can.
sys::Error writeYAMLConfig(const std::string& path, const ButaneYamlConfig& config);

}  // namespace tarnwick::document
