// Loading the document: mapping rules and errors, reader failures, texts in memory, and the
// limits on aliases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.h"
#include "support/support.h"

namespace tarnwick::document {
namespace {

// A scratch directory holding the documents of one test.
class LoadTest : public ::testing::Test {
  protected:
    // The text goes to one fixed path, doc.yaml in the scratch directory, so a test has a single
    // document at a time and each case of a table takes the place of the one before. The result is
    // handed on as the path to load.
    std::string write(const std::string& text) {
        return testing::putFile(dir_ + "/doc.yaml", text);
    }

    // The loaded record in one line (empty parts left out), or the error.
    std::string load(const std::string& text) {
        // Goes through the file loader and turns the outcome into one string, so that a table can
        // hold good and bad documents side by side. The "error: " prefix keeps a failure apart
        // from a document that loads with nothing in it: "{}" gives "", an empty file gives
        // "error: yaml: the document is empty".
        ButaneYamlConfig config;
        config.Variant = "stale";  // must be gone after a failed load
        const sys::Error error = loadYAMLConfig(write(text), config);
        if (error) {
            // An empty record has an empty summary, so this one comparison covers the stale
            // variant as well as anything read before the error turned up.
            EXPECT_EQ(summary(config), "") << "a failed load must leave the empty record";
            return "error: " + error.message();
        }
        return summary(config);
    }

    // Joins the items with commas inside brackets. An empty text at the end still shows as a
    // trailing comma: a, b and '' give "[a,b,]", which is how the null and empty item cases are
    // told apart.
    static std::string list(const std::vector<std::string>& items) {
        std::string out = "[";
        for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + item;
        return out + "]";
    }

    // "|user=ID,NAME|group=ID,NAME" for the owners an entry names ("-" for no id).
    template <class Entry>
    static std::string owners(const Entry& e) {
        // An absent owner gives no text at all, while one that is present shows both halves even
        // if one is missing: id 989 without a name becomes "|group=989,", and the name chrony
        // without an id becomes "|user=-,chrony". The dash keeps a missing id distinct from id 0.
        const auto one = [](const char* key, const auto& owner) {
            if (!owner) return std::string();
            return std::string("|") + key + "=" + (owner->ID ? std::to_string(*owner->ID) : "-") +
                   "," + owner->Name;
        };
        // The user comes before the group whatever their order in the document.
        return one("user", e.User) + one("group", e.Group);
    }

    // The parts come in the fixed order of this function, not in the order of the document, and
    // expected strings have to follow it. A field that is not added here is invisible to every
    // test that compares summaries, so a new field of the record needs a part of its own.
    static std::string summary(const ButaneYamlConfig& c) {
        std::string out;
        // The space goes in front of a part only when something precedes it, so the first part
        // printed, whichever it is, starts the line.
        const auto add = [&out](const std::string& part) {
            out += (out.empty() ? "" : " ") + part;
        };
        if (!c.Variant.empty()) add("variant=" + c.Variant);
        if (!c.Version.empty()) add("version=" + c.Version);
        // Keys and groups are both printed even when empty, which keeps their positions readable:
        // a user with no keys and one group is "user=core[][wheel]".
        for (const UserEntry& u : c.Passwd.Users)
            add("user=" + u.Name + list(u.SSHAuthorizedKeys) + list(u.Groups));
        // An empty list of arguments leaves no trace, so a list written as [] and one that is
        // missing look the same here.
        if (!c.KernelArguments.ShouldExist.empty())
            add("exist=" + list(c.KernelArguments.ShouldExist));
        if (!c.KernelArguments.ShouldNotExist.empty())
            add("notexist=" + list(c.KernelArguments.ShouldNotExist));
        // The bar before the mode is printed even without a mode, so a directory with only an
        // owner has two bars in a row: "dir=/d||user=500,core".
        for (const DirectoryEntry& d : c.Storage.Directories)
            add("dir=" + d.Path + "|" + d.Mode + owners(d) + (d.Overwrite ? "|ow" : ""));
        // The contents follow the owners behind a bar of their own, also when empty. A file with
        // only a path is therefore "file=/a||", and with owners the line ends in a bar, as in
        // "|group=989,|".
        for (const FileEntry& f : c.Storage.Files)
            add("file=" + f.Path + "|" + f.Mode + owners(f) + "|" + f.Contents.Inline.str() +
                (f.Overwrite ? "|ow" : ""));
        for (const SymlinkEntry& s : c.Storage.Symlinks)
            add("link=" + s.Source + "|" + s.Target + (s.Overwrite ? "|ow" : ""));
        // A flag is printed only when set, so false, null and a missing key cannot be told apart
        // in the result.
        for (const UnitEntry& u : c.Systemd.Units)
            add("unit=" + u.Name + (u.Enabled ? "|enabled" : "") + (u.Mask ? "|mask" : ""));
        return out;
    }

