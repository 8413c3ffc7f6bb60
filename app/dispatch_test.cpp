// Carrying out commands, shortcuts and the format painter: each command
// reaches the operation it names, view commands record nothing, an open cell
// edit is committed first, and character commands format the selected
// characters of an edit instead.

#include "app/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/commands_test_support.hpp"
#include "app/grid/editor.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::value::CellValue;
using testing::at;
using testing::FrameDriver;
using testing::select;
using A = ribbon::RibbonAction;
using ribbon::RibbonAction;
namespace input = ui_core::input;

// Refers into the app passed in, so the result must not outlive it or be kept across a change of
// the active sheet.
const sheet_model::Sheet& sheet(const App& app) {
    return app.doc().workbook.active();
}
sheet_model::format::CellFormat format(const App& app, const char* where) {
    return sheet(app).format(at(where));
}

// A2:B4 holds a small block of numbers and texts with A1:B1 as headers;
// A1 is selected.
App with_block() {
    // The expected counts below rely on this leaving the undo history empty: typing through the
    // helper records no step.
    App app = testing::test_app();
    testing::type(app.doc(), {{"A1", "Name"},
                              {"B1", "Count"},
                              {"A2", "pear"},
                              {"B2", "3"},
                              {"A3", "apple"},
                              {"B3", "12"},
                              {"A4", "fig"},
                              {"B4", "7"}});
    return app;
}

