// Apply on the host: the plan carried out through the directory handles it holds, deciding
// nothing again. Directories, then the copies and files (staged, synced, put in place), then
// symbolic links; a failure the plan could not foresee ends the run.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "apply/apply.h"
#include "apply/walk.h"
#include "sys/batch.h"
#include "sys/log.h"
#include "sys/metadata.h"
#include "sys/path.h"
#include "sys/shown.h"

namespace tarnwick::apply {

namespace {

// The directory `name` of `dir`, made with `mode` (less the file-creation mask) where it is
// missing.
sys::Error openOrMake(const sys::Directory& dir, const std::string& name, mode_t mode,
                      sys::Directory& out) {
    const std::string shown = sys::shownPath(dir.pathOf(name));
    sys::Error error = dir.open(name, out, shown);
    if (error.isNotFound()) {
        if (sys::Error made = dir.makeDirectory(name, mode, shown); made && made.code() != EEXIST) {
            return made;
        }
        error = dir.open(name, out, shown);
    }
    return error;
}

// The directory that holds the entry of `where`, opened name by name from the held anchor,
// the missing ones made with `mode` (less the file-creation mask).
sys::Error openParent(const Place& where, mode_t mode, sys::Directory& out) {
    out = where.Anchor;
    for (std::size_t i = 0; i + 1 < where.Below.size(); ++i) {
        sys::Directory next;
        if (sys::Error error = openOrMake(out, where.Below[i], mode, next)) return error;
        out = std::move(next);
    }
    return {};
}

// What the plan gives an entry besides its bytes: the owner, attributes and label of `step`,
// and `mode`.
template <typename Step>
sys::MetadataChange propertiesOf(const Step& step, std::optional<mode_t> mode) {
    sys::MetadataChange change;
    if (step.GiveTo) {
        change.User = step.GiveTo->User;
        change.Group = step.GiveTo->Group;
    }
    change.Attributes = step.Attributes;
    change.Mode = mode;
    change.Label = step.Label;
    return change;
}

// Gives a directory just made what the plan gives it besides the mode it was made with.
void dress(const sys::Directory& parent, const DirectoryStep& step, const std::string& shown) {
    const sys::MetadataChange change = propertiesOf(step, std::nullopt);
    if (!change.User && change.Attributes.empty() && !change.Label) return;
    if (sys::Error error = parent.dress(step.Where.Below.back(), change, shown)) sys::fatal(error);
}

class HostExecutor final : public Executor {
  public:
    explicit HostExecutor(const Plan& plan)
        : plan_(plan), fileSlots_(plan.Files.size()), copySlots_(plan.Copies.size()) {}

    void beginDirectories() override { sys::log("Restoring directories..."); }

