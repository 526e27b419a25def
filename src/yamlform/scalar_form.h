// How single scalars are written: the choice of a text's style (text_style.cpp) and the written
// form of every scalar kind (scalar_form.cpp). Private to yamlform; the Writer places what these
// produce.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "yamlform/yamlform.h"

namespace tarnwick::yamlform {

enum class TextStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Binary };

// The style a text is written in.
TextStyle chooseTextStyle(std::string_view text);

// The style a text is written in, and what its writing needs to know: the one place where that
// choice is made.
struct TextAnalysis {
    TextStyle style;
    bool lineFeed = false;   // asks for a literal block
    bool wideBreak = false;  // an LS or PS, which a block or single-quoted text writes as it is
};
TextAnalysis analyzeText(std::string_view text);

// The characters both the choice and the forms look at.
inline constexpr char32_t kNel = 0x85, kLineSeparator = 0x2028, kParagraphSeparator = 0x2029;
inline constexpr char32_t kByteOrderMark = 0xFEFF;

// LF, CR, NEL, LS or PS.
inline bool isBreak(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == kNel || cp == kLineSeparator ||
           cp == kParagraphSeparator;
}

inline bool isPrintable(char32_t cp) {
    return cp == '\n' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD && cp != kByteOrderMark);
}

// The length of the base64 encoding of `bytes` bytes.
inline std::size_t base64Length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Where a scalar that spans lines puts its lines: the content column of a literal block (and of
// the continuation lines of a single-quoted text) and the indentation digit a block header
// carries when its first line cannot show the indentation.
struct BlockPlace {
    int column;
    int digit;
};

// Appends the written form of a scalar. Returns true when that form ended its own line (a
// literal block ends with a line break); other forms leave the line open.
bool appendText(std::string& out, std::string_view text, BlockPlace place);
// The same for a text already analysed.
bool appendText(std::string& out, std::string_view text, const TextAnalysis& analysis,
                BlockPlace place);
bool appendScalar(std::string& out, const Value& scalar, BlockPlace place);

// A key written in the explicit "? " form: a text that spans lines or is longer than 128 bytes.
bool needsExplicitKey(std::string_view key, const TextAnalysis& analysis);

// Forms of the scalars other than text.
void appendFloat(std::string& out, double number);
void appendTimestamp(std::string& out, const Timestamp& time);

// Key order of generic mappings: numbers and booleans by value, then null, then texts in
// natural order, then timestamps.
bool keyLess(const Value& a, const Value& b);
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace tarnwick::yamlform
