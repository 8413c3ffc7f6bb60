// The menus the grid asks for: a right click on a header, on a cell, or a
// press on a table's filter button becomes the open menu the frame shows.
#include <algorithm>
#include <utility>

#include "app/app.hpp"
#include "app/filter_menu.hpp"
#include "app/menus/menus.hpp"

namespace app::menus {

void take_grid_requests(ui_core::Context& ctx, App& app) {
    Document& doc = app.doc();
    grid::GridState& g = doc.grid;
    const Vec2 pointer = ctx.input.pointer;
    if (const auto h = std::exchange(g.header_menu, std::nullopt)) {
        app.header_menu = HeaderMenu{h->axis, h->index, pointer};
    }
    auto& sheets = doc.workbook.sheets;
    const sheet_model::Sheet* sheet =
        sheets.empty() ? nullptr : &sheets[std::min(g.sheet, sheets.size() - 1)];
    if (const auto at = std::exchange(g.cell_menu, std::nullopt)) {
        // The menu acts on the range the user clicked: an earlier range of a
        // multi-selection becomes the current one, and a cell outside every
        // range is selected alone.
        if (const auto cell = sheet ? g.cell_at(*sheet, at->x, at->y) : std::nullopt) {
            if (!grid::bounds_of(g.current()).contains(*cell)) {
                const auto& extra = g.extra_ranges;
                const auto hit = std::ranges::find_if(extra, [&](const grid::SelRange& r) {
                    return grid::bounds_of(r).contains(*cell);
                });
                if (hit != extra.end()) {
                    g.make_current(static_cast<size_t>(hit - extra.begin()));
                } else {
                    g.select_merged(*sheet, cell->row, cell->col);
                }
            }
        }
        app.cell_menu = *at;
    }
    if (const auto cell = std::exchange(g.filter_button, std::nullopt)) {
        if (sheet) {
            if (auto menu = filter_menu_for(*sheet, *cell, pointer))
                app.filter_menu = std::move(menu);
        }
    }
}

}  // namespace app::menus
