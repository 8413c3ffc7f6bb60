/*
 * Drives the editor functions directly on hand-built grid states and sheets, without a window or a
 * drawn frame. The grid tests open an editor with begin_edit and then inspect grid.editing, the
 * sheet or the remote edit, while the pointing and dragging tests fill an Editing themselves. Text
 * measurements, which drawing would otherwise supply, are put into the context by hand.
 */
#include "app/grid/editor.hpp"

#include <gtest/gtest.h>

#include "app/grid/cell.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

TextRun run(std::string text, bool bold = false) {
    TextRun r;
    r.text = std::move(text);
    r.bold = bold;
    return r;
}

// One grid state serves all the steps, so each begin_edit after the first also replaces an open
// editor.
TEST(BeginEdit, OpensOnTheActiveCellWithItsContentOrTheTypedText) {
    Sheet sheet;
    sheet.set_value({2, 1}, CellValue::formula("SUM(A1:A3)", CellValue::number(6)));
    sheet.set_value({0, 0}, CellValue::number(0.1 + 0.2));
    sheet.set_value_rich({0, 1}, CellValue::text("ab"), {run("a", true), run("b")});
    GridState g;
    // A sheet index other than the default 0 shows that the editor copies it from the grid.
    g.sheet = 3;

    g.anchor = g.cursor = {2, 1};
    begin_edit(g, sheet, std::nullopt);
    ASSERT_TRUE(g.editing);
    EXPECT_EQ(g.editing->text, "=SUM(A1:A3)");
    // The caret counts the added "=": one byte before the ten of SUM(A1:A3).
    EXPECT_EQ(g.editing->caret, 11u);
    EXPECT_TRUE(g.editing->edit_mode);
    EXPECT_EQ(g.editing->sheet, 3u);
    EXPECT_EQ(Coord(g.editing->row, g.editing->col), Coord(2, 1));

    // Typing replaces the open editor, unstored.
    begin_edit(g, sheet, "x");
    EXPECT_EQ(g.editing->text, "x");
    EXPECT_EQ(g.editing->caret, 1u);
    EXPECT_FALSE(g.editing->edit_mode);
    EXPECT_TRUE(g.editing->runs.empty());
    EXPECT_EQ(sheet.value({2, 1}).formula_source(), "SUM(A1:A3)");

    g.anchor = {0, 1};
    begin_edit(g, sheet, std::nullopt);
    // "a" and "b" join to the cell's edit text "ab", so the runs are taken over.
    EXPECT_EQ(g.editing->runs, (std::vector<TextRun>{run("a", true), run("b")}));
    g.anchor = {0, 0};
    begin_edit(g, sheet, std::nullopt);
    EXPECT_EQ(g.editing->text, "0.30000000000000004");
    EXPECT_TRUE(g.editing->runs.empty());
    g.anchor = {9, 9};  // not stored
    // No cell is found here, so the text keeps its empty default and the caret stays at 0.
    begin_edit(g, sheet, std::nullopt);
    EXPECT_EQ(g.editing->text, "");
    EXPECT_EQ(g.editing->caret, 0u);
}

TEST(CommitEdit, StoresWhatWasTypedOnTheShownSheet) {
    struct Case {
        const char* typed;
        CellValue want;
    };
    const Case cases[] = {
        {"=A1+1", CellValue::formula("A1+1")},
        {"42", CellValue::number(42)},
        {"true", CellValue::boolean(true)},
        {"hello", CellValue::text("hello")},
        {"", CellValue()},
    };
    // Each case gets a new sheet whose cell is already bold, to show that a commit replaces the
    // value and leaves the format, even when the typed text is empty.
    for (const Case& c : cases) {
        Sheet sheet;
        auto f = sheet.format({1, 1});
        f.bold = true;
        sheet.set_format({1, 1}, f);
        GridState g;
        g.anchor = g.cursor = {1, 1};
        begin_edit(g, sheet, c.typed);
        commit_edit(g, sheet);
        EXPECT_FALSE(g.editing);
        EXPECT_TRUE(g.changed);
        EXPECT_EQ(sheet.value({1, 1}), c.want) << c.typed;
        EXPECT_TRUE(sheet.format({1, 1}).bold) << c.typed;
    }
    // An empty text removes a cell that has nothing else.
    Sheet sheet;
    // Unlike the cells above, this one has no format, so nothing is left to keep once its value is
    // gone.
    sheet.set_value({0, 0}, CellValue::number(5));
    GridState g;
    begin_edit(g, sheet, "");
    commit_edit(g, sheet);
    EXPECT_EQ(sheet.cells.size(), 0u);
    // Without an editor nothing happens.
    g.changed = false;
    commit_edit(g, sheet);
    EXPECT_FALSE(g.changed);
}

