// Restoring files: exact modes under any mask, replacing links and empty directories, the
// uncommented proxy file, and refusals that end the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apply/apply.h"
#include "support/support.h"
#include "sys/tree.h"

namespace tarnwick::apply {
namespace {

using ::testing::ElementsAre;
using namespace testing;

// The proxy file lies in the scratch directory.
const sys::Environment host{.proxy = "proxy", .now = [] { return std::tm{}; }};

// Plans the files as the host stands now and writes them; the log lines of the files.
std::vector<std::string> restore(std::vector<document::FileEntry> files) {
    document::ButaneYamlConfig config;
    config.Storage.Files = std::move(files);
    Plan plan = planApply(config, host);
    EXPECT_THAT(plan.Problems, ::testing::IsEmpty());
    return logOf([&] { applyPlan(plan); }, "Restoring ");
}

TEST(RestoreConfigs, WritesExactModesWhateverTheMask) {
    for (mode_t umask : {022, 077}) {
        WorkDir scratch;
        ScopedUmask mask(umask);
        putFile("existing", "old", 0666);
        std::vector<std::string> lines = restore({
            {"existing", "0644", {"new\n"}, false},
            {"zero", "0", {"z"}, false},
            {"hexzero", "0x0", {"z"}, false},
            {"missing-mode", "", {""}, false},
            {"decimal", "644", {"d"}, false},
            {"octal-setuid-digit", "04755", {"s"}, false},
            {"setuid", "0x8001ed", {"s"}, false},
            {"deep/er/file", "0600", {"f"}, false},
        });
        EXPECT_THAT(lines,
                    ElementsAre("File written from YAML config: existing",
                                "File written from YAML config: zero",
                                "File written from YAML config: hexzero",
                                "Invalid or no mode setted for missing-mode, using default.",
                                "File written from YAML config: missing-mode",
                                "mode 644 of decimal is octal 1204; write \"0644\" for rw-r--r--",
                                "File written from YAML config: decimal",
                                "mode 04755 of octal-setuid-digit applies as 0755: its 4000 digit "
                                "sets no bit",
                                "File written from YAML config: octal-setuid-digit",
                                "File written from YAML config: setuid",
                                "File written from YAML config: deep/er/file"));
        EXPECT_EQ(fileContent("existing"), "new\n");
        EXPECT_EQ(modeOf("existing"), 0644);
        // A mode that reads as 0 is 0000, as written.
        EXPECT_EQ(modeOf("zero"), 0);
        EXPECT_EQ(modeOf("hexzero"), 0);
        EXPECT_EQ(fileContent("missing-mode"), "");
        EXPECT_EQ(modeOf("missing-mode"), 0644);
        EXPECT_EQ(modeOf("decimal"), 0204);
        EXPECT_EQ(modeOf("octal-setuid-digit"), 0755);
        EXPECT_EQ(modeOf("setuid"), 04755);
        EXPECT_EQ(modeOf("deep"), 0755 & ~umask);
        EXPECT_EQ(modeOf("deep/er"), 0755 & ~umask);
        EXPECT_EQ(modeOf("deep/er/file"), 0600);
        // No temporary file is left beside the written ones.
        EXPECT_THAT(namesIn("."),
                    ElementsAre("decimal", "deep", "existing", "hexzero", "missing-mode",
                                "octal-setuid-digit", "setuid", "zero"));
    }
}

TEST(RestoreConfigs, ReplacesLinksAndEmptyDirectoriesAndUncommentsOnlyTheProxyPath) {
    WorkDir scratch;
    ASSERT_FALSE(sys::makeDirectories("emptydir", 0755));
    putFile("destination", "untouched");
    ASSERT_EQ(::symlink("destination", "link"), 0);
    putFile("proxy", "old");
    ASSERT_EQ(::link("proxy", "hardlink-to-old-proxy"), 0);
    const std::string commented = "  # PROXY_ENABLED=\"yes\"\n#HTTP_PROXY=x\n    plain=1\n\n";

    restore({{"emptydir", "0600", {"was a directory"}, false},
             {"link", "0600", {"was a link"}, false},
             {"proxy", "0644", {commented}, false},
             {"./proxy-copy", "0644", {commented}, false}});
    EXPECT_EQ(fileContent("emptydir"), "was a directory");
    EXPECT_FALSE(isSymlink("link"));
    EXPECT_EQ(fileContent("link"), "was a link");
    EXPECT_EQ(fileContent("destination"), "untouched");
    EXPECT_EQ(fileContent("proxy"), " PROXY_ENABLED=\"yes\"\nHTTP_PROXY=x\nplain=1\n\n");
    EXPECT_EQ(fileContent("proxy-copy"), commented);
    // The new content came by a rename: the old inode still holds the old content.
    EXPECT_EQ(fileContent("hardlink-to-old-proxy"), "old");
}

}  // namespace
}  // namespace tarnwick::apply
