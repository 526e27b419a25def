// Loading the configuration document: the first YAML document mapped onto the record.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "yamlform/yamlform.h"

namespace tarnwick::document {
namespace {

using yamlform::Node;

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text == word) return true;
    return false;
}

bool isNullWord(std::string_view text) {
    return oneOf(text, {"", "~", "null", "Null", "NULL"});
}

// The value for a "cannot unmarshal" error: ten characters at most, longer ones cut to seven and
// "...". Characters are code points; a byte that is not UTF-8 counts as one.
std::string cutValue(std::string_view text) {
    std::size_t characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size();) {
        if (characters == 7) cut = i;
        if (++characters == 11) return std::string(text.substr(0, cut)) + "...";
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80)
            ++taken;
        i += taken;
    }
    return std::string(text);
}

// Maps the composed document onto the record. Mapping errors are collected by the walker and
// reported together; reader failures (aliasing, merges, base64) end the mapping at once.
class Mapper {
  public:
    explicit Mapper(yamlform::Document& doc) : doc_(doc), walker_(doc) {}

    sys::Error run(const Node& root, ButaneYamlConfig& out) {
        if (sys::Error error =
                field(root, false, [&](const Node& node, const Node& written, bool aliased) {
                    return config(node, written, aliased, out);
                }))
            return error;
        return walker_.result();
    }

  private:
    // Visits the value of a field (following an alias) and maps it unless it is null.
    template <class Map>
    sys::Error field(const Node& written, bool aliased, Map&& map) {
        const Node* node = &written;
        if (sys::Error error = walker_.visit(node, aliased)) return error;
        if (isNull(*node)) return {};
        return map(*node, written, aliased);
    }

    bool isNull(const Node& node) const {
        if (!node.isScalar()) return false;
        const std::string_view tag = doc_.tag(node);
        if (tag.empty()) return node.style == Node::Style::Plain && isNullWord(node.text);
        return tag == kNullTag && isNullWord(node.text);
    }

    void wrongShape(const Node& node, const Node& written, std::string_view type) {
        std::string value;
        if (node.isScalar()) value = " `" + cutValue(node.text) + "`";
        walker_.addError(sys::format("line %d: cannot unmarshal %s%s into %s",
                                     {written.line, yamlform::typeTag(doc_, node), value, type}));
    }

    // A record mapping: `assign(key, value, aliased, known)` maps one field; keys the record
    // does not have are skipped after checking them for repeated keys.
    template <class Assign>
    sys::Error record(const Node& node, const Node& written, bool aliased, std::string_view type,
                      Assign&& assign) {
        if (node.kind != Node::Kind::Mapping) {
            wrongShape(node, written, type);
            return {};
        }
        std::vector<yamlform::Walker::Entry> entries;
        bool repeated = false;
        if (sys::Error error = walker_.entries(node, aliased, entries, repeated)) return error;
        for (const yamlform::Walker::Entry& entry : entries) {
            const Node* key = entry.key;
            bool keyAliased = entry.aliased;
            if (sys::Error error = walker_.visit(key, keyAliased)) return error;
            bool known = false;
            if (key->isScalar()) {
                if (sys::Error error =
                        assign(std::string_view(key->text), *entry.value, entry.aliased, known))
                    return error;
            }
            if (!known) walker_.checkKeys(*entry.value);
        }
        return {};
    }

    sys::Error text(const Node& written, bool aliased, std::string& out) {
        return field(written, aliased, [&](const Node& node, const Node& at, bool viaAlias) {
            if (!node.isScalar()) {
                wrongShape(node, at, "text");
                return sys::Error();
            }
            if (doc_.tag(node) == kBinaryTag) {
                if (!yamlform::decodeBase64(node.text, out))
                    return sys::Error::text("yaml: !!binary value contains invalid base64 data");
                return sys::Error();
            }
            // A node reached once only gives its text away instead of copying it: file
            // contents can be large.
            if (!viaAlias && !node.shared)
                out = std::move(const_cast<Node&>(node).text);
            else
                out = node.text;
            return sys::Error();
        });
    }