// Runs one command per row on a fresh block and checks three things: the effect, the change in
// undo steps and the modified mark. A new command needs a row here, with 0 steps if it merely
// opens something or changes the view.
TEST(Dispatch, EachCommandReachesItsOperation) {
    struct Case {
        RibbonAction action;
        // May record steps of its own, since the count is taken after it has run.
        std::function<void(App&)> setup;  // after the block is typed
        std::function<bool(const App&)> done;
        int steps;  // undo steps added (undo takes one away); the document
                    // is modified exactly when it is not 0
    };
    // The bottom edge is at 40 + 30, so menus that open under their button are expected at (100,
    // 70).
    const ui_core::Rect anchor{100, 40, 20, 30};
    const auto none = [](App&) {};
    const auto select_a2_b4 = [](App& a) { select(a.doc(), "A2", "B4"); };
    // Makes a table of the whole block, then selects one of its body cells, because the table
    // commands work on the table around the active cell. Its last row has index 3 and its last
    // column index 1, which the expected ends below start from.
    const auto in_table = [](App& a) {
        select(a.doc(), "A1", "B4");
        a.insert_table();
        select(a.doc(), "A3", "A3");
    };
    const Case cases[] = {
        {A::Tab{ribbon::RibbonTab::View}, none,
         [](const App& a) { return a.ribbon_tab == ribbon::RibbonTab::View; }, 0},
        {A::New{}, none, [](const App& a) { return a.documents.size() == 2 && a.active == 1; }, 0},
        {A::Undo{}, [](App& a) { a.apply_format(A::Bold{}); },
         [](const App& a) { return !format(a, "A1").bold && !a.doc().history.redo_stack.empty(); },
         -1},
        {A::Redo{},
         [](App& a) {
             // Undoing the bold here leaves a step to redo, so the command has something to bring
             // back.
             a.apply_format(A::Bold{});
             a.doc().undo();
         },
         [](const App& a) { return format(a, "A1").bold; }, 1},
        {A::Bold{}, none, [](const App& a) { return format(a, "A1").bold; }, 1},
        {A::Italic{}, none, [](const App& a) { return format(a, "A1").italic; }, 1},
        {A::Underline{}, none, [](const App& a) { return format(a, "A1").underline; }, 1},
        {A::Strike{}, none, [](const App& a) { return format(a, "A1").strike; }, 1},
        {A::Superscript{}, none,
         [](const App& a) {
             return format(a, "A1").script == sheet_model::format::ScriptPos::Superscript;
         },
         1},
        {A::Subscript{}, none,
         [](const App& a) {
             return format(a, "A1").script == sheet_model::format::ScriptPos::Subscript;
         },
         1},
        {A::FontGrow{}, none, [](const App& a) { return format(a, "A1").size == 12; }, 1},
        {A::FontShrink{}, none, [](const App& a) { return format(a, "A1").size == 10; }, 1},
        {A::FontMenu{anchor}, none,
         [&](const App& a) { return a.font_menu && a.font_menu->anchor == anchor; }, 0},
        {A::Align{HAlign::Right}, none,
         [](const App& a) { return format(a, "A1").h_align == HAlign::Right; }, 1},
        {A::PrintPreview{}, none, [](const App& a) { return a.print_preview.has_value(); }, 0},
        {A::ModuleEditor{}, none, [](const App& a) { return a.script_panel.has_value(); }, 0},
        {A::Wrap{}, none, [](const App& a) { return format(a, "A1").wrap; }, 1},
        {A::CenterAcross{}, none,
         [](const App& a) { return format(a, "A1").h_align == HAlign::CenterContinuous; }, 1},
        {A::MergeMenu{anchor}, none,
         [](const App& a) {
             return a.merge_menu && *a.merge_menu == input::Vec2{100, 70};
         },
         0},
        {A::EditNote{}, none, [](const App& a) { return a.note_editor.has_value(); }, 0},
        {A::DeleteNote{},
         [](App& a) {
             // Set on the sheet directly, so the one step counted is that of the deletion.
             a.doc().workbook.active().notes.set(at("A1"), {"me", "hello"});
         },
         [](const App& a) { return sheet(a).notes.empty(); }, 1},
        {A::SpellCheck{}, none, [](const App& a) { return !a.doc().grid.spell_check; }, 0},
        {A::Border{ribbon::BorderPreset::All}, select_a2_b4,
         [](const App& a) { return format(a, "B4").borders.left.has_value(); }, 1},
        {A::BorderMenu{anchor}, none, [&](const App& a) { return a.border_menu == anchor; }, 0},
        {A::NumberFormat{NumberFormat::Percent{0}}, none,
         [](const App& a) { return format(a, "A1").number_format.is<NumberFormat::Percent>(); }, 1},
        {A::DecimalsUp{}, [](App& a) { select(a.doc(), "B2", "B2"); },
         [](const App& a) { return testing::shown(a.doc(), "B2") == "3.0"; }, 1},
        {A::DecimalsDown{},
         [](App& a) {
             // Starts from two decimals, shown as "3.00", so one fewer gives "3.0". The format
             // applied here is a step of the setup and is not counted.
             select(a.doc(), "B2", "B2");
             a.apply_format(A::NumberFormat{NumberFormat::Number{false, 2}});
         },
         [](const App& a) { return testing::shown(a.doc(), "B2") == "3.0"; }, 1},
        {A::FormatCells{}, none, [](const App& a) { return a.format_cells.has_value(); }, 0},
        {A::StyleGallery{}, none, [](const App& a) { return a.style_gallery.has_value(); }, 0},
        {A::ApplyStyle{"Good"}, none, [](const App& a) { return format(a, "A1").style == "Good"; },
         1},
        {A::Fill{sheet_model::format::Rgb{1, 2, 3}}, none,
         [](const App& a) {
             return format(a, "A1").fill == sheet_model::format::Rgb{1, 2, 3};
         },
         1},
        {A::FontColor{sheet_model::format::Rgb{4, 5, 6}}, none,
         [](const App& a) {
             return format(a, "A1").font_color == sheet_model::format::Rgb{4, 5, 6};
         },
         1},
        {A::ColorPicker{ribbon::ColorTarget::Fill, 0}, none,
         [](const App& a) { return a.color_picker.has_value(); }, 0},
        {A::Gridlines{}, none, [](const App& a) { return !a.doc().grid.gridlines; }, 0},
        {A::Hide{}, [](App& a) { select(a.doc(), "B1", "B1"); },
         [](const App& a) { return sheet(a).hidden_cols.contains(1); }, 1},
        {A::Unhide{},
         [](App& a) {
             // Hides column B without a step, then selects from A to C, so that the hidden column
             // lies within the selection being unhidden.
             a.doc().workbook.active().hidden_cols.insert(1);
             select(a.doc(), "A1", "C1");
         },
         [](const App& a) { return sheet(a).hidden_cols.empty(); }, 1},
        {A::Freeze{}, [](App& a) { select(a.doc(), "B2", "B2"); },
         [](const App& a) { return sheet(a).frozen_rows == 1 && sheet(a).frozen_cols == 1; }, 1},
        {A::Unfreeze{}, [](App& a) { a.doc().workbook.active().frozen_rows = 2; },
         [](const App& a) { return sheet(a).frozen_rows == 0; }, 1},
        {A::About{}, none, [](const App& a) { return a.about; }, 0},
        {A::Cut{}, select_a2_b4,
         [](const App& a) { return a.clipboard && a.clipboard->cut && a.cut_origin; }, 0},
        {A::Copy{}, select_a2_b4,
         [](const App& a) { return a.clipboard && !a.clipboard->cut && a.clipboard->rows == 3; },
         0},
        {A::Paste{},
         [](App& a) {
             // Copies "pear" and moves to an empty cell, so that the value found there can have
             // come from the paste alone.
             select(a.doc(), "A2", "A2");
             a.copy(false);
             select(a.doc(), "D1", "D1");
         },
         [](const App& a) { return testing::shown(a.doc(), "D1") == "pear"; }, 1},
        {A::PasteSpecial{anchor}, none,
         [](const App& a) {
             return a.paste_menu && *a.paste_menu == input::Vec2{100, 70};
         },
         0},
        {A::FormatPainter{}, none, [](const App& a) { return a.format_painter.has_value(); }, 0},
        {A::FitWidths{}, [](App& a) { select(a.doc(), "A1", "A1"); },
         [](const App& a) { return sheet(a).col_widths.contains(0); }, 1},
        {A::FitHeights{}, [](App& a) { select(a.doc(), "A3", "A3"); },
         [](const App& a) { return sheet(a).row_heights.contains(2); }, 1},
        {A::Sort{false}, [](App& a) { select(a.doc(), "B2", "B2"); },
         [](const App& a) { return testing::shown(a.doc(), "A2") == "apple"; }, 1},
        {A::InsertTable{}, [](App& a) { select(a.doc(), "A1", "B4"); },
         [](const App& a) { return sheet(a).tables.size() == 1; }, 1},
        {A::RemoveTable{}, in_table, [](const App& a) { return sheet(a).tables.empty(); }, 1},
        {A::TableRowInsert{}, in_table,
         [](const App& a) { return sheet(a).tables[0].end.row == 4; }, 1},
        {A::TableRowDelete{}, in_table,
         [](const App& a) { return sheet(a).tables[0].end.row == 2; }, 1},
        {A::TableColumnInsert{}, in_table,
         [](const App& a) { return sheet(a).tables[0].end.col == 2; }, 1},
        {A::TableColumnDelete{},
         [&](App& a) {
             // The table helper leaves A3 selected; moving to B3 makes B the column deleted, and
             // the table's last column goes from index 1 to 0.
             in_table(a);
             select(a.doc(), "B3", "B3");
         },
         [](const App& a) { return sheet(a).tables[0].end.col == 0; }, 1},
        {A::TableTotals{}, in_table, [](const App& a) { return sheet(a).tables[0].totals_row; }, 1},
        {A::TableHeader{}, in_table, [](const App& a) { return !sheet(a).tables[0].header_row; },
         1},
        {A::ZoomIn{}, none, [](const App& a) { return a.doc().grid.zoom > 1.05f; }, 0},
        {A::ZoomOut{}, none, [](const App& a) { return a.doc().grid.zoom < 0.95f; }, 0},
    };
    for (const Case& c : cases) {
        App app = with_block();
        c.setup(app);
        Document& d = app.doc();
        // Cleared after the setup, which may have set it, so that the mark seen later comes from
        // the command.
        d.modified = false;
        const auto steps = static_cast<int>(d.history.undo_stack.size());
        app.dispatch(c.action);
        EXPECT_TRUE(c.done(app)) << "case " << c.action.number();
        // Fetched anew, because New makes another document the active one and `d` still stands for
        // the earlier one.
        const Document& after = app.doc();
        // For Undo the setup leaves one step and the command takes it away, which is the -1 of its
        // row. For New the count read is that of the blank document, which is 0 as it was in the
        // block.
        EXPECT_EQ(static_cast<int>(after.history.undo_stack.size()), steps + c.steps)
            << "case " << c.action.number();
        // Skipped for New, where the modified mark read would belong to the second document and
        // not to the one the command started from.
        if (app.documents.size() == 1) {
            EXPECT_EQ(after.modified, c.steps != 0) << "case " << c.action.number();
        }
    }
}

