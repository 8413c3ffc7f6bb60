// The grid view of one document, run once per frame by the application
// frame: it applies zoom, scrolling and the pointer and keyboard input of the
// frame to the grid state and the shown sheet, then appends the whole grid's
// drawing. It keeps nothing between frames; everything lives in the grid
// state, where the frame also finds what the grid reports (a change of
// cells, a remote edit, a fill-handle drag's end, menu requests).
//
// Before the call the frame sets the grid state's shown sheet, top, bottom
// inset, copy marquee and painter source.
#pragma once

#include "app/grid/cell.hpp"
#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// The extent of the grid in this frame, fixed at its start.
struct Viewport {
    float width = 0;   // W: the cells area's right edge, the window's width
    float bottom = 0;  // B: the cells area's bottom edge
};

// The viewport for the grid state's zoom, top and bottom inset: the window's
// width, and its height less the bottom inset but never above the cells' top
// edge.
[[nodiscard]] Viewport viewport(const ui_core::Context& ctx, const GridState& grid);

// The grid view of one frame.
void show(ui_core::Context& ctx, GridState& grid, sheet_model::Sheet& sheet);

// The drawing pass: background, cells in their panes with borders and
// merges, the open editor, selection, reference and pointing outlines,
// headers, the note
// tooltip, the fill handle or fill preview, the copy and painter marquees
// and the frozen-pane lines. Wrapped cells report their line counts into
// `line_counts`.
void draw_grid(ui_core::Context& ctx, const GridState& grid, const sheet_model::Sheet& sheet,
               Viewport vp, std::vector<LineCount>& line_counts);

}  // namespace app::grid
