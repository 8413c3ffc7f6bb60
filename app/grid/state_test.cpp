#include "app/grid/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "app/test_driver.hpp"
#include "sheet-model/memory.hpp"

namespace app::grid {

void PrintTo(const Band& b, std::ostream* os) {
    *os << "{" << b.index << ", " << b.start << ", " << b.size << "}";
}

namespace {

using sheet_model::Sheet;

constexpr float kColPoints = 64.01f;  // the default 8.43 characters at zoom 1
constexpr float kColW = 64.0f;       // ... drawn on whole pixels
constexpr float kRowH = 20.0f;   // the default 15 points at zoom 1

// A row grown for content `logical` points tall at `zoom`, as drawn at a
// scale of 1: rounded up to whole pixels, with the margin's least pixels
// clear of its gridlines where the zoomed margin leaves fewer.
float grown_px(float logical, float zoom = 1.0f) {
    const float extra =
        2 * std::max(row_text_margin(zoom, 1.0f) - kRowTextMargin * 4 / 3 * zoom, 0.0f);
    return std::ceil(logical + extra - 1e-3f);
}

// A grid 100 points below the window's top, so headers end at x 52, y 124.
GridState grid_at_100() {
    GridState g;
    g.top = 100.0f;
    return g;
}

// The one rule every screen, print, autofit and drag width follows. A width
// below -5/7 characters or not a number is 0 wide everywhere: the overflow
// scan and the printed page once took it as a negative width.
TEST(Sizes, ColumnWidthInCharactersToPoints) {
    struct Case {
        float chars;
        float points;
    };
    for (const Case& c : std::initializer_list<Case>{{8.43f, kColPoints},
                                                     {0.0f, 5.0f},
                                                     {10.0f, 75.0f},
                                                     {255.0f, 1790.0f},
                                                     {-5.0f / 7.0f, 0.0f},
                                                     {-3.0f, 0.0f},
                                                     {std::nanf(""), 0.0f}}) {
        SCOPED_TRACE(c.chars);
        EXPECT_NEAR(column_points(c.chars), c.points, 1e-3);
        if (c.points > 0) {
            EXPECT_NEAR(column_chars(c.points), c.chars, 1e-4);
        }
    }
    Sheet sheet;
    sheet.col_widths[2] = -3.0f;
    GridState g;
    g.zoom = 2.0f;
    EXPECT_EQ(g.col_w(sheet, 2), 0.0f);
    EXPECT_FLOAT_EQ(g.col_left(sheet, 3), 2 * 128.0f);
}

TEST(Sizes, ColumnsAndRows) {
    Sheet sheet;
    GridState g;
    EXPECT_FLOAT_EQ(g.col_w(sheet, 0), kColW);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 0), kRowH);
    g.zoom = 2.0f;
    EXPECT_FLOAT_EQ(g.col_w(sheet, 0), 128.0f);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 0), 40.0f);
    g.zoom = 1.0f;

    sheet.row_heights.set(4, 30.0f);
    sheet.row_heights.set(6, 0.0f);
    sheet.hidden_rows.insert(5);
    sheet.filter_hidden_rows.insert(7);
    sheet.col_widths[2] = 10.0f;
    sheet.hidden_cols.insert(3);
    g.set_row_need(1, 45);  // content three default rows tall
    g.set_row_need(2, 0);
    g.set_row_need(5, 60);
    g.set_row_need(6, 30);
    struct Case {
        uint32_t row;
        float want;
    };
    for (const Case& c :
         std::vector<Case>{{0, 20}, {1, grown_px(60)}, {2, 20}, {4, 40}, {5, 0}, {6, 0}, {7, 0}, {8, 20}}) {
        EXPECT_FLOAT_EQ(g.row_h(sheet, c.row), c.want) << c.row;
    }
    EXPECT_FLOAT_EQ(g.col_w(sheet, 2), 75.0f);
    EXPECT_FLOAT_EQ(g.col_w(sheet, 3), 0.0f);
    EXPECT_FLOAT_EQ(g.col_left(sheet, 4), 2 * kColW + 75.0f);
    EXPECT_FLOAT_EQ(g.row_top(sheet, 9), 20 + grown_px(60) + 20 + 20 + 40 + 20);
    EXPECT_FLOAT_EQ(g.col_left(sheet, 0), 0.0f);
}

// A row without a custom height is as tall as its content needs, never
// lower than its stored height (a file stores the height its writer worked
// out for the whole content); a custom height is kept whatever the content
// needs. Content grows a row only up to the tallest row the file format
// allows, 409 points; a stored height does not shrink to it.
TEST(Sizes, RowsTakeWhatTheirContentNeedsAndCustomHeightsAreKept) {
    Sheet sheet;  // default height 15 points, 20 on screen
    GridState g;
    sheet.row_heights.set(0, 60);
    sheet.row_heights.set(1, 60);
    sheet.row_heights.set(2, 12);
    sheet.row_heights.set(3, 30);
    sheet.custom_row_heights = {3};
    sheet.row_heights.set(6, 500);
    g.set_row_need(0, 45);  // less than stored
    g.set_row_need(1, 90);
    g.set_row_need(2, 26.6f);
    g.set_row_need(3, 90);  // custom
    g.set_row_need(4, 26.6f);
    g.set_row_need(5, 100'000);
    g.set_row_need(6, 100'000);
    struct Case {
        uint32_t row;
        float want;
    };
    // On screen in whole pixels, at a scale of 1: rows grown for their
    // content rounded up, stored heights to the nearest.
    const float kTallest = std::round(409.0f * 4 / 3);
    const Case cases[] = {{0, 80},
                          {1, grown_px(120)},
                          {2, grown_px(26.6f * 4 / 3)},
                          {3, 40},
                          {4, grown_px(26.6f * 4 / 3)},
                          {5, kTallest},
                          {6, std::round(500.0f * 4 / 3)},
                          {7, 20}};
    float top = 0;
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(g.row_h(sheet, c.row), c.want) << c.row;
        EXPECT_FLOAT_EQ(g.row_top(sheet, c.row), top) << c.row;
        top += c.want;
    }
    g.zoom = 2;
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1), 240);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 3), 80);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 5), std::round(409.0f * 4 / 3 * 2));
    // At a scale of 2, in halves of a point.
    g.pixel_scale = 2;
    EXPECT_FLOAT_EQ(g.row_h(sheet, 2), std::round(26.6f * 4 / 3 * 2 * 2) / 2);
}

