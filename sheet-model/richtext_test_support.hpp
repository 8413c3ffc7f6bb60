// Test support: workbooks compared by how their rich text looks. A save
// writes every run with the size and family it is drawn in, so a run that
// names none comes back naming its cell's: drawn the same, stored
// otherwise.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sheet-model/richtext.hpp"
#include "sheet-model/sheet_model.hpp"

namespace sheet_model::testing {

// The workbook with every cell's runs as they are drawn: each naming the
// size and family it is drawn in (none for the default family), and
// neighbours that look alike joined.
inline Workbook with_runs_as_drawn(Workbook wb) {
    for (Sheet& sheet : wb.sheets) {
        std::vector<std::pair<Coord, Cell>> changed;
        for (const auto& [c, cell] : sheet.cells) {
            if (cell.runs.empty()) continue;
            richtext::Runs runs;
            for (format::TextRun r : cell.runs) {
                r.size = richtext::drawn_size(r, *cell.format);
                const auto family = richtext::drawn_family(r, *cell.format);
                r.font = family ? std::optional<std::string>(*family) : std::nullopt;
                runs.push_back(std::move(r));
            }
            richtext::normalize(runs);
            Cell drawn = cell;
            drawn.runs = std::move(runs);
            changed.emplace_back(c, std::move(drawn));
        }
        for (auto& [c, cell] : changed) sheet.set(c, std::move(cell));
    }
    return wb;
}

}  // namespace sheet_model::testing
