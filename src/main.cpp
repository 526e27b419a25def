// The tarnwick driver: options, document names, load, and one mode.
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "apply/apply.h"
#include "backup/backup.h"
#include "cli/cli.h"
#include "compare/compare.h"
#include "document/document.h"
#include "sys/clock.h"
#include "sys/environment.h"
#include "sys/error.h"
#include "sys/file.h"
#include "sys/host.h"
#include "sys/log.h"
#include "sys/memory.h"

namespace tarnwick {
namespace {

void runBackup(document::ButaneYamlConfig& config, const sys::Environment& host,
               const std::string& source, const std::string& backupName) {
    sys::log("Backing up system to:", source);
    sys::log("Backing up kernel arguments ...");
    backup::ReadKernelArguments(config, host);
    sys::log("Backing up directories...");
    backup::ReadDirectories(config, host);
    sys::log("Backing up configs...");
    backup::ReadConfigs(config, host);
    sys::log("Backing up unit conditions ...");
    backup::ReadUnits(config, host);
    if (sys::Error error = document::writeYAMLConfig(backupName, config))
        sys::fatalf("Error writing YAML file: %s", error);
    sys::log("Resulting YAML file:", backupName);
}

// Plans the document's changes, logging each problem that stops the run before anything
// changes.
apply::Plan plannedAndLogged(const document::ButaneYamlConfig& config, const sys::Environment& host,
                             bool forPreview) {
    apply::Plan plan = apply::planApply(config, host, {.ForPreview = forPreview});
    for (const std::string& problem : plan.Problems) sys::log(problem);
    return plan;
}

int runApply(const document::ButaneYamlConfig& config, const sys::Environment& host,
             const std::string& source) {
    sys::log("Restoring system from:", source);
    const apply::Plan plan = plannedAndLogged(config, host, false);
    if (!plan.Problems.empty()) return sys::kExitFatal;
    apply::applyPlan(plan);
    sys::log("Config file applied:", source);
    return sys::kExitDone;
}

// The plan of apply on standard output, as text or as JSON; the status says whether apply would
// change anything.
int previewApply(const document::ButaneYamlConfig& config, const sys::Environment& host,
                 const std::string& source, const apply::PlanHeader* json) {
    sys::log("Previewing apply from:", source);
    const apply::Plan plan = plannedAndLogged(config, host, true);
    std::size_t changes = 0;
    if (json) {
        changes = apply::writePlanJson(plan, host.reportFd, *json);
    } else if (plan.Problems.empty()) {
        changes = apply::writePreview(plan, host.reportFd);
    }
    if (!plan.Problems.empty()) return sys::kExitFatal;
    sys::log("End of apply preview.");
    return changes == 0 ? sys::kExitDone : sys::kExitChanges;
}

// A run stopped before its plan: with -json its reader still gets one document, naming why.
[[noreturn]] void stopBeforePlan(const sys::Environment& host, const apply::PlanHeader* json,
                                 const std::string& message) {
    if (json) {
        apply::Plan stopped;
        stopped.Problems.push_back(message);
        apply::writePlanJson(stopped, host.reportFd, *json);
    }
    sys::fatal(message);
}

void runCompare(const document::ButaneYamlConfig& config, const sys::Environment& host,
                const std::string& source) {
    sys::log("Comparing system with:", source);
    compare::CompareConfigs(config, host);
    sys::log("End of configs comparsion.");
}

int run(int argc, char** argv) {
    sys::keepLargeBuffersOnTheHeap();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::ParseResult parsed = cli::parseArguments(argc > 0 ? argv[0] : "", args);
    if (!parsed.Run) {
        (void)sys::writeAll(sys::kStandardError, parsed.Stderr, "standard error");
        return parsed.ExitStatus;
    }
    const cli::Options& options = parsed.Parsed;
    if (options.Version) {
        (void)sys::writeAll(sys::kStandardOutput, "tarnwick " TARNWICK_VERSION "\n",
                            "standard output");
        return sys::kExitDone;
    }

    const sys::Environment host = sys::hostEnvironment();
    std::string hostName;
    sys::Error hostError = sys::hostName(hostName);
    if (hostError) hostName.clear();
    // Named once, before anything runs: a backup past midnight keeps the day it started.
    std::string backupName = sys::formatTime(host.now(), "%Y-%m-%d") + "-" + hostName + ".yaml";

    std::string source = options.Config;
    apply::PlanHeader jsonHeader{.Version = TARNWICK_VERSION, .Document = source};
    const apply::PlanHeader* json = options.Json ? &jsonHeader : nullptr;
    if (source.empty()) {
        sys::log("No config flag provided, using default config file named by hostname.");
        if (hostError)
            stopBeforePlan(host, json, sys::format("Failed to get hostname: %s", {hostError}));
        source = hostName + ".yaml";
        jsonHeader.Document = source;
    }

    // A document that does not load ends every mode before it starts: run on the empty
    // record, backup would write a near-empty document, apply and compare would report a
    // host they never looked at as done or in sync.
    const bool modeChosen = options.Backup || options.Apply || options.Compare;
    document::ButaneYamlConfig config;
    std::vector<std::string> ignoredKeys;
    if (sys::Error loadError = document::loadYAMLConfig(source, config, &ignoredKeys)) {
        const std::string message = sys::format("Error loading YAML file: %s", {loadError});
        if (modeChosen) stopBeforePlan(host, json, message);
        sys::log(message);
    }
    // Named, never silently dropped: a misspelt key, or one this tool does not apply, would
    // otherwise leave the operator believing it was applied.
    for (const std::string& line : ignoredKeys) sys::log(line);
    jsonHeader.Notes = std::move(ignoredKeys);

    if (options.Backup) {
        runBackup(config, host, source, backupName);
    } else if (options.Apply && options.DryRun) {
        return previewApply(config, host, source, json);
    } else if (options.Apply) {
        return runApply(config, host, source);
    } else if (options.Compare) {
        runCompare(config, host, source);
    } else {
        sys::log("No action provided. See help -h for usage.");
    }
    return sys::kExitDone;
}

}  // namespace
}  // namespace tarnwick

// A failed allocation ends the run like any fatal error, with a log line and status 1, never
// with an abort: thrown, the stack unwinds first (an unfinished file is removed on the way);
// met where nothing may throw, the temporary file in flight is removed by the fatal exit.
int main(int argc, char** argv) {
    std::set_terminate([] {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::bad_alloc&) {
                tarnwick::sys::fatalOutOfMemory();
            } catch (...) {
            }
        }
        std::abort();
    });
    try {
        return tarnwick::run(argc, argv);
    } catch (const std::bad_alloc&) {
        tarnwick::sys::fatalOutOfMemory();
    }
}
