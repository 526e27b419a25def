// The preview of apply, private to apply: the plan's one walk turned into changes, each shown
// by a writer of one form (the text an operator reads, the JSON a program reads), so that the
// two forms cannot name different changes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/apply.h"

namespace tarnwick::apply {

// One change that apply would make, in the plan's own values.
struct Change {
    enum class Kind {
        CreateDirectory,
        RecreateDirectory,
        UpdateDirectory,
        RemoveLeftover,
        Copy,
        CreateFile,
        ReplaceFile,
        UpdateFile,
        CreateLink,
        ReplaceLink,
    };
    Kind What = Kind::CreateFile;
    // The entry's path as the document gives it (a link's target), or the directory made for
    // an entry, or a leftover's path.
    std::string_view Path{};
    // What stands at the path and goes ("regular file", "directory", ...), where something does.
    std::string_view Present{};
    // The permission bits before (where an entry stands) and after.
    std::optional<mode_t> OldMode{};
    std::optional<mode_t> NewMode{};
    const OwnerChange* Owner = nullptr;
    // Files whose contents are written: the present contents (empty where none) and the new.
    bool Writes = false;
    std::string_view Old{};
    std::string_view New{};
    // The contents are not shown: the file is not readable by others, on the host or in the
    // document.
    bool Withheld = false;
    std::string_view To{};       // Copy: the copy's path
    std::string_view Source{};   // links: what the link points to
    std::string_view InPlace{};  // why a file is written over in place, empty when it is replaced
    // RecreateDirectory over a directory: how many entries below it go, the first few by name.
    std::size_t RemovedEntries = 0;
    const std::vector<std::string>* FirstRemoved = nullptr;
};

// Shows a preview in one form.
class ChangeWriter {
  public:
    virtual ~ChangeWriter() = default;
    virtual void change(const Change& change) = 0;
    // A log line about an entry, logged at its turn.
    virtual void note(const std::string&) {}
    // After the files: how many the document lists that are already as it says.
    virtual void filesDone(std::size_t unchanged) = 0;
    virtual void end(std::size_t changes) = 0;
};

// Walks `plan` as apply would, handing `writer` each change in apply's order; returns how many.
std::size_t previewPlan(const Plan& plan, ChangeWriter& writer);

}  // namespace tarnwick::apply
