#include "app/grid/cell.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "app/grid/editor.hpp"
#include "sheet-model/unicode.hpp"
#include "ui-gpu/text.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::coord::Coord;
using sheet_model::format::BorderStyle;
using sheet_model::format::HAlign;
using sheet_model::format::Rgb;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;
using ui_core::Color;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;

constexpr float kColW = 64.0f;  // 64.01 on whole pixels

// Rectangles whose sides are sums of column widths, compared as floats.
#define EXPECT_RECT(a, b)              \
    do {                               \
        const Rect ra = (a), rb = (b); \
        EXPECT_FLOAT_EQ(ra.x, rb.x);   \
        EXPECT_FLOAT_EQ(ra.y, rb.y);   \
        EXPECT_FLOAT_EQ(ra.w, rb.w);   \
        EXPECT_FLOAT_EQ(ra.h, rb.h);   \
    } while (0)

// One cell drawn alone at zoom 1 with the grid's inset; the cells are
// 64 x 20 and start at x 52, y 24 (the top-left of the cells area).
class CellTest : public ::testing::Test {
  protected:
    ui_core::Context ctx;
    GridState g;
    Sheet sheet;
    std::vector<LineCount> lines;

    Rect rect_of(std::uint32_t row, std::uint32_t col) const {
        return {52 + kColW * static_cast<float>(col), 24 + 20.0f * static_cast<float>(row), kColW,
                20};
    }
    void draw(std::uint32_t row, std::uint32_t col, float right = 1100) {
        ctx.draw.clear();
        draw_cell(ctx, g, sheet, row, col, rect_of(row, col), 1.0f, 4.0f, right, lines,
                  -std::numeric_limits<float>::infinity());
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& c : ctx.draw.cmds)
            if (const T* t = std::get_if<T>(&c)) out.push_back(*t);
        return out;
    }
    bool filled_with(Color c) const { return std::ranges::count(fills(), c) > 0; }
    std::vector<Rect> rects_of(Color c) const {
        std::vector<Rect> out;
        for (const auto& r : all<draw::RectCmd>())
            if (r.color == c) out.push_back(r.rect);
        return out;
    }
    std::vector<Color> fills() const {
        std::vector<Color> out;
        for (const auto& r : all<draw::RectCmd>()) out.push_back(r.color);
        return out;
    }
    Color theme(std::size_t k) const { return ctx.theme.color(k); }
    void set_format(Coord c, auto change) {
        auto f = sheet.format(c);
        change(f);
        sheet.set_format(c, f);
    }
};

