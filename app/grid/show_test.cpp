#include "app/grid/show.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "app/grid/editor.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::format::BorderStyle;
using sheet_model::format::Rgb;
using sheet_model::value::CellValue;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

constexpr float kColW = 64.0f;  // 64.01 on whole pixels

// The grid in a 1000 x 700 window, 100 points below the window's top and
// 50 above its bottom: cells start at (52, 124), the grid ends at 650.
class Grid : public ::testing::Test {
  protected:
    ui_core::Context ctx;
    GridState g;
    Sheet sheet;

    Grid() {
        g.top = 100;
        g.bottom_inset = 50;
    }

    void frame(input::Input in = {}) {
        ctx.begin_frame(std::move(in), 1000, 700);
        show(ctx, g, sheet);
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& c : ctx.draw.cmds)
            if (const T* t = std::get_if<T>(&c)) out.push_back(*t);
        return out;
    }
    std::vector<Rect> rects_of(Color c) const {
        std::vector<Rect> out;
        for (const auto& r : all<draw::RectCmd>())
            if (r.color == c) out.push_back(r.rect);
        return out;
    }
    std::vector<Rect> outlines_of(Color c) const {
        std::vector<Rect> out;
        for (const auto& r : all<draw::BorderCmd>())
            if (r.color == c && r.width == 2.0f) out.push_back(r.rect);
        return out;
    }
    bool drew_text(std::string_view s) const {
        return std::ranges::any_of(all<draw::TextCmd>(),
                                   [&](const auto& t) { return t.text == s; });
    }
    Color theme(std::size_t k) const { return ctx.theme.color(k); }

    // A text command with the clip it is drawn in: the nested clips of the
    // draw list intersected, the window without one.
    struct Shown {
        draw::TextCmd cmd;
        Rect clip;
    };
    std::vector<Shown> texts_with_clips() const {
        std::vector<Shown> out;
        std::vector<Rect> stack{{0, 0, 1000, 700}};
        for (const auto& c : ctx.draw.cmds) {
            if (const auto* push = std::get_if<draw::PushClipCmd>(&c)) {
                const Rect a = stack.back(), b = push->rect;
                const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
                stack.push_back({x, y, std::max(std::min(a.x + a.w, b.x + b.w) - x, 0.0f),
                                 std::max(std::min(a.y + a.h, b.y + b.h) - y, 0.0f)});
            } else if (std::holds_alternative<draw::PopClipCmd>(c)) {
                stack.pop_back();
            } else if (const auto* t = std::get_if<draw::TextCmd>(&c)) {
                out.push_back({*t, stack.back()});
            }
        }
        return out;
    }
    std::vector<Shown> shown(std::string_view text) const {
        std::vector<Shown> out;
        for (auto& t : texts_with_clips())
            if (t.cmd.text == text) out.push_back(t);
        return out;
    }
    // Position of the first command drawing `text`, in draw-list order.
    std::ptrdiff_t text_index(std::string_view text) const {
        for (std::size_t i = 0; i < ctx.draw.cmds.size(); ++i) {
            const auto* t = std::get_if<draw::TextCmd>(&ctx.draw.cmds[i]);
            if (t && t->text == text) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
};

// Rectangles built from sums of column widths, compared within float error.
bool near(Rect a, Rect b) {
    return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f &&
           std::abs(a.w - b.w) < 1e-3f && std::abs(a.h - b.h) < 1e-3f;
}
bool has(const std::vector<Rect>& rects, Rect r) {
    return std::ranges::any_of(rects, [&](Rect x) { return near(x, r); });
}

input::Input with_command(char32_t c) {
    input::Input in;
    in.command = true;
    in.chars.push_back(c);
    return in;
}

TEST_F(Grid, ZoomKeysPinchAndCommandWheel) {
    struct Case {
        const char* name;
        float zoom, sx, sy;
        input::Input in;
        float want_zoom, want_sx, want_sy;
    };
    input::Input pinch;
    pinch.pinch = 0.25f;
    pinch.pointer = {52 + 2 * kColW + 10, 124 + 60 + 5};  // inside C4
    input::Input wheel_100;
    wheel_100.command = true;
    wheel_100.scroll = {0, 100};
    wheel_100.pointer = {0, 100};  // sheet point (-52, -24): the scroll stays 0
    input::Input wheel_1000 = wheel_100;
    wheel_1000.scroll = {0, 1000};
    const std::vector<Case> cases = {
        {"Command = at the largest zoom", 3.0f, 10, 10, with_command(U'='), 3.0f, 10, 10},
        {"Command + zooms in", 1.0f, 100, 0, with_command(U'+'), 1.1f, 110, 0},
        {"Command - zooms out", 1.1f, 110, 0, with_command(U'-'), 1.0f, 100, 0},
        {"Command _ zooms out", 1.1f, 0, 0, with_command(U'_'), 1.0f, 0, 0},
        {"Command 0 resets", 2.0f, 400, 200, with_command(U'0'), 1.0f, 200, 100},
        {"Command-wheel of 100", 1.0f, 0, 0, wheel_100, 1.15f, 0, 0},
        {"Command-wheel of 1000 at most doubles", 1.0f, 0, 0, wheel_1000, 2.0f, 0, 0},
    };
    for (const Case& c : cases) {
        g.zoom = c.zoom;
        g.scroll_x = c.sx;
        g.scroll_y = c.sy;
        frame(c.in);
        EXPECT_FLOAT_EQ(g.zoom, c.want_zoom) << c.name;
        EXPECT_NEAR(g.scroll_x, c.want_sx, 1e-3) << c.name;
        EXPECT_NEAR(g.scroll_y, c.want_sy, 1e-3) << c.name;
    }
    // A pinch keeps the cell under the pointer.
    g.zoom = 1.0f;
    g.scroll_x = g.scroll_y = 0;
    const auto before = g.cell_at(sheet, pinch.pointer.x, pinch.pointer.y);
    frame(pinch);
    EXPECT_FLOAT_EQ(g.zoom, 1.25f);
    EXPECT_EQ(g.cell_at(sheet, pinch.pointer.x, pinch.pointer.y), before);
    EXPECT_EQ(before, Coord(3, 2));
}

TEST_F(Grid, TheWheelScrollsButNotBelowTheGridNorUnderAnOverlay) {
    input::Input wheel;
    wheel.scroll = {-30, -45};
    wheel.pointer = {300, 300};
    frame(wheel);
    EXPECT_FLOAT_EQ(g.scroll_x, 30);
    EXPECT_FLOAT_EQ(g.scroll_y, 45);
    wheel.scroll = {100, 100};
    frame(wheel);
    EXPECT_FLOAT_EQ(g.scroll_x, 0);
    EXPECT_FLOAT_EQ(g.scroll_y, 0);

    wheel.scroll = {0, -40};
    wheel.pointer = {300, 650};  // the status bar, below the grid
    frame(wheel);
    EXPECT_FLOAT_EQ(g.scroll_y, 0);
    wheel.pointer = {300, 99};  // the bands above the grid
    frame(wheel);
    EXPECT_FLOAT_EQ(g.scroll_y, 0);
    wheel.command = true;  // nor does it zoom there
    frame(wheel);
    EXPECT_FLOAT_EQ(g.zoom, 1.0f);
    wheel.command = false;

    // A dialog holds the input: no scroll, no zoom, yet the grid is drawn.
    wheel.pointer = {300, 300};
    ctx.begin_frame(wheel, 1000, 700);
    ctx.modal_block = true;
    show(ctx, g, sheet);
    EXPECT_FLOAT_EQ(g.scroll_y, 0);
    ctx.begin_frame(with_command(U'='), 1000, 700);
    ctx.modal_block = true;
    show(ctx, g, sheet);
    EXPECT_FLOAT_EQ(g.zoom, 1.0f);
    EXPECT_TRUE(drew_text("A"));
}

TEST_F(Grid, AScrollRequestIsTakenOnce) {
    g.scroll_to = Coord{200, 30};
    frame();
    EXPECT_FALSE(g.scroll_to);
    EXPECT_GT(g.scroll_y, 3000);
    EXPECT_GT(g.scroll_x, 1000);
    EXPECT_TRUE(drew_text("201"));
    EXPECT_TRUE(drew_text("AE"));
}

TEST_F(Grid, AWrappedCellGrowsItsRowFromTheNextFrameOn) {
    sheet.set_value({1, 0}, CellValue::text("a text long enough to wrap over three lines"));
    auto f = sheet.format({1, 0});
    f.wrap = true;
    sheet.set_format({1, 0}, f);
    frame();
    EXPECT_TRUE(ctx.repaint);  // asks for the frame that counts its lines
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1), 20);
    // The renderer measured three lines.
    for (const auto& t : all<draw::TextCmd>()) {
        if (t.wrap_width) ctx.set_text_metrics(draw::text_key_rich(t), {{}, 3});
    }
    frame();
    EXPECT_TRUE(ctx.repaint);  // asks for the frame that lays it out
    // Three lines at their pitch (1.3 times the text's 13 points without a
    // text engine) and the margins, not three rows of the default height;
    // a row grown for its text is drawn at whole pixels, rounded up, its
    // margins at least their least pixels clear of the gridlines.
    const float grown = std::ceil(3 * 13 * 1.3f + 2 * row_text_margin(1, 1) - 1e-3f);
    EXPECT_NEAR(g.row_h(sheet, 1), grown, 0.01f);
    frame();
    EXPECT_FALSE(ctx.repaint);
    // The row header follows.
    bool found = false;
    for (const auto& t : all<draw::TextCmd>())
        if (t.text == "2") found = t.rect.y == 144 && std::abs(t.rect.h - grown) < 0.01f;
    EXPECT_TRUE(found);
}

