// Apply on the host: the plan carried out through the directory handles it holds, deciding
// nothing again. Directories, then the copies and files (staged, synced, put in place), then
// symbolic links; a failure the plan could not foresee ends the run.
#include <optional>
#include <vector>

#include "apply/apply.h"
#include "apply/shown.h"
#include "apply/walk.h"
#include "sys/batch.h"
#include "sys/log.h"
#include "sys/metadata.h"

namespace tarnwick::apply {

namespace {

// The directory that holds the entry of `where`, opened name by name from the held anchor,
// the missing ones made with `mode` (less the file-creation mask).
sys::Error openParent(const Place& where, mode_t mode, sys::Directory& out) {
    out = where.Anchor;
    for (std::size_t i = 0; i + 1 < where.Below.size(); ++i) {
        const std::string& name = where.Below[i];
        const std::string shown = shownPath(out.pathOf(name));
        sys::Directory next;
        sys::Error error = out.open(name, next, shown);
        if (error.isNotFound()) {
            if (sys::Error made = out.makeDirectory(name, mode, shown);
                made && made.code() != EEXIST) {
                return made;
            }
            error = out.open(name, next, shown);
        }
        if (error) return error;
        out = std::move(next);
    }
    return {};
}

// Gives a directory just made what the plan gives it besides its mode: its owner, attributes
// and label.
void dress(const sys::Directory& parent, const DirectoryStep& step, const std::string& shown) {
    const std::string& name = step.Where.Below.back();
    if (step.GiveTo) {
        if (sys::Error error =
                parent.changeOwner(name, step.GiveTo->User, step.GiveTo->Group, shown)) {
            sys::fatal(error);
        }
    }
    if (step.Attributes.empty() && !step.Label) return;
    sys::MetadataChange change;
    change.Attributes = step.Attributes;
    change.Label = step.Label;
    if (sys::Error error = parent.dress(name, change, shown)) sys::fatal(error);
}

class HostExecutor final : public Executor {
  public:
    explicit HostExecutor(const Plan& plan)
        : plan_(plan), fileSlots_(plan.Files.size()), copySlots_(plan.Copies.size()) {}

    void beginDirectories() override { sys::log("Restoring directories..."); }

    void directory(const DirectoryStep& step) override {
        const std::string shown = shownPath(step.Path);
        sys::Directory parent;
        switch (step.What) {
            case DirectoryStep::Action::Create: {
                sys::log("Directory does not exist, creating:", shown);
                if (sys::Error error = openParent(step.Where, step.Mode, parent)) sys::fatal(error);
                const std::string& name = step.Where.Below.back();
                sys::Error error = parent.makeDirectory(name, step.Mode, shown);
                if (error && error.code() != EEXIST) sys::fatal(error);
                dress(parent, step, shown);
                break;
            }
            case DirectoryStep::Action::Recreate: {
                sys::log("Directory exists, overwriting:", shown);
                if (sys::Error error = openParent(step.Where, 0755, parent)) sys::fatal(error);
                const std::string& name = step.Where.Below.back();
                if (sys::Error error = parent.removeTree(name, shown)) sys::fatal(error);
                if (sys::Error error = parent.makeDirectory(name, step.Mode, shown))
                    sys::fatal(error);
                dress(parent, step, shown);
                break;
            }
            case DirectoryStep::Action::Skip:
                sys::log("Directory exists, skipping:", shown);
                break;
        }
    }

    void beginFiles() override { sys::log("Restoring configs..."); }

    void leftover(const LeftoverStep& step) override {
        if (sys::Error error = step.Dir.remove(step.Name, step.Path)) sys::fatal(error);
        sys::log("Removed a temporary file that an interrupted run left:", step.Path);
    }

    sys::Error stageCopy(const CopyStep& step, std::size_t index) override {
        const FileStep& file = plan_.Files[step.File];
        size_t slot;
        const std::string shownCopy = shownPath(step.Name);
        // The copy keeps the original's label and ACLs besides its owner, mode and times.
        auto keep = [&](int from, int to) {
            sys::Metadata original;
            if (sys::Error error = sys::readMetadata(from, shownCopy, original)) return error;
            return sys::applyMetadata(to, shownCopy, sys::keptByCopy(original));
        };
        if (sys::Error error =
                batch_.stageCopy(step.From, step.FromName, file.Where.Anchor, step.CopyName,
                                 shownPath(step.Path), shownCopy, keep, slot)) {
            return error;
        }
        copySlots_[index] = slot;
        return {};
    }