TEST(CommitEdit, AnEditOfAnotherSheetGoesToTheFrameUnparsed) {
    Sheet shown;
    GridState g;
    g.sheet = 0;
    g.anchor = {4, 2};
    begin_edit(g, shown, "=B2");
    // Opening with typed text leaves the runs empty, so they are set by hand to show that they
    // travel with the text.
    g.editing->runs = {run("=B2")};
    // The switch has to follow begin_edit, which recorded sheet 0; that index, not 1, is expected
    // in the remote edit.
    g.sheet = 1;  // the user switched sheets while editing
    commit_edit(g, shown);
    EXPECT_EQ(shown.cells.size(), 0u);
    ASSERT_TRUE(g.remote_edit);
    EXPECT_EQ(*g.remote_edit, (RemoteEdit{"=B2", {run("=B2")}, 0, 4, 2}));
    EXPECT_TRUE(g.changed);
}

TEST(EditingCanPoint, LooksAtTheEndOfTheTextOnly) {
    struct Case {
        const char* text;
        bool want;
    };
    // The no-break space counts as trailing white space and is skipped, while a leading space puts
    // something other than "=" in front. "é" ends the text with two bytes, and a closing bracket,
    // quote or percent sign completes an operand.
    const Case cases[] = {
        {"=A1+", true},       {"=A1", false},   {"A1+", false},  {"=", true},     {"=A1+ ", true},
        {"=A1+\u00A0", true}, {" =A1+", false}, {"", false},     {"   ", false},  {"=SUM(", true},
        {"=SUM(A1,", true},   {"=A1:", true},   {"=1^", true},   {"=A1&", true},  {"=A1<>", true},
        {"=\"x\"", false},    {"=A1é", false},  {"=A1)", false}, {"=A1%", false}, {"==", true},
    };
    for (const Case& c : cases) {
        Editing e;
        e.text = c.text;
        EXPECT_EQ(editing_can_point(e), c.want) << "'" << c.text << "'";
    }
    EXPECT_FALSE(editing_can_point(std::nullopt));
    Editing pointing;
    pointing.text = "=A1";
    // The same text gives false in the table above, so the true result comes from the open
    // reference alone.
    pointing.pointing = Pointing{1, {0, 0}, {0, 0}, 0};
    EXPECT_TRUE(editing_can_point(pointing));
}

TEST(SetPoint, WritesAndReplacesTheReferenceAtTheEnd) {
    Editing e;
    e.text = "=A1*";
    // The caret sits in the middle of the text to show that the reference goes to the end
    // regardless of it.
    e.caret = 1;
    set_point(e, {1, 1}, {1, 1}, 0, "Sheet1");
    EXPECT_EQ(e.text, "=A1*B2");
    EXPECT_EQ(e.caret, 6u);
    EXPECT_EQ(e.pointing, (Pointing{4, {1, 1}, {1, 1}, 0}));
    // The text is cut back to the recorded start 4, leaving "=A1*", before C3 is added.
    set_point(e, {2, 2}, {2, 2}, 0, "Sheet1");
    EXPECT_EQ(e.text, "=A1*C3");
    // A drag from C5 to A1 writes the range smaller corner first.
    set_point(e, {4, 2}, {0, 0}, 0, "Sheet1");
    EXPECT_EQ(e.text, "=A1*A1:C5");
    EXPECT_EQ(e.pointing->first, Coord(4, 2));
    EXPECT_EQ(e.pointing->second, Coord(0, 0));

    Editing other;
    other.text = "=";
    other.sheet = 0;
    // Sheet 2 differs from the edited sheet 0, so the name is written, in quotes because of its
    // space. The start is 1, before the opening quote, which lets the next call remove the whole
    // of 'Q1 Data'!B2.
    set_point(other, {1, 1}, {1, 1}, 2, "Q1 Data");
    EXPECT_EQ(other.text, "='Q1 Data'!B2");
    EXPECT_EQ(other.pointing->start, 1u);
    set_point(other, {0, 0}, {0, 0}, 1, "Data");
    EXPECT_EQ(other.text, "=Data!A1");

    Editing blank;
    blank.text = "=A1+ ";
    set_point(blank, {1, 1}, {1, 1}, 0, "Sheet1");
    // Trailing white space lets the text point but is not removed: the reference starts after it,
    // at 5.
    EXPECT_EQ(blank.text, "=A1+ B2");

    // A pointing start beyond a text that got shorter counts as its end.
    Editing cut;
    cut.text = "=A";
    cut.pointing = Pointing{9, {0, 0}, {0, 0}, 0};
    // Start 9 becomes 2, the length of "=A", so nothing is cut and B1 follows directly.
    set_point(cut, {0, 1}, {0, 1}, 0, "Sheet1");
    EXPECT_EQ(cut.text, "=AB1");
}

