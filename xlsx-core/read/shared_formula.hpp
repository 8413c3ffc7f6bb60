// Moves the relative references of a shared formula's text from the cell
// that states it to a cell that shares it: through the formula engine where
// it understands the formula, token by token where it does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx_core::read::detail {

// Whether the formula engine understands `source`. A formula it cannot parse
// is moved by `move_references` instead.
[[nodiscard]] bool movable_formula(std::string_view source);

// The formula `source` as it reads `drow` rows and `dcol` columns away:
// relative row and column parts move, "$"-anchored parts stay.
[[nodiscard]] std::string offset_shared_formula(std::string_view source, int64_t drow,
                                                int64_t dcol);

// The same for text the formula engine cannot parse (whole columns such as
// B:B, intersections, array constants, functions it does not know): the
// text is kept as written and only its references move, token by token.
// Cells ("B7", "$B7"), whole columns ("B:$D") and whole rows ("3:3") are
// references; strings, quoted sheet names, bracketed and braced sections,
// names followed by "(", "!" or "[" and numbers are copied. A reference moved
// off the grid becomes "#REF!".
[[nodiscard]] std::string move_references(std::string_view source, int64_t drow, int64_t dcol);

}  // namespace xlsx_core::read::detail
