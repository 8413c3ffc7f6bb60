// The grid's two input steps, which `show` runs after zoom and scrolling and
// before drawing, on its copy of the frame's input (empty of buttons, keys
// and text while an overlay holds the input):
//
// - the pointer: clicks and drags select cells, ranges and headers, resize
//   columns and rows (a double click fits them), drag the fill handle, place
//   the editor's caret and point at references while a formula is typed;
//   right clicks ask the frame for the header or cell menu, a table header's
//   button for the filter menu; the pointer's shape follows what lies under
//   it;
// - the keys: without an editor they move and extend the selection, clear
//   the selected cells and open the editor; with one they edit its text,
//   move the caret, point at references with the arrows, drive the
//   completion popup, and commit or cancel.
//
// The requests for the frame are left in the grid state: `fill_result`,
// `header_menu`, `cell_menu`, `filter_button`, `changed` and `remote_edit`.
#pragma once

#include "app/grid/show.hpp"
#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/input.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// The pointer step. Reads the context's overlay flag (under an overlay only
// the resize cursor still follows the pointer) and text measurements (for
// the caret), and sets its cursor shape.
void handle_pointer(ui_core::Context& ctx, GridState& grid, sheet_model::Sheet& sheet,
                    const ui_core::input::Input& in, Viewport vp);

// The keyboard step; the caller skips it while an overlay holds the input.
// A key acts once however often the frame holds it.
void handle_keys(GridState& grid, sheet_model::Sheet& sheet, const ui_core::input::Input& in,
                 Viewport vp);

}  // namespace app::grid
