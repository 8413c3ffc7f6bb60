// The font family menu's state and its two lists: the families the menu
// offers (four fixed entries before the installed ones, fetched once a run)
// and the families a typed filter leaves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/draw.hpp"

namespace app::font_menu {

// The first entry stands for no font name: the workbook's default font.
inline constexpr std::string_view kDefaultFamily = "Default";

struct FontMenuState {
    std::string filter;    // what the user typed
    ui_core::Rect anchor;  // the font box's rectangle at opening
    size_t scroll = 0;     // index in the matches of the first visible row
    size_t highlight = 0;  // index in the matches of the keyboard-highlighted row
    float wheel = 0.0f;    // wheel distance not yet turned into whole rows

    // A menu opening under `anchor_rect` with an empty filter at the top.
    explicit FontMenuState(ui_core::Rect anchor_rect) : anchor(anchor_rect) {}

    friend bool operator==(const FontMenuState&, const FontMenuState&) = default;
};

// "Default", "Sans-Serif", "Serif" and "Monospace", then the installed
// families; a name equal byte for byte to an earlier one is dropped.
[[nodiscard]] std::vector<std::string> family_list(const std::vector<std::string>& installed);

// The positions in `families` of those whose lower-cased name contains the
// lower-cased filter, in list order; every family matches an empty filter.
[[nodiscard]] std::vector<size_t> matches(const std::vector<std::string>& families,
                                          std::string_view filter);

}  // namespace app::font_menu
