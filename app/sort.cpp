#include "app/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "formula/offset.hpp"
#include "sheet-model/huge_pages.hpp"
#include "sheet-model/radix_sort.hpp"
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
         it != cells.end() && (*it).first.row == row && (*it).first.col <= right; ++it) {
        if (has_value((*it).second)) return true;
    }
    return false;
}

// Calls fn(coord, value) for the entries of one row in columns left..right.
template <class T, class F>
void for_each_in_row(const CoordMap<T>& map, uint32_t row, uint32_t left, uint32_t right, F&& fn) {
    for (auto it = map.lower_bound({row, left});
         it != map.end() && (*it).first.row == row && (*it).first.col <= right; ++it) {
        fn((*it).first.col, (*it).second);
    }
}

// How many rows ahead permute_rows asks for the cells it will read.
constexpr size_t kAhead = 8;

// Moves the entries of columns left..right of rows first.. so that row
// first + k receives those of row permutation[k]; entries outside those
// columns stay. The moving entries are first copied out in storage order
// into one flat run per row (moved(value, from, to) gives what lands), so
// reading them in the new order touches neither the map nor the values'
// shared parts; the rows are then rebuilt in one pass in row order. Copies,
// not moves: an undo snapshot may share the storage.
template <class T, class Moved>
void permute_rows(CoordMap<T>& map, uint32_t first, uint32_t left, uint32_t right,
                  const std::vector<uint32_t>& permutation, Moved&& moved) {
    if (permutation.empty()) return;
    const size_t n = permutation.size();
    const auto last = static_cast<uint32_t>(first + (n - 1));
    std::vector<uint32_t> target(n);
    for (size_t k = 0; k < n; ++k)
        target[permutation[k] - first] = static_cast<uint32_t>(first + k);
    const auto inside = [&](uint32_t col) { return col >= left && col <= right; };
    // Where each row's run starts in cols and values, and the runs.
    std::vector<size_t> starts(n + 1, 0);
    size_t outside = 0;
    for (const auto& e : map.rows(first, last)) {
        if (inside(e.first.col)) {
            ++starts[e.first.row - first + 1];
        } else {
            ++outside;
        }
    }
    for (size_t k = 1; k <= n; ++k) starts[k] += starts[k - 1];
    if (starts[n] == 0) return;
    std::vector<uint32_t> cols;
    std::vector<T> values;
    cols.reserve(starts[n]);
    values.reserve(starts[n]);
    // The runs are fresh memory as large as the moving cells: taken from the
    // system 2 MiB at a time.
    sheet_model::advise_huge_pages(cols.data(), starts[n] * sizeof(uint32_t));
    sheet_model::advise_huge_pages(values.data(), starts[n] * sizeof(T));
    for (const auto& e : map.rows(first, last)) {
        if (!inside(e.first.col)) continue;
        const uint32_t s = e.first.row;
        const uint32_t t = target[s - first];
        cols.push_back(e.first.col);
        values.push_back(s == t ? T(e.second) : moved(e.second, s, t));
    }
    const CoordMap<T> before = map;  // shares the storage: cheap
    const auto kept = before.rows(first, last);
    auto it = kept.begin();
    map.replace_rows(first, last, [&](auto&& emit) {
        for (size_t k = 0; k < n; ++k) {
            const auto t = static_cast<uint32_t>(first + k);
            const size_t s = permutation[k] - first;
            // The rows come from anywhere: ask for the runs of rows a few
            // steps ahead, and for where those start a few more ahead, so
            // their reads overlap instead of each waiting on memory.
            if (k + kAhead < n) {
                const size_t ahead = starts[permutation[k + kAhead] - first];
                __builtin_prefetch(values.data() + ahead);
                __builtin_prefetch(cols.data() + ahead);
            }
            if (k + 2 * kAhead < n)
                __builtin_prefetch(starts.data() + permutation[k + 2 * kAhead] - first);
            // The row's own entries left of, in and right of the columns.
            const auto own = [&](auto until) {
                for (; outside > 0 && it != kept.end(); ++it) {
                    const auto& e = *it;
                    if (e.first.row != t || !until(e.first.col)) break;
                    if (!inside(e.first.col)) emit(e.first, e.second);
                }
            };
            own([&](uint32_t col) { return col < left; });
            for (size_t j = starts[s]; j < starts[s + 1]; ++j)
                emit({t, cols[j]}, std::move(values[j]));
            own([](uint32_t) { return true; });
        }
    });
}

