// The status bar, the bottom band of the window: the active sheet and the
// selection with its size, the count, sum and average of the numbers
// selected, and three zoom buttons for the active document, whose clicks it
// applies itself (zoom is a view setting: nothing is recorded or marked
// modified).
#pragma once

#include <string>

#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}

namespace app::status_bar {

// "Sheet1      B2:C4   3R × 2C": the sheet's name, the selection label,
// the size of a rectangular selection of several cells, and "   (+n)" for
// the earlier ranges of a multi-selection.
[[nodiscard]] std::string left_text(const sheet_model::Sheet& sheet, const grid::GridState& grid);

// "Count: 2      Sum: 0.3      Average: 0.15" over the stored cells of the
// selection that hold a number or a formula with a numeric result, each cell
// once however many ranges cover it; empty when there is none.
[[nodiscard]] std::string statistics_text(const sheet_model::Sheet& sheet,
                                          const grid::GridState& grid);

// "100%": the zoom in percent, rounded half away from zero.
[[nodiscard]] std::string zoom_caption(float zoom);

// Draws the bar and applies a click on its zoom buttons.
void show(ui_core::Context& ctx, App& app);

}  // namespace app::status_bar
