// A workbook holding a little of everything the package carries: values of
// every kind, formulas with results, number formats, fonts, fills, borders,
// alignment, rich text, merges, panes, sizes, hidden rows and columns, notes,
// a filtered table, defined names and hidden sheets. Shared by the tests that
// hand saved packages to other readers.
#pragma once

#include "sheet-model/sheet_model.hpp"

namespace xlsx_core::write::sample {

using sheet_model::ColumnFilter;
using sheet_model::Note;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::Workbook;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

// Builds three sheets, "Data", "2024 Q1" and "Hidden", from constants alone, so each call gives
// the same workbook. Cell positions are row and column counted from 0: {1, 0} is A2.
inline Workbook sample_workbook() {
    Workbook wb;
    // This reference points into wb.sheets, and adding sheets may move the elements. Everything
    // done through s therefore comes before the first push_back on wb.sheets.
    Sheet& s = wb.sheets[0];
    s.name = "Data";
    s.set_value({0, 0}, CellValue::text("Name"));
    s.set_value({0, 1}, CellValue::text("Amount"));
    s.set_value({0, 2}, CellValue::text("Date"));
    CellFormat header_fill;
    header_fill.fill = Rgb{255, 255, 0};
    s.set_format({0, 0}, header_fill);
    CellFormat bordered;
    bordered.borders.top = {{BorderStyle::Thin, Rgb{0, 0, 255}}};
    bordered.borders.bottom = {{BorderStyle::Double, Rgb{0x11, 0x22, 0x33}}};
    s.set_format({0, 1}, bordered);
    CellFormat centred;
    centred.h_align = HAlign::Center;
    centred.wrap = true;
    s.set_format({0, 2}, centred);

    CellFormat loud;
    loud.font = "Arial";
    loud.size = 12;
    loud.bold = loud.italic = loud.underline = true;
    loud.font_color = Rgb{255, 0, 0};
    // The ampersand and angle brackets must be escaped in XML. The table's filter below repeats
    // this text exactly, so a change here has to be made there too.
    s.set_value({1, 0}, CellValue::text("Alpha & <Beta>"));
    s.set_format({1, 0}, loud);
    CellFormat money;
    money.number_format = NumberFormat::Number{true, 2};
    s.set_value({1, 1}, CellValue::number(1234.5));
    s.set_format({1, 1}, money);
    CellFormat date;
    date.number_format = NumberFormat::ShortDate{};
    // Dates are stored as day numbers: 45000 is 15 March 2023 in the 1900 date system.
    s.set_value({1, 2}, CellValue::number(45000));
    s.set_format({1, 2}, date);

    // The runs joined together must give the cell's plain text, "Rich" + " text" here. The second
    // begins with a space, which readers may drop unless it is marked as preserved.
    TextRun rich;
    rich.text = "Rich";
    rich.bold = true;
    TextRun rest;
    rest.text = " text";
    rest.color = Rgb{0, 128, 0};
    s.set_value_rich({2, 0}, CellValue::text("Rich text"), {rich, rest});
    // The stored result agrees with the formula, since B2 holds 1234.5, so a reader that
    // recalculates gets the same value as one that trusts the file.
    s.set_value({2, 1}, CellValue::formula("SUM(B2:B2)", CellValue::number(1234.5)));
    s.set_value({2, 2}, CellValue::boolean(true));
    s.set_value({3, 0}, CellValue::error("#N/A"));
    s.set_value({3, 1}, CellValue::formula("A1&\"!\"", CellValue::text("Name!")));
    CellFormat percent;
    percent.number_format = NumberFormat::Percent{2};
    // This is -0.0001 %, which rounds to zero at two decimals: a negative number whose display has
    // no digits other than 0.
    s.set_value({3, 2}, CellValue::number(-0.000001));
    s.set_format({3, 2}, percent);
    s.set_value({4, 0}, CellValue::text("line one\nline two"));
    // Formatting kept from a file and not drawn.
    CellFormat kept;
    kept.underline = true;
    kept.underline_kind = sheet_model::format::UnderlineKind::Double;
    kept.pattern = sheet_model::format::PatternFill{sheet_model::format::Pattern::DarkGrid,
                                                    Rgb{0x11, 0x22, 0x33}, Rgb{0x44, 0x55, 0x66}};
    kept.borders.left = {{BorderStyle::DashDot, Rgb{1, 2, 3}}};
    kept.borders.right = {{BorderStyle::Hair, Rgb{4, 5, 6}}};
    kept.borders.diagonal = {{BorderStyle::MediumDashed, Rgb{7, 8, 9}}};
    kept.borders.diagonal_up = true;
    kept.h_align = HAlign::Justify;
    kept.v_align = sheet_model::format::VAlign::Top;
    kept.indent = 2;
    kept.rotation = 45;
    kept.shrink = true;
    s.set_value({4, 4}, CellValue::text("kept"));
    s.set_format({4, 4}, kept);

    s.add_merge({{0, 3}, {1, 4}});
    // Covers G7:H9, so the row given a height (6) and the hidden row (7) both lie inside a merge.
    s.add_merge({{6, 6}, {8, 7}});
    s.frozen_rows = 1;
    s.frozen_cols = 1;
    s.tab_color = Rgb{0, 0xB0, 0x50};
    s.col_widths[1] = 15;
    s.hidden_cols = {5};
    s.row_heights.set(6, 30);
    s.hidden_rows = {7};
    s.set_note({1, 0}, Note{"Ann", "Check <this>"});
    s.set_note({2, 1}, Note{"", "Second"});

    Table t;
    t.name = "Sales";
    t.start = {0, 0};
    t.end = {4, 2};
    t.header_row = true;
    t.banded_rows = true;
    t.banded_columns = true;
    t.first_column = true;
    // Column A of rows 1 and 4 matches one of these texts, while "Rich text" in row 2 and #N/A in
    // row 3 match neither.
    t.filters[0] = ColumnFilter{{"Alpha & <Beta>", "line one\nline two"}};
    s.tables.push_back(t);
    s.apply_filters();

    Sheet q1("2024 Q1");
    q1.set_value({0, 0}, CellValue::number(42));
    // The bell character is not allowed in XML 1.0 and needs the _xHHHH_ escape. The literal
    // _x0041_ looks like such an escape and would be read back as "A" unless its underscore is
    // escaped.
    q1.set_value({0, 1}, CellValue::text("bell\x07 _x0041_ tab\t"));
    // XML parsers turn a raw CR LF into a single LF, so the carriage return survives only if it is
    // escaped.
    q1.set_value({0, 2}, CellValue::text("crlf\r\nend"));
    // Line breaks and tabs in texts that are written as attribute values.
    q1.set_value({2, 0}, CellValue::text("Multi\nline\theader"));
    q1.set_value({3, 0}, CellValue::text("two\nlines"));
    q1.set_value({4, 0}, CellValue::text("x"));
    Table lines;
    lines.name = "Lines";
    lines.start = {2, 0};
    lines.end = {4, 0};
    lines.header_row = true;
    lines.style_name = "TableStyleLight9";
    lines.filters[0] = ColumnFilter{{"x"}};
    q1.tables.push_back(lines);
    q1.apply_filters();
    // Stores a copy, so later changes to q1 would not reach the workbook.
    wb.sheets.push_back(q1);
    Sheet hidden("Hidden");
    hidden.hidden = true;
    wb.sheets.push_back(hidden);
    // Selects "2024 Q1", so the active sheet is neither the first one nor the hidden one.
    wb.active_index = 1;
    (void)wb.define_name("Total", 0, {1, 1}, {2, 1});
    (void)wb.define_name("First", 1, {0, 0}, {0, 0});
    return wb;
}

}  // namespace xlsx_core::write::sample
