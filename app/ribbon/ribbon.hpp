// The ribbon: the band at the top of the window, a strip of tabs with an
// about button at its right end and under it the groups of controls of the
// current tab. It keeps nothing between frames: the tab, the sideways scroll
// and every on state come in each frame, and the click of the frame comes
// out as at most one command for the frame to carry out, with the width the
// groups need, from which the frame scrolls the body. Hover, press and
// tooltips live in the widget context.
//
// Every control follows the context's shared widget rules; while it is
// hovered and the left button is not held it sets its tooltip, anchored at
// its own rectangle. Of several clicks in one frame the last wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ribbon/action.hpp"
#include "sheet-model/format.hpp"
#include "ui-core/ui_core.hpp"

namespace app::ribbon {

// The table holding the active cell, as the Table tab shows it.
struct TableInfo {
    std::string name;
    bool header_row = false;
    bool totals_row = false;
};

// What the ribbon shows in one frame.
struct Params {
    RibbonTab tab = RibbonTab::Home;
    // The active cell's format (the default format when it has none): the
    // font and style boxes, the toggles and the colour bars show it.
    const sheet_model::format::CellFormat& format;
    bool gridlines = true;
    bool spell_check = true;
    uint32_t zoom_percent = 100;
    float width = 0;         // the window's width
    float tabs_height = 26;  // the tab strip
    float body_height = 96;  // the groups under it
    float scroll = 0;        // the body's sideways scroll
    bool painter_armed = false;
    // Present while the active cell lies in a table: only then is there a
    // Table tab, and the Insert tab's insert-table button is disabled.
    std::optional<TableInfo> table;
};

struct Shown {
    std::optional<RibbonAction> action;  // the click of this frame, if any
    // The scroll plus the right end of the last group plus 10: 20, the
    // groups' widths and 14 between neighbours, whatever the scroll.
    float content_width = 0;
};

// Draws the ribbon and hit-tests its controls.
[[nodiscard]] Shown show(ui_core::Context& ctx, const Params& params);

// The content width `show` reports for a tab; a Table tab without a table
// is empty (20). The name decides the Table tab's first group.
[[nodiscard]] float content_width(RibbonTab tab, const std::optional<TableInfo>& table);

// ---- controls: each draws itself and returns true on a completed click ----

// A labelled button; accent-filled while on.
bool chip(ui_core::Context& ctx, std::string_view id, std::string_view label, ui_core::Rect rect,
          bool on, bool bold, bool italic, std::string_view tooltip);
// An icon button that can be on.
bool icon_chip(ui_core::Context& ctx, std::string_view id, ui_core::draw::Icon icon,
               ui_core::Rect rect, bool on, std::string_view tooltip);

// How a one-letter chip draws its letter.
struct Decoration {
    bool underline = false;
    bool strikethrough = false;
    std::uint8_t script = ui_core::draw::kScriptNormal;
};
// A chip showing one letter with a decoration (the underline and
// strikethrough buttons).
bool deco_chip(ui_core::Context& ctx, std::string_view id, char letter, ui_core::Rect rect, bool on,
               Decoration decoration, std::string_view tooltip);
// An outlined box showing a value and a "▾", opening a menu or panel.
bool combo(ui_core::Context& ctx, std::string_view id, std::string_view label, ui_core::Rect rect,
           std::string_view tooltip);
// A check box with its label to the right.
bool checkbox(ui_core::Context& ctx, std::string_view id, std::string_view label,
              ui_core::Rect rect, bool checked, std::string_view tooltip);
// A button with a colour bar along its bottom, grey when there is no colour.
bool color_button(ui_core::Context& ctx, std::string_view id, std::string_view label, bool bold,
                  ui_core::Rect rect, std::optional<sheet_model::format::Rgb> color,
                  std::string_view tooltip);

}  // namespace app::ribbon
