// The one walk of a plan, private to apply: apply and its preview are two executors of it, so
// their order and their count of changes cannot drift apart.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "sys/error.h"

namespace tarnwick::apply {

// What carries out each step of a plan: the host's executor changes it, the preview's writes
// what would change. The walk logs the entries' notes at their turn, hands each to note(), and
// counts the changes.
class Executor {
  public:
    virtual ~Executor() = default;

    virtual void note(const std::string&) {}

    virtual void beginDirectories() {}
    virtual void directory(const DirectoryStep& step) = 0;
    virtual void beginFiles() {}
    virtual void leftover(const LeftoverStep& step) = 0;
    // Staging may fail (the walk then stops before that entry); the preview's never does.
    virtual sys::Error stageCopy(const CopyStep& step, std::size_t index) = 0;
    virtual sys::Error stageFile(const FileStep& step, std::size_t index) = 0;
    virtual sys::Error flush() { return {}; }
    virtual sys::Error copy(const CopyStep& step, std::size_t index) = 0;
    virtual void missingCopy(const CopyStep& step) = 0;
    virtual void unchanged(const FileStep& step) = 0;
    // A file whose content stays, given its mode and owner in place.
    virtual void update(const FileStep& step) = 0;
    // Putting a file in place may fail (the walk then stops at that entry, which is left as it
    // was); the preview's never does.
    virtual sys::Error file(const FileStep& step, std::size_t index) = 0;
    // Takes back a copy made of a file that the walk stopped before replacing.
    virtual void withdrawCopy(const CopyStep&, std::size_t) {}
    virtual void endFiles() {}
    // The walk stopped at `failure`; `undone` names every change left undone.
    virtual void stopped(const std::string& failure, const std::vector<std::string>& undone) = 0;
    virtual void beginLinks() {}
    virtual void link(const LinkStep& step) = 0;
    virtual void end(std::size_t changes) = 0;
};

// Walks the plan in apply's order; returns how many changes it handed the executor.
std::size_t walkPlan(const Plan& plan, Executor& executor);

// What changes of an entry's mode (where both are known and differ) and owner (where it has
// one now), as the preview and the log say it: "mode 0755 -> 0750, owner root:root ->
// root:chrony"; empty where neither does.
std::string propertiesChange(std::optional<mode_t> from, std::optional<mode_t> to,
                             const OwnerChange* owner);

}  // namespace tarnwick::apply