// A cell of a million characters lays out only what can show: the first
// characters of left-aligned text (as far as the viewport's edge), the last
// of right-aligned text, the middle of centred text, the lines of wrapped
// text that the tallest row holds; rich text keeps only the runs of that
// part. The cut parts still end on character boundaries.
TEST_F(CellTest, ALongTextLaysOutOnlyWhatCanShow) {
    std::string text;
    for (int k = 0; text.size() < 2'000'000; ++k) text += k % 2 ? "\xC3\xA9" : "ab ";
    const std::size_t row_bound = chars_within(1100 - 52, 12.999999f);
    enum Part { kStart, kEnd, kMiddle };
    struct Case {
        const char* what;
        std::optional<HAlign> align;
        bool wrap;
        Part part;
        std::size_t most;  // characters laid out at most
    };
    const std::size_t cell_bound = chars_within(kColW, 12.999999f);
    const Case cases[] = {
        {"left", std::nullopt, false, kStart, row_bound},
        {"right", HAlign::Right, false, kEnd, cell_bound},
        {"centred", HAlign::Center, false, kMiddle, cell_bound},
        {"wrapped", std::nullopt, true, kStart, 3'000},
    };
    for (const auto& c : cases) {
        sheet.set_value({0, 0}, CellValue::text(text));
        set_format({0, 0}, [&](auto& f) {
            f.h_align = c.align;
            f.wrap = c.wrap;
        });
        draw(0, 0);
        const auto texts = all<draw::TextCmd>();
        ASSERT_EQ(texts.size(), 1u) << c.what;
        const std::string& shown = texts[0].text;
        EXPECT_LE(sheet_model::unicode::char_count(shown), c.most) << c.what;
        EXPECT_GT(sheet_model::unicode::char_count(shown), c.most / 4) << c.what;
        EXPECT_TRUE(sheet_model::unicode::is_valid_utf8(shown)) << c.what;
        if (c.part == kStart) {
            EXPECT_TRUE(text.starts_with(shown)) << c.what;
        }
        if (c.part == kEnd) {
            EXPECT_TRUE(text.ends_with(shown)) << c.what;
        }
        if (c.part == kMiddle) {
            const std::size_t at = text.find(shown, text.size() / 2 - shown.size());
            EXPECT_LE(at, text.size() / 2) << c.what;
        }
    }

    // Runs: a run per two characters; only those of the shown part are spans.
    sheet_model::format::CellFormat plain;
    sheet.set_format({0, 0}, plain);
    std::vector<TextRun> runs;
    std::string joined;
    for (int k = 0; k < 200'000; ++k) {
        TextRun run;
        run.text = k % 2 ? "cd" : "ab";
        run.bold = k % 2 == 1;
        joined += run.text;
        runs.push_back(std::move(run));
    }
    sheet.set_value_rich({0, 0}, CellValue::text(joined), runs);
    ASSERT_FALSE(sheet.cell({0, 0})->runs.empty());
    draw(0, 0);
    const auto texts = all<draw::TextCmd>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_LE(texts[0].spans.size(), row_bound / 2 + 1);
    std::string spans_joined;
    for (const auto& span : texts[0].spans) spans_joined += span.text;
    EXPECT_EQ(spans_joined, texts[0].text);
    EXPECT_EQ(joined.compare(0, texts[0].text.size(), texts[0].text), 0);
}

// A text of many runs, each at its own size, lays out only the runs that
// fill its clip from the end it is aligned to, even at the narrowest
// advance a character can have (a twentieth of its size): the runs past
// them cannot show, whatever their sizes.
TEST_F(CellTest, RunsOfManySizesLayOutOnlyWhatFillsTheirClip) {
    std::vector<TextRun> runs;
    std::string joined;
    for (int j = 0; j < 1000; ++j) {
        TextRun run;
        run.text = "w" + std::to_string(j) + " ";
        run.size = static_cast<std::uint8_t>(1 + (j * 97) % 255);
        joined += run.text;
        runs.push_back(std::move(run));
    }
    sheet.set_value({0, 1}, CellValue::text("neighbour"));
    for (const auto align : {HAlign::Left, HAlign::Right}) {
        sheet.set_value_rich({0, 0}, CellValue::text(joined), runs);
        set_format({0, 0}, [&](auto& f) { f.h_align = align; });
        draw(0, 0);
        const auto texts = all<draw::TextCmd>();
        ASSERT_EQ(texts.size(), 1u);
        const draw::TextCmd& cmd = texts[0];
        EXPECT_TRUE(align == HAlign::Left ? joined.starts_with(cmd.text)
                                          : joined.ends_with(cmd.text));
        EXPECT_LT(cmd.spans.size(), 40u);
        // What is laid out fills the cell even at the narrowest advance.
        float least = 0;
        for (const auto& span : cmd.spans) {
            least += static_cast<float>(sheet_model::unicode::char_count(span.text)) *
                     span.size.value_or(cmd.size) / 20;
        }
        EXPECT_GE(least, kColW);
    }
}

// The open editor of a long text lays out its first view: as many
// characters as can show up to the viewport's edge, the caret only when it
// stands among them.
TEST_F(CellTest, TheEditorOfALongTextLaysOutItsFirstView) {
    const std::string text(1'000'000, 'x');
    sheet.set_value({0, 0}, CellValue::text(text));
    begin_edit(g, sheet, std::nullopt);
    ASSERT_TRUE(g.editing);
    const std::size_t bound = chars_within(1100 - 56, 12.999999f);
    for (const std::size_t caret : {std::size_t{0}, std::size_t{5}, text.size()}) {
        g.editing->caret = caret;
        ctx.draw.clear();
        draw_editor(ctx, g, sheet, rect_of(0, 0), 1100);
        const auto texts = all<draw::TextCmd>();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, text.substr(0, bound));
        EXPECT_EQ(texts[0].caret, caret <= bound ? std::optional(caret) : std::nullopt);
    }
}

TEST_F(CellTest, AFillWinsOverTheTableTintAndHidesTheGridline) {
    Table t;
    t.start = {0, 0};
    t.end = {5, 2};
    t.header_row = true;
    sheet.tables.push_back(t);
    set_format({2, 1}, [](auto& f) { f.fill = Rgb{0x11, 0x22, 0x33}; });
    draw(2, 1);
    EXPECT_EQ(fills().front(), rgba(0x112233));
    EXPECT_TRUE(all<draw::BorderCmd>().empty());
    // A plain cell outside the table: its gridline only.
    draw(9, 9);
    EXPECT_TRUE(fills().empty());
    const auto b = all<draw::BorderCmd>();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].rect, rect_of(9, 9));
    EXPECT_EQ(b[0].color, theme(14));
    EXPECT_EQ(b[0].width, 1.0f);
    g.gridlines = false;
    draw(9, 9);
    EXPECT_TRUE(ctx.draw.cmds.empty());
}

