// Any two texts: the bounded-memory search gives the same script as the search that keeps every
// pass, the script is a shortest one, and the printed hunks applied to the old text give the new.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textdiff/check.h"
#include "textdiff/textdiff.h"

using namespace tarnwick::textdiff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The old and the new text are separated by the first NUL byte.
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string_view::npos) split = input.size();
    std::string_view oldText = input.substr(0, split);
    std::string_view newText = input.substr(std::min(split + 1, input.size()));

    EditScript script = editScript(oldText, newText);
    std::vector<std::string_view> a = splitLines(oldText);
    std::vector<std::string_view> b = splitLines(newText);
    if (script != check::referenceScript(a, b)) std::abort();
    if (a.size() * b.size() <= 1'000'000 && script.size() != check::shortestDistance(a, b)) {
        std::abort();
    }
    std::string report = unifiedReport(oldText, newText, script, "old", "new");
    if (report.empty() != (oldText == newText)) std::abort();
    if (!report.empty() && check::applyReport(oldText, report) != newText) std::abort();
    return 0;
}