    // Has to stay above dir_, whose initializer calls path() on it: members are initialized in the
    // order they are declared.
    testing::TempDir scratch_;
    std::string dir_ = scratch_.path();
};

// A document and the exact string that load() must give for it, either a summary or "error: " and
// the message.
struct Case {
    const char* text;
    const char* expected;
};

TEST_F(LoadTest, TheWrittenExampleLoads) {
    // The raw string keeps the line breaks and the indentation that YAML gives meaning to, so its
    // lines must not be reindented along with the code around them.
    const char* document = R"(variant: fcos
version: 1.4.0
passwd:
    users:
        - name: core
          ssh_authorized_keys: []
          groups:
            - wheel
kernel_arguments:
    should_exist:
        - mitigations=auto,nosmt
    should_not_exist: []
storage:
    directories:
        - path: /etc/app
          mode: "0755"
    files:
        - path: /etc/app/app.conf
          mode: "0644"
          contents:
            inline: |
                [main]
                level = 3
          overwrite: true
    symlinks: []
systemd:
    units:
        - name: chronyd.service
          enabled: true
)";
    // The literal block loses its indentation but keeps its last newline, which is why "\n" stands
    // before "|ow". The empty list of keys shows as [], while the empty should_not_exist and
    // symlinks show nothing.
    EXPECT_EQ(load(document),
              "variant=fcos version=1.4.0 user=core[][wheel] exist=[mitigations=auto,nosmt] "
              "dir=/etc/app|0755 file=/etc/app/app.conf|0644|[main]\nlevel = 3\n|ow "
              "unit=chronyd.service|enabled");
}

TEST_F(LoadTest, MappingRules) {
    // Some rules are easy to miss. A document after the first is not looked at, even a broken one.
    // Unquoted 0644 stays the text 0644 and is not turned into 420, whereas an id is a number, so
    // 0x1F4 becomes 500. A null list item is dropped rather than kept as an empty entry. A
    // mapping's own key wins over a merged one wherever the merge stands: /b keeps 0640 although
    // the defaults say 0600.
    const Case cases[] = {
        // A file without a document, or with a null one, describes no host.
        {"", "error: yaml: the document is empty"},
        {"# only comments\n\n# here\n", "error: yaml: the document is empty"},
        {"~\n", "error: yaml: the document is empty"},
        {"---\n", "error: yaml: the document is empty"},
        {"{}\n", ""},
        {"variant: a\n---\nvariant: b\n", "variant=a"},
        {"variant: a\n--- [\n", "variant=a"},
        // Unknown keys at every level, missing keys.
        {"variant: a\nextra: {x: [1]}\nstorage:\n  other: 1\n  files:\n    - path: /p\n"
         "      unknown: [1]\n      contents: {inline: x, more: 1}\n",
         "variant=a file=/p||x"},
        {"Variant: a\n", ""},
        // Text fields take any scalar as written.
        {"storage: {directories: [{path: /d, mode: 0644}, {path: /e, mode: 420}]}\n",
         "dir=/d|0644 dir=/e|420"},
        {"variant: 3.4.0\nversion: yes\n", "variant=3.4.0 version=yes"},
        {"variant: 0x1F\nversion: 2001-12-14\n", "variant=0x1F version=2001-12-14"},
        {"variant: ~\nversion: null\n", ""},
        {"variant: 'null'\nversion: \"~\"\n", "variant=null version=~"},
        {"variant: !!str null\n", "variant=null"},
        {"variant: !!null ~\n", ""},
        {"variant: |\n  two\n  lines\n", "variant=two\nlines\n"},
        {"variant: !!binary aGVsbG8=\n", "variant=hello"},
        {"kernel_arguments: {should_exist: [!!binary aGk=, b]}\n", "exist=[hi,b]"},
        // Flags.
        {"systemd: {units: [{name: a, enabled: yes, mask: Off}, {name: b, enabled: 'on'}]}\n",
         "unit=a|enabled unit=b|enabled"},
        {"systemd: {units: [{name: a, enabled: TRUE, mask: \"Y\"}, {name: b, enabled: False}]}\n",
         "unit=a|enabled|mask unit=b"},
        {"systemd: {units: [{name: a, enabled: !!bool \"true\"}, {name: b, enabled: ~}]}\n",
         "unit=a|enabled unit=b"},
        // Null values and null items.
        {"storage:\n  files:\n    - path: /a\n    -\n    - ~\n    - path: /b\n",
         "file=/a|| file=/b||"},
        {"kernel_arguments:\n  should_exist: [a, null, b, '']\n", "exist=[a,b,]"},
        {"storage:\npasswd:\n  users:\n", ""},
        // Anchors, aliases and merge keys.
        {"x-defaults: &d {mode: '0600', overwrite: true}\nstorage:\n  files:\n"
         "    - <<: *d\n      path: /a\n    - path: /b\n      <<: *d\n      mode: '0640'\n",
         "file=/a|0600||ow file=/b|0640||ow"},
        {"kernel_arguments:\n  should_exist: &args [a, b]\n  should_not_exist: *args\n",
         "exist=[a,b] notexist=[a,b]"},
        {"variant: &v fcos\nversion: *v\n", "variant=fcos version=fcos"},
        // Owners, by name or by id; both are kept as written; one that names neither is none.
        {"storage:\n  files:\n    - path: /a\n      user: {name: chrony}\n"
         "      group: {id: 989}\n",
         "file=/a||user=-,chrony|group=989,|"},
        {"storage: {directories: [{path: /d, user: {id: 0x1F4, name: core}, group: {id: 0}}]}\n",
         "dir=/d||user=500,core|group=0,"},
        {"storage: {directories: [{path: /d, user: {id: !!int 4294967295}, group: {name: '0'}}]}\n",
         "dir=/d||user=4294967295,|group=-,0"},
        {"storage: {files: [{path: /a, user: {}, group: ~}, {path: /b, user: {id: ~, name: "
         "''}}]}\n",
         "file=/a|| file=/b||"},
    };
    // All cases share this one assertion, so the document is printed with a failure to show which
    // of them it was.
    for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
}

// Every key that no field takes is named with where it stands and its line, once: what lies
// below an ignored key is not looked into. Captured files are data, not keys of the document.
TEST_F(LoadTest, IgnoredKeysAreNamed) {
    // The lines are compared whole and in order, so wording, place, line number and sequence are
    // all part of what is expected.
    struct Named {
        const char* text;
        std::vector<std::string> lines;
    };
    // The index counts the items read before this one: when /b is reached the list holds /a alone,
    // which gives storage.files[1]. A key that is not a scalar has no text to quote, so [complex]
    // is named by its tag, !!seq, without quotation marks.
    const Named cases[] = {
        {"variant: fcos\nstorage:\n  files:\n    - path: /a\n    - path: /b\n"
         "      content:\n        inline: x\n  file: []\n",
         {"Ignoring unknown key \"content\" in storage.files[1] at line 6",
          "Ignoring unknown key \"file\" in storage at line 8"}},
        {"Variant: a\nx-defaults: &d {mode: '0600', append: [{inline: x}]}\n"
         "passwd: {users: [{name: core, password_hash: x}]}\n"
         "storage: {files: [{<<: *d, path: /a, contents: {source: 'http://x', inline: y}}]}\n"
         "systemd: {units: [{name: a, dropins: [{name: b}]}]}\n"
         "? [complex]\n: key\n",
         {"Ignoring unknown key \"Variant\" in the document at line 1",
          "Ignoring unknown key \"x-defaults\" in the document at line 2",
          "Ignoring unknown key \"password_hash\" in passwd.users[0] at line 3",
          "Ignoring unknown key \"source\" in storage.files[0].contents at line 4",
          // A merged key comes after the mapping's own, with the line it is written on.
          "Ignoring unknown key \"append\" in storage.files[0] at line 2",
          "Ignoring unknown key \"dropins\" in systemd.units[0] at line 5",
          "Ignoring unknown key !!seq in the document at line 6"}},
        {"storage:\n  files:\n    - path: /a.yaml\n      contents:\n        inline: |\n"
         "          unknown: key\n",
         {}},
    };
    for (const Named& c : cases) {
        ButaneYamlConfig config;
        // The loader has to empty a list that already holds something; otherwise "stale" would
        // stand in front of the expected lines, and in the last case would be the only one.
        std::vector<std::string> lines{"stale"};
        // An error converts to true, so false means that the load succeeded: unknown keys are
        // reported but do not make a document fail.
        EXPECT_FALSE(loadYAMLConfig(write(c.text), config, &lines)) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }

    // The first hundred are named, then how many more; a failed load names none.
    std::string many = "variant: fcos\n";
    for (int i = 0; i < 250; ++i) many += "k" + std::to_string(i) + ": 1\n";
    ButaneYamlConfig config;
    std::vector<std::string> lines;
    ASSERT_FALSE(loadYAMLConfig(write(many), config, &lines));
    // A hundred named keys and one closing line make 101. The check is an ASSERT because the next
    // ones index up to lines[100].
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[99], "Ignoring unknown key \"k99\" in the document at line 101");
    // 250 unknown keys less the 100 named leave 150.
    EXPECT_EQ(lines[100], "Ignoring 150 more unknown keys");
    // The second variant is a repeated key, which fails the load. The list still holds the 101
    // lines of the load before, so finding it empty afterwards shows that they were cleared and
    // that none of the new ones got out.
    EXPECT_TRUE(loadYAMLConfig(write(many + "variant: twice\n"), config, &lines));
    EXPECT_TRUE(lines.empty());
}