TEST_F(Grid, OnlyTheVisibleRowsAndColumnsAreDrawn) {
    for (std::uint32_t r = 0; r < 60000; ++r) {
        for (std::uint32_t c = 0; c < 10; ++c) sheet.set_value({r, c}, CellValue::number(c));
    }
    g.scroll_y = 20 * 50000;
    frame();
    // Rows 50001 .. 50027 fit between 124 and 650; columns A to O, of
    // which A to J hold numbers.
    std::size_t cells = 0;
    std::vector<std::string> row_labels;
    for (const auto& t : all<draw::TextCmd>()) {
        if (t.rect.x >= 52 && t.rect.y >= 124) ++cells;
        if (t.rect.x == 0 && t.rect.y >= 124) row_labels.push_back(t.text);
    }
    EXPECT_EQ(cells, 27u * 10u);
    ASSERT_EQ(row_labels.size(), 27u);
    EXPECT_EQ(row_labels.front(), "50001");
    EXPECT_EQ(row_labels.back(), "50027");
}

TEST_F(Grid, ABorderBetweenTwoCellsIsDrawnOnce) {
    auto f = sheet.format({0, 1});
    f.borders.left = {{BorderStyle::Thin, Rgb{0xC0, 0, 0}}};
    sheet.set_format({0, 1}, f);
    frame();
    const auto lines = rects_of(rgba(0xC00000));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Rect{52 + kColW, 124, 1, 20}));

    // The default colour is drawn in the theme's border colour. A bottom
    // border is the top edge of the cell below, drawn below the grid line;
    // on the last row on screen it is drawn above it.
    f = sheet.format({3, 3});
    f.borders.bottom = {{BorderStyle::Medium, Rgb{0x44, 0x4A, 0x55}}};
    sheet.set_format({3, 3}, f);
    sheet.set_format({26, 3}, f);  // row 27, the last one on screen
    frame();
    const auto theirs = rects_of(theme(15));
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_FLOAT_EQ(theirs[0].y, 124 + 80);
    EXPECT_FLOAT_EQ(theirs[0].h, 2);
    EXPECT_FLOAT_EQ(theirs[1].y, 124 + 27 * 20 - 2);
}

