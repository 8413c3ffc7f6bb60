// Moves the relative references of a shared formula's text from the cell
// that states it to a cell that shares it, through the formula engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx_core::read::detail {

// Whether the formula engine understands `source`; a formula it cannot parse
// cannot be moved, so the cells sharing it keep their cached values.
[[nodiscard]] bool movable_formula(std::string_view source);

// The formula `source` as it reads `drow` rows and `dcol` columns away:
// relative row and column parts move, "$"-anchored parts stay.
[[nodiscard]] std::string offset_shared_formula(std::string_view source, int64_t drow,
                                                int64_t dcol);

}  // namespace xlsx_core::read::detail
