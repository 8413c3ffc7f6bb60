#include "app/grid/number_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "sheet-model/value.hpp"

namespace app::grid {
namespace {

using sheet_model::value::Decimal;

// General shows at most this many significant digits.
constexpr int kGeneralDigits = 15;

// The significant digits of a rounded magnitude, without trailing zeros, and
// the power of ten of its first digit.
struct Digits {
    std::string digits;
    std::int64_t e10 = 0;  // the first digit stands for 10^e10
};

Digits digits_of(Decimal d) {
    std::string s = std::to_string(d.digits);
    std::int64_t exponent = d.exponent;
    while (s.size() > 1 && s.back() == '0') {
        s.pop_back();
        ++exponent;
    }
    const auto n = static_cast<std::int64_t>(s.size());
    return {std::move(s), exponent + n - 1};
}

// |x| rounded to `places` digits after the point (negative: before it).
Digits rounded(double x, std::int64_t places) {
    return digits_of(sheet_model::value::round_decimal_digits(x, places));
}

// 1.4E-07, 1E+20, 1.25E+100.
std::string exponent_form(bool negative, const Digits& d) {
    std::string out = negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += d.e10 < 0 ? "E-" : "E+";
    const std::string e = std::to_string(std::llabs(d.e10));
    if (e.size() < 2) out += '0';
    out += e;
    return out;
}

// 1001135, 0.1429, 0.000123.
std::string fixed_form(bool negative, const Digits& d) {
    std::string out = negative ? "-" : "";
    const auto n = static_cast<std::int64_t>(d.digits.size());
    if (d.e10 < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.e10 - 1), '0');
        out += d.digits;
    } else if (d.e10 + 1 >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.e10 + 1 - n), '0');
    } else {
        const auto whole = static_cast<std::size_t>(d.e10 + 1);
        out.append(d.digits, 0, whole);
        out += '.';
        out.append(d.digits, whole);
    }
    return out;
}

// The General text of x in the fewest digits that fit, or none.
std::optional<std::string> general_fit(double x, float width, const TextWidth& measure) {
    if (!std::isfinite(x)) return std::nullopt;
    const bool negative = std::signbit(x) && x != 0;
    if (x == 0) {
        if (measure("0") <= width) return "0";
        return std::nullopt;
    }
    // The first digit's power of ten from the 15-digit value itself, so a
    // number just below a power of ten is placed where its rounding puts it.
    const auto guess = static_cast<std::int64_t>(std::floor(std::log10(std::fabs(x))));
    const Digits full = rounded(x, kGeneralDigits - 1 - guess);
    const auto most = static_cast<std::int64_t>(full.digits.size());
    for (std::int64_t p = most; p >= 1; --p) {
        const std::int64_t places = p - 1 - full.e10;
        const Digits d = rounded(x, places);
        // Fixed form never rounds away whole-number digits: 1234567 in four
        // digits is 1.235E+06, not 1235000.
        if (places >= 0) {
            std::string fixed = fixed_form(negative, d);
            if (measure(fixed) <= width) return fixed;
        }
        std::string sci = exponent_form(negative, d);
        if (measure(sci) <= width) return sci;
    }
    return std::nullopt;
}

std::string hashes(float width, const TextWidth& measure) {
    const float one = measure("#");
    if (!(one > 0) || !(width >= one)) return {};
    // A cell is never wider than a few thousand points; the cap only guards
    // against a width that is not a real one.
    auto n = static_cast<std::size_t>(std::min(width / one, 4096.0f));
    std::string out(n, '#');
    while (!out.empty() && measure(out) > width) out.pop_back();
    return out;
}

// Advances, in ems, of the printable ASCII characters from the blank on:
// the larger of DejaVu Sans and Liberation Sans (whose advances Arial and
// Helvetica share), upright or italic, rounded up to a hundredth; the other
// sans-serif faces the renderer may default to are narrower. The digits
// share one advance in each face. Serif and monospaced faces a cell may
// name run up to a tenth of an em wider in capitals and punctuation, which
// the cell's text inset absorbs.
constexpr std::array<float, 95> kRegular = {
    0.32f, 0.41f, 0.46f, 0.84f, 0.64f, 0.96f, 0.78f, 0.28f, 0.40f, 0.40f, 0.50f, 0.84f, 0.32f,
    0.37f, 0.32f, 0.34f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f, 0.64f,
    0.34f, 0.34f, 0.84f, 0.84f, 0.84f, 0.56f, 1.02f, 0.69f, 0.69f, 0.73f, 0.78f, 0.67f, 0.62f,
    0.78f, 0.76f, 0.30f, 0.50f, 0.67f, 0.56f, 0.87f, 0.75f, 0.79f, 0.67f, 0.79f, 0.73f, 0.67f,
    0.62f, 0.74f, 0.69f, 0.99f, 0.69f, 0.67f, 0.69f, 0.40f, 0.34f, 0.40f, 0.84f, 0.56f, 0.50f,
    0.62f, 0.64f, 0.55f, 0.64f, 0.62f, 0.36f, 0.64f, 0.64f, 0.28f, 0.28f, 0.58f, 0.28f, 0.98f,
    0.64f, 0.62f, 0.64f, 0.64f, 0.42f, 0.53f, 0.40f, 0.64f, 0.60f, 0.82f, 0.60f, 0.60f, 0.53f,
    0.64f, 0.34f, 0.64f, 0.84f,
};
// The same for the bold faces.
constexpr std::array<float, 95> kBold = {
    0.35f, 0.46f, 0.53f, 0.84f, 0.70f, 1.01f, 0.88f, 0.31f, 0.46f, 0.46f, 0.53f, 0.84f, 0.38f,
    0.42f, 0.38f, 0.37f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f, 0.70f,
    0.40f, 0.40f, 0.84f, 0.84f, 0.84f, 0.62f, 1.00f, 0.78f, 0.77f, 0.74f, 0.84f, 0.69f, 0.69f,
    0.83f, 0.84f, 0.38f, 0.56f, 0.78f, 0.64f, 1.00f, 0.84f, 0.86f, 0.74f, 0.86f, 0.78f, 0.73f,
    0.69f, 0.82f, 0.78f, 1.11f, 0.78f, 0.73f, 0.73f, 0.46f, 0.37f, 0.46f, 0.84f, 0.56f, 0.50f,
    0.68f, 0.72f, 0.60f, 0.72f, 0.68f, 0.44f, 0.72f, 0.72f, 0.35f, 0.35f, 0.67f, 0.35f, 1.05f,
    0.72f, 0.69f, 0.72f, 0.72f, 0.50f, 0.60f, 0.48f, 0.72f, 0.66f, 0.93f, 0.65f, 0.66f, 0.59f,
    0.72f, 0.37f, 0.72f, 0.84f,
};
// Anything outside ASCII (currency signs, accented month names, a code's
// literal text) counts as a full em.
constexpr float kOtherAdvance = 1.0f;

}  // namespace

std::string fit_number(double x, std::string shown, bool general, float width,
                       const TextWidth& measure) {
    if (measure(shown) <= width) return shown;
    if (general) {
        if (auto fitted = general_fit(x, width, measure)) return std::move(*fitted);
    }
    return hashes(width, measure);
}

float estimated_text_width(std::string_view text, float size, bool bold) {
    float ems = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ems += (bold ? kBold : kRegular)[c - 0x20];
        } else if ((c & 0xC0) != 0x80) {
            // The lead byte of a character outside ASCII (or a control).
            ems += kOtherAdvance;
        }
    }
    return ems * size;
}

}  // namespace app::grid
