// Table filters: the rows a table's column filters hide, rebuilt from
// scratch on every call. The work is one walk over the stored cells of each
// filtered table's data rows plus a look at each of its filters: a table
// over the whole grid with a filter on every column costs its cells, not
// its rows times its columns. Rows without cells matter only to filters
// that hide blanks, and those are told by counting, per row, the filled
// cells such filters see: a row short of one is blank in some column.
#include <algorithm>
#include <map>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

namespace {

// One column filter of a table that can hide something.
struct ActiveFilter {
    const ColumnFilter* filter;
    bool hides_blank;
};

// Appends every row of [first, last] to `out`, except the rows of `keep`
// (ascending, inside the range).
void add_range_except(std::vector<uint32_t>& out, uint32_t first, uint32_t last,
                      const std::vector<uint32_t>& keep) {
    uint64_t from = first;
    for (const uint32_t kept : keep) {
        for (uint64_t r = from; r < kept; ++r) out.push_back(static_cast<uint32_t>(r));
        from = uint64_t{kept} + 1;
    }
    for (uint64_t r = from; r <= last; ++r) out.push_back(static_cast<uint32_t>(r));
}

// Adds the data rows `table` hides to `hidden`, in no particular order.
void hide_rows_of(const Sheet& sheet, const Table& table, std::vector<uint32_t>& hidden) {
    const auto rows = table.data_rows();
    if (!rows) return;
    const auto [first, last] = *rows;
    std::map<uint32_t, ActiveFilter> by_column;
    size_t blank_hiders = 0;
    for (const auto& [offset, filter] : table.filters) {
        if (filter.hidden_values.empty()) continue;
        const bool hides_blank = filter.hidden_values.contains(std::string());
        const uint64_t col = uint64_t{table.start.col} + offset;
        if (col >= coord::MAX_COLS) {
            // A column past the grid holds no cell: every row shows a blank.
            if (hides_blank) {
                add_range_except(hidden, first, last, {});
                return;
            }
            continue;
        }
        by_column.emplace(static_cast<uint32_t>(col), ActiveFilter{&filter, hides_blank});
        if (hides_blank) ++blank_hiders;
    }
    if (by_column.empty()) return;

    // The rows whose every blank-hiding column shows a text, ascending.
    std::vector<uint32_t> filled_rows;
    uint32_t row = 0;
    size_t filled = 0;
    auto end_row = [&] {
        if (blank_hiders > 0 && filled == blank_hiders) filled_rows.push_back(row);
        filled = 0;
    };
    bool any = false;
    const Coord from{first, by_column.begin()->first};
    const Coord to{last, by_column.rbegin()->first};
    sheet.cells.for_each_in(from, to, [&](Coord at, const Cell& cell) {
        const auto it = by_column.find(at.col);
        if (it == by_column.end()) return;
        if (any && at.row != row) end_row();
        any = true;
        row = at.row;
        const std::string text = cell.value.display_string();
        if (text.empty()) return;
        if (it->second.hides_blank) ++filled;
        if (it->second.filter->hidden_values.contains(text)) hidden.push_back(at.row);
    });
    if (any) end_row();
    if (blank_hiders > 0) add_range_except(hidden, first, last, filled_rows);
}

}  // namespace

void Sheet::apply_filters() {
    // Rows are gathered unsorted, then sorted once: building the set from a
    // sorted run is linear, where a million single inserts are not. Copies
    // of the sheet made before keep the rows they had.
    std::vector<uint32_t> hidden;
    for (const Table& t : tables) {
        if (!t.filters.empty()) hide_rows_of(*this, t, hidden);
    }
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    filter_hidden_rows = RowSet(hidden.begin(), hidden.end());
}

}  // namespace sheet_model
