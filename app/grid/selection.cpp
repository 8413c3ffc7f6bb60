// Selection commands: moving and extending the selection, selecting merged
// blocks, multi-selections, the name box's label, the list of selected cells
// and clearing them.
#include <algorithm>
#include <limits>

#include "app/grid/editor.hpp"
#include "app/grid/state.hpp"
#include "sheet-model/coord.hpp"

namespace app::grid {

namespace {

// Stands for an open end in bounds_of: it lies past every real row and column, so comparisons
// against it hold for the whole band.
constexpr uint32_t kAll = std::numeric_limits<uint32_t>::max();

// Ranges up to this many cells list every coordinate; larger ones only the
// stored cells, so that no command enumerates millions of empty positions.
constexpr uint64_t kListedCells = 65536;

// A step from an index, stopping at 0 and at `last`.
uint32_t stepped(uint32_t from, int64_t step, uint32_t last) {
    // Steps beyond the grid's size all land on an edge; clamping them first
    // keeps the sum from overflowing.
    const int64_t bounded = std::clamp<int64_t>(step, -int64_t{last} - 1, int64_t{last} + 1);
    // The sum is signed, so a step past the start goes negative instead of wrapping: from 2 with
    // step -5 gives -3, which becomes 0.
    const int64_t to = std::clamp<int64_t>(int64_t{from} + bounded, 0, int64_t{last});
    return static_cast<uint32_t>(to);
}

// Indexes count from 0 and names from 1, so {4, 2} reads C5. The row is widened before the
// addition, which keeps the largest index from wrapping to 0.
std::string cell_name(uint32_t row, uint32_t col) {
    return sheet_model::coord::col_to_letters(col) + std::to_string(uint64_t{row} + 1);
}

}  // namespace

// The two corners may come in any order, since a selection can be dragged up or left; min and max
// sort them. Whole columns then ignore their rows and whole rows their columns, and All passes
// through both branches, so it spans 0 to kAll each way.
Bounds bounds_of(const SelRange& range) {
    Bounds b{
        std::min(range.first.row, range.second.row), std::min(range.first.col, range.second.col),
        std::max(range.first.row, range.second.row), std::max(range.first.col, range.second.col)};
    if (range.kind == SelKind::Columns || range.kind == SelKind::All) {
        b.top = 0;
        b.bottom = kAll;
    }
    if (range.kind == SelKind::Rows || range.kind == SelKind::All) {
        b.left = 0;
        b.right = kAll;
    }
    return b;
}

// The test on the kind is needed beside the area: for All both sides are 2^32 long and their
// 64-bit product wraps to 0. A Cells range of 256 by 256 is exactly at the limit and still lists
// every position; 257 by 256 does not.
bool SelRange::stored_only() const {
    const Bounds b = bounds_of(*this);
    const uint64_t area = (uint64_t{b.bottom} - b.top + 1) * (uint64_t{b.right} - b.left + 1);
    return kind != SelKind::Cells || area > kListedCells;
}

// Pulls in only the far edges, and gives nothing when the range starts beyond the used area. On an
// empty sheet both limits are 0, so only a range starting at the first cell survives, cut down to
// that one cell. The result may still hold no stored cell.
std::optional<Bounds> clamp_to_used(Bounds b, const sheet_model::Sheet& sheet) {
    const auto last = sheet.cells.back();
    const uint32_t max_row = last ? last->first.row : 0;
    const uint32_t max_col = sheet.cells.max_col().value_or(0);
    if (b.top > max_row || b.left > max_col) return std::nullopt;
    b.bottom = std::min(b.bottom, max_row);
    b.right = std::min(b.right, max_col);
    return b;
}

// Measures how far the target lies outside the range on each axis and fills along the longer one.
// For rows 1 to 2 and columns 1 to 2, a target of {5, 4} is 3 rows and 2 columns out, giving a
// downward fill of 3 rows. A target inside gives nothing.
std::optional<FillMove> fill_move(const Bounds& range, Coord target) {
    const auto outside = [](uint32_t t, uint32_t lo, uint32_t hi) {
        return t < lo ? lo - t : t > hi ? t - hi : 0u;
    };
    const uint32_t rows = outside(target.row, range.top, range.bottom);
    const uint32_t cols = outside(target.col, range.left, range.right);
    if (rows == 0 && cols == 0) return std::nullopt;
    // A tie goes to rows, so an exact diagonal fills vertically.
    if (rows >= cols) return FillMove{true, target.row > range.bottom, rows};
    return FillMove{false, target.col > range.right, cols};
}

std::vector<Coord> SelRange::cells(const sheet_model::Sheet& sheet) const {
    const Bounds b = bounds_of(*this);
    std::vector<Coord> out;
    // Ranges open to kAll are never of kind Cells, so they skip these loops, which would otherwise
    // walk billions of positions.
    if (!stored_only()) {
        out.reserve((uint64_t{b.bottom} - b.top + 1) * (uint64_t{b.right} - b.left + 1));
        for (uint32_t r = b.top; r <= b.bottom; ++r) {
            for (uint32_t c = b.left; c <= b.right; ++c) out.push_back({r, c});
        }
        return out;
    }
    sheet.cells.for_each_in({b.top, b.left}, {b.bottom, b.right},
                            [&](Coord c, const sheet_model::Cell&) { out.push_back(c); });
    return out;
}

std::vector<Coord> GridState::selected_cells(const sheet_model::Sheet& sheet) const {
    std::vector<Coord> out;
    for (const SelRange& r : extra_ranges) {
        const std::vector<Coord> cells = r.cells(sheet);
        out.insert(out.end(), cells.begin(), cells.end());
    }
    if (out.empty()) return current().cells(sheet);  // already in order, each once
    const std::vector<Coord> cells = current().cells(sheet);
    out.insert(out.end(), cells.begin(), cells.end());
    // Ranges may overlap, and unique drops only neighbouring duplicates, so the sort has to come
    // first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Coord> GridState::target_cells(const sheet_model::Sheet& sheet) const {
    std::vector<Coord> cells = selected_cells(sheet);
    // A large or whole-row range with nothing stored lists no cells; the anchor then stands in, so
    // callers always get at least one.
    if (cells.empty()) cells.push_back(anchor);
    return cells;
}

std::string GridState::selection_label() const {
    const Bounds b = bounds_of(current());
    switch (kind) {
        case SelKind::All:
            return "All";
        case SelKind::Columns:
            return sheet_model::coord::col_to_letters(b.left) + ":" +
                   sheet_model::coord::col_to_letters(b.right);
        case SelKind::Rows:
            return std::to_string(uint64_t{b.top} + 1) + ":" +
                   std::to_string(uint64_t{b.bottom} + 1);
        case SelKind::Cells:
            break;
    }
    // Compares the corners themselves, so a selected merged block is labelled as a range, such as
    // B2:C4.
    if (anchor == cursor) return cell_name(anchor.row, anchor.col);
    return cell_name(b.top, b.left) + ":" + cell_name(b.bottom, b.right);
}

const std::pair<Coord, Coord>* merge_at(const sheet_model::Sheet& sheet, Coord cell) {
    return sheet.merges.containing(cell);
}

void GridState::select_merged(const sheet_model::Sheet& sheet, uint32_t row, uint32_t col) {
    if (const auto* m = merge_at(sheet, {row, col})) {
        anchor = m->first;
        cursor = m->second;
    } else {
        anchor = cursor = {row, col};
    }
    kind = SelKind::Cells;
    extra_ranges.clear();
}

void GridState::add_range(uint32_t row, uint32_t col, SelKind range_kind) {
    // The current range has to be saved before the anchor and cursor are overwritten.
    extra_ranges.push_back(current());
    anchor = cursor = {row, col};
    kind = range_kind;
}

void GridState::make_current(size_t i) {
    // Swaps the chosen range with the current one, so none is lost. The checked at() throws on a
    // bad index before anything changes, which lets the next line index unchecked.
    const SelRange chosen = extra_ranges.at(i);
    extra_ranges[i] = current();
    anchor = chosen.first;
    cursor = chosen.second;
    kind = chosen.kind;
}

void move_selection(GridState& grid, sheet_model::Sheet& sheet, int64_t row_step, int64_t col_step,
                    float right, float bottom) {
    // The open edit is committed before the selection changes.
    commit_edit(grid, sheet);
    Coord start = grid.anchor;
    if (const auto* m = merge_at(sheet, grid.anchor)) {
        // Leaves a merged block from its edge in the direction of travel. With B2:C4 and one step
        // down, the start moves to row 4 and the result is B5; without this the step would land in
        // the block again. An axis with no step keeps the anchor's position.
        if (row_step > 0) start.row = m->second.row;
        if (row_step < 0) start.row = m->first.row;
        if (col_step > 0) start.col = m->second.col;
        if (col_step < 0) start.col = m->first.col;
    }
    const uint32_t row = stepped(start.row, row_step, kLastRow);
    const uint32_t col = stepped(start.col, col_step, kLastCol);
    grid.select_merged(sheet, row, col);
    grid.scroll_coord_into_view(sheet, grid.anchor.row, grid.anchor.col, right, bottom);
}

void extend_selection(GridState& grid, sheet_model::Sheet& sheet, int64_t row_step,
                      int64_t col_step, float right, float bottom) {
    commit_edit(grid, sheet);
    Coord base = grid.cursor;
    // Whole rows or columns have no meaningful far cell to extend from, so the range restarts at
    // the anchor: rows 4 to 6 anchored at A4, extended two columns, become A4:C4.
    if (grid.kind != SelKind::Cells) {
        grid.kind = SelKind::Cells;
        base = grid.anchor;
    }
    grid.cursor = {stepped(base.row, row_step, kLastRow), stepped(base.col, col_step, kLastCol)};
    grid.scroll_coord_into_view(sheet, grid.cursor.row, grid.cursor.col, right, bottom);
}

void clear_selection(const GridState& grid, sheet_model::Sheet& sheet) {
    auto clear = [&](const SelRange& r) {
        const Bounds b = bounds_of(r);
        switch (r.kind) {
            case SelKind::All:
                sheet.clear_all();
                return;
            case SelKind::Columns:
            case SelKind::Rows:
                // One pass over the stored cells for the whole band, rather
                // than one per row or column of it.
                sheet.cells.retain([&](Coord c, const sheet_model::Cell&) {
                    // True keeps a cell, so this describes what lies outside the band. For whole
                    // rows the column tests can't be true, as left is 0 and right is kAll, and
                    // likewise for whole columns.
                    return c.row < b.top || c.row > b.bottom || c.col < b.left || c.col > b.right;
                });
                return;
            case SelKind::Cells:
                // The coordinates are collected into a list first, so erasing doesn't disturb a
                // walk over the stored cells.
                for (const Coord c : r.cells(sheet)) sheet.cells.erase(c);
                return;
        }
    };
    for (const SelRange& r : grid.extra_ranges) clear(r);
    clear(grid.current());
}

}  // namespace app::grid
