#include "app/sort.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <span>

#include "app/app.hpp"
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

// Moves the entries of columns left..right of rows first.. so that row
// first + k receives those of row permutation[k]; entries outside those
// columns stay. The rows are rebuilt in one pass in row order, each read
// from a copy of the map taken before (it shares the map's storage) through
// an index of where each row's entries lie, so no row is looked up.
template <class T, class Moved>
void permute_rows(CoordMap<T>& map, uint32_t first, uint32_t left, uint32_t right,
                  const std::vector<uint32_t>& permutation, Moved&& moved) {
    if (permutation.empty()) return;
    const auto last = static_cast<uint32_t>(first + (permutation.size() - 1));
    const CoordMap<T> before = map;
    // The rows' entries in key order, and where each row's run of them starts.
    using Entry = typename CoordMap<T>::Entry;
    std::vector<Entry> entries;
    entries.reserve(before.size());
    std::vector<size_t> starts(permutation.size() + 1, 0);
    bool any = false;
    for (const auto& entry : before.rows(first, last)) {
        entries.push_back(entry);
        ++starts[entry.first.row - first + 1];
        any = any || (entry.first.col >= left && entry.first.col <= right);
    }
    if (!any) return;
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    const auto row = [&](uint32_t k) {
        return std::span(entries.data() + starts[k], entries.data() + starts[k + 1]);
    };
    map.replace_rows(first, last, [&](auto&& emit) {
        for (size_t k = 0; k < permutation.size(); ++k) {
            const uint32_t s = permutation[k];
            const auto t = static_cast<uint32_t>(first + k);
            const auto own = row(t - first);
            auto it = own.begin();
            for (; it != own.end() && it->first.col < left; ++it) emit(it->first, it->second);
            for (const Entry& e : row(s - first)) {
                if (e.first.col >= left && e.first.col <= right)
                    emit({t, e.first.col}, s == t ? e.second : moved(e.second, s, t));
            }
            while (it != own.end() && it->first.col <= right) ++it;
            for (; it != own.end(); ++it) emit(it->first, it->second);
        }
    });
}

// The comparison of two keys, for Key and for the compact keys the row sort
// uses: anything with a kind, a number and a boolean, whose text `text_of`
// gives.
template <class K, class TextOf>
bool ordered(const K& a, const K& b, bool ascending, TextOf&& text_of) {
    if (a.kind == Key::Kind::Empty) return false;
    if (b.kind == Key::Kind::Empty) return true;
    if (a.kind != b.kind) return ascending ? a.kind < b.kind : a.kind > b.kind;
    switch (a.kind) {
        case Key::Kind::Number:
            return ascending ? a.number < b.number : a.number > b.number;
        case Key::Kind::Text:
        case Key::Kind::Error:
            return ascending ? text_of(a) < text_of(b) : text_of(a) > text_of(b);
        case Key::Kind::Bool:
            return ascending ? (!a.boolean && b.boolean) : (a.boolean && !b.boolean);
        case Key::Kind::Empty:
            break;
    }
    return false;
}

// A row's key as the row sort keeps it: 24 bytes, so that a million rows
// sort in little memory, with a text viewed where it is stored.
struct RowKey {
    union {
        double number = 0;  // Number
        const char* text;   // Text and Error
    };
    uint32_t length = 0;  // of the text
    uint32_t row = 0;
    Key::Kind kind = Key::Kind::Empty;
    bool boolean = false;
    void set_text(std::string_view t) {
        text = t.data();
        length = static_cast<uint32_t>(t.size());
    }
};

bool needs_lowering(std::string_view text) {
    return std::ranges::any_of(text, [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80;
    });
}

}  // namespace

Key key_of(const sheet_model::Sheet& sheet, Coord at) {
    const Cell* cell = sheet.cell(at);
    return cell ? key_of_value(cell->value) : Key{};
}

bool sorts_before(const Key& a, const Key& b, bool ascending) {
    return ordered(a, b, ascending, [](const Key& k) { return std::string_view(k.text); });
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
    std::vector<RowKey> keys(size_t{last} - first + 1);
    for (uint32_t i = 0; i < keys.size(); ++i) keys[i].row = first + i;
    // Texts lower-cased where that changes them; a deque keeps them in
    // place as it grows.
    std::deque<std::string> lowered;
    for (const auto& [at, cell] : sheet.cells.rows(first, last)) {
        if (at.col != key_col) continue;
        const CellValue& v = cell.value.is_formula() ? cell.value.last_result() : cell.value;
        RowKey& key = keys[at.row - first];
        if (v.is_text() && !v.text_value().empty()) {
            key.kind = Key::Kind::Text;
            const std::string_view text = v.text_value();
            key.set_text(needs_lowering(text)
                             ? lowered.emplace_back(sheet_model::unicode::to_lower(text))
                             : text);
            continue;
        }
        const Key full = key_of_value(v);
        key.kind = full.kind;
        key.boolean = full.boolean;
        if (full.kind == Key::Kind::Number) key.number = full.number;
        if (full.kind == Key::Kind::Error) key.set_text(v.text_value());
    }
    auto text_of = [](const RowKey& k) { return std::string_view(k.text, k.length); };
    std::ranges::stable_sort(
        keys, [&](const RowKey& a, const RowKey& b) { return ordered(a, b, ascending, text_of); });
    std::vector<uint32_t> order(keys.size());
    std::ranges::transform(keys, order.begin(), &RowKey::row);
    return order;
}

void apply_permutation(sheet_model::Sheet& sheet, uint32_t first, uint32_t left, uint32_t right,
                       const std::vector<uint32_t>& permutation) {
    permute_rows(
        sheet.cells, first, left, right, permutation, [](const Cell& cell, uint32_t s, uint32_t t) {
            if (!cell.value.is_formula()) return cell;
            Cell out = cell;
            out.value =
                CellValue::formula(formula::offset::offset_formula(cell.value.formula_source(),
                                                                   int64_t{t} - int64_t{s}, 0),
                                   cell.value.last_result());
            return out;
        });
    permute_rows(sheet.notes, first, left, right, permutation,
                 [](const sheet_model::Note& note, uint32_t, uint32_t) { return note; });
}

std::optional<Plan> plan(const sheet_model::Sheet& sheet, Block range, Coord anchor,
                         bool ascending) {
    Block b = range;
    if (range.top == range.bottom && range.left == range.right) {
        b = contiguous_region(sheet, anchor.row, anchor.col);
        if (b.top == b.bottom) return std::nullopt;
    } else {
        // Whole rows or columns reach the grid's end: sort only what is used.
        const auto used = grid::clamp_to_used(b, sheet);
        if (!used || used->top >= used->bottom) return std::nullopt;
        b = *used;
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

namespace app {

void App::sort_selection(bool ascending) {
    Document& d = doc();
    const auto& g = d.grid;
    // Whole columns, rows or the sheet reach the grid's ends; the plan
    // clips them to the used cells.
    sheet_model::Sheet& sheet = d.workbook.active();
    const auto plan = sort::plan(sheet, grid::bounds_of(g.current()), g.anchor, ascending);
    if (!plan) return;
    d.record_undo_step();
    sort::apply_permutation(sheet, plan->first, plan->left, plan->right, plan->permutation);
    d.modified = true;
    d.recalc();
}

}  // namespace app
