// Syntax colouring of one line of script source for the module editor:
// strings, comments, numbers, keywords and built-in function names. A line
// is coloured on its own, so a string is never continued from the line
// before; the editor chooses the colour of each class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace app::syntax {

// The script language's keywords and built-in functions, as the colouring
// and the script completion know them.
inline constexpr std::array<std::string_view, 17> kKeywords{
    "and", "break", "continue", "def", "elif", "else",   "False", "for",  "if",
    "in",  "None",  "not",      "or",  "pass", "return", "True",  "while"};
inline constexpr std::array<std::string_view, 12> kBuiltins{
    "abs", "bool", "float", "int", "len", "max", "min", "print", "range", "round", "str", "sum"};

enum class TokenClass : std::uint8_t {
    Keyword = 0,
    Builtin = 1,
    String = 2,
    Comment = 3,
    Number = 4,
};

// Bytes [start, end) of the line.
struct HighlightSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    TokenClass kind = TokenClass::Keyword;

    friend bool operator==(const HighlightSpan&, const HighlightSpan&) = default;
};

// The coloured spans of one line, left to right and not overlapping; bytes in
// no span are plain text. A string runs from its quote to the next quote of
// the same kind (a backslash skips the byte after it) or to the end of the
// line; a comment from "#" to the end; a number from a digit on while digits,
// "." and "_" follow. Words are ASCII; only exact keyword and built-in names
// are coloured.
[[nodiscard]] std::vector<HighlightSpan> highlight(std::string_view line);

}  // namespace app::syntax
