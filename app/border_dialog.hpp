// The border dialog behind "More Borders…" of the border presets menu: the
// user picks a line style and a colour, then one of the seven presets, which
// is applied to the selection at once, as one undo step, and closes the
// dialog. Cancel or Escape closes it without a change; a press outside it
// does not. Its geometry is a pure function of the window size, built
// afresh each frame.
#pragma once

#include <array>
#include <cstdint>

#include "sheet-model/format.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}

namespace app::border_dialog {

using ui_core::Rect;

// The dialog's geometry in points.
struct Layout {
    Rect panel;
    Rect title;
    std::array<Rect, 6> styles;     // one row per line style, in style order
    std::array<Rect, 10> swatches;  // one per offered colour
    std::array<Rect, 7> presets;    // one per border preset, in preset order
    Rect cancel;
    friend bool operator==(const Layout&, const Layout&) = default;
};

// The 320 x 378 dialog centred in a window of w x h, never starting left of
// or above it; and the dialog with its corner at (x, y). The dialog itself
// is placed as every modal panel (see `panel::fit`): in a window too small
// for it the wheel brings its hidden part into view.
[[nodiscard]] Layout layout(float w, float h);
[[nodiscard]] Layout layout_at(float x, float y);

// The offered colours, 0xRRGGBB; the first is the colour the dialog opens with.
inline constexpr std::array<uint32_t, 10> kColours{0x444A55, 0x000000, 0x808080, 0xC00000,
                                                   0xE8710A, 0x00B050, 0x0070C0, 0x7030A0,
                                                   0xFFFFFF, 0x2A63D0};

// Swatch i as a cell colour.
[[nodiscard]] constexpr sheet_model::format::Rgb colour(size_t i) {
    const uint32_t v = kColours[i];
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The open dialog: the line style and colour a preset would apply. Each
// opening starts from thin lines in the first colour.
struct BorderDialog {
    sheet_model::format::BorderStyle style = sheet_model::format::BorderStyle::Thin;
    sheet_model::format::Rgb colour = border_dialog::colour(0);
    friend bool operator==(const BorderDialog&, const BorderDialog&) = default;
};

// Draws the open dialog of `app` and carries out what the user chose in
// this frame: a style or colour is kept, a preset is applied to the active
// document's selection and closes the dialog, Cancel or Escape closes it.
// Style and colour clicked in the frame of a preset take part in it.
void show(ui_core::Context& ctx, App& app);

}  // namespace app::border_dialog
