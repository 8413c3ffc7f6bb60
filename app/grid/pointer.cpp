// The grid's pointer step: presses, drags and releases of the left button,
// right presses and the pointer's shape, in a fixed order each frame so that
// one press starts at most one drag.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/grid/editor.hpp"
#include "app/grid/input.hpp"
#include "sheet-model/unicode.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
using ui_core::Rect;
namespace input = ui_core::input;

// How far from a header's edge, in points, a press grabs it for resizing.
constexpr float kResizeReach = 4.0f;
// The smallest sizes, in screen points, a resize drag leaves.
constexpr float kMinRowSize = 12.0f;
constexpr float kMinColSize = 24.0f;

// The frame's geometry: the zoom, the cells area's left edge, the grid's
// top, the cells' top, the viewport's right edge and the grid's bottom.
struct Geometry {
    float z, L, T, C, W, B;
};

Geometry geometry(const GridState& g, Viewport vp) {
    return {g.zoom, g.cells_left(), g.top, g.cells_top(), vp.width, vp.bottom};
}

// The left button's state in this frame, with what earlier steps took of it.
struct Left {
    bool press = false;
    bool held = false;
    bool released = false;  // a release in this frame ends a drag even while held
};

bool in_band(const Geometry& g, input::Vec2 p) {
    return p.y >= g.T && p.y < g.C;
}

// The column under x in the letter band, the row under y in the number
// column: as the headers draw them, frozen ones unscrolled; a point before
// the cells counts as on their first column or row. Nothing only for a
// pointer that is not a number.
std::optional<uint32_t> col_under(const GridState& grid, const Sheet& sheet, const Geometry& g,
                                  float x) {
    const auto at = grid.cell_at(sheet, std::max(x, g.L), g.C);
    if (!at) return std::nullopt;
    return at->col;
}
std::optional<uint32_t> row_under(const GridState& grid, const Sheet& sheet, const Geometry& g,
                                  float y) {
    const auto at = grid.cell_at(sheet, g.L, std::max(y, g.C));
    if (!at) return std::nullopt;
    return at->row;
}

// The column or row edge within reach of the pointer in the headers: the
// first visible one whose right (or bottom) edge is close enough.
std::optional<HeaderRequest> resize_edge(const GridState& grid, const Sheet& sheet,
                                         const Geometry& g, input::Vec2 p) {
    if (in_band(g, p) && p.x >= g.L) {
        for (const Band& b : grid.visible_columns(sheet, g.W)) {
            if (std::fabs(b.start + b.size - p.x) <= kResizeReach)
                return HeaderRequest{Axis::Column, b.index};
        }
    } else if (p.x < g.L && p.y >= g.C && p.y < g.B) {
        for (const Band& b : grid.visible_rows(sheet, g.B)) {
            if (std::fabs(b.start + b.size - p.y) <= kResizeReach)
                return HeaderRequest{Axis::Row, b.index};
        }
    }
    return std::nullopt;
}

// The edited cell, or any cell of the merged range it heads, on the shown
// sheet.
bool in_edited_cell(const GridState& grid, const Sheet& sheet, Coord c) {
    const auto& e = grid.editing;
    if (!e || e->sheet != grid.sheet) return false;
    const Coord edited{e->row, e->col};
    if (c == edited) return true;
    const auto* m = merge_at(sheet, edited);
    return m && CellRange{m->first, m->second}.contains(c);
}

// Step 1: the fill handle. A press on it starts a drag that follows the
// pointer over the cells; its release outside the selection leaves the
// target for the frame.
void fill_handle(GridState& grid, Sheet& sheet, input::Vec2 p, Left& left) {
    grid.fill_result.reset();
    if (!grid.fill_drag) {
        if (!left.press) return;
        const auto handle = grid.fill_handle_rect(sheet);
        if (!handle || !handle->contains(p.x, p.y)) return;
        commit_edit(grid, sheet);
        grid.fill_drag = grid.cell_at(sheet, p.x, p.y);
        if (grid.fill_drag) left = {};
        return;
    }
    if (left.held) {
        if (const auto c = grid.cell_at(sheet, p.x, p.y)) grid.fill_drag = c;
        left = {};
        return;
    }
    const Coord target = *grid.fill_drag;
    grid.fill_drag.reset();
    if (!grid.is_selected(target)) grid.fill_result = target;
}

