// Cell coordinates and their A1 text. Indices are zero-based everywhere; A1
// text exists only at the edges (formulas, the name box, files, display).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sheet_model::coord {

// The grid: 1,048,576 rows by 16,384 columns (A to XFD).
inline constexpr uint32_t MAX_ROWS = 1'048'576;
inline constexpr uint32_t MAX_COLS = 16'384;

struct Coord {
    uint32_t row = 0;
    uint32_t col = 0;

    friend constexpr auto operator<=>(const Coord&, const Coord&) = default;

    // Parses "B7" or "$B$7" (white space around it allowed). Returns nothing
    // for text that is not a single reference or lies beyond column XFD /
    // row 1,048,576, so that texts such as Sales2024 stay names.
    [[nodiscard]] static std::optional<Coord> parse_a1(std::string_view text);
};

// Column letters of a zero-based index: 0 is A, 25 is Z, 26 is AA.
[[nodiscard]] std::string col_to_letters(uint32_t col);

// "B7" for row 6, column 1.
[[nodiscard]] std::string to_a1(Coord c);

// The indices of `keys` in coordinate order, equal keys in the order they
// come. Costs a few passes over the keys, whatever their order: writes
// gathered in any order are sorted this way to be applied in key order.
[[nodiscard]] std::vector<uint32_t> stable_order(std::span<const Coord> keys);

}  // namespace sheet_model::coord
