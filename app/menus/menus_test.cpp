/*
 * Drives the popup menus through whole frames and checks what they leave behind. The interactive
 * tests open a menu by setting its member of `App`, or a request in the grid state, run a frame,
 * and click a point worked out from the menu's box and the top of the item. They then look at the
 * document, its undo steps and the menu's member, which is empty once the menu has closed.
 * Placement, the enabling of the cell menu and the header texts are checked by direct calls
 * without a frame. The item offsets are written out as numbers here, so a change to a menu's
 * layout has to be repeated in them.
 */
#include "app/menus/menus.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app::menus {
namespace {

using sheet_model::value::CellValue;
using testing::at;
using testing::FrameDriver;
namespace input = ui_core::input;

TEST(MenuPlace, StaysInTheWindow) {
    struct Case {
        float w, h;
        Vec2 point;
        Rect want;
    };
    // The first box fits where it is. The second is limited to 1100 - 200 = 900 and 720 - 293 =
    // 427. In the third the window is smaller than the menu both ways, so both limits become 0.
    const Case cases[] = {
        {1100, 720, {100, 200}, {100, 200, 200, 293}},
        {1100, 720, {1050, 700}, {900, 427, 200, 293}},
        {150, 100, {20, 30}, {0, 0, 200, 293}},
    };
    for (const Case& c : cases) {
        ui_core::Context ctx;
        ctx.begin_frame({}, c.w, c.h);
        EXPECT_EQ(place(ctx, c.point, kCellMenuW, kCellMenuH), c.want) << c.point.x;
    }
}

// The centre of the row at `top` of a menu whose box starts at (x, y).
input::Vec2 row(Rect box, float top, float h) {
    // The 1 skips the box's border, and h / 2 reaches the middle of the row. For a box at y 130,
    // the row at top 28 with height 28 gives 130 + 1 + 28 + 14 = 173.
    return {box.x + 40, box.y + 1 + top + h / 2};
}

TEST(BorderMenu, PresetMoreBordersAndClosing) {
    FrameDriver d;
    Document& doc = d.app.doc();
    // Two rows and two columns, so that an outline differs from all borders: each cell then has
    // inner edges that must stay empty.
    testing::select(doc, "B2", "C3");
    const Rect anchor{300, 100, 40, 30};
    // The box hangs from the lower edge of its button: 100 + 30 = 130.
    const Rect box{300, 130, kBorderMenuW, kBorderMenuH};

    d.app.border_menu = anchor;
    d.frame();
    EXPECT_TRUE(d.text("More Borders\u2026"));
    d.click(anchor.x + 5, anchor.y + 5);  // its own button keeps it
    EXPECT_TRUE(d.app.border_menu);
    testing::expect_one_step(doc, [&] {
        const auto p = row(box, 28 * 1, 28);  // Outline
        d.click(p.x, p.y);
    });
    EXPECT_FALSE(d.app.border_menu);
    const sheet_model::format::Edge edge =
        std::pair{sheet_model::format::BorderStyle::Thin, kPresetBorderColour};
    // B2 is the top left corner of the range: its top edge is on the outline, its bottom edge is
    // inside.
    EXPECT_EQ(doc.workbook.active().format(at("B2")).borders.top, edge);
    EXPECT_FALSE(doc.workbook.active().format(at("B2")).borders.bottom);

    d.app.border_menu = anchor;
    d.frame();
    // More Borders follows seven presets of 28 points and the border, 1 + 7 * 28 = 197; 14 is half
    // its height.
    d.click(box.x + 40, box.y + 197 + 14);
    EXPECT_FALSE(d.app.border_menu);
    EXPECT_EQ(d.app.borders_dialog, border_dialog::BorderDialog{});
    // The dialog has to be gone before the loop below, which opens the menu again and expects its
    // own Escape and click to reach it.
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.borders_dialog);

