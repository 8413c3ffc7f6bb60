// Helpers shared by the part readers: raw attribute access for the hot
// paths and the text forms of numbers.
#pragma once

#include <algorithm>
#include <cstdio>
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
    // Most texts are a cell's few digits: a plain loop beats a library
    // search there.
    const bool plain = raw.size() <= 32 ? std::find(raw.begin(), raw.end(), '&') == raw.end()
                                        : raw.find('&') == std::string_view::npos;
    if (plain) {
        out.append(raw);
        return {};
    }
    return xml::unescape_append(raw, out);
}

// The text with the "_xHHHH_" form decoded, in which files write characters
// XML cannot carry. Every text the readers take from a part goes through it.
[[nodiscard]] inline std::string decoded(std::string text) {
    xml::decode_ooxml_escapes(text);
    return text;
}

// The worksheet reader over a part's text or a source, in place. Without
// `scan` it reads every element as events, never through its scanner of
// the common shapes of rows and cells: the two must read alike.
[[nodiscard]] Result<sheet_model::Sheet> parse_worksheet(std::string_view text, std::string name,
                                                         const SheetContext& context, bool scan);
[[nodiscard]] Result<sheet_model::Sheet> parse_worksheet(xml::Source& source, std::string name,
                                                         const SheetContext& context, bool scan);

// What a reader changed in a file so that it could be used (a text cut to
// the cell limit, merged ranges dropped) is told as one line on standard
// error, the way the program reports what happens outside a user action,
// and added to `told` when there is one, for the caller to show.
inline void tell(Told* told, std::string line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (told) told->push_back(std::move(line));
}

// A count and its noun, singular for one: "1 text", "2 texts".
[[nodiscard]] inline std::string counted(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Trims the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// The largest sizes the file format allows: a column 255 characters wide, a
// row 409 points high. Larger ones from a file are cut to these, so that
// what is stored (and written back) stays a size other programs accept.
inline constexpr float MAX_COL_WIDTH = 255.0f;
inline constexpr float MAX_ROW_HEIGHT = 409.0f;

// A 32-bit float read as a size up to `max`: finite and not negative, else
// nothing; a larger size gives `max`.
[[nodiscard]] std::optional<float> parse_size(std::string_view text, float max);

}  // namespace xlsx_core::read::detail