TEST_F(CellTest, TableRowsAreTintedByTheirPart) {
    const Color accent = theme(7) & 0x00FFFFFFu;
    // The alpha of the accent over the whole cell, 0 without.
    const auto tint_of = [&](std::uint32_t row) -> Color {
        draw(row, 0);
        for (const auto& r : all<draw::RectCmd>()) {
            if (r.rect == rect_of(row, 0) && (r.color & 0x00FFFFFFu) == accent)
                return r.color >> 24;
        }
        return 0;
    };
    Table t;
    t.start = {0, 0};
    t.end = {8, 1};
    t.header_row = true;
    t.banded_rows = true;
    t.totals_row = true;
    sheet.tables.push_back(t);
    // Header (row 1), data rows 2..8 with every second one banded, totals.
    const std::uint32_t want[] = {0x8C, 0, 0x28, 0, 0x28, 0, 0x28, 0, 0x46};
    for (std::uint32_t r = 0; r < 9; ++r) EXPECT_EQ(tint_of(r), want[r]) << r;
    // Without a header row the second, fourth... rows are banded.
    sheet.tables[0].header_row = false;
    sheet.tables[0].totals_row = false;
    const std::uint32_t plain[] = {0, 0x28, 0, 0x28};
    for (std::uint32_t r = 0; r < 4; ++r) EXPECT_EQ(tint_of(r), plain[r]) << r;
    EXPECT_EQ(tint_of(20), 0u);
}

TEST_F(CellTest, TableOutlineLinesFollowItsEdgesHeaderAndTotals) {
    Table t;
    t.start = {1, 1};
    t.end = {3, 2};
    t.header_row = true;
    t.totals_row = true;
    sheet.tables.push_back(t);
    const Color line = (theme(7) & 0x00FFFFFFu) | (Color{0xC8} << 24);
    const auto lines_of = [&](std::uint32_t row, std::uint32_t col) {
        draw(row, col);
        std::vector<Rect> out;
        for (const auto& r : all<draw::RectCmd>())
            if (r.color == line) out.push_back(r.rect);
        return out;
    };
    const Rect h = rect_of(1, 1);
    EXPECT_EQ(
        lines_of(1, 1),
        (std::vector<Rect>{{h.x, h.y, h.w, 1}, {h.x, h.y, 1, h.h}, {h.x, h.y + h.h - 1, h.w, 1}}));
    const Rect m = rect_of(2, 2);
    EXPECT_EQ(lines_of(2, 2), (std::vector<Rect>{{m.x + m.w - 1, m.y, 1, m.h}}));
    const Rect e = rect_of(3, 2);
    EXPECT_EQ(lines_of(3, 2),
              (std::vector<Rect>{
                  {e.x, e.y + e.h - 1, e.w, 1}, {e.x + e.w - 1, e.y, 1, e.h}, {e.x, e.y, e.w, 1}}));
}

TEST_F(CellTest, SelectedCellsAreTintedButNotTheActiveOne) {
    g.anchor = {1, 1};
    g.cursor = {2, 2};
    g.extra_ranges.push_back({{5, 0}, {5, 0}, SelKind::Rows});
    const auto tinted = [&](std::uint32_t r, std::uint32_t c) {
        draw(r, c);
        return filled_with(theme(16));
    };
    EXPECT_FALSE(tinted(1, 1));
    EXPECT_TRUE(tinted(2, 2));
    EXPECT_TRUE(tinted(1, 2));
    EXPECT_FALSE(tinted(3, 2));
    EXPECT_TRUE(tinted(5, 40));  // the whole row 6
}

TEST_F(CellTest, TextTakesItsFormatAlignmentAndNumberColour) {
    sheet.set_value({0, 0}, CellValue::text("left"));
    sheet.set_value({0, 1}, CellValue::number(-5));
    set_format({0, 1}, [](auto& f) {
        f.number_format = sheet_model::format::NumberFormat::parse_code("0;[Red]-0");
        f.font_color = Rgb{0, 0x80, 0};
        f.bold = true;
        f.size = 22;
        f.font = "Serif";
    });
    sheet.set_value({0, 2}, CellValue::formula("A1", CellValue::number(3)));
    sheet.set_value({0, 3}, CellValue::boolean(true));
    set_format({0, 4}, [](auto& f) { f.h_align = HAlign::CenterContinuous; });
    sheet.set_value({0, 4}, CellValue::number(1));

    struct Case {
        std::uint32_t col;
        const char* text;
        std::uint8_t align;
    };
    const Case cases[] = {{0, "left", draw::kAlignLeft},
                          {1, "-5", draw::kAlignRight},
                          {2, "3", draw::kAlignRight},
                          {3, "TRUE", draw::kAlignLeft},
                          {4, "1", draw::kAlignCenter}};
    for (const Case& c : cases) {
        draw(0, c.col);
        const auto texts = all<draw::TextCmd>();
        ASSERT_EQ(texts.size(), 1u) << c.col;
        EXPECT_EQ(texts[0].text, c.text);
        EXPECT_EQ(texts[0].align, c.align) << c.col;
    }
    draw(0, 1);
    const auto t = all<draw::TextCmd>()[0];
    EXPECT_EQ(t.color, rgba(0xFF0000));  // the number format's colour wins
    EXPECT_TRUE(t.bold);
    EXPECT_EQ(t.family, "Serif");
    EXPECT_FLOAT_EQ(t.size, 22 * 1.1818181f);
    // Centred between the row's gridlines, its first and last point.
    EXPECT_EQ(t.rect, (Rect{52 + kColW + 4, 25, kColW - 8, 18}));
    draw(0, 0);
    EXPECT_EQ(all<draw::TextCmd>()[0].color, theme(11));
    EXPECT_FLOAT_EQ(all<draw::TextCmd>()[0].size, 12.999999f);
}

