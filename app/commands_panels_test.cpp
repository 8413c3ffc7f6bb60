// Panel openers seeded from the active cell, deleting a note, and asking
// before and carrying out the deletion of a sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/commands_test_support.hpp"

namespace app {
namespace {

using ribbon::ColorTarget;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using testing::at;
using testing::expect_no_step;
using testing::expect_one_step;
using testing::restyle;
using testing::select;
using testing::shown;
using testing::type;

TEST(OpenFontMenu, FillsTheFamiliesOnceAndOpensAtTheTop) {
    App app;
    app.open_font_menu({10, 20, 150, 22});
    // Only the first four entries are fixed. The rest depend on the fonts of the machine, so they
    // are checked for duplicates alone.
    const std::vector<std::string> first(app.font_families.begin(), app.font_families.begin() + 4);
    EXPECT_EQ(first, (std::vector<std::string>{"Default", "Sans-Serif", "Serif", "Monospace"}));
    // A set drops repeats, so equal sizes mean that no family is listed twice.
    EXPECT_EQ(std::set<std::string>(app.font_families.begin(), app.font_families.end()).size(),
              app.font_families.size());
    ASSERT_TRUE(app.font_menu);
    EXPECT_EQ(*app.font_menu, font_menu::FontMenuState({10, 20, 150, 22}));

    // A list that no font query would give, and a menu state that is no longer fresh. The second
    // opening must leave the first alone and replace the second.
    app.font_families = {"Kept"};
    app.font_menu->filter = "ser";
    app.font_menu->highlight = 3;
    app.open_font_menu({1, 2, 3, 4});
    EXPECT_EQ(app.font_families, std::vector<std::string>{"Kept"});
    EXPECT_EQ(*app.font_menu, font_menu::FontMenuState({1, 2, 3, 4}));
}

TEST(OpenNoteEditor, StartsFromTheActiveCellsNote) {
    App app;
    app.doc().workbook.active().set_note(at("B3"), {"me", "remember"});
    select(app.doc(), "B3", "B3");
    app.open_note_editor();
    // Rows and columns count from zero, so B3 is row 2, column 1.
    EXPECT_EQ(app.note_editor, (NoteEditorState{"remember", 2, 1, std::nullopt}));
    // The two corners differ to show which one counts: the editor must open on C9, row 8 and
    // column 2, and not on A1.
    select(app.doc(), "C9", "A1");
    app.open_note_editor();
    EXPECT_EQ(app.note_editor, (NoteEditorState{"", 8, 2, std::nullopt}));
}

TEST(OpenColorPicker, StartsFromTheTargetsColour) {
    App app;
    restyle(app.doc(), "A1", [](CellFormat& f) {
        f.fill = Rgb{0x1F, 0x77, 0xB4};
        f.font_color = Rgb{0xFF, 0, 0};
    });
    app.doc().workbook.active().tab_color = Rgb{0x44, 0x72, 0xC4};
    struct Case {
        const char* cell;
        ColorTarget target;
        size_t sheet;
        std::string hex;
    };
    // B1 has no fill of its own, so its first case expects no colour, while the tab colour is
    // found from B1 just as well because it belongs to the sheet. Index 5 lies past the end.
    const Case cases[] = {
        {"A1", ColorTarget::Fill, 0, "1F77B4"}, {"A1", ColorTarget::Text, 0, "FF0000"},
        {"B1", ColorTarget::Fill, 0, ""},       {"B1", ColorTarget::SheetTab, 0, "4472C4"},
        {"A1", ColorTarget::SheetTab, 5, ""},  // no such sheet
    };
    for (const Case& c : cases) {
        select(app.doc(), c.cell, c.cell);
        app.open_color_picker(c.target, c.sheet);
        ASSERT_TRUE(app.color_picker);
        EXPECT_EQ(app.color_picker->hex, c.hex);
        EXPECT_EQ(app.color_picker->colour.has_value(), !c.hex.empty());
        EXPECT_EQ(app.color_picker->colour, Rgb::from_hex(c.hex));
        EXPECT_EQ(app.color_picker->target, c.target);
        // The index is handed on unchanged, even the 5 that names no sheet.
        EXPECT_EQ(app.color_picker->sheet, c.sheet);
    }
}

TEST(OpenFormatCells, ShowsTheActiveCellsFormatWithItsNumber) {
    App app;
    type(app.doc(), {{"A1", "text"}, {"A2", "=7/2"}, {"A3", "0.25"}});
    restyle(app.doc(), "A3", [](CellFormat& f) { f.number_format = NumberFormat::Percent{1}; });
    struct Case {
        const char* cell;
        double sample;
        format_cells::Category category;
    };
    // A1 holds text and Z99 holds nothing, so both fall back to the default sample. A2 gives the
    // result of its formula, 7/2 = 3.5, and A3 keeps its raw 0.25 although its format is a
    // percentage.
    const Case cases[] = {
        {"A1", 1234.567, format_cells::Category::General},
        {"A2", 3.5, format_cells::Category::General},
        {"A3", 0.25, format_cells::Category::Percentage},
        {"Z99", 1234.567, format_cells::Category::General},
    };
    for (const Case& c : cases) {
        select(app.doc(), c.cell, c.cell);
        app.open_format_cells();
        ASSERT_TRUE(app.format_cells);
        EXPECT_EQ(app.format_cells->sample, c.sample) << c.cell;
        EXPECT_EQ(app.format_cells->category, c.category) << c.cell;
    }
    // The helpers that filled the cells recorded no step either, so an empty stack shows that none
    // of the four openings added one.
    EXPECT_TRUE(app.doc().history.undo_stack.empty());
}

TEST(OpenStyleGallery, SelectsTheActiveCellsStyle) {
    App app;
    restyle(app.doc(), "A1", [](CellFormat& f) { f.style = "Good"; });
    select(app.doc(), "A1", "A1");
    app.open_style_gallery();
    EXPECT_EQ(app.style_gallery, style_gallery::StyleGallery("Good"));
    // B1 was never styled, so the gallery must fall back to Normal instead of keeping Good from
    // the opening before.
    select(app.doc(), "B1", "B1");
    app.open_style_gallery();
    EXPECT_EQ(app.style_gallery, style_gallery::StyleGallery("Normal"));
}

TEST(DeleteActiveNote, RemovesTheNoteOnly) {
    App app;
    // The cell holds a value beside its note, so that the test can tell removing the note from
    // clearing the cell.
    type(app.doc(), {{"B2", "7"}});
    app.doc().workbook.active().set_note(at("B2"), {"me", "note"});
    select(app.doc(), "B2", "B2");
    expect_one_step(app.doc(), [&] { app.delete_active_note(); });
    EXPECT_FALSE(app.doc().workbook.active().note(at("B2")));
    EXPECT_EQ(shown(app.doc(), "B2"), "7");
    // The note is gone by now, so a second deletion must leave the history as it is.
    expect_no_step(app.doc(), [&] { app.delete_active_note(); });
}

// A workbook of sheets named S0, S1, ...; each sheet i holds i cells.
App sheets(size_t n) {
    App app;
    auto& wb = app.doc().workbook;
    wb.sheets.clear();
    for (size_t i = 0; i < n; ++i) {
        wb.sheets.emplace_back("S" + std::to_string(i));
        // Column A of sheet i gets the numbers 0 to i - 1: S0 stays empty, and S3 holds 0, 1 and
        // 2, which add up to 3.
        for (uint32_t r = 0; r < i; ++r) {
            wb.sheets.back().set_value({r, 0}, sheet_model::value::CellValue::number(r));
        }
    }
    return app;
}

TEST(RequestDeleteSheet, AsksWithTheSheetsNameAndItsFilledCells) {
    struct Case {
        size_t sheet;
        std::string message;
    };
    // No cells, one cell and several cells take the three forms of the message: no count at all,
    // the singular and the plural.
    const Case cases[] = {
        {0, "Delete the sheet “S0”?\nThis can be undone with Ctrl+Z."},
        {1, "Delete the sheet “S1” and its 1 filled cell?\nThis can be undone with Ctrl+Z."},
        {12, "Delete the sheet “S12” and its 12 filled cells?\nThis can be undone with Ctrl+Z."},
    };
    for (const Case& c : cases) {
        // A new workbook for each case, so that a question left by the case before cannot satisfy
        // the check.
        App app = sheets(13);
        app.request_delete_sheet(c.sheet);
        ASSERT_TRUE(app.confirm);
        EXPECT_EQ(app.confirm->title, "Delete sheet");
        EXPECT_EQ(app.confirm->button, "Delete");
        EXPECT_EQ(app.confirm->message, c.message);
        EXPECT_EQ(std::get<Confirm::DeleteSheet>(app.confirm->action).sheet, c.sheet);
        EXPECT_TRUE(app.doc().history.undo_stack.empty());
    }
}

TEST(RequestDeleteSheet, NeverOffersTheLastVisibleOrOnlySheet) {
    App two = sheets(2);
    two.doc().workbook.sheets[1].hidden = true;
    // The refusals are tried before the request that succeeds, since a question once set would
    // make the later EXPECT_FALSE checks fail. Sheet 0 is the last visible one, 2 is past the end,
    // and 1 may go because it is hidden.
    two.request_delete_sheet(0);
    EXPECT_FALSE(two.confirm);
    two.request_delete_sheet(2);
    EXPECT_FALSE(two.confirm);
    two.request_delete_sheet(1);
    EXPECT_TRUE(two.confirm);
    App one = sheets(1);
    one.request_delete_sheet(0);
    EXPECT_FALSE(one.confirm);
}

TEST(DeleteSheet, TakesItsNamesRecalculatesAndActivatesTheNearestVisibleSheet) {
    App app = sheets(4);
    auto& wb = app.doc().workbook;
    wb.sheets[2].hidden = true;
    ASSERT_TRUE(wb.define_name("Name_S1", 1, {0, 0}, {0, 0}));
    ASSERT_TRUE(wb.define_name("Name_S3", 3, {0, 0}, {2, 0}));
    // The formulas are typed into the active sheet, so S0 is made active for them. S1 is made
    // active afterwards, which makes the sheet being deleted the one on show.
    wb.active_index = 0;
    type(app.doc(), {{"B1", "=S1!A1+1"}, {"B2", "=SUM(Name_S3)"}, {"B3", "=Name_S1"}});
    wb.active_index = 1;
    app.doc().grid.sheet = 1;
    expect_one_step(app.doc(), [&] { app.delete_sheet(1); });
    // S2 that followed is hidden, so S0 before it is as near and visible.
    EXPECT_EQ(wb.active().name, "S0");
    EXPECT_EQ(app.doc().grid.sheet, 0u);
    EXPECT_FALSE(wb.names.contains("NAME_S1"));
    ASSERT_TRUE(wb.names.contains("NAME_S3"));
    // S3 moves from index 3 to 2 when S1 goes, and its name has to move with it.
    EXPECT_EQ(wb.names.at("NAME_S3").sheet, 2u);
    EXPECT_EQ(wb.sheets[2].name, "S3");
    // B1 pointed straight at the deleted sheet and B3 used a name that went with it, so they fail
    // in different ways. B2 still adds S3's 0 + 1 + 2.
    EXPECT_EQ(shown(app.doc(), "B1"), "#REF!");
    EXPECT_EQ(shown(app.doc(), "B2"), "3");
    EXPECT_EQ(shown(app.doc(), "B3"), "#NAME?");
    // The same refusals as the request.
    App one = sheets(1);
    expect_no_step(one.doc(), [&] { one.delete_sheet(0); });
    expect_no_step(app.doc(), [&] { app.delete_sheet(9); });
}

TEST(DeleteSheet, AnEarlierSheetKeepsTheActiveSheetActive) {
    App app = sheets(3);
    // S2 is active at index 2. Once S0 goes it sits at index 1, so the active index has to drop by
    // one for the same sheet to stay active.
    app.doc().workbook.active_index = 2;
    app.delete_sheet(0);
    EXPECT_EQ(app.doc().workbook.active().name, "S2");
    app.delete_sheet(1);  // the active last sheet: the new last one
    EXPECT_EQ(app.doc().workbook.active().name, "S1");
}

}  // namespace
}  // namespace app
