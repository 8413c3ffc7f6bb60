// Number sections: scientific notation, fractions, and plain numbers with
// digit placeholders, decimal point, thousands separator, scaling commas,
// percent and literal text. The value arrives as a magnitude; the caller
// writes any minus sign.
//
// Shown digits are those of the number's 15-significant-digit decimal
// value, rounded half away from zero at the last place shown: what a reader
// of the number expects (2.5 shows as 3 and 1.005 as 1.01), and what the
// formula engine's ROUND gives for the same number.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/numfmt/program.hpp"
#include "sheet-model/value.hpp"

namespace sheet_model::numfmt {

namespace detail {

namespace {

using format::CodeToken;
using Tokens = std::vector<CodeToken>;

constexpr std::string_view kPlaceholders = "0#?";

bool is_placeholder(const CodeToken& t) {
    return is_char_of(t, kPlaceholders);
}

size_t count_placeholders(const Tokens& toks, size_t from, size_t to) {
    return static_cast<size_t>(std::count_if(toks.begin() + static_cast<ptrdiff_t>(from),
                                             toks.begin() + static_cast<ptrdiff_t>(to),
                                             is_placeholder));
}

// The digits of a rounded magnitude: the integer digits without leading
// zeros (none below 1) and exactly `places` fraction digits.
void split_digits(const value::Decimal& d, size_t places, std::string& int_digits,
                  std::string& frac) {
    int_digits.clear();
    frac.clear();
    if (d.digits != 0) {
        char buf[24];
        char* const end = std::to_chars(buf, buf + sizeof buf, d.digits).ptr;
        const auto count = static_cast<int64_t>(end - buf);
        const int64_t int_len = count + d.exponent;
        if (d.exponent >= 0) {
            int_digits.append(buf, end);
            int_digits.append(static_cast<size_t>(d.exponent), '0');
        } else if (int_len > 0) {
            int_digits.append(buf, static_cast<size_t>(int_len));
            frac.append(buf + int_len, end);
        } else {
            frac.append(static_cast<size_t>(-int_len), '0');
            frac.append(buf, end);
        }
    }
    // The rounding left no digit below 10^-places.
    frac.resize(places, '0');
}

// A whole number (a double with no fraction) in decimal digits.
void append_whole(std::string& out, double whole) {
    std::string digits, frac;
    split_digits(value::round_decimal_digits(whole, 0), 0, digits, frac);
    out += digits.empty() ? "0" : digits;
}

double scaled(const NumberProgram& p, double v) {
    for (uint32_t k = 0; k < p.percents; ++k) v *= 100;
    for (uint32_t k = 0; k < p.divisions; ++k) v /= 1000;
    return v;
}

// f rounded to the nearest whole number (halves away from zero), negative
// results 0, saturating at the unsigned 64-bit maximum.
uint64_t round_saturating(double f) {
    const double r = std::round(f);
    if (!(r > 0)) return 0;
    if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(r);
}

// The fraction n/d closest to f in [0, 1] with d <= max_den: a walk down
// the Stern-Brocot tree, then the rounded candidate over max_den itself.
// 0/1 takes part, so a fraction too small for any denominator is 0.
std::pair<uint64_t, uint64_t> approximate(double f, uint64_t max_den) {
    if (!(f > 0)) return {0, 1};
    uint64_t lo_n = 0, lo_d = 1, hi_n = 1, hi_d = 1;
    uint64_t best_n = 0, best_d = 1;
    double best_err = f;
    // 64 rounds keep the mediants' terms below Fibonacci(66), far from overflow.
    for (int round = 0; round < 64; ++round) {
        const uint64_t m_n = lo_n + hi_n;
        const uint64_t m_d = lo_d + hi_d;
        if (m_d > max_den) break;
        const double m = static_cast<double>(m_n) / static_cast<double>(m_d);
        const double err = std::fabs(m - f);
        if (err < best_err) {
            best_err = err;
            best_n = m_n;
            best_d = m_d;
        }
        if (f > m) {
            lo_n = m_n;
            lo_d = m_d;
        } else {
            hi_n = m_n;
            hi_d = m_d;
        }
    }
    const double den = static_cast<double>(max_den);
    const uint64_t n = round_saturating(f * den);
    if (n != 0 && std::fabs(static_cast<double>(n) / den - f) < best_err) return {n, max_den};
    return {best_n, best_d};
}

void run_fraction(const NumberProgram& p, double v, std::string& out) {
    double whole = std::floor(v);
    const double f = v - whole;
    auto [n, den] =
        p.fixed_den != 0
            ? std::pair{round_saturating(f * static_cast<double>(p.fixed_den)), p.fixed_den}
            : approximate(f, p.max_den);
    if (n >= den) {
        whole += 1;
        n = 0;
    }
    if (n == 0) {
        append_whole(out, whole);
    } else if (p.mixed) {
        append_whole(out, whole);
        out += ' ';
        append_uint(out, n);
        out += '/';
        append_uint(out, den);
    } else {
        // An improper fraction is the whole part carried into the numerator.
        uint64_t numerator = 0;
        if (whole >= 18446744073709551616.0 ||
            __builtin_mul_overflow(static_cast<uint64_t>(whole), den, &numerator) ||
            __builtin_add_overflow(numerator, n, &numerator)) {
            out += value::general_text(v);
            return;
        }
        append_uint(out, numerator);
        out += '/';
        append_uint(out, den);
    }
}

// What a token other than a placeholder writes; v is the unscaled value.
void write_token(const NumTok& t, double v, std::string& out) {
    switch (t.kind) {
        case NumTok::Kind::Percent:
            out += '%';
            break;
        case NumTok::Kind::Literal:
            out += t.text;
            break;
        case NumTok::Kind::Text:
            out += value::general_text(v);
            break;
        default:
            break;
    }
}

// Writes a plain section: `digits` and `frac` are the integer and fraction
// digits of the scaled value, or, when it is not finite, `digits` is its
// text ("inf", "NaN") and `frac` is empty. v is the unscaled value.
void write_plain(const NumberProgram& p, bool finite, std::string& digits, std::string_view frac,
                 double v, std::string& out) {
    if (finite && digits.size() < p.int_min_digits) {
        digits.insert(0, p.int_min_digits - digits.size(), '0');
    }
    const size_t len = digits.size();
    size_t written = 0;
    auto put_through = [&](size_t end) {
        for (; written < end; ++written) {
            out += digits[written];
            const size_t place = len - 1 - written;
            if (p.thousands && finite && place > 0 && place % 3 == 0) out += ',';
        }
    };
    // Placeholders take the digits from the right, so literals between
    // them stay in place (000-00-0000); the leftmost takes all the digits
    // left over.
    size_t places_right = p.int_places;
    for (const NumTok& t : p.int_toks) {
        if (t.kind == NumTok::Kind::Digit) {
            --places_right;
            if (!finite) {
                if (places_right + 1 == p.int_places) put_through(len);
            } else if (len > places_right) {
                put_through(len - places_right);
            }
        } else {
            write_token(t, v, out);
        }
    }
    if (p.int_places == 0 && !p.has_text && !p.literal_only) put_through(len);

    if (p.frac_digits == 0) return;
    if (!finite) {
        for (const NumTok& t : p.frac_toks) write_token(t, v, out);
        return;
    }
    size_t significant = frac.size();
    while (significant > 0 && frac[significant - 1] == '0') --significant;
    const size_t shown = std::max(p.last_frac_zero, significant);
    if (shown > 0 || p.frac_has_literal) out += '.';
    size_t i = 0;
    for (const NumTok& t : p.frac_toks) {
        if (t.kind == NumTok::Kind::Digit) {
            if (i < shown) {
                out += frac[i];
            } else if (t.digit == '?') {
                out += ' ';
            }
            ++i;
        } else {
            write_token(t, v, out);
        }
    }
}

void run_plain(const NumberProgram& p, double v, std::string& out) {
    const double x = scaled(p, v);
    std::string digits, frac;
    const bool finite = std::isfinite(x);
    if (finite) {
        split_digits(value::round_decimal_digits(x, static_cast<int64_t>(p.frac_digits)),
                     p.frac_digits, digits, frac);
    } else {
        // Infinities and not-a-number keep the section's literals around them.
        digits = value::general_text(x);
    }
    write_plain(p, finite, digits, frac, v, out);
}

// The leading digit's power of ten of a decimal that is not zero.
int64_t leading_power(const value::Decimal& d) {
    int64_t power = d.exponent;
    for (uint64_t rest = d.digits; rest >= 10; rest /= 10) ++power;
    return power;
}

void run_scientific(const NumberProgram& p, double v, std::string& out) {
    const NumberProgram& m = *p.mantissa;
    const double x = scaled(m, v);
    if (!std::isfinite(x)) {
        out += value::general_text(x);
        return;
    }
    const auto places = static_cast<int64_t>(m.frac_digits);
    int64_t e = 0;
    value::Decimal mantissa;
    if (x != 0) {
        // The exponent follows the shown mantissa: when rounding carries it
        // to the next power of ten (9.999 to 10.00), the exponent moves up.
        int64_t lead =
            leading_power(value::round_decimal_digits(x, std::numeric_limits<int64_t>::max()));
        for (int pass = 0; pass < 2; ++pass) {
            e = lead - (((lead % p.exp_step) + p.exp_step) % p.exp_step);
            mantissa = value::round_decimal_digits(x, places - e);
            lead = leading_power(mantissa);
            if (lead < e + p.exp_step) break;
        }
        mantissa.exponent -= e;
    }
    std::string digits, frac;
    split_digits(mantissa, m.frac_digits, digits, frac);
    write_plain(m, true, digits, frac, v, out);
    out += 'E';
    if (e < 0) {
        out += '-';
    } else if (p.exp_plus) {
        out += '+';
    }
    append_uint(out, static_cast<uint64_t>(e < 0 ? -e : e), p.exp_width);
}

// The E or e of scientific notation: directly followed by "+" or "-".
std::optional<size_t> exponent_at(const Tokens& toks) {
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
        if (is_char_of(toks[i], "Ee") && is_char_of(toks[i + 1], "+-")) return i;
    }
    return std::nullopt;
}

// A "/" that follows a digit placeholder with only blanks between makes a
// fraction section.
bool has_fraction(const Tokens& toks) {
    bool after_digit = false;
    for (const CodeToken& t : toks) {
        if (is_placeholder(t)) {
            after_digit = true;
        } else if (t.is('/')) {
            if (after_digit) return true;
        } else if (!t.is(' ')) {
            after_digit = false;
        }
    }
    return false;
}

void compile_fraction(const Tokens& toks, NumberProgram& p) {
    p.form = NumberProgram::Form::Fraction;
    size_t slash = 0;
    while (!toks[slash].is('/')) ++slash;
    size_t places = 0;
    while (slash + 1 + places < toks.size() && is_placeholder(toks[slash + 1 + places])) ++places;
    // Digits directly after the "/" fix the denominator.
    std::string fixed;
    for (size_t k = slash + 1; k < toks.size() && is_char_of(toks[k], "0123456789"); ++k) {
        fixed += toks[k].raw;
    }
    uint64_t den = 0;
    if (!fixed.empty()) {
        const auto [ptr, ec] = std::from_chars(fixed.data(), fixed.data() + fixed.size(), den);
        if (ec != std::errc()) den = 0;
    }
    p.fixed_den = den;
    // 10^19 - 1 is the largest such bound that fits in 64 bits.
    p.max_den = 1;
    for (size_t k = 0; k < std::clamp<size_t>(places, 1, 19); ++k) p.max_den *= 10;
    p.max_den -= 1;
    size_t start = slash;
    while (start > 0 && is_placeholder(toks[start - 1])) --start;
    p.mixed = count_placeholders(toks, 0, start) > 0;
}

void compile_plain(std::string_view text, NumberProgram& p) {
    p.form = NumberProgram::Form::Plain;
    const std::vector<NumTok> toks = number_tokens(text);
    bool in_fraction = false;
    bool any_placeholder = false;
    for (const NumTok& t : toks) {
        if (t.kind == NumTok::Kind::Point) {
            in_fraction = true;
            continue;
        }
        if (t.kind == NumTok::Kind::Percent) ++p.percents;
        if (t.kind == NumTok::Kind::Text) p.has_text = true;
        if (t.kind == NumTok::Kind::Digit) any_placeholder = true;
        auto& part = in_fraction ? p.frac_toks : p.int_toks;
        if (t.kind == NumTok::Kind::Literal && !part.empty() &&
            part.back().kind == NumTok::Kind::Literal) {
            part.back().text += t.text;
        } else {
            part.push_back(t);
        }
    }
    // A section of literals alone shows them without the number ("Yes";
    // "No"); a section with nothing at all (a colour alone) shows the number.
    p.literal_only = !toks.empty() && !any_placeholder && !p.has_text;

    // Commas after the last placeholder of their part scale by 1000 each
    // (0, and 0.0,, alike); commas between integer placeholders group.
    auto scan_commas = [&](const std::vector<NumTok>& part, bool grouping) {
        size_t last_digit = 0;  // one past the last placeholder
        for (size_t k = 0; k < part.size(); ++k) {
            if (part[k].kind == NumTok::Kind::Digit) last_digit = k + 1;
        }
        for (size_t k = 0; k < part.size(); ++k) {
            if (part[k].kind != NumTok::Kind::Comma) continue;
            if (k + 1 > last_digit) {
                ++p.divisions;
            } else if (grouping) {
                p.thousands = true;
            }
        }
    };
    scan_commas(p.int_toks, true);
    scan_commas(p.frac_toks, false);

    std::optional<size_t> first_zero;  // counted from the left
    for (const NumTok& t : p.int_toks) {
        if (t.kind != NumTok::Kind::Digit) continue;
        if (t.digit == '0' && !first_zero) first_zero = p.int_places;
        ++p.int_places;
    }
    if (first_zero) p.int_min_digits = p.int_places - *first_zero;
    for (const NumTok& t : p.frac_toks) {
        if (t.kind == NumTok::Kind::Digit) {
            ++p.frac_digits;
            if (t.digit == '0') p.last_frac_zero = p.frac_digits;
        } else if (t.kind == NumTok::Kind::Literal || t.kind == NumTok::Kind::Text) {
            p.frac_has_literal = true;
        }
    }
}

}  // namespace

void append_uint(std::string& out, uint64_t n, size_t width) {
    char buf[20];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n);
    const size_t len = static_cast<size_t>(ptr - buf);
    if (len < width) out.append(width - len, '0');
    out.append(buf, ptr);
}