TEST_F(LoadTest, MappingErrorsAreCollected) {
    const Case cases[] = {
        {"abc\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str `abc` into ButaneYamlConfig"},
        {"- a\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!seq into ButaneYamlConfig"},
        {"systemd:\n  units:\n    - name: a\n      enabled: \"true\"\n",
         "error: yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `true` into flag"},
        {"systemd: {units: [{enabled: 1}, {enabled: maybe}, {mask: [x]}]}\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!int `1` into flag\n"
         "  line 1: cannot unmarshal !!str `maybe` into flag\n"
         "  line 1: cannot unmarshal !!seq into flag"},
        // Wrong shapes, in the order of the document.
        {"variant: [a]\nstorage: files\npasswd: {users: {name: x}}\n"
         "kernel_arguments: {should_exist: [[a], {b: c}]}\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!seq into text\n"
         "  line 2: cannot unmarshal !!str `files` into StorageSection\n"
         "  line 3: cannot unmarshal !!map into list of UserEntry\n"
         "  line 4: cannot unmarshal !!seq into text\n"
         "  line 4: cannot unmarshal !!map into text"},
        // An id is a whole number that fits 32 bits, written as a number.
        {"storage: {files: [{user: {id: '500'}}, {user: {id: -1}}, {group: {id: 4294967296}},\n"
         "  {group: {id: 1.0}}, {user: core}, {group: [{id: 1}]}]}\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str `500` into whole number\n"
         "  line 1: cannot unmarshal !!int `-1` into whole number\n"
         "  line 1: cannot unmarshal !!int `4294967296` into whole number\n"
         "  line 2: cannot unmarshal !!float `1.0` into whole number\n"
         "  line 2: cannot unmarshal !!str `core` into NodeOwner\n"
         "  line 2: cannot unmarshal !!seq into NodeOwner"},
        {"storage:\n  files: [x]\n",
         "error: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `x` into FileEntry"},
        {"storage:\n  files:\n    - contents: 1.5\n",
         "error: yaml: unmarshal errors:\n"
         "  line 3: cannot unmarshal !!float `1.5` into FileContents"},
        // Values are cut by characters: ten are shown whole, eleven become seven and "...".
        {"systemd: {units: [{enabled: abcdefghij}, {enabled: abcdefghijk}, "
         "{enabled: "
         "\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
         "\xc3\xa9\"}]}\n",
         "error: yaml: unmarshal errors:\n"
         "  line 1: cannot unmarshal !!str `abcdefghij` into flag\n"
         "  line 1: cannot unmarshal !!str `abcdefg...` into flag\n"
         "  line 1: cannot unmarshal !!str "
         "`\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...`"
         " into flag"},
        // Repeated keys anywhere, known or not; a mapping with one is not looked into.
        {"variant: a\nversion: b\nvariant: c\n",
         "error: yaml: unmarshal errors:\n  line 3: mapping key \"variant\" already defined at "
         "line 1"},
        {"extra:\n  deep: {k: 1, k: 2}\nstorage:\n  files:\n    - path: /a\n      path: /b\n"
         "      overwrite: maybe\n    - overwrite: maybe\n",
         "error: yaml: unmarshal errors:\n"
         "  line 2: mapping key \"k\" already defined at line 2\n"
         "  line 6: mapping key \"path\" already defined at line 5\n"
         "  line 8: cannot unmarshal !!str `maybe` into flag"},
        {"d: &d {mode: '0600'}\nstorage:\n  files:\n    - <<: *d\n      path: /a\n      <<: *d\n",
         "error: yaml: unmarshal errors:\n  line 6: mapping key \"<<\" already defined at line 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;
}

TEST_F(LoadTest, ReaderFailures) {
    const Case cases[] = {
        {"variant: a\nstorage: [\n", "error: yaml: line 3: did not find expected node content"},
        {"variant: a\nversion: \xff\n", "error: yaml: line 2: invalid leading UTF-8 octet"},
        {"variant: *nowhere\n", "error: yaml: unknown anchor 'nowhere' referenced"},
        {"variant: !!binary '***'\n", "error: yaml: !!binary value contains invalid base64 data"},
        {"storage:\n  files:\n    - <<: [a]\n",
         "error: yaml: map merge requires map or sequence of maps as the value"},
    };
    for (const Case& c : cases) EXPECT_EQ(load(c.text), c.expected) << c.text;

    ButaneYamlConfig config;
    config.Variant = "stale";
    // The record is emptied before the file is opened, so even a path that leads nowhere leaves no
    // stale value behind.
    const sys::Error error = loadYAMLConfig(dir_ + "/missing.yaml", config);
    EXPECT_EQ(error.message(), "open " + dir_ + "/missing.yaml: no such file or directory");
    EXPECT_EQ(config.Variant, "");

    // Set once more because the failed load just above has emptied it; without this the last check
    // would pass whatever the loader did.
    config.Variant = "stale";
    // A directory fails with a message that begins with "read", where the missing file's begins
    // with "open".
    EXPECT_EQ(loadYAMLConfig(dir_, config).message(), "read " + dir_ + ": is a directory");
    EXPECT_EQ(config.Variant, "");
}

TEST_F(LoadTest, TextsInMemoryLoadAlike) {
    ButaneYamlConfig config;
    ASSERT_FALSE(parseYAMLConfig("variant: fcos\nstorage: {files: [{path: /a}]}\n", config));
    EXPECT_EQ(summary(config), "variant=fcos file=/a||");
    // The record still holds the document loaded above, so this call also shows that a failed
    // parse wipes what a good one left. The message is the bare one: the "error: " prefix comes
    // from load(), which is not used here.
    EXPECT_EQ(parseYAMLConfig("variant: [\n", config).message(),
              "yaml: line 2: did not find expected node content");
    EXPECT_EQ(summary(config), "");
}

TEST_F(LoadTest, LongListsLoadWholeInTheRoomOfTheirItems) {
    // Enough entries that their nodes fill more than one chunk of the tree; the list is given
    // the room of its items at once, not up to twice as much grown by doubling.
    constexpr int kFiles = 5000;
    std::string text = "storage:\n  files:\n";
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        // The number goes into both the path and the contents, so an entry that was lost, doubled
        // or swapped with another would show up in the comparison below.
        text += "    - {path: /f" + n + ", mode: \"0644\", contents: {inline: \"" + n + "\"}}\n";
    }
    ButaneYamlConfig config;
    ASSERT_FALSE(loadYAMLConfig(write(text), config));
    const std::vector<FileEntry>& files = config.Storage.Files;
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kFiles));
    // Growing by doubling from one would end at 8192 places for 5000 items. Equality holds only if
    // the room was asked for once with the exact count, and if nothing on the way to the caller's
    // record made the list grow.
    EXPECT_EQ(files.capacity(), files.size());
    // Holds the index of the first bad entry and ends the loop there, so that a fault common to
    // all entries gives one failure instead of 5000.
    int wrong = -1;
    for (int i = 0; i < kFiles && wrong < 0; ++i) {
        const FileEntry& f = files[i];
        const std::string n = std::to_string(i);
        if (f.Path != "/f" + n || f.Mode != "0644" || !(f.Contents.Inline == n)) wrong = i;
    }
    EXPECT_EQ(wrong, -1) << "the first entry loaded wrongly";
}

