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

// True when the text holds a control character: U+0000 to U+001F or U+007F
// to U+009F (invalid UTF-8 counts as U+FFFD, which is none).
[[nodiscard]] bool has_control_character(std::string_view text);
// The text on one line: each control character written as quoted() writes
// it (\n, \r, \t, \u{1b}); everything else as it is.
[[nodiscard]] std::string one_line(std::string_view text);

}  // namespace app::update::detail