    sys::Error stageFile(const FileStep& step, std::size_t index) override {
        sys::Staging staging;
        if (sys::Error error = openParent(step.Where, 0755, staging.Dir)) return error;
        staging.Name = step.Where.Below.back();
        staging.Shown = shownPath(step.Path);
        staging.Data = step.content();
        staging.Mode = step.Mode;
        staging.GiveTo = step.GiveTo;
        staging.InPlace = !step.InPlace.empty();
        staging.RemoveDirectory = step.RemoveDirectory;
        staging.Label = step.Label;
        if (!step.Attributes.empty()) {
            staging.Dress = [&step, shown = staging.Shown](int fd) {
                sys::MetadataChange change;
                change.Attributes = step.Attributes;
                return sys::applyMetadata(fd, shown, change);
            };
        }
        size_t slot;
        if (sys::Error error = batch_.stage(std::move(staging), slot)) return error;
        fileSlots_[index] = slot;
        return {};
    }

    sys::Error flush() override { return batch_.flush(); }

    sys::Error copy(const CopyStep& step, std::size_t index) override {
        if (sys::Error error = batch_.commitCopy(*copySlots_[index])) return error;
        for (int time = 0; time < step.Times; ++time) {
            sys::log("File backed up:", shownPath(step.Name));
        }
        return {};
    }

    void missingCopy(const CopyStep& step) override {
        for (int time = 0; time < step.Times; ++time) {
            sys::log("Source file does not exist:", shownPath(step.Path));
        }
    }

    void unchanged(const FileStep& step) override {
        sys::log("File unchanged:", shownPath(step.Path));
    }

    sys::Error file(const FileStep& step, std::size_t index) override {
        if (sys::Error error = batch_.commit(*fileSlots_[index])) return error;
        sys::log("File written from YAML config:", shownPath(step.Path));
        return {};
    }

    void withdrawCopy(const CopyStep& step, std::size_t index) override {
        if (sys::Error error = batch_.withdrawCopy(*copySlots_[index])) sys::fatal(error);
        sys::log("Removed the copy of a file left as it was:", shownPath(step.Name));
    }

    void endFiles() override {
        if (sys::Error error = batch_.finish()) sys::fatal(error);
    }

    void stopped(const std::string& failure, const std::vector<std::string>& undone) override {
        sys::log(failure);
        std::string list;
        for (const std::string& change : undone) list += (list.empty() ? "" : ", ") + change;
        sys::fatal("Not applied:", list);
    }

    void beginLinks() override { sys::log("Restoring symlinks ..."); }

    void link(const LinkStep& step) override {
        const std::string source = shownPath(step.Source);
        const std::string target = shownPath(step.Target);
        sys::Directory parent;
        switch (step.What) {
            case LinkStep::Action::Create:
                sys::log("Symlink does not exist, creating:", source, "->", target);
                if (sys::Error error = openParent(step.Where, 0755, parent)) sys::fatal(error);
                break;
            case LinkStep::Action::Replace:
                sys::log("Symlink exists, overwriting:", source, "->", target);
                if (sys::Error error = openParent(step.Where, 0755, parent)) sys::fatal(error);
                if (sys::Error error = parent.remove(step.Where.Below.back(), target))
                    sys::fatal(error);
                break;
            case LinkStep::Action::Skip:
                sys::log("Symlink exists, skipping:", source, "->", target);
                return;
        }
        if (sys::Error error = parent.makeSymlink(step.Source, step.Where.Below.back(), target))
            sys::fatal(error);
    }

    void end(std::size_t) override {}

  private:
    const Plan& plan_;
    sys::Batch batch_;
    std::vector<std::optional<size_t>> fileSlots_;
    std::vector<std::optional<size_t>> copySlots_;
};

}  // namespace

void applyPlan(const Plan& plan) {
    sys::raiseOpenFileLimit();
    HostExecutor executor(plan);
    walkPlan(plan, executor);
}

}  // namespace tarnwick::apply
