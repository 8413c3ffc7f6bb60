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
    };
    Kind kind = Kind::Literal;
    uint32_t n = 0;
    std::string text;  // Literal
};

struct DateProgram {
    std::vector<DateTok> toks;
    bool twelve_hour = false;
    // Digits of the finest fraction-of-second token (0 when there is none);
    // the clock is rounded to that precision instead of to whole seconds.
    uint32_t fraction_digits = 0;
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
    bool int_has_digit = false;
    bool has_text = false;      // an "@" somewhere
    size_t int_zeros = 0;       // "0" placeholders of the integer part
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

}  // namespace sheet_model::numfmt::detail
