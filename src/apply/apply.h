// Apply mode: makes the host match the document. It first reads the host and plans every
// change (planApply): the plan is the one place where apply decides, and a plan with problems
// ends the run before anything changes. The plan is then either carried out (applyPlan) or
// printed as a preview (writePreview): one walk of the plan with two executors, so the
// preview is what apply does.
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
#include "sys/directory.h"
#include "sys/environment.h"
#include "sys/error.h"
#include "sys/host.h"
#include "sys/metadata.h"
#include "sys/resolver.h"

namespace tarnwick::apply {

// ---------------------------------------------------------------------------------------------
// The plan

// Where an entry lies on the host: the nearest directory that exists at planning, held open
// from then on, and the names below it down to the entry (every name but the last a directory
// that the plan makes). Acting goes through the handle, so nothing swapped in after planning is
// followed. `Real` is the entry's path with every link resolved: one entry reached by two names
// has one real path.
using Place = sys::Place;

// An entry's owner and group as shown ("root:chrony", an id where the host names none): what
// the entry has now (empty for a new one) and what it will have.
struct OwnerChange {
    std::string Old;
    std::string New;
};

struct DirectoryStep {
    // Update: an existing directory given the mode and owner its entry names, in place.
    enum class Action { Create, Recreate, Update, Skip };
    std::string Path;
    Place Where;
    mode_t Mode = 0;  // given at creation, less the file-creation mask; exactly by an update
    Action What = Action::Skip;
    // Update: the directory as planned (its device and inode: nothing else is changed), and
    // its mode where that changes (the owner's change is `Owner`).
    sys::FileIdentity Identity;
    std::optional<mode_t> PresentMode;
    // Recreate: what is removed (a directory's entries, or a file or link).
    std::string Removed;  // "directory", "regular file", "symbolic link", "special file"
    // The owner and group the new directory gets where they are not the running user's: those
    // the document names, or (made anew) those of what it replaces.
    std::optional<sys::Owner> GiveTo;
    // Where the document names an owner: the one a new directory gets, or the change from the
    // one it replaces.
    std::optional<OwnerChange> Owner;
    // What the new directory carries besides: the attributes a recreated one keeps (its default
    // ACL, user.* and trusted.*) and its SELinux label (the old one's, or the policy's).
    std::vector<sys::Attribute> Attributes;
    std::optional<std::string> Label;
    std::size_t RemovedEntries = 0;
    std::vector<std::string> FirstRemoved;
    // Log lines about the entry, logged at its turn.
    std::vector<std::string> Notes;
};

// A copy set aside before a file is replaced: made from the file as it is once the
// directories are done, at the free name chosen at planning. `Exists`: there is a file to copy.
// `Times`: 2 for the credentials file marked for overwriting, which is reported twice.
struct CopyStep {
    std::string Path;
    // The file copied: the entry itself, or the file that a link at the entry leads to.
    sys::Directory From;
    std::string FromName;
    std::string Name;      // the copy's path as shown
    std::string CopyName;  // its name in the file's directory
    std::size_t File = 0;  // the index of its file in Plan::Files
    bool Exists = false;
    int Times = 1;
};

struct FileStep {
    // Update: the content already matches; the mode and owner are set on the file itself.
    enum class Action { Create, Replace, Update, Unchanged };
    std::string_view Path;  // the document's (the document outlives the plan)
    Place Where;            // without its real path, which only planning uses
    mode_t Mode = 0;        // exactly the file's permission bits afterwards
    Action What = Action::Create;
    // Replace: what is at the path now ("regular file", "symbolic link", ...), its permission
    // bits when it is a regular file.
    std::string_view Present;
    std::optional<mode_t> PresentMode;
    // The directory made for the file with its missing ancestors, mode 0755 less the mask.
    std::string ParentToCreate;
    // Where the document names an owner: the one a new file gets, or the change from the present
    // file's where it names another. Held apart: most files name none.
    std::shared_ptr<const OwnerChange> Owner;
    // Update: the file as planned (its device and inode: nothing else is changed).
    sys::FileIdentity Identity;
    // What the written file carries besides: the attributes of the file it replaces (ACLs,
    // user.*, trusted.*) and its SELinux label (the replaced file's, or the policy's).
    std::vector<sys::Attribute> Attributes;
    std::optional<std::string> Label;
    // Why the file is written over in place rather than replaced ("it is a mount point"),
    // empty when it is replaced.
    std::string_view InPlace;
    // The owner and group the written file gets; none: the running user's. (Beside the flags,
    // where it fills what would be padding of each of a host's steps.)
    std::optional<sys::Owner> GiveTo;
    // An empty directory stands at the path and goes first.
    bool RemoveDirectory = false;
    // Update: whether the file's capabilities are set again after its change of owner, which
    // drops them.
    bool KeepCapability = false;
    // Whether the preview withholds the contents: the file is not readable by others, on the
    // host or in the document.
    bool Secret = false;
    std::vector<std::string> Notes;
    // Preview only: the present content as read (empty for a new file).
    std::string Old;

