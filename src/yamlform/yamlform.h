// YAML for tarnwick: the generic YAML value, reading YAML text into a value or onto records of
// the caller's own, and writing the tool's one YAML text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sys/error.h"
#include "sys/file.h"
#include "sys/text.h"

namespace tarnwick::yamlform {

// ---------------------------------------------------------------------------------------------
// The generic value

// An instant with the offset from UTC that the text gave (UTC when it gave none).
struct Timestamp {
    std::int64_t seconds = 0;        // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;         // fraction of the second
    bool utc = true;                 // written "Z", as is a zero offset; else the offset is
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
    // Frees nested collections with bounded recursion, so that a deep tree cannot exhaust the
    // stack. A scalar, as most values are, is freed inline.
    ~Value();

    // Defined after MapEntry, like the collections' own.
    static Value boolean(bool flag);
    static Value integer(std::int64_t number);
    static Value unsignedInteger(std::uint64_t number);
    static Value floating(double number);
    static Value timestamp(Timestamp time);
    static Value text(std::string text);
    static Value sequence(std::vector<Value> items);
    // A generic mapping is written sorted by key; a record mapping (`ordered`) is written in the
    // order of its entries.
    static Value mapping(std::vector<MapEntry> entries, bool ordered = false);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
    std::uint64_t asUint() const { return std::get<std::uint64_t>(data_); }
    double asFloat() const { return std::get<double>(data_); }
    const Timestamp& asTimestamp() const { return std::get<Timestamp>(data_); }
    const std::string& asText() const { return std::get<std::string>(data_); }
    std::string& asText() { return std::get<std::string>(data_); }
    // Empty unless the value is a sequence (items) or a mapping (entries); the forms that change
    // them are for a sequence and a mapping only.
    const std::vector<Value>& items() const;
    std::vector<Value>& items() { return std::get<std::vector<Value>>(data_); }
    const std::vector<MapEntry>& entries() const;
    std::vector<MapEntry>& entries() { return std::get<std::vector<MapEntry>>(data_); }
    bool ordered() const { return ordered_; }

  private:
    // The alternatives in the order of Kind. Collections are held in the variant too, so that a
    // value, of which a large text holds millions, is as small as its largest scalar.
    using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Timestamp,
                              std::string, std::vector<Value>, std::vector<MapEntry>>;
    void releaseCollection();
    template <class T>
    static Value of(T data);

    Data data_;
    bool ordered_ = false;
};

struct MapEntry {
    Value key;
    Value value;
};

inline Value::~Value() {
    if (kind() == Kind::Sequence || kind() == Kind::Mapping) releaseCollection();
}

inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

template <class T>
Value Value::of(T data) {
    Value value;
    value.data_.template emplace<T>(std::move(data));
    return value;
}

inline Value Value::boolean(bool flag) {
    return of<bool>(flag);
}
inline Value Value::integer(std::int64_t number) {
    return of<std::int64_t>(number);
}
inline Value Value::unsignedInteger(std::uint64_t number) {
    return of<std::uint64_t>(number);
}
inline Value Value::floating(double number) {
    return of<double>(number);
}
inline Value Value::timestamp(Timestamp time) {
    return of<Timestamp>(time);
}
inline Value Value::text(std::string text) {
    return of<std::string>(std::move(text));
}

inline Value Value::sequence(std::vector<Value> items) {
    return of<std::vector<Value>>(std::move(items));
}

inline Value Value::mapping(std::vector<MapEntry> entries, bool ordered) {
    Value value = of<std::vector<MapEntry>>(std::move(entries));
    value.ordered_ = ordered;
    return value;
}

inline const std::vector<Value>& Value::items() const {
    static const std::vector<Value> kNone;
    const auto* items = std::get_if<std::vector<Value>>(&data_);
    return items ? *items : kNone;
}

inline const std::vector<MapEntry>& Value::entries() const {
    static const std::vector<MapEntry> kNone;
    const auto* entries = std::get_if<std::vector<MapEntry>>(&data_);
    return entries ? *entries : kNone;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Reads the first document of `text` into one generic value (null when the text holds no
// document). Every error text starts with "yaml: ".
sys::Error readValue(std::string_view text, Value& out);

// ---------------------------------------------------------------------------------------------
// Reading records

struct Node;

// A reference to a callable, for callbacks that do not outlive the call they are passed to.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
  public:
    template <class F>
    FunctionRef(F&& f)  // NOLINT: converts from any callable, as a callback parameter should
        : object_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(
                  std::forward<Args>(args)...);
          }) {}
    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    R (*call_)(void*, Args...);
};

// Reads the first document of a text onto records of the caller's own. The caller says, value by
// value, which shape it expects (a text, a flag, a list, a record), and the reader applies the
// rules that every record shares: aliases and their limits, merge keys, repeated keys, null
// values, tags, and the mapping errors with their lines. A reader failure (syntax, aliasing,
// merges, base64) ends the walk at once; mapping errors ("cannot unmarshal", repeated keys) are
// collected in the order of the walk and given by result().
class RecordReader {
  public:
    // A value where a record expects one: the whole document, a record's field or a list item.
    class Field {
      private:
        friend class RecordReader;
        const Node* written = nullptr;  // as written: an alias or the value itself
        const Node* node = nullptr;     // the value once read (counted, aliases followed)
        bool aliased = false;           // reached through an alias
    };

