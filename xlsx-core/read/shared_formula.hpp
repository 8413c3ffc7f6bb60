// Moves the relative references of a shared formula's text from the cell
// that states it to a cell that shares it: through the formula engine where
// it understands the formula, token by token where it does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formula/offset.hpp"
#include "sheet-model/coord.hpp"

namespace xlsx_core::read::detail {

// A shared formula's first cell: the text the other cells of its group move
// from. Where the formula engine reads the text, each copy is printed from
// the engine's pattern of it, made once for the group, so that a long
// formula shared by many cells is not parsed again for every cell. A Python
// cell's copies move as a single cell's copy does: only the references the
// engine finds in its code, never its names, strings or comments.
class SharedFormula {
  public:
    SharedFormula(sheet_model::coord::Coord anchor, std::string source)
        : anchor_(anchor), source_(std::move(source)) {}

    // The formula of the group's cell `cell`: relative row and column parts
    // move by its offset from the first cell, "$"-anchored parts stay.
    // Adds to `made` the bytes this made: the text, and the pattern when
    // the first copy makes it.
    [[nodiscard]] std::string moved_to(sheet_model::coord::Coord cell, uint64_t& made);

  private:
    sheet_model::coord::Coord anchor_;
    std::string source_;
    std::optional<formula::offset::CopyPattern> pattern_;
    bool patterned_ = false;  // the pattern was looked for
};

// The same for text the formula engine cannot parse (whole columns such as
// B:B, intersections, array constants, functions it does not know): the
// text is kept as written and only its references move, token by token.
// Cells ("B7", "$B7"), whole columns ("B:$D") and whole rows ("3:3") are
// references; strings, quoted sheet names, bracketed and braced sections,
// names followed by "(", "!" or "[" and numbers are copied. A reference moved
// off the grid becomes "#REF!".
[[nodiscard]] std::string move_references(std::string_view source, int64_t drow, int64_t dcol);

}  // namespace xlsx_core::read::detail