TEST_F(CellTest, LeftTextOverflowsEmptyNeighboursOthersStayInTheirCell) {
    sheet.set_value({0, 0}, CellValue::text("a long text that flows"));
    set_format({0, 1}, [](auto& f) { f.bold = true; });  // stored, empty: flows on
    sheet.set_value({0, 3}, CellValue::text("stop"));
    draw(0, 0);
    const auto clips = all<draw::PushClipCmd>();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_RECT(clips[0].rect, (Rect{52, 24, 3 * kColW, 20}));
    EXPECT_RECT(all<draw::TextCmd>()[0].rect, (Rect{56, 25, kColW - 8, 18}));
    // The right limit ends the span; the last column may reach past it.
    draw(0, 0, 52 + kColW + 10);
    EXPECT_RECT(all<draw::PushClipCmd>()[0].rect, (Rect{52, 24, kColW + 10, 20}));

    sheet.set_value({1, 0}, CellValue::number(123456789));
    draw(1, 0);
    EXPECT_EQ(all<draw::PushClipCmd>()[0].rect, rect_of(1, 0));
    set_format({2, 0}, [](auto& f) { f.h_align = HAlign::Center; });
    sheet.set_value({2, 0}, CellValue::text("centred"));
    draw(2, 0);
    EXPECT_EQ(all<draw::PushClipCmd>()[0].rect, rect_of(2, 0));
    EXPECT_EQ(all<draw::PopClipCmd>().size(), 1u);
}

// A merged range's text stays inside the range, even with empty cells
// beside it: spilling out of a range of two rows it would cross the single
// rows' gridlines.
TEST_F(CellTest, MergedTextStaysInsideItsRange) {
    sheet.set_value({0, 0}, CellValue::text("a long text in a merged range"));
    sheet.add_merge({{0, 0}, {1, 1}});
    ctx.draw.clear();
    const Rect merged{52, 24, 2 * kColW, 40};
    draw_cell(ctx, g, sheet, 0, 0, merged, 1.0f, 4.0f, 1100, lines,
              -std::numeric_limits<float>::infinity());
    EXPECT_RECT(all<draw::PushClipCmd>()[0].rect, merged);
    EXPECT_RECT(all<draw::TextCmd>()[0].rect, (Rect{56, 25, 2 * kColW - 8, 38}));
    EXPECT_FALSE(all<draw::TextCmd>()[0].measure);
}

TEST_F(CellTest, CentreAcrossSpreadsOnlyOverCellsWithTheSameAlignment) {
    const auto across = [](auto& f) { f.h_align = HAlign::CenterContinuous; };
    sheet.set_value({0, 0}, CellValue::text("title"));
    set_format({0, 0}, across);
    set_format({0, 1}, across);
    set_format({0, 2}, across);
    set_format({0, 4}, across);  // after an unformatted gap: not reached
    draw(0, 0);
    EXPECT_TRUE(all<draw::PushClipCmd>().empty());
    const auto t = all<draw::TextCmd>()[0];
    EXPECT_RECT(t.rect, (Rect{56, 25, 3 * kColW - 8, 18}));
    EXPECT_EQ(t.align, draw::kAlignCenter);
    // A neighbour with a value stops it.
    sheet.set_value({0, 1}, CellValue::text("x"));
    draw(0, 0);
    EXPECT_RECT(all<draw::TextCmd>()[0].rect, (Rect{56, 25, kColW - 8, 18}));
}

TEST_F(CellTest, WrappedTextReportsItsLinesOnceMeasured) {
    sheet.set_value({3, 0}, CellValue::text("several words that wrap"));
    set_format({3, 0}, [](auto& f) { f.wrap = true; });
    draw(3, 0);
    auto t = all<draw::TextCmd>()[0];
    EXPECT_TRUE(t.measure);
    EXPECT_EQ(t.wrap_width, kColW - 8);
    // The renderer lays out no more lines than fill the tallest row (409
    // points) and a part of one more.
    const float line = 1.3f * t.size;
    EXPECT_GE(static_cast<float>(t.max_lines) * line, 409.0f * 4 / 3 + line);
    EXPECT_LE(static_cast<float>(t.max_lines) * line, 409.0f * 4 / 3 + 3 * line);
    EXPECT_TRUE(lines.empty());
    // Lines the row has no room for are cut at its bottom border.
    ASSERT_EQ(all<draw::PushClipCmd>().size(), 1u);
    EXPECT_EQ(all<draw::PushClipCmd>()[0].rect, rect_of(3, 0));
    EXPECT_EQ(all<draw::PopClipCmd>().size(), 1u);
    ctx.set_text_metrics(draw::text_key_rich(t), {{}, 3});
    draw(3, 0);
    EXPECT_EQ(lines, (std::vector<LineCount>{{3, 3}}));
}

