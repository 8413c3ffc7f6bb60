// The in-cell editor: opening it on the active cell, committing its text
// into the sheet (or handing it to the frame when the edited cell's sheet is
// no longer shown), placing the caret from the pointer, and pointing: while a
// formula is typed, cells clicked or reached by arrows become a reference at
// the end of its text. The grid view drives these from input; the cell
// renderer draws the open editor in place of the cell's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/grid/editing.hpp"
#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// Opens the editor on the active cell of the shown sheet, replacing an open
// one unstored. With typed text the editor starts with it, plain, caret at
// its end, arrows committing; without, it starts with the cell's edit text
// (a formula with its "=", a number at full precision) and the cell's runs
// when they join to exactly that text, caret at its end, arrows moving the
// caret.
void begin_edit(GridState& grid, const sheet_model::Sheet& shown,
                std::optional<std::string_view> typed);

// Closes the editor, storing its text as a value typed into the cell (with
// the runs that still join to it), or, when the edited cell's sheet is not
// the one shown, leaving it as the grid's remote edit. Sets the grid's
// changed flag. Nothing without an open editor.
void commit_edit(GridState& grid, sheet_model::Sheet& shown);

// Whether a click or arrow on the grid should point rather than commit: an
// editor that is pointing already, or whose text, trailing white space
// removed, starts with "=" and ends in one of & ( * + , - / : < = > ^.
[[nodiscard]] bool editing_can_point(const std::optional<Editing>& editing);

// Writes a reference to the cells from `first` to `second` of the pointed
// sheet at the end of the text, replacing the reference pointing wrote
// before (and what followed it). A cell on another sheet than the edited one
// is qualified with its sheet's name. The caret goes to the end.
void set_point(Editing& editing, sheet_model::coord::Coord first, sheet_model::coord::Coord second,
               std::size_t sheet, std::string_view sheet_name);

// The caret offset under pointer x in the edited cell (row, col), read from
// the measurements of the editor's text drawn in an earlier frame: the
// boundary nearest to the pointer, the earlier of two equally near. None
// without an editor, when the cell is not on screen or nothing is measured
// yet. `right` and `bottom` are the viewport's edges.
[[nodiscard]] std::optional<std::size_t> caret_hit_in_cell(const GridState& grid,
                                                           const ui_core::Context& ctx,
                                                           const sheet_model::Sheet& shown,
                                                           std::uint32_t row, std::uint32_t col,
                                                           float right, float bottom, float x);

}  // namespace app::grid
