// A1 references inside formulas: the reference record the parser produces and
// the printer writes back, and the F4 anchor cycling of the in-cell editor,
// which works on raw editor text so that it also helps in an unfinished formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace formula::reference {

// One cell reference: zero-based row and column, and whether each part is
// anchored with "$" (anchored parts stay put when a formula is copied).
struct CellRef {
    uint32_t row = 0;
    uint32_t col = 0;
    bool col_abs = false;  // "$" before the letters
    bool row_abs = false;  // "$" before the digits

    friend bool operator==(const CellRef&, const CellRef&) = default;

    // "$B$3", "B$3", "$B3" or "B3": letters in upper case, row counted from 1.
    [[nodiscard]] std::string to_a1() const;
};

// Steps the reference (or start:end range) under the caret through
// A1 -> $A$1 -> A$1 -> $A1 -> A1. Returns the new text and the caret just
// after the rewritten reference, or nothing when no reference touches the
// caret (a caret right after a reference still selects it). Both ends of a
// range get the anchoring that follows from the first end's. Text inside
// double-quoted strings is skipped; quoted sheet names are not.
[[nodiscard]] std::optional<std::pair<std::string, size_t>> cycle_anchor(std::string_view text,
                                                                         size_t caret);

}  // namespace formula::reference