// What a number shows in a column of a given width (characters) at a zoom:
// never a number cut at either edge.
TEST_F(CellTest, NumbersAreFittedToTheirCellNeverCut) {
    using sheet_model::format::NumberFormat;
    const NumberFormat general;
    const NumberFormat two_places = NumberFormat::parse_code("0.00");
    const NumberFormat date_time = NumberFormat::parse_code("dd/mm/yyyy hh:mm");
    const NumberFormat currency = NumberFormat{NumberFormat::Currency{2}};
    const NumberFormat percent = NumberFormat{NumberFormat::Percent{2}};
    const double june_30 = 46203.614583333336;  // 30/06/2026 14:45
    struct Case {
        double value;
        const NumberFormat& format;
        float width;  // characters
        float zoom;
        const char* shown;
    };
    const Case cases[] = {
        {-1.0 / 7, general, 8.43f, 1, "-0.1429"},
        {-1.0 / 7, general, 8.43f, 0.5f, "-0.1429"},
        {-1.0 / 7, general, 8.43f, 2, "-0.1429"},
        {-1.0 / 7, general, 30, 1, "-0.142857142857143"},
        {1.0 / 3, general, 8.43f, 1, "0.33333"},
        {1.0 / 3, general, 20, 2, "0.33333333333333"},
        {1e20, general, 8.43f, 1, "1E+20"},
        {1e20, general, 8.43f, 0.5f, "1E+20"},
        {500000500000.0, general, 8.43f, 1, "5E+11"},
        {500000500000.0, general, 15, 1, "500000500000"},
        {-1234567.891, general, 8.43f, 1, "-1E+06"},
        {-1234567.891, general, 10, 1, "-1234568"},
        {-1.0 / 7000000, general, 8.43f, 1, "-1.4E-07"},
        {-1.0 / 7000000, general, 8.43f, 2, "-1.4E-07"},
        {1e-300, general, 8.43f, 1, "1E-300"},
        {7, general, 0.5f, 1, ""},  // no room for one digit or one '#'
        {1001134.51, two_places, 8.43f, 1, "#####"},
        {1001134.51, two_places, 8.43f, 2, "#####"},
        {1001134.51, two_places, 12, 1, "1001134.51"},
        {june_30, date_time, 8.43f, 1, "#####"},
        {june_30, date_time, 8.43f, 0.5f, "#####"},
        {june_30, date_time, 18, 1, "30/06/2026 14:45"},
        {1234.5, currency, 8.43f, 1, "#####"},
        {1234.5, currency, 11, 1, "$1,234.50"},
        {-1234.5, currency, 11, 1, "-$1,234.50"},
        {-1234.5, currency, 10, 1, "######"},
        {0.5, percent, 8.43f, 1, "50.00%"},
        {12.5, percent, 8.43f, 1, "#####"},
        {12.5, percent, 8.43f, 2, "#####"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        SCOPED_TRACE(c.format.code());
        SCOPED_TRACE(c.zoom);
        sheet.set_value({0, 0}, CellValue::number(c.value));
        set_format({0, 0}, [&](auto& f) { f.number_format = c.format; });
        const Rect r{52, 24, (c.width * 7 + 5) * c.zoom, 20 * c.zoom};
        ctx.draw.clear();
        draw_cell(ctx, g, sheet, 0, 0, r, c.zoom, 4 * c.zoom, 1100, lines,
                  -std::numeric_limits<float>::infinity());
        const auto texts = all<draw::TextCmd>();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.shown);
        EXPECT_EQ(all<draw::PushClipCmd>()[0].rect, r);
    }
    // The stored value keeps every digit.
    EXPECT_EQ(sheet.value({0, 0}), CellValue::number(12.5));
}

// A number fits its merged range's width, and even left-aligned it never
// flows into empty neighbours; text still does.
TEST_F(CellTest, NumbersFitTheirMergedWidthAndNeverOverflow) {
    sheet.set_value({0, 0}, CellValue::number(1.0 / 3));
    sheet.add_merge({{0, 0}, {0, 1}});
    ctx.draw.clear();
    const Rect merged{52, 24, 2 * kColW, 20};
    draw_cell(ctx, g, sheet, 0, 0, merged, 1.0f, 4.0f, 1100, lines,
              -std::numeric_limits<float>::infinity());
    EXPECT_EQ(all<draw::TextCmd>()[0].text, "0.333333333333");

    sheet.set_value({1, 0}, CellValue::number(1.0 / 3));
    set_format({1, 0}, [](auto& f) { f.h_align = HAlign::Left; });
    draw(1, 0);
    EXPECT_EQ(all<draw::TextCmd>()[0].text, "0.33333");
    EXPECT_EQ(all<draw::TextCmd>()[0].align, draw::kAlignLeft);
    EXPECT_EQ(all<draw::PushClipCmd>()[0].rect, rect_of(1, 0));

    // A formula's number result is fitted too; its text result is not.
    sheet.set_value({2, 0}, CellValue::formula("1/3", CellValue::number(1.0 / 3)));
    draw(2, 0);
    EXPECT_EQ(all<draw::TextCmd>()[0].text, "0.33333");
    sheet.set_value({3, 0}, CellValue::text("0.333333333333333"));
    draw(3, 0);
    EXPECT_EQ(all<draw::TextCmd>()[0].text, "0.333333333333333");
}