TEST_F(LoadTest, LargeTextsComeThroughByteExact) {
    // Texts this large stay in the parser's buffer, which the record takes over; one that an
    // alias reaches is copied, so that every entry gets all of it.
    std::string lines;
    // The same lines as in `lines`, each indented by ten spaces to sit below the inline key. The
    // parser strips that indentation again, so `lines` is what must come back.
    std::string block;
    for (int i = 0; lines.size() < 200'000; ++i) {
        // The running number makes each line differ, so a piece that is missing or repeated cannot
        // go unnoticed. The two-byte character and the tab check that neither is altered on the
        // way.
        const std::string line = "line " + std::to_string(i) + " caf\xC3\xA9 \t x\n";
        lines += line;
        block += "          " + line;
    }
    std::string escaped;
    std::string unescaped;
    std::string encoded;
    std::string decoded;
    // Each round adds seven characters of escapes that stand for four bytes, and eight characters
    // of base64 that stand for six. Eight is a multiple of four, so the groups need no padding and
    // can simply be strung together.
    for (int i = 0; i < 10'000; ++i) {
        escaped += "a\\r\\n\\\"";
        unescaped += "a\r\n\"";
        encoded += "AAEC/f7/";
        // The length has to be given: the bytes start with a zero, where a string built from the
        // bare literal would end at once.
        decoded += std::string("\x00\x01\x02\xFD\xFE\xFF", 6);
    }
    const std::string longPath = "/" + std::string(5000, 'p');
    const std::string text =
        "storage:\n  files:\n"
        "    - path: /a\n      contents:\n        inline: &big |\n" +
        block +
        "    - path: /b\n      contents: {inline: *big}\n"
        "    - path: " +
        longPath + "\n      contents:\n        inline: |\n" + block +
        "    - path: /d\n      contents: {inline: \"" + escaped + "\"}\n" +
        "    - path: /e\n      contents: {inline: !!binary " + encoded + "}\n";

    ButaneYamlConfig config;
    ASSERT_FALSE(loadYAMLConfig(write(text), config));
    const std::vector<FileEntry>& files = config.Storage.Files;
    // An ASSERT, since the checks below index entries 0 to 4.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_TRUE(files[0].Contents.Inline == lines);
    EXPECT_TRUE(files[1].Contents.Inline == lines);
    // Equal bytes at different addresses: the aliased entry has a copy of its own and does not
    // share storage with the anchored one.
    EXPECT_NE(files[0].Contents.Inline.data(), files[1].Contents.Inline.data());
    EXPECT_EQ(files[2].Path, longPath);
    EXPECT_TRUE(files[2].Contents.Inline == lines);
    // This block has the same text as the first but no anchor, so no alias can need it again and
    // the record may take the buffer over.
    EXPECT_TRUE(files[2].Contents.Inline.adopted());
    EXPECT_TRUE(files[3].Contents.Inline == unescaped);
    EXPECT_TRUE(files[3].Contents.Inline.adopted());
    EXPECT_TRUE(files[4].Contents.Inline == decoded);
}

