// Test support for the editing commands: a document built from typed cell
// texts, and a check that a command followed the edit pattern, so that one
// undo gives back the workbook as it was and one redo the workbook after.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "app/app.hpp"

namespace app::testing {

inline sheet_model::coord::Coord at(const char* a1) {
    return *sheet_model::coord::Coord::parse_a1(a1);
}

// Types each text into its cell of the active sheet, as the user would,
// and recalculates.
inline void type(Document& doc, std::initializer_list<std::pair<const char*, const char*>> cells) {
    for (const auto& [where, text] : cells) {
        doc.workbook.active().set_value(at(where), sheet_model::value::CellValue::from_input(text));
    }
    doc.recalc();
}

// Changes the format of a cell of the active sheet.
inline void restyle(Document& doc, const char* where,
                    const std::function<void(sheet_model::format::CellFormat&)>& change) {
    sheet_model::format::CellFormat f = doc.workbook.active().format(at(where));
    change(f);
    doc.workbook.active().set_format(at(where), f);
}

// Selects the range from `anchor` to `cursor`.
inline void select(Document& doc, const char* anchor, const char* cursor,
                   grid::SelKind kind = grid::SelKind::Cells) {
    doc.grid.anchor = at(anchor);
    doc.grid.cursor = at(cursor);
    doc.grid.kind = kind;
    doc.grid.extra_ranges.clear();
}

// What a cell of the active sheet shows.
inline std::string shown(const Document& doc, const char* where) {
    const auto* cell = doc.workbook.active().cell(at(where));
    return cell ? cell->display_string() : "";
}

// The formula text of a cell of a sheet, with its "=".
inline std::string formula(const Document& doc, size_t sheet, const char* where) {
    const auto* cell = doc.workbook.sheets.at(sheet).cell(at(where));
    return cell && cell->value.is_formula() ? "=" + cell->value.formula_source() : "";
}

// Runs a command that must change the workbook as one undo step: the step
// is recorded, the pending snapshot dropped, the document marked modified,
// and undo and redo go back and forth between the two workbooks.
inline void expect_one_step(Document& doc, const std::function<void()>& command) {
    doc.pending = doc.snapshot();
    doc.modified = false;
    const size_t steps = doc.history.undo_stack.size();
    const sheet_model::Workbook before = doc.workbook;
    command();
    const sheet_model::Workbook after = doc.workbook;
    EXPECT_EQ(doc.history.undo_stack.size(), steps + 1);
    EXPECT_TRUE(doc.history.redo_stack.empty());
    EXPECT_FALSE(doc.pending);
    EXPECT_TRUE(doc.modified);
    EXPECT_NE(after, before) << "the command changed nothing";
    const auto selection = std::tuple(doc.grid.anchor, doc.grid.cursor, doc.grid.kind);
    doc.undo();
    EXPECT_EQ(doc.workbook, before);
    doc.redo();
    EXPECT_EQ(doc.workbook, after);
    std::tie(doc.grid.anchor, doc.grid.cursor, doc.grid.kind) = selection;
}

// Runs a command that must be refused: no step, no change, no mark.
inline void expect_no_step(Document& doc, const std::function<void()>& command) {
    doc.modified = false;
    const size_t steps = doc.history.undo_stack.size();
    const sheet_model::Workbook before = doc.workbook;
    command();
    EXPECT_EQ(doc.history.undo_stack.size(), steps);
    EXPECT_EQ(doc.workbook, before);
    EXPECT_FALSE(doc.modified);
}

// A format holding what a file may say beyond the attributes Ledgra draws.
inline sheet_model::format::CellFormat kept_from_a_file() {
    using namespace sheet_model::format;
    CellFormat f;
    f.underline = true;
    f.underline_kind = UnderlineKind::Double;
    f.pattern = PatternFill{Pattern::DarkGrid, Rgb{1, 2, 3}, Rgb{4, 5, 6}};
    f.borders.top = std::pair{BorderStyle::MediumDashDot, Rgb{7, 8, 9}};
    f.borders.diagonal = std::pair{BorderStyle::Hair, Rgb{1, 1, 1}};
    f.borders.diagonal_up = true;
    f.h_align = HAlign::Justify;
    f.v_align = VAlign::Center;
    f.indent = 2;
    f.rotation = 90;
    f.shrink = true;
    return f;
}

}  // namespace app::testing
