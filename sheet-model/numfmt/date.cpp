// Date and time sections: serial day numbers (day 0 is 1899-12-30, the
// fraction the time of day) rendered through d, m, y, h, s runs, AM/PM
// markers, elapsed-time brackets and fractions of a second.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/numfmt/program.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace sheet_model::numfmt {

namespace detail {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Whole seconds of a day are computed as 64-bit integers; past this the
// elapsed-second count no longer fits.
constexpr double kMaxSeconds = 9223372036854775808.0;  // 2^63
// Fractions of a second finer than this are below what a serial can hold;
// further digits are written as zeros.
constexpr uint32_t kMaxFractionDigits = 9;

using format::CodeToken;
using Tokens = std::vector<CodeToken>;

// The live characters from token i on spell `word` (lower case), in any
// letter case.
bool word_at(const Tokens& toks, size_t i, std::string_view word) {
    if (toks.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        const CodeToken& t = toks[i + k];
        if (t.kind != CodeToken::Kind::Char || t.raw.size() != 1 ||
            ascii_lower(t.raw[0]) != word[k]) {
            return false;
        }
    }
    return true;
}

bool is_blank(const CodeToken& t) {
    size_t i = 0;
    return t.kind == CodeToken::Kind::Char &&
           unicode::is_white_space(unicode::next_code_point(t.raw, i));
}

int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Adds a literal, merging it into a literal just before it.
void push_literal(DateProgram& p, std::string_view s) {
    if (!p.toks.empty() && p.toks.back().kind == DateTok::Kind::Literal) {
        p.toks.back().text += s;
    } else {
        p.toks.push_back({DateTok::Kind::Literal, 0, 0, std::string(s)});
    }
}

// A run of "m" means minutes when an "s" follows (past blanks, "." and
// ":"), else minutes only right after an hour.
bool means_minutes(const Tokens& toks, size_t after_run, bool after_hour) {
    for (size_t i = after_run; i < toks.size(); ++i) {
        if (is_char_of(toks[i], ".:") || is_blank(toks[i])) continue;
        return is_char_of(toks[i], "sS") || after_hour;
    }
    return after_hour;
}

struct Fields {
    int64_t day = 0;  // serial day number after any carry
    int64_t year = 0;
    uint32_t month = 1;
    uint32_t mday = 1;
    uint32_t weekday = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint64_t fraction = 0;  // of a second, in units of 10^-digits
};

// Breaks a serial into calendar fields; |x| * 86400 < 2^63 is the caller's.
Fields break_serial(double x, uint32_t digits) {
    static constexpr std::array<int64_t, kMaxFractionDigits + 1> kPow10 = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    Fields f;
    const double whole = std::floor(x);
    f.day = static_cast<int64_t>(whole);
    const int64_t scale = kPow10[digits];
    const int64_t per_day = 86400 * scale;
    int64_t units =
        static_cast<int64_t>(std::round((x - whole) * 86400.0 * static_cast<double>(scale)));
    if (units >= per_day) {
        f.day += 1;
        units -= per_day;
    }
    const int64_t secs = units / scale;
    f.fraction = static_cast<uint64_t>(units % scale);
    f.hour = static_cast<uint32_t>(secs / 3600);
    f.minute = static_cast<uint32_t>(secs % 3600 / 60);
    f.second = static_cast<uint32_t>(secs % 60);

    // Proleptic Gregorian date, counting from 0000-03-01 so that leap days
    // fall at the end of each year.
    const int64_t z = f.day + 693899;
    const int64_t era = floor_div(z, 146097);
    const int64_t e = z - era * 146097;
    const int64_t y = (e - e / 1460 + e / 36524 - e / 146096) / 365;
    const int64_t q = e - (365 * y + y / 4 - y / 100);
    const int64_t m = (5 * q + 2) / 153;
    f.mday = static_cast<uint32_t>(q - (153 * m + 2) / 5 + 1);
    f.month = static_cast<uint32_t>(m < 10 ? m + 3 : m - 9);
    f.year = y + 400 * era + (f.month <= 2 ? 1 : 0);
    const int64_t w = (f.day - 25565) % 7;  // serial 1 is a Sunday
    f.weekday = static_cast<uint32_t>(w < 0 ? w + 7 : w);
    return f;
}

void append_int(std::string& out, int64_t n) {
    if (n < 0) {
        out += '-';
        append_uint(out, 0 - static_cast<uint64_t>(n));
    } else {
        append_uint(out, static_cast<uint64_t>(n));
    }
}

// Whole seconds since serial 0 of a reading; x * 86400 when that does not
// fit, which the caller's bound keeps within 64 bits.
int64_t elapsed_seconds(const Fields& f, double x) {
    int64_t secs = 0;
    if (__builtin_mul_overflow(f.day, int64_t{86400}, &secs) ||
        __builtin_add_overflow(secs, int64_t{f.hour} * 3600 + f.minute * 60 + f.second, &secs)) {
        return static_cast<int64_t>(std::floor(x * 86400));
    }
    return secs;
}

}  // namespace