TEST_F(Grid, AMergedRangeIsDrawnOnceFromItsVisibleRectangle) {
    sheet.set_value({1, 1}, CellValue::text("merged"));
    sheet.add_merge({{1, 1}, {4, 2}});
    sheet.frozen_rows = 2;
    g.scroll_y = 40;  // rows 3 and 4 scrolled under the frozen ones
    frame();
    std::size_t seen = 0;
    for (const auto& t : all<draw::TextCmd>()) seen += t.text == "merged";
    EXPECT_EQ(seen, 1u);
    // The merge's top-left row is frozen: drawn from the frozen pane, down
    // to where its last row shows below the frozen rows.
    const Rect r = *g.merged_screen_rect(sheet, {{1, 1}, {4, 2}}, 1000, 650);
    EXPECT_FLOAT_EQ(r.y, 144);
    EXPECT_FLOAT_EQ(r.h, 40);
}

TEST_F(Grid, AMergeAcrossTheFrozenEdgesIsDrawnWholeOverBothPanes) {
    const Color fill = rgba(0xFFE699);
    sheet.frozen_rows = 1;
    sheet.frozen_cols = 1;
    sheet.set_value({0, 0}, CellValue::text("Title"));
    auto f = sheet.format({0, 0});
    f.fill = Rgb{0xFF, 0xE6, 0x99};
    f.h_align = sheet_model::format::HAlign::Center;
    sheet.set_format({0, 0}, f);
    sheet.add_merge({{0, 0}, {1, 4}});  // A1:E2 over both frozen edges
    struct Case {
        const char* name;
        float sx, sy;
        float w, h;  // the merge as the panes show it, from (52, 124)
    };
    const Case cases[] = {
        {"unscrolled", 0, 0, 5 * kColW, 40},
        {"columns scrolled", 100, 0, 5 * kColW - 100, 40},
        {"rows scrolled", 0, 10, 5 * kColW, 30},
        {"scrolled part behind the frozen panes", 1000, 50, kColW, 20},
    };
    for (const Case& c : cases) {
        g.scroll_x = c.sx;
        g.scroll_y = c.sy;
        frame();
        const Rect want{52, 124, c.w, c.h};
        // One fill over every merged cell that shows, no cell of its own.
        const auto fills = rects_of(fill);
        ASSERT_EQ(fills.size(), 1u) << c.name;
        EXPECT_TRUE(near(fills[0], want)) << c.name;
        std::vector<Rect> gridlines;
        for (const auto& b : all<draw::BorderCmd>()) gridlines.push_back(b.rect);
        EXPECT_FALSE(has(gridlines, {52 + kColW, 124, kColW, 20})) << c.name;
        // The text once, centred over the whole of it, and not cut at the
        // frozen edges.
        const auto title = shown("Title");
        ASSERT_EQ(title.size(), 1u) << c.name;
        EXPECT_TRUE(near(title[0].cmd.rect, {56, 125, c.w - 8, c.h - 2})) << c.name;
        EXPECT_EQ(title[0].cmd.align, draw::kAlignCenter) << c.name;
        EXPECT_TRUE(near(title[0].clip, want)) << c.name;
    }
}