TEST_F(LoadTest, AliasBombsInListsStop) {
    // Key b lists a ten times and each key from c to h lists the one before it ten times, so h
    // alone would expand to ten million copies of a. None of these keys belongs to the record.
    std::string bomb = "a: &a {name: x, groups: [g, g, g, g, g, g, g, g, g, g]}\n";
    bomb += "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n";
    for (char level = 'c'; level <= 'h'; ++level) {
        bomb += std::string(1, level) + ": &" + level + " [";
        // level - 1 is an int, so it is cast back to a character to give the letter before: c is
        // made of ten times *b.
        for (int i = 0; i < 10; ++i)
            bomb += std::string(i ? ", *" : "*") + static_cast<char>(level - 1);
        bomb += "]\n";
    }
    // Lists of lists are no shape of the record, but the users list of aliases is.
    bomb += "passwd:\n  users: [";
    // Here the aliases do land in a field that takes them: 2000 users, each with the ten groups of
    // a, would be 20,000 group names from a line of short references.
    for (int i = 0; i < 2000; ++i) bomb += std::string(i ? ", *a" : "*a");
    bomb += "]\n";
    EXPECT_EQ(load(bomb), "error: yaml: document contains excessive aliasing");
}

TEST_F(LoadTest, AliasedTextIsLimitedInSize) {
    // A megabyte of contents aliased by ten thousand file entries: few aliases among many values,
    // but ten gigabytes once expanded.
    std::string text = "storage:\n  files:\n    - path: /a\n      contents: {inline: &t " +
                       std::string(1 << 20, 'x') + "}\n";
    // The document itself stays at about 1.5 MB, as each of these entries adds only some 40 bytes,
    // so its size on disk gives no hint of what it expands to.
    for (int i = 0; i < 10'000; ++i) text += "    - {path: /a, contents: {inline: *t}}\n";
    EXPECT_EQ(load(text), "error: yaml: document contains excessive aliasing");
    ButaneYamlConfig config;
    // The same text from memory has to meet the same limit as the one read from a file.
    EXPECT_EQ(parseYAMLConfig(text, config).message(),
              "yaml: document contains excessive aliasing");
}

}  // namespace
}  // namespace tarnwick::document
