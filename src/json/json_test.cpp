// The JSON writer: every byte escaped as a reader and a terminal need it, and the layout of
// nested containers; a real JSON parser reads back what it wrote.
#include "json/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace tarnwick::json {
namespace {

std::string jsonString(std::string_view text) {
    std::string out;
    appendString(out, text);
    return out;
}

TEST(AppendString, EscapesWhatJsonOrATerminalCannotTakeRaw) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The NUL case passes its length, since a plain literal would end at the zero byte. ED A0 80
    // would encode a surrogate and C0 AF is an overlong slash; strict UTF-8 refuses both, so their
    // bytes are escaped one at a time.
    const Case cases[] = {
        {"", R"("")"},
        {"/etc/app.conf", R"("/etc/app.conf")"},
        {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
        {"a\nb\r\n\tc\b\f", R"("a\nb\r\n\tc\b\f")"},
        // ESC [1A ESC [2K CR: nothing of it reaches a terminal raw.
        {"\x1b[1A\x1b[2K\rremove", R"("\u001b[1A\u001b[2K\rremove")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"del\x7f", R"("del\u007f")"},
        {"c1 \xc2\x9b csi", R"("c1 \u009b csi")"},
        {"sep \xe2\x80\xa8 \xe2\x80\xa9", R"("sep \u2028 \u2029")"},
        {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82",
         "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82\""},
        // Bytes that are not UTF-8 each become \udcXX, a truncated sequence byte by byte.
        {"latin1 caf\xe9", R"("latin1 caf\udce9")"},
        {"\xff\xfe", R"("\udcff\udcfe")"},
        {"cut \xe2\x9c", R"("cut \udce2\udc9c")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \udced\udca0\udc80")"},
        {"overlong \xc0\xaf", R"("overlong \udcc0\udcaf")"},
    };
    // A failure prints the expected text, because the input may hold raw control characters.
    for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

TEST(AppendString, AParserReadsBackAnyUtf8Text) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Each piece is complete UTF-8, so any sequence of them is too. Stray bytes are left out
    // because they are written as lone surrogates, which this parser rejects.
    const std::vector<std::string> pieces = {"a",
                                             "\"",
                                             "\\",
                                             "\n",
                                             "\x1b",
                                             std::string(1, '\0'),
                                             "\x7f",
                                             "\xc2\x85",
                                             "\xe2\x80\xa8",
                                             "\xc3\xa9",
                                             "\xf0\x9f\x99\x82",
                                             "/",
                                             " ",
                                             "\t"};
    for (int round = 0; round < 500; ++round) {
        std::string text;
        // From 0 to 39 pieces, so the empty string can come up as well.
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
        const std::string written = jsonString(text);
        for (char c : written) {
            // The cast matters: where char is signed, bytes from 0x80 up are negative and would
            // fail the comparison with 0x20.
            ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << written;
        }
        EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), text) << written;
    }
}

// Collects the pieces into one string. The text is complete only after finish(), which hands on
// what is still buffered.
std::string document(const std::function<void(Writer&)>& build) {
    std::string out;
    Writer writer([&](std::string_view piece) { out.append(piece); });
    build(writer);
    writer.finish();
    return out;
}

TEST(Writer, LaysOutContainersAsAsked) {
    const std::string text = document([](Writer& w) {
        w.beginObject();
        w.key("format");
        w.number(1);
        w.key("changes");
        w.beginArray();
        w.beginObject(Writer::Layout::Inline);
        w.key("kind");
        w.string("copy");
        w.key("mode");
        w.beginObject(Writer::Layout::Inline);
        w.key("new");
        w.string("0644");
        w.endObject();
        w.key("withheld");
        w.boolean(true);
        w.endObject();
        // An empty container still counts as a member, so it takes a comma and a line of its own.
        w.beginObject(Writer::Layout::Inline);
        w.endObject();
        w.endArray();
        w.key("notes");
        // Laid out in Lines but without members, so it must come out as [] with no line break
        // inside.
        w.beginArray();
        w.endArray();
        w.key("big");
        // The largest 64-bit value, which must be written in full and not pass through a signed or
        // floating type.
        w.number(18446744073709551615u);
        w.endObject();
    });
    EXPECT_EQ(text,
              "{\n"
              "  \"format\": 1,\n"
              "  \"changes\": [\n"
              "    {\"kind\": \"copy\", \"mode\": {\"new\": \"0644\"}, \"withheld\": true},\n"
              "    {}\n"
              "  ],\n"
              "  \"notes\": [],\n"
              "  \"big\": 18446744073709551615\n"
              "}\n");
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(Writer, HandsOnALongDocumentInPiecesThatMakeItWhole) {
    std::vector<std::string> pieces;
    // Copies each piece, since the writer reuses its buffer once the sink returns.
    Writer writer([&](std::string_view piece) { pieces.emplace_back(piece); });
    writer.beginArray();
    // An entry with a five-digit number takes 17 bytes with its comma, line feed, indentation and
    // quotes. The whole comes to about 329,000 bytes, several times the 65,536 at which the writer
    // hands on a piece.
    for (int i = 0; i < 20000; ++i) writer.string("entry " + std::to_string(i));
    writer.endArray();
    writer.finish();
    EXPECT_GT(pieces.size(), 2u);
    std::string whole;
    for (const std::string& piece : pieces) {
        // The entries are short, so a piece passes the threshold by a few bytes at most; twice the
        // threshold leaves ample room.
        EXPECT_LE(piece.size(), 128u * 1024);
        whole += piece;
    }
    const nlohmann::json parsed = nlohmann::json::parse(whole);
    // Stops here on a wrong count, because the next line reads the last element by its index.
    ASSERT_EQ(parsed.size(), 20000u);
    EXPECT_EQ(parsed[19999], "entry 19999");
}

}  // namespace
}  // namespace tarnwick::json