// Goes through Save As, Save and Open with a platform whose file dialogs answer from prepared
// lists, so that real files are written and read without a window.
TEST(Dispatch, FilesOpenAndSaveThroughTheDialogs) {
    testing::FakePlatform* platform = nullptr;
    App app = with_block();
    // The app's own platform object, reached through a reference cast that throws if it is of
    // another type. The pointer stays useful while the app lives.
    platform = &dynamic_cast<testing::FakePlatform&>(*app.platform);
    const testing::TempDir dir("dispatch");
    const auto path = dir.path() / "book.xlsx";
    // The answer has to be queued before the command that asks for it.
    platform->save_answers.push_back(path);
    app.dispatch(A::SaveAs{});
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(app.doc().path, path);
    EXPECT_FALSE(app.doc().modified);

    // Changed on the sheet directly, which does not set the document's modified mark, so it is set
    // by hand on the next line.
    app.doc().workbook.active().set_value(at("C1"), CellValue::number(5));
    app.doc().modified = true;
    // No second answer was queued: Save has to reuse the path that Save As stored in the document.
    app.dispatch(A::Save{});
    EXPECT_FALSE(app.doc().modified);

    // A second app starts without the first one's state, so the 5 it shows in C1 must have come
    // from the file.
    App other = testing::test_app();
    dynamic_cast<testing::FakePlatform&>(*other.platform).open_answers.push_back(path);
    other.dispatch(A::Open{});
    EXPECT_EQ(other.documents.size(), 1u) << "an untouched document is replaced";
    EXPECT_EQ(testing::shown(other.doc(), "C1"), "5");
}

