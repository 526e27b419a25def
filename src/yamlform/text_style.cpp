// The choice of a text's written style: one pass over its characters, then the rules that pick
// plain, single-quoted, double-quoted, literal block or base64, for values and for keys.
#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "unicode/unicode.h"
#include "yamlform/plain.h"
#include "yamlform/scalar_form.h"

namespace tarnwick::yamlform {
namespace {

using unicode::decodeUtf8;

// Bytes that need no thought in any style: printable ASCII other than the space and the two
// characters that end a plain scalar in some positions.
constexpr std::array<bool, 256> kQuiet = [] {
    std::array<bool, 256> table{};
    for (int c = 0x21; c <= 0x7E; ++c) table[c] = c != '#' && c != ':';
    return table;
}();

// A table of the bytes in `chars`.
constexpr std::array<bool, 256> byteSet(std::string_view chars) {
    std::array<bool, 256> table{};
    for (char c : chars) table[static_cast<unsigned char>(c)] = true;
    return table;
}

// First characters: those that can begin a scalar that reads as something other than text,
// those that plain text cannot begin with, and those that it cannot begin with before a blank.
constexpr std::array<bool, 256> kMayBeOther = byteSet("~nNtTfF.+-0123456789");
constexpr std::array<bool, 256> kIndicator = byteSet("#,[]{}&*!|>'\"%@`");
constexpr std::array<bool, 256> kIndicatorBeforeBlank = byteSet("-?:");

bool inSet(const std::array<bool, 256>& set, char c) {
    return set[static_cast<unsigned char>(c)];
}

// What decides the style of a text.
struct TextFacts {
    bool valid = true;
    bool lineFeed = false;   // asks for a literal block
    bool lineBreak = false;  // LF, CR, NEL, LS or PS
    bool wideBreak = false;  // LS or PS, which take more than one byte
    bool tab = false;
    bool special = false;         // non-printable other than the tab
    bool spaceBreak = false;      // a space followed by a line break
    bool breakSpace = false;      // a line break followed by a space
    bool plainIndicator = false;  // ": ", ":" last, or "#" after a blank or a line break
};

// Gathers the facts of a text in one pass. Texts with line feeds hold whole files, so printable
// ASCII, tabs and line feeds are taken sixteen bytes at a time where the machine allows, and
// only the other bytes are decoded one character at a time. Once a line feed is seen the text
// is a literal block or double-quoted, and what decides plain and single quotes is no longer
// gathered.
class Scanner {
  public:
    TextFacts run(std::string_view text) {
        const std::size_t size = text.size();
        std::size_t pos = 0;
#ifdef __SSE2__
        while (pos + 16 <= size && !facts_.lineFeed) {
            const unsigned count = chunk(text.data() + pos);
            pos += count;
            if (count < 16 && !character(text, pos)) return facts_;
        }
        while (pos + 16 <= size) {
            const unsigned count = blockChunk(text.data() + pos);
            pos += count;
            if (count < 16 && !blockCharacter(text, pos)) return facts_;
        }
#endif
        while (pos < size) {
            if (kQuiet[static_cast<unsigned char>(text[pos])]) {
                do ++pos;
                while (pos < size && kQuiet[static_cast<unsigned char>(text[pos])]);
                prevSpace_ = prevBlank_ = prevBreak_ = pendingColon_ = false;
                continue;
            }
            if (!character(text, pos)) return facts_;
        }
        facts_.plainIndicator |= pendingColon_;  // ":" last
        return facts_;
    }

  private:
    // Decodes the character at `pos` and moves past it; false when it is not UTF-8.
    bool decode(std::string_view text, std::size_t& pos, char32_t& cp) {
        const std::size_t length = decodeUtf8(text, pos, cp);
        facts_.valid = length != 0;
        pos += length;
        return facts_.valid;
    }

