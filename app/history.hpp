// Undo and redo. A step is not a description of a change but a whole copy of
// the workbook taken before it, with the active cell of that moment; undoing
// puts the copy back. Copies are cheap because the sheet model shares cell
// storage between copies until one of them is written.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::grid {
struct KeptRows;
}

namespace app::history {

// The undo stack keeps this many steps; recording one more drops the oldest.
inline constexpr std::size_t kMaxSteps = 100;

// The document as it was: every sheet, the active sheet, the defined names
// and the named styles, and the active cell. Script modules, the file path
// and the view (zoom, scroll, gridlines) are not part of it, but what the
// grid had found its rows' content to need is (shared with the grid and the
// other steps, block of rows by block, so that a step costs the same
// however many rows were fitted): rows off screen then have their height
// back with their content.
struct Snapshot {
    sheet_model::Workbook workbook;
    sheet_model::coord::Coord cursor;
    std::shared_ptr<const grid::KeptRows> rows = nullptr;
};

// Both stacks are oldest first; the last element is the next step. Undo and
// redo only move snapshots between them one for one, and recording empties
// the redo stack, so together they never hold more than kMaxSteps.
struct History {
    std::vector<Snapshot> undo_stack;
    std::vector<Snapshot> redo_stack;

    // A new undo step: the oldest beyond kMaxSteps goes, the redo stack empties.
    void record(Snapshot before);
    // Trades the current state for the last undo step, which it returns; with
    // nothing to undo the current state is dropped and nothing returned.
    [[nodiscard]] std::optional<Snapshot> undo(Snapshot current);
    // The same the other way round.
    [[nodiscard]] std::optional<Snapshot> redo(Snapshot current);
};

}  // namespace app::history
