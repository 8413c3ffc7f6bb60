// The Cell Styles gallery's state, the result it hands the frame, and the
// rows it shows: the workbook's named styles under the headings of the
// built-in groups, then the custom styles, six tiles to a row.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sheet-model/style.hpp"
#include "ui-core/ui_core.hpp"

namespace app::style_gallery {

struct StyleGallery {
    std::string selected;                 // outlined; what Redefine and Delete act on
    std::optional<std::string> new_name;  // present while a new style is being named
    float scroll = 0.0f;                  // of the tile list, in points
    // The proposed new name starts selected: the first typed character or
    // Backspace replaces it.
    bool name_selected = false;

    // The gallery opened with `style` selected, not naming, at the top.
    explicit StyleGallery(std::string style) : selected(std::move(style)) {}

    friend bool operator==(const StyleGallery&, const StyleGallery&) = default;
};

// What the gallery asks of the frame, numbered as the frame matches them.
struct Action {
    struct None {};
    struct Apply {  // apply the style to the selected cells
        std::string name;
    };
    struct Create {  // a new style from the active cell's format
        std::string name;
    };
    struct Redefine {  // the style takes the active cell's format
        std::string name;
    };
    struct Delete {
        std::string name;
    };
    struct Close {};

    std::variant<None, Apply, Create, Redefine, Delete, Close> v;
};

// Tiles in one row of the list.
inline constexpr size_t kTilesPerRow = 6;

// A row of the list: a group's heading, or one to six style names.
struct Row {
    struct Header {
        std::string title;
        friend bool operator==(const Header&, const Header&) = default;
    };
    std::variant<Header, std::vector<std::string>> v;
    friend bool operator==(const Row&, const Row&) = default;
};

// The rows for a workbook's styles: each built-in group with the members the
// map holds, in the group's order, then "Custom" with every other name in
// map order. Groups without names give no rows.
[[nodiscard]] std::vector<Row> rows(
    const std::map<std::string, sheet_model::style::CellStyle>& styles);

// The gallery for one frame over a scrim: the tiles of `styles` by group
// (a click applies a style), New Style from Selection…, Redefine, Delete
// (offered when `deletable`) and Close; in naming mode the field for the new
// style's name with Create and Cancel. Only the state changes here.
[[nodiscard]] Action show(ui_core::Context& ctx, StyleGallery& state,
                          const std::map<std::string, sheet_model::style::CellStyle>& styles,
                          bool deletable);

// A gallery button: accent while hovered or pressed, a faint overlay
// otherwise; a disabled one is dimmed and never clicks. True when clicked.
bool button(ui_core::Context& ctx, std::string_view id, ui_core::Rect r, std::string_view label,
            bool enabled);

}  // namespace app::style_gallery
