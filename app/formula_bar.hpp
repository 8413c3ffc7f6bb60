// The two bands at the top of the window: the ribbon, scrolled sideways
// when it is wider than the window, and under it the formula bar with the
// name box. The name box shows the current range (or the defined name that
// covers exactly that range) and takes an address or a name to go to, or a
// new name to define for the range. The formula bar shows the active cell's
// content, or the open cell editor's text with its caret and selection; a
// click into it opens the editor with the caret there. Typing goes to the
// cell editor; the bar only mirrors it.
#pragma once

#include <cstddef>
#include <optional>

#include "app/ribbon/action.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}  // namespace app

namespace app::formula_bar {

// The ribbon band of one frame: the wheel over the ribbon's body scrolls it,
// a Table tab without a table under the active cell falls back to Home, the
// ribbon is drawn, and when it is wider than the window the overflow strip
// with its two scroll buttons (80 points a click) covers its right end; the
// scroll then reaches until the last group's right end lies clear of the
// strip. The command clicked in the ribbon, if any; never one from under the
// strip.
[[nodiscard]] std::optional<ribbon::RibbonAction> ribbon_band(ui_core::Context& ctx, App& app);

// A click into the formula field, and the caret offset under the pointer
// when the field's text was measured in an earlier frame.
struct FieldClick {
    std::optional<std::size_t> caret;
};

// Draws the formula bar and the name box and hit-tests them; edits the name
// box from the frame's typing while it is open and, on Enter, goes to the
// name or address typed, or defines a new name for the current range (one
// undo step). The formula field's click is handed back for `open_editor`.
[[nodiscard]] std::optional<FieldClick> show(ui_core::Context& ctx, App& app);

// Opens the cell editor on the active cell when none is open and puts its
// caret at the clicked position, dropping its selection and pointing.
void open_editor(App& app, const FieldClick& click);

}  // namespace app::formula_bar