TEST(Dispatch, ZoomResetDividesTheScrollByTheOldZoom) {
    App app = testing::test_app();
    auto& g = app.doc().grid;
    // The scroll offsets are in zoomed units: at zoom 2, 300 and 40 become 150 and 20 at zoom 1,
    // which keeps the same cells at the corner.
    g.zoom = 2.0f;
    g.scroll_x = 300;
    g.scroll_y = 40;
    app.dispatch(A::ZoomReset{});
    EXPECT_EQ(g.zoom, 1.0f);
    EXPECT_EQ(g.scroll_x, 150);
    EXPECT_EQ(g.scroll_y, 20);
}

TEST(Dispatch, AutofitCountsWholeColumnsAndRecordsNothingWithoutCells) {
    App app = with_block();
    Document& d = app.doc();
    // B2:C3 reaches B4, below the selection, in column B.
    d.workbook.active().set_value(at("B4"), CellValue::from_input("a long text in B4"));
    select(d, "B2", "C3");
    app.dispatch(A::FitWidths{});
    // Column B has grown to fit B4, while column C, which is selected but empty, gets no width of
    // its own.
    EXPECT_GT(sheet(app).col_widths.at(1), 10.0f);
    EXPECT_FALSE(sheet(app).col_widths.contains(2));
    // An area without a single filled cell: there is nothing to fit, and no undo step may appear.
    select(d, "F10", "G12");
    testing::expect_no_step(d, [&] { app.dispatch(A::FitWidths{}); });
}

