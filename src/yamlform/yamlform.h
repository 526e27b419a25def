// YAML for tarnwick: the generic YAML value, reading YAML text (libyaml events composed into
// nodes and values) and writing the tool's one YAML text form.
#pragma once

#include <cstddef>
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
    // Defined after MapEntry, which must be complete for them.
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value boolean(bool flag) { return Value(Kind::Bool, flag); }
    static Value integer(std::int64_t number) { return Value(Kind::Int, number); }
    static Value unsignedInteger(std::uint64_t number) { return Value(Kind::Uint, number); }
    static Value floating(double number) { return Value(Kind::Float, number); }
    static Value timestamp(Timestamp time) { return Value(Kind::Timestamp, time); }
    static Value text(std::string text) { return Value(Kind::Text, std::move(text)); }
    static Value sequence(std::vector<Value> items);
    // A generic mapping is written sorted by key; a record mapping (`ordered`) is written in the
    // order of its entries.
    static Value mapping(std::vector<MapEntry> entries, bool ordered = false);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }

    bool asBool() const { return std::get<bool>(scalar_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(scalar_); }
    std::uint64_t asUint() const { return std::get<std::uint64_t>(scalar_); }
    double asFloat() const { return std::get<double>(scalar_); }
    const Timestamp& asTimestamp() const { return std::get<Timestamp>(scalar_); }
    const std::string& asText() const { return std::get<std::string>(scalar_); }
    std::string& asText() { return std::get<std::string>(scalar_); }
    // Empty unless the value is a sequence (items) or a mapping (entries).
    const std::vector<Value>& items() const { return items_; }
    std::vector<Value>& items() { return items_; }
    const std::vector<MapEntry>& entries() const { return entries_; }
    std::vector<MapEntry>& entries() { return entries_; }
    bool ordered() const { return ordered_; }

private:
    // Collections live outside the variant: a variant needs its alternatives complete, and
    // MapEntry is not complete here.
    using Scalar = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                Timestamp, std::string>;
    template <class T>
    Value(Kind kind, T&& scalar) : kind_(kind), scalar_(std::forward<T>(scalar)) {}

    Kind kind_ = Kind::Null;
    Scalar scalar_;
    std::vector<Value> items_;
    std::vector<MapEntry> entries_;
    bool ordered_ = false;
};

struct MapEntry {
    Value key;
    Value value;
};

inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

inline Value Value::sequence(std::vector<Value> items) {
    Value value;
    value.kind_ = Kind::Sequence;
    value.items_ = std::move(items);
    return value;
}

inline Value Value::mapping(std::vector<MapEntry> entries, bool ordered) {
    Value value;
    value.kind_ = Kind::Mapping;
    value.entries_ = std::move(entries);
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

// The writer behind writeValue, fed one node at a time, for data held in records of its own:
// the document record is written through it without copying its texts. A mapping takes key()
// and then exactly one value per entry, in the order given; the caller orders the keys. A
// collection that ends without entries is written "[]" or "{}". finish() hands over the text of
// the completed document.
class Writer {
public:
    Writer();
    // Room for about `bytes` of text, to spare regrowing when the size is known roughly.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void beginSequence();
    void endSequence();
    void beginMapping();
    void endMapping();

    void key(std::string_view text);
    void key(const Value& scalar);  // any scalar kind: null, boolean, number, timestamp, text

    void null();
    void boolean(bool flag);
    void text(std::string_view text);
    void scalar(const Value& scalar);  // any scalar kind

    std::string finish();

private:
    // Where the next node goes: alone at the top, after "key:" or after "- ".
    enum class Place { Top, AfterKey, AfterDash };
    struct Frame {
        bool mapping;
        bool started = false;
        bool expectValue = false;
        int column = 0;            // column of the keys or of the dashes
        Place place = Place::Top;  // where the collection itself stands
    };
    void startNode();
    void openCollection(Frame& frame);
    void closeCollection();
    void beginKey();
    template <class Append>
    void writeKey(bool explicitForm, Append append);
    void afterScalarValue();

    std::string out_;
    std::vector<Frame> frames_;
    Place place_ = Place::Top;
    int placeColumn_ = 0;
};

}  // namespace tarnwick::yamlform
