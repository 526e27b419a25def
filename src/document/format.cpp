// The document record in the tool's YAML text form: its keys in the order of the fields, with
// the keys that are left out when empty or false.
#include "document/document.h"
#include "yamlform/yamlform.h"

namespace tarnwick::document {
namespace {

using yamlform::Writer;

template <class Item, class WriteItem>
void writeList(Writer& writer, std::string_view key, const std::vector<Item>& items,
               WriteItem writeItem) {
    writer.key(key);
    writer.beginSequence();
    for (const Item& item : items) writeItem(writer, item);
    writer.endSequence();
}

void writeTexts(Writer& writer, std::string_view key, const std::vector<std::string>& texts) {
    writeList(writer, key, texts, [](Writer& w, const std::string& text) { w.text(text); });
}

void writeTextUnlessEmpty(Writer& writer, std::string_view key, const std::string& text) {
    if (text.empty()) return;
    writer.key(key);
    writer.text(text);
}

void writeFlagUnlessFalse(Writer& writer, std::string_view key, bool flag) {
    if (!flag) return;
    writer.key(key);
    writer.boolean(true);
}

void writeUser(Writer& writer, const UserEntry& user) {
    writer.beginMapping();
    writer.key("name");
    writer.text(user.Name);
    writeTexts(writer, "ssh_authorized_keys", user.SSHAuthorizedKeys);
    writeTexts(writer, "groups", user.Groups);
    writer.endMapping();
}

void writeDirectory(Writer& writer, const DirectoryEntry& directory) {
    writer.beginMapping();
    writer.key("path");
    writer.text(directory.Path);
    writeTextUnlessEmpty(writer, "mode", directory.Mode);
    writeFlagUnlessFalse(writer, "overwrite", directory.Overwrite);
    writer.endMapping();
}

void writeFile(Writer& writer, const FileEntry& file) {
    writer.beginMapping();
    writer.key("path");
    writer.text(file.Path);
    writeTextUnlessEmpty(writer, "mode", file.Mode);
    writer.key("contents");
    writer.beginMapping();
    writer.key("inline");
    writer.text(file.Contents.Inline);
    writer.endMapping();
    writeFlagUnlessFalse(writer, "overwrite", file.Overwrite);
    writer.endMapping();
}

void writeSymlink(Writer& writer, const SymlinkEntry& symlink) {
    writer.beginMapping();
    writer.key("source");
    writer.text(symlink.Source);
    writer.key("target");
    writer.text(symlink.Target);
    writeFlagUnlessFalse(writer, "overwrite", symlink.Overwrite);
    writer.endMapping();
}

void writeUnit(Writer& writer, const UnitEntry& unit) {
    writer.beginMapping();
    writer.key("name");
    writer.text(unit.Name);
    writer.key("enabled");
    writer.boolean(unit.Enabled);
    writeFlagUnlessFalse(writer, "mask", unit.Mask);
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

    writer.beginMapping();
    writer.key("variant");
    writer.text(config.Variant);
    writeTextUnlessEmpty(writer, "version", config.Version);

    writer.key("passwd");
    writer.beginMapping();
    writeList(writer, "users", config.Passwd.Users, writeUser);
    writer.endMapping();

    writer.key("kernel_arguments");
    writer.beginMapping();
    writeTexts(writer, "should_exist", config.KernelArguments.ShouldExist);
    writeTexts(writer, "should_not_exist", config.KernelArguments.ShouldNotExist);
    writer.endMapping();

    writer.key("storage");
    writer.beginMapping();
    writeList(writer, "directories", config.Storage.Directories, writeDirectory);
    writeList(writer, "files", config.Storage.Files, writeFile);
    writeList(writer, "symlinks", config.Storage.Symlinks, writeSymlink);
    writer.endMapping();

    writer.key("systemd");
    writer.beginMapping();
    writeList(writer, "units", config.Systemd.Units, writeUnit);
    writer.endMapping();

    writer.endMapping();
    return writer.finish();
}

}  // namespace tarnwick::document
