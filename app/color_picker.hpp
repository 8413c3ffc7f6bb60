// The colour picker's state: which colour the picker is choosing (a cell
// fill, a cell's text colour or a sheet's tab), the hex digits being typed
// and the colour that Apply would give. Nothing reaches a document before
// Apply; the frame turns the result into a command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ribbon/action.hpp"
#include "sheet-model/format.hpp"
#include "ui-core/ui_core.hpp"

namespace app::color_picker {

using ribbon::ColorTarget;
using sheet_model::format::Rgb;

struct ColorPickerState {
    ColorTarget target = ColorTarget::Fill;
    size_t sheet = 0;           // the sheet whose tab is coloured (tab target only)
    std::string hex;            // at most 6 upper-case hex digits, no "#"
    std::optional<Rgb> colour;  // what Apply gives; absent is no colour

    // A picker starting from `start`, whose digits fill the hex text (empty
    // when there is no colour).
    ColorPickerState(ColorTarget t, size_t sheet_index, std::optional<Rgb> start)
        : target(t), sheet(sheet_index), hex(start ? start->to_hex() : ""), colour(start) {}

    friend bool operator==(const ColorPickerState&, const ColorPickerState&) = default;
};

// The title and the no-colour button's caption of a target.
struct Captions {
    std::string_view title;
    std::string_view no_colour;
};

[[nodiscard]] constexpr Captions captions(ColorTarget t) {
    switch (t) {
        case ColorTarget::Text:
            return {"Text color", "Automatic"};
        case ColorTarget::SheetTab:
            return {"Tab color", "No color"};
        case ColorTarget::Fill:
            break;
    }
    return {"Fill color", "No fill"};
}

// The swatch grid: 4 rows of 10, left to right, as 0xRRGGBB.
inline constexpr std::array<uint32_t, 40> kSwatches = {
    0xFFFFFF, 0xF2F2F2, 0xD9D9D9, 0xBFBFBF, 0xA6A6A6, 0x808080, 0x595959, 0x404040,
    0x262626, 0x000000, 0xC00000, 0xFF0000, 0xFFC000, 0xFFFF00, 0x92D050, 0x00B050,
    0x00B0F0, 0x0070C0, 0x002060, 0x7030A0, 0xF8CBAD, 0xFFE699, 0xFFF2CC, 0xE2EFDA,
    0xC6E0B4, 0xBDD7EE, 0xDDEBF7, 0xD9E1F2, 0xD6DCE4, 0xEAD1DC, 0xED7D31, 0xFFD966,
    0xA9D08E, 0x70AD47, 0x5B9BD5, 0x2E75B6, 0x264478, 0x9E480E, 0x843C0C, 0x7B7B7B};

// Swatch i as a colour.
[[nodiscard]] constexpr Rgb swatch(size_t i) {
    const uint32_t v = kSwatches[i];
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// What one frame of the picker ends in.
struct Result {
    enum class Kind : uint8_t { Open, Applied, Closed };
    Kind kind = Kind::Open;
    std::optional<Rgb> colour;  // Applied: the colour, absent for no colour

    friend bool operator==(const Result&, const Result&) = default;
};

// The picker centred in the window over a scrim, for one frame: typed hex
// digits (six make the colour), the swatches, the no-colour button and the
// preview of the typed digits. Escape, Cancel or a press outside close it,
// Enter or Apply apply the current colour. Only the state changes here.
[[nodiscard]] Result show(ui_core::Context& ctx, ColorPickerState& state);

}  // namespace app::color_picker
