// Compiled forms of the two kinds of section, shared by the engine's files.
// A section is read once into a program and the program is then run for each
// value, so that a cached code renders without re-reading its text. Rendering
// a section's text directly is compile + run, giving the same output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model::numfmt::detail {

// ---- dates and times ----

struct DateTok {
    enum class Kind : uint8_t {
        Literal,
        Fraction,  // n digits of the fraction of a second
        AmPm,      // n = 5 for AM/PM, 3 for A/P
        Day,       // n = run length
        Hour,
        Minute,
        Month,
        Second,
        Year,
        ElapsedHours,
        ElapsedMinutes,
        ElapsedSeconds,
        General,  // the General text of the serial
    };
    Kind kind = Kind::Literal;
    uint32_t n = 0;
    // Digits of the fraction of a second the token's clock reading is
    // rounded to: that of the fraction token that completes its reading
    // (h:mm:ss.00), else of the last one before it, else 0.
    uint32_t precision = 0;
    std::string text;  // Literal
};

struct DateProgram {
    std::vector<DateTok> toks;
    bool twelve_hour = false;
};

[[nodiscard]] DateProgram compile_date(std::string_view text);
void run_date(const DateProgram& p, double x, std::string& out);

// ---- numbers ----

struct NumberProgram {
    enum class Form : uint8_t { Plain, Scientific, Fraction };
    Form form = Form::Plain;

    // Plain: tokens split at the first Point (which is in neither list).
    std::vector<NumTok> int_toks;
    std::vector<NumTok> frac_toks;
    uint32_t percents = 0;   // each multiplies by 100
    uint32_t divisions = 0;  // scaling commas, each divides by 1000
    bool thousands = false;
    size_t int_places = 0;      // placeholders of the integer part
    size_t int_min_digits = 0;  // digits down from its leftmost "0"
    bool has_text = false;      // an "@" or General somewhere
    bool literal_only = false;  // no placeholder at all: the number is not shown
    size_t frac_digits = 0;     // placeholders of the fractional part
    size_t last_frac_zero = 0;  // 1-based position of its last "0", or 0
    bool frac_has_literal = false;

    // Scientific.
    std::unique_ptr<NumberProgram> mantissa;
    int32_t exp_step = 1;   // exponents are multiples of this
    size_t exp_width = 1;   // at least this many exponent digits
    bool exp_plus = false;  // "+" shown for exponents >= 0

    // Fraction.
    bool mixed = false;      // whole part, blank, fraction
    uint64_t fixed_den = 0;  // 0: the denominator is searched for
    uint64_t max_den = 9;    // bound of the search
};

[[nodiscard]] NumberProgram compile_number(std::string_view text);
void run_number(const NumberProgram& p, double v, std::string& out);

// ---- shared small helpers ----

// Appends n as decimal digits, zero-filled to at least `width` digits.
void append_uint(std::string& out, uint64_t n, size_t width = 0);

using unicode::ascii_lower;

// A single-byte Char token that is one of `chars`.
[[nodiscard]] inline bool is_char_of(const format::CodeToken& t, std::string_view chars) {
    return t.kind == format::CodeToken::Kind::Char && t.raw.size() == 1 &&
           chars.find(t.raw[0]) != std::string_view::npos;
}

}  // namespace sheet_model::numfmt::detail
