// Typing plain scalars: every form, and agreement with full typing.
#include "yamlform/plain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tarnwick::yamlform {
namespace {

// The type and payload of a scalar value in one comparable line.
std::string describe(const Value& value) {
    // Shared by the two cases that need printf formats; snprintf never writes past its size.
    char buffer[64];
    switch (value.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return value.asBool() ? "bool true" : "bool false";
        case Value::Kind::Int:
            return "int " + std::to_string(value.asInt());
        case Value::Kind::Uint:
            return "uint " + std::to_string(value.asUint());
        case Value::Kind::Float:
            // NaN is caught first because printf may write it with a sign, which would make the
            // expected line depend on the platform.
            if (std::isnan(value.asFloat())) return "float nan";
            // Seventeen significant digits tell any two different doubles apart, and %g drops
            // trailing zeros, so 1.50 prints as 1.5 and 1e20 as 1e+20.
            std::snprintf(buffer, sizeof buffer, "float %.17g", value.asFloat());
            return buffer;
        case Value::Kind::Timestamp: {
            const Timestamp& t = value.asTimestamp();
            // Prints the stored UTC seconds, the fraction padded to nine digits, then both zone
            // fields, so a wrong flag shows even when the offset is right: "Z0" for UTC,
            // "off-18000" for -05:00. The cast matches %lld whatever type the seconds have.
            std::snprintf(buffer, sizeof buffer, "time %lld.%09u %s%d",
                          static_cast<long long>(t.seconds), t.nanos, t.utc ? "Z" : "off",
                          t.offsetSeconds);
            return buffer;
        }
        case Value::Kind::Text:
            // The prefix keeps a text apart from a value that looks the same: "12" as a text would
            // print "text 12", not "int 12".
            return "text " + value.asText();
        // Plain scalars do not resolve to collections, so a row that got this word would fail
        // against its expected line.
        default:
            return "collection";
    }
}

// One row: the scalar as written and the line that describe must give for its value. Both are C
// strings, so a row cannot hold a null character.
struct Case {
    const char* plain;
    const char* expected;
};

// Runs each row through resolvePlain and compares type and payload in one step. Accepted forms
// stand beside near misses, which must fall back to a text with its spelling untouched,
// underscores and trailing spaces included. When a form is added or changed, put both sides of its
// boundary here.
TEST(ResolvePlain, TypesEveryForm) {
    // The timestamp rows can be checked by hand: 2001-12-14 is day 11670, and 11670 * 86400 =
    // 1008288000. The time 21:59:43 adds 79183 to make 1008367183, and an offset of +01:30 takes
    // off 5400, leaving 1008361783. The integer rows meet at the limits of the signed and unsigned
    // ranges, where one more changes the type.
    const Case cases[] = {
        // Exact words.
        {"", "null"},
        {"~", "null"},
        {"null", "null"},
        {"Null", "null"},
        {"NULL", "null"},
        {"nULL", "text nULL"},
        {"true", "bool true"},
        {"True", "bool true"},
        {"TRUE", "bool true"},
        {"tRUE", "text tRUE"},
        {"false", "bool false"},
        {"FALSE", "bool false"},
        {"yes", "text yes"},
        {"no", "text no"},
        {"on", "text on"},
        {"off", "text off"},
        {"y", "text y"},
        {"n", "text n"},
        {".nan", "float nan"},
        {".NaN", "float nan"},
        {".NAN", "float nan"},
        {".Nan", "text .Nan"},
        {".inf", "float inf"},
        {"+.INF", "float inf"},
        {"-.Inf", "float -inf"},
        {"-.iNF", "text -.iNF"},
        // First character ".".
        {".5", "float 0.5"},
        {".5e3", "float 500"},
        {".", "text ."},
        {".5.", "text .5."},
        {".e3", "text .e3"},
        {".1_0", "text .1_0"},
        {".5e999", "text .5e999"},
        // Integers in every base, signs, underscores.
        {"0", "int 0"},
        {"-0", "int 0"},
        {"12", "int 12"},
        {"+12", "int 12"},
        {"-12", "int -12"},
        {"1_000", "int 1000"},
        {"1__0_", "int 10"},
        {"0644", "int 420"},
        {"010", "int 8"},
        {"-010", "int -8"},
        {"00", "int 0"},
        {"0x1F", "int 31"},
        {"0X1f", "int 31"},
        {"-0x10", "int -16"},
        {"0o17", "int 15"},
        {"0O17", "int 15"},
        {"0b101", "int 5"},
        {"0B11", "int 3"},
        {"0x", "text 0x"},
        {"0b2", "text 0b2"},
        {"0o8", "text 0o8"},
        {"0xG", "text 0xG"},
        {"9223372036854775807", "int 9223372036854775807"},
        {"-9223372036854775808", "int -9223372036854775808"},
        {"9223372036854775808", "uint 9223372036854775808"},
        {"18446744073709551615", "uint 18446744073709551615"},
        {"0xFFFFFFFFFFFFFFFF", "uint 18446744073709551615"},
        {"+9223372036854775808", "float 9.2233720368547758e+18"},
        {"-9223372036854775809", "float -9.2233720368547758e+18"},
        {"18446744073709551616", "float 1.8446744073709552e+19"},
        {"99999999999999999999", "float 1e+20"},
        {"0x10000000000000000", "text 0x10000000000000000"},
        // Floats: "0" and digits that are not octal, the pattern, the range rule.
        {"08", "float 8"},
        {"09.5", "float 9.5"},
        {"1.0", "float 1"},
        {"1.50", "float 1.5"},
        {"1e3", "float 1000"},
        {"1.0e6", "float 1000000"},
        {"1.", "float 1"},
        {"-1.5E-3", "float -0.0015"},
        {"+.5", "float 0.5"},
        {"1_0.5", "float 10.5"},
        {"1e", "text 1e"},
        {"1.e", "text 1.e"},
        {"1e+", "text 1e+"},
        {"1.5.0", "text 1.5.0"},
        {"1.4.0", "text 1.4.0"},
        {"1e308", "float 1e+308"},
        {"1e309", "text 1e309"},
        {"-1e309", "text -1e309"},
        {"1e-400", "float 0"},
        {"12:30", "text 12:30"},
        {"+", "text +"},
        {"-", "text -"},
        {"-_", "text -_"},
        {"- a", "text - a"},
        {"1 2", "text 1 2"},
        {"0x1F ", "text 0x1F "},
        {"_1", "text _1"},
        {"a1", "text a1"},
        // Timestamps.
        {"2001-12-14", "time 1008288000.000000000 Z0"},
        {"2001-1-2", "time 978393600.000000000 Z0"},
        {"2001-12-14 21:59:43.10", "time 1008367183.100000000 Z0"},
        {"2001-12-14t21:59:43.10-05:00", "time 1008385183.100000000 off-18000"},
        {"2001-12-14T21:59:43Z", "time 1008367183.000000000 Z0"},
        {"2001-12-14T21:59:43+01:30", "time 1008361783.000000000 off5400"},
        // A zero offset is UTC.
        {"2001-12-14T21:59:43+00:00", "time 1008367183.000000000 Z0"},
        {"2001-12-14T21:59:43-00:00", "time 1008367183.000000000 Z0"},
        {"2001-12-14T21:59:43.123456789123Z", "time 1008367183.123456789 Z0"},
        {"2001-12-14T1:2:3Z", "time 1008291723.000000000 Z0"},
        {"2024-02-29", "time 1709164800.000000000 Z0"},
        {"1969-12-31", "time -86400.000000000 Z0"},
        {"2000-02-29", "time 951782400.000000000 Z0"},
        {"1900-02-29", "text 1900-02-29"},
        {"2023-02-29", "text 2023-02-29"},
        {"2001-13-01", "text 2001-13-01"},
        {"2001-00-01", "text 2001-00-01"},
        {"2001-04-31", "text 2001-04-31"},
        {"2001-12-14T24:00:00Z", "text 2001-12-14T24:00:00Z"},
        {"2001-12-14T21:60:00Z", "text 2001-12-14T21:60:00Z"},
        {"2001-12-14T21:59:60Z", "text 2001-12-14T21:59:60Z"},
        {"2001-12-14T21:59:43", "text 2001-12-14T21:59:43"},
        {"2001-12-14 21:59:43Z", "text 2001-12-14 21:59:43Z"},
        {"2001-12-14  21:59:43", "text 2001-12-14  21:59:43"},
        {"2001-12-14T21:59:43.Z", "text 2001-12-14T21:59:43.Z"},
        {"2001-12-14T21:59:43-5:00", "text 2001-12-14T21:59:43-5:00"},
        {"2001-12-14T21:59:43+0100", "text 2001-12-14T21:59:43+0100"},
        {"2001-123-14", "text 2001-123-14"},
        {"2001-12-14x", "text 2001-12-14x"},
        {"20011-12-14", "text 20011-12-14"},
        {"2001-", "text 2001-"},
        {"-2001-12-14", "text -2001-12-14"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run reports every wrong row, each
    // named by its scalar.
    for (const Case& c : cases) EXPECT_EQ(describe(resolvePlain(c.plain)), c.expected) << c.plain;
}

// Guards the contract between the two functions: an empty result must mean a text and nothing
// else, since callers that need only the type rely on it.
TEST(ResolvePlain, NonTextAgreesWithFullTyping) {
    // Covers both outcomes: "abc", "yes" and "1.4.0" are texts and give no value, while the others
    // give an integer, a null, a timestamp and a float. The empty string matters most, because its
    // null is a value that is present, not a missing one.
    for (const char* plain : {"abc", "0644", "yes", "", "1.4.0", "2001-12-14", ".inf"}) {
        const Value full = resolvePlain(plain);
        const auto nonText = resolvePlainNonText(plain);
        EXPECT_EQ(nonText.has_value(), full.kind() != Value::Kind::Text) << plain;
        // The expectation above does not stop the test when it fails, so the optional is tested
        // again before it is read.
        if (nonText) {
            // Compares the described lines, so a difference in type shows as well as one in
            // payload.
            EXPECT_EQ(describe(*nonText), describe(full)) << plain;
        }
    }
}

}  // namespace
}  // namespace tarnwick::yamlform
