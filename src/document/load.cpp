// Loading the configuration document: the first YAML document read onto the record by walking
// the schema's field tables.
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/schema.h"
#include "sys/file.h"
#include "yamlform/yamlform.h"

namespace tarnwick::document {
namespace {

using yamlform::RecordReader;
using Value = RecordReader::Field;

template <class Record>
sys::Error readRecord(RecordReader& reader, Value value, Record& out);

sys::Error read(RecordReader& reader, Value value, std::string& out) {
    return reader.text(value, out);
}

sys::Error read(RecordReader& reader, Value value, sys::Text& out) {
    return reader.text(value, out);
}

sys::Error read(RecordReader& reader, Value value, bool& out) {
    return reader.flag(value, out);
}

sys::Error read(RecordReader& reader, Value value, std::vector<std::string>& out) {
    return reader.list(value, "list of text",
                       [&](Value item) { return reader.text(item, out.emplace_back()); });
}

template <class Record>
sys::Error read(RecordReader& reader, Value value, std::vector<Record>& out) {
    const std::string type = "list of " + std::string(Schema<Record>::name);
    return reader.list(value, type,
                       [&](Value item) { return readRecord(reader, item, out.emplace_back()); });
}

template <class Record>
sys::Error read(RecordReader& reader, Value value, Record& out) {
    return readRecord(reader, value, out);
}

// A record: each key the schema lists is read into its member; other keys are skipped.
template <class Record>
sys::Error readRecord(RecordReader& reader, Value value, Record& out) {
    return reader.record(value, Schema<Record>::name,
                         [&](std::string_view key, Value fieldValue, bool& known) {
                             sys::Error error;
                             forEachField<Record>([&](const auto& field) {
                                 if (known || key != field.key) return;
                                 known = true;
                                 error = read(reader, fieldValue, out.*field.member);
                             });
                             return error;
                         });
}

// Reads the opened document; on any failure `config` stays the empty record.
sys::Error readDocument(RecordReader& reader, ButaneYamlConfig& config) {
    if (!reader.hasDocument()) return {};
    ButaneYamlConfig loaded;
    if (sys::Error error = readRecord(reader, reader.document(), loaded)) return error;
    if (sys::Error error = reader.result()) return error;
    config = std::move(loaded);
    return {};
}

}  // namespace

sys::Error loadYAMLConfig(const std::string& path, ButaneYamlConfig& config) {
    config = ButaneYamlConfig();
    // The file is parsed as it is read: a document embeds whole files, and its text is not
    // needed once its nodes hold the values.
    RecordReader reader;
    {
        sys::InputFile file;
        if (sys::Error error = sys::InputFile::open(path, file)) return error;
        if (sys::Error error = reader.openFile(file)) return error;
    }
    return readDocument(reader, config);
}

sys::Error parseYAMLConfig(std::string_view text, ButaneYamlConfig& config) {
    config = ButaneYamlConfig();
    RecordReader reader;
    if (sys::Error error = reader.open(text)) return error;
    return readDocument(reader, config);
}

}  // namespace tarnwick::document
