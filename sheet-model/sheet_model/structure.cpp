// Structural edits of a sheet: moving, deleting and clearing rows, columns
// and bands of cells. Positions are computed in 64 bits and checked against
// the grid, so no edit can wrap an item onto a low row or column.
#include <algorithm>
#include <limits>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

namespace {

using coord::MAX_COLS;
using coord::MAX_ROWS;

// Which axis of a coordinate an edit works on.
enum class Axis { Row, Col };

uint32_t& axis_of(Coord& c, Axis a) {
    return a == Axis::Row ? c.row : c.col;
}
uint32_t axis_of(const Coord& c, Axis a) {
    return a == Axis::Row ? c.row : c.col;
}
uint32_t axis_of_other(const Coord& c, Axis a) {
    return a == Axis::Row ? c.col : c.row;
}
uint64_t axis_limit(Axis a) {
    return a == Axis::Row ? MAX_ROWS : MAX_COLS;
}

uint32_t moved(uint32_t index, int64_t by) {
    const int64_t n = int64_t{index} + by;
    return static_cast<uint32_t>(std::max<int64_t>(n, 0));
}

// Gives every entry of a coordinate map the key `remap` returns, dropping
// those it returns nothing for. When two land on one key the one with the
// larger old key survives; storage of rows that do not move stays shared.
template <class T, class F>
void remap_keys(CoordMap<T>& map, F&& remap) {
    map.remap(std::forward<F>(remap));
}

// Same for an ordered map or set keyed by index.
template <class Map>
void shift_index_keys(Map& keys, uint32_t at, int64_t by) {
    Map out;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const uint32_t k = [&] {
            if constexpr (requires { it->first; })
                return it->first;
            else
                return *it;
        }();
        const uint32_t nk = k >= at ? moved(k, by) : k;
        if constexpr (requires { it->first; })
            out.insert_or_assign(nk, it->second);
        else
            out.insert(nk);
    }
    keys = std::move(out);
}

template <class T>
uint64_t largest_moved(const CoordMap<T>& map, Axis a, uint32_t at) {
    uint64_t top = 0;
    bool any = false;
    if (a == Axis::Row) {
        // Ordered by row first: the last entry has the largest row.
        const auto last = map.back();
        return last && last->first.row >= at ? uint64_t{last->first.row} + 1 : 0;
    }
    for (const auto& [c, v] : map) {
        if (c.col >= at) {
            top = std::max<uint64_t>(top, c.col);
            any = true;
        }
    }
    return any ? top + 1 : 0;
}

// True when moving items at or beyond `at` by a positive `by` keeps the
// largest of them inside the grid; `top` is one past the largest index.
bool fits(uint64_t top, int64_t by, Axis a) {
    return top == 0 || by <= 0 || top - 1 + static_cast<uint64_t>(by) < axis_limit(a);
}

template <class Map>
uint64_t largest_key_from(const Map& keys, uint32_t at) {
    if (keys.empty()) return 0;
    const uint32_t last = [&] {
        if constexpr (requires { keys.rbegin()->first; })
            return keys.rbegin()->first;
        else
            return *keys.rbegin();
    }();
    return last >= at ? uint64_t{last} + 1 : 0;
}

// One past the largest last row (or column) of the tables and merges that
// reach `at`. The sheet leaves moving them to its caller, but an insert that
// would push one of them off the grid is refused before anything moves.
uint64_t largest_range_end(const Sheet& s, Axis a, uint32_t at) {
    uint64_t top = 0;
    auto consider = [&](const Coord& end) {
        const uint32_t e = axis_of(end, a);
        if (e >= at) top = std::max<uint64_t>(top, uint64_t{e} + 1);
    };
    for (const Table& t : s.tables) consider(t.end);
    for (const auto& m : s.merges) consider(m.second);
    return top;
}