    for (const bool escape : {false, true}) {
        d.app.border_menu = anchor;
        d.frame();
        testing::expect_no_step(doc, [&] {
            if (escape) {
                d.key(input::kKeyEscape);
            } else {
                d.click(700, 400);  // over the grid, which the menu blocks
            }
        });
        EXPECT_FALSE(d.app.border_menu);
        // The anchor is still the one selected at the start, so the press that closed the menu did
        // not also select a cell.
        EXPECT_EQ(doc.grid.anchor, at("B2"));
    }
}

// The hovered row's band lies under its icon: the icon is drawn after it.
TEST(BorderMenu, TheHoveredRowKeepsItsIcon) {
    FrameDriver d;
    const Rect anchor{300, 100, 40, 30};
    const Rect box{300, 130, kBorderMenuW, kBorderMenuH};
    d.app.border_menu = anchor;
    for (const float i : {0.0f, 3.0f}) {
        const auto p = row(box, 28 * i, 28);
        d.move(p.x, p.y);
        // The band is the box's width less a border on each side, 168 - 2 = 166. The icon of 18
        // points is centred in the 28 of the row, which leaves 5 above it.
        const Rect band{box.x + 1, box.y + 1 + 28 * i, 166, 28};
        const Rect icon{box.x + 7, band.y + 5, 18, 18};
        std::optional<std::size_t> band_at, icon_at;
        // The position in the command list is the order of painting, so a later command covers an
        // earlier one.
        for (std::size_t k = 0; k < d.cmds.size(); ++k) {
            const auto* r = std::get_if<ui_core::draw::RectCmd>(&d.cmds[k]);
            if (r && r->rect == band && r->color == d.ctx.theme.color(6)) band_at = k;
            const auto* ic = std::get_if<ui_core::draw::IconCmd>(&d.cmds[k]);
            if (ic && ic->rect == icon) icon_at = k;
        }
        // Has to be an ASSERT: the comparison below dereferences both positions.
        ASSERT_TRUE(band_at && icon_at) << i;
        EXPECT_LT(*band_at, *icon_at) << i;
    }
}

TEST(PasteMenu, GreyWithoutTheClipboardThenEachMode) {
    FrameDriver d;
    Document& doc = d.app.doc();
    testing::type(doc, {{"A1", "=1+2"}});
    const Vec2 point{400, 300};
    const Rect box{400, 300, kPasteMenuW, kPasteMenuH};
    d.app.paste_menu = point;
    d.frame();
    EXPECT_EQ(d.text("Values only")->color, d.ctx.theme.color(5));
    // Values only is the second item, so its top is 26 and the click lands at y 300 + 1 + 26 + 13
    // = 340. The point serves again below because the menu reopens at the same place.
    auto p = row(box, 26, 26);
    d.click(p.x, p.y);
    EXPECT_TRUE(d.app.paste_menu);  // disabled: nothing happens
    d.key(input::kKeyEscape);

    // Copying comes before C1 is selected, since the copy is taken from the selection.
    d.app.copy(false);
    testing::select(doc, "C1", "C1");
    d.app.paste_menu = point;
    d.frame();
    d.click(p.x, p.y);  // Values only
    EXPECT_FALSE(d.app.paste_menu);
    EXPECT_EQ(doc.workbook.active().value(at("C1")), CellValue::number(3));
}

