// The sheet tab menu a right click on a tab opens: Insert sheet,
// Duplicate…, Rename…, Tab colour…, Hide, Unhide all and Delete, each
// carried out by the sheet commands or opening the rename, the colour
// picker or the delete confirmation.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/menus/menus.hpp"
#include "app/sheet_tabs.hpp"

namespace app::sheet_tabs {
namespace {

using ui_core::Rect;
using ui_core::rgba;

// Runs the tab menu for one frame from the state in app.sheet_menu and does nothing while that is
// empty. The rows are drawn and tested first, with a picked row only noted; once the menu object
// is gone, the state is cleared and the pick carried out. Rename and Duplicate set
// app.sheet_rename, which the tab bar then takes over.
constexpr ui_core::Color kDisabled = rgba(0x707785);
constexpr float kMenuW = 168.0f;
constexpr float kMenuRow = 26.0f;
constexpr std::array<std::string_view, 7> kMenuItems{
    "Insert sheet", "Duplicate\u2026", "Rename\u2026", "Tab colour\u2026",
    "Hide",         "Unhide all",      "Delete"};

}  // namespace

void show_menu(ui_core::Context& ctx, App& app) {
    if (!app.sheet_menu) return;
    Document& doc = app.doc();
    const auto& wb = doc.workbook;
    // A copy, because app.sheet_menu is reset before the sheet index is read.
    const TabMenu menu = *app.sheet_menu;
    const size_t visible = wb.visible_sheets().size();
    const bool any_hidden =
        std::ranges::any_of(wb.sheets, [](const sheet_model::Sheet& s) { return s.hidden; });
    // Same order as kMenuItems and the switch cases, so a new row has to be added in all three.
    const std::array<bool, 7> enabled{true,         true,       true,        true,
                                      visible >= 2, any_hidden, visible >= 2};
    const float h = kMenuRow * kMenuItems.size() + 2;
    // On a screen 1000 wide an anchor x of 900 becomes 832. The box rises above the anchor by 7 *
    // 26 + 2 = 184, stopping at the top edge.
    const Rect box{std::min(menu.anchor.x, std::max(ctx.screen_width - kMenuW, 0.0f)),
                   std::max(menu.anchor.y - h, 0.0f), kMenuW, h};

    std::optional<size_t> chosen;
    {
        menus::Menu m(ctx, box);
        for (size_t i = 0; i < kMenuItems.size(); ++i) {
            const float top = box.y + 1 + kMenuRow * static_cast<float>(i);
            if (m.item("shMenu" + std::to_string(i), {box.x + 1, top, kMenuW - 2, kMenuRow},
                       {box.x + 13, top, 142, kMenuRow}, kMenuItems[i], enabled[i], kDisabled)) {
                chosen = i;
            }
        }
        if (m.close() && !chosen) app.sheet_menu.reset();
    }
    if (!chosen) return;
    app.sheet_menu.reset();
    const size_t s = menu.sheet;
    const bool valid = s < wb.sheets.size();
    switch (*chosen) {
        case 0:
            insert_sheet(app, s + 1);
            break;
        case 1:
            if (!valid) break;
            duplicate_sheet(app, s);
            // Read only now, since the copy sits at s + 1 once duplicate_sheet has run.
            app.sheet_rename = Rename{s + 1, doc.workbook.sheets[s + 1].name, true};
            break;
        case 2:
            if (!valid) break;
            doc.workbook.active_index = s;
            app.sheet_rename = Rename{s, wb.sheets[s].name, true};
            break;
        case 3:
            if (valid) app.open_color_picker(ribbon::ColorTarget::SheetTab, s);
            break;
        case 4:
            hide_sheet(app, s);
            break;
        case 5:
            unhide_all(app);
            break;
        case 6:
            app.request_delete_sheet(s);
            break;
        default:
            break;
    }
}

}  // namespace app::sheet_tabs
