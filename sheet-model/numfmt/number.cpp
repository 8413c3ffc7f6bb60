// Number sections: scientific notation, fractions, and plain numbers with
// digit placeholders, decimal point, thousands separator, scaling commas,
// percent and literal text. The value arrives as a magnitude; the caller
// writes any minus sign.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/numfmt/program.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model::numfmt {

namespace detail {

namespace {

bool is_placeholder(char c) {
    return c == '0' || c == '#' || c == '?';
}

size_t count_placeholders(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), is_placeholder));
}

// Every finite double's exact decimal expansion ends within this many places,
// so further requested decimals are zeros.
constexpr int kMaxExactDecimals = 1100;

// Fixed notation with `decimals` places, rounded from the exact binary value
// to the nearest, ties to even.
void append_fixed(std::string& out, double x, size_t decimals) {
    const int precision = static_cast<int>(std::min<size_t>(decimals, kMaxExactDecimals));
    char small[512];
    std::string big;
    char* first = small;
    char* last = small + sizeof small;
    if (precision > 150) {
        big.resize(static_cast<size_t>(precision) + 400);
        first = big.data();
        last = first + big.size();
    }
    const auto [ptr, ec] = std::to_chars(first, last, x, std::chars_format::fixed, precision);
    if (ec != std::errc()) {
        // Cannot happen for a finite double and the sizes above.
        out += format::general(x);
        return;
    }
    out.append(first, ptr);
    if (decimals > static_cast<size_t>(precision)) out.append(decimals - precision, '0');
}

// f rounded to the nearest whole number (halves away from zero), negative
// results 0, saturating at the unsigned 64-bit maximum.
uint64_t round_saturating(double f) {
    const double r = std::round(f);
    if (!(r > 0)) return 0;
    if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(r);
}

// The fraction n/d closest to f in (0, 1) with d <= max_den: a walk down the
// Stern-Brocot tree, then the rounded candidate over max_den itself.
std::pair<uint64_t, uint64_t> approximate(double f, uint64_t max_den) {
    if (!(f > 0)) return {0, 1};
    uint64_t lo_n = 0, lo_d = 1, hi_n = 1, hi_d = 1;
    uint64_t best_n = 0, best_d = 1;
    double best_err = std::numeric_limits<double>::infinity();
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
        append_fixed(out, whole, 0);
    } else if (p.mixed) {
        append_fixed(out, whole, 0);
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
            out += format::general(v);
            return;
        }
        append_uint(out, numerator);
        out += '/';
        append_uint(out, den);
    }
}

void run_scientific(const NumberProgram& p, double v, std::string& out) {
    int64_t e = 0;
    double mantissa = 0;
    if (v != 0) {
        const double lg = std::floor(std::log10(v));
        e = static_cast<int64_t>(std::clamp(lg, -2147483648.0, 2147483647.0));
        const int64_t rem = ((e % p.exp_step) + p.exp_step) % p.exp_step;
        e -= rem;
        // 10^e underflows for the smallest subnormals; split the scaling.
        mantissa = e >= -300 ? v / std::pow(10.0, static_cast<double>(e))
                             : (v * 1e300) / std::pow(10.0, static_cast<double>(e + 300));
    }
    run_number(*p.mantissa, mantissa, out);
    out += 'E';
    if (e < 0) {
        out += '-';
    } else if (p.exp_plus) {
        out += '+';
    }
    append_uint(out, static_cast<uint64_t>(e < 0 ? -e : e), p.exp_width);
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
            out += format::general(v);
            break;
        default:
            break;
    }
}