TEST(MergeMenu, ModesInTheirOrder) {
    struct Case {
        size_t item;
        size_t merges;
        bool centred;
    };
    // Merge Across merges each row by itself, so A1:B2 gives two merges where the other two items
    // give one. Only Merge & Center also centres the corner.
    const Case cases[] = {{0, 1, true}, {1, 2, false}, {2, 1, false}};
    for (const Case& c : cases) {
        // A new driver for each case, so that no merge or alignment carries over from the one
        // before.
        FrameDriver d;
        Document& doc = d.app.doc();
        // One value (no merge discards another) and a formatted corner, so
        // that the selection lies within the used cells.
        testing::type(doc, {{"A1", "x"}});
        testing::restyle(doc, "B2", [](auto& f) { f.bold = true; });
        testing::select(doc, "A1", "B2");
        d.app.merge_menu = Vec2{200, 300};
        d.frame();
        const auto p = row({200, 300, kMergeMenuW, kMergeMenuH}, 26.0f * c.item, 26);
        d.click(p.x, p.y);
        EXPECT_EQ(doc.workbook.active().merges.size(), c.merges) << c.item;
        EXPECT_EQ(
            doc.workbook.active().format(at("A1")).h_align == sheet_model::format::HAlign::Center,
            c.centred)
            << c.item;
        testing::select(doc, "A1", "B2");
        d.app.merge_menu = Vec2{200, 300};
        d.frame();
        const auto un = row({200, 300, kMergeMenuW, kMergeMenuH}, 26.0f * 3, 26);
        d.click(un.x, un.y);
        // After Merge Across this also shows that one Unmerge removes every merge the selection
        // touches, not just the first.
        EXPECT_TRUE(doc.workbook.active().merges.empty()) << c.item;
    }
}

TEST(CellMenu, EnablingFollowsClipboardSelectionAndMerges) {
    // Positions: 2 Paste, 3 Paste Special, 7-9 merges, 10 Unmerge.
    struct Case {
        const char* anchor;
        const char* cursor;
        const char* earlier;  // an earlier range of a multi-selection, or null
        bool clip, merge, unmerge;
    };
    // In the third case the current range is a single cell, but the earlier range brings the
    // selection to two, which is enough to merge. In the fourth, F2 alone lies in the merged
    // range, and that is enough both to forbid merging and to allow unmerging.
    const Case cases[] = {
        {"A1", "A1", nullptr, false, false, false},
        {"A1", "B2", nullptr, false, true, false},
        {"C3", "C3", "A1", false, true, false},
        {"E1", "F2", nullptr, false, false, true},  // touches the merge F2:G3
        {"A1", "A1", nullptr, true, false, false},
    };
    for (const Case& c : cases) {
        App app = testing::test_app();
        Document& doc = app.doc();
        doc.workbook.active().add_merge({at("F2"), at("G3")});
        testing::select(doc, c.anchor, c.cursor);
        if (c.earlier) doc.grid.extra_ranges.push_back({at(c.earlier), at(c.earlier)});
        if (c.clip) app.copy(false);
        const auto e = cell_menu_entries(app);
        EXPECT_EQ(e[2].enabled, c.clip) << c.anchor;
        EXPECT_EQ(e[3].enabled, c.clip) << c.anchor;
        for (size_t i : {7, 8, 9}) EXPECT_EQ(e[i].enabled, c.merge) << c.anchor << i;
        EXPECT_EQ(e[10].enabled, c.unmerge) << c.anchor;
        // The comparison covers the whole entry, so a separator must also be disabled.
        EXPECT_EQ(e[4], (CellMenuEntry{"", kSeparator, false}));
        EXPECT_EQ(e[13].label, "Format Cells\u2026");
    }
}