// A command run while a cell edit is open stores the typed text first, as
// its own undo step: save writes it, paste does not overwrite it unseen,
// formatting formats the stored value.
TEST(Dispatch, AnOpenEditIsCommittedBeforeACommand) {
    struct Case {
        const char* name;
        RibbonAction action;
        // Looks at the state after the command, where "typed" in D1 shows that the commit came
        // first.
        std::function<bool(const App&)> then;
        // Counts the commit's step as well: bold has two, its own and the edit's, while copy has
        // just the edit's. Undo nets 0, since it takes away the step the commit has added.
        size_t steps;  // undo steps recorded in all
    };
    const Case cases[] = {
        {"bold", A::Bold{},
         [](const App& a) {
             return testing::shown(a.doc(), "D1") == "typed" && format(a, "D1").bold;
         },
         2},
        {"copy", A::Copy{},
         [](const App& a) {
             return a.clipboard && a.clipboard->at(0, 0)->display_string() == "typed";
         },
         1},
        {"sort", A::Sort{true},
         [](const App& a) { return testing::shown(a.doc(), "D1") == "typed"; }, 1},
        {"undo", A::Undo{},
         [](const App& a) {
             // The edit is the step undone; redo brings it back.
             return testing::shown(a.doc(), "D1").empty() && !a.doc().grid.editing &&
                    a.doc().history.redo_stack.size() == 1;
         },
         0},
        {"gridlines: a view command leaves the edit open", A::Gridlines{},
         [](const App& a) { return a.doc().grid.editing && testing::shown(a.doc(), "D1").empty(); },
         0},
    };
    for (const Case& c : cases) {
        App app = with_block();
        Document& d = app.doc();
        select(d, "D1", "D1");
        // Starts the edit with its text already in place, as if typed over the cell; the sheet
        // does not have it yet.
        grid::begin_edit(d.grid, d.workbook.active(), "typed");
        // Taken while the edit is open, so the commit's step falls into the difference.
        const size_t before = d.history.undo_stack.size();
        app.dispatch(c.action);
        EXPECT_TRUE(c.then(app)) << c.name;
        EXPECT_EQ(app.doc().history.undo_stack.size(), before + c.steps) << c.name;
    }

    // Ctrl+S saves what was typed.
    FrameDriver drv(with_block());
    const testing::TempDir dir("commit");
    // The chained assignment also gives the document its path, so that Save has somewhere to write
    // without asking. `path` is a copy of that optional member, hence the dereference further
    // down.
    const auto path = drv.app.doc().path = dir.path() / "typed.xlsx";
    Document& d = drv.app.doc();
    select(d, "D1", "D1");
    grid::begin_edit(d.grid, d.workbook.active(), "42");
    // Goes through a whole frame, and so through `read_shortcuts` and `apply_shortcuts` instead of
    // `dispatch`.
    drv.shortcut('s');
    EXPECT_FALSE(d.grid.editing);
    // Read back from the disk, since the document in memory would hold the 42 even if the file had
    // been written before the commit.
    auto reread = Document::from_path(*path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->workbook.sheets[0].value(at("D1")), CellValue::number(42));
}

// With characters of a text edit selected, the character commands format
// those characters in the editor; nothing is recorded and the cell waits
// for the commit. A formula's text is never formatted this way.
TEST(Dispatch, CharacterCommandsFormatTheSelectedCharactersOfAnEdit) {
    App app = with_block();
    Document& d = app.doc();
    select(d, "A2", "A2");
    // Without a replacement text the edit opens on the cell's own one.
    grid::begin_edit(d.grid, d.workbook.active(), std::nullopt);  // "pear"
    // Anchor 1 and caret 3 select the two characters between them, which splits "pear" into the
    // runs "p", "ea" and "r".
    d.grid.editing->sel_anchor = 1;
    d.grid.editing->caret = 3;  // "ea"
    const size_t steps = d.history.undo_stack.size();
    app.dispatch(A::Bold{});
    // The second command works on the same selection, so the colour joins the bold run and the
    // count stays at three.
    app.dispatch(A::FontColor{sheet_model::format::Rgb{255, 0, 0}});
    ASSERT_TRUE(d.grid.editing);
    // Refers into the open edit and must not be used once the Wrap command below has committed it.
    const auto& runs = d.grid.editing->runs;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, "ea");
    EXPECT_TRUE(runs[1].bold);
    EXPECT_EQ(runs[1].color, (sheet_model::format::Rgb{255, 0, 0}));
    EXPECT_FALSE(runs[0].bold);
    // The runs have changed in the editor alone: no step is recorded, and the cell's own format is
    // not bold.
    EXPECT_EQ(d.history.undo_stack.size(), steps);
    EXPECT_FALSE(format(app, "A2").bold);

    // The text colour picker keeps the edit open for its colour.
    app.dispatch(A::ColorPicker{ribbon::ColorTarget::Text, 0});
    // The picker is not on the list of view commands; it is its text colour target, together with
    // the selection, that spares the edit.
    EXPECT_TRUE(d.grid.editing);
    // A cell command commits first: the runs reach the cell.
    app.dispatch(A::Wrap{});
    EXPECT_FALSE(d.grid.editing);
    // The commit carries the three runs into the cell, and the wrap is then applied to the cell as
    // a whole.
    EXPECT_EQ(sheet(app).cell(at("A2"))->runs.get().size(), 3u);
    EXPECT_TRUE(format(app, "A2").wrap);

    // A formula's text: the cell path (commit, then bold the cell).
    select(d, "C1", "C1");
    grid::begin_edit(d.grid, d.workbook.active(), "=1+2");
    // Selects characters as before, so that the formula is the one difference from the case above.
    d.grid.editing->sel_anchor = 0;
    app.dispatch(A::Bold{});
    EXPECT_FALSE(d.grid.editing);
    // The text was stored and computed before the bold was applied, so the cell shows the result,
    // formatted as a whole.
    EXPECT_EQ(testing::shown(d, "C1"), "3");
    EXPECT_TRUE(format(app, "C1").bold);
}

