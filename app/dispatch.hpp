// The frame's keyboard shortcuts and its format painter step. The ribbon's
// commands are carried out by `App::dispatch`; the shortcuts are read from a
// frame's input before the document tab strip is drawn and applied after the
// ribbon's command, so that a frame with both carries out the command first.
#pragma once

#include "ui-core/ui_core.hpp"

namespace app {
class App;
}  // namespace app

namespace app::dispatch {

// Which shortcut keys a frame's input holds: each letter typed with Command
// (other modifiers not looked at), Shift, and Command with Page Up or Down.
struct Shortcuts {
    bool shift = false;
    bool n = false, o = false, s = false, p = false, y = false, z = false;
    bool c = false, x = false, v = false, d = false, r = false, f = false, h = false;
    bool page_up = false, page_down = false;
};

[[nodiscard]] Shortcuts read_shortcuts(const ui_core::input::Input& in);

// Applies the first shortcut pressed, in the order New, Open, Save As, Save,
// print preview, Redo (Command+Y or Command+Shift+Z), Undo, previous and
// next sheet, Copy or Cut (copy when both), paste-special menu
// (Command+Shift+V, opened at 40 % of the width and 35 % of the height),
// Paste, Fill Down, Fill Right, Find, Replace. An open cell edit is
// committed first. The caller skips this while an overlay is open.
void apply_shortcuts(App& app, const Shortcuts& s, float width, float height);

// The format painter's step: Escape drops it (overlay or not); otherwise a
// left release over the grid's band, with no overlay open, paints the
// selection and drops it.
void format_painter(App& app, const ui_core::Context& ctx, bool overlay);

}  // namespace app::dispatch
