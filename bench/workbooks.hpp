// Workbooks that more than one benchmark measures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace bench {

// 100,000 rows of data in A:J (J holds a text every 7th row) and eight
// formulas a row in K:R, 800,000 in all: =A2*2, a growing prefix sum
// =SUM($A$2:A2), =IF(A2>B2,A2,B2), =AVERAGE(A2:J2), =MAX(A2:J2),
// =COUNT(A2:J2), =ROUND(N2,2) and =MIN(A2:J2)+K2.
inline sheet_model::Workbook prefix_workbook() {
    using sheet_model::Coord;
    using sheet_model::value::CellValue;
    constexpr uint32_t rows = 100'000;
    sheet_model::Workbook wb;
    auto& sheet = wb.sheets[0];
    const char* heads[] = {"A",      "B",    "C",   "D",     "E",       "F",
                           "G",      "H",    "I",   "J",     "Double",  "Running",
                           "Larger", "Mean", "Top", "Count", "Rounded", "Low"};
    for (uint32_t c = 0; c < 18; ++c) sheet.set_value(Coord{0, c}, CellValue::text(heads[c]));
    for (uint32_t r = 1; r <= rows; ++r) {
        for (uint32_t c = 0; c < 10; ++c) {
            const double x = ((r * 7 + c * 13) % 101) / 8.0 + 0.1 * c;
            sheet.set_value(Coord{r, c},
                            c == 9 && r % 7 == 0 ? CellValue::text("n/a") : CellValue::number(x));
        }
        const std::string n = std::to_string(r + 1);
        const std::string row = "A" + n + ":J" + n;
        const std::string formulas[] = {
            "A" + n + "*2",
            "SUM($A$2:A" + n + ")",
            "IF(A" + n + ">B" + n + ",A" + n + ",B" + n + ")",
            "AVERAGE(" + row + ")",
            "MAX(" + row + ")",
            "COUNT(" + row + ")",
            "ROUND(N" + n + ",2)",
            "MIN(" + row + ")+K" + n,
        };
        for (uint32_t f = 0; f < 8; ++f)
            sheet.set_value(Coord{r, 10 + f}, CellValue::formula(formulas[f]));
    }
    return wb;
}

namespace detail {

// 1,000,000 rows: a title in 20 points and a note in the default font,
// and with `wrapped` a third text formatted to wrap, laid out in two lines
// or more in a column of the default width.
inline sheet_model::Workbook tall_texts(bool wrapped) {
    using sheet_model::Cell;
    using sheet_model::Coord;
    using sheet_model::value::CellValue;
    constexpr uint32_t rows = 1'000'000;
    sheet_model::format::CellFormat big;
    big.size = 20;
    const sheet_model::FormatRef shared(big);  // one format for every title
    sheet_model::format::CellFormat wrap;
    wrap.wrap = true;
    const sheet_model::FormatRef wrapping(wrap);
    std::vector<std::pair<Coord, Cell>> writes;
    writes.reserve(size_t{rows} * 3);
    for (uint32_t r = 0; r < rows; ++r) {
        writes.emplace_back(Coord{r, 0},
                            Cell{CellValue::text("Title " + std::to_string(r)), shared, {}});
        writes.emplace_back(Coord{r, 1}, Cell{CellValue::text("note " + std::to_string(r % 97)),
                                              sheet_model::FormatRef(), {}});
        if (wrapped) {
            writes.emplace_back(
                Coord{r, 2},
                Cell{CellValue::text("wrapped words of row " + std::to_string(r)), wrapping, {}});
        }
    }
    sheet_model::Workbook wb;
    wb.sheets[0].set_many(std::move(writes));
    return wb;
}

}  // namespace detail

// 1,000,000 rows of two texts each, the first in 20 points, the second in
// the default font, and no stored row heights (as most generated files
// have it): every row grows to its 20-point line as it is fitted.
inline const sheet_model::Workbook& tall_text_workbook() {
    static const sheet_model::Workbook book = detail::tall_texts(false);
    return book;
}

// `tall_text_workbook` with a third column of texts formatted to wrap, each
// laid out in two lines or more in a column of the default width.
inline const sheet_model::Workbook& wrapped_text_workbook() {
    static const sheet_model::Workbook book = detail::tall_texts(true);
    return book;
}

}  // namespace bench
