/*
 * Table-driven checks of the UTF-8 helpers: counting, cutting, stepping, case mapping, decoding
 * and repair. The tables mix characters of one to four bytes, because the byte and character
 * positions then differ and a helper that confuses them fails. Damaged input is covered where a
 * function promises something for it, and so are empty text and offsets past the end. Expected
 * values are written out by hand, except for the long case-mapping rows, which are built by
 * repetition.
 */
#include "sheet-model/unicode.hpp"

#include <gtest/gtest.h>

namespace sheet_model::unicode {
namespace {

TEST(CharCount, CountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"d\xC3\xA9j\xC3\xA0", 4},  // déjà
        {"5\xE2\x82\xAC", 2},       // 5€
        {"\xF0\x9F\x98\x80!", 2},   // an emoji outside the basic plane
    };
    for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.text;
}

// The rows reach both ways out of the function. "abc" with 3 returns early because its byte count
// already fits; "déjà" with 4 is six bytes long, so the loop runs to its end and the whole text
// comes back.
TEST(PrefixChars, EndsOnACharacterBoundary) {
    struct Case {
        std::string_view text;
        size_t max;
        std::string_view want;
    };
    const Case cases[] = {
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 9, "abc"},
        {"d\xC3\xA9j\xC3\xA0", 2, "d\xC3\xA9"},
        {"d\xC3\xA9j\xC3\xA0", 4, "d\xC3\xA9j\xC3\xA0"},
        {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(prefix_chars(c.text, c.max), c.want) << c.text;
}

// '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so they catch a range that is one too
// wide. '\xC3' is negative where char is signed and must still pass through unchanged.
TEST(AsciiLower, LowersOnlyAsciiCapitals) {
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_lower('a'), 'a');
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_EQ(ascii_lower('['), '[');
    EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

TEST(Ascii, CaseOfAsciiLettersOnly) {
    EXPECT_TRUE(ascii_iequal("Sales", "sALES"));
    EXPECT_TRUE(ascii_iequal("", ""));
    EXPECT_FALSE(ascii_iequal("Sales", "Sale"));
    // The letters T and t match, but the bytes of é and É lie outside ASCII and are compared
    // exactly, so the names differ.
    EXPECT_FALSE(ascii_iequal("\u00e9t\u00e9", "\u00c9T\u00c9"));
    // '[' and '{' differ by 0x20, just as 'A' and 'a' do. A comparison that merely masked that bit
    // would call them equal.
    EXPECT_FALSE(ascii_iequal("a[", "A{"));
    EXPECT_EQ(ascii_upper("sum_1 \u00e9x"), "SUM_1 \u00e9X");
    EXPECT_EQ(ascii_lower("Sheet \u00c9 1"), "sheet \u00c9 1");
    EXPECT_EQ(ascii_upper('q'), 'Q');
    EXPECT_EQ(ascii_upper('{'), '{');
}

// The lengths are chosen to leave the stack buffers. 300 letters of two bytes ask for 601 UTF-16
// units against 256 on the stack, then 901 mapped units, then 901 output bytes against 768. The
// sharp s row also doubles its unit count when upper-cased, from 500 to 1000.
TEST(Case, MapsEveryScriptWhateverTheTextsLength) {
    const auto repeat = [](std::string_view piece, size_t n) {
        std::string out;
        for (size_t k = 0; k < n; ++k) out += piece;
        return out;
    };
    struct Case {
        std::string text;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Sum 1", "sum 1", "SUM 1"},
        {"\u00c5lesund \u1ea6 7", "\u00e5lesund \u1ea7 7", "\u00c5LESUND \u1ea6 7"},
        // A sharp s upper-cases to two letters.
        {"Stra\u00dfe", "stra\u00dfe", "STRASSE"},
        // Bytes that are not UTF-8 come back as U+FFFD.
        {"A\xFF", "a\uFFFD", "A\uFFFD"},
        // Longer than the room kept on the stack, before and after mapping.
        {repeat("\u00d8", 300), repeat("\u00f8", 300), repeat("\u00d8", 300)},
        {repeat("\u00df", 500), repeat("\u00df", 500), repeat("SS", 500)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
    }
}

TEST(DecodeUtf8, WellFormedSequencesOnly) {
    struct Case {
        std::string text;
        char32_t code_point;
        size_t length;  // 0: not well-formed
    };
    const std::vector<Case> cases{
        {"a", U'a', 1},
        {"\u00e9", U'\u00e9', 2},
        {"\u20ac", U'\u20ac', 3},
        {"\U0001F600", U'\U0001F600', 4},
        {"\uFFFD", U'\uFFFD', 3},    // a replacement character that was written
        {"\xc0\x80", 0, 0},          // overlong
        {"\xed\xa0\x80", 0, 0},      // surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\xe2\x82", 0, 0},          // cut short
        {"\x80", 0, 0},              // a lone continuation byte
        {"\xff", 0, 0},
    };
    for (const auto& c : cases) {
        const Decoded d = decode_utf8(c.text, 0);
        EXPECT_EQ(d.length, c.length) << c.text;
        // For ill-formed bytes the length of 0 is the whole answer, so the code point is compared
        // only when there is one.
        if (c.length != 0) {
            EXPECT_EQ(d.code_point, c.code_point) << c.text;
        }
    }
    // The length counts from `pos`, not from the start of the text: decoding ends at offset 3, and
    // 3 - 1 gives 2.
    EXPECT_EQ(decode_utf8("x\u00e9", 1).length, 2u);
}

TEST(ValidUtf8, ReplacesOnlyInvalidSequences) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The literal with \xff is split in two because a hex escape takes in as many hex digits as
    // follow, and the b would become part of it.
    const std::vector<Case> cases{
        {"plain", "plain"},
        {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"\xc3", "\uFFFD"},
        {"\xe2\x82", "\uFFFD"},  // one truncated sequence, one replacement
        {"\uFFFD", "\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.want) << c.in;
}

TEST(FloorBoundary, MovesBackToTheStartOfACharacterAndClamps) {
    const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, an emoji, z
    struct Case {
        size_t offset;
        size_t expected;
    };
    // The characters start at bytes 0, 1, 3 and 7 and the text is 8 bytes long, so offsets 4 to 6
    // fall inside the emoji and go back to 3, while 9 and 100 clamp to 8.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3},  {5, 3},
                          {6, 3}, {7, 7}, {8, 8}, {9, 8}, {100, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(floor_boundary(text, c.offset), c.expected) << c.offset;
    }
    EXPECT_EQ(floor_boundary("", 3), 0u);
}

TEST(Boundaries, StepOverWholeCharacters) {
    const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, an emoji, z
    struct Case {
        size_t offset;
        size_t prev;
        size_t next;
    };
    // From 100 the step left gives 8, not 7: the offset is clamped to the end of the text rather
    // than first treated as standing there.
    const Case cases[] = {{0, 0, 1}, {1, 0, 3}, {3, 1, 7}, {7, 3, 8}, {8, 7, 8}, {100, 8, 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(prev_boundary(text, c.offset), c.prev) << c.offset;
        EXPECT_EQ(next_boundary(text, c.offset), c.next) << c.offset;
    }
    std::string typed(text);
    // Five removals from four characters: the last one meets an empty text and must leave it
    // empty.
    for (const std::string_view left : {"a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9", "a", "", ""}) {
        pop_char(typed);
        EXPECT_EQ(typed, left);
    }
}

}  // namespace
}  // namespace sheet_model::unicode