// Cells of a band (first..last on the other axis) at or beyond `at` move by
// `by` along the axis; with `remove`, those in [at, at+remove) go first.
template <class T>
void shift_band(CoordMap<T>& map, Axis a, uint32_t at, int64_t by, uint32_t first, uint32_t last,
                uint32_t remove) {
    remap_keys(map, [&](Coord c) -> std::optional<Coord> {
        const uint32_t other = axis_of_other(c, a);
        if (axis_of(c, a) < at || other < first || other > last) return c;
        if (uint64_t{axis_of(c, a)} < uint64_t{at} + remove) return std::nullopt;
        axis_of(c, a) = moved(axis_of(c, a), by);
        return c;
    });
}

// The part of a span [s, e] that survives deleting [at, at+count): nothing
// when the whole span goes.
std::optional<std::pair<uint32_t, uint32_t>> cut_span(uint32_t s, uint32_t e, uint32_t at,
                                                      uint32_t count) {
    const int64_t last = int64_t{at} + count - 1;
    const int64_t k =
        std::max<int64_t>(0, std::min<int64_t>(e, last) - std::max<int64_t>(s, at) + 1);
    if (k == int64_t{e} - s + 1) return std::nullopt;
    const int64_t d = s > at ? std::min<int64_t>(int64_t{s} - at, count) : 0;
    return std::pair{static_cast<uint32_t>(s - d), static_cast<uint32_t>(e - d - k)};
}

// The frozen count after deleting [at, end): it loses the deleted rows (or
// columns) it held, so no row that scrolled becomes frozen.
uint32_t frozen_after_delete(uint32_t frozen, uint32_t at, uint64_t end) {
    if (frozen <= at) return frozen;
    const uint64_t held = std::min<uint64_t>(frozen, end) - at;
    return static_cast<uint32_t>(frozen - held);
}

}  // namespace

bool Sheet::shift_rows(uint32_t at, int64_t by) {
    // Heights and hidden marks do not refuse the edit: a sheet whose every
    // row has a height (as formatting whole rows gives) still takes rows,
    // and those pushed past the last row go.
    const uint64_t top =
        std::max({largest_moved(cells, Axis::Row, at), largest_moved(notes, Axis::Row, at),
                  largest_range_end(*this, Axis::Row, at)});
    if (!fits(top, by, Axis::Row)) return false;
    if (frozen_rows > at && by > 0 &&
        uint64_t{frozen_rows} + static_cast<uint64_t>(by) > MAX_ROWS) {
        return false;
    }
    auto remap = [&](Coord c) -> std::optional<Coord> {
        if (c.row >= at) c.row = moved(c.row, by);
        return c;
    };
    remap_keys(cells, remap);
    remap_keys(notes, remap);
    for (auto* marks : {&hidden_rows, &custom_row_heights}) {
        marks->shift(at, by);
        marks->erase(MAX_ROWS, UINT32_MAX);
    }
    row_heights.shift(at, by);
    row_heights.erase(MAX_ROWS, UINT32_MAX);
    if (frozen_rows > at) frozen_rows = moved(frozen_rows, by);
    return true;
}

bool Sheet::shift_cols(uint32_t at, int64_t by) {
    const uint64_t top =
        std::max({largest_moved(cells, Axis::Col, at), largest_moved(notes, Axis::Col, at),
                  largest_key_from(col_widths, at), largest_key_from(hidden_cols, at),
                  largest_range_end(*this, Axis::Col, at)});
    if (!fits(top, by, Axis::Col)) return false;
    if (frozen_cols > at && by > 0 &&
        uint64_t{frozen_cols} + static_cast<uint64_t>(by) > MAX_COLS) {
        return false;
    }
    auto remap = [&](Coord c) -> std::optional<Coord> {
        if (c.col >= at) c.col = moved(c.col, by);
        return c;
    };
    remap_keys(cells, remap);
    remap_keys(notes, remap);
    shift_index_keys(col_widths, at, by);
    shift_index_keys(hidden_cols, at, by);
    if (frozen_cols > at) frozen_cols = moved(frozen_cols, by);
    return true;
}

