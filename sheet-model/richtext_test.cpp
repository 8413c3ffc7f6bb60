/*
 * Checks the run-list functions on short texts, mostly from tables of cases whose loops build a
 * fresh list each time, because the functions edit in place. `bold` and `plain` make the runs and
 * `show` turns a result into a string such as "ab(b)|cd" to compare. Since `show` tells only text,
 * boundaries and bold, sizes and families are checked on the runs or through the functions that
 * resolve them.
 */
#include "sheet-model/richtext.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sheet_model::richtext {
namespace {

using format::CellFormat;
using format::TextRun;

// Size and family stay unset, so the run takes both from whatever cell it is tested in.
TextRun bold(const char* text) {
    TextRun r;
    r.text = text;
    r.bold = true;
    return r;
}
TextRun plain(const char* text) {
    TextRun r;
    r.text = text;
    return r;
}

// Runs written as text with (b) for bold, joined by "|".
std::string show(const Runs& runs) {
    std::string out;
    for (const auto& r : runs) {
        if (!out.empty()) out += "|";
        out += r.text + (r.bold ? "(b)" : "");
    }
    return out;
}

TEST(Cut, KeepsTheFirstBytes) {
    struct Case {
        size_t bytes;
        const char* want;
    };
    // At 2 the cut falls on a boundary and the next run goes instead of staying empty; at 3 it
    // falls inside "cd"; 9 exceeds the 5 bytes and changes nothing.
    const Case cases[] = {{0, ""},         {1, "a(b)"},     {2, "ab(b)"},
                          {3, "ab(b)|c"},  {5, "ab(b)|cd|e(b)"}, {9, "ab(b)|cd|e(b)"}};
    for (const auto& c : cases) {
        Runs runs = {bold("ab"), plain("cd"), bold("e")};
        cut(runs, c.bytes);
        EXPECT_EQ(show(runs), c.want) << c.bytes;
    }
}

TEST(MergeTail, LaterRunsJoinTheLastKeptOne) {
    struct Case {
        size_t max;
        const char* want;
    };
    // A maximum of 0 counts as 1. At 2, "e" joins "cd" and loses its bold; at 3 and 4 the list
    // already fits.
    const Case cases[] = {{0, "abcde(b)"}, {1, "abcde(b)"}, {2, "ab(b)|cde"}, {3, "ab(b)|cd|e(b)"},
                          {4, "ab(b)|cd|e(b)"}};
    for (const auto& c : cases) {
        Runs runs = {bold("ab"), plain("cd"), bold("e")};
        merge_tail(runs, c.max);
        EXPECT_EQ(show(runs), c.want) << c.max;
    }
}

TEST(SplitAt, Cases) {
    Runs runs = {bold("ab"), plain("cd")};
    // The calls share one list, so their order matters. Offset 2 is a boundary already and splits
    // nothing; offset 1 then parts "ab", which makes three runs, the count returned for offsets 4
    // and 9.
    EXPECT_EQ(split_at(runs, 2), 1u);
    EXPECT_EQ(show(runs), "ab(b)|cd");
    EXPECT_EQ(split_at(runs, 1), 1u);
    EXPECT_EQ(show(runs), "a(b)|b(b)|cd");
    EXPECT_EQ(split_at(runs, 4), 3u);
    EXPECT_EQ(split_at(runs, 9), 3u);
    EXPECT_EQ(show(runs), "a(b)|b(b)|cd");
}

TEST(Splice, Cases) {
    const struct {
        size_t start, length;
        const char* text;
        const char* want;
    } cases[] = {
        {2, 0, "X", "abX(b)|cd"},  {0, 0, "X", "Xab(b)|cd"}, {0, 4, "Z", "Z(b)"},
        {2, 2, "", "ab(b)"},       {1, 2, "", "a(b)|d"},     {4, 0, "!", "ab(b)|cd!"},
        {1, SIZE_MAX, "", "a(b)"},
    };
    // Inserted text follows the run before it: X at 2 turns bold, while X at 0 has no run before
    // it and takes the look of the one after. In the last case 1 + SIZE_MAX would wrap to 0, an
    // end before the start, so the length has to be held to the end of the text.
    for (const auto& c : cases) {
        Runs runs = {bold("ab"), plain("cd")};
        splice(runs, c.start, c.length, c.text);
        EXPECT_EQ(show(runs), c.want) << c.start << "+" << c.length << " " << c.text;
    }
    Runs none;
    splice(none, 0, 0, "x");
    EXPECT_TRUE(none.empty());
}

TEST(Replace, TheNewTextTakesTheStyleOfTheReplacedText) {
    const struct {
        size_t start, length;
        const char* text;
        const char* want;
    } cases[] = {
        {2, 2, "XY", "ab(b)|XY"}, {1, 2, "X", "aX(b)|d"},   {0, 4, "Z", "Z(b)"},
        {2, 1, "", "ab(b)|d"},    {2, 0, "X", "abX(b)|cd"},
    };
    // XY over "cd" stays plain, where `splice` would have made it bold like "ab". X over "bc"
    // takes the bold of "b" and joins "a". An empty text leaves an empty run for `normalize` to
    // drop, and length 0 falls back to `splice`.
    for (const auto& c : cases) {
        Runs runs = {bold("ab"), plain("cd")};
        replace(runs, c.start, c.length, c.text);
        EXPECT_EQ(show(runs), c.want) << c.start << "+" << c.length << " " << c.text;
    }
    Runs none;
    replace(none, 0, 1, "x");
    EXPECT_TRUE(none.empty());
}

TEST(Normalize, DropsEmptyAndMergesEqualNeighbours) {
    TextRun empty_italic;
    empty_italic.italic = true;
    // The two bold runs can join only if the empty italic one between them is dropped before they
    // are compared.
    Runs runs = {bold("a"), empty_italic, bold("b")};
    normalize(runs);
    EXPECT_EQ(show(runs), "ab(b)");
}

TEST(Simplify, DropsOnlyASingleRunEqualToTheCellFont) {
    Runs one = {plain("abc")};
    simplify(one, CellFormat{});
    EXPECT_TRUE(one.empty());
    // "ab" alone equals the cell font but must stay, as the list has to hold the whole text once
    // any part differs.
    Runs two = {plain("ab"), bold("c")};
    simplify(two, CellFormat{});
    EXPECT_EQ(two.size(), 2u);
}

// A run is drawn at the size and in the family it names, whatever its
// cell's, the default family's name in files meaning the default family;
// one naming none takes its cell's.
TEST(DrawnFont, NamedSizeAndFamilyHoldAndNoneTakesTheCells) {
    CellFormat serif16;
    serif16.size = 16;
    serif16.font = "Liberation Serif";
    CellFormat dejavu20;
    dejavu20.size = 20;
    dejavu20.font = "DejaVu Sans";
    const CellFormat plain_cell;
    struct Case {
        const char* what;
        std::optional<uint8_t> size;
        std::optional<std::string> font;
        const CellFormat& cell;
        uint8_t want_size;
        std::optional<std::string_view> want_family;  // none: the default family
    };
    // Size and family are resolved apart: the first run names only a size and still takes DejaVu
    // Sans from its cell. Calibri in the serif cell must give none, not the cell's Liberation
    // Serif.
    const Case cases[] = {
        {"11 in a 20-point cell", 11, {}, dejavu20, 11, "DejaVu Sans"},
        {"Calibri in a serif cell", 16, "Calibri", serif16, 16, std::nullopt},
        {"nothing in a serif cell", {}, {}, serif16, 16, "Liberation Serif"},
        {"nothing in a default cell", {}, {}, plain_cell, 11, std::nullopt},
        {"Arial 9 in a default cell", 9, "Arial", plain_cell, 9, "Arial"},
    };
    for (const auto& c : cases) {
        TextRun r = plain("x");
        r.size = c.size;
        r.font = c.font;
        EXPECT_EQ(drawn_size(r, c.cell), c.want_size) << c.what;
        EXPECT_EQ(drawn_family(r, c.cell), c.want_family) << c.what;
    }
}

// Runs are compared as they look in their cell: a run naming the cell's
// size or the default family is the cell font, and joins a neighbour that
// names none; naming another cell's size is not.
TEST(Simplify, ComparesSizesAndFamiliesAsDrawnInTheCell) {
    // Names outright what a default cell draws, so it differs from an unnamed run as stored but
    // not as seen there.
    TextRun named = plain("b");
    named.size = 11;
    named.font = "Calibri";
    CellFormat sized16;
    sized16.size = 16;
    EXPECT_TRUE(equals_cell_font(named, CellFormat{}));
    EXPECT_FALSE(equals_cell_font(named, sized16));

    // In the default cell both runs are drawn alike, join into "ab", and that single run equals
    // the cell font, so the list empties.
    Runs runs = {plain("a"), named};
    simplify(runs, CellFormat{});
    EXPECT_TRUE(runs.empty());
    runs = {plain("a"), named};
    // Here "a" takes the cell's 16 points while "b" holds to its 11, so they stay apart.
    simplify(runs, sized16);
    EXPECT_EQ(runs.size(), 2u);
    // Only the formatting stored decides for `normalize`.
    runs = {plain("a"), named};
    normalize(runs);
    EXPECT_EQ(runs.size(), 2u);
    // Joined runs keep the first one's formatting.
    TextRun bold_named = named;
    bold_named.bold = true;
    runs = {bold("a"), bold_named, plain("c")};
    simplify(runs, CellFormat{});
    // Stops the test on a wrong count, since `runs[0]` is read below.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(show(runs), "ab(b)|c");
    // The unset size of "a" survives, not the 11 that the joined run named.
    EXPECT_EQ(runs[0].size, std::nullopt);
}

TEST(KeptFor, KeepsRunsOnlyWhenTheyJoinToTheText) {
    const Runs runs = {bold("ab"), plain("cd")};
    EXPECT_EQ(kept_for(runs, "abcd", CellFormat{}).size(), 2u);
    // "abc" ends inside the second run and "abcde" goes on past the last; neither may keep any
    // runs.
    EXPECT_TRUE(kept_for(runs, "abc", CellFormat{}).empty());
    EXPECT_TRUE(kept_for(runs, "abcde", CellFormat{}).empty());
}

TEST(JoinsTo, ComparesTheJoinedTextsWithoutBuildingThem) {
    const Runs runs = {bold("ab"), plain("cd")};
    EXPECT_TRUE(joins_to(runs, "abcd"));
    EXPECT_FALSE(joins_to(runs, "abc"));
    EXPECT_FALSE(joins_to(runs, "abcde"));
    EXPECT_FALSE(joins_to(runs, "abxd"));
    EXPECT_TRUE(joins_to(Runs{}, ""));
    EXPECT_FALSE(joins_to(Runs{}, "a"));
}

TEST(MirrorFormatChange, CarriesChangedAttributesOnly) {
    Runs runs = {bold("ab"), plain("cd")};
    CellFormat old_format;
    CellFormat new_format;
    new_format.size = 14;
    // A fill is no font attribute, so changing it must leave the runs alone. Bold is equal in both
    // formats, so each run keeps its own.
    new_format.fill = format::Rgb{1, 2, 3};
    mirror_format_change(runs, old_format, new_format);
    EXPECT_EQ(runs[0].size, 14);
    EXPECT_EQ(runs[1].size, 14);
    EXPECT_TRUE(runs[0].bold);
    EXPECT_FALSE(runs[1].bold);
}

TEST(FormatRange, AppliesAChangeToAByteRange) {
    Runs runs;
    // The empty list first becomes one run "hello" in the cell's font, which is then split at
    // bytes 1 and 3.
    format_range(runs, "hello", 1, 3, CellFormat{}, [](TextRun& r) { r.bold = true; });
    EXPECT_EQ(show(runs), "h|el(b)|lo");
    // With bold gone the three runs look alike, join, and equal the cell font, so the list is
    // empty again.
    format_range(runs, "hello", 0, 5, CellFormat{}, [](TextRun& r) { r.bold = false; });
    EXPECT_TRUE(runs.empty());
    // End 9 lies past the 5 bytes of the text, so no run is made, not even for the part from 3 to
    // 5.
    format_range(runs, "hello", 3, 9, CellFormat{}, [](TextRun& r) { r.bold = true; });
    EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace sheet_model::richtext
