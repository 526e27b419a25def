// The configuration document: the record, and loading it from and writing it to YAML.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/text.h"

namespace tarnwick::document {

// The records hold the document as loaded, field for field; the keys and which of them are left
// out when empty are listed once, in schema.h.

struct UserEntry {
    std::string Name;
    std::vector<std::string> SSHAuthorizedKeys;
    std::vector<std::string> Groups;
    bool operator==(const UserEntry&) const = default;
};

struct PasswdSection {
    std::vector<UserEntry> Users;
    bool operator==(const PasswdSection&) const = default;
};

struct KernelArgumentsSection {
    std::vector<std::string> ShouldExist;
    std::vector<std::string> ShouldNotExist;
    bool operator==(const KernelArgumentsSection&) const = default;
};

// The owner or the group of a file or directory, by its id or by its name on the host. An entry
// without one leaves it as apply's rule has it; a record with neither field is no record. One
// with both is kept as written: apply refuses it before any change. The fields are initialised
// where they stand, so that {.ID = 500} names nothing else.
struct NodeOwner {
    std::optional<std::uint32_t> ID{};
    std::string Name{};
    bool operator==(const NodeOwner&) const = default;
};

struct DirectoryEntry {
    std::string Path;
    std::string Mode;
    bool Overwrite = false;
    // Last, so that entries built field by field in order need not name them; the written text
    // has them after the mode (schema.h).
    std::optional<NodeOwner> User{};
    std::optional<NodeOwner> Group{};
    bool operator==(const DirectoryEntry&) const = default;
};

struct FileContents {
    // A file's contents can be many megabytes: a load leaves them in the buffer that the YAML
    // parser made for them (sys::Text), which reads as a std::string_view.
    sys::Text Inline;
    bool operator==(const FileContents&) const = default;
};

struct FileEntry {
    std::string Path;
    std::string Mode;
    FileContents Contents;
    bool Overwrite = false;
    std::optional<NodeOwner> User{};
    std::optional<NodeOwner> Group{};
    bool operator==(const FileEntry&) const = default;
};

struct SymlinkEntry {
    std::string Source;
    std::string Target;
    bool Overwrite = false;
    bool operator==(const SymlinkEntry&) const = default;
};

struct StorageSection {
    std::vector<DirectoryEntry> Directories;
    std::vector<FileEntry> Files;
    std::vector<SymlinkEntry> Symlinks;
    bool operator==(const StorageSection&) const = default;
};

struct UnitEntry {
    std::string Name;
    bool Enabled = false;
    bool Mask = false;
    bool operator==(const UnitEntry&) const = default;
};

struct SystemdSection {
    std::vector<UnitEntry> Units;
    bool operator==(const SystemdSection&) const = default;
};

struct ButaneYamlConfig {
    std::string Variant;
    std::string Version;
    PasswdSection Passwd;
    KernelArgumentsSection KernelArguments;
    StorageSection Storage;
    SystemdSection Systemd;
    bool operator==(const ButaneYamlConfig&) const = default;
};

// Reads the document at `path`. On any failure `config` is the empty record and the error
// says why (file errors as "open PATH: ...", YAML errors starting with "yaml: "). A file that
// holds no document, or only a null one, is "yaml: the document is empty". `ignoredKeys`, when
// given, receives one log line for each mapping key that no field takes ("Ignoring unknown key
// "content" in storage.files[3] at line 12"): the first hundred, then one line saying how many
// more; it is empty after a failure.
sys::Error loadYAMLConfig(const std::string& path, ButaneYamlConfig& config,
                          std::vector<std::string>* ignoredKeys = nullptr);

// The same for a document already in memory.
sys::Error parseYAMLConfig(std::string_view text, ButaneYamlConfig& config,
                           std::vector<std::string>* ignoredKeys = nullptr);

// The document in the tool's YAML text form.
std::string formatYAMLConfig(const ButaneYamlConfig& config);

// Takes the text of a document in order, piece by piece; an error stops the writing.
using TextSink = std::function<sys::Error(std::string_view)>;

// The same text handed to `sink` in pieces of about a megabyte as it is written, so that a large
// document is never held whole. Returns the first error of `sink`.
sys::Error formatYAMLConfig(const ButaneYamlConfig& config, const TextSink& sink);

// Writes the document to `path`, replacing an existing file atomically where it can.
sys::Error writeYAMLConfig(const std::string& path, const ButaneYamlConfig& config);

// The proxy file's text as apply writes it and compare reads it: every line of `content`
// without its surrounding white space (Unicode's, not only ASCII) and without one leading "#".
// The line count stays, and so does a final newline.
std::string uncommentYAMLInlineContent(std::string_view content);

}  // namespace tarnwick::document
