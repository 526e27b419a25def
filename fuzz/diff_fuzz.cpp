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

namespace {

// After a first byte 0x01, every byte adds a line: its high bit picks the text (old or new),
// and its other bits one of four lines that both texts may hold, or else a line that no other
// line equals. Such texts share few lines or none, so the search runs long (it numbers its
// lines part way) or ends at once with the script of texts that share nothing.
void buildUniqueLines(std::string_view input, std::string& oldText, std::string& newText) {
    std::size_t position = 0;
    for (unsigned char byte : input) {
        std::string& text = byte & 0x80 ? newText : oldText;
        unsigned value = byte & 0x7f;
        if (value < 4) {
            text += "shared " + std::to_string(value) + "\n";
        } else {
            text += (byte & 0x80 ? "new " : "old ") + std::to_string(position++) + "\n";
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string built[2];
    std::string_view oldText, newText;
    if (input.starts_with('\x01')) {
        buildUniqueLines(input.substr(1), built[0], built[1]);
        oldText = built[0];
        newText = built[1];
    } else {
        // The old and the new text are separated by the first NUL byte.
        std::size_t split = input.find('\0');
        if (split == std::string_view::npos) split = input.size();
        oldText = input.substr(0, split);
        newText = input.substr(std::min(split + 1, input.size()));
    }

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
    if (unifiedDiff(oldText, newText, "old", "new") != report) std::abort();
    return 0;
}