DateProgram compile_date(std::string_view text) {
    using Kind = CodeToken::Kind;
    DateProgram p;
    const Tokens toks = format::code_tokens(text);
    for (size_t i = 0; i < toks.size(); ++i) {
        p.twelve_hour = p.twelve_hour || word_at(toks, i, "am/pm") || word_at(toks, i, "a/p");
    }
    bool after_hour = false;
    size_t i = 0;
    while (i < toks.size()) {
        const CodeToken& t = toks[i];
        ++i;
        switch (t.kind) {
            case Kind::Quoted:
            case Kind::Escaped:
                push_literal(p, t.body);
                continue;
            case Kind::Pad:
                // A padding character stands for one blank.
                push_literal(p, " ");
                continue;
            case Kind::Fill:
                continue;
            case Kind::General:
                p.toks.push_back({DateTok::Kind::General, 0, 0, {}});
                after_hour = false;
                continue;
            case Kind::Bracket:
                if (t.body.empty()) continue;
                switch (ascii_lower(t.body[0])) {
                    case 'h':
                        p.toks.push_back({DateTok::Kind::ElapsedHours, 0, 0, {}});
                        after_hour = true;
                        break;
                    case 'm':
                        p.toks.push_back({DateTok::Kind::ElapsedMinutes, 0, 0, {}});
                        after_hour = false;
                        break;
                    case 's':
                        p.toks.push_back({DateTok::Kind::ElapsedSeconds, 0, 0, {}});
                        after_hour = false;
                        break;
                    default:
                        break;  // currency and locale tags show nothing here
                }
                continue;
            case Kind::Separator:
            case Kind::Char:
                break;
        }
        const char lower = t.raw.size() == 1 ? ascii_lower(t.raw[0]) : '\0';
        if (lower == '.') {
            uint32_t n = 0;
            while (i + n < toks.size() && toks[i + n].is('0')) ++n;
            if (n > 0) {
                p.toks.push_back({DateTok::Kind::Fraction, n, 0, {}});
                after_hour = false;
            } else {
                // A point between hours and minutes (h.mm) keeps them so.
                push_literal(p, ".");
            }
            i += n;
        } else if (lower == 'a') {
            const size_t at = i - 1;
            if (word_at(toks, at, "am/pm")) {
                p.toks.push_back({DateTok::Kind::AmPm, 5, 0, {}});
                i = at + 5;
            } else if (word_at(toks, at, "a/p")) {
                p.toks.push_back({DateTok::Kind::AmPm, 3, 0, {}});
                i = at + 3;
            } else {
                push_literal(p, t.raw);
            }
            after_hour = false;
        } else if (lower == 'd' || lower == 'h' || lower == 'm' || lower == 's' || lower == 'y') {
            uint32_t k = 1;
            while (i < toks.size() && toks[i].raw.size() == 1 && toks[i].kind == Kind::Char &&
                   ascii_lower(toks[i].raw[0]) == lower) {
                ++k;
                ++i;
            }
            DateTok::Kind kind = DateTok::Kind::Day;
            switch (lower) {
                case 'd':
                    kind = DateTok::Kind::Day;
                    break;
                case 'h':
                    kind = DateTok::Kind::Hour;
                    break;
                case 's':
                    kind = DateTok::Kind::Second;
                    break;
                case 'y':
                    kind = DateTok::Kind::Year;
                    break;
                default:
                    kind = means_minutes(toks, i, after_hour) ? DateTok::Kind::Minute
                                                              : DateTok::Kind::Month;
            }
            p.toks.push_back({kind, k, 0, {}});
            after_hour = lower == 'h';
        } else {
            push_literal(p, t.raw);
            if (!t.is(':') && !is_blank(t)) after_hour = false;
        }
    }

    // Each token reads the clock at the precision of the fraction of a
    // second that completes its reading (h:mm:ss.00), or after the last
    // fraction at that one's, so each reading carries consistently: ss.0
    // shows 5.96 seconds as 06.0 while ss.000 beside it shows 05.960.
    const auto digits = [](const DateTok& t) { return std::min(t.n, kMaxFractionDigits); };
    uint32_t reading = 0;
    for (const DateTok& t : p.toks) {
        if (t.kind == DateTok::Kind::Fraction) reading = digits(t);
    }
    for (size_t k = p.toks.size(); k-- > 0;) {
        if (p.toks[k].kind == DateTok::Kind::Fraction) reading = digits(p.toks[k]);
        p.toks[k].precision = reading;
    }
    return p;
}

