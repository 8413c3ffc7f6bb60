/*
 * Checks the grid's keyboard step by calling handle_keys with made-up frames and comparing the
 * grid state and the sheet afterwards. The cases come in two groups, as handle_keys itself
 * branches: with no editor open the keys act on the selection, and with one open they act on its
 * text, its pointed reference or the commit. Most tables build a new sheet and grid for each case,
 * while the pointing test runs one editor through a sequence of frames whose order matters. Edits
 * that belong to a sheet other than the shown one are checked through remote_edit, since the shown
 * sheet must stay untouched.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "app/grid/editor.hpp"
#include "app/grid/input.hpp"
#include "app/grid/input_test_support.hpp"
#include "sheet-model/coord.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;
namespace input = ui_core::input;
using testing::command;
using testing::keys;
using testing::typed;

// The grid of a 1000 x 700 window below a 100-point band.
constexpr Viewport kView{1000, 650};

// The parse result is dereferenced unchecked, so pass only valid A1 names. Coordinates count from
// zero, row first: "D4" is row 3, column 3.
Coord at(std::string_view a1) {
    return *Coord::parse_a1(a1);
}

// Anchor and cursor start equal, so exactly one cell is selected; a test that needs a range moves
// the cursor afterwards.
GridState at_cell(std::string_view a1) {
    GridState g;
    g.top = 100;
    g.anchor = g.cursor = at(a1);
    return g;
}

// Arrows held in one frame are applied one after another, so Up and Right take C3 to C2 and then
// to D2. Each key is looked up once per frame, which is why listing Down twice still gives a
// single step.
TEST(SelectionKeys, MoveExtendAndSelectAll) {
    struct Case {
        const char* name;
        const char* from;
        input::Input in;
        const char* anchor;
        const char* cursor;
        SelKind kind = SelKind::Cells;
    };
    // Sets every modifier but Shift, which keys() cannot do, to show that Down still moves by one
    // plain step.
    input::Input held_command = keys({input::kKeyDown});
    held_command.command = held_command.control = held_command.option = true;
    // The shortcut returns before the arrows are looked at. Were Down still applied, the selection
    // would leave A1 and no longer be the whole sheet.
    input::Input all_and_down = command(U'a');
    all_and_down.keys = {input::kKeyDown};
    const Case cases[] = {
        {"up and right make a diagonal step", "C3", keys({input::kKeyUp, input::kKeyRight}), "D2",
         "D2"},
        {"a key held twice in a frame acts once", "C3", keys({input::kKeyDown, input::kKeyDown}),
         "C4", "C4"},
        {"shift extends", "C3", keys({input::kKeyDown, input::kKeyLeft}, true), "C3", "B4"},
        {"enter moves down, shift or not", "C3", keys({input::kKeyEnter}, true), "C4", "C4"},
        {"modifiers other than shift change nothing", "C3", held_command, "C4", "C4"},
        {"nothing at the top edge", "C1", keys({input::kKeyUp, input::kKeyUp}), "C1", "C1"},
        {"select all ends the step", "C3", all_and_down, "A1", "A1", SelKind::All},
        {"tab, escape, home, end and the page keys do nothing here", "C3",
         keys({input::kKeyTab, input::kKeyEscape, input::kKeyHome, input::kKeyEnd,
               input::kKeyPageUp, input::kKeyPageDown}),
         "C3", "C3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet("S");
        GridState g = at_cell(c.from);
        handle_keys(g, sheet, c.in, kView);
        EXPECT_EQ(g.anchor, at(c.anchor));
        EXPECT_EQ(g.cursor, at(c.cursor));
        EXPECT_EQ(g.kind, c.kind);
        EXPECT_FALSE(g.editing);
    }
}

// First the keys that clear the selection, then the two ways to open an editor from it.
TEST(SelectionKeys, ClearAndOpenTheEditor) {
    for (const auto key : {input::kKeyDelete, input::kKeyBackspace}) {
        Sheet sheet("S");
        sheet.set_value(at("A1"), CellValue::number(1));
        sheet.set_value(at("B2"), CellValue::text("x"));
        sheet.set_value(at("C3"), CellValue::number(3));
        GridState g = at_cell("A1");
        // Selects A1:B2, which leaves C3 outside as the cell that must survive.
        g.cursor = at("B2");
        handle_keys(g, sheet, keys({key}), kView);
        EXPECT_TRUE(g.changed);
        // Cleared cells leave the map altogether rather than staying behind as empty entries, so
        // only C3 is counted.
        EXPECT_EQ(sheet.cells.size(), 1u);
        EXPECT_EQ(sheet.value(at("C3")), CellValue::number(3));
    }

    Sheet sheet("S");
    sheet.set_value(at("B2"), CellValue::formula("SUM(A1:A3)"));
    GridState g = at_cell("B2");
    // F2 passes no text, so the editor loads the cell's own content; the formula was stored
    // without its equals sign and gets it back here.
    handle_keys(g, sheet, keys({input::kKeyF2}), kView);
    ASSERT_TRUE(g.editing);
    EXPECT_EQ(g.editing->text, "=SUM(A1:A3)");
    EXPECT_TRUE(g.editing->edit_mode);

    // With the editor left open, the next frame would go to the editor's keys and insert "x" into
    // the formula instead of starting afresh.
    g.editing.reset();
    handle_keys(g, sheet, typed("x"), kView);
    ASSERT_TRUE(g.editing);
    EXPECT_EQ(g.editing->text, "x");
    EXPECT_EQ(g.editing->caret, 1u);
    EXPECT_FALSE(g.editing->edit_mode);
    // Opening an editor, by F2 or by typing, writes nothing to the sheet yet.
    EXPECT_FALSE(g.changed);
}

// Keys that edit the text or move the caret, from a given text, caret,
// selection anchor and mode.
TEST(EditorKeys, TextAndCaret) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t caret;
        std::optional<std::size_t> anchor;
        bool edit_mode;
        input::Input in;
        std::string want;
        std::size_t want_caret;
        std::optional<std::size_t> want_anchor = std::nullopt;
    };
    input::Input select_all = command(U'a');
    const Case cases[] = {
        {"typing replaces the selection", "abcd", 3, 1, false, typed("x"), "axd", 2},
        {"an empty selection is dropped", "ab", 1, 1, false, typed("x"), "axb", 2},
        {"backspace takes a whole character",
         "caf\u00e9",
         5,
         {},
         false,
         keys({input::kKeyBackspace}),
         "caf",
         3},
        {"backspace at the start", "ab", 0, {}, false, keys({input::kKeyBackspace}), "ab", 0},
        {"delete takes the character after",
         "\u00e91",
         0,
         {},
         false,
         keys({input::kKeyDelete}),
         "1",
         0},
        {"delete at the end", "ab", 2, {}, false, keys({input::kKeyDelete}), "ab", 2},
        {"delete takes the selection", "abcd", 0, 2, false, keys({input::kKeyDelete}), "cd", 0},
        {"left over a two-byte character",
         "a\u00f1b",
         3,
         {},
         true,
         keys({input::kKeyLeft}),
         "a\u00f1b",
         1},
        {"shift left anchors the selection",
         "a\u00f1b",
         3,
         {},
         true,
         keys({input::kKeyLeft}, true),
         "a\u00f1b",
         1,
         3},
        {"left collapses a selection to its left end", "abc", 3, 0, true, keys({input::kKeyLeft}),
         "abc", 0},
        {"right collapses a selection to its right end", "abc", 0, 2, true,
         keys({input::kKeyRight}), "abc", 2},
        {"right at the end", "abc", 3, {}, true, keys({input::kKeyRight}), "abc", 3},
        {"left at the start", "abc", 0, {}, true, keys({input::kKeyLeft}), "abc", 0},
        {"arrows of a formula that cannot point move the caret",
         "=A1",
         3,
         {},
         false,
         keys({input::kKeyLeft}),
         "=A1",
         2},
        {"home and end in one frame end at the end",
         "abc",
         1,
         {},
         false,
         keys({input::kKeyHome, input::kKeyEnd}),
         "abc",
         3},
        {"shift home selects to the start",
         "abc",
         2,
         {},
         false,
         keys({input::kKeyHome}, true),
         "abc",
         0,
         2},
        {"home drops the selection", "abc", 2, 1, false, keys({input::kKeyHome}), "abc", 0},
        {"command a selects the whole text", "abc", 1, {}, false, select_all, "abc", 3, 0},
        {"F4 cycles the reference at the caret",
         "=A1",
         3,
         {},
         false,
         keys({input::kKeyF4}),
         "=$A$1",
         5},
        {"F4 where no reference stands", "=1", 2, {}, false, keys({input::kKeyF4}), "=1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet("S");
        GridState g = at_cell("B2");
        begin_edit(g, sheet, c.text);
        // Caret, anchor and mode are set after begin_edit, which fills in the editor's state
        // itself and would otherwise decide where each case starts.
        g.editing->caret = c.caret;
        g.editing->sel_anchor = c.anchor;
        g.editing->edit_mode = c.edit_mode;
        handle_keys(g, sheet, c.in, kView);
        ASSERT_TRUE(g.editing);
        EXPECT_EQ(g.editing->text, c.want);
        EXPECT_EQ(g.editing->caret, c.want_caret);
        EXPECT_EQ(g.editing->sel_anchor, c.want_anchor);
        EXPECT_EQ(g.anchor, at("B2"));
        // None of these keys may commit: the active cell stays put and the sheet receives nothing.
        EXPECT_TRUE(sheet.cells.empty());
    }
}

// Formatted runs hold a second copy of the text, so each edit has to change both alike. Backspace
// takes the two-byte last character out of the plain run, then "!" is typed at the end, and the
// joined runs must still equal the text.
TEST(EditorKeys, RunsFollowTheText) {
    Sheet sheet("S");
    TextRun bold;
    bold.text = "ab";
    bold.bold = true;
    TextRun plain;
    plain.text = "\u00e9";
    sheet.set_value_rich(at("A1"), CellValue::text("ab\u00e9"), {bold, plain});
    GridState g = at_cell("A1");
    begin_edit(g, sheet, std::nullopt);
    ASSERT_EQ(g.editing->runs.size(), 2u);
    handle_keys(g, sheet, keys({input::kKeyBackspace}), kView);
    handle_keys(g, sheet, typed("!"), kView);
    std::string joined;
    for (const TextRun& r : g.editing->runs) joined += r.text;
    EXPECT_EQ(joined, g.editing->text);
    EXPECT_EQ(g.editing->text, "ab!");
    EXPECT_TRUE(g.editing->runs.front().bold);
}

// Enter, Tab and the arrows of plain text commit and move; Escape cancels.
TEST(EditorKeys, CommitMoveAndCancel) {
    // An edit-mode arrow matches neither the pointing nor the moving branch, so a frame with Down
    // and Enter falls through to Enter and moves one row, to B3, not two.
    struct Case {
        const char* name;
        std::string text;
        bool edit_mode;
        input::Input in;
        const char* stored_in_b2;  // null: the cell stays empty
        const char* active;
    };
    const Case cases[] = {
        {"enter", "=1+1", false, keys({input::kKeyEnter}, true), "=1+1", "B3"},
        {"tab", "x", false, keys({input::kKeyTab}, true), "x", "C2"},
        {"an arrow of plain text", "12", false, keys({input::kKeyLeft}), "12", "A2"},
        {"up and down in edit mode do nothing", "12", true, keys({input::kKeyUp}), nullptr, "B2"},
        {"enter after an edit-mode arrow", "12", true, keys({input::kKeyDown, input::kKeyEnter}),
         "12", "B3"},
        {"escape", "12", false, keys({input::kKeyEscape}), nullptr, "B2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet("S");
        GridState g = at_cell("B2");
        begin_edit(g, sheet, c.text);
        g.editing->edit_mode = c.edit_mode;
        handle_keys(g, sheet, c.in, kView);
        EXPECT_EQ(g.anchor, at(c.active));
        if (c.stored_in_b2) {
            EXPECT_FALSE(g.editing);
            EXPECT_TRUE(g.changed);
            // The expected value is built from the same typed text by from_input, so "12" and
            // "=1+1" are compared as the values they are read as.
            EXPECT_EQ(sheet.value(at("B2")), CellValue::from_input(c.stored_in_b2));
        } else {
            // Whether the editor is still open is not checked here, because the cases differ:
            // Escape closes it, Up in edit mode leaves it open.
            EXPECT_TRUE(sheet.cells.empty());
            EXPECT_FALSE(g.changed);
        }
        EXPECT_FALSE(g.remote_edit);
    }
}

// An editor opened on `cell` of the first sheet, then the second sheet
// shown with `active` selected.
GridState editing_elsewhere(std::string_view cell, std::string text, std::string_view active) {
    Sheet first("First");
    GridState g = at_cell(cell);
    begin_edit(g, first, text);
    // The sheet index changes only after begin_edit, so the editor keeps index 0 while the grid
    // shows 1. That difference is what makes the edit a remote one.
    g.sheet = 1;
    g.anchor = g.cursor = at(active);
    return g;
}

TEST(EditorKeys, EscapeOnAnotherSheetReturnsToTheCell) {
    Sheet second("Second");
    GridState g = editing_elsewhere("D4", "changed", "A1");
    handle_keys(g, second, keys({input::kKeyEscape}), kView);
    EXPECT_FALSE(g.editing);
    ASSERT_TRUE(g.remote_edit);
    // The absent text marks a cancelled edit; the rest names the place to go back to, sheet 0 and
    // D4 as row 3, column 3.
    EXPECT_EQ(*g.remote_edit, (RemoteEdit{std::nullopt, {}, 0, 3, 3}));
    EXPECT_TRUE(second.cells.empty());
}

// Arrows while a formula can point write references; Shift makes a range;
// typing ends the pointing so the next arrow starts a new reference.
TEST(EditorKeys, ArrowsPointAtReferences) {
    // The steps share one editor, so each expected text builds on the step before. Shift moves
    // only the free corner (B3:B4, then B3:C4); without it both corners follow, so Up takes C4 to
    // C3. After ")+" pointing starts again from the edited B2, giving B1.
    struct Step {
        input::Input in;
        const char* text;
    };
    Sheet sheet("S");
    GridState g = at_cell("B2");
    handle_keys(g, sheet, typed("=SUM("), kView);
    const Step steps[] = {
        {keys({input::kKeyDown}), "=SUM(B3"},
        {keys({input::kKeyDown}, true), "=SUM(B3:B4"},
        {keys({input::kKeyRight}, true), "=SUM(B3:C4"},
        {keys({input::kKeyUp, input::kKeyLeft}), "=SUM(C3"},  // only the first arrow
        {typed(")+"), "=SUM(C3)+"},
        {keys({input::kKeyUp}), "=SUM(C3)+B1"},
        {keys({input::kKeyUp}), "=SUM(C3)+B1"},  // row 0 is the top
        {keys({input::kKeyLeft, input::kKeyLeft}), "=SUM(C3)+A1"},
        {keys({input::kKeyLeft}), "=SUM(C3)+A1"},
    };
    for (const Step& s : steps) {
        handle_keys(g, sheet, s.in, kView);
        ASSERT_TRUE(g.editing);
        EXPECT_EQ(g.editing->text, s.text);
        // Pointing moves the reference, never the active cell.
        EXPECT_EQ(g.anchor, at("B2"));
    }
    handle_keys(g, sheet, keys({input::kKeyEnter}), kView);
    EXPECT_EQ(sheet.value(at("B2")), CellValue::formula("SUM(C3)+A1"));
    EXPECT_EQ(g.anchor, at("B3"));
}

// The edited cell A1 is not on the shown sheet, so the first Down counts from the active C3 and
// points at C4. The reference carries the sheet's name, in quotes because of its blank.
TEST(EditorKeys, PointingFromAnotherSheetStartsAtItsActiveCell) {
    Sheet shown("Q1 Data");
    GridState g = editing_elsewhere("A1", "=A1+", "C3");
    handle_keys(g, shown, keys({input::kKeyDown}), kView);
    ASSERT_TRUE(g.editing);
    EXPECT_EQ(g.editing->text, "=A1+'Q1 Data'!C4");
    handle_keys(g, shown, keys({input::kKeyEnter}), kView);
    // Enter cannot store into the shown sheet, so the finished text is handed over in remote_edit.
    ASSERT_TRUE(g.remote_edit);
    EXPECT_EQ(g.remote_edit->text, "=A1+'Q1 Data'!C4");
    EXPECT_TRUE(shown.cells.empty());
}

// A pointed reference far down the sheet is scrolled into view.
TEST(EditorKeys, APointedCellIsScrolledIntoView) {
    Sheet sheet("S");
    GridState g = at_cell("A1");
    handle_keys(g, sheet, typed("="), kView);
    // The first Down points at A2, the cell below the edited one, and the other 59 move on from
    // there to A61.
    for (int i = 0; i < 60; ++i) handle_keys(g, sheet, keys({input::kKeyDown}), kView);
    EXPECT_EQ(g.editing->text, "=A61");
    EXPECT_GT(g.scroll_y, 0.0f);
}

}  // namespace
}  // namespace app::grid