TEST_F(CellTest, TheOpenEditorReplacesTheCellsText) {
    sheet.set_value({1, 1}, CellValue::text("old"));
    set_format({1, 1}, [](auto& f) {
        f.bold = true;
        f.font_color = Rgb{0xFF, 0, 0};
        f.h_align = HAlign::Right;
    });
    g.anchor = g.cursor = {1, 1};
    begin_edit(g, sheet, "new text");
    g.editing->caret = 3;
    // The cell keeps its background and gridline but not its text; the
    // editor is drawn over it apart.
    draw(1, 1);
    EXPECT_TRUE(all<draw::TextCmd>().empty());
    EXPECT_EQ(all<draw::BorderCmd>().size(), 1u);
    const Rect cell = rect_of(1, 1);
    const auto editor = [&] {
        ctx.draw.clear();
        draw_editor(ctx, g, sheet, cell, 1100);
    };
    editor();
    auto texts = all<draw::TextCmd>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "new text");
    EXPECT_EQ(texts[0].caret, 3u);
    EXPECT_TRUE(texts[0].measure);
    EXPECT_FALSE(texts[0].bold);
    EXPECT_EQ(texts[0].color, theme(11));
    EXPECT_EQ(texts[0].align, draw::kAlignLeft);
    EXPECT_EQ(fills().front(), theme(18));

    // A selection shows once the text was measured.
    g.editing->sel_anchor = 1;
    editor();
    EXPECT_FALSE(filled_with(theme(17)));
    ctx.set_text_metrics(draw::text_key_rich(texts[0]), {{{0, 0}, {1, 7}, {2, 14}, {3, 20}}, 1});
    editor();
    bool found = false;
    for (const auto& r : all<draw::RectCmd>())
        if (r.color == theme(17)) found = r.rect == Rect{cell.x + 4 + 7, cell.y + 2, 13, 16};
    EXPECT_TRUE(found);

    // The editor of a cell on another sheet is not drawn here.
    g.sheet = 1;
    draw(1, 1);
    EXPECT_EQ(all<draw::TextCmd>()[0].text, "old");
    EXPECT_EQ(edited_cell_rect(g, sheet, 1100, 700), std::nullopt);
}

TEST_F(CellTest, MisspelledWordsAreUnderlinedOnceMeasuredInLeftTextOnly) {
    const Color wave = rgba(0xE02424);
    sheet.set_value({0, 0}, CellValue::text("good wrd here"));
    draw(0, 0);
    auto t = all<draw::TextCmd>()[0];
    EXPECT_TRUE(t.measure);
    EXPECT_TRUE(rects_of(wave).empty());  // not measured yet
    // Measured: one boundary every 6 points.
    draw::TextMetrics m;
    for (std::size_t b = 0; b <= t.text.size(); ++b) m.boundaries.push_back({b, 6.0f * b});
    ctx.set_text_metrics(draw::text_key_rich(t), m);
    draw(0, 0);
    const auto under = rects_of(wave);
    ASSERT_FALSE(under.empty());
    // Under "wrd" (bytes 5 to 8) only, from the text's left edge.
    const float left = 52 + 4;
    EXPECT_FLOAT_EQ(under.front().x, left + 30);
    EXPECT_FLOAT_EQ(under.back().x + under.back().w, left + 48);

    // Spelling off, right-aligned or wrapped text: no check, no measuring.
    g.spell_check = false;
    draw(0, 0);
    EXPECT_FALSE(all<draw::TextCmd>()[0].measure);
    EXPECT_TRUE(rects_of(wave).empty());
    g.spell_check = true;
    set_format({0, 0}, [](auto& f) { f.h_align = HAlign::Right; });
    draw(0, 0);
    EXPECT_FALSE(all<draw::TextCmd>()[0].measure);
    sheet.set_value({1, 0}, CellValue::text("good words"));
    sheet.set_value({1, 1}, CellValue::number(1));  // no room to overflow
    draw(1, 0);
    EXPECT_FALSE(all<draw::TextCmd>()[0].measure);
}

TEST_F(CellTest, FilterButtonsInHeaderCellsAndTheNoteMarker) {
    Table t;
    t.start = {0, 0};
    t.end = {4, 1};
    t.header_row = true;
    t.filters[1].hidden_values.insert("x");
    sheet.tables.push_back(t);
    const auto arrow = [&](std::uint32_t col) -> std::optional<draw::TextCmd> {
        draw(0, col);
        for (const auto& c : all<draw::TextCmd>())
            if (c.text == "\u25BE") return c;
        return std::nullopt;
    };
    const auto plain = arrow(0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->color, theme(5));
    EXPECT_EQ(plain->rect, (Rect{52 + kColW - 14 - 2, 24 + 3, 14, 14}));
    EXPECT_FLOAT_EQ(plain->size, 12);
    EXPECT_EQ(arrow(1)->color, theme(7));
    draw(1, 0);
    EXPECT_TRUE(all<draw::TextCmd>().empty());

    sheet.set_note({6, 0}, {"", "hello"});
    draw(6, 0);
    std::vector<Rect> marker;
    for (const auto& r : all<draw::RectCmd>())
        if (r.color == rgba(0xD03030)) marker.push_back(r.rect);
    ASSERT_EQ(marker.size(), 6u);
    const Rect c = rect_of(6, 0);
    EXPECT_EQ(marker[0], (Rect{c.x + c.w - 6, c.y, 6, 1}));
    EXPECT_EQ(marker[5], (Rect{c.x + c.w - 1, c.y + 5, 1, 1}));
}

