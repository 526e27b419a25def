// The walk of a plan, with a recording executor: where it stops when a file cannot be put in
// place, which copies it takes back, and what it names as not applied.
#include "apply/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAreArray;

// Records each call as a line; fails the calls it is told to.
class Recorder final : public Executor {
  public:
    std::vector<std::string> calls;
    std::optional<std::size_t> failFile;  // the index of the file whose commit fails
    bool failFlush = false;
    std::vector<std::string> staged;         // the files staged, in the order staged
    std::vector<std::size_t> failStaging{};  // the indexes of the files that cannot be staged

    void directory(const DirectoryStep& step) override { calls.push_back("dir " + step.Path); }
    void leftover(const LeftoverStep& step) override { calls.push_back("leftover " + step.Path); }
    sys::Error stageCopy(const CopyStep&, std::size_t) override { return {}; }
    sys::Error stageFile(const FileStep& step, std::size_t index) override {
        staged.emplace_back(step.Path);
        if (std::find(failStaging.begin(), failStaging.end(), index) != failStaging.end()) {
            return sys::Error::text("open " + std::string(step.Path) + ": no space");
        }
        return {};
    }
    sys::Error flush() override {
        if (failFlush) return sys::Error::text("sync /: input/output error");
        return {};
    }
    sys::Error copy(const CopyStep& step, std::size_t) override {
        calls.push_back("copy " + step.Path);
        return {};
    }
    void missingCopy(const CopyStep& step) override { calls.push_back("no copy " + step.Path); }
    void unchanged(const FileStep& step) override {
        calls.push_back("unchanged " + std::string(step.Path));
    }
    void update(const FileStep& step) override {
        calls.push_back("update " + std::string(step.Path));
    }
    sys::Error file(const FileStep& step, std::size_t index) override {
        if (failFile == index)
            return sys::Error::text("rename " + std::string(step.Path) + ": no space");
        calls.push_back("file " + std::string(step.Path));
        return {};
    }
    void withdrawCopy(const CopyStep& step, std::size_t) override {
        calls.push_back("withdraw " + step.Path);
    }
    void stopped(const std::string& failure, const std::vector<std::string>& undone) override {
        std::string line = "stopped " + failure + "; not applied:";
        for (const std::string& change : undone) line += " " + change;
        calls.push_back(line);
    }
    void link(const LinkStep& step) override { calls.push_back("link " + step.Target); }
    void end(std::size_t changes) override { calls.push_back("end " + std::to_string(changes)); }
};

// Files a to d, copies of a, b and d (a file with a copy marked, d's not found), a link.
Plan samplePlan() {
    Plan plan;
    for (const char* path : {"a", "b", "c", "d"}) {
        FileStep step;
        step.Path = path;
        plan.Files.push_back(std::move(step));
    }
    auto copy = [](const char* path, std::size_t file, bool exists) {
        CopyStep step;
        step.Path = path;
        step.File = file;
        step.Exists = exists;
        return step;
    };
    plan.Copies = {copy("a", 0, true), copy("b", 1, true), copy("d", 3, false)};
    LinkStep link;
    link.Target = "l";
    link.What = LinkStep::Action::Create;
    plan.Links.push_back(std::move(link));
    return plan;
}

TEST(WalkPlan, AFailureAtCommitTakesBackTheCopiesOfFilesLeftAsTheyWereAndNamesThem) {
    struct Case {
        const char* name;
        std::optional<std::size_t> failFile;
        bool failFlush;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"nothing fails",
         std::nullopt,
         false,
         {"copy a", "copy b", "no copy d", "file a", "file b", "file c", "file d", "link l",
          "end 7"}},
        // b's copy was made for a replacement that did not happen.
        {"the second file",
         1,
         false,
         {"copy a", "copy b", "no copy d", "file a", "withdraw b",
          "stopped rename b: no space; not applied: file b file c file d link l"}},
        {"the first file",
         0,
         false,
         {"copy a", "copy b", "no copy d", "withdraw a", "withdraw b",
          "stopped rename a: no space; not applied: file a file b file c file d link l"}},
        {"a file without a copy",
         2,
         false,
         {"copy a", "copy b", "no copy d", "file a", "file b",
          "stopped rename c: no space; not applied: file c file d link l"}},
        // Nothing is in place before the staged files are on stable storage.
        {"the sync before any commit",
         std::nullopt,
         true,
         {"stopped sync /: input/output error; not applied: file a file b file c file d link l"}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.failFile = c.failFile;
        recorder.failFlush = c.failFlush;
        walkPlan(samplePlan(), recorder);
        EXPECT_THAT(recorder.calls, ElementsAreArray(c.calls)) << c.name;
    }
}

// Files are staged a directory at a time, whatever order the document gives them; a failure
// still stops the walk at the first file in the document's order that could not be staged.
TEST(WalkPlan, StagesADirectoryAtATimeAndStopsAtTheFirstFileThatFailsInTheDocumentsOrder) {
    auto plan = [] {
        Plan out;
        for (const char* path : {"/y/a", "/x/b", "/y/c", "/x/d"}) {
            FileStep step;
            step.Path = path;
            step.Where.Below = {std::string(1, path[1]), std::string(1, path[3])};
            out.Files.push_back(std::move(step));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> failStaging;
        std::vector<std::string> staged;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"nothing fails",
         {},
         {"/x/b", "/x/d", "/y/a", "/y/c"},
         {"file /y/a", "file /x/b", "file /y/c", "file /x/d", "end 4"}},
        // The files after /x/b in the document are not staged; /y/a, before it, still is.
        {"a file of the first directory",
         {1},
         {"/x/b", "/y/a"},
         {"file /y/a", "stopped open /x/b: no space; not applied: file /x/b file /y/c file /x/d"}},
        // /x/d fails first; /y/a, earlier in the document, then fails too and is the one named.
        {"two failures",
         {3, 0},
         {"/x/b", "/x/d", "/y/a"},
         {"stopped open /y/a: no space; not applied: file /y/a file /x/b file /y/c file /x/d"}},
        {"a later file staged first",
         {3},
         {"/x/b", "/x/d", "/y/a", "/y/c"},
         {"file /y/a", "file /x/b", "file /y/c",
          "stopped open /x/d: no space; not applied: "
          "file /x/d"}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.failStaging = c.failStaging;
        walkPlan(plan(), recorder);
        EXPECT_THAT(recorder.staged, ElementsAreArray(c.staged)) << c.name;
        EXPECT_THAT(recorder.calls, ElementsAreArray(c.calls)) << c.name;
    }
}

}  // namespace
}  // namespace tarnwick::apply
