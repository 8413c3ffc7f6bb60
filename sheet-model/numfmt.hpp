// The number-format engine: renders one number through one format code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sheet-model/format.hpp"

namespace sheet_model::numfmt {

// The text to show for `value` under `code`, and the colour the code picks.
[[nodiscard]] std::pair<std::string, std::optional<format::Rgb>> format_value(std::string_view code,
                                                                              double value);

}  // namespace sheet_model::numfmt