// The comparison of two keys: anything with a kind, a number and a
// boolean, whose text `text_of` gives. The row sort keeps to it kind by
// kind.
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

// A number as a word whose unsigned order is the number's: -0 is 0, and
// NaN never gets here.
uint64_t ordered_bits(double x) {
    const auto bits = std::bit_cast<uint64_t>(x == 0 ? 0.0 : x);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// Eight bytes of a text from `from` on, big-endian and padded with zeros:
// where two texts' words differ (and the bytes before are alike), their
// byte order is the words' order.
uint64_t text_word(std::string_view text, size_t from) {
    uint64_t word = 0;
    for (size_t i = from; i < from + 8; ++i)
        word = (word << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return word;
}

struct NumberKey {
    uint64_t word;  // ordered_bits, inverted when descending
    uint32_t row;
};

// A text or error key; its text lies in the sort's own buffer.
struct TextKey {
    // The text's first sixteen bytes as two words (text_word), inverted
    // when descending.
    uint64_t word;
    uint64_t word2;
    size_t offset;
    uint32_t length;
    uint32_t row;
};

// The keys of the sorted rows, by kind, each kind's rows in row order.
struct Keys {
    std::vector<NumberKey> numbers;
    std::vector<TextKey> texts;
    std::vector<TextKey> errors;
    std::array<std::vector<uint32_t>, 2> bools;  // false, true
    std::vector<uint32_t> empty;
    std::string buffer;  // the texts (lower-cased) and errors
};

// Appends the text's Unicode lower-case form; plain ASCII is lowered here
// without a copy of its own.
void append_lowered(std::string& out, std::string_view text) {
    if (std::ranges::any_of(text, [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
        out += sheet_model::unicode::to_lower(text);
        return;
    }
    const size_t at = out.size();
    out.resize(at + text.size());
    std::ranges::transform(text, out.begin() + static_cast<std::ptrdiff_t>(at), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
    });
}

Keys gather_keys(const CoordMap<Cell>& cells, uint32_t first, uint32_t last, uint32_t key_col,
                 bool ascending) {
    Keys keys;
    const uint64_t flip = ascending ? 0 : ~uint64_t{0};
    const auto add_text = [&](std::vector<TextKey>& to, uint32_t row, std::string_view text,
                              bool lower) {
        const size_t offset = keys.buffer.size();
        if (lower) {
            append_lowered(keys.buffer, text);
        } else {
            keys.buffer += text;
        }
        const auto stored = std::string_view(keys.buffer).substr(offset);
        to.push_back({text_word(stored, 0) ^ flip, text_word(stored, 8) ^ flip, offset,
                      static_cast<uint32_t>(stored.size()), row});
    };
    // Rows before this one have had their key; wide enough to pass the last row.
    uint64_t next = first;
    for (const auto& e : cells.rows(first, last)) {
        if (e.first.col != key_col) continue;
        const uint32_t row = e.first.row;
        for (; next < row; ++next) keys.empty.push_back(static_cast<uint32_t>(next));
        next = uint64_t{row} + 1;
        const CellValue& v =
            e.second.value.is_formula() ? e.second.value.last_result() : e.second.value;
        switch (v.kind()) {
            case CellValue::Kind::Number:
                if (std::isnan(v.number_value())) {
                    keys.empty.push_back(row);
                } else {
                    keys.numbers.push_back({ordered_bits(v.number_value()) ^ flip, row});
                }
                break;
            case CellValue::Kind::Text:
                if (v.text_value().empty()) {
                    keys.empty.push_back(row);
                } else {
                    add_text(keys.texts, row, v.text_value(), true);
                }
                break;
            case CellValue::Kind::Bool:
                keys.bools[v.bool_value() ? 1 : 0].push_back(row);
                break;
            case CellValue::Kind::Error:
                add_text(keys.errors, row, v.text_value(), false);
                break;
            case CellValue::Kind::Empty:
            case CellValue::Kind::Formula:  // a last result is never a formula
                keys.empty.push_back(row);
                break;
        }
    }
    for (; next <= last; ++next) keys.empty.push_back(static_cast<uint32_t>(next));
    return keys;
}

// Orders text keys as `ordered` does, stably: by their first words, then
// runs of equal first words by their second words and, where those are
// equal too, by the whole texts.
void sort_texts(std::vector<TextKey>& keys, const std::string& buffer, bool ascending) {
    sheet_model::radix_sort(keys, [](const TextKey& k) { return k.word; });
    const auto before = [&](const TextKey& a, const TextKey& b) {
        if (a.word2 != b.word2) return a.word2 < b.word2;
        // Alike in their first sixteen bytes, short texts differ only by
        // zero bytes the words' padding hides: the shorter is a prefix of
        // the longer and comes first.
        if (a.length <= 16 && b.length <= 16)
            return ascending ? a.length < b.length : a.length > b.length;
        const auto text = [&](const TextKey& k) {
            return std::string_view(buffer).substr(k.offset, k.length);
        };
        return ascending ? text(a) < text(b) : text(a) > text(b);
    };
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end =
            std::find_if(run, keys.end(), [&](const TextKey& k) { return k.word != run->word; });
        if (end - run > 1) std::stable_sort(run, end, before);
        run = end;
    }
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
    // Kinds never mix in the order (see `ordered`): each kind's rows are
    // sorted on their own, then the kinds follow one another, empty last.
    Keys keys = gather_keys(sheet.cells, first, last, key_col, ascending);
    sheet_model::radix_sort(keys.numbers, [](const NumberKey& k) { return k.word; });
    sort_texts(keys.texts, keys.buffer, ascending);
    sort_texts(keys.errors, keys.buffer, ascending);
    std::vector<uint32_t> order;
    order.reserve(size_t{last} - first + 1);
    const auto append_rows = [&](const auto& sorted) {
        for (const auto& k : sorted) order.push_back(k.row);
    };
    const auto append = [&](const std::vector<uint32_t>& rows) {
        order.insert(order.end(), rows.begin(), rows.end());
    };
    if (ascending) {
        append_rows(keys.numbers);
        append_rows(keys.texts);
        append(keys.bools[0]);
        append(keys.bools[1]);
        append_rows(keys.errors);
    } else {
        append_rows(keys.errors);
        append(keys.bools[1]);
        append(keys.bools[0]);
        append_rows(keys.texts);
        append_rows(keys.numbers);
    }
    append(keys.empty);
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
    bounded("sort these cells", [&] {
        const auto& g = d.grid;
        // Whole columns, rows or the sheet reach the grid's ends; the plan
        // clips them to the used cells.
        sheet_model::Sheet& sheet = d.workbook.active();
        const auto plan = sort::plan(sheet, grid::bounds_of(g.current()), g.anchor, ascending);
        if (!plan) return;
        d.record_undo_step();
        sort::apply_permutation(sheet, plan->first, plan->left, plan->right, plan->permutation);
        if (d.grid.sheet == d.workbook.active_index)
            d.grid.rows_sorted(plan->first, plan->left, plan->right, plan->permutation);
        d.modified = true;
        d.recalc();
    });
}

}  // namespace app
