// Small helpers the updater's files share.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app::update::detail {

// A-Z lower-cased; other bytes unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// A text as the log quotes it: in double quotes, with quotes, backslashes
// and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);
// Texts as the log lists them: ["a", "b"].
[[nodiscard]] std::string quoted_list(std::span<const std::string> texts);

// Stops the program with the message on standard error.
[[noreturn]] void die(const char* message);

}  // namespace app::update::detail
