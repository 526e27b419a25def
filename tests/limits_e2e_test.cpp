// Resource limits end to end: hostile or huge input finishes or fails cleanly, with its time and
// memory bounded by limits that the kernel enforces on the tool's process (RLIMIT_CPU, and
// RLIMIT_AS where no sanitizer reserves its own address space), never by a clock in the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace tarnwick::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t MiB = 1024 * 1024;

// CPU seconds always; address space only where the build leaves it to the program.
void bound(Host& host, rlim_t cpuSeconds, rlim_t addressSpace) {
    host.limit(RLIMIT_CPU, cpuSeconds);
    if (!kSanitized) host.limit(RLIMIT_AS, addressSpace);
}

// Nine levels of ten aliases each: a billion leaves once expanded.
std::string aliasBomb(const std::string& indent) {
    std::string text = indent + "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int level = 1; level <= 9; ++level) {
        std::string previous = "*a" + std::to_string(level - 1);
        text += indent + "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

void expectCleanEnd(const RunResult& result, int status) {
    EXPECT_EQ(result.signal, 0) << "ended by signal " << result.signal << " ("
                                << (result.signal == SIGXCPU ? "CPU limit" : "other") << ")\n"
                                << result.err;
    EXPECT_EQ(result.status, status) << result.err;
}

// A backup that captures a YAML file of `text` ends at the expansion limit, before any document
// is written.
void expectCapturedFileStopsBackup(const std::string& text) {
    Host host;
    bound(host, 20, 512 * MiB);
    host.putWorkFile("captured.yaml", text);
    host.putWorkFile("source.yaml", "storage:\n    files:\n        - path: " + host.workDir() +
                                        "/captured.yaml\n");
    RunResult result = host.run({"-config", "source.yaml", "-backup"});
    expectCleanEnd(result, 1);
    EXPECT_THAT(result.logLines(),
                Contains("Failed to format YAML: yaml: document contains excessive aliasing"));
    EXPECT_FALSE(host.workFile(host.today() + "-testhost.yaml"));
}

TEST(Limits, AliasBombStopsAtTheExpansionLimit) {
    REQUIRE_HOST();
    {
        // As a document, under keys the record does not have: skipped without being expanded.
        Host host;
        bound(host, 20, 512 * MiB);
        host.putWorkFile("bomb.yaml", "storage:\n" + aliasBomb("    "));
        RunResult result = host.run({"-config", "bomb.yaml", "-compare"});
        expectCleanEnd(result, 0);
        std::vector<std::string> lines = result.logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "End of configs comparsion.");
        EXPECT_EQ(lines.front(), "Ignoring unknown key \"a0\" in storage at line 2");
    }
    // The same as a captured YAML file.
    expectCapturedFileStopsBackup(aliasBomb(""));
}

