// Small helpers the updater's files share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sheet-model/unicode.hpp"

namespace app::update::detail {

using sheet_model::unicode::ascii_lower;

// A text as the log quotes it: in double quotes, with quotes, backslashes
// and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);
// Texts as the log lists them: ["a", "b"].
[[nodiscard]] std::string quoted_list(std::span<const std::string> texts);

}  // namespace app::update::detail
