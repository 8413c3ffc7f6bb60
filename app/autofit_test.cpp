#include <gtest/gtest.h>

#include <limits>

#include "app/app.hpp"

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
        // A number shown through a format is measured on what it shows.
        {"formatted number",
         CellValue::number(0.5),
         [] {
             CellFormat f;
             f.number_format = NumberFormat::Percent{2};
             return f;
         }(),
         {},
         6.0f + 1.5f},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.set({3, 2}, {c.value, c.format, c.runs});
        EXPECT_FLOAT_EQ(autofit_col_width(s, 2), c.width) << c.what;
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
    const Case cases[] = {
        {"no cells", {}, 15.0f, 15.0f},
        {"20 points", {{sized(20), {}}, {sized(12), {}}}, 15.0f, 26.6f},
        {"a run's size",
         {{sized(12), {run("a", 30, false), run("b", std::nullopt, false)}}},
         15.0f,
         30.0f * 1.33f},
        {"small fonts", {{sized(8), {}}}, 15.0f, 15.0f},
        {"small fonts, low default", {{sized(8), {}}}, 10.0f, 11.0f * 1.33f},
        {"high default", {{sized(72), {}}}, 500.0f, 409.0f},
        {"default not a number", {{sized(20), {}}}, nan, 26.6f},
        {"largest font", {{sized(255), {}}}, 15.0f, 255.0f * 1.33f},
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
        EXPECT_FLOAT_EQ(autofit_row_height(s, 4), c.height) << c.what;
    }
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