    // Takes the character at `pos` and moves past it; false when it is not UTF-8.
    bool character(std::string_view text, std::size_t& pos) {
        char32_t cp;
        if (!decode(text, pos, cp)) return false;
        const bool space = cp == ' ';
        const bool blank = space || cp == '\t';
        const bool lineBreak = isBreak(cp);
        if (lineBreak) {
            facts_.lineBreak = true;
            facts_.lineFeed |= cp == '\n';
            facts_.wideBreak |= cp == kLineSeparator || cp == kParagraphSeparator;
            facts_.spaceBreak |= prevSpace_;
        }
        facts_.breakSpace |= space && prevBreak_;
        if (cp == '\t') {
            facts_.tab = true;
        } else if (!isPrintable(cp)) {
            facts_.special = true;
        }
        facts_.plainIndicator |=
            (pendingColon_ && blank) || (cp == '#' && (prevBlank_ || prevBreak_));
        pendingColon_ = cp == ':';
        prevSpace_ = space;
        prevBlank_ = blank;
        prevBreak_ = lineBreak;
        return true;
    }

#ifdef __SSE2__
    // The same once a line feed has been seen: only what rules out a literal block.
    bool blockCharacter(std::string_view text, std::size_t& pos) {
        char32_t cp;
        if (!decode(text, pos, cp)) return false;
        if (isBreak(cp)) {
            facts_.spaceBreak |= prevSpace_;
            facts_.wideBreak |= cp == kLineSeparator || cp == kParagraphSeparator;
        }
        facts_.special |= cp != '\t' && !isPrintable(cp);
        prevSpace_ = false;  // a space is never decoded here
        return true;
    }

    static unsigned mask(__m128i bytes, char c) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
    }

    // The bytes of a chunk before the first that needs decoding (all sixteen, mostly), as a mask.
    static unsigned takenBytes(__m128i bytes, unsigned feeds, unsigned tabs) {
        // Signed compare: control characters and every byte of 0x80 and above.
        const unsigned odd = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')),
                                           _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)))));
        const unsigned closer = odd & ~(feeds | tabs);
        return closer == 0 ? 0xFFFF : (1u << __builtin_ctz(closer)) - 1;
    }

    // Takes the bytes of a sixteen-byte chunk up to the first one that needs decoding; returns
    // how many it took.
    unsigned chunk(const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned feedsAll = mask(bytes, '\n'), tabsAll = mask(bytes, '\t');
        const unsigned taken = takenBytes(bytes, feedsAll, tabsAll);
        if (taken == 0) return 0;
        const unsigned count = static_cast<unsigned>(__builtin_popcount(taken));
        const unsigned feeds = feedsAll & taken, tabs = tabsAll & taken;
        const unsigned spaces = mask(bytes, ' ') & taken, colons = mask(bytes, ':') & taken;
        const unsigned hashes = mask(bytes, '#') & taken;
        const unsigned blanks = spaces | tabs;
        facts_.lineFeed |= feeds != 0;
        facts_.lineBreak |= feeds != 0;
        facts_.tab |= tabs != 0;
        facts_.spaceBreak |= (feeds & ((spaces << 1) | prevSpace_)) != 0;
        facts_.breakSpace |= (spaces & ((feeds << 1) | prevBreak_)) != 0;
        facts_.plainIndicator |= (pendingColon_ && (blanks & 1)) || (colons & (blanks >> 1)) ||
                                 (hashes & (((blanks | feeds) << 1) | (prevBlank_ || prevBreak_)));
        const unsigned last = count - 1;
        pendingColon_ = (colons >> last) & 1;
        prevSpace_ = (spaces >> last) & 1;
        prevBlank_ = (blanks >> last) & 1;
        prevBreak_ = (feeds >> last) & 1;
        return count;
    }

    // The same once a line feed has been seen: only what rules out a literal block.
    unsigned blockChunk(const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned feedsAll = mask(bytes, '\n');
        const unsigned taken = takenBytes(bytes, feedsAll, mask(bytes, '\t'));
        if (taken == 0) return 0;
        const unsigned count = static_cast<unsigned>(__builtin_popcount(taken));
        const unsigned spaces = mask(bytes, ' ') & taken;
        facts_.spaceBreak |= (feedsAll & taken & ((spaces << 1) | prevSpace_)) != 0;
        prevSpace_ = (spaces >> (count - 1)) & 1;
        return count;
    }
