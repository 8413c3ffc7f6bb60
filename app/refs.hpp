// The cell and range references of a formula being typed, each with a
// colour index, so that the in-cell editor can colour them and the grid can
// outline the cells they name in the same colour. The scan runs on every
// frame in which a formula is edited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"

namespace app::refs {

using sheet_model::coord::Coord;

// The number of reference colours; colour indices run from 0 to this - 1.
inline constexpr uint8_t kColors = 6;

// One reference found in formula text.
struct RefSpan {
    // The sheet qualifier without its quotes, doubled apostrophes made
    // single; absent without one.
    std::optional<std::string> sheet;
    // Byte offsets in the formula text, end exclusive: from the qualifier
    // (its opening apostrophe when quoted) or the first coordinate to the
    // end of the last coordinate.
    size_t start = 0;
    size_t end = 0;
    // The range, smaller row and column first; equal for a single cell.
    Coord top_left;
    Coord bottom_right;
    // Distinct references get 0, 1, ... in order of first appearance, modulo
    // kColors; a repeated one (same qualifier and range) its earlier colour.
    uint8_t color = 0;

    friend bool operator==(const RefSpan&, const RefSpan&) = default;
};

// The references of a formula text, in text order. Text not starting with
// "=" has none; nothing inside string literals counts, nor names that only
// look like references (LOG10(, A1_X, ABCD1).
[[nodiscard]] std::vector<RefSpan> scan_references(std::string_view text);

// One A1 coordinate at byte position `pos`: an optional "$", 1 to 3 letters,
// an optional "$" and digits, not followed by "(", "_" or a letter. Returns
// the offset just after it and the coordinate; nothing when there is none
// or it lies beyond the grid.
[[nodiscard]] std::optional<std::pair<size_t, Coord>> match_ref(std::string_view text, size_t pos);

}  // namespace app::refs