TEST_F(Grid, LeftTextInAFrozenColumnRunsOnPastTheFrozenEdge) {
    sheet.frozen_cols = 1;
    const std::string note = "a long note in the frozen column";
    sheet.set_value({2, 0}, CellValue::text(note));
    // Scrolled by 200, the sheet from x 264 on shows at the frozen edge:
    // E from 8 points into it, then F, G... C and D lie behind column A.
    struct Case {
        const char* name;
        float sx;
        std::uint32_t stop;  // the column holding a value in row 3
        float right;         // where the text's clip ends
    };
    const Case cases[] = {
        {"into B", 0, 2, 52 + 2 * kColW},
        {"past columns behind the frozen one", 200, 2, 52 + 6 * kColW - 200},
        {"stopped by G", 200, 6, 52 + 6 * kColW - 200},
        {"stopped by F", 200, 5, 52 + 5 * kColW - 200},
        {"stopped at the frozen edge by E", 200, 4, 52 + kColW},
        {"to the window's edge", 200, 40, 1000},
    };
    for (const Case& c : cases) {
        sheet.cells.clear();
        sheet.set_value({2, 0}, CellValue::text(note));
        sheet.set_value({2, c.stop}, CellValue::number(1));
        if (c.stop != 6) sheet.set_value({2, 6}, CellValue::number(1));
        if (c.stop == 40) sheet.set_value({2, 6}, {});
        g.scroll_x = c.sx;
        frame();
        const auto t = shown(note);
        ASSERT_EQ(t.size(), 1u) << c.name;
        EXPECT_TRUE(near(t[0].clip, {52, 164, c.right - 52, 20})) << c.name;
        EXPECT_TRUE(near(t[0].cmd.rect, {56, 165, kColW - 8, 18})) << c.name;
    }
}