NumberProgram compile_number(std::string_view text) {
    NumberProgram p;
    const Tokens toks = format::code_tokens(text);
    if (const auto e = exponent_at(toks)) {
        p.form = NumberProgram::Form::Scientific;
        const std::string_view mantissa = text.substr(0, toks[*e].pos);
        size_t before_point = *e;
        for (size_t k = 0; k < *e; ++k) {
            if (toks[k].is('.')) {
                before_point = k;
                break;
            }
        }
        p.exp_step = static_cast<int32_t>(std::clamp<size_t>(
            count_placeholders(toks, 0, before_point), 1, std::numeric_limits<int32_t>::max()));
        p.exp_width = std::max<size_t>(count_placeholders(toks, *e + 2, toks.size()), 1);
        p.exp_plus = toks[*e + 1].is('+');
        p.mantissa = std::make_unique<NumberProgram>();
        compile_plain(mantissa, *p.mantissa);
    } else if (has_fraction(toks)) {
        compile_fraction(toks, p);
    } else {
        compile_plain(text, p);
    }
    return p;
}

void run_number(const NumberProgram& p, double v, std::string& out) {
    if (!std::isfinite(v) && p.form != NumberProgram::Form::Plain) {
        out += value::general_text(v);
        return;
    }
    switch (p.form) {
        case NumberProgram::Form::Scientific:
            run_scientific(p, v, out);
            break;
        case NumberProgram::Form::Fraction:
            run_fraction(p, v, out);
            break;
        case NumberProgram::Form::Plain:
            run_plain(p, v, out);
            break;
    }
}

}  // namespace detail

