// The grid's pointer and keys through the whole frame, as the window drives
// it: the grid's cells start at (52, 202) in a 1100 x 720 window; columns are
// 64 points wide (their 64.01 rounded to whole pixels) and rows 20 high at
// zoom 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/editor.hpp"
#include "app/grid/input.hpp"
#include "app/test_driver.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/write.hpp"

namespace app::grid {
namespace {

using app::testing::FrameDriver;
using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
namespace input = ui_core::input;

constexpr float kLeft = 52.0f;
constexpr float kTop = 202.0f;
constexpr float kBand = 190.0f;  // inside the column-letter band
constexpr float kColW = 64.0f;
constexpr float kRowH = 20.0f;

// The centre of a cell, of a column's letter and of a row's number.
float cx(uint32_t col) {
    return kLeft + kColW * static_cast<float>(col) + kColW / 2;
}
float cy(uint32_t row) {
    return kTop + kRowH * static_cast<float>(row) + kRowH / 2;
}

Coord at(std::string_view a1) {
    return *Coord::parse_a1(a1);
}

struct Driver : FrameDriver {
    GridState& grid() { return app.doc().grid; }
    Sheet& sheet(std::size_t i = 0) { return app.doc().workbook.sheets[i]; }
    void click_cell(std::string_view a1) {
        const Coord c = at(a1);
        click(cx(c.col), cy(c.row));
    }
    void drag(float x0, float y0, float x1, float y1) {
        press(x0, y0);
        move((x0 + x1) / 2, (y0 + y1) / 2);
        move(x1, y1);
        release(x1, y1);
    }
    // As the window reports one: a press and a release, then a press
    // flagged as the second of a double click, and its release.
    void double_click(float x, float y) {
        click(x, y);
        input::Input in;
        in.pressed.push_back(input::kButtonLeft);
        in.double_click = true;
        frame(std::move(in));
        release(x, y);
    }
    void enter_values(std::string_view from, const std::vector<std::string>& texts) {
        click_cell(from);
        for (const std::string& t : texts) {
            type(t);
            key(input::kKeyEnter);
        }
    }
    [[nodiscard]] std::string shown(std::string_view a1) {
        const auto* cell = sheet().cell(at(a1));
        return cell ? cell->display_formatted().first : "";
    }
    [[nodiscard]] std::vector<SelRange> ranges() {
        std::vector<SelRange> out = grid().extra_ranges;
        out.push_back(grid().current());
        return out;
    }
};

SelRange cells(std::string_view a, std::string_view b) {
    return {at(a), at(b), SelKind::Cells};
}

// Presses and drags on cells and headers, and the selection they leave.
TEST(GridPointer, Selecting) {
    struct Case {
        const char* name;
        std::function<void(Driver&)> act;
        std::vector<SelRange> want;
    };
    const auto shift = [](Driver& d, auto step) {
        d.shift = true;
        step();
        d.shift = false;
    };
    const auto command = [](Driver& d, auto step) {
        d.command = true;
        step();
        d.command = false;
    };
    const Case cases[] = {
        {"a click", [](Driver& d) { d.click_cell("C3"); }, {cells("C3", "C3")}},
        {"shift-click extends from the active cell",
         [&](Driver& d) {
             d.click_cell("C3");
             shift(d, [&] { d.click_cell("E5"); });
         },
         {cells("C3", "E5")}},
        {"command-click adds a range",
         [&](Driver& d) {
             d.click_cell("C3");
             command(d, [&] { d.click_cell("B7"); });
         },
         {cells("C3", "C3"), cells("B7", "B7")}},
        {"a drag", [](Driver& d) { d.drag(cx(1), cy(1), cx(3), cy(3)); }, {cells("B2", "D4")}},
        {"a drag over the headers keeps the last cell",
         [](Driver& d) { d.drag(cx(1), cy(1), cx(3), kBand); },
         {cells("B2", "C1")}},
        {"a column",
         [](Driver& d) { d.click(cx(3), kBand); },
         {{{0, 3}, {0, 3}, SelKind::Columns}}},
        {"a dragged column header",
         [](Driver& d) { d.drag(cx(3), kBand, cx(5), cy(4)); },
         {{{0, 3}, {0, 5}, SelKind::Columns}}},
        {"command-click on a column, then shift-click",
         [&](Driver& d) {
             d.click(cx(1), kBand);
             command(d, [&] { d.click(cx(3), kBand); });
             shift(d, [&] { d.click(cx(5), kBand); });
         },
         {{{0, 1}, {0, 1}, SelKind::Columns}, {{0, 3}, {0, 5}, SelKind::Columns}}},
        {"shift-click on a column after a cell starts at the column",
         [&](Driver& d) {
             d.click_cell("C3");
             shift(d, [&] { d.click(cx(5), kBand); });
         },
         {{{0, 5}, {0, 5}, SelKind::Columns}}},
        {"a row", [](Driver& d) { d.click(20, cy(4)); }, {{{4, 0}, {4, 0}, SelKind::Rows}}},
        {"a dragged row header",
         [](Driver& d) { d.drag(20, cy(4), 20, cy(2)); },
         {{{4, 0}, {2, 0}, SelKind::Rows}}},
        {"the corner box", [](Driver& d) { d.click(20, kBand); }, {{{0, 0}, {0, 0}, SelKind::All}}},
        {"below the grid nothing",
         [](Driver& d) {
             d.click_cell("C3");
             d.click(cx(1), 700);
         },
         {cells("C3", "C3")}},
        {"a click into a merged range selects it",
         [](Driver& d) {
             d.sheet().add_merge({at("B2"), at("C4")});
             d.click_cell("C3");
         },
         {cells("B2", "C4")}},
        {"shift-click into a merged range reaches its far corner",
         [&](Driver& d) {
             d.sheet().add_merge({at("C3"), at("D5")});
             d.click_cell("A1");
             shift(d, [&] { d.click_cell("C3"); });
         },
         {cells("A1", "D5")}},
        {"a drag into a merged range from below takes its top",
         [](Driver& d) {
             d.sheet().add_merge({at("B2"), at("C4")});
             d.drag(cx(4), cy(7), cx(2), cy(2));
         },
         {cells("E8", "B2")}},
        {"a right click outside the selection selects the cell",
         [](Driver& d) {
             d.drag(cx(1), cy(1), cx(3), cy(3));
             d.click(cx(6), cy(6), input::kButtonRight);
         },
         {cells("G7", "G7")}},
        {"a right click inside the selection keeps it",
         [](Driver& d) {
             d.drag(cx(1), cy(1), cx(3), cy(3));
             d.click(cx(2), cy(2), input::kButtonRight);
         },
         {cells("B2", "D4")}},
        {"a right click on a selected column keeps the columns",
         [](Driver& d) {
             d.drag(cx(1), kBand, cx(3), kBand);
             d.click(cx(2), kBand, input::kButtonRight);
         },
         {{{0, 1}, {0, 3}, SelKind::Columns}}},
        {"a right click on another column selects it",
         [](Driver& d) {
             d.click_cell("B2");
             d.click(cx(4), kBand, input::kButtonRight);
         },
         {{{0, 4}, {0, 4}, SelKind::Columns}}},
        {"a right click on a row",
         [](Driver& d) { d.click(20, cy(6), input::kButtonRight); },
         {{{6, 0}, {6, 0}, SelKind::Rows}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        c.act(d);
        EXPECT_EQ(d.ranges(), c.want);
        EXPECT_FALSE(d.grid().drag_select);
    }
}

// The frame hands each request to its menu in the same frame; each menu is
// closed before the next right click, which an open menu would block.
TEST(GridPointer, MenuRequests) {
    Driver d;
    d.click(cx(2), cy(2), input::kButtonRight);
    EXPECT_FALSE(d.grid().cell_menu);
    ASSERT_TRUE(d.app.cell_menu);
    EXPECT_EQ(*d.app.cell_menu, (input::Vec2{cx(2), cy(2)}));
    d.app.cell_menu.reset();
    d.click(cx(4), kBand, input::kButtonRight);
    ASSERT_TRUE(d.app.header_menu);
    EXPECT_EQ((HeaderRequest{d.app.header_menu->axis, d.app.header_menu->index}),
              (HeaderRequest{Axis::Column, 4}));
    d.app.header_menu.reset();
    d.click(20, cy(6), input::kButtonRight);
    ASSERT_TRUE(d.app.header_menu);
    EXPECT_EQ((HeaderRequest{d.app.header_menu->axis, d.app.header_menu->index}),
              (HeaderRequest{Axis::Row, 6}));
}

// Frozen panes, a scrolled sheet, a hidden column and zoom: presses land on
// the cell or header drawn under the pointer.
TEST(GridPointer, PressesFollowTheDrawnGrid) {
    struct Case {
        const char* name;
        std::function<void(Driver&)> setup;
        float x;
        float y;
        SelRange want;
    };
    const auto frozen = [](Driver& d) {
        d.sheet().frozen_rows = 1;
        d.sheet().frozen_cols = 2;
        d.grid().scroll_x = 10 * kColW;
        d.grid().scroll_y = 100 * kRowH;
    };
    const Case cases[] = {
        {"a frozen column's header", frozen, cx(1), kBand, {{0, 1}, {0, 1}, SelKind::Columns}},
        {"a scrolled column's header", frozen, cx(2), kBand, {{0, 12}, {0, 12}, SelKind::Columns}},
        {"a frozen cell", frozen, cx(0), cy(0), cells("A1", "A1")},
        {"a scrolled cell", frozen, cx(3), cy(1), cells("N102", "N102")},
        {"a frozen row's number", frozen, 20, cy(0), {{0, 0}, {0, 0}, SelKind::Rows}},
        {"a hidden column is skipped",
         [](Driver& d) {
             d.sheet().hidden_cols.insert(1);
             d.grid().cols_changed();
         },
         cx(1), cy(0), cells("C1", "C1")},
        // The cells start at (104, 226) and are 128 x 40.
        {"zoomed in", [](Driver& d) { d.grid().zoom = 2.0f; }, kLeft * 2 + kColW * 4 + 10,
         kTop - 24 + 48 + 80 + 10, cells("C3", "C3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.frame();
        c.setup(d);
        d.click(c.x, c.y);
        EXPECT_EQ(d.grid().current(), c.want);
    }
}

// Column and row edges: a press within 4 points starts a resize, a double
// click fits the column; sizes stop at their least.
TEST(GridPointer, ResizingAndFitting) {
    const float b_edge = kLeft + 2 * kColW;
    {
        Driver d;
        d.move(b_edge + 4, kBand);
        EXPECT_EQ(d.ctx.cursor, ui_core::kCursorResizeEW);
        d.drag(b_edge + 4, kBand, b_edge + 34, kBand);
        EXPECT_NEAR(d.sheet().col_widths.at(1), 8.43f + 30.0f / 7, 1e-4);
        EXPECT_FALSE(d.grid().resize);
        EXPECT_EQ(d.grid().current(), cells("A1", "A1"));
        d.app.doc().undo();
        EXPECT_FALSE(d.sheet().col_widths.contains(1));
    }
    {
        Driver d;
        d.click(b_edge + 5, kBand);  // one point too far
        EXPECT_EQ(d.grid().current(), (SelRange{{0, 2}, {0, 2}, SelKind::Columns}));
        EXPECT_TRUE(d.sheet().col_widths.empty());
    }
    {
        Driver d;
        const float edge = kLeft + 3 * kColW;
        d.drag(edge, kBand, edge - 200, kBand);  // below 24 points
        EXPECT_NEAR(d.sheet().col_widths.at(2), (24 - 5) / 7.0f, 1e-4);
        const float row_edge = kTop + 2 * kRowH;
        d.move(20, row_edge - 3);
        EXPECT_EQ(d.ctx.cursor, ui_core::kCursorResizeNS);
        d.drag(20, row_edge - 3, 20, row_edge - 40);  // below 12 points
        EXPECT_FLOAT_EQ(d.sheet().row_heights.at(1), 9.0f);
    }
    {
        Driver d;
        d.sheet().set_value(at("B1"), CellValue::text("a rather long piece of text"));
        d.double_click(b_edge, kBand);
        EXPECT_FLOAT_EQ(d.sheet().col_widths.at(1), autofit_col_width(d.sheet(), 1));
        EXPECT_GT(d.sheet().col_widths.at(1), 20.0f);
        EXPECT_TRUE(d.app.doc().modified);
        EXPECT_FALSE(d.grid().resize);
    }
}

// The worksheet part of a saved workbook.
std::string sheet_xml(const std::filesystem::path& file) {
    auto archive = xlsx_core::read::Archive::open(file);
    if (!archive) return "no archive: " + archive.error().display();
    auto part = archive->read_part("xl/worksheets/sheet1.xml");
    return part && *part ? **part : "no worksheet";
}

// Where a resize test presses, on the grid as the last frame drew it.
struct Edges {
    float band;         // the column letters' middle
    float numbers;      // the row numbers' middle
    float a_b;          // between columns A and B
    float b_c;          // between columns B and C
    float row_2_below;  // row 2's lower edge
};
Edges edges(Driver& d) {
    const GridState& g = d.grid();
    const Sheet& s = d.sheet();
    return {g.top + g.header_h * g.zoom / 2, g.cells_left() / 2, g.cells_left() + g.col_left(s, 1),
            g.cells_left() + g.col_left(s, 2), g.cells_top() + g.row_top(s, 2)};
}

// The zooms the resize tests run at: 75, 100 and 146 %, each as typed
// and, but 100 %, as the zoom keys reach it (three steps out, four in).
std::vector<float> resize_zooms() {
    GridState out, in;
    for (int k = 0; k < 3; ++k) out.zoom_out();
    for (int k = 0; k < 4; ++k) in.zoom_in();
    return {0.75f, out.zoom, 1.0f, 1.46f, in.zoom};
}

// A press on a column's or row's edge that does not move the pointer, as
// the window delivers it (a press, frames with the button held, the
// release; or a double click's press, release and second press) changes
// nothing at any zoom: the workbook saves as it was read, is not modified
// and has nothing to undo. Column A is stored 8.43 characters wide, as
// other programs store the default; B at the width its text fits to; row 2
// holds a short text at the default height, which fits it.
TEST(GridPointer, APressOnAnEdgeThatDoesNotMoveChangesNothing) {
    using Sequence = std::function<void(Driver&, float, float)>;
    const Sequence held = [](Driver& d, float x, float y) {
        d.press(x, y);
        d.frame();
        d.frame();
        d.release(x, y);
    };
    const Sequence twice = [](Driver& d, float x, float y) { d.double_click(x, y); };
    struct Case {
        const char* name;
        Sequence act;
        float Edges::*x;
        float Edges::*y;
    };
    const Case cases[] = {
        {"a held press on A's right edge", held, &Edges::a_b, &Edges::band},
        {"a double click on B's right edge", twice, &Edges::b_c, &Edges::band},
        {"a held press on row 2's lower edge", held, &Edges::numbers, &Edges::row_2_below},
        {"a double click on row 2's lower edge", twice, &Edges::numbers, &Edges::row_2_below},
    };
    app::testing::TempDir dir("edge_press");
    sheet_model::Workbook wb;
    Sheet& s = wb.sheets[0];
    s.set_value(at("B1"), CellValue::text("abc"));
    s.set_value(at("B2"), CellValue::text("abc"));
    s.col_widths[0] = 8.43f;
    s.col_widths[1] = autofit_col_width(s, 1);
    for (const float zoom : resize_zooms()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at zoom " + std::to_string(zoom));
            const auto file = dir.path() / "book.xlsx";
            ASSERT_TRUE(xlsx_core::write::write_package(wb, file));
            const std::string written = sheet_xml(file);
            ASSERT_NE(written.find("width=\"8.43"), std::string::npos) << written;
            Driver d;
            d.platform().open_answers = {file};
            d.app.action_open();
            d.grid().zoom = zoom;
            d.frame();
            const Sheet read = d.sheet();
            const Edges e = edges(d);
            c.act(d, e.*c.x, e.*c.y);
            EXPECT_FALSE(d.grid().resize);
            EXPECT_FALSE(d.app.doc().modified);
            EXPECT_TRUE(d.app.doc().history.undo_stack.empty());
            EXPECT_EQ(d.sheet().col_widths, read.col_widths);
            EXPECT_EQ(d.sheet().row_heights, read.row_heights);
            EXPECT_EQ(d.sheet().custom_row_heights, read.custom_row_heights);
            // Gone before Ctrl+S, the file there afterwards is the save's.
            std::filesystem::remove(file);
            d.shortcut(U's');
            EXPECT_TRUE(d.platform().messages.empty());
            ASSERT_TRUE(std::filesystem::exists(file));
            EXPECT_EQ(sheet_xml(file), written);
        }
    }
}

// A dragged edge follows the pointer from the size the sheet stores, not
// from the size drawn in whole pixels, and back where it was pressed the
// column or row is exactly as it was; the drag is one step to undo.
TEST(GridPointer, ADraggedEdgeMovesFromTheStoredSize) {
    for (const float zoom : resize_zooms()) {
        SCOPED_TRACE(zoom);
        Driver d;
        d.sheet().col_widths[0] = 8.43f;
        d.grid().cols_changed();
        d.grid().zoom = zoom;
        d.frame();
        const Edges e = edges(d);
        d.press(e.a_b, e.band);
        d.move(e.a_b + 21, e.band);
        EXPECT_NEAR(d.sheet().col_widths.at(0), 8.43f + 21 / zoom / 7, 1e-4);
        d.move(e.a_b, e.band);
        EXPECT_EQ(d.sheet().col_widths.at(0), 8.43f);
        d.release(e.a_b, e.band);

        d.press(e.numbers, e.row_2_below);
        d.move(e.numbers, e.row_2_below + 13);
        EXPECT_NEAR(d.sheet().row_heights.at(1), 15 + 13 / zoom * 0.75f, 1e-4);
        EXPECT_TRUE(d.sheet().custom_row_heights.contains(1));
        d.move(e.numbers, e.row_2_below);
        EXPECT_FALSE(d.sheet().row_heights.contains(1));
        EXPECT_FALSE(d.sheet().custom_row_heights.contains(1));
        d.move(e.numbers, e.row_2_below - 2);
        d.release(e.numbers, e.row_2_below - 2);
        EXPECT_NEAR(d.sheet().row_heights.at(1), 15 - 2 / zoom * 0.75f, 1e-4);

        EXPECT_TRUE(d.app.doc().modified);
        EXPECT_EQ(d.app.doc().history.undo_stack.size(), 2u);
        d.app.doc().undo();
        EXPECT_FALSE(d.sheet().row_heights.contains(1));
        EXPECT_FALSE(d.sheet().custom_row_heights.contains(1));
        EXPECT_EQ(d.sheet().col_widths.at(0), 8.43f);

        // A row its content makes taller than its stored height moves from
        // the height it shows.
        d.sheet().set_value(at("B3"), CellValue::text("Tall"));
        sheet_model::format::CellFormat tall = d.sheet().format(at("B3"));
        tall.size = 30;
        d.sheet().set_format(at("B3"), tall);
        d.grid().content_changed();
        d.frame();
        const float shown = d.grid().row_h(d.sheet(), 2);
        ASSERT_GT(shown, 30 * zoom);
        const float below = d.grid().cells_top() + d.grid().row_top(d.sheet(), 3);
        d.press(e.numbers, below);
        d.move(e.numbers, below + 10);
        EXPECT_NEAR(d.grid().row_h(d.sheet(), 2), shown + 10, 1.0f);
        d.release(e.numbers, below + 10);
    }
}

// Right presses on the first and last device pixel of every column letter
// and row number on screen name that column or row, at every pixel scale
// and zoom, scrolled under frozen panes or not: the pointer step alone,
// frame after frame, as the window's pixels give the pointer.
TEST(GridPointer, HeaderPressesHitTheFirstAndLastPixelAtEveryScale) {
    std::vector<std::string> misses;
    int presses = 0;
    for (const float scale : {1.0f, 1.1f, 1.2f, 1.25f, 1.5f, 2.0f}) {
        for (const float zoom : {0.75f, 1.0f, 1.1f, 1.46f, 2.0f}) {
            for (const bool scrolled : {false, true}) {
                Sheet sheet;
                GridState g;
                g.top = 178;
                g.zoom = zoom;
                g.pixel_scale = scale;
                if (scrolled) {
                    sheet.frozen_rows = 1;
                    sheet.frozen_cols = 1;
                    g.scroll_x = 100.3f;
                    g.scroll_y = 57.7f;
                }
                ui_core::Context ctx;
                ctx.pixel_scale = scale;
                const Viewport vp{1100, 670};
                const auto hit = [&](float x, float y, HeaderRequest want) {
                    ++presses;
                    g.header_menu.reset();
                    input::Input in;
                    in.pressed = {input::kButtonRight};
                    in.held = {input::kButtonRight};
                    in.pointer = {x, y};
                    handle_pointer(ctx, g, sheet, in, vp);
                    if (g.header_menu == want) return;
                    misses.push_back("scale " + std::to_string(scale) + " zoom " +
                                     std::to_string(zoom) + (scrolled ? " scrolled" : "") +
                                     (want.axis == Axis::Column ? " column " : " row ") +
                                     std::to_string(want.index) + " at " + std::to_string(x) +
                                     ", " + std::to_string(y));
                };
                // A band's first and last device pixel, where they show: not
                // behind the frozen panes (a scrolled band may start there)
                // nor past the grid's end.
                const auto pixels = [&](const Band& b, uint32_t frozen, float frozen_end,
                                        float end) {
                    std::vector<float> out;
                    const long first = std::lround(b.start * scale);
                    const long last = std::lround((b.start + b.size) * scale) - 1;
                    for (const long p : {first, last}) {
                        const float at = static_cast<float>(p) / scale;
                        if (b.index >= frozen && at < frozen_end) continue;
                        if (at < end) out.push_back(at);
                    }
                    return out;
                };
                const float left = g.cells_left();
                const float top = g.cells_top();
                for (const Band& b : g.visible_columns(sheet, vp.width)) {
                    const uint32_t frozen = sheet.frozen_cols;
                    for (const float x :
                         pixels(b, frozen, left + g.col_left(sheet, frozen), vp.width))
                        hit(x, g.top + 1, {Axis::Column, b.index});
                }
                for (const Band& b : g.visible_rows(sheet, vp.bottom)) {
                    const uint32_t frozen = sheet.frozen_rows;
                    for (const float y :
                         pixels(b, frozen, top + g.row_top(sheet, frozen), vp.bottom))
                        hit(left / 2, y, {Axis::Row, b.index});
                }
            }
        }
    }
    EXPECT_GT(presses, 1000);
    const size_t missed = misses.size();
    misses.resize(std::min<size_t>(missed, 5));
    EXPECT_EQ(missed, 0u) << "of " << presses << ", first " << ::testing::PrintToString(misses);
}

// A double click on a row's edge fits the row to its content: a row stored
// at that height already (or at the default height without one stored),
// growing with its content, is left as it is, with nothing to undo and the
// workbook not modified; one of a custom height takes the fitted height,
// as a change.
TEST(GridPointer, FittingARowThatFitsChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Sheet&)> setup;
        bool changes;
    };
    const Case cases[] = {
        {"empty, at the default height", [](Sheet&) {}, false},
        {"a short text", [](Sheet& s) { s.set_value(at("B2"), CellValue::text("short")); }, false},
        {"stored at the height it fits to",
         [](Sheet& s) {
             s.set_value(at("B2"), CellValue::text("short"));
             s.row_heights.set(1, autofit_row_height(s, 1));
         },
         false},
        {"a taller custom height",
         [](Sheet& s) {
             s.set_value(at("B2"), CellValue::text("short"));
             s.row_heights.set(1, 45);
             s.custom_row_heights.insert(1);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        c.setup(d.sheet());
        d.grid().rows_changed();
        d.frame();
        const Sheet before = d.sheet();
        const float edge = kTop + kRowH + d.grid().row_h(d.sheet(), 1);  // row 2's bottom
        d.double_click(20, edge);
        EXPECT_EQ(d.app.doc().modified, c.changes);
        EXPECT_EQ(d.app.doc().history.undo_stack.size(), c.changes ? 1u : 0u);
        EXPECT_FALSE(d.grid().resize);
        if (!c.changes) {
            EXPECT_EQ(d.sheet().row_heights, before.row_heights);
            continue;
        }
        EXPECT_FALSE(d.sheet().custom_row_heights.contains(1));
        EXPECT_LT(d.sheet().row_heights.at(1), 45.0f);
        d.app.doc().undo();
        EXPECT_FLOAT_EQ(d.sheet().row_heights.at(1), 45.0f);
        EXPECT_TRUE(d.sheet().custom_row_heights.contains(1));
    }
}

// The fill handle: dragged from 1, 3 down to row 5 it fills 5, 7, 9;
// released inside the selection it fills nothing.
TEST(GridPointer, FillHandle) {
    Driver d;
    d.enter_values("A1", {"1", "3"});
    d.drag(cx(0), cy(0), cx(0), cy(1));
    const float hx = kLeft + kColW;
    const float hy = kTop + 2 * kRowH;
    d.move(hx, hy);
    EXPECT_EQ(d.ctx.cursor, ui_core::kCursorCrosshair);
    d.drag(hx, hy, cx(0), cy(0));
    EXPECT_EQ(d.sheet().cells.size(), 2u);
    d.drag(hx, hy, cx(0), cy(4));
    EXPECT_EQ(d.shown("A3"), "5");
    EXPECT_EQ(d.shown("A4"), "7");
    EXPECT_EQ(d.shown("A5"), "9");
    EXPECT_FALSE(d.grid().fill_drag);
}

// While a formula can point, clicks and drags write references and leave
// the selection alone; otherwise a click commits the edit.
TEST(GridPointer, PointingAndCommitting) {
    Driver d;
    d.click_cell("C1");
    d.type("=A1+");
    d.click_cell("B3");
    EXPECT_EQ(d.grid().editing->text, "=A1+B3");
    EXPECT_EQ(d.grid().current(), cells("C1", "C1"));
    d.drag(cx(1), cy(3), cx(3), cy(5));
    EXPECT_EQ(d.grid().editing->text, "=A1+B4:D6");
    d.drag(cx(0), cy(6), cx(2), cy(0));  // ends over the edited cell: not pointed
    EXPECT_EQ(d.grid().editing->text, "=A1+A4:B7");
    d.type("*2");
    d.click_cell("E5");  // cannot point: commits and selects
    EXPECT_FALSE(d.grid().editing);
    EXPECT_EQ(d.sheet().value(at("C1")).edit_string(), "=A1+A4:B7*2");
    EXPECT_EQ(d.grid().current(), cells("E5", "E5"));
}

// Every way the selection leaves the edited cell stores the typed text
// first.
TEST(GridPointer, SelectionChangesCommitTheEdit) {
    struct Case {
        const char* name;
        std::function<void(Driver&)> leave;
    };
    const Case cases[] = {
        {"a click on a cell", [](Driver& d) { d.click_cell("D4"); }},
        {"a column header", [](Driver& d) { d.click(cx(3), kBand); }},
        {"a row header", [](Driver& d) { d.click(20, cy(3)); }},
        {"the corner box", [](Driver& d) { d.click(20, kBand); }},
        {"a right click elsewhere", [](Driver& d) { d.click(cx(3), cy(3), input::kButtonRight); }},
        {"a right click on a header", [](Driver& d) { d.click(20, cy(5), input::kButtonRight); }},
        {"the fill handle",
         [](Driver& d) { d.drag(kLeft + 2 * kColW, kTop + 2 * kRowH, cx(1), cy(3)); }},
        {"an arrow", [](Driver& d) { d.key(input::kKeyDown); }},
        {"shift and an arrow",
         [](Driver& d) {
             d.shift = true;
             d.key(input::kKeyRight);
             d.shift = false;
         }},
        {"tab", [](Driver& d) { d.key(input::kKeyTab); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.click_cell("B2");
        d.type("typed");
        c.leave(d);
        EXPECT_FALSE(d.grid().editing);
        EXPECT_EQ(d.sheet().value(at("B2")), CellValue::text("typed"));
    }
    // A right click inside the selection leaves the editor open; the commit
    // is one undo step.
    Driver d;
    d.click_cell("B2");
    d.type("typed");
    d.click(cx(1), cy(1), input::kButtonRight);
    ASSERT_TRUE(d.grid().editing);
    EXPECT_EQ(d.grid().editing->text, "typed");
    d.app.cell_menu.reset();  // the menu it opened would block the next click
    d.click_cell("C2");
    EXPECT_EQ(d.sheet().value(at("B2")), CellValue::text("typed"));
    d.app.doc().undo();
    EXPECT_TRUE(d.sheet().cells.empty());
}

// A click in the open editor places the caret from last frame's
// measurements; a drag selects text; a double click opens the editor on a
// cell's content.
TEST(GridPointer, CaretAndDoubleClick) {
    Driver d;
    d.sheet().set_value(at("B2"), CellValue::text("hello world"));
    d.double_click(cx(1), cy(1));
    ASSERT_TRUE(d.grid().editing);
    EXPECT_EQ(d.grid().editing->text, "hello world");
    EXPECT_TRUE(d.grid().editing->edit_mode);
    EXPECT_EQ(d.grid().editing->caret, 11u);
    d.move(cx(1), cy(1));
    EXPECT_EQ(d.ctx.cursor, ui_core::kCursorText);
    d.move(cx(3), cy(3));
    EXPECT_EQ(d.ctx.cursor, ui_core::kCursorCell);
    // The text is wider than B2: the editor's box has grown over C2, where
    // the pointer and a press are the editor's too.
    const float over_c2 = kLeft + 2 * kColW + 4;
    d.move(over_c2, cy(1));
    EXPECT_EQ(d.ctx.cursor, ui_core::kCursorText);
    d.click(over_c2, cy(1));
    ASSERT_TRUE(d.grid().editing);
    EXPECT_GT(d.grid().editing->caret, 6u);
    EXPECT_LT(d.grid().editing->caret, 11u);
    EXPECT_EQ(d.grid().anchor, at("B2"));
    d.move(cx(3), cy(1));
    EXPECT_EQ(d.ctx.cursor, ui_core::kCursorCell);

    const float text_left = kLeft + kColW + 4;
    d.click(text_left - 2, cy(1));
    EXPECT_EQ(d.grid().editing->caret, 0u);
    d.drag(text_left + 1, cy(1), text_left + 200, cy(1));
    const Editing& e = *d.grid().editing;
    EXPECT_EQ(e.sel_anchor, 0u);
    EXPECT_EQ(e.caret, 11u);
    EXPECT_FALSE(d.grid().caret_drag);
    d.type("bye");
    EXPECT_EQ(d.grid().editing->text, "bye");
}

// Pointing on another sheet while editing a cell of the first: the
// reference is qualified, and committing stores it in its own sheet and
// returns there.
TEST(GridPointer, PointingAcrossSheets) {
    Driver d;
    d.app.doc().workbook.sheets.emplace_back("Q1 Data");
    d.click_cell("A1");
    d.type("=");
    d.app.doc().workbook.active_index = 1;
    d.frame();
    d.click_cell("B2");
    EXPECT_EQ(d.grid().editing->text, "='Q1 Data'!B2");
    d.key(input::kKeyEnter);
    EXPECT_FALSE(d.grid().editing);
    EXPECT_EQ(d.app.doc().workbook.active_index, 0u);
    EXPECT_EQ(d.sheet(0).value(at("A1")).edit_string(), "='Q1 Data'!B2");
    EXPECT_TRUE(d.sheet(1).cells.empty());
    EXPECT_EQ(d.grid().current(), cells("A1", "A1"));
}

TEST(GridPointer, TypingASumShowsItsResult) {
    Driver d;
    d.enter_values("A1", {"1", "2", "3", "=SUM(A1:A3)"});
    d.frame();
    EXPECT_EQ(d.shown("A4"), "6");
    EXPECT_TRUE(std::ranges::any_of(d.texts("6"), [](const auto* t) {
        return t->rect.x >= kLeft && t->rect.y >= kTop + 3 * kRowH - 1;
    }));
    EXPECT_EQ(d.grid().current(), cells("A5", "A5"));
}

// While an overlay holds the input the grid ignores presses and keys, yet
// still draws.
TEST(GridPointer, AnOverlayHoldsTheInput) {
    Driver d;
    d.app.confirm = Confirm{"Delete sheet", "Delete?", "Delete", Confirm::DeleteSheet{0}};
    d.click_cell("C3");
    d.key(input::kKeyDown);
    d.type("x");
    EXPECT_EQ(d.grid().current(), cells("A1", "A1"));
    EXPECT_FALSE(d.grid().editing);
    EXPECT_TRUE(d.text("A"));
}

}  // namespace
}  // namespace app::grid
