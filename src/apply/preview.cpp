// The preview of apply: the plan's walk with an executor that writes, in apply's order, what
// would change, for an operator to read.
#include <sys/stat.h>

#include "apply/apply.h"
#include "apply/shown.h"
#include "apply/walk.h"
#include "sys/file.h"
#include "sys/host.h"
#include "sys/log.h"
#include "textdiff/textdiff.h"

namespace tarnwick::apply {

namespace {

std::string octalMode(mode_t mode) {
    std::string digits = sys::format("%o", {static_cast<unsigned>(mode)});
    return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return sys::format("%d %s", {count, count == 1 ? one : many});
}

// Writes to the preview's descriptor; a failed write drops the rest silently, as compare's
// report does.
class Out {
  public:
    explicit Out(int fd) : fd_(fd) {}
    void operator()(std::string_view text) {
        if (!failed_) failed_ = sys::writeAll(fd_, text, "standard output").failed();
    }
    void line(std::string_view text) {
        (*this)(text);
        (*this)("\n");
    }

  private:
    int fd_;
    bool failed_ = false;
};

class PreviewExecutor final : public Executor {
  public:
    explicit PreviewExecutor(int fd) : out_(fd), mask_(sys::fileCreationMask()) {}

    void directory(const DirectoryStep& step) override {
        const std::string path = shownPath(step.Path);
        std::string mode = "mode " + octalMode(step.Mode & ~mask_);
        switch (step.What) {
            case DirectoryStep::Action::Create:
                out_.line("create directory " + path + ", " + mode);
                break;
            case DirectoryStep::Action::Recreate: {
                std::string line = "recreate directory " + path + ", " + mode + ", removing ";
                if (step.Removed != "directory") {
                    line += "the " + step.Removed + " there";
                } else if (step.RemovedEntries == 0) {
                    line += "nothing below it";
                } else {
                    line += counted(step.RemovedEntries, "entry", "entries") + " below it: ";
                    for (size_t i = 0; i < step.FirstRemoved.size(); ++i) {
                        if (i > 0) line += ", ";
                        line += shownPath(step.FirstRemoved[i]);
                    }
                    if (step.RemovedEntries > step.FirstRemoved.size()) line += ", ...";
                }
                out_.line(line);
                break;
            }
            case DirectoryStep::Action::Skip:
                break;
        }
    }

    void leftover(const LeftoverStep& step) override {
        out_.line("remove " + step.Path + ", a temporary file that an interrupted run left");
    }

    sys::Error stageCopy(const CopyStep&, std::size_t) override { return {}; }
    sys::Error stageFile(const FileStep&, std::size_t) override { return {}; }

    sys::Error copy(const CopyStep& step, std::size_t) override {
        out_.line("copy " + shownPath(step.Path) + " to " + shownPath(step.Name));
        return {};
    }
    void missingCopy(const CopyStep&) override {}

    void unchanged(const FileStep&) override { ++unchanged_; }

    sys::Error file(const FileStep& step, std::size_t) override {
        const std::string path = shownPath(step.Path);
        if (!step.ParentToCreate.empty()) {
            out_.line("create directory " + shownPath(step.ParentToCreate) + ", mode " +
                      octalMode(0755 & ~mask_));
        }
        std::string line;
        if (step.What == FileStep::Action::Create) {
            line = "create file " + path + ", mode " + octalMode(step.Mode);
        } else if (step.Present != "regular file") {
            line =
                "replace " + step.Present + " " + path + " by a file, mode " + octalMode(step.Mode);
        } else {
            line = "replace file " + path;
            if (!step.InPlace.empty()) line += " in place (" + step.InPlace + ")";
            if (step.PresentMode != step.Mode) {
                line += ", mode " + octalMode(step.PresentMode.value_or(0)) + " -> " +
                        octalMode(step.Mode);
            }
            if (step.OwnerChange) line += ", owner " + *step.OwnerChange;
        }
        if (step.Secret) {
            out_.line(line + " (contents not shown)");
            return {};
        }
        out_.line(line);
        textdiff::writeUnifiedDiff(step.Old, step.content(), "system: " + path, "yaml: " + path,
                                   [&](std::string_view piece) { out_(piece); });
        return {};
    }

    void endFiles() override {
        if (unchanged_ > 0) out_.line(counted(unchanged_, "file", "files") + " unchanged");
    }

    void stopped(const std::string&, const std::vector<std::string>&) override {}

    void link(const LinkStep& step) override {
        const std::string source = shownPath(step.Source);
        const std::string target = shownPath(step.Target);
        if (!step.ParentToCreate.empty() && step.What != LinkStep::Action::Skip) {
            out_.line("create directory " + shownPath(step.ParentToCreate) + ", mode " +
                      octalMode(0755 & ~mask_));
        }
        switch (step.What) {
            case LinkStep::Action::Create:
                out_.line("create link " + target + " pointing to " + source);
                break;
            case LinkStep::Action::Replace:
                out_.line("replace " + step.Present + " " + target + " by a link pointing to " +
                          source);
                break;
            case LinkStep::Action::Skip:
                break;
        }
    }

    void end(std::size_t changes) override {
        out_.line(changes == 0 ? "no changes" : counted(changes, "change", "changes"));
    }

  private:
    Out out_;
    mode_t mask_;
    std::size_t unchanged_ = 0;
};

}  // namespace

std::size_t writePreview(const Plan& plan, int fd) {
    PreviewExecutor executor(fd);
    return walkPlan(plan, executor);
}

}  // namespace tarnwick::apply
