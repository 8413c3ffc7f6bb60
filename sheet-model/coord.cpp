/*
 * Converts zero-based cell coordinates to A1 text and back, and works out the order that sorts a
 * list of coordinates. Writing accepts any 32-bit index, while parsing refuses whatever falls off
 * the grid. Sorting returns indices and leaves the keys untouched.
 */
#include "sheet-model/coord.hpp"

#include <algorithm>
#include <numeric>

#include "sheet-model/radix_sort.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model::coord {

std::string col_to_letters(uint32_t col) {
    std::string out;
    // Widened so that adding 1 to the largest index cannot wrap. Column 27 gives n = 28, so B,
    // then n = 1, so A, reversed to AB.
    uint64_t n = static_cast<uint64_t>(col) + 1;
    for (;;) {
        out.push_back(static_cast<char>('A' + (n - 1) % 26));
        if (n - 1 < 26) break;
        n = (n - 1) / 26;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::string to_a1(Coord c) {
    return col_to_letters(c.col) + std::to_string(uint64_t{c.row} + 1);
}

std::optional<Coord> Coord::parse_a1(std::string_view text) {
    const std::string_view t = unicode::trim(text);
    size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    uint64_t col = 0;
    const size_t letters_start = i;
    for (; i < t.size(); ++i) {
        const char ch = t[i];
        int letter = 0;
        if (ch >= 'A' && ch <= 'Z')
            letter = ch - 'A' + 1;
        else if (ch >= 'a' && ch <= 'z')
            letter = ch - 'a' + 1;
        else
            break;
        col = col * 26 + static_cast<uint64_t>(letter);
        // Checked at each letter, so col cannot overflow on long words: Sales reaches 12882 at l
        // and 334937 at e, ending the parse.
        if (col > MAX_COLS) return std::nullopt;
    }
    if (i == letters_start || i == t.size()) return std::nullopt;
    if (t[i] == '$') {
        ++i;
        if (i == t.size()) return std::nullopt;
    }
    uint64_t row = 0;
    for (; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(ch - '0');
        if (row > MAX_ROWS) return std::nullopt;
    }
    // Text rows count from 1; without this, A0 would wrap to a huge index below.
    if (row == 0) return std::nullopt;
    return Coord{static_cast<uint32_t>(row - 1), static_cast<uint32_t>(col - 1)};
}

std::vector<uint32_t> stable_order(std::span<const Coord> keys) {
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0U);
    if (std::is_sorted(keys.begin(), keys.end())) return order;
    const auto before = [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
    if (keys.size() < 4096) {
        std::stable_sort(order.begin(), order.end(), before);
        return order;
    }
    // A radix sort of (row, column) as one 64-bit number.
    struct Item {
        // With the row in the high half, number order is row-then-column order. The index stays
        // outside the key, so equal keys rely on radix_sort being stable.
        uint64_t key;
        uint32_t index;
    };
    std::vector<Item> items(keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i)
        items[i] = {(uint64_t{keys[i].row} << 32) | keys[i].col, i};
    radix_sort(items, [](const Item& it) { return it.key; });
    for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
    return order;
}

}  // namespace sheet_model::coord