    sys::Error flag(const Node& written, bool aliased, bool& out) {
        return field(written, aliased, [&](const Node& node, const Node& at, bool) {
            const std::string_view tag = doc_.tag(node);
            const bool typed =
                node.isScalar() &&
                ((tag.empty() && node.style == Node::Style::Plain) || tag == kBoolTag);
            if (typed && oneOf(node.text, {"true", "True", "TRUE"})) {
                out = true;
            } else if (typed && oneOf(node.text, {"false", "False", "FALSE"})) {
                out = false;
            } else if (node.isScalar() &&
                       oneOf(node.text, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
                out = true;
            } else if (node.isScalar() &&
                       oneOf(node.text, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
                out = false;
            } else {
                wrongShape(node, at, "flag");
            }
            return sys::Error();
        });
    }

    // A list: null items are dropped, every other item is mapped by `item`.
    template <class T, class Item>
    sys::Error list(const Node& written, bool aliased, std::string_view type, std::vector<T>& out,
                    Item&& item) {
        return field(written, aliased, [&](const Node& node, const Node& at, bool viaAlias) {
            if (node.kind != Node::Kind::Sequence) {
                wrongShape(node, at, type);
                return sys::Error();
            }
            out.reserve(node.count);
            for (std::uint32_t i = 0; i < node.count; ++i) {
                const Node& itemWritten = doc_.child(node, i);
                const Node* itemNode = &itemWritten;
                bool itemAliased = viaAlias;
                if (sys::Error error = walker_.visit(itemNode, itemAliased)) return error;
                if (isNull(*itemNode)) continue;
                if (sys::Error error =
                        item(*itemNode, itemWritten, itemAliased, out.emplace_back()))
                    return error;
            }
            return sys::Error();
        });
    }

    sys::Error texts(const Node& written, bool aliased, std::vector<std::string>& out) {
        return list(written, aliased, "list of text", out,
                    [&](const Node&, const Node& item, bool viaAlias, std::string& value) {
                        // The item is counted already; text() would count it again.
                        return textItem(item, viaAlias, value);
                    });
    }

    sys::Error textItem(const Node& written, bool aliased, std::string& out) {
        const Node& node = doc_.resolve(written);
        if (!node.isScalar()) {
            wrongShape(node, written, "text");
            return {};
        }
        if (doc_.tag(node) == kBinaryTag) {
            if (!yamlform::decodeBase64(node.text, out))
                return sys::Error::text("yaml: !!binary value contains invalid base64 data");
            return {};
        }
        if (!aliased && !node.shared)
            out = std::move(const_cast<Node&>(node).text);
        else
            out = node.text;
        return {};
    }

    sys::Error config(const Node& node, const Node& written, bool aliased, ButaneYamlConfig& out) {
        return record(
            node, written, aliased, "ButaneYamlConfig",
            [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                known = true;
                if (key == "variant") return text(value, viaAlias, out.Variant);
                if (key == "version") return text(value, viaAlias, out.Version);
                if (key == "passwd")
                    return section(value, viaAlias, "PasswdSection",
                                   [&](auto k, auto& v, bool a, bool& kn) {
                                       kn = k == "users";
                                       return kn ? entries(v, a, "list of UserEntry",
                                                           out.Passwd.Users, &Mapper::user)
                                                 : sys::Error();
                                   });
                if (key == "kernel_arguments")
                    return section(value, viaAlias, "KernelArgumentsSection",
                                   [&](auto k, auto& v, bool a, bool& kn) {
                                       kn = true;
                                       if (k == "should_exist")
                                           return texts(v, a, out.KernelArguments.ShouldExist);
                                       if (k == "should_not_exist")
                                           return texts(v, a, out.KernelArguments.ShouldNotExist);
                                       kn = false;
                                       return sys::Error();
                                   });
                if (key == "storage") return storage(value, viaAlias, out.Storage);
                if (key == "systemd")
                    return section(value, viaAlias, "SystemdSection",
                                   [&](auto k, auto& v, bool a, bool& kn) {
                                       kn = k == "units";
                                       return kn ? entries(v, a, "list of UnitEntry",
                                                           out.Systemd.Units, &Mapper::unit)
                                                 : sys::Error();
                                   });
                known = false;
                return sys::Error();
            });
    }

    template <class Assign>
    sys::Error section(const Node& written, bool aliased, std::string_view type, Assign&& assign) {
        return field(written, aliased, [&](const Node& node, const Node& at, bool viaAlias) {
            return record(node, at, viaAlias, type, assign);
        });
    }

    // A list of entries, each a record mapped by `entry` (a member function).
    template <class T>
    sys::Error entries(const Node& written, bool aliased, std::string_view type,
                       std::vector<T>& out,
                       sys::Error (Mapper::*entry)(const Node&, const Node&, bool, T&)) {
        return list(written, aliased, type, out,
                    [&](const Node& node, const Node& at, bool viaAlias, T& value) {
                        return (this->*entry)(node, at, viaAlias, value);
                    });
    }

    sys::Error storage(const Node& written, bool aliased, StorageSection& out) {
        return section(written, aliased, "StorageSection",
                       [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                           known = true;
                           if (key == "directories")
                               return entries(value, viaAlias, "list of DirectoryEntry",
                                              out.Directories, &Mapper::directory);
                           if (key == "files")
                               return entries(value, viaAlias, "list of FileEntry", out.Files,
                                              &Mapper::file);
                           if (key == "symlinks")
                               return entries(value, viaAlias, "list of SymlinkEntry", out.Symlinks,
                                              &Mapper::symlink);
                           known = false;
                           return sys::Error();
                       });
    }

    sys::Error user(const Node& node, const Node& written, bool aliased, UserEntry& out) {
        return record(node, written, aliased, "UserEntry",
                      [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                          known = true;
                          if (key == "name") return text(value, viaAlias, out.Name);
                          if (key == "ssh_authorized_keys")
                              return texts(value, viaAlias, out.SSHAuthorizedKeys);
                          if (key == "groups") return texts(value, viaAlias, out.Groups);
                          known = false;
                          return sys::Error();
                      });
    }

    sys::Error directory(const Node& node, const Node& written, bool aliased, DirectoryEntry& out) {
        return record(node, written, aliased, "DirectoryEntry",
                      [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                          known = true;
                          if (key == "path") return text(value, viaAlias, out.Path);
                          if (key == "mode") return text(value, viaAlias, out.Mode);
                          if (key == "overwrite") return flag(value, viaAlias, out.Overwrite);
                          known = false;
                          return sys::Error();
                      });
    }

    sys::Error file(const Node& node, const Node& written, bool aliased, FileEntry& out) {
        return record(node, written, aliased, "FileEntry",
                      [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                          known = true;
                          if (key == "path") return text(value, viaAlias, out.Path);
                          if (key == "mode") return text(value, viaAlias, out.Mode);
                          if (key == "contents")
                              return section(
                                  value, viaAlias, "FileContents",
                                  [&](std::string_view k, const Node& v, bool a, bool& kn) {
                                      kn = k == "inline";
                                      return kn ? text(v, a, out.Contents.Inline) : sys::Error();
                                  });
                          if (key == "overwrite") return flag(value, viaAlias, out.Overwrite);
                          known = false;
                          return sys::Error();
                      });
    }

    sys::Error symlink(const Node& node, const Node& written, bool aliased, SymlinkEntry& out) {
        return record(node, written, aliased, "SymlinkEntry",
                      [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                          known = true;
                          if (key == "source") return text(value, viaAlias, out.Source);
                          if (key == "target") return text(value, viaAlias, out.Target);
                          if (key == "overwrite") return flag(value, viaAlias, out.Overwrite);
                          known = false;
                          return sys::Error();
                      });
    }

    sys::Error unit(const Node& node, const Node& written, bool aliased, UnitEntry& out) {
        return record(node, written, aliased, "UnitEntry",
                      [&](std::string_view key, const Node& value, bool viaAlias, bool& known) {
                          known = true;
                          if (key == "name") return text(value, viaAlias, out.Name);
                          if (key == "enabled") return flag(value, viaAlias, out.Enabled);
                          if (key == "mask") return flag(value, viaAlias, out.Mask);
                          known = false;
                          return sys::Error();
                      });
    }

    yamlform::Document& doc_;
    yamlform::Walker walker_;
};

sys::Error mapDocument(yamlform::Document& doc, ButaneYamlConfig& config) {
    if (!doc.root()) return {};
    ButaneYamlConfig loaded;
    if (sys::Error error = Mapper(doc).run(*doc.root(), loaded)) return error;
    config = std::move(loaded);
    return {};
}

}  // namespace

sys::Error loadYAMLConfig(const std::string& path, ButaneYamlConfig& config) {
    config = ButaneYamlConfig();
    // The file is parsed as it is read: a document embeds whole files, and its text is not
    // needed once its nodes hold the values.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return sys::Error::fromErrno("open", path, errno);
    yamlform::Document doc;
    if (sys::Error error = yamlform::composeDocumentFile(fd.get(), path, doc)) return error;
    fd = sys::UniqueFd();
    return mapDocument(doc, config);
}

sys::Error parseYAMLConfig(std::string_view text, ButaneYamlConfig& config) {
    config = ButaneYamlConfig();
    yamlform::Document doc;
    if (sys::Error error = yamlform::composeDocument(text, doc)) return error;
    return mapDocument(doc, config);
}

}  // namespace tarnwick::document