// A font named by more than any font's name is drawn in the default family,
// as the text engine draws a text naming it: the name is not copied into
// the text command (a run's span asks for the default family by its
// generic name, as no family would be the cell's). Names up to the longest
// the engine looks for are passed as they are.
TEST_F(CellTest, AFamilyNameLongerThanAnyFontsIsNotCopiedIntoItsCommand) {
    const std::string longest(ui_gpu::text::MAX_FAMILY_NAME, 'F');
    const std::string too_long(100'005, 'F');
    struct Case {
        std::optional<std::string> font;
        std::optional<std::string> family;
    };
    const Case cases[] = {{longest, longest}, {too_long, std::nullopt}, {"Serif", "Serif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font->size());
        sheet.set_value({0, 0}, CellValue::text("Ab"));
        set_format({0, 0}, [&](auto& f) { f.font = c.font; });
        draw(0, 0);
        ASSERT_EQ(all<draw::TextCmd>().size(), 1u);
        EXPECT_EQ(all<draw::TextCmd>()[0].family, c.family);

        TextRun run;
        run.text = "Ab";
        run.font = c.font;
        const auto spans = cell_spans("Ab", std::vector<TextRun>{run}, 1.0f);
        ASSERT_TRUE(spans);
        EXPECT_EQ((*spans)[0].family, c.family.value_or("Sans-Serif"));
    }
}

TEST(CellSpans, OneSpanPerRunWhenTheRunsJoinToTheText) {
    TextRun a;
    a.text = "ab";
    a.bold = true;
    a.size = 22;
    a.color = Rgb{1, 2, 3};
    a.font = "Serif";
    TextRun b;
    b.text = "\xC3\xA9";
    b.italic = true;
    b.script = sheet_model::format::ScriptPos::Superscript;
    b.underline = true;
    const std::vector<TextRun> runs{a, b};
    EXPECT_FALSE(cell_spans("ab\xC3\xA9", {}, 1.0f));
    EXPECT_FALSE(cell_spans("abx", runs, 1.0f));
    EXPECT_FALSE(cell_spans("ab\xC3\xA9!", runs, 1.0f));
    EXPECT_FALSE(cell_spans("ab", runs, 1.0f));
    // Of a part, only the runs up to its end are looked at.
    EXPECT_FALSE(cell_spans("ax\xC3\xA9", runs, 1.0f, 0, 2));
    const auto part = cell_spans("abx!", runs, 1.0f, 0, 2);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->size(), 1u);
    EXPECT_EQ((*part)[0].text, "ab");
    const auto spans = cell_spans("ab\xC3\xA9", runs, 2.0f);
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 2u);
    EXPECT_EQ((*spans)[0].text, "ab");
    EXPECT_TRUE((*spans)[0].bold);
    EXPECT_FLOAT_EQ(*(*spans)[0].size, 22 * 1.1818181f * 2);
    EXPECT_EQ((*spans)[0].color, rgba(0x010203));
    EXPECT_EQ((*spans)[0].family, "Serif");
    EXPECT_FALSE((*spans)[1].size);
    EXPECT_FALSE((*spans)[1].color);
    EXPECT_TRUE((*spans)[1].italic);
    EXPECT_TRUE((*spans)[1].underline);
    EXPECT_EQ((*spans)[1].script, draw::kScriptSuper);
}

// A text is drawn in the first kMaxRunFonts fonts its runs ask for; a run
// asking for a further one keeps its look but for its family and size,
// which are the cell's. Which fonts are the runs' own is told from the
// text's start, whatever part of it is asked for.
TEST(CellSpans, RunsPastTheFirstFontsTakeTheCellsFamilyAndSize) {
    std::vector<TextRun> runs;
    std::string text;
    for (int j = 0; j < 20; ++j) {
        TextRun run;
        run.text = "ab";
        run.size = static_cast<std::uint8_t>(10 + j);
        run.font = j % 2 ? std::optional<std::string>("Serif") : std::nullopt;
        run.bold = j % 3 == 0;
        run.color = Rgb{static_cast<std::uint8_t>(j), 0, 0};
        text += run.text;
        runs.push_back(std::move(run));
    }
    runs[15].size = runs[2].size;  // the font of a run among the first
    runs[15].font = runs[2].font;
    runs[15].bold = runs[2].bold;
    const auto spans = cell_spans(text, runs, 1.0f);
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), runs.size());
    for (std::size_t j = 0; j < runs.size(); ++j) {
        SCOPED_TRACE(j);
        const draw::TextSpan& span = (*spans)[j];
        const bool own = j < kMaxRunFonts || j == 15;
        EXPECT_EQ(span.size.has_value(), own);
        EXPECT_EQ(span.family, own ? runs[j].font : std::nullopt);
        EXPECT_EQ(span.bold, runs[j].bold);
        EXPECT_EQ(span.color, rgba(static_cast<std::uint32_t>(j) << 16));
    }
    const auto part = cell_spans(text, runs, 1.0f, 2 * 12, 2 * 17);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->size(), 5u);
    for (std::size_t k = 0; k < part->size(); ++k) {
        EXPECT_EQ((*part)[k], (*spans)[12 + k]) << k;
    }
}