TEST_F(Grid, GridlinesLeaveOutTheSidesThatOverflowingTextCrosses) {
    const std::string text = "overflowing text";
    sheet.set_value({0, 0}, CellValue::text(text));
    const Color line = theme(14);
    const auto borders = [&] {
        std::vector<Rect> out;
        for (const auto& b : all<draw::BorderCmd>())
            if (b.color == line && b.width == 1.0f) out.push_back(b.rect);
        return out;
    };
    const Rect a1{52, 124, kColW, 20}, b1{52 + kColW, 124, kColW, 20};
    for (const std::uint32_t frozen : {0u, 1u}) {
        sheet.frozen_cols = frozen;
        ctx.text_metrics.clear();
        frame();
        // Not measured yet: flagged, its width guessed meanwhile.
        auto t = shown(text);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_TRUE(t[0].cmd.measure);
        // Measured 100 points wide, it ends at 156, inside B1.
        ctx.set_text_metrics(draw::text_key_rich(t[0].cmd), {{{0, 0}, {text.size(), 100.0f}}, 1});
        frame();
        EXPECT_FALSE(shown(text)[0].cmd.measure) << frozen;
        // A1 and B1 lose the line between them, B1 keeps its right side,
        // C1 and A2 have their whole gridline.
        const auto sides = rects_of(line);
        EXPECT_FALSE(has(borders(), a1)) << frozen;
        EXPECT_FALSE(has(borders(), b1)) << frozen;
        EXPECT_TRUE(has(sides, {52, 124, kColW, 1})) << frozen;
        EXPECT_TRUE(has(sides, {52, 143, kColW, 1})) << frozen;
        EXPECT_TRUE(has(sides, {52, 124, 1, 20})) << frozen;
        EXPECT_FALSE(has(sides, {52 + kColW - 1, 124, 1, 20})) << frozen;
        EXPECT_FALSE(has(sides, {52 + kColW, 124, 1, 20})) << frozen;
        EXPECT_TRUE(has(sides, {52 + 2 * kColW - 1, 124, 1, 20})) << frozen;
        EXPECT_TRUE(has(borders(), {52 + 2 * kColW, 124, kColW, 20})) << frozen;
        EXPECT_TRUE(has(borders(), {52, 144, kColW, 20})) << frozen;
    }
    // Measured two and a half columns wide, it crosses B1 whole: neither of
    // B1's sides is drawn, C1 keeps only its right side.
    sheet.frozen_cols = 0;
    ctx.set_text_metrics(draw::text_key_rich(shown(text)[0].cmd),
                         {{{0, 0}, {text.size(), 2.5f * kColW}}, 1});
    frame();
    {
        const auto sides = rects_of(line);
        EXPECT_FALSE(has(borders(), b1));
        EXPECT_FALSE(has(sides, {52 + 2 * kColW - 1, 124, 1, 20}));
        EXPECT_FALSE(has(sides, {52 + 2 * kColW, 124, 1, 20}));
        EXPECT_TRUE(has(sides, {52 + 2 * kColW, 124, kColW, 1}));
        EXPECT_TRUE(has(sides, {52 + 3 * kColW - 1, 124, 1, 20}));
    }
    // A value in B1 stops the text: every gridline is whole.
    sheet.set_value({0, 1}, CellValue::number(2));
    frame();
    EXPECT_TRUE(has(borders(), a1));
    EXPECT_TRUE(has(borders(), b1));
}