// Step 2: a table header's filter button. Takes the press when it hits one.
void filter_button(GridState& grid, const Sheet& sheet, const Geometry& g, input::Vec2 p,
                   Left& left) {
    grid.filter_button.reset();
    if (!left.press) return;
    const auto at = grid.cell_at(sheet, p.x, p.y);
    if (!at) return;
    const sheet_model::Table* table = sheet.table_at(*at);
    if (!table || !table->header_row || at->row != table->start.row) return;
    const auto r = grid.cell_rect(sheet, at->row, at->col, g.W, g.B);
    if (!r) return;
    if (!filter_button_box(*r).contains(p.x, p.y)) return;
    grid.filter_button = *at;
    left.press = false;
}

// Step 5's press on a header: the corner box selects everything; a column
// or row header selects it, adds it (Command) or extends to it (Shift,
// when whole columns or rows are selected already).
void header_press(GridState& grid, const Sheet& sheet, const Geometry& g, const input::Input& in) {
    const input::Vec2 p = in.pointer;
    const bool band = in_band(g, p);
    if (band && p.x < g.L) {
        grid.extra_ranges.clear();
        grid.anchor = grid.cursor = {0, 0};
        grid.kind = SelKind::All;
        return;
    }
    const SelKind kind = band ? SelKind::Columns : SelKind::Rows;
    const auto k = band ? col_under(grid, sheet, g, p.x) : row_under(grid, sheet, g, p.y);
    if (!k) return;
    const Coord at = band ? Coord{0, *k} : Coord{*k, 0};
    if (in.command) {
        grid.add_range(at.row, at.col, kind);
    } else if (!(in.shift && grid.kind == kind)) {
        grid.extra_ranges.clear();
        grid.anchor = at;
        grid.kind = kind;
    }
    grid.cursor = at;
    grid.drag_select = true;
}

// Over the open editor's box, which grows from the edited cell to the right
// over its neighbours while the text is longer than the cell. From a frozen
// column it grows over scrolled ones, never the other way.
bool over_editor_box(const ui_core::Context& ctx, const GridState& grid, const Sheet& sheet,
                     const Geometry& g, input::Vec2 p, Coord at) {
    const auto cell = edited_cell_rect(grid, sheet, g.W, g.B);
    if (!cell) return false;
    const bool edited_frozen = grid.editing->col < sheet.frozen_cols;
    if (!edited_frozen && at.col < sheet.frozen_cols) return false;
    return editor_box(ctx, grid, sheet, *cell, g.W).contains(p.x, p.y);
}

// Step 6: a left press on a cell.
void cell_press(ui_core::Context& ctx, GridState& grid, Sheet& sheet, const Geometry& g,
                const input::Input& in, Coord at) {
    auto& e = grid.editing;
    if (e && e->sheet != grid.sheet) {
        if (!editing_can_point(e)) return;
        set_point(*e, at, at, grid.sheet, sheet.name);
        grid.pointing_drag = true;
        return;
    }
    if (e &&
        (in_edited_cell(grid, sheet, at) || over_editor_box(ctx, grid, sheet, g, in.pointer, at))) {
        const auto hit =
            caret_hit_in_cell(grid, ctx, sheet, e->row, e->col, g.W, g.B, in.pointer.x);
        if (hit) {
            if (in.shift) {
                e->drag_caret(*hit);
            } else {
                e->caret = sheet_model::unicode::floor_boundary(e->text, *hit);
                e->sel_anchor.reset();
                e->pointing.reset();
            }
        }
        grid.caret_drag = true;
        return;
    }
    if (e && editing_can_point(e)) {
        set_point(*e, at, at, grid.sheet, sheet.name);
        grid.pointing_drag = true;
        return;
    }
    commit_edit(grid, sheet);
    if (in.shift) {
        grid.kind = SelKind::Cells;
        const auto* m = merge_at(sheet, at);
        grid.cursor = m ? m->second : at;
    } else if (in.command) {
        grid.add_range(at.row, at.col, SelKind::Cells);
    } else {
        grid.select_merged(sheet, at.row, at.col);
    }
    grid.drag_select = true;
    if (in.double_click) {
        grid.drag_select = false;
        begin_edit(grid, sheet, std::nullopt);
    }
}