void Sheet::delete_rows(uint32_t at, uint32_t count) {
    if (count == 0) return;
    const uint64_t end = uint64_t{at} + count;  // one past the band
    auto outside = [&](Coord c, const auto&) { return c.row < at || c.row >= end; };
    cells.retain(outside);
    notes.retain(outside);
    const auto band_last = static_cast<uint32_t>(std::min<uint64_t>(end - 1, UINT32_MAX));
    row_heights.erase(at, band_last);
    hidden_rows.erase(at, band_last);
    custom_row_heights.erase(at, band_last);
    const uint32_t frozen_before = frozen_rows;
    if (end <= std::numeric_limits<uint32_t>::max()) {
        // Everything below moves up.
        (void)shift_rows(static_cast<uint32_t>(end), -int64_t{count});
    }
    frozen_rows = frozen_after_delete(frozen_before, at, end);
    std::vector<Table> kept_tables;
    for (auto& t : tables) {
        if (const auto span = cut_span(t.start.row, t.end.row, at, count)) {
            t.start.row = span->first;
            t.end.row = span->second;
            kept_tables.push_back(std::move(t));
        }
    }
    tables = std::move(kept_tables);
    std::vector<std::pair<Coord, Coord>> kept_merges;
    for (auto m : merges) {
        if (const auto span = cut_span(m.first.row, m.second.row, at, count)) {
            m.first.row = span->first;
            m.second.row = span->second;
            if (m.first != m.second) kept_merges.push_back(m);
        }
    }
    merges = std::move(kept_merges);
}

void Sheet::delete_cols(uint32_t at, uint32_t count) {
    if (count == 0) return;
    const uint64_t end = uint64_t{at} + count;
    auto outside = [&](Coord c, const auto&) { return c.col < at || c.col >= end; };
    cells.retain(outside);
    notes.retain(outside);
    std::erase_if(col_widths, [&](const auto& kv) { return kv.first >= at && kv.first < end; });
    std::erase_if(hidden_cols, [&](uint32_t c) { return c >= at && c < end; });
    const uint32_t frozen_before = frozen_cols;
    if (end <= std::numeric_limits<uint32_t>::max()) {
        (void)shift_cols(static_cast<uint32_t>(end), -int64_t{count});
    }
    frozen_cols = frozen_after_delete(frozen_before, at, end);
    std::vector<Table> kept_tables;
    for (auto& t : tables) {
        if (const auto span = cut_span(t.start.col, t.end.col, at, count)) {
            t.move_filters(at, count, true, span->first);
            t.start.col = span->first;
            t.end.col = span->second;
            kept_tables.push_back(std::move(t));
        }
    }
    tables = std::move(kept_tables);
    std::vector<std::pair<Coord, Coord>> kept_merges;
    for (auto m : merges) {
        if (const auto span = cut_span(m.first.col, m.second.col, at, count)) {
            m.first.col = span->first;
            m.second.col = span->second;
            if (m.first != m.second) kept_merges.push_back(m);
        }
    }
    merges = std::move(kept_merges);
}

void Table::move_filters(uint32_t at, uint32_t count, bool deleted, uint32_t new_start) {
    // Filters are keyed by offset from the first column, which may move too.
    const uint64_t end_of_block = uint64_t{at} + count;
    const auto moved = [&](uint64_t c) -> std::optional<uint64_t> {
        if (!deleted) return c >= at ? c + count : c;
        if (c >= at && c < end_of_block) return std::nullopt;
        return c >= end_of_block ? c - count : c;
    };
    std::map<uint32_t, ColumnFilter> kept;
    for (auto& [offset, filter] : filters) {
        if (const auto c = moved(uint64_t{start.col} + offset)) {
            kept.emplace(static_cast<uint32_t>(*c - new_start), std::move(filter));
        }
    }
    filters = std::move(kept);
    std::vector<KeptName> names;
    for (size_t offset = 0; offset < column_names.size(); ++offset) {
        const auto c = moved(uint64_t{start.col} + offset);
        if (!c || *c < new_start) continue;
        const size_t to = static_cast<size_t>(*c - new_start);
        if (names.size() <= to) names.resize(to + 1);
        names[to] = std::move(column_names[offset]);
    }
    column_names = std::move(names);
}

