// Capturing kernel arguments: the boot configuration each variant reads, what it bears out, and
// the failures that leave the lists alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "support/support.h"
#include "sys/log.h"

namespace tarnwick::backup {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// All host paths point into the test's own temporary directory, where nothing exists until the
// test puts it there. Each test thereby decides which files the capture finds.
class ReadKernelArgumentsTest : public ::testing::Test {
  protected:
    ReadKernelArgumentsTest() {
        host.osRelease = dir / "os-release";
        host.grubDefaults = dir / "grub";
        host.coreosEntry = dir / "ostree-1.conf";
        host.coreosFallbackEntry = dir / "ostree-2.conf";
        // "quiet" is in both lists, so one host line shows both directions of the filter.
        // "options" shows whether the keyword of a boot entry line counts as a field.
        config.KernelArguments.ShouldExist = {"quiet", "nomodeset", "options"};
        config.KernelArguments.ShouldNotExist = {"rhgb", "quiet"};
    }

    // Runs the capture and returns its log lines.
    Strings run() {
        // The capture lives for one run, so each call returns only its own lines. The config is
        // not reset: a second run filters what the first one left.
        sys::LogCapture log;
        ReadKernelArguments(config, host);
        return log.lines();
    }
    const Strings& shouldExist() const { return config.KernelArguments.ShouldExist; }
    const Strings& shouldNotExist() const { return config.KernelArguments.ShouldNotExist; }

    testing::TempDir dir;
    sys::Environment host;
    document::ButaneYamlConfig config;
};

TEST_F(ReadKernelArgumentsTest, GrubVariantKeepsWhatTheAssignmentBearsOut) {
    testing::putFile(dir / "os-release", "NAME=Rocky\nVARIANT_ID=rocky\nID=rocky\n");
    // The _DEFAULT line does not match the key, which includes the "=". The second plain
    // assignment holds "nomodeset" to show that reading stops at the first.
    testing::putFile(dir / "grub",
                     "GRUB_TIMEOUT=5\n"
                     "GRUB_CMDLINE_LINUX_DEFAULT=\"nomodeset\"\n"
                     "GRUB_CMDLINE_LINUX='quiet rhgb crashkernel=auto'\n"
                     "GRUB_CMDLINE_LINUX=\"nomodeset\"\n");
    // The closing quote is trimmed from the end of the line, so the last field is crashkernel=auto
    // and matches. Of the unwanted arguments both copies of "rhgb" go, being on the host.
    config.KernelArguments.ShouldExist = {"quiet", "rhgb", "crashkernel=auto", "nomodeset",
                                          "quiet"};
    config.KernelArguments.ShouldNotExist = {"rhgb", "quiet", "splash", "rhgb"};

    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults));
    // The opening quote stays on the first field: GRUB_CMDLINE_LINUX='quiet. Only the first
    // assignment counts.
    EXPECT_EQ(shouldExist(), (Strings{"rhgb", "crashkernel=auto"}));
    EXPECT_EQ(shouldNotExist(), (Strings{"quiet", "splash"}));
}

TEST_F(ReadKernelArgumentsTest, EveryGrubVariantReadsTheDefaultsFile) {
    testing::putFile(dir / "grub", "GRUB_CMDLINE_LINUX=\"rhgb quiet\"\n");
    for (const char* variant : {"rhel", "rocky", "almalinux", "centos", "oracle", "amazon",
                                "fedora", "server", "workstation"}) {
        testing::putFile(dir / "os-release", std::string("VARIANT_ID=") + variant + "\n");
        // Each run replaces the list, so without this reset "nomodeset" would be gone after the
        // first variant and no later pass would show it being dropped.
        config.KernelArguments.ShouldExist = {"quiet", "nomodeset"};
        EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults));
        EXPECT_EQ(shouldExist(), (Strings{"quiet"})) << variant;
    }
}