// Left-aligned text runs on into empty neighbours whatever their
// formatting, and shows over their fill as over an empty cell: every
// background is drawn before any text. Also from a frozen column into a
// filled neighbour in the scrolled pane.
TEST_F(Grid, TextRunningOnShowsOverTheFillOfAnEmptyNeighbour) {
    const std::string text = "a sentence running on over its neighbours";
    const Color fill = rgba(0xFFE699);
    sheet.set_value({0, 0}, CellValue::text(text));
    for (const std::uint32_t col : {1u, 2u}) {
        auto f = sheet.format({0, col});
        f.fill = Rgb{0xFF, 0xE6, 0x99};
        sheet.set_format({0, col}, f);
    }
    sheet.set_value({2, 0}, CellValue::text("note"));
    sheet.set_note({2, 1}, {"", "a note on an empty neighbour"});
    for (const std::uint32_t frozen : {0u, 1u}) {
        sheet.frozen_cols = frozen;
        frame();
        const auto t = shown(text);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_GT(t[0].clip.x + t[0].clip.w, 52 + 3 * kColW - 1) << frozen;  // runs over B1, C1
        std::ptrdiff_t last_fill = -1;
        for (std::size_t i = 0; i < ctx.draw.cmds.size(); ++i) {
            const auto* r = std::get_if<draw::RectCmd>(&ctx.draw.cmds[i]);
            if (r && r->color == fill) last_fill = static_cast<std::ptrdiff_t>(i);
        }
        ASSERT_GE(last_fill, 0);
        EXPECT_GT(text_index(text), last_fill) << frozen;
        // A neighbour's note marker still lies over text running into it.
        std::ptrdiff_t marker = -1;
        for (std::size_t i = 0; i < ctx.draw.cmds.size(); ++i) {
            const auto* r = std::get_if<draw::RectCmd>(&ctx.draw.cmds[i]);
            if (r && r->color == rgba(0xD03030)) marker = static_cast<std::ptrdiff_t>(i);
        }
        EXPECT_GT(marker, text_index("note")) << frozen;
    }
}

// A cell's own borders are drawn whatever its neighbours' visibility: with
// the row below and the column right of a boxed cell hidden, its bottom and
// right sides are drawn on the lines it shares with the cells shown next
// to it; a border on a hidden cell is not.
TEST_F(Grid, ACellsBordersShowBesideHiddenRowsAndColumns) {
    const sheet_model::format::Edge red = {{BorderStyle::Thin, Rgb{0xC0, 0, 0}}};
    auto f = sheet.format({1, 1});
    f.borders.top = f.borders.right = f.borders.bottom = f.borders.left = red;
    sheet.set_format({1, 1}, f);
    auto hidden = sheet.format({2, 1});
    hidden.borders.bottom = {{BorderStyle::Thick, Rgb{0xC0, 0, 0}}};
    sheet.set_format({2, 1}, hidden);
    sheet.hidden_rows.insert(2);
    sheet.hidden_cols.insert(2);
    frame();
    const auto lines = rects_of(rgba(0xC00000));
    const float x = 52 + kColW, y = 144;
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_TRUE(has(lines, {x, y, kColW, 1}));       // top
    EXPECT_TRUE(has(lines, {x, y, 1, 20}));          // left
    EXPECT_TRUE(has(lines, {x, y + 20, kColW, 1}));  // bottom, on the top of row 4
    EXPECT_TRUE(has(lines, {x + kColW, y, 1, 20}));  // right, on the left of column D
}

TEST_F(Grid, TheEditorsBoxGrowsOverItsNeighboursWithItsText) {
    const std::string text = "a text longer than its cell";
    struct Case {
        const char* name;
        std::uint32_t frozen;
        float measured;  // the text's measured width
        float w;         // the box's width
    };
    const Case cases[] = {
        {"longer than the cell", 0, 150, 158},
        {"from a frozen column into the scrolled ones", 2, 150, 158},
        {"shorter than the cell", 0, 20, kColW},
        {"wider than the window", 0, 2000, 1000 - 52 - kColW},
    };
    for (const Case& c : cases) {
        sheet = {};
        sheet.frozen_cols = c.frozen;
        sheet.set_value({1, 2}, CellValue::text("neighbour"));  // C2, under the box
        g.anchor = g.cursor = {1, 1};
        begin_edit(g, sheet, text);
        ctx.text_metrics.clear();
        frame();
        auto t = shown(text);
        ASSERT_EQ(t.size(), 1u) << c.name;
        ctx.set_text_metrics(draw::text_key_rich(t[0].cmd),
                             {{{0, 0}, {text.size(), c.measured}}, 1});
        frame();
        const Rect box{52 + kColW, 144, c.w, 20};
        // The background under all of it, drawn over the neighbour.
        EXPECT_TRUE(has(rects_of(theme(18)), box)) << c.name;
        std::ptrdiff_t background = -1;
        for (std::size_t i = 0; i < ctx.draw.cmds.size(); ++i) {
            const auto* r = std::get_if<draw::RectCmd>(&ctx.draw.cmds[i]);
            if (r && r->color == theme(18)) background = static_cast<std::ptrdiff_t>(i);
        }
        EXPECT_GT(background, text_index("neighbour")) << c.name;
        // The text inside it, the selection outline around it.
        t = shown(text);
        ASSERT_EQ(t.size(), 1u) << c.name;
        EXPECT_TRUE(near(t[0].clip, box)) << c.name;
        EXPECT_FLOAT_EQ(t[0].cmd.rect.x, box.x + 4) << c.name;
        EXPECT_TRUE(has(outlines_of(theme(7)), box)) << c.name;
    }
}

