// Moves the relative references of a shared formula's text from the cell
// that states it to a cell that shares it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx_core::read::detail {

// The formula `source` as it reads `drow` rows and `dcol` columns away:
// relative row and column parts move, "$"-anchored parts stay, and a part
// moved before the first row or column stops there.
[[nodiscard]] std::string offset_shared_formula(std::string_view source, int64_t drow,
                                                int64_t dcol);

}  // namespace xlsx_core::read::detail
