/*
 * Checks filling at three levels: detecting and continuing a series as plain values, filling a
 * block of a bare Sheet, and filling the selection of a Document. The first two run tables of
 * cases through one loop. The block tests set up seeds, call fill_block and read back values,
 * formats, runs and notes. The Document test adds what surrounds a fill: undo steps, the modified
 * flag and recalculation. Each test builds its own sheet or document, so their order does not
 * matter.
 */
#include "app/fill.hpp"

#include "app/app.hpp"
#include "app/commands_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace app::fill {
namespace {

using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;

CellValue num(double x) {
    return CellValue::number(x);
}
CellValue text(std::string s) {
    return CellValue::text(std::move(s));
}

TEST(Detect, NumberRunsAndTextsEndingInANumber) {
    struct Case {
        std::vector<CellValue> seeds;
        std::optional<Series> series;
    };
    // Differences involving these are not finite, so a check on the differences alone could not be
    // relied on to reject such seeds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{}, std::nullopt},
        {{num(1), num(2), num(3)}, Numbers{1, 3, 1}},
        {{num(10), num(7)}, Numbers{10, 7, -3}},
        {{num(5), num(5)}, Numbers{5, 5, 0}},
        {{num(1), num(2), num(4)}, std::nullopt},
        {{num(0.1), num(0.2), num(0.3)}, Numbers{0.1, 0.3, 0.2 - 0.1}},
        // A single number is no series; nor are mixed or non-finite runs.
        {{num(5)}, std::nullopt},
        {{num(1), text("a")}, std::nullopt},
        {{num(1), num(inf)}, std::nullopt},
        {{num(nan), num(nan)}, std::nullopt},
        // One text ending in digits.
        {{text("Item 7")}, Text{"Item ", 7}},
        {{text("Item 007")}, Text{"Item ", 7}},
        {{text("123")}, Text{"", 123}},
        {{text("Q4-2024")}, Text{"Q4-", 2024}},
        {{text("Item 9223372036854775807")}, Text{"Item ", 9223372036854775807}},
        {{text("Item 99999999999999999999")}, std::nullopt},
        {{text("Item")}, std::nullopt},
        {{text("A1"), text("A2")}, std::nullopt},
        {{text("")}, std::nullopt},
        // Other first seeds.
        {{CellValue::boolean(true)}, std::nullopt},
        {{CellValue::error("#N/A")}, std::nullopt},
        {{CellValue{}}, std::nullopt},
        {{CellValue::formula("A1+1", num(2))}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = detect(c.seeds);
        // Must come before either optional is read. A failure ends the whole test, and the seed
        // count printed with it helps to find the case.
        ASSERT_EQ(got.has_value(), c.series.has_value()) << c.seeds.size();
        if (!got) continue;
        if (const auto* n = std::get_if<Numbers>(&*got)) {
            // Throws, and so fails the test, if the case expects a Text where detect gave Numbers.
            const auto& want = std::get<Numbers>(*c.series);
            EXPECT_DOUBLE_EQ(n->first, want.first);
            EXPECT_DOUBLE_EQ(n->last, want.last);
            // The differences of 0.1, 0.2 and 0.3 are not bit for bit equal, so the tolerance
            // leaves open which of them, or what mean, detect takes as the step.
            EXPECT_NEAR(n->step, want.step, 1e-12);
        } else {
            EXPECT_EQ(*got, *c.series);
        }
    }
}

TEST(ContinueSeries, BothDirections) {
    // Quarters and halves of the largest finite double are exact, so the overflow cases have exact
    // answers. From big / 2 in steps of big / 4, one place gives three quarters of big and two
    // places give big itself; a third would overflow, so k = 1000 still expects big.
    const double big = std::numeric_limits<double>::max();
    struct Case {
        Series series;
        uint32_t k;
        bool forward;
        CellValue value;
    };
    const Case cases[] = {
        {Numbers{1, 3, 2}, 1, true, num(5)},
        {Numbers{1, 3, 2}, 3, true, num(9)},
        {Numbers{1, 3, 2}, 1, false, num(-1)},
        // Dates are day numbers: a daily run goes on by one day either way.
        {Numbers{45292, 45293, 1}, 2, true, num(45295)},
        {Numbers{45292, 45293, 1}, 2, false, num(45290)},
        // A run that would overflow stops at its last finite value.
        {Numbers{big / 4, big / 2, big / 4}, 1, true, num(big / 4 * 3)},
        {Numbers{big / 4, big / 2, big / 4}, 1000, true, num(big)},
        {Numbers{-big / 2, -big / 4, big / 4}, 100, false, num(-big)},
        {Text{"Item ", 7}, 1, true, text("Item 8")},
        {Text{"Item ", 7}, 3, false, text("Item 4")},
        {Text{"Item ", 1}, 3, false, text("Item -2")},
        {Text{"", 0}, 1, false, text("-1")},
        {Text{"Item ", 9223372036854775807}, 1, true, text("Item 9223372036854775808")},
        {Text{"Item ", 9223372036854775807}, 4294967295u, true, text("Item 9223372041149743102")},
    };
    for (const auto& c : cases) EXPECT_EQ(continue_series(c.series, c.k, c.forward), c.value);
}

// The values of rows `first` to `last` of a column as display texts, or of
// columns when `across`.
std::vector<std::string> shown(const Sheet& s, uint32_t line, uint32_t first, uint32_t last,
                               bool across = false) {
    std::vector<std::string> out;
    for (uint32_t i = first; i <= last; ++i) {
        const auto v = s.value(across ? Coord{line, i} : Coord{i, line});
        // A formula is shown by its source rather than its result, so that a test can see how its
        // references moved.
        out.push_back(v.is_formula() ? "=" + v.formula_source() : v.display_string());
    }
    return out;
}

using Texts = std::vector<std::string>;

// Row 0 holds one kind of seed per column and rows 1 to 3 are filled, so each column checks one
// rule without affecting the others.
TEST(FillBlock, DownCountsTextsMovesFormulasAndCopiesTheRest) {
    Sheet s("S");
    s.set_value({0, 0}, text("Item 7"));
    s.set_value({0, 1}, CellValue::formula("A1*2"));
    s.set_value({0, 2}, num(5));
    s.set_value({0, 3}, text("Item 007"));
    s.set_value({0, 4}, text("123"));
    s.set_value({0, 5}, text("Item 99999999999999999999"));
    s.set_value({0, 6}, CellValue::boolean(false));
    fill_block(s, {0, 0}, {3, 6}, true);
    EXPECT_EQ(shown(s, 0, 0, 3), (Texts{"Item 7", "Item 8", "Item 9", "Item 10"}));
    // The reference moves by the distance from the seed row: three rows down, A1 becomes A4.
    EXPECT_EQ(shown(s, 1, 0, 3), (Texts{"=A1*2", "=A2*2", "=A3*2", "=A4*2"}));
    // A lone number is no series, so 5 is repeated rather than counted up.
    EXPECT_EQ(shown(s, 2, 0, 3), (Texts{"5", "5", "5", "5"}));
    // The seed's leading zeros are lost: "Item 007" is read as 7 and goes on as "Item 8", not
    // "Item 008".
    EXPECT_EQ(shown(s, 3, 1, 2), (Texts{"Item 8", "Item 9"}));
    // Counting up a number stored as text keeps text values.
    EXPECT_EQ(s.value({3, 4}), text("126"));
    // These digits do not fit in a signed 64-bit number, so the text is copied whole. The
    // parentheses matter: Texts(3, x) makes three copies of x.
    EXPECT_EQ(shown(s, 5, 1, 3), (Texts(3, "Item 99999999999999999999")));
    EXPECT_EQ(shown(s, 6, 1, 3), (Texts(3, "FALSE")));
    // The row under the block is untouched.
    EXPECT_EQ(s.cell({4, 0}), nullptr);
}

TEST(FillBlock, RightMovesFormulasAlongTheRow) {
    Sheet s("S");
    s.set_value({0, 1}, CellValue::formula("A1*2", num(4)));
    s.set_value({1, 1}, text("Week 1"));
    // Column 1 holds the seeds, one for each of the two rows, and columns 2 and 3 are filled.
    fill_block(s, {0, 1}, {1, 3}, false);
    EXPECT_EQ(shown(s, 0, 1, 3, true), (Texts{"=A1*2", "=B1*2", "=C1*2"}));
    // A moved formula keeps its last result until the next recalculation.
    EXPECT_EQ(s.value({0, 2}).last_result(), num(4));
    EXPECT_EQ(shown(s, 1, 1, 3, true), (Texts{"Week 1", "Week 2", "Week 3"}));
}

// The four seeds are a bold text, an empty cell with a fill, a cell never set and a number shown
// as a date. Row 1 starts with rich text and row 2 with numbers on a fill, so leftovers of either
// kind would show.
TEST(FillBlock, FormatsComeFromTheSeedAndRunsGo) {
    Sheet s("S");
    CellFormat bold;
    bold.bold = true;
    CellFormat filled;
    filled.fill = Rgb{255, 255, 0};
    CellFormat date;
    date.number_format = NumberFormat::ShortDate{};
    s.set_format({0, 0}, bold);
    s.set_value({0, 0}, text("Head"));
    s.set_format({0, 1}, filled);  // an empty cell with a fill colour
    s.set_value({0, 3}, num(45292));
    s.set_format({0, 3}, date);
    // Cells below, with values, runs, formats and a note, to be filled over.
    for (uint32_t col = 0; col <= 3; ++col) {
        sheet_model::format::TextRun red;
        red.text = "old";
        red.color = Rgb{255, 0, 0};
        s.set_value_rich({1, col}, text("old"), {red});
        s.set_format({2, col}, filled);
        s.set_value({2, col}, num(9));
    }
    // Placed under the blank seed, where the fill removes the cell itself: the note has to outlive
    // its cell.
    s.set_note({1, 2}, {"me", "kept"});
    fill_block(s, {0, 0}, {2, 3}, true);
    for (uint32_t row = 1; row <= 2; ++row) {
        EXPECT_EQ(s.value({row, 0}), text("Head"));
        EXPECT_EQ(s.format({row, 0}), bold);
        EXPECT_TRUE(s.cell({row, 0})->runs.empty());
        // An empty seed with a fill empties the values and passes the fill on.
        EXPECT_TRUE(s.value({row, 1}).is_empty());
        EXPECT_EQ(s.format({row, 1}), filled);
        // A blank seed clears the cells.
        EXPECT_EQ(s.cell({row, 2}), nullptr);
        // A date is a number: copied with its format.
        EXPECT_EQ(s.value({row, 3}), num(45292));
        EXPECT_EQ(s.format({row, 3}), date);
    }
    ASSERT_NE(s.note({1, 2}), nullptr);
    EXPECT_EQ(s.note({1, 2})->text, "kept");
}

TEST(FillBlock, FormattingKeptFromAFileIsFilledWithTheRest) {
    Sheet s("S");
    s.set_value({0, 0}, num(1));
    s.set_format({0, 0}, testing::kept_from_a_file());
    fill_block(s, {0, 0}, {3, 0}, true);
    for (uint32_t row = 1; row <= 3; ++row) EXPECT_EQ(s.format({row, 0}), testing::kept_from_a_file());
}

TEST(FillBlock, OneRowOrColumnChangesNothing) {
    Sheet s("S");
    s.set_value({0, 0}, text("Item 1"));
    // Filling down needs a second row and filling right a second column; here the seeds are the
    // whole block in each case.
    fill_block(s, {0, 0}, {0, 5}, true);
    fill_block(s, {0, 0}, {5, 0}, false);
    // Still only the seed is stored, so not even empty cells were created along the row or column.
    EXPECT_EQ(s.cells.size(), 1u);
}

}  // namespace
}  // namespace app::fill

