// Pieces the floating panels and dialogs share: where a centred panel lies,
// the modal flag while a panel draws, the dimmed window under a modal panel
// with the panel's shadow and box, the
// accent buttons of the dialogs, and the typing that edits their text fields
// (always at the end: the fields have no caret to move).
#pragma once

#include <string>
#include <string_view>

#include "ui-core/ui_core.hpp"

namespace app::panel {

// The shadow under a modal panel, drawn one point wider on each side and
// three points taller than the panel.
inline constexpr ui_core::Color kShadow = ui_core::rgba(0x000000, 0x60);

// The left (or top) edge of a panel `size` long centred in `screen`, never
// left of (above) the window's edge.
[[nodiscard]] float centred(float screen, float size);

// The box of a modal panel of w x h: centred on each axis along which it
// fits the window; along one it does not, from the window's edge moved back
// by the context's modal scroll, which this frame's wheel changes within the
// panel's overhang. So every part of a panel, its buttons too, can be
// brought into a window too small for it. Call once a frame.
[[nodiscard]] ui_core::Rect fit(ui_core::Context& ctx, float w, float h);

// Runs `draw_panel` with the context's this-is-the-modal flag set, so that
// the open overlay's widgets take the pointer while the overlay rule blocks
// the rest of the window, and returns what it returned.
template <class F>
decltype(auto) as_modal(ui_core::Context& ctx, F&& draw_panel) {
    struct Scope {
        ui_core::Context& ctx;
        explicit Scope(ui_core::Context& c) : ctx(c) { ctx.modal_active = true; }
        ~Scope() { ctx.modal_active = false; }
    } scope(ctx);
    return draw_panel();
}

// The scrim over the whole window in theme colour 9, the shadow, the box in
// theme colour 1 and its 1-point outline in theme colour 3.
void modal_frame(ui_core::Context& ctx, ui_core::Rect box);

// A button filled with the accent whatever its state, its label centred at
// 13 points in the text-on-accent colour; hover, press and click as every
// widget. True when clicked.
bool accent_button(ui_core::Context& ctx, std::string_view id, ui_core::Rect r,
                   std::string_view label);

// True when the left button was pressed this frame with the pointer outside
// `r`: the press that closes a panel.
[[nodiscard]] bool pressed_outside(const ui_core::Context& ctx, ui_core::Rect r);

// Typed text without its control characters (below U+0020, and U+007F to
// U+009F), so a Tab or a line break typed into a field adds nothing.
[[nodiscard]] std::string printable(std::string_view typed);

}  // namespace app::panel
