// Unicode services the sheet model and its callers share: white space,
// letter case and character classes, all over UTF-8 text. Backed by ICU so
// every script behaves alike; invalid UTF-8 bytes count as ordinary
// non-space, non-letter characters.
#pragma once

#include <string>
#include <string_view>

namespace sheet_model::unicode {

// The text with Unicode White_Space removed at both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// True when the text is empty or holds only Unicode White_Space.
[[nodiscard]] bool is_blank(std::string_view text);

// Full Unicode upper-casing (a sharp s becomes SS).
[[nodiscard]] std::string to_upper(std::string_view text);

// Full Unicode lower-casing.
[[nodiscard]] std::string to_lower(std::string_view text);

// ASCII letters compared without case, every other byte exactly; for names
// (sheets, tables, functions) that the program matches that way.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

// The text with ASCII letters upper-cased and every other byte kept.
[[nodiscard]] std::string ascii_upper(std::string_view text);

// The text with ASCII letters lower-cased and every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string valid_utf8(std::string_view text);

// One UTF-8 sequence: its code point and its length in bytes, 0 where the
// bytes are not well-formed (overlong forms, surrogates, values beyond
// U+10FFFF and sequences cut short included).
struct Decoded {
    char32_t code_point = 0;
    size_t length = 0;
};
[[nodiscard]] Decoded decode_utf8(std::string_view text, size_t pos);

// Decodes one code point at `pos`, advancing it. Invalid bytes decode as
// U+FFFD and advance by one byte.
[[nodiscard]] char32_t next_code_point(std::string_view text, size_t& pos);

// `offset` clamped to the text's length and moved back to the start of the
// UTF-8 sequence it falls in: a byte offset that is safe to cut the text at.
[[nodiscard]] size_t floor_boundary(std::string_view text, size_t offset);

// Where the character before `offset` starts (0 at the text's start), and
// where the one after the character at `offset` starts (the text's length
// at or past its end): the caret's steps left and right. `offset` is a
// character boundary.
[[nodiscard]] size_t prev_boundary(std::string_view text, size_t offset);
[[nodiscard]] size_t next_boundary(std::string_view text, size_t offset);

// Removes the last character of the text (all of its bytes), as Backspace
// at the end of a field does; nothing when the text is empty.
void pop_char(std::string& text);

// True when the text holds only well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Appends a code point as UTF-8; surrogates and values beyond U+10FFFF
// append U+FFFD.
void append_utf8(std::string& out, char32_t c);

[[nodiscard]] bool is_white_space(char32_t c);
// The Alphabetic property: letters of every script.
[[nodiscard]] bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
[[nodiscard]] bool is_numeric(char32_t c);

// The number of characters of UTF-8 text: its bytes that are not
// continuation bytes, so counting never decodes.
[[nodiscard]] size_t char_count(std::string_view text);

// The longest prefix of the text that holds at most `max_chars` characters
// (counted as `char_count` counts them), so that it ends on a character
// boundary. The whole text when it is no longer than that.
[[nodiscard]] std::string_view prefix_chars(std::string_view text, size_t max_chars);

// A control character: C0 (below U+0020), DEL (U+007F) or C1 (U+0080 to
// U+009F). Typing and names from outside leave them out.
[[nodiscard]] constexpr bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// An ASCII capital lowered; every other byte as it is.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An ASCII small letter raised; every other byte as it is.
[[nodiscard]] constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace sheet_model::unicode