// A megabyte of text aliased ten thousand times, after enough plain values that the share of
// aliases stays within the value limits: ten gigabytes once expanded.
std::string aliasedMegabyte() {
    std::string text = "text: &t " + std::string(1 << 20, 'x') + "\nplain: [";
    for (int i = 0; i < 300; ++i) text += i ? ", 1" : "1";
    text += "]\ncopies:\n";
    for (int i = 0; i < 10'000; ++i) text += "  - *t\n";
    return text;
}

TEST(Limits, AliasedTextStopsAtTheExpansionSizeLimit) {
    REQUIRE_HOST();
    {
        // As the source document, in the files it lists: the load fails and ends the run.
        Host host;
        bound(host, 20, 512 * MiB);
        std::string text =
            "storage:\n    files:\n        - path: /a\n          contents: "
            "{inline: &t " +
            std::string(1 << 20, 'x') + "}\n";
        for (int i = 0; i < 10'000; ++i) text += "        - {path: /a, contents: {inline: *t}}\n";
        host.putWorkFile("big.yaml", text);
        RunResult result = host.run({"-config", "big.yaml", "-compare"});
        expectCleanEnd(result, 1);
        EXPECT_THAT(result.logLines(),
                    ::testing::ElementsAre(
                        "Error loading YAML file: yaml: document contains excessive aliasing"));
    }
    // As a captured YAML file.
    expectCapturedFileStopsBackup(aliasedMegabyte());
}

TEST(Limits, NestingStopsOneLevelPastTheDepthLimit) {
    REQUIRE_HOST();
    struct Case {
        std::string label;
        std::string text;
        bool tooDeep;
    };
    const std::vector<Case> cases = {
        {"10000 brackets", "x: " + std::string(10000, '[') + std::string(10000, ']') + "\n", false},
        {"10001 brackets", "x: " + std::string(10001, '[') + std::string(10001, ']') + "\n", true},
        {"a million open brackets", std::string(1000000, '['), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Host host;
        bound(host, 20, 512 * MiB);
        host.putWorkFile("deep.yaml", c.text);
        RunResult result = host.run({"-config", "deep.yaml", "-compare"});
        expectCleanEnd(result, c.tooDeep ? 1 : 0);
        std::vector<std::string> lines = result.logLines();
        ASSERT_FALSE(lines.empty()) << result.err;
        if (c.tooDeep) {
            EXPECT_THAT(lines[0], HasSubstr("exceeded max depth of 10000"));
        } else {
            // Read whole: the nesting is no error, only an unknown key's content.
            EXPECT_EQ(lines[0], "Ignoring unknown key \"x\" in the document at line 1");
            EXPECT_EQ(lines[1], "Comparing system with: deep.yaml");
        }
    }
}

TEST(Limits, GigabyteLineInTheBootConfigurationIsReadNoFurtherThanTheLineLimit) {
    REQUIRE_HOST();
    Host host;
    // A quarter of the line's size: the line must never be held whole.
    bound(host, 20, 256 * MiB);
    host.putHostFile("/etc/os-release", "NAME=Rocky\nVARIANT_ID=rocky\n");
    host.putHostFile("/etc/default/grub", "");
    // One line of a gigabyte (sparse, so it costs no disk), then the command line.
    host.setup(
        "truncate -s 1G /etc/default/grub && "
        "echo 'GRUB_CMDLINE_LINUX=\"quiet\"' >> /etc/default/grub");
    host.putWorkFile(
        "source.yaml",
        "kernel_arguments:\n    should_exist: [quiet]\n    should_not_exist: [rhgb]\n");
    RunResult result = host.run({"-config", "source.yaml", "-backup"});
    expectCleanEnd(result, 0);
    std::vector<std::string> lines = result.logLines();
    auto reading =
        std::find(lines.begin(), lines.end(), "Reading GRUB config from /etc/default/grub");
    ASSERT_NE(reading, lines.end()) << result.err;
    ASSERT_NE(reading + 1, lines.end());
    EXPECT_THAT(reading[1], ::testing::EndsWith("token too long"));
    std::optional<std::string> written = host.workFile(host.today() + "-testhost.yaml");
    ASSERT_TRUE(written);
    EXPECT_THAT(*written, HasSubstr("kernel_arguments:\n    should_exist: []\n"
                                    "    should_not_exist: []\n"));
}

TEST(Limits, HundredMegabytesBackedUpAndComparedWithinThreeTimesTheirSize) {
    REQUIRE_HOST();
    Host host;
    // 100 files of 1 MiB of text lines each, named in the source document.
    std::string source = "storage:\n    files:\n";
    std::string line = "key = " + std::string(57, 'v') + "\n";  // 64 bytes
    std::string content;
    for (int i = 0; i < 16384; ++i) content += line;
    for (int i = 0; i < 100; ++i) {
        std::string name = "file" + std::to_string(i) + ".conf";
        content.replace(0, 8, "key" + std::to_string(10000 + i));
        host.putWorkFile(name, content);
        source += "        - path: " + host.workDir() + "/" + name + "\n";
    }
    host.putWorkFile("source.yaml", source);
    bound(host, 60, 300 * MiB + 64 * MiB);
    RunResult backup = host.run({"-config", "source.yaml", "-backup"});
    expectCleanEnd(backup, 0);
    std::string dated = host.today() + "-testhost.yaml";
    ASSERT_TRUE(host.workFile(dated));

    RunResult compare = host.run({"-config", dated, "-compare"});
    expectCleanEnd(compare, 0);
    EXPECT_EQ(compare.out, "");
    int identical = 0;
    for (const std::string& logged : compare.logLines()) {
        identical += logged.starts_with("Configs are identical: ");
    }
    EXPECT_EQ(identical, 100) << compare.err.substr(0, 2000);
}

// A whole host under the descriptor limit that a login shell or sudo gives: 100,000 files in
// 10,000 directories, listed round-robin so that no two neighbours share a directory. Where the
// directories exist, each holds one file of old content marked for overwriting, which gets its
// copy. The run holds only a few descriptors at a time, whatever the document's size.
TEST(Limits, WholeHostAppliesUnderTheLoginDescriptorLimit) {
    REQUIRE_HOST();
    // A sanitizer slows every step: a fifth of the host still needs twice the limit in
    // directories.
    const int directories = kSanitized ? 2000 : 10000;
    const int files = directories * 10;
    struct Case {
        const char* name;
        bool directoriesExist;
    };
    for (const Case& c : {Case{"made by the run", false}, Case{"already there", true}}) {
        SCOPED_TRACE(c.name);
        Host host;
        host.limit(RLIMIT_NOFILE, 1024);
        const std::string root = host.workDir() + "/host";
        std::string document = "storage:\n    files:\n";
        document.reserve(static_cast<size_t>(files) * 110);
        std::size_t bytes = 0;
        char directory[16];
        for (int i = 0; i < files; ++i) {
            std::snprintf(directory, sizeof directory, "d%05d", i % directories);
            const std::string content = "file " + std::to_string(i) + "\n";
            bytes += content.size();
            document +=
                "        - path: " + root + "/" + directory + "/f" + std::to_string(i) +
                "\n          mode: \"0644\"\n          contents:\n            inline: \"file " +
                std::to_string(i) + "\\n\"\n";
            if (c.directoriesExist && i < directories) document += "          overwrite: true\n";
        }
        host.putWorkFile("host.yaml", document);
        host.setup("mkdir host && mount -t tmpfs -o nr_inodes=0 tmpfs host");
        if (c.directoriesExist) {
            std::string existing;
            for (int i = 0; i < directories; ++i) {
                std::snprintf(directory, sizeof directory, "d%05d", i);
                existing += std::string(directory) + "/f" + std::to_string(i) + "\n";
            }
            host.putWorkFile("existing", existing);
            host.setup(
                "cd host && cut -d/ -f1 ../existing | xargs mkdir && "
                "while read -r f; do echo old >\"$f\"; done <../existing");
        }
        host.afterRun("find host -type f ! -name '*.bak' | wc -l");
        host.afterRun("find host -type f ! -name '*.bak' -exec cat {} + | wc -c");
        host.afterRun(
            "find host -name '*.bak' -exec cat {} + | sort | uniq -c | awk '{print $1, $2}'");
        host.afterRun("find host -name '.tarnwick-*' | wc -l");
        host.afterRun("cat host/d00007/f" + std::to_string(files - directories + 7));
        RunResult result = host.run({"-config", "host.yaml", "-apply"});
        expectCleanEnd(result, 0);
        const std::vector<std::string> lines = result.logLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) {
                                    return line.starts_with("File written from YAML config: ");
                                }),
                  files);
        const std::string copies = c.directoriesExist ? std::to_string(directories) + " old\n" : "";
        EXPECT_EQ(result.after, std::to_string(files) + "\n" + std::to_string(bytes) + "\n" +
                                    copies + "0\nfile " + std::to_string(files - directories + 7) +
                                    "\n");
        EXPECT_THAT(lines, Contains("Config file applied: host.yaml"));
    }
}

}  // namespace
}  // namespace tarnwick::testing
