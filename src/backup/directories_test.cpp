// Capturing directories: which listed paths are kept and what is logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "support/support.h"
#include "sys/log.h"

namespace tarnwick::backup {
namespace {

using ::testing::ElementsAre;

// Entries keep their order, and the directory listed twice is kept twice. User and group are not
// compared, as they depend on who runs the test.
TEST(ReadDirectories, KeepsEveryPathThatIsNotMissingReducedToItsPath) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "etc");
    testing::putFile(dir / "file", "x");
    std::filesystem::create_directory_symlink(dir / "etc", dir / "link");
    // The link itself exists, but links are followed, so its missing target makes it count as
    // missing.
    std::filesystem::create_directory_symlink(dir / "gone", dir / "dangling");

    document::ButaneYamlConfig config;
    // A regular file is kept because the kind of what is found is not checked. "file/below" fails
    // with "not a directory", and only a missing path is dropped. The empty path counts as
    // missing.
    config.Storage.Directories = {
        {.Path = dir / "etc", .Mode = "0700", .Overwrite = true},
        {.Path = dir / "missing", .Mode = "", .Overwrite = false},
        {.Path = dir / "file", .Mode = "", .Overwrite = false},
        {.Path = dir / "link", .Mode = "", .Overwrite = false},
        {.Path = dir / "dangling", .Mode = "", .Overwrite = false},
        {.Path = dir / "file/below",
         .Mode = "",
         .Overwrite = false},  // not a directory: not missing either
        {.Path = "", .Mode = "", .Overwrite = false},
        {.Path = dir / "etc", .Mode = "", .Overwrite = false},
    };
    sys::LogCapture log;
    ReadDirectories(config, {});

    EXPECT_THAT(
        log.lines(),
        ElementsAre("Directory exists: " + dir / "etc",
                    "Directory does not exist: " + dir / "missing",
                    "Directory exists: " + dir / "file", "Directory exists: " + dir / "link",
                    "Directory does not exist: " + dir / "dangling",
                    "Directory exists: " + dir / "file/below",
                    "Directory does not exist: ", "Directory exists: " + dir / "etc"));
    // Each kept entry keeps the document's mode and overwrite flag.
    std::vector<std::string> kept;
    for (const document::DirectoryEntry& entry : config.Storage.Directories) {
        // An empty mode still leaves the separating space, hence the expected "path " with a space
        // at its end.
        kept.push_back(entry.Path + " " + entry.Mode + (entry.Overwrite ? " overwrite" : ""));
    }
    EXPECT_THAT(kept, ElementsAre(dir / "etc" + " 0700 overwrite", dir / "file" + " ",
                                  dir / "link" + " ", dir / "file/below" + " ", dir / "etc" + " "));
}

TEST(ReadDirectories, AnEmptyListLogsNothing) {
    document::ButaneYamlConfig config;
    sys::LogCapture log;
    // Neither a summary nor any other line is logged when there is nothing to look at.
    ReadDirectories(config, {});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(config.Storage.Directories.empty());
}

}  // namespace
}  // namespace tarnwick::backup
