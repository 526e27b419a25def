// Reading YAML into the generic value: scalars, tags, anchors and merges, repeated keys, syntax
// errors and the limits on nesting and aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {
namespace {

// A compact, typed rendering of a value: mappings sorted by rendered key so that tests do not
// depend on the order of merged entries.
std::string render(const Value& value) {
    char buffer[96];
    switch (value.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return value.asBool() ? "true" : "false";
        case Value::Kind::Int:
            return std::to_string(value.asInt());
        case Value::Kind::Uint:
            return "u" + std::to_string(value.asUint());
        case Value::Kind::Float:
            if (std::isnan(value.asFloat())) return "f:nan";
            std::snprintf(buffer, sizeof buffer, "f:%.17g", value.asFloat());
            return buffer;
        case Value::Kind::Timestamp: {
            const Timestamp& t = value.asTimestamp();
            std::snprintf(buffer, sizeof buffer, "t:%lld.%u%s%d", static_cast<long long>(t.seconds),
                          t.nanos, t.utc ? "Z" : "@", t.offsetSeconds);
            return buffer;
        }
        case Value::Kind::Text:
            return "'" + value.asText() + "'";
        case Value::Kind::Sequence: {
            std::string out = "[";
            for (const Value& item : value.items())
                out += (out.size() > 1 ? "," : "") + render(item);
            return out + "]";
        }
        case Value::Kind::Mapping: {
            std::vector<std::string> pairs;
            for (const MapEntry& e : value.entries())
                pairs.push_back(render(e.key) + ":" + render(e.value));
            std::sort(pairs.begin(), pairs.end());
            std::string out = "{";
            for (const std::string& pair : pairs) out += (out.size() > 1 ? "," : "") + pair;
            return out + "}";
        }
    }
    return "?";
}

std::string read(std::string_view text) {
    Value value;
    const sys::Error error = readValue(text, value);
    if (error) return "error: " + error.message();
    return render(value);
}

struct Case {
    const char* text;
    const char* expected;
};

TEST(ReadValue, DocumentsAndScalars) {
    const Case cases[] = {
        {"", "null"},
        {"# only a comment\n\n", "null"},
        {"---\n", "null"},
        {"---\n...\n", "null"},
        {"a: 1\n--- [\n", "{'a':1}"},
        {"first\n---\nsecond\n", "'first'"},
        {"key:\n", "{'key':null}"},
        {"- ~\n- Null\n- NULL\n-\n", "[null,null,null,null]"},
        {"[True, TRUE, False, yes, on, y, off]", "[true,true,false,'yes','on','y','off']"},
        {"[0644, 010, 08, 0x1F, 0o17, 0b101, 1_000, +12]", "[420,8,f:8,31,15,5,1000,12]"},
        {"[18446744073709551615, 99999999999999999999]", "[u18446744073709551615,f:1e+20]"},
        {"[1.0, 1.50, 1e3, .5, .Inf, -.INF, .NaN]", "[f:1,f:1.5,f:1000,f:0.5,f:inf,f:-inf,f:nan]"},
        {"[1.4.0, '12:30', 12:30]", "['1.4.0','12:30','12:30']"},
        {"- 2001-12-14\n- 2001-12-14 21:59:43.10\n- 2001-12-14t21:59:43.10-05:00\n",
         "[t:1008288000.0Z0,t:1008367183.100000000Z0,t:1008385183.100000000@-18000]"},
        {"['0644', \"abc\", \"\", '']", "['0644','abc','','']"},
        {"a: |\n  line one\n  line two\nb: >-\n  folded\n  text\n",
         "{'a':'line one\nline two\n','b':'folded text'}"},
        {"b: 2\na: [x, {y: 010}]\nc: yes\n10: ten\n9: nine\ntrue: one\n",
         "{'a':['x',{'y':8}],'b':2,'c':'yes',10:'ten',9:'nine',true:'one'}"},
        {"1: int\n'1x': text\n", "{'1x':'text',1:'int'}"},
        {"? [a]\n", "error: yaml: invalid map key: [a]"},
        {"{[a, b]: 1}", "error: yaml: invalid map key: [a, b]"},
        {"? {a: 1}\n: x\n", "error: yaml: invalid map key: {a: 1}"},
        // Keys of equal value written differently: the later one wins.
        {"1: a\n0x1: b\n", "{1:'b'}"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ReadValue, Tags) {
    const Case cases[] = {
        {"!!str 123", "'123'"},
        {"!!str", "''"},
        {"!!int '12'", "12"},
        {"!!float 1", "f:1"},
        {"!!float 1.5", "f:1.5"},
        {"!!bool \"true\"", "true"},
        {"!!null ''", "null"},
        {"!!timestamp 2001-12-14", "t:1008288000.0Z0"},
        {"!!int 1.5", "error: yaml: cannot decode !!float `1.5` as a !!int"},
        {"!!bool yes", "error: yaml: cannot decode !!str `yes` as a !!bool"},
        {"!!int abc", "error: yaml: cannot decode !!str `abc` as a !!int"},
        {"!!null 0", "error: yaml: cannot decode !!int `0` as a !!null"},
        {"!!binary aGVsbG8=", "'hello'"},
        {"!!binary |\n  aGVs\n  bG8=\n", "'hello'"},
        {"!!binary aGVsbG8", "error: yaml: !!binary value contains invalid base64 data"},
        {"!!binary aGV$bG8=", "error: yaml: !!binary value contains invalid base64 data"},
        {"!thing 123", "'123'"},
        {"! 123", "'123'"},
        {"!<tag:example.com,2000:x> 1", "'1'"},
        {"!!seq [1]", "[1]"},
        {"!thing {a: 1}", "{'a':1}"},
        {"%TAG !e! tag:yaml.org,2002:\n---\n!e!int '7'\n", "7"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ReadValue, AnchorsAliasesAndMerges) {
    const Case cases[] = {
        {"a: &x [1, 2]\nb: *x\n", "{'a':[1,2],'b':[1,2]}"},
        {"a: &x 1\na2: &x 2\nb: *x\n", "{'a':1,'a2':2,'b':2}"},
        {"a: *x\n", "error: yaml: unknown anchor 'x' referenced"},
        {"a: &x [*x]\n", "error: yaml: anchor 'x' value contains itself"},
        {"base: &b {x: 1, y: 2}\none:\n  <<: *b\n  y: 3\ntwo:\n  y: 4\n  <<: *b\n",
         "{'base':{'x':1,'y':2},'one':{'x':1,'y':3},'two':{'x':1,'y':4}}"},
        // Of several merged mappings the earlier wins; nested merges come with their mapping.
        {"a: &a {k: a, only_a: 1}\nb: &b {k: b, <<: {deep: 1, k: deep}}\n"
         "m:\n  <<: [*a, *b]\n",
         "{'a':{'k':'a','only_a':1},'b':{'deep':1,'k':'b'},'m':{'deep':1,'k':'a','only_a':1}}"},
        {"m:\n  !!merge x: {a: 1}\n", "{'m':{'a':1}}"},
        {"m:\n  '<<': {a: 1}\n", "{'m':{'<<':{'a':1}}}"},
        {"m:\n  <<: 1\n", "error: yaml: map merge requires map or sequence of maps as the value"},
        {"m:\n  <<: [[{a: 1}]]\n",
         "error: yaml: map merge requires map or sequence of maps as the value"},
        {"s: &s [{a: 1}]\nm:\n  <<: *s\n",
         "error: yaml: map merge requires map or sequence of maps as the value"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ReadValue, RepeatedKeysAreListedPairByPair) {
    const Case cases[] = {
        // Two merge keys are a repeated key like any other; neither merges.
        {"m:\n  <<: {a: 1}\n  x: 2\n  <<: {b: 2}\n",
         "error: yaml: unmarshal errors:\n  line 4: mapping key \"<<\" already defined at line 2"},
        {"a: 1\nb: 2\na: 3\n",
         "error: yaml: unmarshal errors:\n  line 3: mapping key \"a\" already defined at line 1"},
        // 1 and "1" are written alike; three occurrences give three pairs, by earlier one first.
        {"1: x\nb: y\n\"1\": z\nb: w\n'1': v\n",
         "error: yaml: unmarshal errors:\n"
         "  line 3: mapping key \"1\" already defined at line 1\n"
         "  line 5: mapping key \"1\" already defined at line 1\n"
         "  line 4: mapping key \"b\" already defined at line 2\n"
         "  line 5: mapping key \"1\" already defined at line 3"},
        // A mapping with a repeated key is not read further; errors follow the walk's order.
        {"x:\n  a: {k: 1, k: 2}\n  a: 3\ny: {q: 1, q: 2}\n",
         "error: yaml: unmarshal errors:\n"
         "  line 3: mapping key \"a\" already defined at line 2\n"
         "  line 4: mapping key \"q\" already defined at line 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

TEST(ReadValue, SyntaxErrorsNameTheLine) {
    const Case cases[] = {
        {"a: 1\nb: [\n", "error: yaml: line 3: did not find expected node content"},
        {"a: 1\n  b: 2\n", "error: yaml: line 2: mapping values are not allowed in this context"},
        {"a: 'x\n", "error: yaml: line 2: found unexpected end of stream"},
        {"a: \"\\q\"\n", "error: yaml: line 1: found unknown escape character"},
        {"a: \xff\n", "error: yaml: line 1: invalid leading UTF-8 octet"},
        {"a: 1\nb: \xc3\n", "error: yaml: line 2: invalid trailing UTF-8 octet"},
        {"a: 1\nb: \xc3", "error: yaml: line 2: incomplete UTF-8 octet sequence"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// How deep the first chain of single-item collections goes, counted without recursion.
std::size_t depthOf(const Value& value) {
    std::size_t depth = 0;
    for (const Value* v = &value;;) {
        if (v->kind() == Value::Kind::Sequence && !v->items().empty()) {
            v = &v->items().front();
        } else if (v->kind() == Value::Kind::Mapping && !v->entries().empty()) {
            v = &v->entries().front().value;
        } else {
            return depth +
                   (v->kind() == Value::Kind::Sequence || v->kind() == Value::Kind::Mapping);
        }
        ++depth;
    }
}

TEST(ReadValue, NestingIsLimitedToTenThousandLevels) {
    Value value;
    // Flow collections: reading, converting and destroying 10000 levels needs no deep stack.
    ASSERT_FALSE(readValue(nested(10000, "[", "]"), value));
    EXPECT_EQ(depthOf(value), 10000u);
    ASSERT_FALSE(readValue(nested(10000, "{a: ", "}"), value));
    EXPECT_EQ(depthOf(value), 10000u);
    sys::Error error = readValue(nested(10001, "[", "]"), value);
    EXPECT_EQ(error.message(), "yaml: line 1: exceeded max depth of 10000");
    EXPECT_TRUE(value.isNull());

    // A pair in a flow sequence is a mapping, but no flow level of its own.
    ASSERT_FALSE(readValue(nested(6000, "[a: ", "]"), value));
    EXPECT_EQ(depthOf(value), 12000u);

    // Block indentation: one level per "- " on a line.
    std::string block;
    for (int i = 0; i < 10000; ++i) block += "- ";
    ASSERT_FALSE(readValue(block + "x\n", value));
    EXPECT_EQ(depthOf(value), 10000u);
    error = readValue("a:\n" + block + "- x\n", value);
    EXPECT_EQ(error.message(), "yaml: line 2: exceeded max depth of 10000");

    // A block mapping in the innermost item is one level more.
    ASSERT_FALSE(readValue(block.substr(2) + "k: x\n", value));
    EXPECT_EQ(depthOf(value), 10000u);
    error = readValue(block + "k: x\n", value);
    EXPECT_EQ(error.message(), "yaml: line 1: exceeded max depth of 10000");

    // Indentless sequences do not add a level of their own.
    std::string indentless = "a:\n- ";
    for (int i = 0; i < 9998; ++i) indentless += "- ";
    ASSERT_FALSE(readValue(indentless + "x\n", value));
    EXPECT_EQ(depthOf(value), 10000u);

    // A million open brackets stop at the limit instead of being scanned to the end.
    error = readValue(std::string(1'000'000, '['), value);
    EXPECT_EQ(error.message(), "yaml: line 1: exceeded max depth of 10000");
    error = readValue(std::string(1'000'000, '{'), value);
    EXPECT_EQ(error.message(), "yaml: line 1: exceeded max depth of 10000");
}

TEST(ReadValue, AliasExpansionIsLimited) {
    // Nine levels of ten aliases each would expand to a billion values.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char level = 'b'; level <= 'j'; ++level) {
        const char previous = static_cast<char>(level - 1);
        bomb += std::string(1, level) + ": &" + level + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + previous;
        bomb += "]\n";
    }
    EXPECT_EQ(read(bomb), "error: yaml: document contains excessive aliasing");

    // Merges count too.
    std::string merges = "a0: &a0 {k0: 1, k1: 1, k2: 1, k3: 1, k4: 1, k5: 1, k6: 1, k7: 1}\n";
    for (int i = 1; i <= 30; ++i)
        merges += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [*a" +
                  std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]}\n";
    EXPECT_EQ(read(merges), "error: yaml: document contains excessive aliasing");

    // The share read through aliases decides, as soon as it is passed: 200 aliases of a 10-item
    // list are 99.3% of what is read, after 1000 plain items 65%.
    std::string reuse = "base: &b [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\nuses:\n";
    for (int i = 0; i < 200; ++i) reuse += "  - *b\n";
    EXPECT_EQ(read(reuse), "error: yaml: document contains excessive aliasing");
    std::string plain = "plain:\n";
    for (int i = 0; i < 1000; ++i) plain += "  - 1\n";
    Value value;
    ASSERT_FALSE(readValue(plain + reuse, value));
    EXPECT_EQ(value.entries().size(), 3u);
    EXPECT_EQ(read(reuse + plain), "error: yaml: document contains excessive aliasing");
}

// A megabyte of text anchored once and aliased `copies` times, after enough plain values to keep
// the share read through aliases within the value limits.
std::string aliasedMegabyte(int copies) {
    std::string text = "text: &t " + std::string(1 << 20, 'x') + "\nplain: [";
    for (int i = 0; i < 300; ++i) text += i ? ", 1" : "1";
    text += "]\ncopies:\n";
    for (int i = 0; i < copies; ++i) text += "  - *t\n";
    return text;
}

TEST(ReadValue, AliasExpansionIsLimitedInSize) {
    // Ten thousand copies pass the value limits but would stand for ten gigabytes.
    EXPECT_EQ(read(aliasedMegabyte(10'000)), "error: yaml: document contains excessive aliasing");
    // Fifty copies stay within a hundred times the input.
    Value value;
    ASSERT_FALSE(readValue(aliasedMegabyte(50), value));
    EXPECT_EQ(value.entries().back().value.items().size(), 50u);  // copies
}

TEST(ReadValue, ManyKeysAreCheckedInLinearTime) {
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "k" + std::to_string(i) + ": " + "v\n";
    Value value;
    ASSERT_FALSE(readValue(text, value));
    EXPECT_EQ(value.entries().size(), 100'000u);
    const sys::Error error = readValue(text + "k17: again\n", value);
    EXPECT_EQ(
        error.message(),
        "yaml: unmarshal errors:\n  line 100001: mapping key \"k17\" already defined at line 18");

    // One key given very often: the listed errors are capped, not quadratic in number.
    std::string same;
    for (int i = 0; i < 20'000; ++i) same += "k: v\n";
    const sys::Error many = readValue(same, value);
    EXPECT_EQ(std::count(many.message().begin(), many.message().end(), '\n'), 10000);
}

TEST(ReadValue, AnyBytesGiveAValueOrAnError) {
    const std::string alphabet = "[]{}:-?,&*!|>'\"%@`#\n \t.0aZ<\x00\xff\xc3\xa9\xef\xbb\xbf";
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        Value value;
        const sys::Error error = readValue(text, value);
        if (error) {
            EXPECT_TRUE(error.message().starts_with("yaml: ")) << error.message();
            EXPECT_TRUE(value.isNull());
        }
    }
}

}  // namespace
}  // namespace tarnwick::yamlform