void run_plain(const NumberProgram& p, double v, std::string& out) {
    double scaled = v;
    for (uint32_t k = 0; k < p.percents; ++k) scaled *= 100;
    for (uint32_t k = 0; k < p.divisions; ++k) scaled /= 1000;
    // The integer digits as written, and the fraction digits.
    std::string int_text;
    std::string_view frac;
    char small[400];
    std::string digits_buf;
    const bool finite = std::isfinite(scaled);
    if (!finite) {
        // Infinities and not-a-number keep the section's literals around them.
        int_text = format::general(scaled);
    } else {
        std::string_view digits;
        if (p.frac_digits <= 60) {
            const auto [ptr, ec] =
                std::to_chars(small, small + sizeof small, scaled, std::chars_format::fixed,
                              static_cast<int>(p.frac_digits));
            digits = ec == std::errc() ? std::string_view(small, ptr) : std::string_view("0");
        } else {
            append_fixed(digits_buf, scaled, p.frac_digits);
            digits = digits_buf;
        }
        const size_t point = digits.find('.');
        std::string_view int_digits = digits.substr(0, point);
        if (point != std::string_view::npos) frac = digits.substr(point + 1);
        if (p.int_zeros == 0 && int_digits == "0") int_digits = {};
        if (int_digits.size() < p.int_zeros) int_text.append(p.int_zeros - int_digits.size(), '0');
        int_text += int_digits;
        if (p.thousands && int_text.size() > 3) {
            std::string grouped;
            grouped.reserve(int_text.size() + int_text.size() / 3);
            for (size_t k = 0; k < int_text.size(); ++k) {
                if (k > 0 && (int_text.size() - k) % 3 == 0) grouped += ',';
                grouped += int_text[k];
            }
            int_text = std::move(grouped);
        }
    }

    // Literals between integer placeholders follow all the digits: the
    // first placeholder writes them all.
    bool written = false;
    for (const NumTok& t : p.int_toks) {
        if (t.kind == NumTok::Kind::Digit) {
            if (!written) out += int_text;
            written = true;
        } else {
            write_token(t, v, out);
        }
    }
    if (!p.int_has_digit && !p.has_text) out += int_text;

    if (!finite) {
        if (p.frac_digits > 0) {
            for (const NumTok& t : p.frac_toks) write_token(t, v, out);
        }
        return;
    }
    if (p.frac_digits == 0) return;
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

// Scientific when an E+ / E- stands anywhere in the raw text.
std::optional<size_t> exponent_at(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if ((text[i] == 'E' || text[i] == 'e') && (text[i + 1] == '+' || text[i + 1] == '-')) {
            return i;
        }
    }
    return std::nullopt;
}

// A fraction when a "/" follows a digit placeholder with only blanks
// between, outside quotes and escapes.
bool has_fraction(std::string_view text) {
    bool after_digit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') {
            const size_t close = text.find('"', i + 1);
            i = close == std::string_view::npos ? text.size() : close;
            after_digit = false;
        } else if (ch == '\\') {
            ++i;
            after_digit = false;
        } else if (is_placeholder(ch)) {
            after_digit = true;
        } else if (ch == '/') {
            if (after_digit) return true;
        } else if (ch != ' ') {
            after_digit = false;
        }
    }
    return false;
}

void compile_fraction(std::string_view text, NumberProgram& p) {
    p.form = NumberProgram::Form::Fraction;
    const size_t slash = text.find('/');
    const std::string_view after = text.substr(slash + 1);
    size_t places = 0;
    while (places < after.size() && is_placeholder(after[places])) ++places;
    uint64_t fixed = 0;
    size_t len = 0;
    while (len < after.size() && after[len] >= '0' && after[len] <= '9') ++len;
    if (len > 0) {
        const auto [ptr, ec] = std::from_chars(after.data(), after.data() + len, fixed);
        if (ec != std::errc()) fixed = 0;
    }
    p.fixed_den = fixed;
    // 10^19 - 1 is the largest such bound that fits in 64 bits.
    p.max_den = 1;
    for (size_t k = 0; k < std::clamp<size_t>(places, 1, 19); ++k) p.max_den *= 10;
    p.max_den -= 1;
    size_t start = slash;
    while (start > 0 && is_placeholder(text[start - 1])) --start;
    p.mixed = count_placeholders(text.substr(0, start)) > 0;
}

