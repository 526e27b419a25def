// Loading the configuration document: the first YAML document read onto the record by walking
// the schema's field tables, naming each key that no field takes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/schema.h"
#include "sys/file.h"
#include "sys/log.h"
#include "yamlform/yamlform.h"

namespace tarnwick::document {
namespace {

using yamlform::RecordReader;
using Value = RecordReader::Field;

// Where a value stands in the document, as a chain up to the top: storage.files[3]. Written
// out only when a key there is ignored, so that a load of known keys pays nothing for it.
struct Where {
    const Where* parent = nullptr;
    std::string_view key;  // the field's key; empty for a list item and the top
    long index = -1;       // a list item's position among the items read

    std::string text() const {
        std::string out = parent ? parent->text() : std::string();
        if (index >= 0) return out + "[" + std::to_string(index) + "]";
        if (key.empty()) return out;
        return out.empty() ? std::string(key) : out + "." + std::string(key);
    }
};

// The keys that no field takes, as log lines: the first kShown of them, then how many more.
class Ignored {
  public:
    explicit Ignored(std::vector<std::string>* lines) : lines_(lines) {}

    void add(const Where& where, std::string_view key, bool scalar, std::uint32_t line) {
        if (!lines_) return;
        if (++count_ > kShown) return;
        std::string place = where.text();
        lines_->push_back(sys::format("Ignoring unknown key %s in %s at line %d",
                                      {scalar ? sys::quote(key) : std::string(key),
                                       place.empty() ? "the document" : place, line}));
    }

    void finish() {
        if (lines_ && count_ > kShown)
            lines_->push_back(sys::format("Ignoring %d more unknown keys", {count_ - kShown}));
    }

  private:
    static constexpr unsigned long kShown = 100;
    std::vector<std::string>* lines_;
    unsigned long count_ = 0;
};

struct Reading {
    RecordReader& reader;
    Ignored& ignored;
};

template <class Record>
sys::Error readRecord(Reading& in, const Where& where, Value value, Record& out);

sys::Error read(Reading& in, const Where&, Value value, std::string& out) {
    return in.reader.text(value, out);
}

sys::Error read(Reading& in, const Where&, Value value, sys::Text& out) {
    return in.reader.text(value, out);
}

sys::Error read(Reading& in, const Where&, Value value, bool& out) {
    return in.reader.flag(value, out);
}

sys::Error read(Reading& in, const Where&, Value value, std::optional<std::uint32_t>& out) {
    constexpr std::uint64_t kMax = UINT32_MAX;
    std::uint64_t number = kMax + 1;  // left so by a null value or a mapping error
    if (sys::Error error = in.reader.number(value, "whole number", kMax, number)) return error;
    if (number <= kMax) out = static_cast<std::uint32_t>(number);
    return {};
}

// A record that may be absent: one that holds nothing (null, "{}", only empty fields) is.
template <class Record>
sys::Error read(Reading& in, const Where& where, Value value, std::optional<Record>& out) {
    Record record;
    if (sys::Error error = readRecord(in, where, value, record)) return error;
    if (record != Record{}) out = std::move(record);
    return {};
}

// A list's room is made once for all its items: grown by doubling, a list of a hundred thousand
// files would hold up to twice its size, and for a while both the old and the new copy.
template <class Item>
auto reserveFor(std::vector<Item>& out) {
    return [&out](std::size_t items) { out.reserve(out.size() + items); };
}

sys::Error read(Reading& in, const Where&, Value value, std::vector<std::string>& out) {
    return in.reader.list(
        value, "list of text", [&](Value item) { return in.reader.text(item, out.emplace_back()); },
        reserveFor(out));
}

template <class Record>
sys::Error read(Reading& in, const Where& where, Value value, std::vector<Record>& out) {
    const std::string type = "list of " + std::string(Schema<Record>::name);
    return in.reader.list(
        value, type,
        [&](Value item) {
            const Where at{.parent = &where, .key = {}, .index = static_cast<long>(out.size())};
            return readRecord(in, at, item, out.emplace_back());
        },
        reserveFor(out));
}

template <class Record>
sys::Error read(Reading& in, const Where& where, Value value, Record& out) {
    return readRecord(in, where, value, out);
}

// A record: each key the schema lists is read into its member; other keys are named.
template <class Record>
sys::Error readRecord(Reading& in, const Where& where, Value value, Record& out) {
    return in.reader.record(
        value, Schema<Record>::name,
        [&](std::string_view key, Value fieldValue, bool& known) {
            sys::Error error;
            forEachField<Record>([&](const auto& field) {
                if (known || key != field.key) return;
                known = true;
                const Where at{.parent = &where, .key = field.key, .index = -1};
                error = read(in, at, fieldValue, out.*field.member);
            });
            return error;
        },
        [&](std::string_view key, bool scalar, std::uint32_t line) {
            in.ignored.add(where, key, scalar, line);
        });
}

// Reads the opened document; on any failure `config` stays the empty record and `ignoredKeys`
// is left empty.
sys::Error readDocument(RecordReader& reader, ButaneYamlConfig& config,
                        std::vector<std::string>* ignoredKeys) {
    // An empty document describes no host: taken as one, backup would write an empty document
    // and compare and apply would find a host in order that they never looked at.
    if (reader.holdsNothing()) return sys::Error::text("yaml: the document is empty");
    std::vector<std::string> lines;
    Ignored ignored(ignoredKeys ? &lines : nullptr);
    Reading in{reader, ignored};
    ButaneYamlConfig loaded;
    if (sys::Error error = readRecord(in, Where{}, reader.document(), loaded)) return error;
    if (sys::Error error = reader.result()) return error;
    ignored.finish();
    config = std::move(loaded);
    if (ignoredKeys) *ignoredKeys = std::move(lines);
    return {};
}

}  // namespace

sys::Error loadYAMLConfig(const std::string& path, ButaneYamlConfig& config,
                          std::vector<std::string>* ignoredKeys) {
    config = ButaneYamlConfig();
    if (ignoredKeys) ignoredKeys->clear();
    // The file is parsed as it is read: a document embeds whole files, and its text is not
    // needed once its nodes hold the values.
    RecordReader reader;
    {
        sys::InputFile file;
        if (sys::Error error = sys::InputFile::open(path, file)) return error;
        if (sys::Error error = reader.openFile(file)) return error;
    }
    return readDocument(reader, config, ignoredKeys);
}

sys::Error parseYAMLConfig(std::string_view text, ButaneYamlConfig& config,
                           std::vector<std::string>* ignoredKeys) {
    config = ButaneYamlConfig();
    if (ignoredKeys) ignoredKeys->clear();
    RecordReader reader;
    if (sys::Error error = reader.open(text)) return error;
    return readDocument(reader, config, ignoredKeys);
}

}  // namespace tarnwick::document
