// Editing commands that are free functions rather than operations of a
// document or the application: the naming of new and copied sheets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace app {

// The longest sheet name, in characters.
inline constexpr size_t kMaxSheetNameChars = 31;

// "Sheet" and the smallest number from 1 that no sheet has as its name,
// letter case ignored as formulas ignore it.
[[nodiscard]] std::string unique_sheet_name(const std::vector<sheet_model::Sheet>& sheets);

// `base` itself when no sheet but the one at `skip` has that name (letter
// case ignored), else `base` followed by " (n)" with the smallest free n from
// 2. The name never holds : \ / ? * [ or ] (they are left out of `base`) and
// has at most 31 characters (`base` is cut to make room for the number). A
// base with nothing left names the sheet as `unique_sheet_name` does.
[[nodiscard]] std::string unique_sheet_name_like(const std::vector<sheet_model::Sheet>& sheets,
                                                 std::string_view base, std::optional<size_t> skip);

}  // namespace app
