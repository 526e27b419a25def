// The walk of a plan: directories, leftovers, copies and files staged then put in place, links.
#include "apply/walk.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "sys/log.h"
#include "sys/shown.h"

namespace tarnwick::apply {

namespace {

void logNotes(const std::vector<std::string>& notes, Executor& executor) {
    for (const std::string& note : notes) {
        sys::log(note);
        executor.note(note);
    }
}

}  // namespace

std::size_t walkPlan(const Plan& plan, Executor& executor) {
    std::size_t changes = 0;
    executor.beginDirectories();
    for (const DirectoryStep& step : plan.Directories) {
        logNotes(step.Notes, executor);
        executor.directory(step);
        if (step.What != DirectoryStep::Action::Skip) ++changes;
    }

    executor.beginFiles();
    for (const LeftoverStep& step : plan.Leftovers) {
        executor.leftover(step);
        ++changes;
    }
    // Everything is staged before anything is put in place; the first copy or file that
    // cannot be made stops the walk before its entry: no file is replaced without its copy.
    std::size_t stop = plan.Files.size();
    std::string failure;
    for (std::size_t i = 0; i < plan.Copies.size(); ++i) {
        const CopyStep& step = plan.Copies[i];
        if (!step.Exists) continue;
        if (sys::Error error = executor.stageCopy(step, i)) {
            if (step.File < stop) {
                stop = step.File;
                failure =
                    sys::format("copy of %s failed: %s; %s left as it was",
                                {sys::shownPath(step.Path), error, sys::shownPath(step.Path)});
            }
        }
    }
    // Files are staged a directory at a time, whatever order the document lists them in: a
    // directory's handle is then taken once for its files, not once for each file. A failure
    // still stops the walk at the first file, in the document's order, that could not be made.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < stop; ++i) {
        const FileStep::Action what = plan.Files[i].What;
        if (what != FileStep::Action::Unchanged && what != FileStep::Action::Update) {
            order.push_back(i);
        }
    }
    {
        std::vector<std::string> parents(stop);
        for (std::size_t i : order) parents[i] = sys::directoryOf(plan.Files[i].Where);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return parents[a] < parents[b]; });
    }
    for (std::size_t i : order) {
        if (i >= stop) continue;
        if (sys::Error error = executor.stageFile(plan.Files[i], i)) {
            stop = i;
            failure = error.message();
        }
    }
    if (sys::Error error = executor.flush()) {
        stop = 0;
        failure = error.message();
    }
    std::size_t copied = 0;  // the copies put at their names
    for (; copied < plan.Copies.size(); ++copied) {
        const CopyStep& step = plan.Copies[copied];
        if (step.File >= stop) break;
        if (!step.Exists) {
            executor.missingCopy(step);
            continue;
        }
        if (sys::Error error = executor.copy(step, copied)) {
            stop = step.File;
            failure = sys::format("copy of %s failed: %s; %s left as it was",
                                  {sys::shownPath(step.Path), error, sys::shownPath(step.Path)});
            break;
        }
        ++changes;
    }
    for (std::size_t i = 0; i < stop; ++i) {
        const FileStep& step = plan.Files[i];
        logNotes(step.Notes, executor);
        if (step.What == FileStep::Action::Unchanged) {
            executor.unchanged(step);
            continue;
        }
        if (step.What == FileStep::Action::Update) {
            executor.update(step);
            ++changes;
            continue;
        }
        if (sys::Error error = executor.file(step, i)) {
            stop = i;
            failure = error.message();
            break;
        }
        ++changes;
        if (!step.ParentToCreate.empty()) ++changes;
    }
    // A copy is made for the file it goes with: the copies of files left as they were go.
    for (std::size_t i = 0; i < copied; ++i) {
        const CopyStep& step = plan.Copies[i];
        if (step.Exists && step.File >= stop) {
            executor.withdrawCopy(step, i);
            --changes;
        }
    }
    executor.endFiles();
    if (stop < plan.Files.size()) {
        std::vector<std::string> undone;
        for (std::size_t i = stop; i < plan.Files.size(); ++i) {
            if (plan.Files[i].What != FileStep::Action::Unchanged) {
                undone.push_back("file " + sys::shownPath(plan.Files[i].Path));
            }
        }
        for (const LinkStep& step : plan.Links) {
            if (step.What != LinkStep::Action::Skip)
                undone.push_back("link " + sys::shownPath(step.Target));
        }
        executor.stopped(failure, undone);
        return changes;
    }

    executor.beginLinks();
    for (const LinkStep& step : plan.Links) {
        executor.link(step);
        if (step.What != LinkStep::Action::Skip) ++changes;
        if (!step.ParentToCreate.empty()) ++changes;
    }
    executor.end(changes);
    return changes;
}

std::string propertiesChange(std::optional<mode_t> from, std::optional<mode_t> to,
                             const OwnerChange* owner) {
    std::string text;
    if (from && to && *from != *to) text = "mode " + octalMode(*from) + " -> " + octalMode(*to);
    if (owner && !owner->Old.empty()) {
        text += (text.empty() ? "owner " : ", owner ") + owner->Old + " -> " + owner->New;
    }
    return text;
}

}  // namespace tarnwick::apply
