// Table filters: the rows a table's column filters hide, rebuilt from
// scratch on every call. The walk visits stored cells, so a table spanning
// the whole grid costs what its cells cost; only a filter that hides blank
// cells has to consider the rows without one.
#include <algorithm>
#include <map>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

namespace {

// One column filter of a table, with the rows whose cell in that column
// shows a non-blank text (needed only when the filter hides blanks).
struct ActiveFilter {
    const ColumnFilter* filter;
    bool hides_blank;
    std::vector<uint32_t> filled;  // ascending
};

// Every row in [first, last] missing from `filled` (ascending).
void add_gaps(std::vector<uint32_t>& out, uint32_t first, uint32_t last,
              const std::vector<uint32_t>& filled) {
    auto next = filled.begin();
    for (uint64_t r = first; r <= last; ++r) {
        if (next != filled.end() && *next == r) {
            ++next;
        } else {
            out.push_back(static_cast<uint32_t>(r));
        }
    }
}

}  // namespace

void Sheet::apply_filters() {
    // Rows are gathered unsorted, then sorted once: building the set from a
    // sorted run is linear, where a million single inserts are not.
    std::vector<uint32_t> hidden;
    for (const Table& t : tables) {
        if (t.filters.empty()) continue;
        const auto rows = t.data_rows();
        if (!rows) continue;
        const auto [first, last] = *rows;
        // The filters that can hide anything, by sheet column. A column past
        // the last index holds no cell: each of its rows shows a blank.
        std::map<uint64_t, ActiveFilter> by_column;
        for (const auto& [offset, filter] : t.filters) {
            if (filter.hidden_values.empty()) continue;
            const bool hides_blank = filter.hidden_values.contains(std::string());
            const uint64_t col = uint64_t{t.start.col} + offset;
            if (col > UINT32_MAX) {
                if (hides_blank) add_gaps(hidden, first, last, {});
                continue;
            }
            by_column.emplace(col, ActiveFilter{&filter, hides_blank, {}});
        }
        if (by_column.empty()) continue;
        // One walk over the stored cells of the data rows serves every filter.
        const uint64_t lo = by_column.begin()->first;
        const uint64_t hi = by_column.rbegin()->first;
        for (const auto& [c, cell] : cells.rows(first, last)) {
            if (c.col < lo || c.col > hi) continue;
            const auto it = by_column.find(c.col);
            if (it == by_column.end()) continue;
            ActiveFilter& active = it->second;
            const std::string text = cell.value.display_string();
            if (text.empty()) continue;
            if (active.hides_blank) active.filled.push_back(c.row);
            if (active.filter->hidden_values.contains(text)) hidden.push_back(c.row);
        }
        for (const auto& [col, active] : by_column) {
            if (active.hides_blank) add_gaps(hidden, first, last, active.filled);
        }
    }
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    filter_hidden_rows = std::set<uint32_t>(hidden.begin(), hidden.end());
}

}  // namespace sheet_model
