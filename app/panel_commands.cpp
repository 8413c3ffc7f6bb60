// The commands the panels' results carry out: a sheet's tab colour, named
// cell styles created from, redefined by and deleted beside the active
// cell, and the font family of the selection. Each is one undo step.
#include "app/commands.hpp"
#include "app/panel_results.hpp"

namespace app::panel_results {

namespace {

using sheet_model::format::CellFormat;
using sheet_model::style::CellStyle;
using sheet_model::style::StyleApplies;

// The active cell's format on the active sheet (clamped to the last sheet),
// the default one when the cell is not stored.
CellFormat active_format(const Document& d) {
    const auto& sheets = d.workbook.sheets;
    const size_t index = std::min(d.workbook.active_index, sheets.size() - 1);
    return sheets[index].format(d.grid.anchor);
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
    app.bounded("format these cells", [&] {
        d.record_undo_step();
        const StyleApplies applies = StyleApplies::of(format);
        (void)d.workbook.set_style(CellStyle{unique, std::move(format), std::nullopt, applies});
        const CellStyle stored = *d.workbook.style(unique);
        grid::apply_format_to_selection(d.grid, d.workbook.active(),
                                        [&](CellFormat& f) { stored.stamp(f); });
        d.modified = true;
        d.recalc();
    });
    return unique;
}

void redefine_style(App& app, std::string_view name) {
    Document& d = app.doc();
    const CellStyle* old = d.workbook.style(name);
    if (!old) return;
    const std::optional<uint32_t> builtin_id = old->builtin_id;
    CellFormat format = active_format(d);
    format.style.reset();
    app.bounded("change the style", [&] {
        d.record_undo_step();
        const StyleApplies applies = StyleApplies::of(format);
        (void)d.workbook.set_style(
            CellStyle{std::string(name), std::move(format), builtin_id, applies});
        d.modified = true;
        d.recalc();
    });
}

void delete_style(App& app, std::string_view name) {
    Document& d = app.doc();
    d.record_undo_step();
    if (d.workbook.remove_style(name)) d.modified = true;
}

void set_font_family(App& app, const std::optional<std::string>& family) {
    Document& d = app.doc();
    app.bounded("format these cells", [&] {
        d.record_undo_step();
        if (d.workbook.active_index >= d.workbook.sheets.size()) return;
        grid::apply_format_to_selection(d.grid, d.workbook.active(),
                                        [&](CellFormat& f) { f.font = family; });
        d.modified = true;
    });
}

}  // namespace app::panel_results