TEST(CellMenu, ItemsCarryOutTheirCommands) {
    const Vec2 point{300, 300};
    const Rect box{300, 300, kCellMenuW, kCellMenuH};
    // Item tops: Cut 0, Copy 24, Paste 48, Paste Special 72, separator,
    // Clear 105, separator, merges 138.., Unmerge 210, separator, Edit Note
    // 243, Format Cells 267.
    const auto pick = [&](FrameDriver& d, float top) {
        // The menu is opened anew for each pick, because a clicked item closes it.
        d.app.cell_menu = point;
        d.frame();
        const auto p = row(box, top, 24);
        d.click(p.x, p.y);
        EXPECT_FALSE(d.app.cell_menu) << top;
    };
    FrameDriver d;
    Document& doc = d.app.doc();
    testing::type(doc, {{"A1", "7"}, {"A2", "8"}});
    testing::select(doc, "A1", "A1");
    pick(d, 24);  // Copy
    ASSERT_TRUE(d.app.clipboard);
    testing::select(doc, "B1", "B1");
    pick(d, 48);  // Paste
    EXPECT_EQ(doc.workbook.active().value(at("B1")), CellValue::number(7));
    pick(d, 72);  // Paste Special opens its menu at the same point
    EXPECT_EQ(d.app.paste_menu, point);
    // Left open, the paste menu would still be there, at the same point, when the next item is
    // clicked.
    d.app.paste_menu.reset();
    pick(d, 0);  // Cut
    EXPECT_TRUE(d.app.clipboard->cut);
    // A2 holds 8 and B2 is empty, so the merge has no second value to discard.
    testing::select(doc, "A2", "B2");
    pick(d, 138);  // Merge & Center
    EXPECT_EQ(doc.workbook.active().merges.size(), 1u);
    pick(d, 210);  // Unmerge
    EXPECT_TRUE(doc.workbook.active().merges.empty());
    testing::select(doc, "A1", "A2");
    testing::expect_one_step(doc, [&] { pick(d, 105); });  // Clear Contents
    EXPECT_EQ(doc.workbook.active().value(at("A2")), CellValue{});
    testing::select(doc, "D5", "D5");
    const size_t steps = doc.history.undo_stack.size();
    pick(d, 105);  // a step also without cells
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
    pick(d, 243);  // Edit Note
    EXPECT_TRUE(d.app.note_editor);
    // Closed by hand, so that the editor is not open during the next pick.
    d.app.note_editor.reset();
    // The last row: 1 + 267 + 24 and the lower border make the 293 of kCellMenuH.
    pick(d, 267);  // Format Cells…
    EXPECT_TRUE(d.app.format_cells);
}

TEST(GridRequests, RightClickKeepsOrPicksTheRange) {
    struct Case {
        const char* clicked;
        const char* anchor;  // the current range afterwards
        const char* cursor;
        size_t earlier;
    };
    // A1:B2 earlier, D4:E5 current.
    const Case cases[] = {
        {"E5", "D4", "E5", 1},  // inside the current range
        {"B1", "A1", "B2", 1},  // an earlier range becomes the current one
        {"H9", "H9", "H9", 0},  // outside every range
    };
    for (const Case& c : cases) {
        FrameDriver d;
        Document& doc = d.app.doc();
        d.frame();
        testing::select(doc, "D4", "E5");
        doc.grid.extra_ranges.push_back({at("A1"), at("B2")});
        const auto r = doc.grid.cell_rect(doc.workbook.active(), at(c.clicked).row,
                                          at(c.clicked).col, 1100, 670);
        ASSERT_TRUE(r);
        // A little inside the cell's corner, so that the point maps back to the clicked cell.
        const Vec2 p{r->x + 5, r->y + 5};
        d.move(p.x, p.y);
        // The request is set directly, in place of a right click; the next frame takes it and
        // opens the menu.
        doc.grid.cell_menu = p;
        d.frame();
        EXPECT_EQ(d.app.cell_menu, p) << c.clicked;
        // The request is emptied as it is taken, or the menu would open again in every later
        // frame.
        EXPECT_FALSE(doc.grid.cell_menu);
        EXPECT_EQ(doc.grid.anchor, at(c.anchor)) << c.clicked;
        EXPECT_EQ(doc.grid.cursor, at(c.cursor)) << c.clicked;
        // For B1 the count stays 1 because the two ranges change places: D4:E5 becomes the earlier
        // one. For H9 the single selection drops it.
        EXPECT_EQ(doc.grid.extra_ranges.size(), c.earlier) << c.clicked;
    }
}

