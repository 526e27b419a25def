// The document's schema, once: for each record its name in mapping errors and its fields in
// order, each with its YAML key and whether the key is left out when the value is empty text or
// false. Loading and writing both walk these tables; a field's kind follows from its member's
// type (text, flag, a whole number or a record that may be absent, list of text, a record, a
// list of records). Private to document.
#pragma once

#include <string_view>
#include <tuple>

#include "document/document.h"

namespace tarnwick::document {

// The choice only travels with the field; the code that walks a table has to act on it. A unit
// whose Enabled and Mask are both false thus keeps its "enabled" key, which is Always, and loses
// "mask".
enum class Written { Always, UnlessEmpty };

// The member's type is part of the field's type, so a visitor can pick its handling at compile
// time. It also means that the fields of one record differ in type, which is why they sit in a
// tuple and not in an array.
template <class Record, class Member>
struct Field {
    // A view that owns nothing: the text must outlive the table, as the string literals below do.
    std::string_view key;
    // Bound to a record only on use, as `record.*member`, so one entry can serve both to read a
    // value and to fill it.
    Member Record::*member;
    Written written;
};

// Deduces both types from the member pointer, so that a table line needs only the key and the
// member. It must stay constexpr, because the tables are constant expressions.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Written written = Written::Always) {
    return {key, member, written};
}

// Declared without a body on purpose of lookup: a record that has no specialization below fails to
// compile in forEachField instead of being passed over.
template <class Record>
struct Schema;

template <>
struct Schema<UserEntry> {
    static constexpr std::string_view name = "UserEntry";
    // The order here is the order in which forEachField visits, so moving a line moves its key for
    // whoever walks the table.
    static constexpr auto fields = std::tuple{
        field("name", &UserEntry::Name),
        field("ssh_authorized_keys", &UserEntry::SSHAuthorizedKeys),
        field("groups", &UserEntry::Groups),
    };
};

template <>
struct Schema<PasswdSection> {
    static constexpr std::string_view name = "PasswdSection";
    // With a single field the braces still deduce a tuple of one element, so this record is walked
    // like the longer ones.
    static constexpr auto fields = std::tuple{field("users", &PasswdSection::Users)};
};

template <>
struct Schema<KernelArgumentsSection> {
    static constexpr std::string_view name = "KernelArgumentsSection";
    static constexpr auto fields = std::tuple{
        field("should_exist", &KernelArgumentsSection::ShouldExist),
        field("should_not_exist", &KernelArgumentsSection::ShouldNotExist),
    };
};

// Neither key is Always here, so an owner can be given by one of the two alone.
template <>
struct Schema<NodeOwner> {
    static constexpr std::string_view name = "NodeOwner";
    static constexpr auto fields = std::tuple{
        field("id", &NodeOwner::ID, Written::UnlessEmpty),
        field("name", &NodeOwner::Name, Written::UnlessEmpty),
    };
};

template <>
struct Schema<DirectoryEntry> {
    static constexpr std::string_view name = "DirectoryEntry";
    static constexpr auto fields = std::tuple{
        field("path", &DirectoryEntry::Path),
        field("mode", &DirectoryEntry::Mode, Written::UnlessEmpty),
        field("user", &DirectoryEntry::User, Written::UnlessEmpty),
        field("group", &DirectoryEntry::Group, Written::UnlessEmpty),
        field("overwrite", &DirectoryEntry::Overwrite, Written::UnlessEmpty),
    };
};

template <>
struct Schema<FileContents> {
    static constexpr std::string_view name = "FileContents";
    static constexpr auto fields = std::tuple{field("inline", &FileContents::Inline)};
};

template <>
struct Schema<FileEntry> {
    static constexpr std::string_view name = "FileEntry";
    static constexpr auto fields = std::tuple{
        field("path", &FileEntry::Path),
        field("mode", &FileEntry::Mode, Written::UnlessEmpty),
        field("user", &FileEntry::User, Written::UnlessEmpty),
        field("group", &FileEntry::Group, Written::UnlessEmpty),
        field("contents", &FileEntry::Contents),
        field("overwrite", &FileEntry::Overwrite, Written::UnlessEmpty),
    };
};

template <>
struct Schema<SymlinkEntry> {
    static constexpr std::string_view name = "SymlinkEntry";
    static constexpr auto fields = std::tuple{
        field("source", &SymlinkEntry::Source),
        field("target", &SymlinkEntry::Target),
        field("overwrite", &SymlinkEntry::Overwrite, Written::UnlessEmpty),
    };
};

template <>
struct Schema<StorageSection> {
    static constexpr std::string_view name = "StorageSection";
    static constexpr auto fields = std::tuple{
        field("directories", &StorageSection::Directories),
        field("files", &StorageSection::Files),
        field("symlinks", &StorageSection::Symlinks),
    };
};

template <>
struct Schema<UnitEntry> {
    static constexpr std::string_view name = "UnitEntry";
    static constexpr auto fields = std::tuple{
        field("name", &UnitEntry::Name),
        field("enabled", &UnitEntry::Enabled),
        field("mask", &UnitEntry::Mask, Written::UnlessEmpty),
    };
};

template <>
struct Schema<SystemdSection> {
    static constexpr std::string_view name = "SystemdSection";
    static constexpr auto fields = std::tuple{field("units", &SystemdSection::Units)};
};

// The root of the document. Its section members are records with a Schema of their own, so a walk
// that meets one goes on with that record's table.
template <>
struct Schema<ButaneYamlConfig> {
    static constexpr std::string_view name = "ButaneYamlConfig";
    static constexpr auto fields = std::tuple{
        field("variant", &ButaneYamlConfig::Variant),
        field("version", &ButaneYamlConfig::Version, Written::UnlessEmpty),
        field("passwd", &ButaneYamlConfig::Passwd),
        field("kernel_arguments", &ButaneYamlConfig::KernelArguments),
        field("storage", &ButaneYamlConfig::Storage),
        field("systemd", &ButaneYamlConfig::Systemd),
    };
};

// Calls `visit(field)` for each field of `Record`, in order.
template <class Record, class Visit>
void forEachField(Visit&& visit) {
    // The fold over the comma operator runs from left to right, which is what keeps the table's
    // order. Results of `visit` are dropped and no field is skipped, so a visitor that can fail
    // has to keep the failure in its own state. It must also accept each field type of the record,
    // as a generic lambda does.
    std::apply([&](const auto&... fields) { (visit(fields), ...); }, Schema<Record>::fields);
}

}  // namespace tarnwick::document