TEST_F(Grid, FrozenLinesStayAtTheFrozenEdges) {
    sheet.frozen_cols = 2;
    sheet.frozen_rows = 1;
    g.scroll_x = 500;
    g.scroll_y = 300;
    frame();
    const auto lines = rects_of(theme(22));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[0].x, 52 + 2 * kColW - 1);
    EXPECT_EQ(lines[0].y, 100);
    EXPECT_EQ(lines[0].h, 550);
    EXPECT_EQ(lines[1], (Rect{0, 143, 1000, 1}));
    EXPECT_TRUE(drew_text("A"));
    EXPECT_TRUE(drew_text("B"));
    EXPECT_FALSE(drew_text("C"));
}

TEST_F(Grid, HeadersScrolledBehindTheFrozenOnesStayOffThem) {
    sheet.frozen_cols = 1;
    sheet.frozen_rows = 1;
    g.scroll_x = 30;  // B starts 30 points left of the frozen edge
    g.scroll_y = 10;  // row 2 starts 10 points above it
    frame();
    const float xf = 52 + kColW, yf = 144;
    ASSERT_EQ(shown("A").size(), 1u);
    EXPECT_TRUE(near(shown("A")[0].clip, {52, 100, kColW, 24}));
    ASSERT_EQ(shown("B").size(), 1u);
    EXPECT_TRUE(near(shown("B")[0].clip, {xf, 100, 1000 - xf, 24}));
    EXPECT_FLOAT_EQ(shown("B")[0].cmd.rect.x, 52 + kColW - 30);
    ASSERT_EQ(shown("1").size(), 1u);
    EXPECT_TRUE(near(shown("1")[0].clip, {0, 124, 52, 20}));
    ASSERT_EQ(shown("2").size(), 1u);
    EXPECT_TRUE(near(shown("2")[0].clip, {0, yf, 52, 650 - yf}));
}

TEST_F(Grid, TheSelectionOutlineAndHeadersShowWhatIsSelected) {
    // One cell: tinted and outlined, the fill handle on its corner.
    g.anchor = g.cursor = {1, 1};
    frame();
    const Rect b2{52 + kColW, 144, kColW, 20};
    ASSERT_EQ(outlines_of(theme(7)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(theme(7))[0], b2));
    EXPECT_TRUE(has(rects_of(theme(16)), b2));
    ASSERT_EQ(rects_of(theme(7)).size(), 1u);
    EXPECT_TRUE(near(rects_of(theme(7))[0], Rect{52 + 2 * kColW - 3, 161, 6, 6}));

    // Column C whole, then E5 added: header C wholly marked, E partly.
    g.extra_ranges = {{{0, 2}, {0, 2}, SelKind::Columns}};
    g.anchor = g.cursor = {4, 4};
    frame();
    std::vector<Rect> whole = rects_of(theme(17));
    std::vector<Rect> part = rects_of(theme(16));
    EXPECT_TRUE(has(whole, {52 + 2 * kColW, 100, kColW, 24}));
    EXPECT_FALSE(has(part, {52 + 2 * kColW, 100, kColW, 24}));
    EXPECT_TRUE(has(part, {52 + 4 * kColW, 100, kColW, 24}));
    EXPECT_FALSE(has(part, {52 + 3 * kColW, 100, kColW, 24}));
    // Every row header is partly marked by the whole column.
    EXPECT_TRUE(has(part, {0, 204, 52, 20}));
    EXPECT_TRUE(has(part, {0, 124, 52, 20}));
    ASSERT_EQ(outlines_of(theme(7)).size(), 2u);
    EXPECT_FLOAT_EQ(outlines_of(theme(7))[0].y, 124);

    // No fill handle for whole columns, rows or everything.
    g.extra_ranges.clear();
    g.kind = SelKind::Columns;
    frame();
    EXPECT_TRUE(rects_of(theme(7)).empty());
}

