// What a fill-handle drag does when the grid reports where it ended: the
// selected cells are continued towards that cell, one line of seeds at a
// time (each column for a fill down or up, each row for a fill right or
// left), as a series where the seeds form one and as a repeating copy of
// them otherwise; formulas move their relative references along.
#pragma once

#include "app/app.hpp"
#include "sheet-model/coord.hpp"

namespace app {

// Fills from the current range of cells towards `target` on the active
// sheet, along the axis on which the target lies farther outside the range
// (down or up on a tie), as one undo step; then recalculates and selects the
// range grown to the target. Nothing for a target inside the range's rows
// and columns, or a range that is not of cells.
void fill_towards(Document& doc, sheet_model::coord::Coord target);

}  // namespace app
