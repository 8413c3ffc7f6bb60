#include "app/sort.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "formula/offset.hpp"
#include "sheet-model/unicode.hpp"

namespace app::sort {

namespace {

using sheet_model::Cell;
using sheet_model::CellValue;
using sheet_model::CoordMap;

Key key_of_value(const CellValue& stored) {
    const CellValue& v = stored.is_formula() ? stored.last_result() : stored;
    Key key;
    switch (v.kind()) {
        case CellValue::Kind::Number:
            if (!std::isnan(v.number_value())) {
                key.kind = Key::Kind::Number;
                key.number = v.number_value();
            }
            break;
        case CellValue::Kind::Text:
            if (!v.text_value().empty()) {
                key.kind = Key::Kind::Text;
                key.text = sheet_model::unicode::to_lower(v.text_value());
            }
            break;
        case CellValue::Kind::Bool:
            key.kind = Key::Kind::Bool;
            key.boolean = v.bool_value();
            break;
        case CellValue::Kind::Error:
            key.kind = Key::Kind::Error;
            key.text = v.text_value();
            break;
        case CellValue::Kind::Empty:
        case CellValue::Kind::Formula:  // a last result is never a formula
            break;
    }
    return key;
}

bool has_value(const Cell& cell) {
    return !cell.value.is_empty();
}

// Whether row `row` holds a value in columns left..right.
bool row_has_value(const CoordMap<Cell>& cells, uint32_t row, uint32_t left, uint32_t right) {
    for (auto it = cells.lower_bound({row, left});
         it != cells.end() && it->first.row == row && it->first.col <= right; ++it) {
        if (has_value(it->second)) return true;
    }
    return false;
}

// Calls fn(coord, value) for the entries of one row in columns left..right.
template <class T, class F>
void for_each_in_row(const CoordMap<T>& map, uint32_t row, uint32_t left, uint32_t right, F&& fn) {
    for (auto it = map.lower_bound({row, left});
         it != map.end() && it->first.row == row && it->first.col <= right; ++it) {
        fn(it->first.col, it->second);
    }
}

// Rewrites row `t` of columns left..right with the content row `s` had,
// reading the map as it was before any row moved.
template <class T, class Moved>
void move_row(CoordMap<T>& map, const CoordMap<T>& before, uint32_t s, uint32_t t, uint32_t left,
              uint32_t right, Moved&& moved) {
    std::vector<uint32_t> incoming;
    for_each_in_row(before, s, left, right, [&](uint32_t col, const T& value) {
        incoming.push_back(col);
        map.set({t, col}, moved(value));
    });
    // What the row held in columns nothing moved into goes.
    for_each_in_row(before, t, left, right, [&](uint32_t col, const T&) {
        if (!std::ranges::binary_search(incoming, col)) map.erase({t, col});
    });
}

}  // namespace

Key key_of(const sheet_model::Sheet& sheet, Coord at) {
    const Cell* cell = sheet.cell(at);
    return cell ? key_of_value(cell->value) : Key{};
}

bool sorts_before(const Key& a, const Key& b, bool ascending) {
    if (a.kind == Key::Kind::Empty) return false;
    if (b.kind == Key::Kind::Empty) return true;
    if (a.kind != b.kind) return ascending ? a.kind < b.kind : a.kind > b.kind;
    switch (a.kind) {
        case Key::Kind::Number:
            return ascending ? a.number < b.number : a.number > b.number;
        case Key::Kind::Text:
        case Key::Kind::Error:
            return ascending ? a.text < b.text : a.text > b.text;
        case Key::Kind::Bool:
            return ascending ? (!a.boolean && b.boolean) : (a.boolean && !b.boolean);
        case Key::Kind::Empty:
            break;
    }
    return false;
}

Block contiguous_region(const sheet_model::Sheet& sheet, uint32_t row, uint32_t col) {
    const auto& cells = sheet.cells;
    Block b{row, col, row, col};
    // Growing one side never undoes another's reason to grow, so growing
    // each side as far as it goes, until no side can, gives the same block
    // as growing one row or column at a time.
    std::vector<bool> filled_cols;
    for (;;) {
        const Block before = b;
        while (b.top > 0 && row_has_value(cells, b.top - 1, b.left, b.right)) --b.top;
        while (b.bottom < UINT32_MAX && row_has_value(cells, b.bottom + 1, b.left, b.right))
            ++b.bottom;
        // The columns holding a value in the block's rows, in one pass.
        filled_cols.assign(filled_cols.size(), false);
        for (const auto& [at, cell] : cells.rows(b.top, b.bottom)) {
            if (!has_value(cell)) continue;
            if (at.col >= filled_cols.size()) filled_cols.resize(size_t{at.col} + 1, false);
            filled_cols[at.col] = true;
        }
        auto filled = [&](uint32_t c) { return c < filled_cols.size() && filled_cols[c]; };
        while (b.left > 0 && filled(b.left - 1)) --b.left;
        while (b.right < UINT32_MAX && filled(b.right + 1)) ++b.right;
        if (b == before) return b;
    }
}

bool guess_has_header(const sheet_model::Sheet& sheet, uint32_t top, uint32_t bottom, uint32_t left,
                      uint32_t right) {
    if (bottom <= top || left > right) return false;
    bool header = false;
    // Only columns with a stored first cell can decide.
    for_each_in_row(sheet.cells, top, left, right, [&](uint32_t col, const Cell& cell) {
        if (header) return;
        const Key first = key_of_value(cell.value);
        if (first.kind == Key::Kind::Empty) return;
        if (cell.format->bold) {
            header = true;
            return;
        }
        const Key::Kind second = key_of(sheet, {top + 1, col}).kind;
        header = first.kind == Key::Kind::Text && second != Key::Kind::Text &&
                 second != Key::Kind::Empty;
    });
    return header;
}

std::vector<uint32_t> sort_rows(const sheet_model::Sheet& sheet, uint32_t first, uint32_t last,
                                uint32_t key_col, bool ascending) {
    if (last < first) return {};
    std::vector<Key> keys(size_t{last} - first + 1);
    for (const auto& [at, cell] : sheet.cells.rows(first, last)) {
        if (at.col == key_col) keys[at.row - first] = key_of_value(cell.value);
    }
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(
        order, [&](uint32_t a, uint32_t b) { return sorts_before(keys[a], keys[b], ascending); });
    for (auto& k : order) k += first;
    return order;
}

void apply_permutation(sheet_model::Sheet& sheet, uint32_t first, uint32_t left, uint32_t right,
                       const std::vector<uint32_t>& permutation) {
    // Copies of the maps share their storage, so reading every source row
    // from the state before the move costs nothing up front.
    const CoordMap<Cell> cells = sheet.cells;
    const CoordMap<sheet_model::Note> notes = sheet.notes;
    for (size_t k = 0; k < permutation.size(); ++k) {
        const uint32_t s = permutation[k];
        const auto t = static_cast<uint32_t>(first + k);
        if (s == t) continue;
        move_row(sheet.cells, cells, s, t, left, right, [&](const Cell& cell) {
            Cell out = cell;
            if (out.value.is_formula()) {
                out.value =
                    CellValue::formula(formula::offset::offset_formula(out.value.formula_source(),
                                                                       int64_t{t} - int64_t{s}, 0),
                                       out.value.last_result());
            }
            return out;
        });
        move_row(sheet.notes, notes, s, t, left, right,
                 [](const sheet_model::Note& note) { return note; });
    }
}

std::optional<Plan> plan(const sheet_model::Sheet& sheet, Block range, Coord anchor,
                         bool ascending) {
    Block b = range;
    if (range.top == range.bottom && range.left == range.right) {
        b = contiguous_region(sheet, anchor.row, anchor.col);
        if (b.top == b.bottom) return std::nullopt;
    } else {
        // Whole rows or columns reach the grid's end: sort only what is used.
        const auto* last = sheet.cells.back();
        const auto max_col = sheet.cells.max_col();
        if (!last || !max_col) return std::nullopt;
        // A range wholly right of the used columns would otherwise shrink
        // onto the last used column, which was never selected.
        if (b.left > *max_col) return std::nullopt;
        b.bottom = std::min(b.bottom, last->first.row);
        b.right = std::min(b.right, *max_col);
        b.top = std::min(b.top, b.bottom);
        b.left = std::min(b.left, b.right);
        if (b.top >= b.bottom) return std::nullopt;
    }
    const uint32_t first =
        b.top + (guess_has_header(sheet, b.top, b.bottom, b.left, b.right) ? 1 : 0);
    if (first >= b.bottom) return std::nullopt;
    const uint32_t key_col = std::clamp(anchor.col, b.left, b.right);
    auto permutation = sort_rows(sheet, first, b.bottom, key_col, ascending);
    bool moves = false;
    for (size_t k = 0; k < permutation.size() && !moves; ++k) moves = permutation[k] != first + k;
    if (!moves) return std::nullopt;
    return Plan{first, b.left, b.right, std::move(permutation)};
}

}  // namespace app::sort