TEST_F(ReadKernelArgumentsTest, CoreosPrefersTheFirstEntry) {
    // No line feed at the end: the last line of os-release counts all the same.
    testing::putFile(dir / "os-release", "VARIANT_ID=coreos");
    testing::putFile(dir / "ostree-1.conf", "title Fedora CoreOS\noptions root=UUID=x rw quiet\n");
    // Holds other arguments than the first entry, so reading the wrong file would keep "nomodeset"
    // and drop "quiet".
    testing::putFile(dir / "ostree-2.conf", "options nomodeset rhgb\n");

    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from: " + host.coreosEntry));
    // "options" is kept because the line is split as a whole and its keyword is a field like the
    // others.
    EXPECT_EQ(shouldExist(), (Strings{"quiet", "options"}));
    EXPECT_EQ(shouldNotExist(), (Strings{"rhgb"}));
}

TEST_F(ReadKernelArgumentsTest, CoreosFallsBackToTheSecondEntry) {
    testing::putFile(dir / "os-release", "VARIANT_ID=coreos\n");
    // The fields are separated by a no-break space and an ideographic space, and the carriage
    // return is white space too. The plain space after "options" is needed for the line to be
    // recognised at all.
    testing::putFile(dir / "ostree-2.conf", "options nomodeset\xC2\xA0rhgb\xE3\x80\x80quiet\r\n");

    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from: " + host.coreosFallbackEntry));
    EXPECT_EQ(shouldExist(), (Strings{"quiet", "nomodeset", "options"}));
    // Both unwanted arguments are on the host, so none is left.
    EXPECT_EQ(shouldNotExist(), (Strings{}));
}

TEST_F(ReadKernelArgumentsTest, UnknownVariantsLeaveTheListsAlone) {
    // Both boot files exist and hold a usable line, so only the variant can be what leaves the
    // lists alone.
    testing::putFile(dir / "grub", "GRUB_CMDLINE_LINUX=\"rhgb quiet\"\n");
    testing::putFile(dir / "ostree-1.conf", "options quiet\n");
    // In turn: quotes, a carriage return, upper case, a leading space, an empty value, other keys
    // only, an empty file, and a first VARIANT_ID that wins over a later known one.
    for (const char* osRelease :
         {"VARIANT_ID=\"coreos\"\n", "VARIANT_ID=rhel\r\n", "VARIANT_ID=RHEL\n",
          " VARIANT_ID=rhel\n", "VARIANT_ID=\n", "ID=rhel\nVARIANT=rhel\n", "",
          "VARIANT_ID=debian\nVARIANT_ID=rhel\n"}) {
        testing::putFile(dir / "os-release", osRelease);
        EXPECT_THAT(run(), ElementsAre("Error opening kernel arguments files, filling with "
                                       "default values from source config."))
            << osRelease;
        // The lists are not reset between passes, so this also shows that no earlier pass changed
        // them.
        EXPECT_EQ(shouldExist(), (Strings{"quiet", "nomodeset", "options"}));
        EXPECT_EQ(shouldNotExist(), (Strings{"rhgb", "quiet"}));
    }
}

TEST_F(ReadKernelArgumentsTest, FailuresBeforeReadingLeaveTheListsAlone) {
    const std::string opening =
        "Error opening kernel arguments files, filling with default values from source config.";
    // There is no os-release file yet.
    EXPECT_THAT(run(), ElementsAre("Error reading os-release file."));

    testing::putFile(dir / "os-release", "VARIANT_ID=server\n");
    // Three lines: the defaults file is not found, the empty path is announced, and opening is
    // then given up.
    EXPECT_THAT(run(), ElementsAre("Error reading kernel arguments files.",
                                   "Reading GRUB config from ", opening));

    testing::putFile(dir / "os-release", "VARIANT_ID=coreos\n");
    // Has to come before the socket is made, as it expects neither entry to exist.
    EXPECT_THAT(run(), ElementsAre("Error reading kernel arguments files.",
                                   "Reading GRUB config from: ", opening));

    // A file whose status can be read but which cannot be opened: a socket.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds leaves the terminating zero from the
    // initialisation in place.
    host.coreosEntry.copy(address.sun_path, sizeof address.sun_path - 1);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket's file, and closing the descriptor does not remove it. The path
    // therefore passes the existence test, while open fails on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from: " + host.coreosEntry, opening));

    // Checked once at the end, after all four failing runs: one change in any of them would show
    // here.
    EXPECT_EQ(shouldExist(), (Strings{"quiet", "nomodeset", "options"}));
    EXPECT_EQ(shouldNotExist(), (Strings{"rhgb", "quiet"}));
}

