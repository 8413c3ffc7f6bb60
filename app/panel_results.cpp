// The frame's hosts of the colour picker, Format Cells, the Cell Styles
// gallery and the font menu: each draws its panel and hands the result to
// the commands (panel_commands.cpp).
#include "app/panel_results.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "app/color_picker.hpp"
#include "app/commands.hpp"
#include "app/font_menu.hpp"
#include "app/format_cells.hpp"
#include "app/panel.hpp"
#include "app/style_gallery.hpp"

namespace app::panel_results {

namespace {

using sheet_model::style::CellStyle;

// False for an unknown name as well as for a built-in style.
bool user_style(const sheet_model::Workbook& wb, std::string_view name) {
    const CellStyle* s = wb.style(name);
    return s && !s->builtin_id;
}

}  // namespace

void host_color_picker(ui_core::Context& ctx, App& app) {
    if (!app.color_picker) return;
    using Kind = color_picker::Result::Kind;
    const color_picker::Result r =
        panel::as_modal(ctx, [&] { return color_picker::show(ctx, *app.color_picker); });
    if (r.kind == Kind::Open) return;
    // Moved out before the reset, because the target and the sheet are still needed once the
    // picker is closed.
    const color_picker::ColorPickerState state = std::move(*app.color_picker);
    app.color_picker.reset();
    // A result that is neither Open nor Applied closes the picker and changes nothing.
    if (r.kind != Kind::Applied) return;
    switch (state.target) {
        case ribbon::ColorTarget::Fill:
            app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::Fill{r.colour}});
            break;
        case ribbon::ColorTarget::Text:
            app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::FontColor{r.colour}});
            break;
        case ribbon::ColorTarget::SheetTab:
            // The tab colour goes to the sheet stored in the picker's state, which need not be the
            // active one; fill and text colours go through apply_format instead.
            set_tab_color(app, state.sheet, r.colour);
            break;
    }
}

void host_format_cells(ui_core::Context& ctx, App& app) {
    if (!app.format_cells) return;
    const format_cells::Result r =
        panel::as_modal(ctx, [&] { return format_cells::show(ctx, *app.format_cells); });
    // While the dialog is still open its state is kept for the next frame. Every other result
    // closes it, and only Apply changes the document.
    if (std::holds_alternative<format_cells::StillOpen>(r)) return;
    app.format_cells.reset();
    if (const auto* apply = std::get_if<format_cells::Apply>(&r)) {
        app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::NumberFormat{apply->format}});
    }
}

void host_style_gallery(ui_core::Context& ctx, App& app) {
    if (!app.style_gallery) return;
    const sheet_model::Workbook& wb = app.doc().workbook;
    // Decided before the gallery draws, so it goes by the style selected when this frame began.
    const bool deletable = user_style(wb, app.style_gallery->selected);
    const style_gallery::Action action = panel::as_modal(
        ctx, [&] { return style_gallery::show(ctx, *app.style_gallery, wb.styles, deletable); });
    using A = style_gallery::Action;
    // Apply and Close end the gallery, while Create, Redefine and Delete leave it open for further
    // work. An action that matches no branch does nothing.
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Apply>) {
                app.apply_style(a.name);
                app.style_gallery.reset();
            } else if constexpr (std::is_same_v<T, A::Create>) {
                std::string stored = create_style(app, a.name);
                // The name may have been altered to make it unique, so the selection takes the
                // stored name and not the typed one. The gallery state is tested again because the
                // command has run in between.
                if (app.style_gallery) app.style_gallery->selected = std::move(stored);
            } else if constexpr (std::is_same_v<T, A::Redefine>) {
                redefine_style(app, a.name);
            } else if constexpr (std::is_same_v<T, A::Delete>) {
                delete_style(app, a.name);
                // The selection must not go on naming a style that has just been removed, so it
                // moves to Normal.
                if (app.style_gallery) app.style_gallery->selected = "Normal";
            } else if constexpr (std::is_same_v<T, A::Close>) {
                app.style_gallery.reset();
            }
        },
        action.v);
}

void host_font_menu(ui_core::Context& ctx, App& app) {
    if (!app.font_menu) return;
    const Document& d = app.doc();
    // Stays empty when the active index is past the last sheet, when the anchor cell is not
    // stored, or when its format names no font.
    std::optional<std::string> cell_font;
    if (d.workbook.active_index < d.workbook.sheets.size()) {
        if (const sheet_model::Cell* c = d.workbook.active().cell(d.grid.anchor)) {
            cell_font = c->format->font;
        }
    }
    const font_menu::Result r = panel::as_modal(
        ctx, [&] { return font_menu::show(ctx, *app.font_menu, app.font_families, cell_font); });
    using Kind = font_menu::Result::Kind;
    // Nothing keeps the menu open for another frame. Any other result closes it, and only Pick
    // sets a font; a picked family may be none, which stands for the default font.
    if (r.kind == Kind::Nothing) return;
    app.font_menu.reset();
    if (r.kind == Kind::Pick) set_font_family(app, r.family);
}

}  // namespace app::panel_results
