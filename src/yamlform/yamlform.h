// YAML for tarnwick: the generic YAML value, reading YAML text (libyaml events composed into
// nodes and values) and writing the tool's one YAML text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/sys.h"

namespace tarnwick::yamlform {

// ---------------------------------------------------------------------------------------------
// The generic value

// An instant with the offset from UTC that the text gave (UTC when it gave none).
struct Timestamp {
    std::int64_t seconds = 0;     // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;      // fraction of the second
    bool utc = true;              // written "Z"; otherwise the offset is written
    std::int32_t offsetSeconds = 0;  // east of UTC
    bool operator==(const Timestamp&) const = default;
};

struct MapEntry;

class Value {
public:
    enum class Kind { Null, Bool, Int, Uint, Float, Timestamp, Text, Sequence, Mapping };

    Value() = default;
    static Value boolean(bool flag) { return Value(flag); }
    static Value integer(std::int64_t number) { return Value(number); }
    static Value unsignedInteger(std::uint64_t number) { return Value(number); }
    static Value floating(double number) { return Value(number); }
    static Value timestamp(Timestamp time) { return Value(time); }
    static Value text(std::string text) { return Value(std::move(text)); }
    static Value sequence(std::vector<Value> items = {}) { return Value(std::move(items)); }
    // A generic mapping is written sorted by key; a record mapping (`ordered`) is written in the
    // order of its entries.
    static Value mapping(std::vector<MapEntry> entries = {}, bool ordered = false);

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    bool asBool() const { return std::get<bool>(storage_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(storage_); }
    std::uint64_t asUint() const { return std::get<std::uint64_t>(storage_); }
    double asFloat() const { return std::get<double>(storage_); }
    const Timestamp& asTimestamp() const { return std::get<Timestamp>(storage_); }
    const std::string& asText() const { return std::get<std::string>(storage_); }
    std::string& asText() { return std::get<std::string>(storage_); }
    const std::vector<Value>& items() const { return std::get<std::vector<Value>>(storage_); }
    std::vector<Value>& items() { return std::get<std::vector<Value>>(storage_); }
    const std::vector<MapEntry>& entries() const { return std::get<std::vector<MapEntry>>(storage_); }
    std::vector<MapEntry>& entries() { return std::get<std::vector<MapEntry>>(storage_); }
    bool ordered() const { return ordered_; }

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 Timestamp, std::string, std::vector<Value>, std::vector<MapEntry>>;
    template <class T>
    explicit Value(T&& value) : storage_(std::forward<T>(value)) {}

    Storage storage_;
    bool ordered_ = false;
};

struct MapEntry {
    Value key;
    Value value;
};

inline Value Value::mapping(std::vector<MapEntry> entries, bool ordered) {
    Value value(std::move(entries));
    value.ordered_ = ordered;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Reads the first document of `text` into one generic value (null when the text holds no
// document). Every error text starts with "yaml: ".
sys::Error readValue(std::string_view text, Value& out);

// ---------------------------------------------------------------------------------------------
// Writing

// The complete text of one YAML document holding `value`, in the tool's text form.
std::string writeValue(const Value& value);

}  // namespace tarnwick::yamlform
