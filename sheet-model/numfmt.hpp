// The number-format engine: renders one number through one format code and
// reports the colour the code asks for. A code holds up to four sections
// separated by ";", each with optional colour and condition tags; the chosen
// section is rendered either as a date and time or as a number (plain digits,
// fractions or scientific notation). Every number a cell shows under a format
// other than General goes through here, so parsed codes are kept in a small
// per-thread cache: a code seen before is never parsed again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet-model/format.hpp"

namespace sheet_model::numfmt {

// The comparison of a condition tag such as [>=100].
enum class Cmp : uint8_t { Lt, Le, Gt, Ge, Eq, Ne };

// One section of a code after its tags were read.
struct Section {
    // The section without its colour and condition tags; quoted text,
    // escapes and every other bracket (such as [h] or [$€-407]) stay.
    std::string text;
    std::optional<std::pair<Cmp, double>> condition;
    std::optional<format::Rgb> colour;

    friend bool operator==(const Section&, const Section&) = default;
};

// One token of a plain number section.
struct NumTok {
    enum class Kind : uint8_t {
        Digit,    // "0", "#" or "?"
        Point,    // the first "."
        Comma,    // thousands separator or scaling by 1000
        Percent,  // "%": scales by 100 and writes itself
        Literal,  // text to copy
        Text,     // "@" or General: the General text of the number
    };
    Kind kind = Kind::Literal;
    char digit = 0;    // Digit: its placeholder character
    std::string text;  // Literal: the text to copy

    friend bool operator==(const NumTok&, const NumTok&) = default;
};

// Renders `value` through `code` and returns the text and the colour of the
// chosen section (absent when it has none). A blank code or "General" in any
// case gives the General text, as does General or "@" inside a section.
// Without conditions a one-section code writes the minus sign of a negative
// value and further sections show magnitudes; with conditions a negative
// value keeps its sign unless the chosen section's condition admits only
// negative numbers. Any text is accepted; nothing fails.
[[nodiscard]] std::pair<std::string, std::optional<format::Rgb>> format_value(std::string_view code,
                                                                              double value);

// Reads the colour and condition tags of one section text. A later tag of a
// kind replaces an earlier one; brackets that are neither stay in the text.
[[nodiscard]] Section read_section(std::string_view text);

// True when a section (tags removed) renders as a date and time: it has a
// d, h, s or y (or an [h], [mm], ... bracket), or an m and no digit
// placeholder.
[[nodiscard]] bool is_date_section(std::string_view text);

// Renders serial day number x (from 1899-12-30, the fraction being the time
// of day) through a date section. Never writes a minus sign: a negative
// serial is the date it denotes. The clock, and the elapsed counts ([h],
// [m], [s]), read x rounded to whole seconds or to the fraction of a second
// shown. A serial too large for whole-second arithmetic, or not finite,
// gives its General text.
[[nodiscard]] std::string format_date_section(std::string_view text, double x);

// Renders v (zero or positive) through a number section: scientific when it
// has E+ or E-, else a fraction when a "/" follows a digit placeholder, else
// plain digits. Digits shown are those of v's 15-significant-digit value
// rounded half away from zero at the last place shown (2.5 shows as 3 under
// "0"). A section without placeholders shows its literals alone. A value
// that is not finite shows its General text ("inf", "NaN") in place of the
// digits.
[[nodiscard]] std::string format_number_section(std::string_view text, double v);

// The tokens of a plain number section.
[[nodiscard]] std::vector<NumTok> number_tokens(std::string_view text);

}  // namespace sheet_model::numfmt
