/*
 * Turns texts into forms that fit on one log line. Each walk decodes one code point at a time:
 * next_code_point() moves the index on, and the index saved before the call marks the bytes just
 * read. quoted() and one_line() share append_escaped(), so both write control characters alike,
 * and quoted_list() builds on quoted().
 */
#include "app/update/detail.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sheet-model/unicode.hpp"

namespace app::update::detail {

namespace unicode = sheet_model::unicode;
using unicode::is_control;

namespace {

// Appends a control character as the log writes it.
void append_escaped(std::string& out, char32_t c) {
    if (c == U'\n') {
        out += "\\n";
    } else if (c == U'\r') {
        out += "\\r";
    } else if (c == U'\t') {
        out += "\\t";
    } else {
        const char* hex = "0123456789abcdef";
        out += "\\u{";
        if (c >= 0x10) out += hex[c >> 4];
        out += hex[c & 0xF];
        out += '}';
    }
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = unicode::next_code_point(text, i);
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (is_control(c)) {
            append_escaped(out, c);
        } else {
            // The source bytes are copied, not c: invalid UTF-8 decodes to U+FFFD but stays in the
            // output as it came.
            out.append(text.substr(start, i - start));
        }
    }
    return out + '"';
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (is_control(unicode::next_code_point(text, i))) return true;
    }
    return false;
}

// Quotes and backslashes pass unescaped, so a backslash followed by n in the text looks the same
// as an escaped line feed.
std::string one_line(std::string_view text) {
    if (!has_control_character(text)) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = unicode::next_code_point(text, i);
        if (is_control(c)) {
            append_escaped(out, c);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string quoted_list(std::span<const std::string> texts) {
    std::string out = "[";
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) out += ", ";
        out += quoted(texts[k]);
    }
    return out + ']';
}

}  // namespace app::update::detail