TEST(BorderEdge, StylesThicknessDashesAndTheDefaultColour) {
    const Color theme_border = rgba(0x444A55, 0x80);
    const Rgb red{0xC0, 0, 0};
    struct Case {
        const char* name;
        BorderStyle style;
        std::optional<Rgb> rgb;
        bool horizontal;
        float length, zoom, direction;
        std::vector<Rect> want;
        Color color;
    };
    const Rgb dflt{0x44, 0x4A, 0x55};
    const std::vector<Case> cases = {
        {"thin", BorderStyle::Thin, red, true, 50, 1, 1, {{10, 20, 50, 1}}, rgba(0xC00000)},
        {"thin, default colour takes the theme's",
         BorderStyle::Thin,
         dflt,
         true,
         50,
         1,
         1,
         {{10, 20, 50, 1}},
         theme_border},
        {"automatic takes the theme's",
         BorderStyle::Thin,
         std::nullopt,
         false,
         30,
         1,
         1,
         {{10, 20, 1, 30}},
         theme_border},
        {"444A56 is its own colour",
         BorderStyle::Thin,
         Rgb{0x44, 0x4A, 0x56},
         true,
         50,
         1,
         1,
         {{10, 20, 50, 1}},
         rgba(0x444A56)},
        {"medium upwards",
         BorderStyle::Medium,
         red,
         true,
         50,
         1,
         -1,
         {{10, 18, 50, 2}},
         rgba(0xC00000)},
        {"thick vertical at zoom 2",
         BorderStyle::Thick,
         red,
         false,
         30,
         2,
         1,
         {{10, 20, 6, 30}},
         rgba(0xC00000)},
        {"double at zoom 2",
         BorderStyle::Double,
         red,
         true,
         40,
         2,
         1,
         {{10, 20, 40, 2}, {10, 24, 40, 2}},
         rgba(0xC00000)},
        {"double leftwards",
         BorderStyle::Double,
         red,
         false,
         40,
         1,
         -1,
         {{9, 20, 1, 40}, {7, 20, 1, 40}},
         rgba(0xC00000)},
        {"dashed of 10",
         BorderStyle::Dashed,
         red,
         true,
         10,
         1,
         1,
         {{10, 20, 4, 1}, {17, 20, 3, 1}},
         rgba(0xC00000)},
        {"dotted of 5",
         BorderStyle::Dotted,
         red,
         true,
         5,
         1,
         1,
         {{10, 20, 1.5f, 1}, {13, 20, 1.5f, 1}},
         rgba(0xC00000)},
        {"length 0", BorderStyle::Thin, red, true, 0, 1, 1, {}, 0},
        // Styles kept from a file are drawn as the nearest of those above.
        {"hair as thin", BorderStyle::Hair, red, true, 50, 1, 1, {{10, 20, 50, 1}}, rgba(0xC00000)},
        {"dash-dot as dashed",
         BorderStyle::DashDot,
         red,
         true,
         10,
         1,
         1,
         {{10, 20, 4, 1}, {17, 20, 3, 1}},
         rgba(0xC00000)},
        {"dash-dot-dot as dashed",
         BorderStyle::DashDotDot,
         red,
         true,
         10,
         1,
         1,
         {{10, 20, 4, 1}, {17, 20, 3, 1}},
         rgba(0xC00000)},
        {"medium dashed as dashed, medium thick",
         BorderStyle::MediumDashed,
         red,
         true,
         10,
         1,
         1,
         {{10, 20, 4, 2}, {17, 20, 3, 2}},
         rgba(0xC00000)},
        {"slanted dash-dot as medium dashed",
         BorderStyle::SlantDashDot,
         red,
         true,
         10,
         1,
         1,
         {{10, 20, 4, 2}, {17, 20, 3, 2}},
         rgba(0xC00000)},
    };
    for (const Case& c : cases) {
        ui_core::Context ctx;
        draw_border_edge(ctx, {c.style, c.rgb}, c.horizontal, theme_border, 10, 20, c.length,
                         c.zoom, c.direction);
        std::vector<Rect> got;
        for (const auto& cmd : ctx.draw.cmds) {
            const auto& r = std::get<draw::RectCmd>(cmd);
            got.push_back(r.rect);
            EXPECT_EQ(r.color, c.color) << c.name;
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

}  // namespace
}  // namespace app::grid
