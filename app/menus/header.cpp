// The header menu of the row and column headers: its four texts for the
// selection, and inserting, deleting, hiding or unhiding what it names.
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/menus/menus.hpp"

namespace app::menus {

namespace {

// The first and last selected row (or column) along the axis, and how many
// that is; the count wraps to 0 for every row of the sheet, and 0 inserts
// or deletes nothing.
struct Span {
    uint32_t first = 0;
    uint32_t count = 0;
};

Span span(const grid::GridState& grid, grid::Axis axis) {
    const grid::Bounds b = grid::bounds_of(grid.current());
    if (axis == grid::Axis::Row) return {b.top, b.bottom - b.top + 1};
    return {b.left, b.right - b.left + 1};
}

}  // namespace

std::array<std::string, 4> header_menu_texts(const grid::GridState& grid, grid::Axis axis) {
    const bool rows = axis == grid::Axis::Row;
    const Span s = span(grid, axis);
    const std::string noun = rows ? "rows" : "columns";
    const std::string count =
        s.count == 1 ? (rows ? "row" : "column") : std::to_string(s.count) + " " + noun;
    return {"Insert " + count, "Delete " + count, "Hide " + count, "Unhide " + noun};
}

void show_header_menu(ui_core::Context& ctx, App& app) {
    if (!app.header_menu) return;
    const HeaderMenu menu = *app.header_menu;
    const auto texts = header_menu_texts(app.doc().grid, menu.axis);
    const Rect box = place(ctx, menu.point, kHeaderMenuW, kHeaderMenuH);
    std::optional<size_t> item;
    bool dismissed = false;
    {
        Menu m(ctx, box);
        for (size_t i = 0; i < texts.size(); ++i) {
            const float top = box.y + 1 + 26.0f * static_cast<float>(i);
            if (m.item("hdrMenu" + std::to_string(i), {box.x + 1, top, 188, 26},
                       {box.x + 13, top, 164, 26}, texts[i])) {
                item = i;
            }
        }
        dismissed = m.close();
    }
    if (item || dismissed) app.header_menu.reset();
    if (!item) return;
    Document& doc = app.doc();
    const bool columns = menu.axis == grid::Axis::Column;
    const Span s = span(doc.grid, menu.axis);
    switch (*item) {
        case 0:
        case 1: {
            const bool remove = *item == 1;
            const std::string task = std::string(remove ? "delete" : "insert") +
                                     (columns ? " these columns" : " these rows");
            app.bounded(task, [&] {
                doc.apply_shift({.sheet = std::nullopt,
                                 .at = s.first,
                                 .count = s.count,
                                 .columns = columns,
                                 .delete_ = remove});
            });
            break;
        }
        case 2:
            app.bounded("hide these cells", [&] { doc.hide_selection(); });
            break;
        default:
            app.bounded("unhide these cells", [&] { doc.unhide_selection(); });
            break;
    }
}

}  // namespace app::menus
