// The document record in the tool's YAML text form, by walking the schema's field tables: keys
// in the order of the fields, without those left out when empty or false.
#include <cstdint>
#include <optional>

#include "document/document.h"
#include "document/schema.h"
#include "yamlform/yamlform.h"

namespace tarnwick::document {
namespace {

using yamlform::Writer;

template <class Record>
void writeRecord(Writer& writer, const Record& record);

template <class Record>
void write(Writer& writer, const Record& record) {
    writeRecord(writer, record);
}

bool isEmpty(std::string_view text) {
    return text.empty();
}
bool isEmpty(bool flag) {
    return !flag;
}

template <class Value>
bool isEmpty(const std::optional<Value>& value) {
    return !value;
}

void write(Writer& writer, std::uint32_t number) {
    writer.scalar(yamlform::Value::unsignedInteger(number));
}

template <class Value>
void write(Writer& writer, const std::optional<Value>& value) {
    if (value) {
        write(writer, *value);
    } else {
        writer.null();
    }
}

void write(Writer& writer, const std::string& text) {
    writer.text(text);
}

void write(Writer& writer, const sys::Text& text) {
    writer.text(text);
}

void write(Writer& writer, bool flag) {
    writer.boolean(flag);
}

template <class Item>
void write(Writer& writer, const std::vector<Item>& items) {
    writer.beginSequence();
    for (const Item& item : items) write(writer, item);
    writer.endSequence();
}

template <class Record>
void writeRecord(Writer& writer, const Record& record) {
    writer.beginMapping();
    forEachField<Record>([&](const auto& field) {
        const auto& value = record.*field.member;
        if constexpr (requires { isEmpty(value); }) {
            if (field.written == Written::UnlessEmpty && isEmpty(value)) return;
        }
        writer.key(field.key);
        write(writer, value);
    });
    writer.endMapping();
}

}  // namespace

std::string formatYAMLConfig(const ButaneYamlConfig& config) {
    Writer writer;
    // The file contents make up nearly all of a large document; a literal block adds the
    // indentation of each line to them.
    std::size_t contents = 0;
    for (const FileEntry& file : config.Storage.Files) contents += file.Contents.Inline.size();
    writer.reserve(contents + contents / 2 + 4096);
    writeRecord(writer, config);
    return writer.finish();
}

sys::Error formatYAMLConfig(const ButaneYamlConfig& config, const TextSink& sink) {
    // Pieces of a megabyte make few system calls while the buffer stays small beside the record.
    constexpr std::size_t kPiece = 1024 * 1024;
    Writer writer(sink, kPiece);
    writeRecord(writer, config);
    return writer.finishToSink();
}

}  // namespace tarnwick::document