// Sends one shortcut per row through a real frame, where it is read, the edit check is made and
// the command applied. Open, Save and Save As are not in the table.
TEST(Shortcuts, EachShortcutOfTheTable) {
    struct Case {
        const char* name;
        char32_t key;
        bool shift;
        std::function<void(App&)> setup;
        std::function<bool(const App&)> done;
    };
    const auto none = [](App&) {};
    // Gives Undo a single step to take back.
    const auto bolded = [](App& a) { a.apply_format(A::Bold{}); };
    const Case cases[] = {
        {"new", U'n', false, none,
         [](const App& a) { return a.documents.size() == 2 && a.active == 1; }},
        {"print preview", U'p', false, none,
         [](const App& a) { return a.print_preview.has_value(); }},
        {"redo with Shift+Z", U'z', true,
         [](App& a) {
             // A bold that is undone again leaves one step for the redo; the row for Y prepares
             // the same.
             a.apply_format(A::Bold{});
             a.doc().undo();
         },
         [](const App& a) { return format(a, "A1").bold; }},
        {"redo with Y", U'y', false,
         [](App& a) {
             a.apply_format(A::Bold{});
             a.doc().undo();
         },
         [](const App& a) { return format(a, "A1").bold; }},
        {"undo", U'z', false, bolded, [](const App& a) { return !format(a, "A1").bold; }},
        {"copy", U'c', false, none, [](const App& a) { return a.clipboard && !a.clipboard->cut; }},
        {"cut", U'x', false, none, [](const App& a) { return a.clipboard && a.clipboard->cut; }},
        {"paste special", U'v', true, none,
         [](const App& a) {
             // 40 % of the width of 1100 and 35 % of the height of 720.
             return a.paste_menu && *a.paste_menu == input::Vec2{440, 252};
         }},
        {"paste", U'v', false,
         [](App& a) {
             // Copies A1, the cell the block leaves selected, and pastes its "Name" into an empty
             // cell.
             a.copy(false);
             select(a.doc(), "D5", "D5");
         },
         [](const App& a) { return testing::shown(a.doc(), "D5") == "Name"; }},
        {"fill down", U'd', false, [](App& a) { select(a.doc(), "A2", "A4"); },
         [](const App& a) { return testing::shown(a.doc(), "A4") == "pear"; }},
        {"fill right", U'r', false, [](App& a) { select(a.doc(), "A2", "C2"); },
         [](const App& a) { return testing::shown(a.doc(), "C2") == "pear"; }},
        {"find", U'f', false, none, [](const App& a) { return a.find && a.find->focus == 0; }},
        {"replace", U'h', false, none, [](const App& a) { return a.find && a.find->focus == 1; }},
    };
    for (const Case& c : cases) {
        // A new driver for each row, so that a held Shift, an open panel or a filled clipboard
        // does not reach the next one.
        FrameDriver d(with_block());
        c.setup(d.app);
        // Set before the key is sent, because Shift decides between paste and its menu and between
        // undo and redo.
        d.shift = c.shift;
        d.shortcut(c.key);
        EXPECT_TRUE(c.done(d.app)) << c.name;
    }
}