// The stored width or height of `key`, none without one.
std::optional<float> entry(const std::map<uint32_t, float>& sizes, uint32_t key) {
    const auto found = sizes.find(key);
    if (found == sizes.end()) return std::nullopt;
    return found->second;
}

// Step 5's press on a resize edge: a double click fits the column or row
// to its cells, a single press starts a resize drag, which changes nothing
// until the pointer moves. A column or row that fits already is left as it
// is: nothing changed, nothing to undo.
void edge_press(GridState& grid, Sheet& sheet, const input::Input& in, HeaderRequest edge,
                ui_core::TextMeasure* measure) {
    const uint32_t i = edge.index;
    if (edge.axis == Axis::Column) {
        const std::optional<float> stored = entry(sheet.col_widths, i);
        const float before = stored.value_or(sheet.default_col_width);
        if (!in.double_click) {
            grid.resize = ResizeDrag{Axis::Column, i, in.pointer.x, before, stored, false};
            return;
        }
        const float fit = autofit_col_width(sheet, i);
        if (before == fit) return;
        sheet.col_widths[i] = fit;
        grid.cols_changed();
        grid.changed = true;
        return;
    }
    const float* held = sheet.row_heights.find(i);
    const std::optional<float> stored = held ? std::optional<float>(*held) : std::nullopt;
    const bool custom = sheet.custom_row_heights.contains(i);
    if (!in.double_click) {
        grid.resize =
            ResizeDrag{Axis::Row, i, in.pointer.y, grid.row_points(sheet, i), stored, custom};
        return;
    }
    // A row stored at the height it fits to (or at the default height
    // without one stored) grows with its content already.
    const float fit = autofit_row_height(sheet, i, measure, grid.wrapped_lines_on(sheet));
    if (stored.value_or(sheet.default_row_height) == fit && !custom) return;
    sheet.row_heights.set(i, fit);
    sheet.custom_row_heights.erase(i);
    grid.rows_changed();
    grid.changed = true;
}

// Sets (or with none removes) the entry of `key`; true when that changed it.
bool store(std::map<uint32_t, float>& sizes, uint32_t key, std::optional<float> size) {
    const auto found = sizes.find(key);
    if (!size) {
        if (found == sizes.end()) return false;
        sizes.erase(found);
        return true;
    }
    if (found != sizes.end() && found->second == *size) return false;
    sizes[key] = *size;
    return true;
}
bool store(sheet_model::RowRuns<float>& sizes, uint32_t row, std::optional<float> size) {
    const float* held = sizes.find(row);
    if (!size) return sizes.erase(row) > 0;
    if (held && *held == *size) return false;
    sizes.set(row, *size);
    return true;
}

