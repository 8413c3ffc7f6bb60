#include "app/sheet_tabs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/app.hpp"
#include "app/test_driver.hpp"
#include "formula/offset.hpp"

namespace app::sheet_tabs {
namespace {

using sheet_model::value::CellValue;
using testing::FrameDriver;
namespace input = ui_core::input;

// At 1100 x 720 the tabs run from x 8 at y 673, 21 high; "Sheet1" is 75 wide.
constexpr float kTabY = 683.0f;
constexpr float kFirstTabX = 30.0f;
constexpr float kSecondTabX = 8 + 75 + 3 + 20;

std::vector<std::string> names(const App& app) {
    std::vector<std::string> out;
    for (const auto& s : app.doc().workbook.sheets) out.push_back(s.name);
    return out;
}

// Two sheets, the second named `second`, and formulas on the first that
// refer to it.
App with_formulas(std::string second) {
    App app = testing::test_app();
    auto& wb = app.doc().workbook;
    wb.insert_sheet(1, sheet_model::Sheet::new_sheet(second));
    wb.sheets[1].set_value({0, 0}, CellValue::number(5));
    wb.sheets[0].set_value({0, 0},
                           CellValue::formula(formula::offset::sheet_qualifier(second) + "A1*2"));
    wb.sheets[0].set_value({1, 0}, CellValue::text("Data!A1"));
    wb.define_name("Five", 1, {0, 0}, {0, 0});
    wb.sheets[0].set_value({2, 0}, CellValue::formula("Five+1"));
    app.doc().recalc();
    return app;
}

TEST(RenameSheet, FormulasFollowAndTheNameIsCleaned) {
    struct Case {
        std::string from, typed, name, formula;
        bool done;
    };
    const Case cases[] = {
        {"Data", "Totals", "Totals", "Totals!A1*2", true},
        {"Data", "  Q1 2024  ", "Q1 2024", "'Q1 2024'!A1*2", true},
        {"Data", "It's", "It's", "'It''s'!A1*2", true},
        {"Data", "a/b[1]", "ab1", "'ab1'!A1*2", true},
        {"Data", "B7", "B7", "'B7'!A1*2", true},
        {"Q1 data", "Plain", "Plain", "Plain!A1*2", true},
        {"Q1 data", "q1 DATA", "q1 DATA", "'q1 DATA'!A1*2", true},
        {"Data", "SHEET1", "SHEET1 (2)", "'SHEET1 (2)'!A1*2", true},
        {"Data", "data", "data", "data!A1*2", true},
        {"Data", std::string(40, 'x'), std::string(31, 'x'), std::string(31, 'x') + "!A1*2", true},
        // Refused: nothing left, or the same name.
        {"Data", "   ", "Data", "Data!A1*2", false},
        {"Data", "[]", "Data", "Data!A1*2", false},
        {"Data", "Data", "Data", "Data!A1*2", false},
    };
    for (const Case& c : cases) {
        App app = with_formulas(c.from);
        Document& doc = app.doc();
        const size_t steps = doc.history.undo_stack.size();
        EXPECT_EQ(rename_sheet(app, 1, c.typed), c.done) << c.typed;
        const auto& first = doc.workbook.sheets[0];
        EXPECT_EQ(doc.workbook.sheets[1].name, c.name) << c.typed;
        EXPECT_EQ(first.value({0, 0}).formula_source(), c.formula) << c.typed;
        EXPECT_EQ(first.value({0, 0}).last_result(), CellValue::number(10)) << c.typed;
        EXPECT_EQ(first.value({1, 0}), CellValue::text("Data!A1")) << c.typed;
        EXPECT_EQ(first.value({2, 0}).last_result(), CellValue::number(6)) << c.typed;
        EXPECT_EQ(doc.history.undo_stack.size(), steps + (c.done ? 1 : 0)) << c.typed;
        EXPECT_EQ(doc.modified, c.done) << c.typed;
    }
}

TEST(RenameSheet, OneUndoStepPutsNameAndFormulasBack) {
    App app = with_formulas("Data");
    ASSERT_TRUE(rename_sheet(app, 1, "Totals"));
    app.doc().undo();
    EXPECT_EQ(names(app), (std::vector<std::string>{"Sheet1", "Data"}));
    EXPECT_EQ(app.doc().workbook.sheets[0].value({0, 0}).formula_source(), "Data!A1*2");
    EXPECT_EQ(app.doc().workbook.sheets[0].value({0, 0}).last_result(), CellValue::number(10));
}

TEST(SheetCommands, InsertDuplicateMoveHideUnhide) {
    App app = testing::test_app();
    auto& wb = app.doc().workbook;
    insert_sheet(app, 5);
    EXPECT_EQ(names(app), (std::vector<std::string>{"Sheet1", "Sheet2"}));
    EXPECT_EQ(wb.active_index, 1u);
    wb.sheets[0].tables.push_back({"Table1", {0, 0}, {2, 1}, {}, true, false, false});
    wb.sheets[0].set_value({1, 0}, CellValue::number(3));
    duplicate_sheet(app, 0);
    EXPECT_EQ(names(app), (std::vector<std::string>{"Sheet1", "Sheet1 (2)", "Sheet2"}));
    EXPECT_EQ(wb.active_index, 1u);
    EXPECT_EQ(wb.sheets[1].value({1, 0}), CellValue::number(3));
    ASSERT_EQ(wb.sheets[1].tables.size(), 1u);
    EXPECT_EQ(wb.sheets[1].tables[0].name, "Table2");
    move_sheet(app, 2, 0);
    EXPECT_EQ(names(app), (std::vector<std::string>{"Sheet2", "Sheet1", "Sheet1 (2)"}));
    EXPECT_EQ(wb.active_index, 2u);  // still the copy

    const size_t steps = app.doc().history.undo_stack.size();
    move_sheet(app, 1, 1);
    move_sheet(app, 1, 9);
    EXPECT_EQ(app.doc().history.undo_stack.size(), steps);

    hide_sheet(app, 0);
    hide_sheet(app, 1);
    EXPECT_EQ(wb.visible_sheets(), std::vector<size_t>{2});
    app.doc().modified = false;
    hide_sheet(app, 2);  // the last visible one stays
    EXPECT_FALSE(app.doc().modified);
    unhide_all(app);
    EXPECT_EQ(wb.visible_sheets().size(), 3u);
    EXPECT_EQ(app.doc().history.undo_stack.size(), steps + 4);
}

TEST(SheetTabBar, WidthsFollowTheLabel) {
    EXPECT_EQ(tab_width("abc"), 54.0f);
    EXPECT_EQ(tab_width("Sheet1"), 75.0f);
    EXPECT_EQ(tab_width(std::string(23, 'x')), 200.0f);
    EXPECT_EQ(tab_width("\xC3\xA9t\xC3\xA9s et hivers"), 135.0f);
}

TEST(SheetTabBar, AddSwitchAndRenameInPlace) {
    FrameDriver d;
    d.frame();
    d.click(1080, kTabY);  // "+"
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet1", "Sheet2"}));
    EXPECT_EQ(d.app.doc().workbook.active_index, 1u);
    d.click(kFirstTabX, kTabY);
    EXPECT_EQ(d.app.doc().workbook.active_index, 0u);

    // A formula on the first sheet, then the second renamed by double click.
    d.app.doc().workbook.sheets[0].set_value({0, 0}, CellValue::formula("Sheet2!A1+1"));
    d.move(kSecondTabX, kTabY);
    input::Input dbl;
    dbl.pressed.push_back(input::kButtonLeft);
    dbl.double_click = true;
    d.frame(dbl);
    d.release(kSecondTabX, kTabY);
    ASSERT_TRUE(d.app.sheet_rename);
    EXPECT_EQ(d.app.doc().workbook.active_index, 1u);
    for (int i = 0; i < 6; ++i) d.key(input::kKeyBackspace);
    d.type("Q1: sales");  // ":" is refused
    EXPECT_TRUE(d.text("Q1 sales|"));
    d.key(input::kKeyEnter);
    EXPECT_FALSE(d.app.sheet_rename);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet1", "Q1 sales"}));
    EXPECT_EQ(d.app.doc().workbook.sheets[0].value({0, 0}).formula_source(), "'Q1 sales'!A1+1");

    // Escape drops a rename; a press elsewhere commits one.
    d.app.sheet_rename = Rename{1, "Dropped", true};
    d.key(input::kKeyEscape);
    EXPECT_EQ(names(d.app)[1], "Q1 sales");
    d.app.sheet_rename = Rename{1, "Kept", true};
    d.click(500, 400);
    EXPECT_EQ(names(d.app)[1], "Kept");
}

// A rename starts with the old name selected: the first typed text replaces
// it, Backspace empties it, an arrow keeps it and puts the caret at its end.
TEST(SheetTabBar, ARenameStartsWithTheOldNameSelected) {
    struct Case {
        const char* name;
        std::function<void(FrameDriver&)> steps;
        const char* shown;
    };
    const Case cases[] = {
        {"typed", [](FrameDriver& d) { d.type("Data"); }, "Data|"},
        {"refused character first", [](FrameDriver& d) { d.type(":"); }, "Sheet1"},
        {"Backspace", [](FrameDriver& d) { d.key(input::kKeyBackspace); }, "|"},
        {"Delete then typed",
         [](FrameDriver& d) {
             d.key(input::kKeyDelete);
             d.type("Q");
         },
         "Q|"},
        {"Right then typed",
         [](FrameDriver& d) {
             d.key(input::kKeyRight);
             d.type("X");
         },
         "Sheet1X|"},
    };
    for (const Case& c : cases) {
        FrameDriver d;
        d.move(kFirstTabX, kTabY);
        input::Input dbl;
        dbl.pressed.push_back(input::kButtonLeft);
        dbl.double_click = true;
        d.frame(dbl);
        d.release(kFirstTabX, kTabY);
        ASSERT_TRUE(d.app.sheet_rename) << c.name;
        EXPECT_TRUE(d.app.sheet_rename->selected) << c.name;
        // Shown selected: the name in the accent's text colour, no caret.
        const auto* selected = d.text("Sheet1");
        ASSERT_NE(selected, nullptr) << c.name;
        EXPECT_EQ(selected->color, d.ctx.theme.color(8)) << c.name;
        EXPECT_FALSE(d.text("Sheet1|")) << c.name;
        c.steps(d);
        EXPECT_TRUE(d.text(c.shown)) << c.name;
    }
    // The first case committed: "Data", not "Sheet1Data".
    FrameDriver d;
    d.app.sheet_rename = Rename{0, "Sheet1", true};
    d.type("Data");
    d.key(input::kKeyEnter);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Data"}));
}

// A press on another tab while renaming commits the rename and activates
// that tab in the same click.
TEST(SheetTabBar, APressOnAnotherTabWhileRenamingCommitsAndSwitches) {
    FrameDriver d;
    insert_sheet(d.app, 1);
    d.app.doc().workbook.active_index = 0;
    d.frame();
    d.app.sheet_rename = Rename{0, "Sheet1", true};
    d.type("First");
    d.click(kSecondTabX, kTabY);
    EXPECT_FALSE(d.app.sheet_rename);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"First", "Sheet2"}));
    EXPECT_EQ(d.app.doc().workbook.active_index, 1u);
}

