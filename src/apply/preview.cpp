// The preview of apply: the plan's walk with an executor that hands each change, in apply's
// order, to a writer; and the writer of the text an operator reads.
#include "apply/preview.h"

#include <sys/stat.h>

#include "apply/walk.h"
#include "sys/file.h"
#include "sys/host.h"
#include "sys/log.h"
#include "sys/shown.h"
#include "textdiff/textdiff.h"

namespace tarnwick::apply {

namespace {

// The walk's steps as changes: what each step would change, and nothing of how.
class PreviewExecutor final : public Executor {
  public:
    // The umask is read once, so every directory in one preview is shown under the same mask. The
    // writer is only referred to and must outlive the executor.
    explicit PreviewExecutor(ChangeWriter& writer)
        : writer_(writer), mask_(sys::fileCreationMask()) {}

    void note(const std::string& text) override { writer_.note(text); }

    void directory(const DirectoryStep& step) override {
        // A new directory is shown with the mode left after the umask: 0777 under 022 becomes
        // 0755. An update replaces this value below.
        Change change{.Path = step.Path, .NewMode = step.Mode & ~mask_};
        // Points into the step and copies nothing, so the plan must live until the writer is done
        // with the change; null means that the owner is not touched.
        change.Owner = step.Owner ? &*step.Owner : nullptr;
        switch (step.What) {
            case DirectoryStep::Action::Create:
                change.What = Change::Kind::CreateDirectory;
                break;
            case DirectoryStep::Action::Recreate:
                change.What = Change::Kind::RecreateDirectory;
                change.Present = step.Removed;
                change.RemovedEntries = step.RemovedEntries;
                change.FirstRemoved = &step.FirstRemoved;
                break;
            case DirectoryStep::Action::Update:
                change.What = Change::Kind::UpdateDirectory;
                change.OldMode = step.PresentMode;
                // The full mode, without the umask. Where the present mode is not known, the value
                // set above must be cleared, or the update would claim a mode change with no old
                // mode to compare.
                change.NewMode = step.PresentMode ? std::optional(step.Mode) : std::nullopt;
                break;
            case DirectoryStep::Action::Skip:
                // Leaves before the writer is called, so a directory that needs nothing is not
                // listed.
                return;
        }
        writer_.change(change);
    }

    void leftover(const LeftoverStep& step) override {
        writer_.change({.What = Change::Kind::RemoveLeftover, .Path = step.Path});
    }

    // Staging changes nothing that a reader should see. Reporting success lets the walk go on to
    // copy() and file(), which do name the changes.
    sys::Error stageCopy(const CopyStep&, std::size_t) override { return {}; }
    sys::Error stageFile(const FileStep&, std::size_t) override { return {}; }

    sys::Error copy(const CopyStep& step, std::size_t) override {
        writer_.change({.What = Change::Kind::Copy, .Path = step.Path, .To = step.Name});
        return {};
    }
    // Nothing is there to copy, so nothing is listed.
    void missingCopy(const CopyStep&) override {}

    // Matching files are only counted; endFiles() hands the writer their number in one go.
    void unchanged(const FileStep&) override { ++unchanged_; }

    void update(const FileStep& step) override {
        Change change{.What = Change::Kind::UpdateFile, .Path = step.Path};
        change.OldMode = step.PresentMode;
        // Only a mode that differs is passed on: 0666 to 0644 gives both values, while equal modes
        // give the old one alone, as when only the owner changes.
        change.NewMode = step.PresentMode != step.Mode ? std::optional(step.Mode) : std::nullopt;
        change.Owner = step.Owner ? &*step.Owner : nullptr;
        writer_.change(change);
    }

    sys::Error file(const FileStep& step, std::size_t) override {
        // The parent comes first, as a change of its own. Of two files in one missing directory,
        // only the first step carries it, so the directory is listed once.
        if (!step.ParentToCreate.empty()) madeParent(step.ParentToCreate);
        Change change{.Path = step.Path, .NewMode = step.Mode};
        change.Owner = step.Owner ? &*step.Owner : nullptr;
        change.Writes = true;
        change.Old = step.Old;
        change.New = step.content();
        // Both writers obey this flag: the text form prints a remark in place of the diff, the
        // JSON form keeps only the line counts.
        change.Withheld = step.Secret;
        if (step.What == FileStep::Action::Create) {
            change.What = Change::Kind::CreateFile;
        } else {
            change.What = Change::Kind::ReplaceFile;
            change.Present = step.Present;
            // Unset where the old entry has no mode to compare, as with a symbolic link; the
            // change then carries the new mode alone.
            change.OldMode = step.PresentMode;
            change.InPlace = step.InPlace;
        }
        writer_.change(change);
        return {};
    }