void compile_plain(std::string_view text, NumberProgram& p) {
    p.form = NumberProgram::Form::Plain;
    bool in_fraction = false;
    for (NumTok& t : number_tokens(text)) {
        if (t.kind == NumTok::Kind::Point) {
            in_fraction = true;
            continue;
        }
        if (t.kind == NumTok::Kind::Percent) ++p.percents;
        if (t.kind == NumTok::Kind::Text) p.has_text = true;
        auto& toks = in_fraction ? p.frac_toks : p.int_toks;
        if (t.kind == NumTok::Kind::Literal && !toks.empty() &&
            toks.back().kind == NumTok::Kind::Literal) {
            toks.back().text += t.text;
        } else {
            toks.push_back(std::move(t));
        }
    }
    size_t last_digit = 0;  // one past the last integer placeholder
    for (size_t k = 0; k < p.int_toks.size(); ++k) {
        if (p.int_toks[k].kind != NumTok::Kind::Digit) continue;
        last_digit = k + 1;
        p.int_has_digit = true;
        if (p.int_toks[k].digit == '0') ++p.int_zeros;
    }
    for (size_t k = 0; k < p.int_toks.size(); ++k) {
        if (p.int_toks[k].kind != NumTok::Kind::Comma) continue;
        if (k + 1 > last_digit) {
            ++p.divisions;
        } else {
            p.thousands = true;
        }
    }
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
    if (const auto e = exponent_at(text)) {
        p.form = NumberProgram::Form::Scientific;
        const std::string_view mantissa = text.substr(0, *e);
        const std::string_view before_point = mantissa.substr(0, mantissa.find('.'));
        p.exp_step = static_cast<int32_t>(std::clamp<size_t>(count_placeholders(before_point), 1,
                                                             std::numeric_limits<int32_t>::max()));
        p.exp_width = std::max<size_t>(count_placeholders(text.substr(*e + 2)), 1);
        p.exp_plus = text[*e + 1] == '+';
        p.mantissa = std::make_unique<NumberProgram>(compile_number(mantissa));
    } else if (has_fraction(text)) {
        compile_fraction(text, p);
    } else {
        compile_plain(text, p);
    }
    return p;
}

void run_number(const NumberProgram& p, double v, std::string& out) {
    if (!std::isfinite(v) && p.form != NumberProgram::Form::Plain) {
        out += format::general(v);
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
    std::vector<NumTok> toks;
    auto literal = [&](std::string_view s) {
        toks.push_back({NumTok::Kind::Literal, 0, std::string(s)});
    };
    bool seen_point = false;
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        switch (ch) {
            case '"': {
                const size_t close = text.find('"', i + 1);
                const size_t end = close == std::string_view::npos ? text.size() : close;
                literal(text.substr(i + 1, end - i - 1));
                i = close == std::string_view::npos ? text.size() : close + 1;
                continue;
            }
            case '0':
            case '#':
            case '?':
                toks.push_back({NumTok::Kind::Digit, ch, {}});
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
            case '\\':
            case '_':
            case '*': {
                const size_t start = ++i;
                if (i < text.size()) (void)unicode::next_code_point(text, i);
                if (ch == '\\' && i > start) literal(text.substr(start, i - start));
                // A padding character stands for one blank; a fill character
                // has no room to repeat into here.
                if (ch == '_') literal(" ");
                continue;
            }
            case '[': {
                const size_t close = text.find(']', i + 1);
                const size_t end = close == std::string_view::npos ? text.size() : close;
                const std::string_view content = text.substr(i + 1, end - i - 1);
                i = close == std::string_view::npos ? text.size() : close + 1;
                // [$€-407]: a currency symbol, then a locale to ignore.
                if (content.starts_with('$')) {
                    const std::string_view symbol = content.substr(1, content.find('-') - 1);
                    if (!symbol.empty()) literal(symbol);
                }
                continue;
            }
            default: {
                const size_t start = i;
                (void)unicode::next_code_point(text, i);
                literal(text.substr(start, i - start));
                continue;
            }
        }
        ++i;
    }
    return toks;
}

std::string format_number_section(std::string_view text, double v) {
    std::string out;
    detail::run_number(detail::compile_number(text), v, out);
    return out;
}

}  // namespace sheet_model::numfmt
