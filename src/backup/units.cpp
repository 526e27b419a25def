// Unit state capture: the listed units with the load state that systemctl reports.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backup/backup.h"
#include "backup/fields.h"
#include "sys/error.h"
#include "sys/log.h"
#include "sys/process.h"

namespace tarnwick::backup {

namespace {

// The load state of each unit in the listing, from the first line that names it. Header lines
// (beginning "UNIT") and lines of fewer than three fields are not unit lines.
std::unordered_map<std::string_view, std::string_view> loadStates(std::string_view listing) {
    std::unordered_map<std::string_view, std::string_view> states;
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("UNIT")) continue;
        std::vector<std::string_view> fields = splitFields(line);
        if (fields.size() < 3) continue;
        states.try_emplace(fields[0], fields[1]);
    }
    return states;
}

}  // namespace

void ReadUnits(document::ButaneYamlConfig& config, const sys::Environment& host) {
    if (config.Systemd.Units.empty()) {
        sys::log("No systemd units found in the configuration, skipping unit operations.");
        return;
    }
    std::string listing;
    std::string lastWords;
    if (sys::Error error = sys::runProgram(
            host.systemctl, {"list-units", "--full", "--all", "--no-pager", "--plain"}, listing,
            &lastWords)) {
        // What systemctl said last is why it failed ("Failed to connect to bus: ...").
        if (!lastWords.empty()) sys::log(host.systemctl + ":", lastWords);
        sys::fatalf("Failed to list units: %s", error);
    }
    std::unordered_map<std::string_view, std::string_view> states = loadStates(listing);

    std::vector<document::UnitEntry> listed;
    for (const document::UnitEntry& entry : config.Systemd.Units) {
        auto found = states.find(entry.Name);
        if (found != states.end()) {
            std::string_view state = found->second;
            listed.push_back(document::UnitEntry{
                .Name = entry.Name,
                .Enabled = state == "loaded" || state == "active",
                .Mask = state == "masked",
            });
        }
        sys::log("Unit state read and written:", entry.Name);
    }
    config.Systemd.Units = std::move(listed);
}

}  // namespace tarnwick::backup