void run_date(const DateProgram& p, double x, std::string& out) {
    if (!(std::fabs(x) * 86400.0 < kMaxSeconds)) {
        out += value::general_text(x);
        return;
    }
    Fields f;
    std::optional<uint32_t> precision;
    for (const DateTok& t : p.toks) {
        if (t.precision != precision) {
            f = break_serial(x, t.precision);
            precision = t.precision;
        }
        switch (t.kind) {
            case DateTok::Kind::Literal:
                out += t.text;
                break;
            case DateTok::Kind::General:
                out += value::general_text(x);
                break;
            case DateTok::Kind::Fraction: {
                out += '.';
                std::string digits;
                append_uint(digits, f.fraction, t.precision);
                for (uint32_t k = 0; k < t.n; ++k) out += k < digits.size() ? digits[k] : '0';
                break;
            }
            case DateTok::Kind::AmPm:
                if (t.n == 5) {
                    out += f.hour < 12 ? "AM" : "PM";
                } else {
                    out += f.hour < 12 ? 'A' : 'P';
                }
                break;
            case DateTok::Kind::Day:
                if (t.n <= 2) {
                    append_uint(out, f.mday, t.n);
                } else {
                    const std::string_view name = kWeekdays[f.weekday];
                    out += t.n == 3 ? name.substr(0, 3) : name;
                }
                break;
            case DateTok::Kind::Hour: {
                uint32_t h = f.hour;
                if (p.twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
                append_uint(out, h, std::min<uint32_t>(t.n, 2));
                break;
            }
            case DateTok::Kind::Minute:
                append_uint(out, f.minute, std::min<uint32_t>(t.n, 2));
                break;
            case DateTok::Kind::Month: {
                const std::string_view name = kMonths[f.month - 1];
                if (t.n <= 2) {
                    append_uint(out, f.month, t.n);
                } else if (t.n == 3) {
                    out += name.substr(0, 3);
                } else if (t.n == 4) {
                    out += name;
                } else {
                    out += name[0];
                }
                break;
            }
            case DateTok::Kind::Second:
                append_uint(out, f.second, std::min<uint32_t>(t.n, 2));
                break;
            case DateTok::Kind::Year:
                if (t.n <= 2) {
                    const int64_t yy = f.year % 100;
                    append_uint(out, static_cast<uint64_t>(yy < 0 ? yy + 100 : yy), 2);
                } else if (f.year < 0) {
                    out += '-';
                    append_uint(out, 0 - static_cast<uint64_t>(f.year), 3);
                } else {
                    append_uint(out, static_cast<uint64_t>(f.year), 4);
                }
                break;
            // Elapsed counts come from the same rounded reading as the
            // clock: 13 minutes show as 13 even though 13/1440 * 1440 is
            // 12.999999999999998.
            case DateTok::Kind::ElapsedHours:
                append_int(out, floor_div(elapsed_seconds(f, x), 3600));
                break;
            case DateTok::Kind::ElapsedMinutes:
                append_int(out, floor_div(elapsed_seconds(f, x), 60));
                break;
            case DateTok::Kind::ElapsedSeconds:
                append_int(out, elapsed_seconds(f, x));
                break;
        }
    }
}

}  // namespace detail

std::string format_date_section(std::string_view text, double x) {
    std::string out;
    detail::run_date(detail::compile_date(text), x, out);
    return out;
}

}  // namespace sheet_model::numfmt
