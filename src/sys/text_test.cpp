// Texts: adopted buffers are taken over without a copy and freed exactly once (the sanitizer
// build reports a buffer freed twice or never), and every text compares by its bytes.
#include "sys/text.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tarnwick::sys {
namespace {

// A buffer from malloc as a C library leaves it: `capacity` bytes, `text` at the start.
char* cBuffer(std::string_view text, std::size_t capacity) {
    auto* buffer = static_cast<char*>(std::malloc(capacity));
    std::memset(buffer, 0, capacity);
    std::memcpy(buffer, text.data(), text.size());
    return buffer;
}

TEST(Text, AdoptsTheBufferShrunkToItsText) {
    const std::string bytes("large\0text", 10);
    // Large enough for a mapping of its own, where shrinking is a remap.
    Text text = Text::adopt(cBuffer(bytes, 1 << 20), bytes.size());
    EXPECT_TRUE(text.adopted());
    EXPECT_EQ(text, bytes);
    EXPECT_LT(malloc_usable_size(const_cast<char*>(text.data())), std::size_t{1} << 16);

    Text empty = Text::adopt(cBuffer("", 64), 0);
    EXPECT_FALSE(empty.adopted());
    EXPECT_TRUE(empty.empty());
}

TEST(Text, MovesTakeTheBufferAlongAndCopiesAreIndependent) {
    Text first = Text::adopt(cBuffer("contents", 4096), 8);
    const char* buffer = first.data();

    Text moved = std::move(first);
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_TRUE(first.empty());  // NOLINT: a moved-from text is empty and usable
    first = "reused";
    EXPECT_EQ(first, "reused");

    Text assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), buffer);
    EXPECT_EQ(assigned, "contents");

    {
        Text copy = assigned;
        EXPECT_FALSE(copy.adopted());
        EXPECT_NE(copy.data(), buffer);
        EXPECT_EQ(copy, assigned);
        assigned = copy;  // copied back over the adopted buffer, which goes
    }
    EXPECT_FALSE(assigned.adopted());
    EXPECT_EQ(assigned, "contents");

    // An adopted buffer replaced by another one, and a text moved onto itself.
    Text replaced = Text::adopt(cBuffer("one", 64), 3);
    replaced = Text::adopt(cBuffer("two", 64), 3);
    Text& same = replaced;
    replaced = std::move(same);
    EXPECT_EQ(replaced, "two");
    replaced.assign("three");  // the adopted buffer goes, a string holds the copy
    EXPECT_FALSE(replaced.adopted());
    EXPECT_EQ(std::move(replaced).str(), "three");
}

TEST(Text, ComparesByBytesWhereverTheyAreHeld) {
    const std::string withNul("a\0b", 3);
    const Text adopted = Text::adopt(cBuffer(withNul, 16), 3);
    const Text held = withNul;
    EXPECT_EQ(adopted, held);
    EXPECT_EQ(adopted, withNul);
    EXPECT_EQ(withNul, adopted);
    EXPECT_NE(adopted, "a");  // a literal stops at its NUL
    EXPECT_NE(adopted, Text(std::string("a\0c", 3)));
    EXPECT_EQ(Text("abc"), std::string_view("abc"));
    EXPECT_NE(Text("abc"), Text("abd"));
    EXPECT_EQ(Text(), "");
}

TEST(Text, StrMovesAHeldStringOut) {
    std::string large(1000, 'x');
    const char* buffer = large.data();
    Text text = std::move(large);
    std::string out = std::move(text).str();
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out, std::string(1000, 'x'));
}

}  // namespace
}  // namespace tarnwick::sys