TEST(DragCaret, AnchorsAtTheCaretAndStopsPointing) {
    Editing e;
    // The character boundaries are 0, 1, 3 and 4, as é takes bytes 1 and 2.
    e.text = "a\xC3\xA9z";  // a, é, z
    e.caret = 1;
    e.pointing = Pointing{0, {0, 0}, {0, 0}, 0};
    e.drag_caret(3);
    EXPECT_EQ(e.sel_anchor, 1u);
    EXPECT_EQ(e.caret, 3u);
    EXPECT_FALSE(e.pointing);
    // The anchor stays at 1 although the caret had moved to 3, since only the first drag sets it.
    e.drag_caret(2);  // inside é: before it
    EXPECT_EQ(e.caret, 1u);
    EXPECT_EQ(e.sel_anchor, 1u);
    e.drag_caret(99);
    EXPECT_EQ(e.caret, 4u);
}

TEST(CaretHit, NearestMeasuredBoundaryOfTheEditorsText) {
    Sheet sheet;
    GridState g;
    g.top = 100;
    g.anchor = {1, 1};  // B2: x 116.01 .. 180.02, y 144 .. 164
    ui_core::Context ctx;
    EXPECT_FALSE(caret_hit_in_cell(g, ctx, sheet, 1, 1, 1000, 700, 130));  // no editor
    begin_edit(g, sheet, "abc");
    EXPECT_FALSE(caret_hit_in_cell(g, ctx, sheet, 1, 1, 1000, 700, 130));  // not measured
    const float size = cell_text_size(nullptr, 1.0f);
    // Plain text, no spans and the size for a missing cell at zoom 1 give the key that
    // caret_hit_in_cell builds for this editor.
    const auto key = ui_core::draw::text_key_rich("abc", false, false, std::nullopt, size, {});
    // Each pair is a byte offset and its x from the start of the text, so the characters are 6
    // wide.
    ctx.set_text_metrics(key, {{{0, 0}, {1, 6}, {2, 12}, {3, 18}}, 1});
    const float text_left = 52 + 64.0f + 4;
    struct Case {
        float x;
        std::size_t want;
    };
    // About 3 units in, the pointer is half way between 0 and 6 and the earlier boundary wins; at
    // 4 the second is nearer, and at 11 the one at 12. Positions far outside the text give its
    // first or last boundary.
    const Case cases[] = {{text_left - 50, 0}, {text_left + 2, 0},  {text_left + 3, 0},
                          {text_left + 4, 1},  {text_left + 11, 2}, {text_left + 200, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(caret_hit_in_cell(g, ctx, sheet, 1, 1, 1000, 700, c.x), c.want) << c.x;
    }
    // A cell off screen gives nothing; measurements without boundaries give 0.
    EXPECT_FALSE(caret_hit_in_cell(g, ctx, sheet, 1, 1, 100, 700, text_left));
    // Replaces the measurements under the same key: the text counts as measured but offers no
    // boundary, so the fallback 0 is returned instead of none.
    ctx.set_text_metrics(key, {{}, 1});
    EXPECT_EQ(caret_hit_in_cell(g, ctx, sheet, 1, 1, 1000, 700, text_left), 0u);
}

}  // namespace
}  // namespace app::grid
