/*
 * Checks the text key, the draw list's appenders and the two palettes. The key tests rebuild the
 * expected hash from a literal byte list, which pins the order and width of what is hashed, and
 * then compare keys that must differ or agree. The remaining tests read commands back out of the
 * list and compare packed colours with literal values.
 */
#include "ui-core/draw.hpp"

#include <gtest/gtest.h>

#include "ui-core/id.hpp"

namespace ui_core::draw {
namespace {

// Folds the listed bytes one at a time, so the expected value does not depend on how fold_le
// splits a number.
std::uint64_t fnv(std::initializer_list<std::uint8_t> bytes) {
    std::uint64_t h = id::kOffsetBasis;
    for (auto b : bytes) h = id::fold_byte(h, b);
    return h;
}

// Regular style at size 13, so tests vary just the text, spans and family.
std::uint64_t key(std::string_view text, std::span<const TextSpan> spans = {},
                  std::optional<std::string_view> family = std::nullopt) {
    return text_key_rich(text, false, false, family, 13.0f, spans);
}

// An empty text, no family and no spans add no bytes, which leaves four size bytes (13.0f is
// 0x41500000), then bold, then italic.
TEST(TextKey, EmptyTextHashesSizeAndStyleBytesOnly) {
    EXPECT_EQ(key(""), fnv({0x00, 0x00, 0x50, 0x41, 0x00, 0x00}));
    EXPECT_EQ(text_key_rich("", true, false, std::nullopt, 13.0f, {}),
              fnv({0x00, 0x00, 0x50, 0x41, 0x01, 0x00}));
}

TEST(TextKey, SpanLayoutIsHashedByteForByte) {
    // "ab" split as "a"+"b", the second span coloured 01020304, sized 10
    // (0x41200000) and set in family "M".
    TextSpan a{.text = "a"};
    TextSpan b{.text = "b", .family = "M", .size = 10.0f, .bold = true, .color = 0x04030201u};
    const TextSpan spans[] = {a, b};
    // The text comes first, then size 13 and two zero style flags, then the spans. Each span gives
    // an 8-byte length, five style bytes, four size bytes, a colour marker with the colour if set,
    // and its family. Span "a" has no family and so ends at its marker.
    const auto want =
        fnv({'a',  'b',  0x00, 0x00, 0x50, 0x41, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // span 1 length
             0,    0,    0,    0,    0,                                         // style bytes
             0,    0,    0,    0,                                               // no size
             0,                                                                 // no colour
             1,    0,    0,    0,    0,    0,    0, 0,                          // span 2 length
             1,    0,    0,    0,    0,                                         // bold
             0x00, 0x00, 0x20, 0x41,                                            // size 10
             1,    1,    2,    3,    4,  // colour marker, r, g, b, a
             'M'});
    EXPECT_EQ(key("ab", spans), want);
}

TEST(TextKey, WhatTheKeyCoversAndWhatItIgnores) {
    EXPECT_NE(key("Sum"), key("Sum", {}, "Menlo"));

    // Both lists join to "abc" in the same style; just the lengths, 2 and 1 against 1 and 2, tell
    // them apart.
    const TextSpan split1[] = {{.text = "ab"}, {.text = "c"}};
    const TextSpan split2[] = {{.text = "a"}, {.text = "bc"}};
    EXPECT_NE(key("abc", split1), key("abc", split2));

    const TextSpan uncoloured[] = {{.text = "x"}};
    const TextSpan transparent[] = {{.text = "x", .color = 0u}};
    EXPECT_NE(key("x", uncoloured), key("x", transparent));

    TextCmd one;
    one.text = "Total";
    one.size = 12.0f;
    // Starts as a copy and changes only fields outside the key, so the keys stay equal until the
    // family is set below.
    TextCmd other = one;
    other.rect = {10, 20, 30, 40};
    other.color = rgba(0xFF0000);
    other.align = kAlignRight;
    other.caret = 2;
    other.measure = true;
    other.underline = true;
    other.script = kScriptSuper;
    other.wrap_width = 50.0f;
    EXPECT_EQ(text_key_rich(one), text_key_rich(other));
    other.family = "Menlo";
    EXPECT_NE(text_key_rich(one), text_key_rich(other));
}

// Besides the values this checks the order: std::get throws if the command at that index is of
// another kind.
TEST(DrawList, AppendersFillTheirCommands) {
    DrawList list;
    const Rect r{1, 2, 3, 4};
    list.rect(r, 0x11223344u);
    list.border(r, 0x55u, 2.0f);
    list.text(r, "plain", 0x66u, 18.0f, kAlignCenter);
    list.text_hit(r, "hit", 0x77u);
    ASSERT_EQ(list.size(), 4u);

    const auto& fill = std::get<RectCmd>(list.cmds[0]);
    EXPECT_EQ(fill.rect, r);
    EXPECT_EQ(fill.color, 0x11223344u);
    EXPECT_EQ(std::get<BorderCmd>(list.cmds[1]).width, 2.0f);

    const auto& plain = std::get<TextCmd>(list.cmds[2]);
    EXPECT_EQ(plain.text, "plain");
    EXPECT_EQ(plain.size, 18.0f);
    EXPECT_EQ(plain.align, kAlignCenter);
    EXPECT_FALSE(plain.measure);
    EXPECT_FALSE(plain.caret || plain.family || plain.wrap_width);
    EXPECT_FALSE(plain.bold || plain.italic || plain.underline || plain.strikethrough);
    EXPECT_TRUE(plain.spans.empty());

    const auto& hit = std::get<TextCmd>(list.cmds[3]);
    EXPECT_EQ(hit.size, 13.0f);
    EXPECT_EQ(hit.align, kAlignLeft);
    EXPECT_TRUE(hit.measure);
}

TEST(DrawList, ClearKeepsCapacity) {
    DrawList list;
    for (int i = 0; i < 100; ++i) list.rect({}, 0);
    const auto cap = list.cmds.capacity();
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.cmds.capacity(), cap);
}

// For example 0x1A1D24 at full alpha packs to 0xFF241D1A: alpha on top, then blue, green and red.
TEST(Theme, PalettesKeepRedInTheLowestByte) {
    const Theme dark = Theme::dark_palette();
    const Theme light = Theme::light_palette();
    EXPECT_TRUE(dark.dark);
    EXPECT_FALSE(light.dark);
    EXPECT_EQ(dark.color(0), 0xFF241D1Au);
    EXPECT_EQ(light.color(9), 0x50161210u);
    // Colour 16 is the seventh sheet colour, 0x2A63D0 with alpha 34 (0x22).
    EXPECT_EQ(dark.color(16), 0x22D0632Au);
    for (std::size_t k = 7; k < Theme::kColors; ++k) {
        // Colours 7 and 8 and those from 10 up are shared; 9 lies between them but differs per
        // palette.
        if (k == 9) continue;
        EXPECT_EQ(dark.color(k), light.color(k)) << k;
    }
}

}  // namespace
}  // namespace ui_core::draw