TEST(Shortcuts, OrderPagesAndOverlays) {
    FrameDriver d(with_block());
    // Copy and cut in one frame copy.
    input::Input both;
    // X comes first in the input, which shows that the order of typing does not matter: the copy
    // wins by rule.
    both.chars = {U'x', U'c'};
    // Stays held for the page keys below as well, until it is released by hand.
    d.command = true;
    d.frame(both);
    EXPECT_TRUE(d.app.clipboard && !d.app.clipboard->cut);

    // Command with Page Down and Page Up steps through the sheets.
    d.app.doc().workbook.insert_sheet(1, sheet_model::Sheet("Sheet2"));
    // From the first of two sheets to the second; Page Up then goes back to index 0.
    d.key(input::kKeyPageDown);
    EXPECT_EQ(d.app.doc().workbook.active_index, 1u);
    d.key(input::kKeyPageUp);
    EXPECT_EQ(d.app.doc().workbook.active_index, 0u);
    d.command = false;
    // Sent without Command, so no sheet is switched even though there is a next one.
    d.key(input::kKeyPageDown);
    EXPECT_EQ(d.app.doc().workbook.active_index, 0u) << "Page Down alone is the grid's";

    // No shortcut while an overlay is open: the Find panel's frame.
    d.app.clipboard.reset();
    d.app.open_find(false);
    d.shortcut('c');
    EXPECT_FALSE(d.app.clipboard);
}

// Follows one armed painter through a release that must not paint, one that does, and the two ways
// to disarm it without painting.
TEST(FormatPainter, PaintsOnceOnAReleaseOverTheGridAndEscapeDisarms) {
    FrameDriver d(with_block());
    App& app = d.app;
    Document& doc = app.doc();
    // Gives A1, the selected cell, a look that is not found elsewhere in the block, so painted
    // cells can be told apart.
    testing::restyle(doc, "A1", [](auto& f) {
        f.bold = true;
        f.fill = sheet_model::format::Rgb{9, 9, 9};
    });
    app.dispatch(A::FormatPainter{});
    ASSERT_TRUE(app.format_painter);

    // A release over the ribbon (between its controls) does not paint.
    select(doc, "B3", "C3");
    // Above the grid's top edge, so the release falls outside the band and the painter stays
    // armed.
    d.click(270, 112);
    EXPECT_TRUE(app.format_painter);
    EXPECT_FALSE(format(app, "B3").bold);

    // A release over the grid paints the selection once (the cells the
    // click selected), as one undo step.
    const size_t steps = doc.history.undo_stack.size();
    // The press first moves the selection to the cell under the pointer and the release paints it,
    // so B3:C3 is no longer what gets painted.
    d.click(300, 400);
    EXPECT_FALSE(app.format_painter);
    // Read after the click for that reason, and checked not to be empty, since the loop below
    // would pass over no cells without testing anything.
    const auto painted = doc.grid.selected_cells(sheet(app));
    ASSERT_FALSE(painted.empty());
    for (const Coord c : painted) {
        EXPECT_TRUE(sheet(app).format(c).bold);
        EXPECT_EQ(sheet(app).format(c).fill, (sheet_model::format::Rgb{9, 9, 9}));
    }
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
    EXPECT_TRUE(doc.modified);

    // Sticky until used: Escape drops it, also under an overlay.
    app.dispatch(A::FormatPainter{});
    // Opens the Find panel as the overlay; painting is off under it, but Escape still has to reach
    // the painter.
    app.open_find(false);
    d.key(input::kKeyEscape);
    EXPECT_FALSE(app.format_painter);
    // Closed by hand, so that the last check starts without an overlay.
    app.find.reset();
    // The painter button disarms it again.
    app.dispatch(A::FormatPainter{});
    // The command is a toggle: the first call arms the painter and the second drops it.
    app.dispatch(A::FormatPainter{});
    EXPECT_FALSE(app.format_painter);
}

}  // namespace
}  // namespace app
