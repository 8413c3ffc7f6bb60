// Table filters: the rows a table's column filters hide, rebuilt from
// scratch on every call. The walk visits stored cells, so a table spanning
// the whole grid costs what its cells cost; only a filter that hides blank
// cells has to consider the rows without one.
#include <algorithm>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

void Sheet::apply_filters() {
    std::set<uint32_t> hidden;
    for (const Table& t : tables) {
        if (t.filters.empty()) continue;
        const auto rows = t.data_rows();
        if (!rows) continue;
        const auto [first, last] = *rows;
        for (const auto& [offset, filter] : t.filters) {
            if (filter.hidden_values.empty()) continue;
            const uint64_t col = uint64_t{t.start.col} + offset;
            if (col > UINT32_MAX) continue;
            const bool hides_blank = filter.hidden_values.contains(std::string());
            // Rows whose cell in this column shows a non-blank text.
            std::set<uint32_t> filled;
            for (const auto& [c, cell] : cells.rows(first, last)) {
                if (c.col != col) continue;
                const std::string text = cell.value.display_string();
                if (text.empty()) continue;
                filled.insert(c.row);
                if (filter.hidden_values.contains(text)) hidden.insert(c.row);
            }
            if (hides_blank) {
                for (uint64_t r = first; r <= last; ++r) {
                    if (!filled.contains(static_cast<uint32_t>(r)))
                        hidden.insert(static_cast<uint32_t>(r));
                }
            }
        }
    }
    filter_hidden_rows = std::move(hidden);
}

}  // namespace sheet_model