#endif

    TextFacts facts_;
    bool prevSpace_ = false, prevBlank_ = false, prevBreak_ = false;
    bool pendingColon_ = false;  // the last character was ":", which the next may make an indicator
};

bool isBlankByte(char c) {
    return c == ' ' || c == '\t';
}

// Matches [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)? as a whole.
bool isSexagesimal(std::string_view text) {
    std::size_t i = 0, n = text.size();
    auto digit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    if (!digit(i)) return false;
    while (digit(i) || (i < n && text[i] == '_')) ++i;
    int groups = 0;
    while (i < n && text[i] == ':') {
        ++i;
        if (digit(i) && text[i] <= '5' && digit(i + 1)) {
            i += 2;
        } else if (digit(i)) {
            i += 1;
        } else {
            return false;
        }
        ++groups;
    }
    if (groups == 0) return false;
    if (i < n && text[i] == '.') {
        ++i;
        while (digit(i) || (i < n && text[i] == '_')) ++i;
    }
    return i == n;
}

bool isYesNoWord(std::string_view text) {
    static constexpr std::string_view kWords[] = {"y",  "Y",   "yes", "Yes", "YES", "n",
                                                  "N",  "no",  "No",  "NO",  "on",  "On",
                                                  "ON", "off", "Off", "OFF"};
    for (std::string_view word : kWords)
        if (text == word) return true;
    return false;
}

// Whether the text, written plain, would read back as this same text.
bool plainRequested(std::string_view text) {
    if (text.empty()) return false;
    if (inSet(kMayBeOther, text.front()) && resolvePlainNonText(text).has_value()) return false;
    return !isSexagesimal(text) && !isYesNoWord(text);
}

bool plainAllowed(std::string_view text, const TextFacts& facts) {
    if (facts.lineBreak || facts.tab || facts.special || facts.plainIndicator) return false;
    if (text.front() == ' ' || text.back() == ' ') return false;
    if (text.starts_with("---") || text.starts_with("...")) return false;
    if (inSet(kIndicator, text.front())) return false;
    if (inSet(kIndicatorBeforeBlank, text.front()) && (text.size() == 1 || isBlankByte(text[1])))
        return false;
    return true;
}

bool startsWithWideBreak(std::string_view text) {
    return text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9");
}

}  // namespace

// Bytes that are not UTF-8 go to base64; a line feed asks for a literal block, which gives way to
// double quotes; a text that would read back as itself is plain where its characters allow, else
// single-quoted where they allow; everything else is double-quoted.
TextAnalysis analyzeText(std::string_view text) {
    const TextFacts facts = Scanner().run(text);
    TextAnalysis analysis{TextStyle::DoubleQuoted, facts.lineFeed, facts.wideBreak};
    if (!facts.valid) {
        analysis.style = TextStyle::Binary;
    } else if (facts.lineFeed) {
        // A leading LS or PS would end the header line and be lost, as a leading line feed is;
        // only the line feed's loss is made up for on capture.
        if (!facts.special && !facts.spaceBreak && text.back() != ' ' && !startsWithWideBreak(text))
            analysis.style = TextStyle::Literal;
    } else if (plainRequested(text)) {
        const bool singleAllowed =
            !facts.tab && !facts.special && !facts.breakSpace && !facts.spaceBreak;
        analysis.style = plainAllowed(text, facts) ? TextStyle::Plain
                         : singleAllowed           ? TextStyle::SingleQuoted
                                                   : TextStyle::DoubleQuoted;
    }
    return analysis;
}

TextStyle chooseTextStyle(std::string_view text) {
    return analyzeText(text).style;
}

bool writtenAsLiteralBlock(std::string_view text) {
    return analyzeText(text).style == TextStyle::Literal;
}

bool needsExplicitKey(std::string_view key, const TextAnalysis& analysis) {
    if (key.size() > 128) return true;
    if (analysis.style == TextStyle::Binary) return base64Length(key.size()) >= 70;
    return analysis.lineFeed || (analysis.wideBreak && analysis.style != TextStyle::DoubleQuoted);
}

}  // namespace tarnwick::yamlform
