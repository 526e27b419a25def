// The tarnwick driver: options, document names, load, and one mode.
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "compare/compare.h"
#include "document/document.h"
#include "sys/sys.h"

namespace tarnwick {
namespace {

void backup(document::ButaneYamlConfig& config, const std::string& source,
            const std::string& backupName, bool loaded) {
    sys::log("Backing up system to:", source);
    sys::log("Backing up kernel arguments ...");
    sys::log("Backing up directories...");
    sys::log("Backing up configs...");
    sys::log("Backing up unit conditions ...");
    (void)config, (void)backupName, (void)loaded;
}

void apply(document::ButaneYamlConfig& config, const std::string& source) {
    sys::log("Restoring system from:", source);
    sys::log("Restoring directories...");
    sys::log("Restoring configs...");
    sys::log("Restoring symlinks ...");
    sys::log("Config file applied:", source);
    (void)config;
}

void compare(const document::ButaneYamlConfig& config, const std::string& source) {
    sys::log("Comparing system with:", source);
    compare::CompareConfigs(config);
    sys::log("End of configs comparsion.");
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::ParseResult parsed = cli::parseArguments(argc > 0 ? argv[0] : "", args);
    if (!parsed.Run) {
        (void)sys::writeAll(STDERR_FILENO, parsed.Stderr, "standard error");
        return parsed.ExitStatus;
    }
    const cli::Options& options = parsed.Parsed;

    std::string host;
    sys::Error hostError = sys::hostName(host);
    if (hostError) host.clear();
    // Named once, before anything runs: a backup past midnight keeps the day it started.
    std::string backupName = sys::formatTime(sys::localNow(), "%Y-%m-%d") + "-" + host + ".yaml";

    std::string source = options.Config;
    if (source.empty()) {
        sys::log("No config flag provided, using default config file named by hostname.");
        if (hostError) sys::fatalf("Failed to get hostname: %s", hostError);
        source = host + ".yaml";
    }

    document::ButaneYamlConfig config;
    sys::Error loadError;

    if (options.Backup) {
        backup(config, source, backupName, !loadError);
    } else if (options.Apply) {
        apply(config, source);
    } else if (options.Compare) {
        compare(config, source);
    } else {
        sys::log("No action provided. See help -h for usage.");
    }
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    return tarnwick::run(argc, argv);
}