    // The text form prints the count at this point, while the JSON form holds it until its array
    // is closed.
    void endFiles() override { writer_.filesDone(unchanged_); }

    void stopped(const std::string&, const std::vector<std::string>&) override {}

    void link(const LinkStep& step) override {
        if (step.What == LinkStep::Action::Skip) return;
        if (!step.ParentToCreate.empty()) madeParent(step.ParentToCreate);
        // Target is the link's own path and Source is what it points to, so Target becomes the
        // change's Path.
        Change change{.Path = step.Target, .Source = step.Source};
        if (step.What == LinkStep::Action::Create) {
            change.What = Change::Kind::CreateLink;
        } else {
            change.What = Change::Kind::ReplaceLink;
            change.Present = step.Present;
        }
        writer_.change(change);
    }

    void end(std::size_t changes) override { writer_.end(changes); }

  private:
    // The directory made for a file or link, with its missing ancestors.
    void madeParent(const std::string& path) {
        // One change stands for the whole chain: for "a/b/new" only "a/b" is listed, even if "a"
        // is missing too. The mode is 0755 less the umask, so 0700 under 077.
        writer_.change(
            {.What = Change::Kind::CreateDirectory, .Path = path, .NewMode = 0755 & ~mask_});
    }

    ChangeWriter& writer_;
    mode_t mask_;
    std::size_t unchanged_ = 0;
};

// Gives "1 file" for one and the plural for any other number, 0 included.
std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    return sys::format("%d %s", {count, count == 1 ? one : many});
}

// Writes to the preview's descriptor; a failed write drops the rest silently, as compare's
// report does.
class Out {
  public:
    explicit Out(int fd) : fd_(fd) {}
    void operator()(std::string_view text) {
        // The first failure sticks, so the output is cut off at one point and never goes on after
        // a gap.
        if (!failed_) failed_ = sys::writeAll(fd_, text, "standard output").failed();
    }
    void line(std::string_view text) {
        (*this)(text);
        (*this)("\n");
    }

  private:
    // Borrowed from the caller; nothing here closes it.
    int fd_;
    bool failed_ = false;
};

// The text form: one line per change, the diff of a file's contents below its line.
class TextWriter final : public ChangeWriter {
  public:
    explicit TextWriter(int fd) : out_(fd) {}

    void change(const Change& change) override {
        // Paths are escaped before they are printed, as a file name can hold control characters.
        // The mode text is for entries that are new in their place; changes to an existing one go
        // through metadata(), which also shows the old values.
        const std::string path = sys::shownPath(change.Path);
        const std::string mode = change.NewMode ? ", mode " + octalMode(*change.NewMode) : "";
        switch (change.What) {
            case Change::Kind::CreateDirectory:
                return out_.line("create directory " + path + mode);
            case Change::Kind::RecreateDirectory:
                return out_.line("recreate directory " + path + mode + ", removing " +
                                 removed(change));
            case Change::Kind::UpdateDirectory:
                return out_.line("update directory " + path + metadata(change));
            case Change::Kind::RemoveLeftover:
                return out_.line("remove " + path +
                                 ", a temporary file that an interrupted run left");
            case Change::Kind::Copy:
                return out_.line("copy " + path + " to " + sys::shownPath(change.To));
            case Change::Kind::CreateFile:
                return file(change, "create file " + path + mode);
            case Change::Kind::ReplaceFile:
                // Whatever stood here was not a regular file, so there is no old mode worth
                // comparing and only the new one is printed, as for a created file.
                if (change.Present != "regular file") {
                    return file(change, "replace " + std::string(change.Present) + " " + path +
                                            " by a file" + mode);
                }
                // A non-empty InPlace gives the text in the parentheses after "in place"; an empty
                // one adds nothing.
                return file(change, "replace file " + path +
                                        (change.InPlace.empty()
                                             ? std::string()
                                             : " in place (" + std::string(change.InPlace) + ")") +
                                        metadata(change));
            case Change::Kind::UpdateFile:
                return out_.line("update file " + path + metadata(change));
            case Change::Kind::CreateLink:
                return out_.line("create link " + path + " pointing to " +
                                 sys::shownPath(change.Source));
            case Change::Kind::ReplaceLink:
                return out_.line("replace " + std::string(change.Present) + " " + path +
                                 " by a link pointing to " + sys::shownPath(change.Source));
        }
    }