    void directory(const DirectoryStep& step) override {
        const std::string shown = sys::shownPath(step.Path);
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
            case DirectoryStep::Action::Update: {
                sys::log("Directory exists, updating:", shown + ",",
                         propertiesChange(step.PresentMode, step.Mode,
                                          step.Owner ? &*step.Owner : nullptr));
                sys::MetadataChange change =
                    propertiesOf(step, step.PresentMode ? std::optional(step.Mode) : std::nullopt);
                if (sys::Error error = step.Where.Anchor.dress(step.Where.Below.back(), change,
                                                               shown, &step.Identity)) {
                    sys::fatal(error);
                }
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
        sys::log("Removed a temporary file that an interrupted run left:",
                 sys::shownPath(step.Path));
    }

    sys::Error stageCopy(const CopyStep& step, std::size_t index) override {
        const FileStep& file = plan_.Files[step.File];
        size_t slot;
        if (sys::Error error =
                batch_.stageCopy(step.From, step.FromName, file.Where.Anchor, step.CopyName,
                                 sys::shownPath(step.Path), sys::shownPath(step.Name), slot)) {
            return error;
        }
        copySlots_[index] = static_cast<std::uint32_t>(slot);
        return {};
    }

    sys::Error stageFile(const FileStep& step, std::size_t index) override {
        sys::Staging staging;
        if (sys::Error error = stagingOf(step, staging)) return error;
        size_t slot;
        if (sys::Error error = batch_.stage(staging, slot)) return error;
        fileSlots_[index] = static_cast<std::uint32_t>(slot);
        return {};
    }

    sys::Error flush() override { return batch_.flush(); }

    sys::Error copy(const CopyStep& step, std::size_t index) override {
        const std::string shown = sys::shownPath(step.Name);
        if (sys::Error error = batch_.commitCopy(copySlots_[index], step.CopyName, shown)) {
            return error;
        }
        for (int time = 0; time < step.Times; ++time) sys::log("File backed up:", shown);
        return {};
    }

    void missingCopy(const CopyStep& step) override {
        for (int time = 0; time < step.Times; ++time) {
            sys::log("Source file does not exist:", sys::shownPath(step.Path));
        }
    }

    void unchanged(const FileStep& step) override {
        sys::log("File unchanged:", sys::shownPath(step.Path));
    }

    void update(const FileStep& step) override {
        const std::string shown = sys::shownPath(step.Path);
        sys::MetadataChange change = propertiesOf(step, step.Mode);
        change.KeepCapability = step.KeepCapability;
        if (sys::Error error =
                step.Where.Anchor.dress(step.Where.Below.back(), change, shown, &step.Identity)) {
            static_cast<void>(batch_.finish());
            sys::fatal(error);
        }
        sys::log(
            "File updated in place:", shown + ",",
            propertiesChange(step.PresentMode, step.Mode, step.Owner ? &*step.Owner : nullptr));
    }

    sys::Error file(const FileStep& step, std::size_t index) override {
        sys::Staging staging;
        if (sys::Error error = stagingOf(step, staging)) return error;
        if (sys::Error error = batch_.commit(fileSlots_[index], staging)) return error;
        sys::log("File written from YAML config:", staging.Shown);
        return {};
    }

    void withdrawCopy(const CopyStep& step, std::size_t index) override {
        const std::string shown = sys::shownPath(step.Name);
        if (sys::Error error = batch_.withdrawCopy(copySlots_[index], step.CopyName, shown)) {
            sys::fatal(error);
        }
        sys::log("Removed the copy of a file left as it was:", shown);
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
        const std::string source = sys::shownPath(step.Source);
        const std::string target = sys::shownPath(step.Target);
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
    // What the batch makes of `step`, at its staging and again at its commit: a staged file
    // keeps no more than its temporary's name, so that a host's files cost little while in
    // flight.
    sys::Error stagingOf(const FileStep& step, sys::Staging& out) {
        if (sys::Error error = parentOf(step.Where, out.Dir)) return error;
        out.Name = step.Where.Below.back();
        out.Shown = sys::shownPath(step.Path);
        out.Data = step.content();
        out.Properties = propertiesOf(step, step.Mode);
        out.InPlace = !step.InPlace.empty();
        out.RemoveDirectory = step.RemoveDirectory;
        return {};
    }

    // The directory of a file to stage. Each is opened (or made) once and kept by its real
    // path, whatever the order of the files: its handle is the cache's to close and open again,
    // and the walk to it from the anchor is made once.
    sys::Error parentOf(const Place& where, sys::Directory& out) {
        if (where.Below.size() < 2) {
            out = where.Anchor;
            return {};
        }
        if (auto it = parents_.find(sys::directoryOf(where)); it != parents_.end()) {
            out = it->second;
            return {};
        }
        out = where.Anchor;
        std::string path = where.Anchor.path();
        for (std::size_t i = 0; i + 1 < where.Below.size(); ++i) {
            const std::string& name = where.Below[i];
            path = sys::joinPath(path, name);
            if (auto it = parents_.find(path); it != parents_.end()) {
                out = it->second;
                continue;
            }
            sys::Directory next;
            if (sys::Error error = openOrMake(out, name, 0755, next)) return error;
            out = parents_.emplace(path, std::move(next)).first->second;
        }
        return {};
    }

    const Plan& plan_;
    std::map<std::string, sys::Directory, std::less<>> parents_;
    sys::Batch batch_;
    // The batch's slot of each staged file and copy, by its index in the plan.
    std::vector<std::uint32_t> fileSlots_;
    std::vector<std::uint32_t> copySlots_;
};

}  // namespace

void applyPlan(const Plan& plan) {
    HostExecutor executor(plan);
    walkPlan(plan, executor);
}

}  // namespace tarnwick::apply
