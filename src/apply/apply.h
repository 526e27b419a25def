// Apply mode: makes the host match the document. It first reads the host and plans every
// change (planApply); a plan with problems ends the run before anything changes. The plan is
// then either carried out in four steps (directories, copies of the files about to be
// replaced, the files with their contents and exact modes, symbolic links) or printed as a
// preview (writePreview): both walk the same plan, so the preview is what apply would do.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "sys/environment.h"
#include "sys/error.h"
#include "sys/host.h"

namespace tarnwick::apply {

// ---------------------------------------------------------------------------------------------
// The plan

struct DirectoryStep {
    enum class Action { Create, Recreate, Skip };
    std::string Path;
    mode_t Mode = 0;  // given at creation, less the file-creation mask
    Action What = Action::Skip;
    // Recreate: the owner of what is removed, which the new directory gets back when it is not
    // the running user; what is removed (a directory's entries, or a file or link).
    std::optional<sys::Owner> KeepOwner;
    std::string Removed;  // "directory", "regular file", "symbolic link", "special file"
    std::size_t RemovedEntries = 0;
    std::vector<std::string> FirstRemoved;  // preview only
    // Log lines about the entry's mode, logged at its turn.
    std::vector<std::string> Notes;
};

// A copy set aside before a file is replaced. `Exists`: the file is there to copy once the
// directories are done. `Times`: 2 for the credentials file marked for overwriting, which is
// reported twice.
struct CopyStep {
    std::string Path;
    std::string Stem;  // the copy name before ".bak" (or "-N.bak" when that name is taken)
    std::string Name;  // the first free name at planning
    bool Exists = false;
    int Times = 1;
};

struct FileStep {
    enum class Action { Create, Replace, Unchanged };
    std::string Path;
    mode_t Mode = 0;  // exactly the file's permission bits afterwards
    Action What = Action::Create;
    // Replace: what is at the path now ("regular file", "symbolic link", ...), its permission
    // bits when it is a regular file.
    std::string Present;
    std::optional<mode_t> PresentMode;
    // Directories made for the file (its missing parent and ancestors), mode 0755 less the mask.
    std::string ParentToCreate;
    std::vector<std::string> Notes;
    // Preview only: the present content as read (empty for a new file), and a read failure.
    std::string Old;
    std::string ReadError;

    std::string_view content() const { return Uncommented ? *Uncommented : Inline; }
    std::string_view Inline;  // the document's contents (the document outlives the plan)
    // The proxy file's, as written; held apart so that views of it outlive moves of the step.
    std::shared_ptr<const std::string> Uncommented;
};

struct LinkStep {
    enum class Action { Create, Replace, Skip };
    std::string Source;
    std::string Target;
    Action What = Action::Skip;
    std::string Present;  // Replace: what is at the target now
};

struct Plan {
    std::vector<DirectoryStep> Directories;
    std::vector<CopyStep> Copies;
    std::vector<FileStep> Files;
    std::vector<LinkStep> Links;
    // One line per entry that cannot be applied; when any, nothing may change.
    std::vector<std::string> Problems;

    // How many changes apply would make: directories made or recreated, copies, files
    // written, links made.
    std::size_t changes() const;
};

struct PlanOptions {
    // Keep what a preview shows besides the decisions: present contents, entries below a
    // directory to recreate.
    bool ForPreview = false;
};

// Reads the host and plans the document's changes in apply's order, as each would find the
// host after the ones before it. Only reads.
Plan planApply(const document::ButaneYamlConfig& config, const sys::Environment& host,
               const PlanOptions& options = {});

// The four steps, in the order the driver runs them, carrying out a plan without problems. A
// failure is either logged and passed over or ends the run (sys::fatal), as each step
// documents.

// Creates missing directories and recreates those marked for overwriting.
void RestoreDirs(const Plan& plan);
// Copies aside each file about to be replaced that is marked for overwriting, and the
// environment's credentials file whenever it is listed, as PATH-YYMMDDhhmm.bak (or
// PATH-YYMMDDhhmm-N.bak when that name is taken); then replaces every file that differs from
// the document by the document's content with exactly the document's mode, keeping its owner
// and group. Files are staged first and put in place together (see sys::Batch), copies before
// files, each in document order. A failed copy is logged and passed over; a file that cannot
// be written ends the run, after the files before it are in place.
void RestoreConfigs(const Plan& plan);
// Creates the listed symbolic links.
void RestoreSymlinks(const Plan& plan);

// Writes the plan as text to `fd` in apply's order, logging the entries' notes at their
// turn.
void writePreview(const Plan& plan, int fd);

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

// The name of a copy: STEM.bak, then STEM-1.bak, STEM-2.bak, ... up to kMaxCopySuffix, for
// names that are taken.
inline constexpr int kMaxCopySuffix = 9999;
std::string copyName(const std::string& stem, int n);

// ---------------------------------------------------------------------------------------------
// File restore

// Every line without its surrounding white space (Unicode's, not only ASCII) and without one
// leading "#".
std::string uncommentYAMLInlineContent(std::string_view content);

// `path` cleaned lexically: runs of "/" merged, "." dropped, ".." cancelled against the element
// before it (and dropped at the root); "." when nothing is left of a relative path.
std::string cleanPath(std::string_view path);

// The directory part of `path`, cleaned: "." for a path without "/", "/" for a path right under
// the root.
std::string lexicalParent(std::string_view path);

}  // namespace tarnwick::apply