// A press that ends a rename goes to the tab drawn under the pointer, also
// where the committed name changes the edited tab's width: a cleared name is
// refused, and the old, wider tab would lie under the pointer.
TEST(SheetTabBar, APressEndingARenameGoesToTheTabDrawnUnderIt) {
    struct Case {
        const char* name;
        std::function<void(FrameDriver&)> typing;
        float press_x;
        size_t active;
        const char* first_name;
    };
    // Cleared, the first tab is 54 wide and Sheet2 starts at x 65, inside
    // where Sheet1's own 75-point tab ended (x 83); named "A much longer
    // name", the first tab is 165 wide and Sheet2 starts at x 176.
    const auto clear = [](FrameDriver& d) { d.key(input::kKeyBackspace); };
    const auto longer = [](FrameDriver& d) { d.type("A much longer name"); };
    const Case cases[] = {
        {"cleared, on Sheet2", clear, 70, 1, "Sheet1"},
        {"cleared, on the edited tab", clear, 30, 0, "Sheet1"},
        {"longer, on the edited tab", longer, 120, 0, "A much longer name"},
        {"longer, on Sheet2", longer, 180, 1, "A much longer name"},
    };
    for (const Case& c : cases) {
        FrameDriver d;
        insert_sheet(d.app, 1);
        d.app.doc().workbook.active_index = 0;
        d.app.sheet_rename = Rename{0, "Sheet1", true};
        c.typing(d);
        d.click(c.press_x, kTabY);
        EXPECT_FALSE(d.app.sheet_rename) << c.name;
        EXPECT_EQ(names(d.app), (std::vector<std::string>{c.first_name, "Sheet2"})) << c.name;
        EXPECT_EQ(d.app.doc().workbook.active_index, c.active) << c.name;
    }
}

