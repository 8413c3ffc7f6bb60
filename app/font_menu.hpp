// The font family menu's state and its two lists: the families the menu
// offers (four fixed entries before the installed ones, fetched once a run)
// and the families a typed filter leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/ui_core.hpp"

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

// What one frame of the menu ends in: nothing (it stays open), a pick of a
// family (absent for "Default", the workbook's default font), or close.
struct Result {
    enum class Kind : uint8_t { Nothing, Pick, Close };
    Kind kind = Kind::Nothing;
    std::optional<std::string> family;

    friend bool operator==(const Result&, const Result&) = default;
};

// Rows the menu shows at most; more scroll.
inline constexpr size_t kVisibleRows = 14;
inline constexpr float kRowHeight = 22.0f;
inline constexpr float kMenuWidth = 260.0f;

// The menu's rectangle for `n` matches: under the anchor, or above it when
// it would run past the window's bottom; never past the right edge.
[[nodiscard]] ui_core::Rect menu_rect(const FontMenuState& state, size_t n, float screen_w,
                                      float screen_h);

// The drop-down under the font box for one frame: typing filters the
// families, Up and Down move the highlight, the wheel scrolls, Enter or a
// click picks, Escape or a press outside close. The highlighted and hovered
// rows show the family in its own typeface; a check marks the cell's font
// (`cell_font`, absent for the default).
[[nodiscard]] Result show(ui_core::Context& ctx, FontMenuState& state,
                          const std::vector<std::string>& families,
                          const std::optional<std::string>& cell_font);

}  // namespace app::font_menu