// Step 7: a running resize drag. The column or row takes the size it had
// at the press plus the pointer's move along the axis since (in points at
// the zoom), never less than the least size; with the pointer back where it
// was pressed it is as it was before the press, stored width or height and
// custom mark alike. So a press and release that do not move store
// nothing, and the first press of a double click changes nothing before
// the fit. The release frame still counts the pointer.
void resize_drag(ui_core::Context& ctx, GridState& grid, Sheet& sheet, const input::Input& in,
                 const Left& left) {
    const ResizeDrag r = *grid.resize;
    const bool column = r.axis == Axis::Column;
    ctx.cursor = column ? ui_core::kCursorResizeEW : ui_core::kCursorResizeNS;
    if (!left.held && !left.released) {
        grid.resize.reset();
        return;
    }
    const float z = grid.zoom;
    const float moved = (column ? in.pointer.x : in.pointer.y) - r.start_pointer;
    std::optional<float> size = r.stored;
    bool changed = false;
    if (column) {
        if (moved != 0) {
            const float points = std::max(column_points(r.start_size) + moved / z, kMinColSize / z);
            size = std::max(0.0f, column_chars(points));
        }
        if (store(sheet.col_widths, r.index, size)) {
            grid.cols_changed();
            changed = true;
        }
    } else {
        bool custom = r.custom;
        if (moved != 0) {
            // A dragged height is the row's whole height, kept as it is.
            size = std::max(r.start_size + moved / z * 0.75f, kMinRowSize / z * 0.75f);
            custom = true;
        }
        changed = store(sheet.row_heights, r.index, size);
        changed |= custom ? sheet.custom_row_heights.insert(r.index)
                          : sheet.custom_row_heights.erase(r.index) > 0;
        if (changed) grid.rows_changed();
    }
    if (changed) grid.changed = true;
    if (left.released || !left.held) grid.resize.reset();
}

// Step 9: a right press selects what it falls on unless that is selected
// already, and asks for the header or cell menu. An open edit stays open
// unless the selection changes: then it is stored first, as for every other
// selection change, so that the editor never sits on a cell the user left.
void right_press(GridState& grid, Sheet& sheet, const Geometry& g, input::Vec2 p) {
    if (p.y < g.T) return;
    const bool band = in_band(g, p);
    if (band && p.x < g.L) return;  // the corner box
    if (band || p.x < g.L) {
        const bool columns = band;
        const auto under =
            columns ? col_under(grid, sheet, g, p.x) : row_under(grid, sheet, g, p.y);
        if (!under) return;
        const uint32_t k = *under;
        const SelKind kind = columns ? SelKind::Columns : SelKind::Rows;
        const auto covers = [&](const SelRange& r) {
            const Bounds b = bounds_of(r);
            return columns ? k >= b.left && k <= b.right : k >= b.top && k <= b.bottom;
        };
        // Earlier ranges count when they reach across the other axis' start:
        // whole columns (or everything) for a column, whole rows for a row.
        const bool kept = (grid.kind == kind && covers(grid.current())) ||
                          std::ranges::any_of(grid.extra_ranges, [&](const SelRange& r) {
                              const Bounds b = bounds_of(r);
                              return (columns ? b.top : b.left) == 0 && covers(r);
                          });
        if (!kept) {
            commit_edit(grid, sheet);
            grid.extra_ranges.clear();
            grid.anchor = grid.cursor = columns ? Coord{0, k} : Coord{k, 0};
            grid.kind = kind;
        }
        grid.header_menu = HeaderRequest{columns ? Axis::Column : Axis::Row, k};
        return;
    }
    const auto at = grid.cell_at(sheet, p.x, p.y);
    if (!at) return;
    if (!grid.is_selected(*at)) {
        commit_edit(grid, sheet);
        grid.select_merged(sheet, at->row, at->col);
    }
    grid.cell_menu = p;
}

// Step 10: dragging inside the editor selects text.
void caret_drag(const ui_core::Context& ctx, GridState& grid, const Sheet& sheet, const Geometry& g,
                float x, const Left& left) {
    auto& e = grid.editing;
    if (!e || !left.held || left.released) {
        grid.caret_drag = false;
        return;
    }
    if (!e->sel_anchor) e->sel_anchor = e->caret;
    if (const auto hit = caret_hit_in_cell(grid, ctx, sheet, e->row, e->col, g.W, g.B, x)) {
        e->caret = sheet_model::unicode::floor_boundary(e->text, *hit);
    }
    e->pointing.reset();
}

