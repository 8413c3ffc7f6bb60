// Helpers shared by the part readers: raw attribute access for the hot
// paths and the text forms of numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "xlsx-core/read.hpp"

namespace xlsx_core::read::detail {

// The raw value (references unresolved) of the first attribute named
// exactly `name`; the walk stops there, as attr_str's does.
[[nodiscard]] Result<std::optional<std::string_view>> attr_raw(const xml::Reader& element,
                                                               std::string_view name);

// Appends a raw text with its references resolved.
[[nodiscard]] inline Result<void> append_text(std::string_view raw, std::string& out) {
    if (raw.find('&') == std::string_view::npos) {
        out.append(raw);
        return {};
    }
    return xml::unescape_append(raw, out);
}

// Trims the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// A 32-bit float read as a size: finite and not negative, else nothing.
[[nodiscard]] std::optional<float> parse_size(std::string_view text);

}  // namespace xlsx_core::read::detail
