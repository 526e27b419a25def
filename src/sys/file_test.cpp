#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "sys/sys.h"

namespace tarnwick::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A scratch directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = fs::temp_directory_path().string() + "/tarnwick-sys.XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_))
            out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    std::string path_;
};

void put(const std::string& path, std::string_view content) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.valid());
    ASSERT_FALSE(writeAll(fd.get(), content, path));
}

std::string contents(const std::string& path) {
    std::string out;
    EXPECT_FALSE(readFile(path, out));
    return out;
}

TEST(ReadFile, ReadsWholeFilesOfAnySize) {
    TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200001}}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
        put(dir / "f", data);
        EXPECT_EQ(contents(dir / "f"), data) << size;
    }
    // Files whose size the system reports as 0.
    EXPECT_THAT(contents("/proc/self/status"), ::testing::HasSubstr("\nUmask:"));
}

TEST(ReadFile, CollectsShortReadsUntilTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += std::string(70000 + i, static_cast<char>('a' + i));
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) {
            std::string chunk(70000 + i, static_cast<char>('a' + i));
            EXPECT_FALSE(writeAll(writeEnd.get(), chunk, "pipe"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        writeEnd = UniqueFd();
    });
    std::string out;
    Error error = readFile("/proc/self/fd/" + std::to_string(readEnd.get()), out);
    writer.join();
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

TEST(ReadFile, ErrorsNameTheOperationAndOnlyEnoentIsMissing) {
    TempDir dir;
    put(dir / "file", "x");
    std::string out = "stale";

    Error missing = readFile(dir / "none", out);
    EXPECT_EQ(missing.message(), "open " + (dir / "none") + ": no such file or directory");
    EXPECT_TRUE(missing.isNotFound());
    EXPECT_EQ(out, "");

    Error isDir = readFile(dir / "", out);
    EXPECT_EQ(isDir.message(), "read " + (dir / "") + ": is a directory");
    EXPECT_FALSE(isDir.isNotFound());

    Error notDir = readFile(dir / "file/child", out);
    EXPECT_EQ(notDir.message(), "open " + (dir / "file/child") + ": not a directory");
    EXPECT_FALSE(notDir.isNotFound());

    struct stat st;
    Error statMissing = statPath(dir / "none", st);
    EXPECT_EQ(statMissing.message(), "stat " + (dir / "none") + ": no such file or directory");
    EXPECT_TRUE(statMissing.isNotFound());
}

TEST(ReplacementFile, CommitReplacesTheFileInOneStep) {
    TempDir dir;
    put(dir / "doc.yaml", "old");
    {
        ReplacementFile file;
        ASSERT_FALSE(ReplacementFile::create(dir / "doc.yaml", file));
        ASSERT_FALSE(file.write("new "));
        ASSERT_FALSE(file.write("text"));
        EXPECT_EQ(contents(dir / "doc.yaml"), "old") << "visible before commit";
        ASSERT_FALSE(file.setMode(0640));
        ASSERT_FALSE(file.sync());
        ASSERT_FALSE(file.commit());
    }
    EXPECT_EQ(contents(dir / "doc.yaml"), "new text");
    struct stat st;
    ASSERT_FALSE(statPath(dir / "doc.yaml", st));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_THAT(dir.names(), ElementsAre("doc.yaml"));
}

TEST(ReplacementFile, WithoutCommitNothingChangesAndNoTemporaryStays) {
    TempDir dir;
    put(dir / "doc.yaml", "old");
    {
        ReplacementFile file;
        ASSERT_FALSE(ReplacementFile::create(dir / "doc.yaml", file));
        ASSERT_FALSE(file.write("half"));
        EXPECT_EQ(dir.names().size(), 2u);
        ReplacementFile moved = std::move(file);
        ReplacementFile other;
        ASSERT_FALSE(ReplacementFile::create(dir / "new.yaml", other));
        other = std::move(moved);  // the temporary of new.yaml goes at once
        EXPECT_EQ(dir.names().size(), 2u);
    }
    EXPECT_EQ(contents(dir / "doc.yaml"), "old");
    EXPECT_THAT(dir.names(), ElementsAre("doc.yaml"));

    ReplacementFile file;
    Error error = ReplacementFile::create(dir / "missing/doc.yaml", file);
    EXPECT_EQ(error.message(),
              "open " + (dir / "missing/doc.yaml") + ": no such file or directory");
    EXPECT_TRUE(error.isNotFound());
}

}  // namespace
}  // namespace tarnwick::sys
