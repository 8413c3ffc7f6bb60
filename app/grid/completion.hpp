// The completion popup of the in-cell editor: while a formula is typed, the
// catalogue entries (functions, script functions, names) whose names start
// with the identifier ending at the caret, listed under the edited cell (or
// above it near the grid's bottom). Up and Down highlight an entry, Tab or
// Enter on a highlighted entry puts it in place of the identifier, Escape
// hides the popup until the text changes again. The popup keeps no state of
// its own: every frame it follows from the editor and the grid's catalogue.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/grid/show.hpp"
#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/input.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// The popup of this frame.
struct Completion {
    std::size_t start = 0;             // where the identifier at the caret begins
    std::vector<std::size_t> matches;  // catalogue positions, in catalogue order
    // The highlighted position in `matches`; none when nothing is
    // highlighted or the highlight lies past the end of a list that shrank.
    std::optional<std::size_t> highlight;
};

// The popup, when it applies: an editor whose popup was not dismissed,
// holding a formula (its text starts with "="), with an identifier ending
// at the caret that starts at least one catalogue name, ignoring ASCII case.
[[nodiscard]] std::optional<Completion> completion(const GridState& grid);

// The popup's keys: Escape, Down (also with Up), Up, Tab, and Enter on a
// highlighted entry. True when the popup applied and took one of them, which
// ends the keyboard step for the frame.
bool completion_keys(GridState& grid, const ui_core::input::Input& in);

// Draws the popup by the edited cell's rectangle when that cell is on the
// shown sheet and on screen; at most eight entries, the highlighted one
// marked. Sizes do not follow the zoom.
void draw_completion(ui_core::Context& ctx, const GridState& grid, const sheet_model::Sheet& sheet,
                     Viewport vp);

}  // namespace app::grid
