/*
 * Checks how numbers are shortened for narrow cells, first as plain function calls and then
 * through a drawn window. The early tests call fit_number with a measurer that gives a character
 * count, so each expected string can be checked by counting. The width estimate is tested by
 * ratios and sums rather than by fixed digit widths. The last test fills column A, draws frames
 * and compares the text commands with their boxes, using the text engine for measuring. Its order
 * matters: the fitted texts are checked at three zooms before autofit widens the column.
 */
#include "app/grid/number_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/test_driver.hpp"
#include "sheet-model/value.hpp"

namespace app::grid {
namespace {

// Every character one point wide, so a width is a character count.
float one_per_char(std::string_view text) {
    // size() counts bytes, so this equals the character count only for ASCII, which the texts
    // measured with it here are.
    return static_cast<float>(text.size());
}

// With the flag true, a number may lose decimals or change to exponent form before it turns to
// hashes. Take 1001134.51: nine characters hold 1001134.5, seven hold the rounded 1001135, six are
// too few for the whole part and give 1E+06, and four cannot hold even that, so hashes fill the
// width.
TEST(FitNumber, GeneralKeepsTheDigitsThatFit) {
    struct Case {
        double x;
        float width;
        const char* shown;
    };
    // At width 8, 0.000123 and 1.23E-04 both take eight characters and show three significant
    // digits, so the fixed form is expected. At width 5 the fixed form has no room for a nonzero
    // digit, which leaves 1E-04. A width of 0.5 cannot hold even one hash, hence the empty string.
    const Case cases[] = {
        {-1.0 / 7, 18, "-0.142857142857143"},  // the whole General text
        {-1.0 / 7, 9, "-0.142857"},
        {-1.0 / 7, 7, "-0.1429"},  // rounded, not cut
        {1.0 / 3, 8, "0.333333"},
        {2.0 / 3, 6, "0.6667"},
        {1001134.51, 9, "1001134.5"},
        {1001134.51, 7, "1001135"},
        {1001134.51, 6, "1E+06"},  // whole-number digits are never rounded away
        {1001134.51, 4, "####"},
        {-1234567.0, 8, "-1234567"},
        {-1234567.0, 7, "-1E+06"},
        {1234567.0, 7, "1234567"},
        {999999.7, 6, "1E+06"},  // the carry makes seven digits
        {1e20, 10, "1E+20"},
        {1.25e20, 8, "1.25E+20"},
        {1.25e20, 7, "1.3E+20"},
        {1e100, 6, "1E+100"},
        {-1.4e-7, 12, "-0.00000014"},
        {-1.0 / 7000000, 9, "-1.43E-07"},
        {-1.0 / 7000000, 8, "-1.4E-07"},
        {0.000123456, 8, "0.000123"},
        {0.000123456, 7, "0.00012"},  // fixed form wins at equal digits
        {0.000123456, 5, "1E-04"},
        {1e-20, 6, "1E-20"},
        {9.99999, 3, "10"},
        {0.95, 1, "1"},
        {0.0, 1, "0"},
        {0.0, 0.5f, ""},
        {5.0, 0.5f, ""},
        {123.0, 2, "##"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // Many rows share the same number, so a failure can be told apart only with the width as
        // well.
        SCOPED_TRACE(c.width);
        EXPECT_EQ(fit_number(c.x, sheet_model::value::general_text(c.x), true, c.width,
                             one_per_char),
                  c.shown);
    }
}

// With the flag false the text is never shortened, even where dropping a decimal would make it
// fit. The hashes are as many as fit whole: a width of 5.5 gives five, and a width of 0 gives
// none.
TEST(FitNumber, FormattedTextFitsWholeOrBecomesHashes) {
    struct Case {
        const char* text;
        float width;
        const char* shown;
    };
    const Case cases[] = {
        {"1001134.51", 10, "1001134.51"},
        {"1001134.51", 9, "#########"},
        {"$1,234.50", 5.5f, "#####"},
        {"50.00%", 2, "##"},
        {"30/06/2026 14:45", 16, "30/06/2026 14:45"},
        {"30/06/2026 14:45", 15, "###############"},
        {"1", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same number goes with every text, even the percentage and the date, so the expected
        // result depends on the text and width alone.
        EXPECT_EQ(fit_number(1001134.51, c.text, false, c.width, one_per_char), c.shown);
    }
}

// The flag is true here too, but these texts have no digits to round away: "-inf" needs four
// characters, so at width 3 it becomes three hashes.
TEST(FitNumber, NonFiniteNumbersThatDoNotFitBecomeHashes) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fit_number(inf, "inf", true, 3, one_per_char), "inf");
    EXPECT_EQ(fit_number(-inf, "-inf", true, 3, one_per_char), "###");
    EXPECT_EQ(fit_number(std::nan(""), "NaN", true, 2, one_per_char), "##");
}

TEST(EstimatedTextWidth, ScalesWithSizeAndBoldAndCountsCharactersNotBytes) {
    const float digits = estimated_text_width("0000", 10, false);
    // Without this check an estimate of zero would pass the doubling test below, since 0 equals 2
    // * 0.
    EXPECT_GT(digits, 0);
    EXPECT_FLOAT_EQ(estimated_text_width("0000", 20, false), 2 * digits);
    EXPECT_GT(estimated_text_width("0000", 10, true), digits);
    EXPECT_FLOAT_EQ(estimated_text_width("0.5", 10, false),
                    estimated_text_width("0", 10, false) + estimated_text_width(".", 10, false) +
                        estimated_text_width("5", 10, false));
    // The euro sign is three bytes and one character.
    EXPECT_FLOAT_EQ(estimated_text_width("\u20AC", 10, false), 10.0f);
    EXPECT_FLOAT_EQ(estimated_text_width("", 10, false), 0.0f);
}

// In the window, with the real text engine: the numbers of a default-width
// column are drawn whole or fitted, and what is drawn is never wider than
// its box at any zoom; the formula bar and the stored value keep every
// digit; after autofit every number shows whole.
TEST(NumbersInTheWindow, FitTheirBoxByTheRealFontsAndShowWholeAfterAutofit) {
    using sheet_model::format::NumberFormat;
    using sheet_model::value::CellValue;
    app::testing::FrameDriver d;
    sheet_model::Sheet& sheet = d.app.doc().workbook.active();
    // Reads the cell's format, changes two fields and writes it back, so the other format settings
    // stay as they were.
    const auto put = [&](std::uint32_t row, CellValue v, NumberFormat nf, bool bold = false) {
        sheet.set_value({row, 0}, std::move(v));
        auto f = sheet.format({row, 0});
        f.number_format = std::move(nf);
        f.bold = bold;
        sheet.set_format({row, 0}, f);
    };
    const NumberFormat general;
    put(0, CellValue::formula("-1/7", CellValue::number(-1.0 / 7)), general);
    put(1, CellValue::number(1.0 / 3), general, true);
    put(2, CellValue::number(1e20), general);
    // The fraction 0.614583... of a day is 14.75 hours, so this shows as 30/06/2026 14:45.
    put(3, CellValue::number(46203.614583333336), NumberFormat::parse_code("dd/mm/yyyy hh:mm"));
    put(4, CellValue::number(1001134.51), NumberFormat::parse_code("0.00"));
    put(5, CellValue::number(1234.5), NumberFormat::Currency{2});
    put(6, CellValue::number(-0.125), NumberFormat::Percent{2});
    put(7, CellValue::number(-1.0 / 7000000), general);
    put(8, CellValue::number(-987654321.5), general, true);
    // Must match the number of rows filled above, because each filled row is expected to draw
    // exactly one text in column A.
    constexpr std::uint32_t kRows = 9;

    auto& engine = app::testing::shared_text_engine();
    // The text commands drawn in column A's cells.
    const auto column_a = [&] {
        const GridState& g = d.app.doc().grid;
        const float left = (g.header_w + 4) * g.zoom;
        std::vector<const ui_core::draw::TextCmd*> out;
        for (const auto* t : d.all<ui_core::draw::TextCmd>()) {
            // The left edge picks out column A, and the height test drops its letter in the header
            // band. Both scale with the zoom. Results keep drawing order, which the checks below
            // rely on when they use an index as a row number.
            if (std::fabs(t->rect.x - left) < 0.01f && t->rect.y >= g.top + g.header_h * g.zoom)
                out.push_back(t);
        }
        return out;
    };
    for (const float zoom : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        d.app.doc().grid.zoom = zoom;
        d.frame();
        const auto texts = column_a();
        // Stops the test on a wrong count, since the indexing below would otherwise read past the
        // end or compare the wrong row.
        ASSERT_EQ(texts.size(), kRows);
        for (const auto* t : texts) {
            SCOPED_TRACE(t->text);
            EXPECT_LE(engine.measure(t->text, t->size, t->bold, t->italic, std::nullopt),
                      t->rect.w);
        }
        EXPECT_EQ(texts[0]->text, "-0.1429");
        EXPECT_EQ(texts[2]->text, "1E+20");
        // Row 4 has a fixed two-decimal format, so it turns to hashes where the General numbers in
        // rows 0 and 2 are shortened.
        EXPECT_EQ(texts[4]->text, "#####");
    }
    // The active cell A1: the formula bar shows its formula, and the stored
    // result keeps every digit.
    EXPECT_NE(d.text("=-1/7"), nullptr);
    EXPECT_EQ(sheet.value({0, 0}).as_number(), -1.0 / 7);

    // The loop left the zoom at 2.
    d.app.doc().grid.zoom = 1;
    d.app.autofit_selection(true);
    d.frame();
    const auto texts = column_a();
    ASSERT_EQ(texts.size(), kRows);
    for (std::uint32_t row = 0; row < kRows; ++row) {
        // The expected text comes from the cell itself, so any digit still missing after autofit
        // fails here. The width check below then shows that the column really grew enough, rather
        // than the text running over.
        EXPECT_EQ(texts[row]->text, sheet.cell({row, 0})->display_string());
        EXPECT_LE(engine.measure(texts[row]->text, texts[row]->size, texts[row]->bold, false,
                                 std::nullopt),
                  texts[row]->rect.w);
    }
}

}  // namespace
}  // namespace app::grid