TEST(HeaderMenu, TextsCountTheSelection) {
    struct Case {
        const char* anchor;
        const char* cursor;
        grid::SelKind kind;
        grid::Axis axis;
        std::array<std::string, 4> want;
    };
    // The second case selects upwards, from row 4 to row 2; the bounds put the ends in order, and
    // 3 - 1 + 1 gives 3 rows counted from 0. Unhide takes the plural even for one row, as it names
    // no count.
    const Case cases[] = {
        {"A5",
         "A5",
         grid::SelKind::Rows,
         grid::Axis::Row,
         {"Insert row", "Delete row", "Hide row", "Unhide rows"}},
        {"A4",
         "A2",
         grid::SelKind::Rows,
         grid::Axis::Row,
         {"Insert 3 rows", "Delete 3 rows", "Hide 3 rows", "Unhide rows"}},
        {"B1",
         "D1",
         grid::SelKind::Columns,
         grid::Axis::Column,
         {"Insert 3 columns", "Delete 3 columns", "Hide 3 columns", "Unhide columns"}},
        {"F1",
         "F1",
         grid::SelKind::Columns,
         grid::Axis::Column,
         {"Insert column", "Delete column", "Hide column", "Unhide columns"}},
    };
    for (const Case& c : cases) {
        grid::GridState g;
        g.anchor = at(c.anchor);
        g.cursor = at(c.cursor);
        g.kind = c.kind;
        EXPECT_EQ(header_menu_texts(g, c.axis), c.want) << c.anchor;
    }
}

TEST(HeaderMenu, InsertDeleteHideUnhide) {
    FrameDriver d;
    Document& doc = d.app.doc();
    // The formula stands in row 1, above the rows that move, so its cell stays put while its
    // references shift.
    testing::type(doc, {{"A2", "2"}, {"A5", "5"}, {"B1", "=SUM(A2:A5)"}});
    // The pointer at (1090, 710) is past both limits, 1100 - 190 = 910 and 720 - 106 = 614, so the
    // box ends in the window's corner.
    const Rect box{1100 - kHeaderMenuW, 720 - kHeaderMenuH, kHeaderMenuW, kHeaderMenuH};
    const auto pick = [&](size_t item) {
        d.move(1090, 710);  // pushed up and left into the window
        // Index 1 is row 2, counted from 0. The commands take their rows from the selection, not
        // from this index, which is why two rows are inserted below.
        doc.grid.header_menu = grid::HeaderRequest{grid::Axis::Row, 1};
        d.frame();
        // Ends only this pick when it fails; the test itself goes on.
        ASSERT_TRUE(d.app.header_menu);
        EXPECT_TRUE(d.has_rect(box, d.ctx.theme.color(1)));
        const auto p = row(box, 26.0f * item, 26);
        d.click(p.x, p.y);
        EXPECT_FALSE(d.app.header_menu);
    };
    testing::select(doc, "A2", "A3", grid::SelKind::Rows);
    testing::expect_one_step(doc, [&] { pick(0); });  // Insert 2 rows
    // Two rows go in above row 2, so the 2 moves from A2 to A4 and the 5 from A5 to A7, and the
    // sum follows both ends.
    EXPECT_EQ(doc.workbook.active().value(at("A4")), CellValue::number(2));
    EXPECT_EQ(testing::formula(doc, 0, "B1"), "=SUM(A4:A7)");
    // Rows 2 and 3 are still selected and are now the new empty ones, so deleting them brings back
    // the first layout and formula.
    testing::expect_one_step(doc, [&] { pick(1); });  // Delete 2 rows
    EXPECT_EQ(doc.workbook.active().value(at("A2")), CellValue::number(2));
    EXPECT_EQ(testing::formula(doc, 0, "B1"), "=SUM(A2:A5)");
    testing::expect_one_step(doc, [&] { pick(2); });  // Hide
    EXPECT_TRUE(doc.workbook.active().hidden_rows.contains(1));
    testing::expect_one_step(doc, [&] { pick(3); });  // Unhide
    EXPECT_TRUE(doc.workbook.active().hidden_rows.empty());
    const size_t steps = doc.history.undo_stack.size();
    pick(3);  // nothing hidden: a step all the same
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
}

}  // namespace
}  // namespace app::menus
