// Merge commands: the three modes, the confirmation before values are
// lost, the merge itself with its undo, and unmerging.
#include <gtest/gtest.h>

#include "app/commands_test_support.hpp"

namespace app {
namespace {

using grid::SelKind;
using sheet_model::Coord;
using testing::at;
using testing::expect_no_step;
using testing::expect_one_step;
using testing::select;
using testing::shown;
using testing::type;

// Repeats the mode numbers of commands_merge.cpp, whose own constants are local to that file. The
// two sets have to be kept equal by hand.
constexpr uint8_t kCenter = 0;
constexpr uint8_t kCells = 1;
constexpr uint8_t kAcross = 2;

using Merges = std::vector<std::pair<Coord, Coord>>;

// Data filling A1:D10: a title in A1, numbers in A2:D10.
void data(Document& doc) {
    type(doc, {{"A1", "Title"}});
    // Rows and columns count from 0, so this fills A2:D10. Each number is its row index: 1 across
    // row 2, 9 across row 10.
    for (uint32_t r = 1; r < 10; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            doc.workbook.active().set_value({r, c}, sheet_model::value::CellValue::number(r));
        }
    }
    doc.recalc();
}

// B1:D1 are blank, so nothing is lost and no question is asked. The merge, the centring and the
// new selection all belong to one undo step.
TEST(MergeSelection, MergesAtOnceWhenNoValueIsLost) {
    App app;
    data(app.doc());
    select(app.doc(), "A1", "D1");
    expect_one_step(app.doc(), [&] { app.merge_selection(kCenter); });
    EXPECT_FALSE(app.confirm);
    EXPECT_EQ(app.doc().workbook.active().merges, (Merges{{at("A1"), at("D1")}}));
    EXPECT_EQ(app.doc().workbook.active().format(at("A1")).h_align,
              sheet_model::format::HAlign::Center);
    EXPECT_EQ(shown(app.doc(), "A1"), "Title");
    EXPECT_EQ(app.doc().grid.anchor, at("A1"));
    EXPECT_EQ(app.doc().grid.cursor, at("D1"));
}

TEST(MergeSelection, AsksFirstWhenValuesWouldBeLost) {
    // A text, a formula and a zero each count as a value that would be lost.
    for (const char* text : {"kept?", "=1+1", "0"}) {
        App app;
        data(app.doc());
        type(app.doc(), {{"C1", text}});
        // Selected from right to left; the question must still store the range as A1 to D1.
        select(app.doc(), "D1", "A1");
        expect_no_step(app.doc(), [&] { app.merge_selection(kCenter); });
        ASSERT_TRUE(app.confirm);
        EXPECT_EQ(app.confirm->title, "Merge cells");
        EXPECT_EQ(app.confirm->message,
                  "Merging keeps only the upper-left value and discards the rest. This can be "
                  "undone.");
        EXPECT_EQ(app.confirm->button, "Merge");
        const auto* merge = std::get_if<Confirm::Merge>(&app.confirm->action);
        ASSERT_TRUE(merge);
        EXPECT_EQ(*merge, (Confirm::Merge{kCenter, at("A1"), at("D1")}));
        // What the frame does on confirmation.
        select(app.doc(), "H20", "H20");
        expect_one_step(app.doc(), [&] { app.do_merge(merge->mode, merge->first, merge->last); });
        EXPECT_EQ(shown(app.doc(), "C1"), "");
        EXPECT_EQ(app.doc().workbook.active().merges, (Merges{{at("A1"), at("D1")}}));
        EXPECT_EQ(app.doc().grid.anchor, at("A1"));
        EXPECT_EQ(app.doc().grid.cursor, at("D1"));
        app.doc().undo();
        // Undo brings the discarded cell back. The formula shows its result, 2, while the others
        // show what was typed.
        EXPECT_EQ(shown(app.doc(), "C1"), text[0] == '=' ? "2" : text);
    }
}

// B1 looks blank but holds a text of no characters, so the merge has to ask.
TEST(MergeSelection, AnEmptyTextCountsAsAValue) {
    App app;
    data(app.doc());
    app.doc().workbook.active().set_value(at("B1"), sheet_model::value::CellValue::text(""));
    select(app.doc(), "A1", "D1");
    app.merge_selection(kCells);
    EXPECT_TRUE(app.confirm);
}

// Each row becomes its own merge and keeps its value in column A, so three filled rows merge
// without a question.
TEST(MergeSelection, MergeAcrossMergesEachRowAndSparesTheFirstColumn) {
    App app;
    data(app.doc());
    type(app.doc(), {{"A12", "a"}, {"A13", "b"}, {"A14", "c"}});
    select(app.doc(), "A12", "D14");
    expect_one_step(app.doc(), [&] { app.merge_selection(kAcross); });
    EXPECT_FALSE(app.confirm);
    EXPECT_EQ(app.doc().workbook.active().merges,
              (Merges{{at("A12"), at("D12")}, {at("A13"), at("D13")}, {at("A14"), at("D14")}}));
    EXPECT_EQ(app.doc().grid.anchor, at("A12"));
    // The selection ends on the first row's merge, not at D14 where it was dragged to.
    EXPECT_EQ(app.doc().grid.cursor, at("D12"));
    EXPECT_EQ(shown(app.doc(), "A13"), "b");

    // B13 is outside the first column, so its value would be lost and the question has to come up.
    App asks;
    data(asks.doc());
    type(asks.doc(), {{"A12", "a"}, {"A13", "b"}, {"B13", "x"}, {"A14", "c"}});
    select(asks.doc(), "A12", "D14");
    asks.merge_selection(kAcross);
    EXPECT_TRUE(asks.confirm);
}

// The question must hold B1:C10, the part of the two columns that lies within the data, and not
// their full height.
TEST(MergeSelection, WholeColumnsArePulledInsideTheData) {
    App app;
    data(app.doc());
    select(app.doc(), "B1", "C1", SelKind::Columns);
    app.merge_selection(kCells);
    ASSERT_TRUE(app.confirm);
    EXPECT_EQ(std::get<Confirm::Merge>(app.confirm->action),
              (Confirm::Merge{kCells, at("B1"), at("C10")}));
}

// Each case leaves no range worth merging once the selection is trimmed to the data, so there must
// be neither an undo step nor a question.
TEST(MergeSelection, NothingToMerge) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> cells;
        const char* anchor;
        const char* cursor;
        uint8_t mode;
    };
    const Case cases[] = {
        {{{"A1", "x"}}, "A1", "C1", kCenter},               // pulled back to A1
        {{}, "A1", "C3", kCells},                           // no stored cells
        {{{"A1", "x"}, {"A3", "y"}}, "A1", "A3", kAcross},  // a single column
        {{{"A1", "x"}, {"D4", "y"}}, "B2", "B2", kCells},   // a single cell
        {{{"A1", "x"}, {"D4", "y"}}, "F1", "G2", kCenter},  // right of the data
        {{{"A1", "x"}, {"D4", "y"}}, "A6", "B9", kCenter},  // below the data
    };
    for (const Case& c : cases) {
        App app;
        for (const auto& [where, text] : c.cells) type(app.doc(), {{where, text}});
        select(app.doc(), c.anchor, c.cursor);
        expect_no_step(app.doc(), [&] { app.merge_selection(c.mode); });
        EXPECT_FALSE(app.confirm) << c.anchor;
    }
}