TEST_F(ReadKernelArgumentsTest, AFileWithoutACommandLineEmptiesBothLists) {
    testing::putFile(dir / "os-release", "VARIANT_ID=fedora\n");
    // Near misses: another key, leading spaces, a comment sign, a tab in place of the space, and
    // upper case. The file itself opens, so the lists are replaced and not left alone.
    testing::putFile(dir / "grub",
                     "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n"
                     "  GRUB_CMDLINE_LINUX=\"rhgb quiet\"\n"
                     "#GRUB_CMDLINE_LINUX=\"rhgb quiet\"\n"
                     "options\tquiet\n"
                     "OPTIONS quiet");
    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults));
    EXPECT_EQ(shouldExist(), (Strings{}));
    EXPECT_EQ(shouldNotExist(), (Strings{}));
}

TEST_F(ReadKernelArgumentsTest, ALineOverTheLimitEndsReadingAndEmptiesBothLists) {
    testing::putFile(dir / "os-release", "VARIANT_ID=fedora\n");
    const std::string longest(65535, 'x');

    // Exactly 65535 bytes are still accepted, and the command line after them is found.
    testing::putFile(dir / "grub", longest + "\nGRUB_CMDLINE_LINUX=\"rhgb quiet\"\n");
    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults));
    EXPECT_EQ(shouldExist(), (Strings{"quiet"}));

    // One byte more ends the reading before the command line is reached. The list starts this run
    // as {"quiet"} from the run above and ends empty.
    testing::putFile(dir / "grub", longest + "x\nGRUB_CMDLINE_LINUX=\"rhgb quiet\"\n");
    Strings lines = run();
    // Guards the two index accesses below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Reading GRUB config from " + host.grubDefaults);
    EXPECT_THAT(lines[1], ::testing::EndsWith("token too long"));
    EXPECT_EQ(shouldExist(), (Strings{}));
    EXPECT_EQ(shouldNotExist(), (Strings{}));
}

TEST_F(ReadKernelArgumentsTest, ALineOverTheLimitAfterTheCommandLineIsNeverRead) {
    testing::putFile(dir / "os-release", "VARIANT_ID=fedora\n");
    // The loop stops at the command line and never asks for the long line, so no error is logged
    // and the arguments count.
    testing::putFile(dir / "grub",
                     "GRUB_CMDLINE_LINUX=\"rhgb quiet\"\n" + std::string(100000, 'x'));
    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults));
    EXPECT_EQ(shouldExist(), (Strings{"quiet"}));
}

TEST_F(ReadKernelArgumentsTest, AReadErrorIsLoggedAndTheListsAreReplaced) {
    testing::putFile(dir / "os-release", "VARIANT_ID=fedora\n");
    // A directory passes the existence test and can be opened; only reading it fails.
    std::filesystem::create_directory(host.grubDefaults);
    EXPECT_THAT(run(), ElementsAre("Reading GRUB config from " + host.grubDefaults,
                                   "read " + host.grubDefaults + ": is a directory"));
    // Unlike a failure to open, a failure to read does not keep the document's lists.
    EXPECT_EQ(shouldExist(), (Strings{}));
    EXPECT_EQ(shouldNotExist(), (Strings{}));
}

}  // namespace
}  // namespace tarnwick::backup
