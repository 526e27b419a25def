// Apply mode: makes the host match the document. Directories first, then copies of the files
// about to be replaced, then the files with their contents and exact modes, then symbolic links.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/document.h"
#include "sys/environment.h"
#include "sys/error.h"

namespace tarnwick::apply {

// The four steps, in the order the driver runs them. Each only reads the document; a failure
// is either logged and passed over or ends the run (sys::fatal), as each step documents.

// Creates missing directories and recreates those marked for overwriting.
void RestoreDirs(const document::ButaneYamlConfig& config);
// Copies aside each file marked for overwriting, and the environment's credentials file
// whenever it is listed, as PATH-YYMMDDhhmm.bak (or PATH-YYMMDDhhmm-N.bak when that name is
// taken), the time read from the environment's clock for each entry. Never fatal.
void BackupConfigsIfOverwrite(const document::ButaneYamlConfig& config,
                              const sys::Environment& host);
// Replaces every listed file by the document's content with exactly the document's mode; the
// environment's proxy file is written uncommented.
void RestoreConfigs(const document::ButaneYamlConfig& config, const sys::Environment& host);
// Creates the listed symbolic links.
void RestoreSymlinks(const document::ButaneYamlConfig& config);

// ---------------------------------------------------------------------------------------------
// Mode strings

// The mode strings used when an entry has none or an invalid one: directories, then files.
inline constexpr std::array<std::string_view, 2> defaultPermissions = {"0755", "0644"};

// Reads a mode string as an unsigned 32-bit number: "0x"/"0X" hexadecimal, "0o"/"0O" octal,
// "0b"/"0B" binary (each with at least one more character after it), any other leading "0"
// octal, else decimal; one "_" may stand between two digits or right after a prefix. Empty
// text, a sign, white space, a stray character or a value beyond 32 bits give nullopt.
std::optional<std::uint32_t> parseMode(std::string_view text);

// The permission bits that a mode word stands for: its nine low bits, and set-user-ID,
// set-group-ID and sticky from bits 23, 22 and 20. The word's octal 7000 digits mean nothing.
mode_t modeBits(std::uint32_t word);

// ---------------------------------------------------------------------------------------------
// Copies

enum class CopyInto {
    NewFile,  // the destination must not exist in any form (not even as a dangling link)
    OwnCopy,  // the destination is a copy this run made; it is rewritten
};

// Copies the content and permission bits (set-user-ID, set-group-ID and sticky included) of
// `source` to `destination`, and its owner and group where it can; set-user-ID and
// set-group-ID are only kept on a copy that has the source's owner and group. Nothing is
// created when the source cannot be opened; a copy that fails after the destination was
// opened is removed. The copy is flushed to stable storage. A taken destination is an error
// whose code() is EEXIST.
sys::Error CopyFile(const std::string& source, const std::string& destination,
                    CopyInto into = CopyInto::NewFile);

// ---------------------------------------------------------------------------------------------
// File restore

// Creates a missing directory and its missing ancestors with mode 0755 less the mask; does
// nothing when the path exists or its status cannot be read for another reason. Silent;
// a failure to create is fatal.
void createDirectory(const std::string& path);

// Every line without its surrounding white space (Unicode's, not only ASCII) and without one
// leading "#".
std::string uncommentYAMLInlineContent(std::string_view content);

// The directory part of `path`, cleaned lexically: "." for a path without "/", "/" for a path
// right under the root; runs of "/" merged, "." dropped, ".." cancelled against its element.
std::string lexicalParent(std::string_view path);

}  // namespace tarnwick::apply
