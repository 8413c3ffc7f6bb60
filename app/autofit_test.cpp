#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/grid/number_fit.hpp"
#include "app/test_driver.hpp"
#include "sheet-model/unicode.hpp"

namespace app {
namespace {

using sheet_model::CellValue;
using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::TextRun;

TextRun run(std::string text, std::optional<uint8_t> size, bool bold) {
    TextRun r;
    r.text = std::move(text);
    r.size = size;
    r.bold = bold;
    return r;
}

CellFormat sized(std::optional<uint8_t> size, bool bold = false) {
    CellFormat f;
    f.size = size;
    f.bold = bold;
    return f;
}

TEST(AutofitColWidth, WidestTextByCharactersAndFontSize) {
    struct Case {
        const char* what;
        CellValue value;
        CellFormat format;
        std::vector<TextRun> runs;
        float width;
    };
    const Case cases[] = {
        {"ten characters", CellValue::text("abcdefghij"), {}, {}, 11.5f},
        {"bold", CellValue::text("abcdefghij"), sized(std::nullopt, true), {}, 12.5f},
        {"14 points", CellValue::text("abcdefghij"), sized(14), {}, 14.0f / 11.0f * 10 + 1.5f},
        {"characters, not bytes", CellValue::text("d\xC3\xA9j\xC3\xA0"), {}, {}, 5.5f},
        {"300 characters", CellValue::text(std::string(300, 'x')), {}, {}, 255.0f},
        {"empty text", CellValue{}, sized(20), {}, 2.0f},
        // Rich text that spells the display text is measured run by run, the
        // runs' own sizes and boldness counting, not the cell's.
        {"runs",
         CellValue::text("Boldplains"),
         sized(11, true),
         {run("Bold", 22, true), run("plains", std::nullopt, false)},
         16.3f},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.set({3, 2}, {c.value, c.format, c.runs});
        EXPECT_FLOAT_EQ(autofit_col_width(s, 2), c.width) << c.what;
    }
}

// The grid shows a number that does not fit its column in fewer digits or
// as '#'; after autofit every number of the column shows whole, as shown
// through its format.
TEST(AutofitColWidth, NumbersGetTheWidthAtWhichTheGridShowsThemWhole) {
    const auto formatted = [](NumberFormat nf, std::optional<uint8_t> size, bool bold) {
        CellFormat f = sized(size, bold);
        f.number_format = std::move(nf);
        return f;
    };
    struct Case {
        CellValue value;
        CellFormat format;
    };
    const Case cases[] = {
        {CellValue::number(0.5), formatted(NumberFormat::Percent{2}, {}, false)},
        {CellValue::number(1.0 / 3), {}},
        {CellValue::number(-1.0 / 7), sized(20, true)},
        {CellValue::formula("1E20", CellValue::number(1e20)), {}},
        {CellValue::number(1001134.51), formatted(NumberFormat::parse_code("0.00"), 8, false)},
        {CellValue::number(46203.614583333336),
         formatted(NumberFormat::parse_code("dd/mm/yyyy hh:mm"), {}, true)},
        {CellValue::number(-1234.5), formatted(NumberFormat::Currency{2}, {}, false)},
    };
    for (const Case& c : cases) {
        Sheet s("S");
        s.set({0, 0}, {c.value, c.format, {}});
        const sheet_model::Cell& cell = *s.cell({0, 0});
        const std::string text = cell.display_string();
        const float width = autofit_col_width(s, 0);
        SCOPED_TRACE(text);
        const float size = grid::cell_text_size(&cell, 1.0f);
        const float box = width * 7 + 5 - 2 * 4;
        EXPECT_EQ(grid::fit_number(*c.value.as_number(), text, c.format.number_format.is_general(),
                                   box,
                                   [&](std::string_view t) {
                                       return grid::estimated_text_width(t, size, cell.format->bold);
                                   }),
                  text);
    }
}

TEST(AutofitColWidth, EveryRowOfTheColumnCounts) {
    Sheet s("S");
    EXPECT_FLOAT_EQ(autofit_col_width(s, 0), 2.0f);
    s.set_value({0, 0}, CellValue::text("abc"));
    s.set_value({5, 0}, CellValue::text("abcdefgh"));
    s.set_value({5, 1}, CellValue::text(std::string(40, 'x')));  // another column
    s.hidden_rows.insert(5);
    EXPECT_FLOAT_EQ(autofit_col_width(s, 0), 9.5f);
}

TEST(AutofitRowHeight, LargestFontOfCellsAndRuns) {
    struct Case {
        const char* what;
        std::vector<std::pair<CellFormat, std::vector<TextRun>>> cells;
        float default_height;
        float height;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A line of `points`-point text without the text engine at hand: the
    // face's box, 1.17 times the text size drawn at zoom 1 (13/11 of the
    // points, in logical points of 3/4 of a point); a line of text needs it
    // and the margins above and below, an empty row the default font's box.
    const auto box = [](float points) { return points * 13 / 11 * 1.17f * 3 / 4; };
    const auto line = [&](float points) { return box(points) + 2 * grid::kRowTextMargin; };
    const Case cases[] = {
        {"no cells", {}, 15.0f, 15.0f},
        {"20 points", {{sized(20), {}}, {sized(12), {}}}, 15.0f, line(20)},
        {"a run's size",
         {{sized(12), {run("a", 30, false), run("b", std::nullopt, false)}}},
         15.0f,
         line(30)},
        {"small fonts", {{sized(8), {}}}, 15.0f, 15.0f},
        {"small fonts, low default", {{sized(8), {}}}, 10.0f, box(11)},
        {"high default", {{sized(72), {}}}, 500.0f, 409.0f},
        {"default not a number", {{sized(20), {}}}, nan, line(20)},
        {"largest font", {{sized(255), {}}}, 15.0f, line(255)},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.default_row_height = c.default_height;
        uint32_t col = 0;
        for (const auto& [format, runs] : c.cells) {
            const std::string text = runs.empty() ? "x" : "ab";
            s.set({4, col++}, {CellValue::text(text), format, runs});
        }
        s.set_value({5, 0}, CellValue::text("other row"));
        s.set_format({5, 0}, sized(100));
        EXPECT_NEAR(autofit_row_height(s, 4), c.height, 1e-4f) << c.what;
    }
}

// A text engine whose lines are a tenth higher than their size, and whose
// wrapped lines a quarter apart: lower than the headless line (1.3 times
// the size), so a row fitted without it comes out taller than the grid
// shows rows of the same content.
class FixedLines final : public ui_core::TextMeasure {
  public:
    float width(const ui_core::draw::TextCmd& style, std::string_view text) override {
        return style.size * 0.5f * static_cast<float>(sheet_model::unicode::char_count(text));
    }
    Line line(const ui_core::draw::TextCmd& style) override {
        return {style.size * 1.1f, style.size * 1.25f};
    }
    float shown(const ui_core::draw::TextCmd& style, std::string_view) override {
        return line(style).shown;
    }
};

// Both ways of fitting a row (a double click on its header's lower edge,
// the Fit H command) measure lines with the frame's text engine, as the
// grid does: afterwards each row is as tall as an untouched row of the
// same content beside it, and its stored height is the height it shows, a
// wrapped text's lines included. The sheet's default height (11 points) is
// below a headless line of Arial 10 but above a measured one.
TEST(AutofitRowHeight, FitsRowsAsTheGridShowsThem) {
    FixedLines lines;
    // Tall enough for every row to be on screen.
    testing::FrameDriver d(testing::test_app(), 1100, 1600);
    d.ctx.text_measure = &lines;
    Document& doc = d.app.doc();
    Sheet& sheet = doc.workbook.active();
    grid::GridState& g = doc.grid;
    sheet.default_row_height = 11;
    const auto cell = [&](uint32_t row, std::string text, uint8_t points, bool wrap) {
        sheet.set_value({row, 0}, CellValue::text(std::move(text)));
        CellFormat f = sheet.format({row, 0});
        f.font = "Arial";
        f.size = points;
        f.wrap = wrap;
        sheet.set_format({row, 0}, f);
    };
    struct Content {
        const char* what;
        std::string text;
        uint8_t points;
        bool wrap;
    };
    const Content contents[] = {
        {"20-point title", "Quarterly figures", 20, false},
        {"Arial 10", "Account 12", 10, false},
        {"wrapped", "one two three four five six seven eight nine ten eleven twelve", 10, true},
    };
    // Each content in an untouched row (10, 12, 14), in a row fitted by a
    // double click (0, 2, 4) and in one fitted by the command (20, 22, 24);
    // the fitted rows are stored taller than they need first.
    for (uint32_t k = 0; k < 3; ++k) {
        const Content& c = contents[k];
        for (const uint32_t row : {2 * k, 10 + 2 * k, 20 + 2 * k})
            cell(row, c.text, c.points, c.wrap);
        sheet.row_heights.set(2 * k, 40);
        sheet.row_heights.set(20 + 2 * k, 40);
    }
    g.rows_changed();
    const auto settle = [&] {
        for (int k = 0; k < 3; ++k) d.frame();
    };
    settle();
    for (const uint32_t row : {4u, 14u, 24u}) ASSERT_TRUE(g.wrapped_lines().contains({row, 0}));

    const auto expect_fitted = [&](uint32_t row, uint32_t twin, const char* what) {
        SCOPED_TRACE(::testing::Message() << what << ", row " << row);
        EXPECT_FALSE(sheet.custom_row_heights.contains(row));
        EXPECT_FLOAT_EQ(g.row_h(sheet, row), g.row_h(sheet, twin));
        ASSERT_TRUE(sheet.row_heights.contains(row));
        // Drawn in whole pixels, at the driver's scale of 1, rounded up as
        // a row its content decides is, its margins at least their least
        // pixels clear of the gridlines.
        const float margins = 2 * (grid::row_text_margin(1, 1) - grid::kRowTextMargin * 4 / 3);
        EXPECT_FLOAT_EQ(std::ceil(sheet.row_heights.at(row) * 4 / 3 + margins - 1e-3f),
                        g.row_h(sheet, row));
    };
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t row = 2 * k;
        const float edge = g.top + g.header_h * g.zoom + g.row_top(sheet, row + 1) - g.scroll_y;
        // As the window reports a double click: a press and a release,
        // then the second press.
        d.click(26, edge);
        ui_core::input::Input twice;
        twice.pressed.push_back(ui_core::input::kButtonLeft);
        twice.double_click = true;
        d.frame(std::move(twice));
        d.release(26, edge);
        settle();
        expect_fitted(row, row + 10, contents[k].what);
    }

    g.anchor = {20, 0};
    g.cursor = {24, 0};
    g.kind = grid::SelKind::Rows;
    d.app.ribbon_tab = ribbon::RibbonTab::View;
    d.frame();
    const ui_core::draw::TextCmd* fit = d.text("Fit H");
    ASSERT_NE(fit, nullptr);
    d.click(fit->rect.x + fit->rect.w / 2, fit->rect.y + fit->rect.h / 2);
    settle();
    for (uint32_t k = 0; k < 3; ++k) expect_fitted(20 + 2 * k, 10 + 2 * k, contents[k].what);
}

TEST(WrapText, WordsFillLinesUpToTheWidth) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string_view text;
        size_t width;
        Lines lines;
    };
    const Case cases[] = {
        {"alpha beta gamma", 10, {"alpha beta", "gamma"}},
        {"alpha beta gamma", 5, {"alpha", "beta", "gamma"}},
        {"alpha beta gamma", 16, {"alpha beta gamma"}},
        {"abcdefghijklmnopqrst", 5, {"abcdefghijklmnopqrst"}},
        {"a abcdefghij b", 3, {"a", "abcdefghij", "b"}},
        {"", 10, {}},
        {"  \n\t \n ", 10, {}},
        // Runs of white space, line breaks included, are one blank.
        {"  one   two\nthree\r\n", 20, {"one two three"}},
        // Other Unicode spaces separate words too; widths count characters.
        {"d\xC3\xA9j\xC3\xA0\xC2\xA0vu\xE2\x80\x83ok", 7, {"d\xC3\xA9j\xC3\xA0 vu", "ok"}},
        {"a b", 0, {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text;
}

}  // namespace
}  // namespace app