namespace app {
namespace {

using sheet_model::CellValue;

// Runs both directions on one range, then the selections that must be left alone, counting undo
// steps throughout.
TEST(FillWithinSelection, OneUndoStepForARangeOfCells) {
    Document doc = Document::blank();
    auto& sheet = doc.workbook.active();
    sheet.set_value({0, 0}, CellValue::text("Item 1"));
    sheet.set_value({0, 1}, CellValue::formula("A1&\"!\""));
    doc.grid.anchor = {2, 1};  // the range's corners in either order
    doc.grid.cursor = {0, 0};
    doc.fill_within_selection(true);
    EXPECT_EQ(sheet.value({2, 0}), CellValue::text("Item 3"));
    EXPECT_EQ(sheet.value({2, 1}).formula_source(), "A3&\"!\"");
    // The seed formula was set without a result, so this text can only come from a recalculation
    // after the fill.
    EXPECT_EQ(sheet.value({2, 1}).last_result(), CellValue::text("Item 3!"));
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_TRUE(doc.modified);
    // Filling right over the same range makes column 0 the seeds: "Item 2" in row 1 continues as
    // "Item 3" in column 1, replacing the formula the first fill put there.
    doc.fill_within_selection(false);
    EXPECT_EQ(sheet.value({1, 1}), CellValue::text("Item 3"));
    EXPECT_EQ(doc.history.undo_stack.size(), 2u);

    // One row down, one column right, or whole rows: nothing, no undo step.
    doc.grid.anchor = {0, 0};
    // A single row, filled down, has no row below the seeds; the next selection is a single column
    // filled right.
    doc.grid.cursor = {0, 5};
    doc.fill_within_selection(true);
    doc.grid.cursor = {5, 0};
    doc.fill_within_selection(false);
    // The corners still span several rows, so it is the kind of selection that stops this fill.
    doc.grid.kind = grid::SelKind::Rows;
    doc.fill_within_selection(true);
    // The count is still that of the two real fills, so none of the three calls recorded a step.
    EXPECT_EQ(doc.history.undo_stack.size(), 2u);
}

}  // namespace
}  // namespace app