TEST_F(Grid, TheFillPreviewAndMarquees) {
    // The fill drag runs while the button is held.
    input::Input held;
    held.held = {input::kButtonLeft};
    g.anchor = {0, 0};
    g.cursor = {1, 0};
    g.fill_drag = Coord{4, 1};  // farther down than right: down
    g.copy_marquee = CellRange{{5, 5}, {6, 6}};
    g.painter_source = Coord{8, 0};
    frame(held);
    ASSERT_EQ(outlines_of(theme(21)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(theme(21))[0], {52, 164, kColW, 60}));
    ASSERT_EQ(outlines_of(theme(20)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(theme(20))[0], {52 + 5 * kColW, 224, 2 * kColW, 40}));
    // The painter's dashes: 4 long every 7 points, 2 thick.
    const auto dashes = rects_of(theme(7));
    EXPECT_TRUE(has(dashes, {52, 284, 4, 2}));
    EXPECT_TRUE(has(dashes, {59, 284, 4, 2}));
    EXPECT_TRUE(has(dashes, {52, 291, 2, 4}));
    EXPECT_TRUE(has(dashes, {52 + kColW - 2, 284, 2, 4}));

    g.fill_drag = Coord{0, 3};  // to the right
    frame(held);
    ASSERT_EQ(outlines_of(theme(21)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(theme(21))[0], {52 + kColW, 124, 3 * kColW, 40}));
    g.fill_drag = Coord{1, 0};  // inside: nothing
    frame(held);
    EXPECT_TRUE(outlines_of(theme(21)).empty());
}

TEST_F(Grid, TheEditedFormulasReferencesAreOutlinedOnTheirSheet) {
    sheet.name = "Sheet1";
    g.anchor = g.cursor = {5, 5};
    begin_edit(g, sheet, "=A1+Sheet2!B2+sheet1!C3:D4+A1");
    frame();
    // A1 in the first colour (each time it appears), C3:D4 in the third;
    // the reference to another sheet is not outlined.
    EXPECT_EQ(outlines_of(rgba(0x1A73E8)),
              (std::vector<Rect>{{52, 124, kColW, 20}, {52, 124, kColW, 20}}));
    EXPECT_TRUE(outlines_of(rgba(0xD93025)).empty());
    ASSERT_EQ(outlines_of(rgba(0x188038)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(rgba(0x188038))[0], {52 + 2 * kColW, 164, 2 * kColW, 40}));
    // A pointed range on the shown sheet, corners in any order.
    g.editing->text = "=";
    set_point(*g.editing, {3, 1}, {2, 0}, 0, "Sheet1");
    frame();
    ASSERT_EQ(outlines_of(theme(19)).size(), 1u);
    EXPECT_TRUE(near(outlines_of(theme(19))[0], {52, 164, 2 * kColW, 40}));
}

TEST_F(Grid, ANotesTooltipStaysOnScreen) {
    sheet.set_note({2, 14}, {"  ", "first line\nsecond line that is long enough to wrap"});
    input::Input in;
    in.pointer = {52 + 14 * kColW + 10, 124 + 40 + 5};  // over O3, near the right edge
    frame(in);
    const auto shadow = rects_of(rgba(0x000000, 0x40));
    ASSERT_EQ(shadow.size(), 1u);
    const float x = 1000 - 196;
    const float h = (3 + 1) * 16 + 10;
    EXPECT_EQ(shadow[0], (Rect{x - 1, 164 + 2, 192, h + 3}));
    EXPECT_TRUE(drew_text("Note:"));
    EXPECT_TRUE(drew_text("first line"));
    EXPECT_TRUE(drew_text("second line that is long"));
    EXPECT_TRUE(drew_text("enough to wrap"));
    // No tooltip while editing.
    begin_edit(g, sheet, "x");
    frame(in);
    EXPECT_TRUE(rects_of(rgba(0x000000, 0x40)).empty());
}

}  // namespace
}  // namespace app::grid