    std::string_view content() const { return Uncommented ? *Uncommented : Inline; }
    std::string_view Inline;  // the document's contents (the document outlives the plan)
    // The proxy file's, as written; held apart so that views of it outlive moves of the step.
    std::shared_ptr<const std::string> Uncommented;
};

struct LinkStep {
    enum class Action { Create, Replace, Skip };
    std::string Source;
    std::string Target;
    Place Where;
    Action What = Action::Skip;
    std::string Present;  // Replace: what is at the target now
    // The directory made for the link with its missing ancestors, mode 0755 less the mask.
    std::string ParentToCreate;
};

// A temporary file that a killed run left in a directory that apply writes to.
struct LeftoverStep {
    std::string Path;
    sys::Directory Dir;
    std::string Name;
};

struct Plan {
    std::vector<DirectoryStep> Directories;
    std::vector<LeftoverStep> Leftovers;
    std::vector<CopyStep> Copies;
    std::vector<FileStep> Files;
    std::vector<LinkStep> Links;
    // One line per entry that cannot be applied; when any, nothing may change.
    std::vector<std::string> Problems;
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

// Carries out a plan without problems, in four steps logged as they start (directories, copies
// of the files about to be replaced, the files, symbolic links). The files and copies are
// staged first and put in place together (see sys::Batch), each copy before any file. A copy
// or file that cannot be made ends the run once the entries before it are in place, naming
// what was left undone.
void applyPlan(const Plan& plan);

// Writes the plan as text to `fd` in apply's order, logging the entries' notes at their turn;
// returns how many changes apply would make. Both walk the plan the same way.
std::size_t writePreview(const Plan& plan, int fd);

// What the plan's JSON form says besides the plan: the tool's version, the document previewed
// and the log lines about it from before planning (keys it ignores).
struct PlanHeader {
    std::string_view Version{};
    std::string_view Document{};
    std::vector<std::string> Notes{};
};

// The same walk written to `fd` as one JSON document for programs: format 1, the header, every
// change with its kind and values, the unchanged files, the plan's problems (then no change is
// listed) and the notes logged. Returns how many changes apply would make.
std::size_t writePlanJson(const Plan& plan, int fd, const PlanHeader& header);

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

// Permission bits as at least four octal digits ("0644", "4755").
std::string octalMode(mode_t mode);

// ---------------------------------------------------------------------------------------------
// Copies

// The name of a copy: STEM.bak, then STEM-1.bak, STEM-2.bak, ... up to kMaxCopySuffix, for
// names that are taken.
inline constexpr int kMaxCopySuffix = 9999;
std::string copyName(const std::string& stem, int n);

// ---------------------------------------------------------------------------------------------
// File restore

}  // namespace tarnwick::apply