namespace {

template <class T>
uint64_t largest_in_band(const CoordMap<T>& map, Axis a, uint32_t at, uint32_t first,
                         uint32_t last) {
    uint64_t top = 0;
    for (const auto& [c, v] : map) {
        const uint32_t other = axis_of_other(c, a);
        if (axis_of(c, a) >= at && other >= first && other <= last) {
            top = std::max<uint64_t>(top, uint64_t{axis_of(c, a)} + 1);
        }
    }
    return top;
}

}  // namespace

bool Sheet::insert_cells_shift_down(uint32_t at, uint32_t count, uint32_t first_col,
                                    uint32_t last_col) {
    const uint64_t top = std::max(largest_in_band(cells, Axis::Row, at, first_col, last_col),
                                  largest_in_band(notes, Axis::Row, at, first_col, last_col));
    if (!fits(top, count, Axis::Row)) return false;
    shift_band(cells, Axis::Row, at, count, first_col, last_col, 0);
    shift_band(notes, Axis::Row, at, count, first_col, last_col, 0);
    return true;
}

bool Sheet::insert_cells_shift_right(uint32_t at, uint32_t count, uint32_t first_row,
                                     uint32_t last_row) {
    const uint64_t top = std::max(largest_in_band(cells, Axis::Col, at, first_row, last_row),
                                  largest_in_band(notes, Axis::Col, at, first_row, last_row));
    if (!fits(top, count, Axis::Col)) return false;
    shift_band(cells, Axis::Col, at, count, first_row, last_row, 0);
    shift_band(notes, Axis::Col, at, count, first_row, last_row, 0);
    return true;
}

void Sheet::delete_cells_shift_up(uint32_t at, uint32_t count, uint32_t first_col,
                                  uint32_t last_col) {
    shift_band(cells, Axis::Row, at, -int64_t{count}, first_col, last_col, count);
    shift_band(notes, Axis::Row, at, -int64_t{count}, first_col, last_col, count);
}

void Sheet::delete_cells_shift_left(uint32_t at, uint32_t count, uint32_t first_row,
                                    uint32_t last_row) {
    shift_band(cells, Axis::Col, at, -int64_t{count}, first_row, last_row, count);
    shift_band(notes, Axis::Col, at, -int64_t{count}, first_row, last_row, count);
}

void Sheet::clear_row(uint32_t row) {
    std::vector<Coord> doomed;
    for (const auto& [c, v] : cells.rows(row, row)) doomed.push_back(c);
    for (const Coord c : doomed) cells.erase(c);
}

void Sheet::clear_column(uint32_t col) {
    cells.retain([&](Coord c, const Cell&) { return c.col != col; });
}

void Sheet::clear_all() {
    cells.clear();
}

namespace {

// Unhiding first..last unhides one more on each side, within the grid of
// 2^32 indices; nothing for a span that is empty.
std::optional<std::pair<uint32_t, uint32_t>> unhidden_span(uint32_t first, uint32_t last) {
    const uint32_t lo = first > 0 ? first - 1 : 0;
    const uint32_t hi = last == std::numeric_limits<uint32_t>::max() ? last : last + 1;
    if (lo > hi) return std::nullopt;
    return std::pair{lo, hi};
}

}  // namespace

uint32_t Sheet::unhide_rows(uint32_t first, uint32_t last) {
    const auto span = unhidden_span(first, last);
    if (!span) return 0;
    return static_cast<uint32_t>(
        std::min<uint64_t>(hidden_rows.erase(span->first, span->second), UINT32_MAX));
}
uint32_t Sheet::unhide_cols(uint32_t first, uint32_t last) {
    const auto span = unhidden_span(first, last);
    if (!span) return 0;
    const auto from = hidden_cols.lower_bound(span->first);
    const auto to = hidden_cols.upper_bound(span->second);
    const auto n = static_cast<uint32_t>(std::distance(from, to));
    hidden_cols.erase(from, to);
    return n;
}

}  // namespace sheet_model
