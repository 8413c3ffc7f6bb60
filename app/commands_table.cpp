// Table commands: inserting a table over the selection or the filled block
// around the active cell, removing it, switching its header and totals rows,
// inserting and deleting its rows and columns, and writing its totals row.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/sort.hpp"
#include "sheet-model/coord.hpp"

namespace app {

namespace {

using sheet_model::Coord;
using sheet_model::Table;
using sheet_model::value::CellValue;

// The table of the active sheet that the command changes: the first with
// the active table's name, byte for byte.
Table* named(sheet_model::Sheet& sheet, const std::string& name) {
    for (Table& t : sheet.tables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Another table (by name) that overlaps the columns c1..c2 and ends at row
// `row` or below it, or overlaps the rows r1..r2 and ends at column `col` or
// right of it: a shift of the band would move its cells.
bool blocks_rows(const sheet_model::Sheet& sheet, const Table& t, uint32_t row) {
    return std::any_of(sheet.tables.begin(), sheet.tables.end(), [&](const Table& o) {
        return o.name != t.name && o.start.col <= t.end.col && o.end.col >= t.start.col &&
               o.end.row >= row;
    });
}
bool blocks_cols(const sheet_model::Sheet& sheet, const Table& t, uint32_t col) {
    return std::any_of(sheet.tables.begin(), sheet.tables.end(), [&](const Table& o) {
        return o.name != t.name && o.start.row <= t.end.row && o.end.row >= t.start.row &&
               o.end.col >= col;
    });
}

uint32_t header_rows(const Table& t) {
    return t.header_row ? 1 : 0;
}
// The last data row: above the totals row, not below 0.
uint32_t last_data_row(const Table& t) {
    const uint32_t totals = t.totals_row ? 1 : 0;
    return t.end.row >= totals ? t.end.row - totals : 0;
}

// Text that is not empty, as a value or as a formula's last result.
bool holds_text(const sheet_model::Cell* cell) {
    if (!cell) return false;
    const CellValue& v = cell->value.is_formula() ? cell->value.last_result() : cell->value;
    return v.is_text() && !v.text_value().empty();
}

// The edit pattern around a change that the sheet may refuse (a shift that
// would push cells off the grid), under a memory bound: the step is
// recorded only when `change` returns true, and then the sheet's filters
// are applied again, the document marked modified and recalculated.
template <class Change>
void table_edit(App& app, std::string_view task, Change&& change) {
    Document& d = app.doc();
    app.bounded(task, [&] {
        if (!d.record_if([&] { return change(d.workbook.active()); })) return;
        d.workbook.active().apply_filters();
        d.modified = true;
        d.recalc();
    });
}

}  // namespace

void write_table_totals(sheet_model::Sheet& sheet, const std::string& name) {
    const Table* t = named(sheet, name);
    if (!t || !t->totals_row) return;
    const uint32_t total_row = t->end.row;
    const uint32_t first = t->start.row + header_rows(*t);
    const uint32_t last = std::max<uint32_t>(total_row, 1) - 1;
    if (last < first) return;
    for (uint32_t c = t->start.col; c <= t->end.col; ++c) {
        bool numeric = false;
        sheet.cells.for_each_in({first, c}, {last, c}, [&](Coord, const sheet_model::Cell& cell) {
            if (cell.value.as_number()) numeric = true;
        });
        const sheet_model::Cell* cell = sheet.cell({total_row, c});
        const bool writable = !cell || cell->value.is_empty() || cell->value.is_formula() ||
                              (cell->value.is_text() && cell->value.text_value() == "Total");
        if (!writable) continue;
        if (numeric) {
            const std::string col = sheet_model::coord::col_to_letters(c);
            sheet.set_value({total_row, c},
                            CellValue::formula("SUBTOTAL(109," + col + std::to_string(first + 1) +
                                               ":" + col + std::to_string(last + 1) + ")"));
        } else if (c == t->start.col) {
            sheet.set_value({total_row, c}, CellValue::text("Total"));
        }
    }
}

std::optional<Table> App::active_table() const {
    const Document& d = doc();
    if (const Table* t = d.workbook.active().table_at(d.grid.anchor)) return *t;
    return std::nullopt;
}

void App::insert_table() {
    Document& d = doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    grid::Bounds b = grid::bounds_of(d.grid.current());
    if (b.top != b.bottom || b.left != b.right) {
        if (sheet.cells.empty()) return;
        // A selection wholly below or right of the used cells makes no table.
        const auto used = grid::clamp_to_used(b, sheet);
        if (!used) return;
        b = *used;
    } else {
        b = sort::contiguous_region(sheet, d.grid.anchor.row, d.grid.anchor.col);
    }
    if (b.top == b.bottom && b.left == b.right) return;
    if (std::any_of(sheet.tables.begin(), sheet.tables.end(),
                    [&](const Table& t) { return b.intersects(t.start, t.end); })) {
        return;
    }
    bool header = false;
    if (b.top != b.bottom) {
        header = sort::guess_has_header(sheet, b.top, b.bottom, b.left, b.right);
        bool all_text = true;
        for (uint32_t c = b.left; c <= b.right && all_text; ++c) {
            all_text = holds_text(sheet.cell({b.top, c}));
        }
        header = header || all_text;
    }
    std::string name = d.workbook.unique_table_name();
    bounded("insert the table", [&] {
        d.record_undo_step();
        d.workbook.active().tables.push_back(
            Table{std::move(name), {b.top, b.left}, {b.bottom, b.right}, {}, header, true, false});
        d.modified = true;
        // Formulas may name the new table's columns.
        d.recalc();
    });
}

void App::remove_table() {
    Document& d = doc();
    const Coord a = d.grid.anchor;
    if (!d.workbook.active().table_at(a)) return;
    bounded("remove the table", [&] {
        d.record_undo_step();
        sheet_model::Sheet& sheet = d.workbook.active();
        std::erase_if(sheet.tables, [&](const Table& t) { return t.contains(a); });
        // Rows its filters hid would stay hidden with nothing left to show them.
        sheet.apply_filters();
        d.grid.rows_changed();
        d.modified = true;
        d.recalc();
    });
}

void App::toggle_table_header() {
    const auto active = active_table();
    if (!active || (!active->header_row && active->end.row <= active->start.row)) return;
    table_edit(*this, "change the table", [&](sheet_model::Sheet& sheet) {
        Table& t = *named(sheet, active->name);
        t.header_row = !t.header_row;
        if (!t.header_row) t.filters.clear();
        if (t.totals_row) write_table_totals(sheet, t.name);
        return true;
    });
}

void App::toggle_table_total() {
    const auto active = active_table();
    if (!active) return;
    if (active->totals_row) {
        // Without its totals row the table keeps at least one data row: a
        // table that is only its totals row, or its header and totals rows,
        // stays as it is.
        if (active->end.row < active->start.row + header_rows(*active) + 1) return;
        table_edit(*this, "change the table", [&](sheet_model::Sheet& sheet) {
            Table& t = *named(sheet, active->name);
            for (uint32_t c = t.start.col; c <= t.end.col; ++c) sheet.cells.erase({t.end.row, c});
            t.end.row -= 1;
            t.totals_row = false;
            return true;
        });
        return;
    }
    const Table& t = *active;
    if (t.end.row < t.start.row + header_rows(t) || t.end.row == grid::kLastRow) return;
    const uint32_t below = t.end.row + 1;
    const sheet_model::Sheet& sheet = doc().workbook.active();
    bool occupied = false;
    for (uint32_t c = t.start.col; c <= t.end.col && !occupied; ++c) {
        const sheet_model::Cell* cell = sheet.cell({below, c});
        occupied = (cell && !cell->value.is_empty()) || sheet.note({below, c});
    }
    occupied =
        occupied || std::any_of(sheet.tables.begin(), sheet.tables.end(), [&](const Table& o) {
            return o.name != t.name && o.start.row <= below && o.end.row >= below &&
                   o.start.col <= t.end.col && o.end.col >= t.start.col;
        });
    if (occupied && blocks_rows(sheet, t, below)) return;
    table_edit(*this, "change the table", [&](sheet_model::Sheet& s) {
        if (occupied && !s.insert_cells_shift_down(below, 1, t.start.col, t.end.col)) return false;
        Table& changed = *named(s, t.name);
        changed.end.row += 1;
        changed.totals_row = true;
        write_table_totals(s, t.name);
        return true;
    });
}

void App::table_insert_row() {
    const auto active = active_table();
    if (!active) return;
    const Table& t = *active;
    const uint32_t a = doc().grid.anchor.row;
    const uint32_t first = t.start.row + header_rows(t);
    const uint32_t last = last_data_row(t);
    const uint32_t at = first <= a && a <= last ? a : last + 1;
    // A table that reaches the last row of the grid has no room to grow.
    if (t.end.row == grid::kLastRow || blocks_rows(doc().workbook.active(), t, at)) return;
    table_edit(*this, "insert a table row", [&](sheet_model::Sheet& sheet) {
        if (!sheet.insert_cells_shift_down(at, 1, t.start.col, t.end.col)) return false;
        named(sheet, t.name)->end.row += 1;
        write_table_totals(sheet, t.name);
        return true;
    });
}

void App::table_delete_row() {
    const auto active = active_table();
    if (!active) return;
    const Table& t = *active;
    const uint32_t a = doc().grid.anchor.row;
    if (a < t.start.row + header_rows(t) || t.start.row == t.end.row || a > last_data_row(t)) {
        return;
    }
    if (blocks_rows(doc().workbook.active(), t, a)) return;
    table_edit(*this, "delete the table row", [&](sheet_model::Sheet& sheet) {
        sheet.delete_cells_shift_up(a, 1, t.start.col, t.end.col);
        named(sheet, t.name)->end.row -= 1;
        write_table_totals(sheet, t.name);
        return true;
    });
}

void App::table_insert_col() {
    const auto active = active_table();
    if (!active) return;
    const Table& t = *active;
    const uint32_t a = doc().grid.anchor.col;
    if (t.end.col == grid::kLastCol || blocks_cols(doc().workbook.active(), t, a)) return;
    table_edit(*this, "insert a table column", [&](sheet_model::Sheet& sheet) {
        if (!sheet.insert_cells_shift_right(a, 1, t.start.row, t.end.row)) return false;
        Table& changed = *named(sheet, t.name);
        changed.move_filters(a, 1, false, changed.start.col);
        changed.end.col += 1;
        return true;
    });
}

void App::table_delete_col() {
    const auto active = active_table();
    if (!active || active->start.col == active->end.col) return;
    const Table& t = *active;
    const uint32_t a = doc().grid.anchor.col;
    if (blocks_cols(doc().workbook.active(), t, a)) return;
    table_edit(*this, "delete the table column", [&](sheet_model::Sheet& sheet) {
        sheet.delete_cells_shift_left(a, 1, t.start.row, t.end.row);
        Table& changed = *named(sheet, t.name);
        changed.move_filters(a, 1, true, changed.start.col);
        changed.end.col -= 1;
        return true;
    });
}

}  // namespace app