// Centring stores the upper-left cell anew. Its value and its italic have to survive that, while
// the formatting of single characters goes.
TEST(MergeSelection, CentringDropsTheRunsButKeepsValueAndFormat) {
    App app;
    data(app.doc());
    sheet_model::format::TextRun bold;
    bold.text = "Ti";
    bold.bold = true;
    sheet_model::format::TextRun plain;
    plain.text = "tle";
    auto& sheet = app.doc().workbook.active();
    sheet.set_value_rich(at("A1"), sheet_model::value::CellValue::text("Title"), {bold, plain});
    auto f = sheet.format(at("A1"));
    f.italic = true;
    sheet.set_format(at("A1"), f);
    // Makes sure the runs are there to begin with; otherwise finding none after the merge would
    // prove nothing.
    ASSERT_FALSE(sheet.cell(at("A1"))->runs.empty());
    select(app.doc(), "A1", "B1");
    app.merge_selection(kCenter);
    // Looked up again after the merge, because the cell was replaced.
    const auto* cell = app.doc().workbook.active().cell(at("A1"));
    EXPECT_EQ(cell->value, sheet_model::value::CellValue::text("Title"));
    EXPECT_TRUE(cell->runs.empty());
    EXPECT_TRUE(cell->format->italic);
    EXPECT_EQ(cell->format->h_align, sheet_model::format::HAlign::Center);
}

// C3:D4 shares just the cell C3 with the merge B2:C3, and that is enough to remove all of it. The
// merge in row 8 is not touched and stays.
TEST(Unmerge, RemovesTheMergedRangesTheSelectionMeets) {
    App app;
    data(app.doc());
    auto& sheet = app.doc().workbook.active();
    sheet.add_merge({at("B2"), at("C3")});
    sheet.add_merge({at("A8"), at("D8")});
    select(app.doc(), "C3", "D4");
    expect_one_step(app.doc(), [&] { app.unmerge_selection(); });
    EXPECT_EQ(app.doc().workbook.active().merges, (Merges{{at("A8"), at("D8")}}));
    select(app.doc(), "A5", "D6");
    // A5:D6 meets no merge, so nothing is recorded even though A8:D8 still exists on the sheet.
    expect_no_step(app.doc(), [&] { app.unmerge_selection(); });
}

}  // namespace
}  // namespace app