    RecordReader();
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Composes the first document of `text`, or of an open file, read as parsing goes so that its
    // text is never held whole (a failed read gives the file's "read PATH: ...").
    // Errors are syntax errors ("yaml: line N: ..."), alias errors and the depth limit.
    sys::Error open(std::string_view text);
    sys::Error openFile(sys::InputFile& file);

    // Whether the text holds a document; document() is its top value.
    bool hasDocument() const;
    Field document() const;
    // Whether the text holds no document, or one whose top value is null: nothing at all.
    bool holdsNothing() const;

    // Each of these reads one value. A null value (a field or the document; null list items are
    // never handed out) leaves `out` as it is; a value of another shape is a mapping error naming
    // `type` or the kind of field.
    //
    // A text: any scalar exactly as written; "!!binary" gives the bytes its base64 encodes. A
    // large scalar read once only (no alias or anchor reaches it) moves into a sys::Text without
    // a copy.
    sys::Error text(Field value, std::string& out);
    sys::Error text(Field value, sys::Text& out);
    // A flag: true, True, TRUE, false, False, FALSE when plain or tagged "!!bool"; the words
    // y, yes, on, n, no, off in their three cases however written.
    sys::Error flag(Field value, bool& out);
    // A whole number from 0 to `max`: a plain scalar, or one tagged "!!int", that reads as an
    // integer (500, 0x1f4, 0o764). Any other value is a mapping error naming `type`.
    sys::Error number(Field value, std::string_view type, std::uint64_t max, std::uint64_t& out);
    // A list: `item` is called for each item that is not null, in order. `expect`, when given,
    // is first told how many items the list holds as written (nulls included), so that the caller
    // can make room for them at once.
    sys::Error list(Field value, std::string_view type, FunctionRef<sys::Error(Field)> item);
    sys::Error list(Field value, std::string_view type, FunctionRef<sys::Error(Field)> item,
                    FunctionRef<void(std::size_t)> expect);
    // A record: `entry` is called for each effective entry with a scalar key (merges applied),
    // and sets `known` when the record has that key; the values of other keys are only checked
    // for repeated keys, and `ignored` is called for each of them with the key's line: a scalar
    // key with its text, another with its tag ("!!map") and `scalar` false. A mapping with a
    // repeated key is not read.
    sys::Error record(
        Field value, std::string_view type,
        FunctionRef<sys::Error(std::string_view key, Field value, bool& known)> entry,
        FunctionRef<void(std::string_view key, bool scalar, std::uint32_t line)> ignored);

    // "yaml: unmarshal errors:" and the collected mapping errors, or no error.
    sys::Error result() const;

  private:
    struct State;
    bool visit(Field& value, sys::Error& error);
    template <class Out>
    sys::Error readText(Field value, Out& out);
    void wrongShape(const Field& value, std::string_view type);
    std::unique_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Writing

// The complete text of one YAML document holding `value`, in the tool's text form. `expected`,
// when given, is about the size of the text (that of the text the value was read from): the text
// then gets room for about that much instead of growing in large steps, as suits many small texts.
std::string writeValue(const Value& value, std::size_t expected = 0);

// Whether the writer writes `text` as a literal block: it holds a line feed, is valid UTF-8,
// holds no non-printable character other than tab, has no space before a line break, does not
// end with a space and does not start with LS or PS. The writer's own choice, for callers whose
// rules depend on it.
bool writtenAsLiteralBlock(std::string_view text);

// The writer behind writeValue, fed one node at a time, for data held in records of its own:
// the document record is written through it without copying its texts. A mapping takes key()
// and then exactly one value per entry, in the order given; the caller orders the keys. A
// collection that ends without entries is written "[]" or "{}". finish() hands over the text of
// the completed document.
class Writer {
  public:
    // Takes the text of a document in order, piece by piece; an error stops the writing.
    using Sink = std::function<sys::Error(std::string_view)>;

    Writer();
    // A writer that hands its text to `sink` whenever a node ends with `piece` bytes or more
    // written since the last hand-over, so that a large document is never held whole;
    // finishToSink() hands over the rest. Once `sink` fails it gets nothing more.
    Writer(Sink sink, std::size_t piece);
    // Room for about `bytes` of text, to spare regrowing when the size is known roughly.
    void reserve(std::size_t bytes);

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
    // For a writer with a sink: hands over the rest of the text and returns the first error of
    // the sink.
    sys::Error finishToSink();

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
    void grow(std::size_t bytes);
    void makeRoom();
    void startNode();
    void openCollection(Frame& frame);
    void closeCollection();
    void beginKey();
    template <class Append>
    void writeKey(bool explicitForm, Append append);
    void finishNode();

    std::string out_;
    bool sized_ = false;  // reserve() gave the size of the text
    Sink sink_;
    std::size_t piece_ = 0;
    sys::Error sinkError_;
    std::vector<Frame> frames_;
    Place place_ = Place::Top;
    int placeColumn_ = 0;
};

}  // namespace tarnwick::yamlform
