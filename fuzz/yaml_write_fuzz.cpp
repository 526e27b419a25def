// Whatever the reader makes of any bytes, the writer's text reads again, and writing what it
// reads gives the same text: the written form is a fixed point. Exempt are exactly the cases the
// text form does not keep: keys that write alike or a text key "<<" (the text no longer reads as
// the same mapping), -0.0 (read back as the integer 0) and a text that starts with a line break
// (a literal block gives it back one line break shorter).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yamlform/yamlform.h"

using tarnwick::yamlform::MapEntry;
using tarnwick::yamlform::Value;

namespace {

bool startsWithBreak(const std::string& text) {
    return text.starts_with("\n") || text.starts_with("\r") || text.starts_with("\xC2\x85") ||
           text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

// Whether the value holds something whose written form does not read back the same.
bool holdsUnkept(const Value& root) {
    std::vector<const Value*> pending{&root};
    while (!pending.empty()) {
        const Value& value = *pending.back();
        pending.pop_back();
        switch (value.kind()) {
            case Value::Kind::Float:
                if (value.asFloat() == 0 && std::signbit(value.asFloat())) return true;
                break;
            case Value::Kind::Text:
                if (startsWithBreak(value.asText())) return true;
                break;
            case Value::Kind::Sequence:
                for (const Value& item : value.items()) pending.push_back(&item);
                break;
            case Value::Kind::Mapping:
                for (const MapEntry& entry : value.entries()) {
                    // A text key "<<" (tagged in the source) is written plain and then merges.
                    if (entry.key.kind() == Value::Kind::Text && entry.key.asText() == "<<")
                        return true;
                    pending.push_back(&entry.key);
                    pending.push_back(&entry.value);
                }
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Value first;
    if (tarnwick::yamlform::readValue(input, first)) return 0;
    std::string written = tarnwick::yamlform::writeValue(first);

    Value second;
    if (tarnwick::sys::Error error = tarnwick::yamlform::readValue(written, second)) {
        const std::string& text = error.message();
        bool exempt = text.find("already defined at line") != std::string::npos ||
                      text.find("map merge requires") != std::string::npos;
        if (!exempt) std::abort();
        return 0;
    }
    if (holdsUnkept(first)) return 0;
    if (tarnwick::yamlform::writeValue(second) != written) std::abort();
    return 0;
}
