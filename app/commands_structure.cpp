// Row and column structure commands: inserting and deleting rows and
// columns with everything that refers to them, freezing panes, hiding and
// unhiding.
#include <algorithm>
#include <limits>
#include <map>

#include "app/app.hpp"
#include "formula/shift.hpp"
#include "sheet-model/coord.hpp"

namespace app {

namespace {

using formula::shift::Shift;
using sheet_model::coord::Coord;

uint32_t& along(Coord& c, bool columns) {
    return columns ? c.col : c.row;
}

// A span [f, l] along the shifted axis after an insertion, or nothing when
// it is pushed off the grid whole; an end pushed off stops at the last index.
std::optional<std::pair<uint32_t, uint32_t>> inserted_span(uint32_t f, uint32_t l, const Shift& s) {
    const uint64_t limit = s.columns ? sheet_model::coord::MAX_COLS : sheet_model::coord::MAX_ROWS;
    const uint64_t nf = f >= s.at ? uint64_t{f} + s.count : f;
    const uint64_t nl = l >= s.at ? uint64_t{l} + s.count : l;
    if (nf >= limit) return std::nullopt;
    return std::pair{static_cast<uint32_t>(nf), static_cast<uint32_t>(std::min(nl, limit - 1))};
}

// The same after a deletion: an end inside the deleted block moves to its
// edge (the first index after it for a start, the last before it for an
// end), so no range takes in the rows or columns that move up; a span
// wholly inside the block goes.
std::optional<std::pair<uint32_t, uint32_t>> deleted_span(uint32_t f, uint32_t l, const Shift& s) {
    const uint64_t at = s.at;
    const uint64_t last = at + s.count - 1;
    if (f >= at && l <= last) return std::nullopt;
    const uint64_t nf = f < at ? f : (f <= last ? at : f - s.count);
    const uint64_t nl = l < at ? l : (l <= last ? at - 1 : l - s.count);
    return std::pair{static_cast<uint32_t>(nf), static_cast<uint32_t>(nl)};
}

// Tables and merges after an insertion, which the sheet leaves to its
// caller: each end at or after `at` moves. A table's filters follow their
// columns when columns arrive inside it.
void move_ranges_for_insert(sheet_model::Sheet& sheet, const Shift& s) {
    for (auto& t : sheet.tables) {
        // The sheet refused an insertion that would push a range off the grid.
        const auto span = *inserted_span(along(t.start, s.columns), along(t.end, s.columns), s);
        if (s.columns) t.move_filters(s.at, s.count, false, span.first);
        along(t.start, s.columns) = span.first;
        along(t.end, s.columns) = span.second;
    }
    for (auto& [first, last] : sheet.merges.edit()) {
        const auto span = *inserted_span(along(first, s.columns), along(last, s.columns), s);
        along(first, s.columns) = span.first;
        along(last, s.columns) = span.second;
    }
}

// Every formula of every sheet, rewritten for the shift. Only formulas
// whose text changes are stored again, as set_value stores a value, keeping
// their last result until the recalculation replaces it; they are written
// in one walk over the sheet, in cell order.
void rewrite_formulas(sheet_model::Workbook& workbook, const Shift& s) {
    for (auto& sheet : workbook.sheets) {
        std::vector<Coord> at;
        std::vector<std::string> rewritten;
        for (const auto& [c, cell] : sheet.cells) {
            if (!cell.value.is_formula()) continue;
            const std::string& source = cell.value.formula_source();
            std::string text = formula::shift::shift_formula(source, s, sheet.name);
            if (text == source) continue;
            at.push_back(c);
            rewritten.push_back(std::move(text));
        }
        size_t next = 0;
        sheet.cells.update_sorted(
            at, [](Coord) {}, [](Coord, const sheet_model::Cell&) { return true; },
            [&](Coord, sheet_model::Cell& cell) {
                cell.value = sheet_model::value::CellValue::formula(std::move(rewritten[next++]),
                                                                    cell.value.last_result());
                cell.runs.clear();
            });
    }
}

// The defined names on the changed sheet follow it; names on other sheets
// keep their ranges.
void move_names(sheet_model::Workbook& workbook, size_t sheet, const Shift& s) {
    for (auto it = workbook.names.begin(); it != workbook.names.end();) {
        sheet_model::NamedRange& n = it->second;
        if (n.sheet != sheet) {
            ++it;
            continue;
        }
        const uint32_t f = along(n.start, s.columns);
        const uint32_t l = along(n.end, s.columns);
        const auto span = s.delete_ ? deleted_span(f, l, s) : inserted_span(f, l, s);
        if (!span) {
            it = workbook.names.erase(it);
            continue;
        }
        along(n.start, s.columns) = span->first;
        along(n.end, s.columns) = span->second;
        ++it;
    }
}

}  // namespace

void Document::apply_shift(Shift shift) {
    if (workbook.active_index >= workbook.sheets.size() || shift.count == 0) return;
    sheet_model::Sheet& sheet = workbook.sheets[workbook.active_index];
    shift.sheet = sheet.name;
    // An insertion that would push cells off the grid is refused whole.
    const bool done = record_if([&] {
        if (shift.delete_) {
            if (shift.columns) {
                sheet.delete_cols(shift.at, shift.count);
            } else {
                sheet.delete_rows(shift.at, shift.count);
            }
            return true;
        }
        if (!(shift.columns ? sheet.shift_cols(shift.at, shift.count)
                            : sheet.shift_rows(shift.at, shift.count)))
            return false;
        move_ranges_for_insert(sheet, shift);
        return true;
    });
    if (!done) return;
    // What the grid keeps of rows of the shown sheet (the heights their
    // content needs, their wrapped line counts) moves with them.
    if (!shift.columns && grid.sheet == workbook.active_index) {
        if (shift.delete_) {
            grid.rows_deleted(shift.at, shift.count);
        } else {
            grid.rows_inserted(shift.at, shift.count);
        }
    }
    // Rows that a filter hid moved with the rest; hide by value again.
    sheet.apply_filters();
    rewrite_formulas(workbook, shift);
    move_names(workbook, workbook.active_index, shift);
    modified = true;
    recalc();
}

void Document::freeze_panes() {
    const grid::Bounds b = grid::bounds_of(grid.current());
    const bool rows = grid.kind == grid::SelKind::Cells || grid.kind == grid::SelKind::Rows;
    const bool cols = grid.kind == grid::SelKind::Cells || grid.kind == grid::SelKind::Columns;
    record_undo_step();
    sheet_model::Sheet& sheet = workbook.active();
    sheet.frozen_rows = rows ? b.top : 0;
    sheet.frozen_cols = cols ? b.left : 0;
    grid.scroll_x = 0;
    grid.scroll_y = 0;
    modified = true;
}

void Document::unfreeze_panes() {
    record_undo_step();
    sheet_model::Sheet& sheet = workbook.active();
    sheet.frozen_rows = 0;
    sheet.frozen_cols = 0;
    modified = true;
}

void Document::hide_selection() {
    const grid::Bounds b = grid::bounds_of(grid.current());
    record_undo_step();
    sheet_model::Sheet& sheet = workbook.active();
    switch (grid.kind) {
        case grid::SelKind::All:
            break;
        case grid::SelKind::Rows:
            sheet.hidden_rows.insert(b.top, b.bottom);
            break;
        case grid::SelKind::Cells:
        case grid::SelKind::Columns:
            for (uint64_t c = b.left; c <= b.right; ++c) {
                sheet.hidden_cols.insert(static_cast<uint32_t>(c));
            }
            break;
    }
    grid.rows_changed();
    grid.cols_changed();
    modified = true;
    recalc();
}

void Document::unhide_selection() {
    const grid::Bounds b = grid::bounds_of(grid.current());
    record_undo_step();
    sheet_model::Sheet& sheet = workbook.active();
    size_t shown = 0;
    switch (grid.kind) {
        case grid::SelKind::All:
            shown = sheet.hidden_rows.row_count() + sheet.hidden_cols.size();
            sheet.hidden_rows.clear();
            sheet.hidden_cols.clear();
            break;
        case grid::SelKind::Rows:
            shown = sheet.unhide_rows(b.top, b.bottom);
            break;
        case grid::SelKind::Cells:
        case grid::SelKind::Columns:
            shown = sheet.unhide_cols(b.left, b.right);
            break;
    }
    if (shown == 0) return;
    grid.rows_changed();
    grid.cols_changed();
    modified = true;
    recalc();
}

}  // namespace app