// Step 11: dragging out a selection moves its free corner.
void selection_drag(GridState& grid, const Sheet& sheet, const Geometry& g, input::Vec2 p,
                    const Left& left) {
    if (!left.held) {
        grid.drag_select = false;
        return;
    }
    if (left.released) grid.drag_select = false;
    switch (grid.kind) {
        case SelKind::Cells: {
            const auto at = grid.cell_at(sheet, p.x, p.y);
            if (!at) return;
            Coord to = *at;
            // A merged range is taken whole: the cursor goes to its far side
            // from the anchor.
            if (const auto* m = merge_at(sheet, to)) {
                to.row = m->first.row < grid.anchor.row ? m->first.row : m->second.row;
                to.col = m->first.col < grid.anchor.col ? m->first.col : m->second.col;
            }
            grid.cursor = to;
            return;
        }
        case SelKind::Columns:
            if (p.x >= g.L && p.y >= g.T) {
                if (const auto col = col_under(grid, sheet, g, p.x)) grid.cursor = {0, *col};
            }
            return;
        case SelKind::Rows:
            if (p.y >= g.C && p.x < g.W) {
                if (const auto row = row_under(grid, sheet, g, p.y)) grid.cursor = {*row, 0};
            }
            return;
        case SelKind::All:
            return;
    }
}

// Step 12: dragging while pointing turns the pointed cell into a range from
// the cell of the press.
void pointing_drag(GridState& grid, const Sheet& sheet, input::Vec2 p, const Left& left) {
    auto& e = grid.editing;
    if (!e || !left.held || !e->pointing) {
        grid.pointing_drag = false;
        return;
    }
    if (left.released) grid.pointing_drag = false;
    const auto at = grid.cell_at(sheet, p.x, p.y);
    if (!at) return;
    if (e->sheet == grid.sheet && *at == Coord{e->row, e->col}) return;
    set_point(*e, e->pointing->first, *at, grid.sheet, sheet.name);
}

}  // namespace

void handle_pointer(ui_core::Context& ctx, GridState& grid, Sheet& sheet, const input::Input& in,
                    Viewport vp) {
    const Geometry g = geometry(grid, vp);
    const input::Vec2 p = in.pointer;
    const bool blocked = ctx.modal_block;
    Left left{in.was_pressed(input::kButtonLeft) && p.y < g.B, in.is_held(input::kButtonLeft),
              in.was_released(input::kButtonLeft)};
    const bool right = in.was_pressed(input::kButtonRight) && p.y < g.B;

    fill_handle(grid, sheet, p, left);
    filter_button(grid, sheet, g, p, left);

    if (!blocked && p.x >= g.L && p.x < g.W && p.y >= g.C && p.y < g.B) {
        const auto at = grid.cell_at(sheet, p.x, p.y);
        const bool text = at && (in_edited_cell(grid, sheet, *at) ||
                                 over_editor_box(ctx, grid, sheet, g, p, *at));
        ctx.cursor = text ? ui_core::kCursorText : ui_core::kCursorCell;
    }

    const auto edge = resize_edge(grid, sheet, g, p);
    if (!grid.resize) {
        if (edge) {
            ctx.cursor =
                edge->axis == Axis::Column ? ui_core::kCursorResizeEW : ui_core::kCursorResizeNS;
        }
        if (left.press && edge) {
            edge_press(grid, sheet, in, *edge, ctx.text_measure);
        } else if (left.press && p.y >= g.T) {
            if (in_band(g, p) || p.x < g.L) {
                commit_edit(grid, sheet);
                header_press(grid, sheet, g, in);
            } else if (const auto at = grid.cell_at(sheet, p.x, p.y)) {
                cell_press(ctx, grid, sheet, g, in, *at);
            }
        }
    }
    if (grid.resize) resize_drag(ctx, grid, sheet, in, left);

    if (!blocked) {
        const auto handle = grid.fill_handle_rect(sheet);
        if (grid.fill_drag || (handle && handle->contains(p.x, p.y)))
            ctx.cursor = ui_core::kCursorCrosshair;
    }

    if (right) right_press(grid, sheet, g, p);
    if (grid.caret_drag) caret_drag(ctx, grid, sheet, g, p.x, left);
    if (grid.drag_select) selection_drag(grid, sheet, g, p, left);
    if (grid.pointing_drag) pointing_drag(grid, sheet, p, left);
}

}  // namespace app::grid
