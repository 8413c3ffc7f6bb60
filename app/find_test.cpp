/*
 * Checks the search from the bottom up: first the comparison and replacement of plain texts, then
 * the list of matching cells in a sheet, the step from one match to the next, and the rewriting of
 * a cell with its format and rich-text runs. The last test drives the step through the
 * application, where it also moves the selection and sets the status. Most tests run a table of
 * cases, each naming its input and the exact result. Coordinates are written as row then column,
 * both from 0, so {2, 1} is B3.
 */
#include "app/find.hpp"

#include "app/app.hpp"

#include <gtest/gtest.h>

namespace app::find {
namespace {

using sheet_model::Cell;
using sheet_model::CellValue;
using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::TextRun;

TEST(CellMatches, CaseAndWholeCell) {
    struct Case {
        std::string_view text;
        std::string_view query;
        bool match_case;
        bool whole_cell;
        bool matches;
    };
    // The empty query fails even against an empty text as whole cell, where plain equality would
    // succeed. "aab" with "AB" needs a search that tries again at the second letter after failing
    // at the first. In the accented cases the bytes of the capital and the small letter stay
    // different, while the "t" between them folds.
    const Case cases[] = {
        {"abc", "", false, false, false},
        {"", "", true, true, false},
        {"abc", "ABC", false, true, true},
        {"abcd", "ABC", false, true, false},
        {"abcd", "ABC", false, false, true},
        {"xabcx", "ABC", false, false, true},
        {"xabcx", "ABC", true, false, false},
        {"ABC", "ABC", true, true, true},
        {"ABC", "abc", true, true, false},
        {"ab", "abc", false, false, false},
        // Only A to Z fold: no other letter, and no length changes.
        {"STRASSE",
         "stra\xC3\x9F"
         "e",
         false, false, false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, true, false},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", false, true, true},
        {"aab", "AB", false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell_matches(c.text, c.query, c.match_case, c.whole_cell), c.matches)
            << c.text << " / " << c.query << " case " << c.match_case << " whole " << c.whole_cell;
}

TEST(ReplaceInText, EveryOccurrenceLeftToRightWithoutOverlaps) {
    struct Case {
        std::string_view text, query, replacement;
        bool match_case;
        std::string_view result;
    };
    // In "aaaa" the pairs at 0 and 2 are replaced, giving "aa"; that result is not searched again.
    // Likewise "xAx" becomes "xaax": the inserted letters are skipped, since a replacement that
    // contains the query would otherwise never end.
    const Case cases[] = {
        {"Cat cat CAT", "cat", "dog", false, "dog dog dog"},
        {"Cat cat CAT", "cat", "dog", true, "Cat dog CAT"},
        {"aaaa", "aa", "a", false, "aa"},
        {"abc", "", "x", false, "abc"},
        {"abc", "b", "", false, "ac"},
        {"xAx", "a", "aa", false, "xaax"},
        {"no match", "zz", "y", false, "no match"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_in_text(c.text, c.query, c.replacement, c.match_case), c.result)
            << c.text;
}

// A sheet with texts, a formula, numbers and a boolean.
Sheet searched_sheet() {
    Sheet s("S");
    s.set_value({0, 0}, CellValue::text("apple pie"));
    // The stored result 6 appears nowhere in the source, so a search for "6" can tell whether
    // results are searched by mistake.
    s.set_value({0, 3}, CellValue::formula("SUM(B1:B3)", CellValue::number(6)));
    s.set_value({2, 1}, CellValue::text("Pineapple"));
    s.set_value({5, 0}, CellValue::number(0.5));
    CellFormat percent;
    // Percent without decimals shows 0.5 as 50%, which makes the shown text differ from the edit
    // text.
    percent.number_format = NumberFormat::Percent{0};
    s.set_format({5, 0}, percent);
    s.set_value({7, 2}, CellValue::boolean(true));
    s.set_value({9, 9}, CellValue::text("APPLE"));
    return s;
}

TEST(Matches, SearchesEditTextsInCoordinateOrder) {
    const Sheet s = searched_sheet();
    struct Case {
        std::string_view query;
        bool match_case;
        bool whole_cell;
        std::vector<Coord> found;
    };
    // "apple" is also found inside "Pineapple"; with match case "APPLE" drops out, and as whole
    // cell it is the one left. "=SUM" matches although the formula was stored without the sign,
    // because the edit text puts it in front.
    const Case cases[] = {
        {"apple", false, false, {{0, 0}, {2, 1}, {9, 9}}},
        {"apple", true, false, {{0, 0}, {2, 1}}},
        {"apple", false, true, {{9, 9}}},
        // A formula is searched as its source, never its result.
        {"sum", false, false, {{0, 3}}},
        {"=SUM", true, false, {{0, 3}}},
        {"6", false, false, {}},
        // A number as its plain decimal text, not as its format shows it.
        {"0.5", false, true, {{5, 0}}},
        {"50%", false, false, {}},
        {"true", false, true, {{7, 2}}},
        {"", false, false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(s, c.query, c.match_case, c.whole_cell), c.found) << c.query;
}

TEST(FindFrom, StepsThroughTheMatchesWrappingAround) {
    Sheet s("S");
    // The four hits take positions 1 to 4; the "miss" in row 4 lies between the second and third
    // and must not be counted.
    for (uint32_t row : {1u, 3u, 5u, 8u}) s.set_value({row, 1}, CellValue::text("hit"));
    s.set_value({4, 1}, CellValue::text("miss"));
    struct Case {
        Coord start;
        bool forward;
        Found found;
    };
    // From {4, 7} backwards the answer is {3, 1}: row 4 comes before row 5 whatever the column.
    // Starts before the first hit or after the last one wrap to the other end, and the position is
    // still counted from the top.
    const Case cases[] = {
        {{5, 1}, true, {{8, 1}, 4, 4}},
        {{8, 1}, true, {{1, 1}, 1, 4}},
        {{1, 1}, false, {{8, 1}, 4, 4}},
        {{5, 1}, false, {{3, 1}, 2, 4}},
        // From a cell that is no match: the next one in row-then-column order.
        {{4, 1}, true, {{5, 1}, 3, 4}},
        {{4, 7}, false, {{3, 1}, 2, 4}},
        {{0, 0}, false, {{8, 1}, 4, 4}},
        {{100, 0}, true, {{1, 1}, 1, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_from(s, "HIT", false, true, c.start, c.forward), c.found)
            << c.start.row << "," << c.start.col << (c.forward ? " next" : " prev");

    // The start is the only match, so the wrap comes back to it in both directions as 1 of 1.
    EXPECT_EQ(find_from(s, "miss", false, false, {4, 1}, true), (Found{{4, 1}, 1, 1}));
    EXPECT_EQ(find_from(s, "miss", false, false, {4, 1}, false), (Found{{4, 1}, 1, 1}));
    // A query without matches and an empty query give the same empty result.
    EXPECT_EQ(find_from(s, "nothing", false, false, {0, 0}, true), std::nullopt);
    EXPECT_EQ(find_from(s, "", false, false, {0, 0}, true), std::nullopt);
}

// Sets the text and the weight and leaves the other fields at their defaults, so expected runs
// differ from each other in these two alone.
TextRun run(std::string text, bool bold) {
    TextRun r;
    r.text = std::move(text);
    r.bold = bold;
    return r;
}

TEST(ReplaceInCell, RewritesMatchingCellsAsTyped) {
    Sheet s("S");
    s.set_value({0, 0}, CellValue::formula("A1+A1"));
    s.set_value({1, 0}, CellValue::text("total"));
    s.set_value({2, 0}, CellValue::text("subtotal"));
    CellFormat bold;
    bold.bold = true;
    s.set_format({2, 0}, bold);

    // The edit text "=A1+A1" becomes "=B1+B1" and is entered again, which makes it a formula and
    // not a text.
    EXPECT_TRUE(replace_in_cell(s, {0, 0}, "A1", "B1", true, false));
    EXPECT_EQ(s.value({0, 0}), CellValue::formula("B1+B1"));
    // Whole cell: only a cell that is exactly the query, then the replacement.
    EXPECT_FALSE(replace_in_cell(s, {2, 0}, "TOTAL", "42", false, true));
    // The replacement is read as typed input, so "42" is stored as a number.
    EXPECT_TRUE(replace_in_cell(s, {1, 0}, "TOTAL", "42", false, true));
    EXPECT_EQ(s.value({1, 0}), CellValue::number(42));
    // The format stays.
    EXPECT_TRUE(replace_in_cell(s, {2, 0}, "sub", "", false, false));
    // An empty replacement deletes the occurrence: "subtotal" without "sub" leaves "total".
    EXPECT_EQ(s.value({2, 0}), CellValue::text("total"));
    EXPECT_TRUE(s.format({2, 0}).bold);
    // Nothing there, or no match: nothing changes.
    EXPECT_FALSE(replace_in_cell(s, {5, 5}, "x", "y", false, false));
    EXPECT_FALSE(replace_in_cell(s, {2, 0}, "zz", "y", false, false));
    // The failed attempt at {5, 5} must not leave an empty cell behind; the count is still that of
    // the three cells set at the start.
    EXPECT_EQ(s.cells.size(), 3u);
}

TEST(ReplaceInCell, RichTextKeepsItsRuns) {
    struct Case {
        std::string_view query, replacement;
        bool whole_cell;
        std::vector<TextRun> runs;
    };
    // "A" occurs in the first and the last run, and each is rewritten inside its own run: "a "
    // becomes "the " and " car" becomes " cther", with the bold run untouched between them. As
    // whole cell the new text takes the look of the first run, which is plain.
    const Case cases[] = {
        // The untouched pieces keep their look, a replaced piece takes the
        // look of what it replaces.
        {"red", "blue", false, {run("a ", false), run("blue", true), run(" car", false)}},
        {"car", "bus", false, {run("a ", false), run("red", true), run(" bus", false)}},
        {"A", "the", false, {run("the ", false), run("red", true), run(" cther", false)}},
        {"a red car", "one", true, {run("one", false)}},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.set_value_rich({0, 0}, CellValue::text("a red car"),
                         {run("a ", false), run("red", true), run(" car", false)});
        // Makes sure the sheet kept the runs it was given, since the checks below would mean
        // nothing on a cell without them.
        ASSERT_EQ(s.cell({0, 0})->runs.size(), 3u);
        EXPECT_TRUE(replace_in_cell(s, {0, 0}, c.query, c.replacement, false, c.whole_cell));
        if (c.runs.size() == 1) {
            // A single run in the cell's own font is no rich text any more.
            EXPECT_TRUE(s.cell({0, 0})->runs.empty()) << c.query;
        } else {
            EXPECT_EQ(s.cell({0, 0})->runs.get(), c.runs) << c.query;
        }
    }
}

}  // namespace
}  // namespace app::find

namespace app {
namespace {

using sheet_model::CellValue;
using sheet_model::Coord;

TEST(FindStep, SelectsTheNextMatchAndSaysWhichOfHowMany) {
    App app;
    auto& doc = app.doc();
    auto& sheet = doc.workbook.active();
    for (uint32_t row : {1u, 3u, 5u, 8u}) sheet.set_value({row, 1}, CellValue::text("hit"));
    // No panel, or an empty query: nothing happens.
    app.find_step(true);
    app.find = find::FindReplace{};
    // A marker text: if the step did any work with the empty query, it would be overwritten.
    app.find->status = "earlier";
    app.find_step(true);
    EXPECT_EQ(app.find->status, "earlier");

    app.find->find = "HIT";
    doc.grid.anchor = doc.grid.cursor = {5, 1};
    // A second selected range, there to show that a step leaves just the found cell selected.
    doc.grid.extra_ranges.push_back({{0, 0}, {0, 0}, grid::SelKind::Cells});
    struct Step {
        bool forward;
        Coord at;
        const char* status;
    };
    // Each step starts where the one before ended: from row 5 to 8, around to 1, back around to 8,
    // then to 5, the third of four.
    const Step steps[] = {
        {true, {8, 1}, "4 of 4"},
        {true, {1, 1}, "1 of 4"},
        {false, {8, 1}, "4 of 4"},
        {false, {5, 1}, "3 of 4"},
    };
    for (const auto& s : steps) {
        app.find_step(s.forward);
        EXPECT_EQ(doc.grid.anchor, s.at) << s.status;
        EXPECT_EQ(doc.grid.cursor, s.at) << s.status;
        // The found cell is also asked to be scrolled into view, as it may lie outside the visible
        // part.
        EXPECT_EQ(doc.grid.scroll_to, s.at) << s.status;
        EXPECT_TRUE(doc.grid.extra_ranges.empty());
        EXPECT_EQ(app.find->status, s.status);
    }
    // Match case finds nothing: the selection stays.
    app.find->match_case = true;
    app.find_step(true);
    EXPECT_EQ(app.find->status, "No matches");
    EXPECT_EQ(doc.grid.anchor, (Coord{5, 1}));
    EXPECT_TRUE(doc.history.undo_stack.empty());
    EXPECT_FALSE(doc.modified);
}

}  // namespace
}  // namespace app