// The height in points of one line of `points`-point text where no text
// engine measures: the layouts' line height, 1.3 times the text size drawn
// at zoom 1 (13/11 of the points, in logical points of 3/4 of a point).
float unmeasured_line(float points) {
    return points * 13 / 11 * 1.3f * 3 / 4;
}

// What a row's content needs: the tallest line of its cells (a run's size
// counting), and a wrapped cell's lines of its own line, never lower than
// a row of the default height (or of its own, lower height). Cells of a
// merged range over several rows do not count.
TEST(Sizes, ARowNeedsItsTallestLineAndItsWrappedLines) {
    using sheet_model::format::TextRun;
    using sheet_model::value::CellValue;
    Sheet sheet;
    const auto sized = [&](Coord at, std::optional<uint8_t> size) {
        sheet.set_value(at, CellValue::text("x"));
        auto f = sheet.format(at);
        f.size = size;
        sheet.set_format(at, f);
    };
    sized({0, 0}, std::nullopt);  // 11 points
    sized({1, 0}, 8);
    sized({2, 3}, 20);
    sized({2, 5}, 12);
    TextRun small, large;
    small.text = "ab";
    large.text = "cd";
    large.size = 28;
    sheet.set_value_rich({3, 1}, CellValue::text("abcd"), {small, large});
    sized({4, 0}, 12);
    sized({4, 2}, 20);
    sized({5, 0}, 40);
    sheet.merges = std::vector<sheet_model::MergeRange>{{{5, 0}, {6, 1}}};
    sized({8, 0}, 8);
    sheet.row_heights.set(8, 10);
    sized({9, 0}, std::nullopt);
    sized({10, 0}, 30);
    LineCounts wrapped;
    for (const auto& [at, lines] :
         std::map<Coord, uint32_t>{{{4, 0}, 5}, {{8, 0}, 3}, {{9, 0}, 3}, {{10, 0}, 2}})
        wrapped.set(at, lines);
    struct Case {
        uint32_t row;
        float want;
    };
    // One line: the face's box (1.17 times the drawn size without an
    // engine); several: their pitch; each with the margins.
    const float m = 2 * kRowTextMargin;
    const auto box = [](float points) { return points * 13 / 11 * 1.17f * 3 / 4; };
    const Case cases[] = {{0, 15},
                          {1, 15},
                          {2, box(20) + m},
                          {3, box(28) + m},
                          {4, 5 * unmeasured_line(12) + m},
                          {5, 0},
                          {7, 0},
                          {8, 3 * unmeasured_line(8) + m},
                          {9, 3 * unmeasured_line(11) + m},
                          {10, 2 * unmeasured_line(30) + m}};
    for (const Case& c : cases) EXPECT_NEAR(row_need(sheet, c.row, wrapped), c.want, 1e-4f) << c.row;
}

// In the window, where measurements arrive a frame late: a wrapped row read
// with its writer's height for the whole text is not that height once per
// line; a custom height is kept; the text never crosses the row's bottom.
TEST(Sizes, WrappedRowsInTheWindowAfterTheirLinesAreMeasured) {
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    const std::string text =
        "This is a long sentence that wraps over several lines in a narrow column.";
    for (const uint32_t r : {1u, 3u, 5u}) {
        sheet.set_value({r, 0}, CellValue::text(text));
        auto f = sheet.format({r, 0});
        f.wrap = true;
        sheet.set_format({r, 0}, f);
    }
    sheet.row_heights.set(1, 90);  // what the file's writer worked out
    sheet.row_heights.set(3, 30);
    sheet.custom_row_heights = {3};
    d.app.doc().grid.rows_changed();
    GridState& g = d.app.doc().grid;

    d.frame();  // nothing measured yet
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1), 120);
    d.frame();  // the lines are counted
    d.frame();
    ASSERT_TRUE(g.wrapped_lines().contains({5, 0}));
    const uint32_t lines = g.wrapped_lines().at({5, 0});
    EXPECT_GE(lines, 3u);
    // The lines at their pitch and the margins, not rows of the default height.
    const float need =
        (unmeasured_line(11) * static_cast<float>(lines) + 2 * kRowTextMargin) * 4 / 3;
    EXPECT_FLOAT_EQ(g.row_h(sheet, 5), grown_px(need));
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1), need > 120 ? grown_px(need) : 120.0f);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 3), 40);

    // Each wrapped text is drawn inside a clip of its cell, below the
    // row's margin.
    const ui_core::Rect* clip = nullptr;
    int wrapped = 0;
    for (const auto& cmd : d.cmds) {
        if (const auto* c = std::get_if<ui_core::draw::PushClipCmd>(&cmd)) clip = &c->rect;
        const auto* t = std::get_if<ui_core::draw::TextCmd>(&cmd);
        if (!t || t->text != text) continue;
        ++wrapped;
        ASSERT_NE(clip, nullptr);
        EXPECT_GT(t->rect.y, clip->y);
        EXPECT_LE(t->rect.y + t->rect.h, clip->y + clip->h);
    }
    EXPECT_EQ(wrapped, 3);
}