    void filesDone(std::size_t unchanged) override {
        // Says nothing at all for 0, so a plan without matching files gets no such line.
        if (unchanged > 0) out_.line(counted(unchanged, "file", "files") + " unchanged");
    }

    void end(std::size_t changes) override {
        out_.line(changes == 0 ? "no changes" : counted(changes, "change", "changes"));
    }

  private:
    // ", mode OLD -> NEW" where the mode changes, ", owner OLD -> NEW" where the owner does.
    static std::string metadata(const Change& change) {
        // The comma is added only when there is something to say, so an update with no visible
        // difference leaves no dangling separator.
        const std::string text = propertiesChange(change.OldMode, change.NewMode, change.Owner);
        return text.empty() ? text : ", " + text;
    }

    static std::string removed(const Change& change) {
        // Tells three cases apart: something other than a directory, an empty directory, and one
        // with entries, which are counted and partly named.
        if (change.Present != "directory") return "the " + std::string(change.Present) + " there";
        if (change.RemovedEntries == 0) return "nothing below it";
        std::string text = counted(change.RemovedEntries, "entry", "entries") + " below it: ";
        for (std::size_t i = 0; i < change.FirstRemoved->size(); ++i) {
            if (i > 0) text += ", ";
            text += sys::shownPath((*change.FirstRemoved)[i]);
        }
        // FirstRemoved may list fewer names than the count. With 5 entries and 3 names the text
        // reads "5 entries below it: a, b, c, ...".
        if (change.RemovedEntries > change.FirstRemoved->size()) text += ", ...";
        return text;
    }

    // The change's line and the diff of its contents. A diff that holds control characters (a
    // file's owner may have written any bytes) is shown escaped, and the line says so.
    void file(const Change& change, const std::string& line) {
        // Comes before the contents are looked at, so no part of a withheld file can reach the
        // output, not even through the remark about escaping.
        if (change.Withheld) return out_.line(line + " (contents not shown)");
        const std::string path = sys::shownPath(change.Path);
        const std::string oldLabel = "system: " + path;
        const std::string newLabel = "yaml: " + path;
        // With no control characters on either side the diff cannot hold any, since its labels use
        // the escaped path. It can then be written piece by piece without being built in memory
        // first.
        if (!sys::holdsControls(change.Old) && !sys::holdsControls(change.New)) {
            out_.line(line);
            textdiff::writeUnifiedDiff(change.Old, change.New, oldLabel, newLabel,
                                       [&](std::string_view piece) { out_(piece); });
            return;
        }
        // Here the diff is built whole, because the line printed above it must already say whether
        // it is escaped. Control characters in lines too far from an edit to appear in the diff do
        // not count: such a report is printed as it is.
        const std::string report =
            textdiff::unifiedDiff(change.Old, change.New, oldLabel, newLabel);
        if (!sys::holdsControls(report)) {
            out_.line(line);
            return out_(report);
        }
        out_.line(line + " (escaped: " + std::string(sys::kShownTextNote) + ")");
        out_(sys::shownText(report));
    }

    Out out_;
};

}  // namespace

// Both forms come through here, so they list the same changes in the same order and return the
// same count.
std::size_t previewPlan(const Plan& plan, ChangeWriter& writer) {
    PreviewExecutor executor(writer);
    return walkPlan(plan, executor);
}

// The closing line with the count is printed by the writer's end(), so nothing is left to do after
// the walk.
std::size_t writePreview(const Plan& plan, int fd) {
    TextWriter writer(fd);
    return previewPlan(plan, writer);
}

}  // namespace tarnwick::apply