std::vector<NumTok> number_tokens(std::string_view text) {
    using Kind = format::CodeToken::Kind;
    std::vector<NumTok> toks;
    auto literal = [&](std::string_view s) {
        toks.push_back({NumTok::Kind::Literal, 0, std::string(s)});
    };
    bool seen_point = false;
    for (const format::CodeToken& t : format::code_tokens(text)) {
        switch (t.kind) {
            case Kind::Quoted:
            case Kind::Escaped:
                if (t.kind == Kind::Quoted || !t.body.empty()) literal(t.body);
                break;
            case Kind::Pad:
                // A padding character stands for one blank.
                literal(" ");
                break;
            case Kind::Fill:
                // A fill character has no room to repeat into here.
                break;
            case Kind::Bracket:
                // [$€-407]: a currency symbol, then a locale to ignore.
                if (t.body.starts_with('$')) {
                    const std::string_view symbol = t.body.substr(1, t.body.find('-') - 1);
                    if (!symbol.empty()) literal(symbol);
                }
                break;
            case Kind::General:
                toks.push_back({NumTok::Kind::Text, 0, {}});
                break;
            case Kind::Separator:
            case Kind::Char:
                if (t.raw.size() != 1) {
                    literal(t.raw);
                    break;
                }
                switch (t.raw[0]) {
                    case '0':
                    case '#':
                    case '?':
                        toks.push_back({NumTok::Kind::Digit, t.raw[0], {}});
                        break;
                    case '.':
                        if (seen_point) {
                            literal(".");
                        } else {
                            toks.push_back({NumTok::Kind::Point, 0, {}});
                            seen_point = true;
                        }
                        break;
                    case ',':
                        toks.push_back({NumTok::Kind::Comma, 0, {}});
                        break;
                    case '%':
                        toks.push_back({NumTok::Kind::Percent, 0, {}});
                        break;
                    case '@':
                        toks.push_back({NumTok::Kind::Text, 0, {}});
                        break;
                    default:
                        literal(t.raw);
                        break;
                }
                break;
        }
    }
    return toks;
}

std::string format_number_section(std::string_view text, double v) {
    std::string out;
    detail::run_number(detail::compile_number(text), v, out);
    return out;
}

}  // namespace sheet_model::numfmt
