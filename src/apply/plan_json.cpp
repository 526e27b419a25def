// The plan as JSON: the preview's changes written for programs, with the values the text puts
// in words as keys of their own.
#include <array>

#include "apply/preview.h"
#include "json/json.h"
#include "sys/file.h"
#include "textdiff/textdiff.h"

namespace tarnwick::apply {

namespace {

// The version of the document's layout; a reader checks it before anything else.
constexpr std::uint64_t kFormat = 1;

// The value of the kind is the index into the table, so each name must stand at its enumerator's
// position. A kind added in the middle without its name here would shift the names after it, and
// one past the tenth would read beyond the array.
std::string_view kindName(Change::Kind kind) {
    static constexpr std::array<std::string_view, 10> kNames = {
        "create_directory",
        "recreate_directory",
        "update_directory",
        "remove_leftover",
        "copy",
        "create_file",
        "replace_file",
        "update_file",
        "create_link",
        "replace_link",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

class JsonWriter final : public ChangeWriter {
  public:
    // Opens the document and leaves the "changes" array open, so change() can append to it until
    // finish() closes it. The header's notes are copied first, which puts them ahead of those the
    // walk adds.
    JsonWriter(int fd, const PlanHeader& header)
        : writer_([fd, failed = false](std::string_view piece) mutable {
              // A failed write drops the rest, as the text form's does.
              if (!failed) failed = sys::writeAll(fd, piece, "standard output").failed();
          }),
          notes_(header.Notes) {
        writer_.beginObject();
        writer_.key("format");
        writer_.number(kFormat);
        writer_.key("version");
        writer_.string(header.Version);
        writer_.key("document");
        writer_.string(header.Document);
        writer_.key("changes");
        writer_.beginArray();
    }

    void change(const Change& change) override {
        writer_.beginObject(json::Writer::Layout::Inline);
        member("kind", kindName(change.What));
        member("path", change.Path);
        if (!change.Present.empty()) member("present", change.Present);
        // "new" is written only where it differs: 0600 to 0640 gives both keys, while a file that
        // stays 0644 gives "old" alone. With neither mode known the key is left out.
        if (change.OldMode || change.NewMode) {
            writer_.key("mode");
            writer_.beginObject(json::Writer::Layout::Inline);
            if (change.OldMode) member("old", octalMode(*change.OldMode));
            if (change.NewMode && change.NewMode != change.OldMode) {
                member("new", octalMode(*change.NewMode));
            }
            writer_.endObject();
        }
        if (change.Owner) {
            writer_.key("owner");
            writer_.beginObject(json::Writer::Layout::Inline);
            // An entry that the plan creates has no old owner, so only "new" appears for it.
            if (!change.Owner->Old.empty()) member("old", change.Owner->Old);
            member("new", change.Owner->New);
            writer_.endObject();
        }
        if (change.Writes) contents(change);
        if (!change.To.empty()) member("to", change.To);
        if (!change.Source.empty()) member("source", change.Source);
        if (!change.InPlace.empty()) member("in_place", change.InPlace);
        // A count of 0 is written too, for an empty directory. Over a regular file the key is
        // absent, as nothing can lie below one.
        if (change.What == Change::Kind::RecreateDirectory && change.Present == "directory") {
            writer_.key("removed_entries");
            writer_.number(change.RemovedEntries);
        }
        writer_.endObject();
    }

    // Notes arrive while the "changes" array is still open, so they wait here for finish().
    void note(const std::string& text) override { notes_.push_back(text); }

    void filesDone(std::size_t unchanged) override { unchanged_ = unchanged; }

    // Ends the document; `unchanged` is false where the plan was not walked.
    void finish(const std::vector<std::string>& problems, bool walked) {
        // Must run once, after the walk: it closes the array and the object that the constructor
        // opened.
        writer_.endArray();
        if (walked) {
            writer_.key("unchanged_files");
            writer_.number(unchanged_);
        }
        strings("problems", problems);
        strings("notes", notes_);
        writer_.endObject();
        writer_.finish();
    }

    void end(std::size_t) override {}

  private:
    void member(std::string_view key, std::string_view value) {
        writer_.key(key);
        writer_.string(value);
    }

    void strings(std::string_view key, const std::vector<std::string>& values) {
        writer_.key(key);
        writer_.beginArray();
        for (const std::string& value : values) writer_.string(value);
        writer_.endArray();
    }

    // How many lines the new contents add and remove, and their diff unless it is withheld.
    void contents(const Change& change) {
        // Every edit that is not an Add counts as a removed line. From a, b, c to a, B, c, d there
        // are three edits: two added, so 3 - 2 = 1 removed.
        const textdiff::EditScript script = textdiff::editScript(change.Old, change.New);
        std::uint64_t added = 0;
        for (const textdiff::Edit& edit : script) added += edit.kind == textdiff::Edit::Kind::Add;
        writer_.key("lines_added");
        writer_.number(added);
        writer_.key("lines_removed");
        writer_.number(script.size() - added);
        // The counts stay even for withheld contents; only the diff is replaced by the flag.
        if (change.Withheld) {
            writer_.key("withheld");
            writer_.boolean(true);
            return;
        }
        // Equal contents, such as an empty file put in place of a directory, give two zero counts
        // and no "diff" key.
        if (script.empty()) return;
        const std::string path(change.Path);
        member("diff", textdiff::unifiedReport(change.Old, change.New, script, "system: " + path,
                                               "yaml: " + path));
    }

    json::Writer writer_;
    std::vector<std::string> notes_;
    std::size_t unchanged_ = 0;
};

}  // namespace

// A plan with problems is not walked: the array stays empty and 0 is returned, but finish() still
// runs so that the document is complete.
std::size_t writePlanJson(const Plan& plan, int fd, const PlanHeader& header) {
    JsonWriter writer(fd, header);
    const bool walked = plan.Problems.empty();
    const std::size_t changes = walked ? previewPlan(plan, writer) : 0;
    writer.finish(plan.Problems, walked);
    return changes;
}

}  // namespace tarnwick::apply
