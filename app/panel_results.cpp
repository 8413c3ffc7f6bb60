#include "app/panel_results.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "app/color_picker.hpp"
#include "app/commands.hpp"
#include "app/font_menu.hpp"
#include "app/format_cells.hpp"
#include "app/style_gallery.hpp"

namespace app::panel_results {

namespace {

using sheet_model::format::CellFormat;
using sheet_model::style::CellStyle;
using sheet_model::style::StyleApplies;

// The panel's widgets take the pointer while the rest of the window is
// blocked by the overlay rule.
template <class F>
auto as_modal(ui_core::Context& ctx, F&& draw_panel) {
    ctx.modal_active = true;
    auto result = draw_panel();
    ctx.modal_active = false;
    return result;
}

// The active cell's format on the active sheet (clamped to the last sheet),
// the default one when the cell is not stored.
CellFormat active_format(const Document& d) {
    const auto& sheets = d.workbook.sheets;
    const size_t index = std::min(d.workbook.active_index, sheets.size() - 1);
    return sheets[index].format(d.grid.anchor);
}

bool user_style(const sheet_model::Workbook& wb, std::string_view name) {
    const CellStyle* s = wb.style(name);
    return s && !s->builtin_id;
}

}  // namespace

void set_tab_color(App& app, size_t sheet, std::optional<sheet_model::format::Rgb> colour) {
    Document& d = app.doc();
    if (sheet >= d.workbook.sheets.size()) return;
    d.record_undo_step();
    d.workbook.sheets[sheet].tab_color = colour;
    d.modified = true;
}

std::string create_style(App& app, std::string_view name) {
    Document& d = app.doc();
    std::string unique = d.workbook.unique_style_name(name);
    CellFormat format = active_format(d);
    format.style.reset();
    d.record_undo_step();
    const StyleApplies applies = StyleApplies::of(format);
    (void)d.workbook.set_style(CellStyle{unique, std::move(format), std::nullopt, applies});
    const CellStyle stored = *d.workbook.style(unique);
    grid::apply_format_to_selection(d.grid, d.workbook.active(),
                                    [&](CellFormat& f) { stored.stamp(f); });
    d.modified = true;
    d.recalc();
    return unique;
}

void redefine_style(App& app, std::string_view name) {
    Document& d = app.doc();
    const CellStyle* old = d.workbook.style(name);
    if (!old) return;
    const std::optional<uint32_t> builtin_id = old->builtin_id;
    CellFormat format = active_format(d);
    format.style.reset();
    d.record_undo_step();
    const StyleApplies applies = StyleApplies::of(format);
    (void)d.workbook.set_style(
        CellStyle{std::string(name), std::move(format), builtin_id, applies});
    d.modified = true;
    d.recalc();
}

void delete_style(App& app, std::string_view name) {
    Document& d = app.doc();
    d.record_undo_step();
    if (d.workbook.remove_style(name)) d.modified = true;
}

void set_font_family(App& app, const std::optional<std::string>& family) {
    Document& d = app.doc();
    d.record_undo_step();
    if (d.workbook.active_index >= d.workbook.sheets.size()) return;
    grid::apply_format_to_selection(d.grid, d.workbook.active(),
                                    [&](CellFormat& f) { f.font = family; });
    d.modified = true;
}

void host_color_picker(ui_core::Context& ctx, App& app) {
    if (!app.color_picker) return;
    using Kind = color_picker::Result::Kind;
    const color_picker::Result r =
        as_modal(ctx, [&] { return color_picker::show(ctx, *app.color_picker); });
    if (r.kind == Kind::Open) return;
    const color_picker::ColorPickerState state = std::move(*app.color_picker);
    app.color_picker.reset();
    if (r.kind != Kind::Applied) return;
    switch (state.target) {
        case ribbon::ColorTarget::Fill:
            app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::Fill{r.colour}});
            break;
        case ribbon::ColorTarget::Text:
            app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::FontColor{r.colour}});
            break;
        case ribbon::ColorTarget::SheetTab:
            set_tab_color(app, state.sheet, r.colour);
            break;
    }
}

void host_format_cells(ui_core::Context& ctx, App& app) {
    if (!app.format_cells) return;
    const format_cells::Result r =
        as_modal(ctx, [&] { return format_cells::show(ctx, *app.format_cells); });
    if (std::holds_alternative<format_cells::StillOpen>(r)) return;
    app.format_cells.reset();
    if (const auto* apply = std::get_if<format_cells::Apply>(&r)) {
        app.apply_format(ribbon::RibbonAction{ribbon::RibbonAction::NumberFormat{apply->format}});
    }
}

void host_style_gallery(ui_core::Context& ctx, App& app) {
    if (!app.style_gallery) return;
    const sheet_model::Workbook& wb = app.doc().workbook;
    const bool deletable = user_style(wb, app.style_gallery->selected);
    const style_gallery::Action action = as_modal(
        ctx, [&] { return style_gallery::show(ctx, *app.style_gallery, wb.styles, deletable); });
    using A = style_gallery::Action;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Apply>) {
                app.apply_style(a.name);
                app.style_gallery.reset();
            } else if constexpr (std::is_same_v<T, A::Create>) {
                std::string stored = create_style(app, a.name);
                if (app.style_gallery) app.style_gallery->selected = std::move(stored);
            } else if constexpr (std::is_same_v<T, A::Redefine>) {
                redefine_style(app, a.name);
            } else if constexpr (std::is_same_v<T, A::Delete>) {
                delete_style(app, a.name);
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
    std::optional<std::string> cell_font;
    if (d.workbook.active_index < d.workbook.sheets.size()) {
        if (const sheet_model::Cell* c = d.workbook.active().cell(d.grid.anchor)) {
            cell_font = c->format->font;
        }
    }
    const font_menu::Result r = as_modal(
        ctx, [&] { return font_menu::show(ctx, *app.font_menu, app.font_families, cell_font); });
    using Kind = font_menu::Result::Kind;
    if (r.kind == Kind::Nothing) return;
    app.font_menu.reset();
    if (r.kind == Kind::Pick) set_font_family(app, r.family);
}

}  // namespace app::panel_results
