// The preview of apply: the plan as text, in apply's order, for an operator to read.
#include <sys/stat.h>

#include "apply/apply.h"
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

void writeDirectory(const DirectoryStep& step, mode_t mask, Out& out) {
    std::string mode = "mode " + octalMode(step.Mode & ~mask);
    switch (step.What) {
        case DirectoryStep::Action::Create:
            out.line("create directory " + step.Path + ", " + mode);
            break;
        case DirectoryStep::Action::Recreate: {
            std::string line = "recreate directory " + step.Path + ", " + mode + ", removing ";
            if (step.Removed != "directory") {
                line += "the " + step.Removed + " there";
            } else if (step.RemovedEntries == 0) {
                line += "nothing below it";
            } else {
                line += counted(step.RemovedEntries, "entry", "entries") + " below it: ";
                for (size_t i = 0; i < step.FirstRemoved.size(); ++i) {
                    if (i > 0) line += ", ";
                    line += step.FirstRemoved[i];
                }
                if (step.RemovedEntries > step.FirstRemoved.size()) line += ", ...";
            }
            out.line(line);
            break;
        }
        case DirectoryStep::Action::Skip:
            break;
    }
}

void writeFile(const FileStep& step, mode_t mask, Out& out) {
    if (!step.ParentToCreate.empty()) {
        out.line("create directory " + step.ParentToCreate + ", mode " + octalMode(0755 & ~mask));
    }
    std::string line;
    if (step.What == FileStep::Action::Create) {
        line = "create file " + step.Path + ", mode " + octalMode(step.Mode);
    } else if (step.Present != "regular file") {
        line = "replace " + step.Present + " " + step.Path + " by a file, mode " +
               octalMode(step.Mode);
    } else {
        line = "replace file " + step.Path;
        if (step.PresentMode != step.Mode) {
            line +=
                ", mode " + octalMode(step.PresentMode.value_or(0)) + " -> " + octalMode(step.Mode);
        }
    }
    out.line(line);
    if (!step.ReadError.empty()) sys::log(step.ReadError);
    textdiff::writeUnifiedDiff(step.Old, step.content(), "system: " + step.Path,
                               "yaml: " + step.Path, [&](std::string_view piece) { out(piece); });
}

void writeLink(const LinkStep& step, Out& out) {
    switch (step.What) {
        case LinkStep::Action::Create:
            out.line("create link " + step.Target + " pointing to " + step.Source);
            break;
        case LinkStep::Action::Replace:
            out.line("replace " + step.Present + " " + step.Target + " by a link pointing to " +
                     step.Source);
            break;
        case LinkStep::Action::Skip:
            break;
    }
}

}  // namespace

void writePreview(const Plan& plan, int fd) {
    Out out(fd);
    const mode_t mask = sys::fileCreationMask();
    for (const DirectoryStep& step : plan.Directories) {
        for (const std::string& note : step.Notes) sys::log(note);
        writeDirectory(step, mask, out);
    }
    for (const CopyStep& copy : plan.Copies) {
        if (copy.Exists) out.line("copy " + copy.Path + " to " + copy.Name);
    }
    std::size_t unchanged = 0;
    for (const FileStep& step : plan.Files) {
        for (const std::string& note : step.Notes) sys::log(note);
        if (step.What == FileStep::Action::Unchanged) {
            ++unchanged;
        } else {
            writeFile(step, mask, out);
        }
    }
    if (unchanged > 0) out.line(counted(unchanged, "file", "files") + " unchanged");
    for (const LinkStep& step : plan.Links) writeLink(step, out);
    const std::size_t changes = plan.changes();
    out.line(changes == 0 ? "no changes" : counted(changes, "change", "changes"));
}

}  // namespace tarnwick::apply
