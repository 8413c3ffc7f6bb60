// Table filters: the rows a table's column filters hide, rebuilt from
// scratch on every call. The walk visits stored cells, so a table spanning
// the whole grid costs what its cells cost; only a filter that hides blank
// cells has to consider the rows without one.
#include <algorithm>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

void Sheet::apply_filters() {
    // Rows are gathered unsorted, then sorted once: building the set from a
    // sorted run is linear, where a million single inserts are not.
    std::vector<uint32_t> hidden;
    for (const Table& t : tables) {
        if (t.filters.empty()) continue;
        const auto rows = t.data_rows();
        if (!rows) continue;
        const auto [first, last] = *rows;
        for (const auto& [offset, filter] : t.filters) {
            if (filter.hidden_values.empty()) continue;
            const uint64_t col = uint64_t{t.start.col} + offset;
            if (col > UINT32_MAX) {
                // No cell is stored there: every data row shows a blank.
                if (filter.hidden_values.contains(std::string())) {
                    for (uint64_t r = first; r <= last; ++r)
                        hidden.push_back(static_cast<uint32_t>(r));
                }
                continue;
            }
            const bool hides_blank = filter.hidden_values.contains(std::string());
            // Rows whose cell in this column shows a non-blank text, ascending.
            std::vector<uint32_t> filled;
            for (const auto& [c, cell] : cells.rows(first, last)) {
                if (c.col != col) continue;
                const std::string text = cell.value.display_string();
                if (text.empty()) continue;
                if (hides_blank) filled.push_back(c.row);
                if (filter.hidden_values.contains(text)) hidden.push_back(c.row);
            }
            if (hides_blank) {
                auto next_filled = filled.begin();
                for (uint64_t r = first; r <= last; ++r) {
                    if (next_filled != filled.end() && *next_filled == r) {
                        ++next_filled;
                    } else {
                        hidden.push_back(static_cast<uint32_t>(r));
                    }
                }
            }
        }
    }
    std::sort(hidden.begin(), hidden.end());
    hidden.erase(std::unique(hidden.begin(), hidden.end()), hidden.end());
    filter_hidden_rows = std::set<uint32_t>(hidden.begin(), hidden.end());
}

}  // namespace sheet_model