// In the window: a row without a custom height takes the height of its
// largest font from the first frame on and follows the font as it grows
// (A+); a wrapped text takes as many of its own lines as it has, all of
// them shown; a custom height is kept.
TEST(Sizes, RowsFollowTheirLargestFontInTheWindow) {
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    GridState& g = d.app.doc().grid;
    const auto sized = [&](Coord at, std::string text, uint8_t size, bool wrap) {
        sheet.set_value(at, CellValue::text(std::move(text)));
        auto f = sheet.format(at);
        f.size = size;
        f.wrap = wrap;
        sheet.set_format(at, f);
    };
    sized({1, 0}, "Quarterly figures", 20, false);
    sized({3, 0}, "Kept", 20, false);
    sheet.row_heights.set(3, 15);
    sheet.custom_row_heights = {3};
    std::string lines;
    for (int k = 1; k <= 12; ++k) lines += (k > 1 ? "\n" : "") + std::string("line");
    sized({5, 0}, lines, 20, true);
    sheet.row_heights.set(5, 30);  // stored, not custom
    g.rows_changed();

    // What a line of text of `points` points needs in the driver's frames
    // (without the engine measuring for the frame): the face's box (1.17
    // times the drawn size) and the margins; wrapped lines the height the
    // renderer lays each out in. Rows are drawn in whole pixels, at the
    // driver's scale of 1, grown ones rounded up.
    const float margins = 2 * kRowTextMargin * 4 / 3;
    const auto line_of = [&](float points) { return points * 13 / 11 * 1.17f + margins; };
    const auto pitch_of = [&](float points) { return points * 13 / 11 * 1.3f; };
    d.frame();
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1), grown_px(line_of(20)));
    EXPECT_FLOAT_EQ(g.row_h(sheet, 3), 20);
    d.frame();
    d.frame();
    ASSERT_TRUE(g.wrapped_lines().contains({5, 0}));
    EXPECT_EQ(g.wrapped_lines().at({5, 0}), 12u);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 5), grown_px(12 * pitch_of(20) + margins));

    // A+ five times on the title: the row follows every step.
    g.anchor = g.cursor = {1, 0};
    for (int step = 0; step < 5; ++step) {
        d.app.apply_format(ribbon::RibbonAction(ribbon::RibbonAction::FontGrow{}));
        d.frame();
        const float size = static_cast<float>(*sheet.format({1, 0}).size);
        EXPECT_FLOAT_EQ(g.row_h(sheet, 1), grown_px(line_of(size))) << size;
    }
    EXPECT_GT(*sheet.format({1, 0}).size, 20);
}

// A row's height does not depend on what is scrolled into view: a wrapped
// merged range across the frozen edge keeps its lines as the sheet scrolls
// sideways, a wrapped cell keeps its row's height once scrolled out of
// view, and so do rows scrolled off the top.
TEST(Sizes, ARowsHeightDoesNotDependOnTheScrollPosition) {
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    GridState& g = d.app.doc().grid;
    const std::string text =
        "A merged heading that wraps over a few lines however the sheet is scrolled";
    const auto wrapped = [&](Coord at, const std::string& t) {
        sheet.set_value(at, CellValue::text(t));
        auto f = sheet.format(at);
        f.wrap = true;
        sheet.set_format(at, f);
    };
    wrapped({0, 0}, text);
    sheet.add_merge({{0, 0}, {0, 3}});
    wrapped({2, 6}, text + " and one more sentence for a cell of its own");
    sheet.frozen_cols = 2;
    const auto settle = [&] {
        for (int k = 0; k < 4; ++k) d.frame();
    };
    settle();
    const float merged = g.row_h(sheet, 0);
    const float single = g.row_h(sheet, 2);
    const float below = g.row_top(sheet, 40);
    EXPECT_GT(merged, 20);
    EXPECT_GT(single, 20);

    for (const float x : {30.0f, 100.0f, 150.0f, 3000.0f}) {
        g.scroll_x = x;
        settle();
        EXPECT_FLOAT_EQ(g.row_h(sheet, 0), merged) << x;
        EXPECT_FLOAT_EQ(g.row_h(sheet, 2), single) << x;
    }
    g.scroll_x = 0;
    g.scroll_y = 2000;
    settle();
    EXPECT_FLOAT_EQ(g.row_top(sheet, 40), below);
}

// What the grid keeps of rows off screen (the heights their content needs,
// their wrapped line counts) moves with the rows when rows are inserted or
// deleted above them, as the rows' own records do; a deleted row's is
// dropped. Nothing is shown in between, so no row is fitted again.
TEST(Sizes, KeptRowHeightsMoveWithTheirRows) {
    using formula::shift::Shift;
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    GridState& g = d.app.doc().grid;
    const auto cell = [&](Coord at, std::string text, uint8_t size, bool wrap) {
        sheet.set_value(at, CellValue::text(std::move(text)));
        auto f = sheet.format(at);
        f.size = size;
        f.wrap = wrap;
        sheet.set_format(at, f);
    };
    std::string lines = "one";
    for (const char* l : {"two", "three", "four", "five"}) lines += std::string("\n") + l;
    cell({300, 1}, "Title", 30, false);
    cell({310, 0}, lines, 11, true);
    cell({340, 0}, "Plain", 11, false);
    g.scroll_y = g.row_top(sheet, 295);
    for (int k = 0; k < 4; ++k) d.frame();
    const float title = g.row_h(sheet, 300);
    const float wrapped = g.row_h(sheet, 310);
    ASSERT_GT(title, kRowH);
    ASSERT_GT(wrapped, 4 * kRowH);
    g.scroll_y = 0;
    d.frame();

    struct Step {
        bool delete_;
        uint32_t at;
        uint32_t count;
        int64_t moved;  // how far rows below the change went
    };
    int64_t moved = 0;
    for (const Step& step : {Step{false, 10, 3, 3}, Step{true, 0, 5, -5}, Step{false, 0, 40, 40},
                             Step{true, 100, 200, -200}}) {
        SCOPED_TRACE(::testing::Message()
                     << (step.delete_ ? "delete " : "insert ") << step.count << " at " << step.at);
        Shift shift;
        shift.at = step.at;
        shift.count = step.count;
        shift.delete_ = step.delete_;
        d.app.doc().apply_shift(shift);
        moved += step.moved;
        const auto row = [&](uint32_t r) { return static_cast<uint32_t>(r + moved); };
        EXPECT_FLOAT_EQ(g.row_h(sheet, row(300)), title);
        EXPECT_FLOAT_EQ(g.row_h(sheet, row(310)), wrapped);
        EXPECT_FLOAT_EQ(g.row_h(sheet, row(340)), kRowH);
        EXPECT_FLOAT_EQ(g.row_h(sheet, row(310) - step.moved), kRowH);
        EXPECT_TRUE(g.wrapped_lines().contains({row(310), 0}));
        EXPECT_EQ(g.row_needs().size(), 2u);
    }

    // Deleting a grown row drops what was kept for it.
    Shift gone;
    gone.at = static_cast<uint32_t>(300 + moved);
    gone.count = 1;
    gone.delete_ = true;
    d.app.doc().apply_shift(gone);
    EXPECT_FLOAT_EQ(g.row_h(sheet, gone.at), kRowH);
    EXPECT_FLOAT_EQ(g.row_h(sheet, gone.at + 9), wrapped);
    EXPECT_EQ(g.row_needs().size(), 1u);
}

