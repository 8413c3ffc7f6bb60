#include "app/grid/show.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "app/grid/input.hpp"

namespace app::grid {
namespace {

namespace input = ui_core::input;

// Zoom steps smaller than this (one unit in the last place of 1.0) change
// nothing, so a zoom at its limit leaves the scroll alone too.
constexpr float kZoomEpsilon = 0x1p-23f;

// What of the frame's input reaches the grid: nothing of the buttons, keys,
// typed text, wheel or pinch while an overlay holds the input, and no wheel
// above or below the grid (the bands there scroll themselves, or nothing).
input::Input grid_input(const ui_core::Context& ctx, const GridState& grid, Viewport vp) {
    input::Input in = ctx.input;
    if (ctx.modal_block) {
        in.pressed.clear();
        in.held.clear();
        in.released.clear();
        in.keys.clear();
        in.chars.clear();
        in.text.clear();
        in.scroll = {};
        in.pinch = 0;
        in.double_click = false;
        in.command = in.control = in.shift = in.option = false;
    } else if (in.pointer.y >= vp.bottom || in.pointer.y < grid.top) {
        in.scroll = {};
    }
    return in;
}

// Zooms to `wanted` (clamped) keeping the sheet point under the pointer in
// place.
void zoom_at_pointer(GridState& grid, float wanted, input::Vec2 p) {
    const float z = grid.zoom;
    const float next = std::clamp(wanted, 0.5f, 3.0f);
    if (std::fabs(next - z) < kZoomEpsilon) return;
    const auto keep = [&](float pointer, float origin_at_1, float base, float scroll) {
        return std::max(0.0f, (pointer - (base + origin_at_1 * z) + scroll) / z * next +
                                  (base + origin_at_1 * next) - pointer);
    };
    grid.scroll_x = keep(p.x, grid.header_w, 0.0f, grid.scroll_x);
    grid.scroll_y = keep(p.y, grid.header_h, grid.top, grid.scroll_y);
    grid.zoom = next;
}

// Pinch, Command-wheel and the zoom keys, in that order; true when the
// wheel zoomed, which then does not scroll.
bool zoom(GridState& grid, const input::Input& in) {
    if (in.pinch != 0) zoom_at_pointer(grid, grid.zoom * (1 + in.pinch), in.pointer);
    bool wheel_zoomed = false;
    if (in.command && in.scroll.y != 0) {
        zoom_at_pointer(grid, grid.zoom * std::clamp(1 + in.scroll.y * 0.0015f, 0.5f, 2.0f),
                        in.pointer);
        wheel_zoomed = true;
    }
    if (in.shortcut(U'=') || in.shortcut(U'+')) grid.zoom_in();
    if (in.shortcut(U'-') || in.shortcut(U'_')) grid.zoom_out();
    if (in.shortcut(U'0')) grid.zoom_reset();
    return wheel_zoomed;
}

}  // namespace

Viewport viewport(const ui_core::Context& ctx, const GridState& grid) {
    const float cells_top = grid.top + grid.header_h * grid.zoom;
    const float bottom = ctx.screen_height - grid.bottom_inset;
    // Written so that an undefined comparison keeps the window's bottom.
    return {ctx.screen_width, bottom < cells_top ? cells_top : bottom};
}

void show(ui_core::Context& ctx, GridState& grid, sheet_model::Sheet& sheet) {
    grid.pixel_scale = ctx.pixel_scale;
    const Viewport vp = viewport(ctx, grid);
    if (const auto to = std::exchange(grid.scroll_to, std::nullopt)) {
        grid.scroll_coord_into_view(sheet, to->row, to->col, vp.width, vp.bottom);
    }
    const input::Input in = grid_input(ctx, grid, vp);
    const bool wheel_zoomed = zoom(grid, in);
    if (!wheel_zoomed && (in.scroll.x != 0 || in.scroll.y != 0)) {
        grid.scroll_x = std::max(0.0f, grid.scroll_x - in.scroll.x);
        grid.scroll_y = std::max(0.0f, grid.scroll_y - in.scroll.y);
    }

    handle_pointer(ctx, grid, sheet, in, vp);
    if (!ctx.modal_block) handle_keys(grid, sheet, in, vp);

    // Rows take the height their fonts need before they are drawn; the
    // lines of wrapped text are counted from the measurements of an earlier
    // frame, and a row they make taller is drawn so in the next. Only rows
    // whose content or line counts changed since they were last fitted are
    // looked at again, so a frame that changes nothing walks no cells.
    if (grid.changed) grid.content_changed();
    grid.fit_rows(sheet, grid.visible_rows(sheet, vp.bottom), ctx.text_measure);
    std::vector<LineCount> counts;
    draw_grid(ctx, grid, sheet, vp, counts);
    for (const LineCount& c : counts) grid.set_wrapped_lines({c.row, c.col}, c.lines);
    if (grid.fit_rows(sheet, grid.visible_rows(sheet, vp.bottom), ctx.text_measure))
        ctx.repaint = true;
}

}  // namespace app::grid