TEST(SheetTabBar, DragReordersAndAShortClickDoesNot) {
    FrameDriver d;
    insert_sheet(d.app, 1);
    insert_sheet(d.app, 2);
    d.app.doc().workbook.active_index = 0;
    d.frame();
    const size_t steps = d.app.doc().history.undo_stack.size();
    d.press(kFirstTabX, kTabY);
    d.release(kFirstTabX + 3, kTabY);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3"}));
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), steps);

    d.press(kFirstTabX, kTabY);
    d.move(210, kTabY);  // past the middle of Sheet3
    EXPECT_TRUE(d.app.sheet_drag && d.app.sheet_drag->dragging);
    d.release(210, kTabY);
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet2", "Sheet3", "Sheet1"}));
    EXPECT_EQ(d.app.doc().workbook.active_index, 2u);
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), steps + 1);
}

TEST(SheetTabMenu, EveryItem) {
    FrameDriver d;
    d.frame();
    const auto open_and_pick = [&](size_t item) {
        d.press(kFirstTabX, kTabY, input::kButtonRight);
        d.release(kFirstTabX, kTabY, input::kButtonRight);
        EXPECT_TRUE(d.app.sheet_menu);
        // Opens upwards from the tab: 184 high above y 673.
        d.click(60, 673 - 184 + 1 + 26.0f * static_cast<float>(item) + 10);
    };
    // One visible sheet: Hide and Delete are disabled, Unhide all too.
    d.press(kFirstTabX, kTabY, input::kButtonRight);
    EXPECT_TRUE(d.app.sheet_menu);
    d.frame();
    EXPECT_EQ(d.text("Hide")->color, ui_core::rgba(0x707785));
    d.click(60, 673 - 184 + 1 + 26 * 4 + 10);
    EXPECT_TRUE(d.app.sheet_menu);  // a disabled item keeps the menu
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.sheet_menu);

    open_and_pick(0);  // Insert sheet
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet1", "Sheet2"}));
    d.click(kFirstTabX, kTabY);
    open_and_pick(1);  // Duplicate…, then its rename
    EXPECT_EQ(names(d.app), (std::vector<std::string>{"Sheet1", "Sheet1 (2)", "Sheet2"}));
    ASSERT_TRUE(d.app.sheet_rename);
    EXPECT_EQ(d.app.sheet_rename->sheet, 1u);
    d.key(input::kKeyEscape);
    open_and_pick(2);  // Rename…
    ASSERT_TRUE(d.app.sheet_rename);
    EXPECT_EQ(d.app.sheet_rename->sheet, 0u);
    d.key(input::kKeyEscape);
    open_and_pick(3);  // Tab colour…
    ASSERT_TRUE(d.app.color_picker);
    d.app.color_picker.reset();
    open_and_pick(4);  // Hide
    EXPECT_TRUE(d.app.doc().workbook.sheets[0].hidden);
    d.app.doc().workbook.sheets[0].hidden = false;
    d.app.doc().workbook.sheets[2].hidden = true;
    d.frame();
    open_and_pick(5);  // Unhide all
    EXPECT_FALSE(d.app.doc().workbook.sheets[2].hidden);
    open_and_pick(6);  // Delete asks first
    ASSERT_TRUE(d.app.confirm);
    EXPECT_EQ(std::get<Confirm::DeleteSheet>(d.app.confirm->action).sheet, 0u);
}

TEST(SheetTabBar, OverflowScrollsAndRevealsTheActiveTab) {
    FrameDriver d;
    for (size_t i = 0; i < 20; ++i) insert_sheet(d.app, i + 1);
    d.frame();
    EXPECT_TRUE(d.text("\u203A"));
    const float offset = d.app.layout.sheet_tab_scroll;
    EXPECT_GT(offset, 0.0f);  // the last sheet, active, brought into view
    d.app.doc().workbook.active_index = 0;
    d.frame();
    EXPECT_EQ(d.app.layout.sheet_tab_scroll, 0.0f);
    d.click(1100 - 54 + 9, kTabY);  // "›"
    EXPECT_GT(d.app.layout.sheet_tab_scroll, 0.0f);
    d.move(100, kTabY);
    d.wheel(0, 10000);
    EXPECT_EQ(d.app.layout.sheet_tab_scroll, 0.0f);
}

}  // namespace
}  // namespace app::sheet_tabs