// An undo step taken after many rows were fitted shares what is kept of
// them with the grid and with the steps before it: fitting another page of
// rows and taking the next step copies the blocks of that page's rows, not
// the rows fitted before; and the line counts, unchanged, are the same.
TEST(Sizes, UndoStepsShareTheRowsKeptBefore) {
    using sheet_model::value::CellValue;
    Sheet sheet;
    sheet_model::format::CellFormat big;
    big.size = 20;
    const sheet_model::FormatRef title(big);
    std::vector<std::pair<Coord, sheet_model::Cell>> cells;
    for (uint32_t r = 0; r < 60'000; ++r)
        cells.emplace_back(Coord{r, 0}, sheet_model::Cell{CellValue::text("Title"), title, {}});
    sheet.set_many(std::move(cells));
    GridState g;
    const auto fit = [&](uint32_t first, uint32_t last) {
        std::vector<Band> rows;
        for (uint32_t r = first; r < last; ++r) rows.push_back({r, 0.0f, 0.0f});
        g.fit_rows(sheet, rows);
    };
    fit(0, 50'000);
    const auto before = g.kept_rows();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->needs.size(), 50'000u);
    fit(50'000, 50'030);  // the next page
    const auto after = g.kept_rows();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->needs.size(), 50'030u);
    // 1,024 rows a block: the page is in the last block of the rows before
    // it, or in that one and the next.
    const size_t blocks = (50'000 + 1023) / 1024;
    EXPECT_EQ(after->needs.blocks_shared_with(before->needs), blocks - 1);
    EXPECT_EQ(after->lines, before->lines);
    EXPECT_FLOAT_EQ(before->needs.at(50'010), 0.0f);
    EXPECT_GT(after->needs.at(50'010), 15.0f);
}

// The line counts of wrapped cells are shared alike: a step taken after
// 50,000 rows were counted shares every block of them, and counting the
// next page's cells (or a new count for a cell counted before) copies the
// block those rows fall in, no other; each step keeps the counts it was
// taken with.
TEST(Sizes, UndoStepsShareTheLineCountsKeptBefore) {
    using sheet_model::value::CellValue;
    Sheet sheet;
    sheet_model::format::CellFormat wrap;
    wrap.wrap = true;
    const sheet_model::FormatRef wrapped(wrap);
    std::vector<std::pair<Coord, sheet_model::Cell>> cells;
    for (uint32_t r = 0; r < 60'000; ++r) {
        cells.emplace_back(Coord{r, 2},
                           sheet_model::Cell{CellValue::text("two words"), wrapped, {}});
    }
    sheet.set_many(std::move(cells));
    GridState g;
    const auto count = [&](uint32_t first, uint32_t last, uint32_t lines) {
        std::vector<Band> rows;
        for (uint32_t r = first; r < last; ++r) {
            g.set_wrapped_lines({r, 2}, lines);
            rows.push_back({r, 0.0f, 0.0f});
        }
        g.fit_rows(sheet, rows);
    };
    g.fit_rows(sheet, {});  // the sheet the counts are kept for
    count(0, 50'000, 2);
    const auto before = g.kept_rows();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->lines.size(), 50'000u);
    const size_t blocks = (50'000 + 1023) / 1024;
    EXPECT_EQ(g.kept_rows()->lines.blocks_shared_with(before->lines), blocks);

    count(50'000, 50'030, 3);  // the next page
    const auto after = g.kept_rows();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->lines.size(), 50'030u);
    EXPECT_EQ(after->lines.blocks_shared_with(before->lines), blocks - 1);
    count(7, 8, 4);  // a new count far above
    const auto third = g.kept_rows();
    EXPECT_EQ(third->lines.blocks_shared_with(after->lines), blocks - 1);
    EXPECT_EQ(third->lines.blocks_shared_with(before->lines), blocks - 2);
    EXPECT_EQ(before->lines.at({50'010, 2}), 1u);
    EXPECT_EQ(after->lines.at({50'010, 2}), 3u);
    EXPECT_EQ(after->lines.at({7, 2}), 2u);
    EXPECT_EQ(third->lines.at({7, 2}), 4u);

    // Undoing to the first step puts its counts back, still shared.
    g.restore_rows(sheet, 0, before);
    EXPECT_EQ(g.wrapped_lines(), before->lines);
    EXPECT_EQ(g.wrapped_lines().blocks_shared_with(before->lines), blocks);
}

// Rows off screen keep the heights their content needs through undo and
// redo (the workbook is replaced by another copy) and through a sort that
// moves their content, without being scrolled into view again; no height
// stays behind at a row whose content went. The rows: a wrapped text in
// B300 and a 20-point title in B305, sorted by the numbers in A300:A309.
TEST(Sizes, KeptRowHeightsFollowUndoRedoAndSort) {
    using formula::shift::Shift;
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Document& doc = d.app.doc();
    GridState& g = doc.grid;
    {
        Sheet& sheet = doc.workbook.active();
        for (uint32_t k = 0; k < 10; ++k) sheet.set_value({300 + k, 0}, CellValue::number(10 - k));
        sheet.set_value({300, 1}, CellValue::text("one\ntwo\nthree\nfour\nfive"));
        auto f = sheet.format({300, 1});
        f.wrap = true;
        sheet.set_format({300, 1}, f);
        sheet.set_value({305, 1}, CellValue::text("Title"));
        f = sheet.format({305, 1});
        f.size = 20;
        sheet.set_format({305, 1}, f);
    }
    const auto sheet = [&]() -> const Sheet& { return doc.workbook.active(); };
    g.scroll_y = g.row_top(sheet(), 295);
    for (int k = 0; k < 4; ++k) d.frame();
    const float wrapped = g.row_h(sheet(), 300);
    const float title = g.row_h(sheet(), 305);
    const float below = g.row_top(sheet(), 400);
    ASSERT_GT(wrapped, 4 * kRowH);
    ASSERT_GT(title, kRowH);
    g.scroll_y = 0;
    d.frame();

    // Where the wrapped text and the title are, every other row of the
    // block being of the default height.
    const auto expect_rows = [&](uint32_t wrapped_row, uint32_t title_row) {
        for (uint32_t row = 295; row < 315; ++row) {
            const float h = row == wrapped_row ? wrapped : row == title_row ? title : kRowH;
            EXPECT_FLOAT_EQ(g.row_h(sheet(), row), h) << row;
        }
        EXPECT_FLOAT_EQ(g.row_top(sheet(), 400), below);
        EXPECT_EQ(g.row_needs().size(), 2u);
    };

    // An edit in A1, undone and redone.
    g.anchor = g.cursor = {0, 0};
    d.type("Total");
    d.key(ui_core::input::kKeyEnter);
    ASSERT_EQ(sheet().value({0, 0}), CellValue::text("Total"));
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo of an edit" : "redo of an edit");
        undo ? doc.undo() : doc.redo();
        d.frame();
        expect_rows(300, 305);
    }

    // Rows inserted above them, undone and redone.
    Shift shift;
    shift.at = 10;
    shift.count = 5;
    doc.apply_shift(shift);
    d.frame();
    expect_rows(305, 310);
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo of an insert" : "redo of an insert");
        undo ? doc.undo() : doc.redo();
        d.frame();
        undo ? expect_rows(300, 305) : expect_rows(305, 310);
    }
    doc.undo();
    d.frame();

    // Sorted by A ascending: the row holding 10 (the wrapped text) goes
    // last, the one holding 5 (the title) to 304.
    g.anchor = {300, 0};
    g.cursor = {309, 1};
    g.kind = SelKind::Cells;
    d.app.sort_selection(true);
    ASSERT_EQ(sheet().value({309, 0}), CellValue::number(10));
    d.frame();
    {
        SCOPED_TRACE("sorted");
        expect_rows(309, 304);
    }
    for (const bool undo : {true, false}) {
        SCOPED_TRACE(undo ? "undo of a sort" : "redo of a sort");
        undo ? doc.undo() : doc.redo();
        d.frame();
        undo ? expect_rows(300, 305) : expect_rows(309, 304);
    }
    // Sorted again, undone and redone before a frame fits the sorted rows:
    // they are still to be fitted after the redo.
    doc.undo();
    d.frame();
    g.anchor = {300, 0};
    g.cursor = {309, 1};
    d.app.sort_selection(true);
    doc.undo();
    doc.redo();
    d.frame();
    SCOPED_TRACE("redo of a sort not yet fitted");
    expect_rows(309, 304);
}

TEST(Sizes, ASortOfThousandsOfRowsKeepsEveryRowsHeight) {
    // Enough rows that the sort's refit takes the row index built again
    // rather than row by row: heights and offsets come out as the rows'
    // own, every third row holding a 20-point title.
    using sheet_model::value::CellValue;
    constexpr uint32_t kRows = 3000;
    app::testing::FrameDriver d;
    Document& doc = d.app.doc();
    GridState& g = doc.grid;
    {
        Sheet& sheet = doc.workbook.active();
        for (uint32_t r = 0; r < kRows; ++r) {
            sheet.set_value({r, 0}, CellValue::number(r));
            if (r % 3 != 0) continue;
            sheet.set_value({r, 1}, CellValue::text("Title"));
            auto f = sheet.format({r, 1});
            f.size = 20;
            sheet.set_format({r, 1}, f);
        }
    }
    const auto sheet = [&]() -> const Sheet& { return doc.workbook.active(); };
    d.frame();
    const float title = g.row_h(sheet(), 0);
    ASSERT_GT(title, kRowH);
    ASSERT_FLOAT_EQ(g.row_h(sheet(), 1), kRowH);

    // Z to A: row r then holds what row kRows - 1 - r held.
    g.anchor = {0, 0};
    g.cursor = {kRows - 1, 1};
    g.kind = SelKind::Cells;
    d.app.sort_selection(false);
    ASSERT_EQ(sheet().value({0, 0}), CellValue::number(kRows - 1));
    d.frame();
    ASSERT_EQ(g.row_needs().size(), kRows / 3);
    double top = g.row_top(sheet(), 0);
    for (uint32_t r = 0; r < kRows; ++r) {
        const float h = (kRows - 1 - r) % 3 == 0 ? title : kRowH;
        ASSERT_FLOAT_EQ(g.row_h(sheet(), r), h) << r;
        ASSERT_NEAR(g.row_top(sheet(), r), top, 1e-3) << r;
        top += h;
    }
}

TEST(CellAt, PointsOnTheGrid) {
    Sheet sheet;
    GridState g = grid_at_100();
    struct Case {
        float x, y;
        std::optional<Coord> want;
    };
    const std::vector<Case> cases{
        {52.0f, 130.0f, Coord{0, 0}},       {51.9f, 130.0f, std::nullopt},
        {100.0f, 123.9f, std::nullopt},     {52.0f + kColW, 124.0f + kRowH, Coord{1, 1}},
        {100.0f, 1e9f, Coord{kLastRow, 0}}, {1e9f, 130.0f, Coord{0, kLastCol}},
    };
    for (const auto& c : cases) EXPECT_EQ(g.cell_at(sheet, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(CellAt, FrozenRowsAreNotScrolled) {
    Sheet sheet;
    sheet.frozen_rows = 2;
    sheet.frozen_cols = 1;
    GridState g = grid_at_100();
    g.scroll_y = 30.0f;
    g.scroll_x = 500.0f;
    // 10 points below the frozen rows: sheet y 40 + 10 + 30 = 80, the top of row 4.
    EXPECT_EQ(g.cell_at(sheet, 60.0f, 124.0f + 40.0f + 10.0f), (Coord{4, 0}));
    // Inside the frozen rows nothing scrolls; right of the frozen column x does.
    EXPECT_EQ(g.cell_at(sheet, 52.0f + kColW + 1.0f, 130.0f),
              (Coord{0, static_cast<uint32_t>((kColW + 1.0f + 500.0f) / kColW)}));
}

TEST(CellAt, HiddenRowsAndColumnsTakeNoSpace) {
    Sheet sheet;
    sheet.hidden_rows = {0, 1, 2};
    sheet.hidden_cols = {1};
    GridState g = grid_at_100();
    EXPECT_EQ(g.cell_at(sheet, 52.0f + kColW + 1.0f, 125.0f), (Coord{3, 2}));
}

TEST(CellRect, FrozenPanesHideScrolledCells) {
    Sheet sheet;
    sheet.frozen_cols = 2;
    GridState g = grid_at_100();
    g.scroll_x = 2 * kColW;
    // Column 3 ends exactly at the frozen columns' right edge: hidden.
    EXPECT_EQ(g.cell_rect(sheet, 0, 3, 1000.0f, 700.0f), std::nullopt);
    g.scroll_x = 2 * kColW - 1.0f;
    const auto rect = g.cell_rect(sheet, 0, 3, 1000.0f, 700.0f);
    ASSERT_TRUE(rect);
    EXPECT_FLOAT_EQ(rect->w, kColW);
    EXPECT_NEAR(rect->x, 52.0f + 3 * kColW - (2 * kColW - 1.0f), 1e-3);
    // A frozen cell stays where it is.
    EXPECT_EQ(g.cell_rect(sheet, 0, 0, 1000.0f, 700.0f),
              (ui_core::Rect{52.0f, 124.0f, kColW, kRowH}));
    // Outside the viewport, and beyond the grid.
    EXPECT_EQ(g.cell_rect(sheet, 40, 0, 1000.0f, 700.0f), std::nullopt);
    EXPECT_EQ(g.cell_rect(sheet, 0, kLastCol + 1, 1000.0f, 700.0f), std::nullopt);
}

TEST(MergedRect, PlacedByItsFirstCellAndShownAsThePanesShowIt) {
    Sheet sheet;
    sheet.frozen_rows = 1;
    sheet.frozen_cols = 1;
    GridState g = grid_at_100();
    // A1:B4 runs from the frozen row and column into the scrolled ones: it
    // starts unscrolled and ends where its last row and column show, never
    // above or left of the frozen edges.
    struct Case {
        float sx, sy;
        float w, h;
    };
    const Case cases[] = {
        {0, 0, 2 * kColW, 4 * kRowH},
        {10, 30, 2 * kColW - 10, 4 * kRowH - 30},
        {1000, 100, kColW, kRowH},
    };
    for (const Case& c : cases) {
        g.scroll_x = c.sx;
        g.scroll_y = c.sy;
        const auto rect = g.merged_screen_rect(sheet, {{0, 0}, {3, 1}}, 1000.0f, 700.0f);
        ASSERT_TRUE(rect);
        EXPECT_FLOAT_EQ(rect->x, 52.0f);
        EXPECT_FLOAT_EQ(rect->y, 124.0f);
        EXPECT_FLOAT_EQ(rect->w, c.w) << c.sx;
        EXPECT_FLOAT_EQ(rect->h, c.h) << c.sy;
    }
    // A range wholly in the scrolled rows and columns keeps its whole size.
    g.scroll_x = 0.0f;
    g.scroll_y = 50.0f;
    const auto scrolled = g.merged_screen_rect(sheet, {{5, 2}, {6, 3}}, 1000.0f, 700.0f);
    ASSERT_TRUE(scrolled);
    EXPECT_FLOAT_EQ(scrolled->h, 2 * kRowH);
    EXPECT_EQ(g.merged_screen_rect(sheet, {{60, 0}, {61, 1}}, 1000.0f, 700.0f), std::nullopt);
}

TEST(FillHandle, OnlyForCellRanges) {
    Sheet sheet;
    GridState g = grid_at_100();
    g.anchor = {2, 1};
    g.cursor = {0, 3};
    EXPECT_EQ(g.fill_handle_rect(sheet),
              (ui_core::Rect{52.0f + 4 * kColW - 3.0f, 124.0f + 3 * kRowH - 3.0f, 6.0f, 6.0f}));
    for (SelKind kind : {SelKind::Columns, SelKind::Rows, SelKind::All}) {
        g.kind = kind;
        EXPECT_EQ(g.fill_handle_rect(sheet), std::nullopt);
    }
}

TEST(ScrollIntoView, MovesAsLittleAsNeeded) {
    Sheet sheet;
    sheet.col_widths[3] = 30.0f;  // 215 points, wider than the view below
    GridState g = grid_at_100();
    const float right = 52.0f + 100.0f;
    const float bottom = 124.0f + 50.0f;
    g.scroll_coord_into_view(sheet, 0, 3, right, bottom);
    EXPECT_FLOAT_EQ(g.scroll_x, 3 * kColW + 215.0f - 100.0f);  // right edges aligned
    g.scroll_coord_into_view(sheet, 0, 1, right, bottom);
    EXPECT_FLOAT_EQ(g.scroll_x, kColW);  // left edges aligned
    g.scroll_coord_into_view(sheet, 10, 1, right, bottom);
    EXPECT_FLOAT_EQ(g.scroll_y, 11 * kRowH - 50.0f);
    g.scroll_coord_into_view(sheet, 9, 1, right, bottom);
    EXPECT_FLOAT_EQ(g.scroll_y, 11 * kRowH - 50.0f);  // already in view
    g.scroll_y = -5.0f;
    g.scroll_coord_into_view(sheet, 0, 1, right, bottom);
    EXPECT_FLOAT_EQ(g.scroll_y, 0.0f);
}

TEST(Zoom, StepsAndBounds) {
    GridState g;
    g.scroll_x = 100.0f;
    int steps = 0;
    while (g.zoom < 3.0f && steps < 20) {
        g.zoom_in();
        ++steps;
    }
    EXPECT_EQ(steps, 12);
    EXPECT_FLOAT_EQ(g.zoom, 3.0f);
    EXPECT_NEAR(g.scroll_x, 300.0f, 0.01f);
    const float scroll = g.scroll_x;
    g.zoom_in();
    EXPECT_EQ(g.zoom, 3.0f);
    EXPECT_EQ(g.scroll_x, scroll);

    GridState out;
    for (int i = 0; i < 7; ++i) out.zoom_out();
    EXPECT_GT(out.zoom, 0.5f);
    out.zoom_out();
    EXPECT_EQ(out.zoom, 0.5f);
}

TEST(VisibleRows, FrozenThenScrolled) {
    Sheet sheet;
    sheet.frozen_rows = 2;
    sheet.hidden_rows = {1, 4};
    GridState g = grid_at_100();
    const auto rows = g.visible_rows(sheet, 124.0f + 5 * kRowH);
    EXPECT_EQ(rows, (std::vector<Band>{
                        {0, 124, 20}, {2, 144, 20}, {3, 164, 20}, {5, 184, 20}, {6, 204, 20}}));
    // The frozen rows (0, and 1 hidden) end at 144. Scrolled by 50, row 3
    // lies wholly behind them and is left out; row 5 reaches out below them.
    g.scroll_y = 50.0f;
    const auto scrolled = g.visible_rows(sheet, 124.0f + 3 * kRowH);
    EXPECT_EQ(scrolled,
              (std::vector<Band>{{0, 124, 20}, {5, 134, 20}, {6, 154, 20}, {7, 174, 20}}));
}

TEST(VisibleColumns, FrozenThenScrolled) {
    Sheet sheet;
    sheet.frozen_cols = 1;
    sheet.hidden_cols = {2};
    GridState g;
    const auto cols = g.visible_columns(sheet, 52.0f + 3 * kColW);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].index, 0u);
    EXPECT_EQ(cols[1].index, 1u);
    EXPECT_EQ(cols[2].index, 3u);
    EXPECT_FLOAT_EQ(cols[2].start, 52.0f + 2 * kColW);
    // Half a column past column 10,000 (whose left edge is 9,999 widths in,
    // column 2 being hidden): column 10,001 lies behind the frozen column.
    g.scroll_x = 10000.5f * kColW;
    const auto far = g.visible_columns(sheet, 52.0f + 3 * kColW);
    ASSERT_EQ(far.size(), 4u);
    EXPECT_EQ(far[1].index, 10002u);
    EXPECT_NEAR(far[1].start, 52.0f + 10001 * kColW - g.scroll_x, 0.05f);
    EXPECT_EQ(far[3].index, 10004u);
    g.scroll_x = 20000.0f * kColW;
    EXPECT_EQ(g.visible_columns(sheet, 52.0f + 3 * kColW).size(), 1u);  // past column XFD
}

// The walks of a reference that sums row by row in single precision, as a
// plain reading of the geometry would; the cached geometry must agree.
struct Walk {
    const GridState& g;
    const Sheet& s;

    // Offsets add up in double, as the grid's row index adds them.
    double top_of(uint32_t row) const {
        double y = 0;
        for (uint32_t r = 0; r < row; ++r) y += g.row_h(s, r);
        return y;
    }
    std::vector<Band> visible_rows(float bottom) const {
        std::vector<Band> out;
        // The cells' edge and the scroll on whole pixels, as drawn.
        const double top = g.cells_top();
        double y = top;
        for (uint32_t j = 0; j < s.frozen_rows; ++j) {
            const float h = g.row_h(s, j);
            if (h > 0 && y < bottom) out.push_back({j, static_cast<float>(y), h});
            y += h;
        }
        const double frozen_bottom = y;
        const double start = std::max<double>(g.shown_scroll_y(), top_of(s.frozen_rows));
        uint32_t j = 0;
        double bottom_edge = 0;
        for (;; ++j) {
            bottom_edge += g.row_h(s, j);
            if (bottom_edge > start || j == kLastRow) break;
        }
        double sy = top + top_of(j) - g.shown_scroll_y();
        for (uint32_t k = std::max(j, s.frozen_rows); k <= kLastRow && sy < bottom; ++k) {
            const float h = g.row_h(s, k);
            if (h > 0 && sy + h > frozen_bottom) out.push_back({k, static_cast<float>(sy), h});
            sy += h;
        }
        return out;
    }
};

TEST(VisibleRows, AgreesWithARowByRowWalk) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        Sheet sheet;
        GridState g = grid_at_100();
        for (uint32_t r = 0; r < 120; ++r) {
            switch (rng() % 6) {
                case 0:
                    sheet.hidden_rows.insert(r);
                    break;
                case 1:
                    sheet.row_heights.set(r, static_cast<float>(rng() % 40));
                    break;
                case 2:
                    g.set_row_need(r, 15.0f * static_cast<float>(rng() % 4));
                    break;
                case 3:
                    sheet.filter_hidden_rows.insert(r);
                    break;
                default:
                    break;
            }
        }
        sheet.frozen_rows = rng() % 4;
        g.zoom = round % 3 == 0 ? 1.21f : 1.0f;
        g.scroll_y = static_cast<float>(rng() % 1500);
        const float bottom = 124.0f + static_cast<float>(100 + rng() % 400);
        const auto got = g.visible_rows(sheet, bottom);
        const auto want = Walk{g, sheet}.visible_rows(bottom);
        ASSERT_EQ(got.size(), want.size()) << round;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, want[i].index) << round;
            EXPECT_NEAR(got[i].start, want[i].start, 1e-3) << round;
            EXPECT_EQ(got[i].size, want[i].size) << round;
        }
        // The middle of each row shown in full is that row.
        const float frozen_bottom = 124.0f + Walk{g, sheet}.top_of(sheet.frozen_rows);
        for (const auto& band : got) {
            if (band.index >= sheet.frozen_rows && band.start < frozen_bottom) continue;
            const float mid = band.start + band.size / 2;
            EXPECT_EQ(g.cell_at(sheet, 100.0f, mid), (Coord{band.index, 0})) << round;
        }
    }
}

// ---- the cache ----

TEST(Cache, FollowsChangesOfTheSheet) {
    Sheet sheet;
    GridState g;
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 10 * kRowH);
    sheet.hidden_rows.insert(3);  // a new entry is noticed
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 9 * kRowH);
    sheet.row_heights.set(5, 30.0f);
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 9 * kRowH + 20.0f);
    sheet.row_heights.set(5, 45.0f);  // changed in place: noticed too
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 9 * kRowH + 40.0f);
    g.set_row_need(7, 30);
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 8 * kRowH + 40.0f + grown_px(40));
    g.zoom = 2.0f;
    EXPECT_FLOAT_EQ(g.row_top(sheet, 10), 2 * (10 * kRowH + 40.0f));

    Sheet other;
    EXPECT_FLOAT_EQ(g.row_top(other, 10), 2 * 10 * kRowH - 0.0f + 2 * kRowH);  // row 7 wraps
    sheet.col_widths[0] = 20.0f;
    EXPECT_FLOAT_EQ(g.col_left(sheet, 1), 2 * 145.0f);
    sheet.col_widths[0] = 10.0f;
    g.cols_changed();
    EXPECT_FLOAT_EQ(g.col_left(sheet, 1), 2 * 75.0f);
}

// Every row of the grid at one custom height, most of them hidden, a few
// with text: the window draws the sheet, top and bottom, holding no more
// memory than for a sheet of default rows (a row index or a list kept row
// by row would hold tens of megabytes), and rows lie where the runs put
// them.
TEST(Cache, RowsOfTheWholeGridAtOneHeightCostWhatOneRunCosts) {
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Sheet& sheet = d.app.doc().workbook.active();
    GridState& g = d.app.doc().grid;
    for (const uint32_t r : {0u, 5u, 950'000u, kLastRow}) {
        sheet.set_value({r, 0}, CellValue::text("row " + std::to_string(r + 1)));
    }
    d.frame();
    d.frame();
    const uint64_t before = sheet_model::memory::allocated();
    sheet.row_heights.set(0, kLastRow, 30.0f);
    sheet.custom_row_heights.insert(0, kLastRow);
    sheet.hidden_rows.insert(1000, 899'999);
    d.frame();
    EXPECT_FALSE(d.texts("row 6").empty());
    g.scroll_y = g.row_top(sheet, 950'000);
    d.frame();
    EXPECT_FALSE(d.texts("row 950001").empty());
    g.scroll_y = g.row_top(sheet, kLastRow);
    d.frame();
    EXPECT_FALSE(d.texts("row 1048576").empty());
    const uint64_t after = sheet_model::memory::allocated();
    EXPECT_LT(after - std::min(after, before), uint64_t{1} << 20);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 7), 40.0f);
    EXPECT_FLOAT_EQ(g.row_h(sheet, 1000), 0.0f);
    EXPECT_FLOAT_EQ(g.row_top(sheet, 950'000), 1000 * 40.0f + 50'000 * 40.0f);
}

#ifndef NDEBUG
TEST(CacheDeathTest, AStoredSizeChangedInPlaceWithoutSayingSoStops) {
    Sheet sheet;
    sheet.col_widths[5] = 10.0f;
    GridState g;
    EXPECT_FLOAT_EQ(g.col_left(sheet, 10), 9 * kColW + 75.0f);
    sheet.col_widths[5] = 20.0f;
    EXPECT_DEATH((void)g.col_left(sheet, 10), "cols_changed");
}
#endif

// A row follows every change of its content that reaches it through the
// document: a font grown, undone and redone, and a formula whose result
// comes to wrap after another cell is typed.
TEST(Sizes, ARowFollowsEveryChangeOfItsContent) {
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    Document& doc = d.app.doc();
    GridState& g = doc.grid;
    const auto settle = [&] {
        for (int k = 0; k < 3; ++k) d.frame();
    };
    const auto height = [&](uint32_t row) { return g.row_h(doc.workbook.active(), row); };
    {
        Sheet& sheet = doc.workbook.active();
        sheet.set_value({1, 0}, CellValue::text("Title"));
        sheet.set_value({3, 0}, CellValue::formula("A6", CellValue::number(0)));
        auto f = sheet.format({3, 0});
        f.wrap = true;
        sheet.set_format({3, 0}, f);
        g.rows_changed();
        doc.recalc();
    }
    settle();
    EXPECT_FLOAT_EQ(height(1), kRowH);
    EXPECT_FLOAT_EQ(height(3), kRowH);

    g.anchor = g.cursor = {1, 0};
    for (int step = 0; step < 4; ++step)
        d.app.apply_format(ribbon::RibbonAction(ribbon::RibbonAction::FontGrow{}));
    settle();
    const float grown = height(1);
    EXPECT_GT(grown, kRowH);
    for (int step = 0; step < 4; ++step) doc.undo();
    settle();
    EXPECT_FLOAT_EQ(height(1), kRowH);
    for (int step = 0; step < 4; ++step) doc.redo();
    settle();
    EXPECT_FLOAT_EQ(height(1), grown);

    // Typed into A6: the formula in A4 now shows a text of many words, which
    // wraps in its column.
    g.anchor = g.cursor = {5, 0};
    d.type("one two three four five six seven eight nine ten eleven twelve");
    d.key(ui_core::input::kKeyEnter);
    settle();
    EXPECT_GT(height(3), 2 * kRowH);
    EXPECT_FLOAT_EQ(height(5), kRowH);
}

}  // namespace
}  // namespace app::grid
