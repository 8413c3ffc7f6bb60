#include "sheet-model/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sheet_model::value {

namespace {

void stop(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

CellValue::CellValue(const CellValue& other) noexcept
    : kind_(other.kind_), payload_(other.payload_) {
    retain();
}

CellValue::CellValue(CellValue&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    other.kind_ = Kind::Empty;
    other.payload_.number = 0;
}

CellValue& CellValue::operator=(const CellValue& other) noexcept {
    if (this != &other) {
        other.retain();
        release();
        kind_ = other.kind_;
        payload_ = other.payload_;
    }
    return *this;
}

CellValue& CellValue::operator=(CellValue&& other) noexcept {
    if (this != &other) {
        release();
        kind_ = other.kind_;
        payload_ = other.payload_;
        other.kind_ = Kind::Empty;
        other.payload_.number = 0;
    }
    return *this;
}

CellValue::~CellValue() {
    release();
}

void CellValue::retain() const noexcept {
    if (kind_ == Kind::Text || kind_ == Kind::Error) {
        payload_.text->refs.fetch_add(1, std::memory_order_relaxed);
    } else if (kind_ == Kind::Formula) {
        payload_.formula->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

void CellValue::release() noexcept {
    if (kind_ == Kind::Text || kind_ == Kind::Error) {
        if (payload_.text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete payload_.text;
    } else if (kind_ == Kind::Formula) {
        if (payload_.formula->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete payload_.formula;
        }
    }
    kind_ = Kind::Empty;
}

CellValue CellValue::number(double x) noexcept {
    CellValue v;
    v.kind_ = Kind::Number;
    v.payload_.number = x;
    return v;
}

CellValue CellValue::text(std::string text) {
    CellValue v;
    v.payload_.text = new detail::TextBlock{{1}, std::move(text)};
    v.kind_ = Kind::Text;
    return v;
}

CellValue CellValue::boolean(bool b) noexcept {
    CellValue v;
    v.kind_ = Kind::Bool;
    v.payload_.boolean = b;
    return v;
}

CellValue CellValue::error(std::string text) {
    CellValue v = CellValue::text(std::move(text));
    v.kind_ = Kind::Error;
    return v;
}

CellValue CellValue::formula(std::string source, CellValue last_result) {
    CellValue v;
    if (last_result.is_formula()) last_result = CellValue(last_result.last_result());
    v.payload_.formula = new detail::FormulaBlock{{1}, std::move(source), std::move(last_result)};
    v.kind_ = Kind::Formula;
    return v;
}

CellValue CellValue::array_formula(std::string source, uint32_t rows, uint32_t cols,
                                   CellValue last_result) {
    CellValue v = formula(std::move(source), std::move(last_result));
    v.payload_.formula->array_rows = std::max<uint32_t>(rows, 1);
    v.payload_.formula->array_cols = std::max<uint32_t>(cols, 1);
    return v;
}

double CellValue::number_value() const noexcept {
    if (kind_ != Kind::Number) stop("number_value of a value that is not a number");
    return payload_.number;
}

bool CellValue::bool_value() const noexcept {
    if (kind_ != Kind::Bool) stop("bool_value of a value that is not a boolean");
    return payload_.boolean;
}

const std::string& CellValue::text_value() const noexcept {
    if (kind_ != Kind::Text && kind_ != Kind::Error) stop("text_value of a value without text");
    return payload_.text->text;
}

const std::string& CellValue::formula_source() const noexcept {
    if (kind_ != Kind::Formula) stop("formula_source of a value that is not a formula");
    return payload_.formula->source;
}

const CellValue& CellValue::last_result() const noexcept {
    if (kind_ != Kind::Formula) stop("last_result of a value that is not a formula");
    return payload_.formula->last_result;
}

std::optional<std::pair<uint32_t, uint32_t>> CellValue::array_extent() const noexcept {
    if (kind_ != Kind::Formula || payload_.formula->array_rows == 0) return std::nullopt;
    return std::pair{payload_.formula->array_rows, payload_.formula->array_cols};
}

void CellValue::set_last_result(CellValue result) {
    if (kind_ != Kind::Formula) stop("set_last_result of a value that is not a formula");
    if (result.is_formula()) result = CellValue(result.last_result());
    if (payload_.formula->refs.load(std::memory_order_acquire) != 1) {
        // Another value shares this block: give this one its own.
        const detail::FormulaBlock& shared = *payload_.formula;
        CellValue own = formula(shared.source, std::move(result));
        own.payload_.formula->array_rows = shared.array_rows;
        own.payload_.formula->array_cols = shared.array_cols;
        *this = std::move(own);
        return;
    }
    payload_.formula->last_result = std::move(result);
}

bool operator==(const CellValue& a, const CellValue& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case CellValue::Kind::Empty:
            return true;
        case CellValue::Kind::Number:
            return a.payload_.number == b.payload_.number;
        case CellValue::Kind::Bool:
            return a.payload_.boolean == b.payload_.boolean;
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            return a.payload_.text == b.payload_.text ||
                   a.payload_.text->text == b.payload_.text->text;
        case CellValue::Kind::Formula:
            return a.payload_.formula == b.payload_.formula ||
                   (a.payload_.formula->source == b.payload_.formula->source &&
                    a.payload_.formula->array_rows == b.payload_.formula->array_rows &&
                    a.payload_.formula->array_cols == b.payload_.formula->array_cols &&
                    a.payload_.formula->last_result == b.payload_.formula->last_result);
    }
    return false;
}

std::optional<double> parse_decimal(std::string_view t) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::string_view body = t.substr(i);
    auto lower_equals = [](std::string_view s, std::string_view word) {
        if (s.size() != word.size()) return false;
        for (size_t k = 0; k < s.size(); ++k) {
            char ch = s[k];
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (ch != word[k]) return false;
        }
        return true;
    };
    if (lower_equals(body, "inf") || lower_equals(body, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (lower_equals(body, "nan")) return std::nan("");
    // Validate the grammar by hand: from_chars accepts forms we must refuse.
    size_t k = 0;
    size_t digits = 0;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        size_t exp_digits = 0;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (k != body.size()) return std::nullopt;
    double x = 0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow instead of rounding; decide
        // which by the magnitude strtod gives.
        const std::string copy(body);
        x = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -x : x;
}

CellValue CellValue::from_input(std::string_view typed) {
    if (typed.empty()) return {};
    if (typed.front() == '=') return formula(std::string(typed.substr(1)));
    if (typed == "TRUE" || typed == "true") return boolean(true);
    if (typed == "FALSE" || typed == "false") return boolean(false);
    if (const auto x = parse_decimal(typed); x && std::isfinite(*x)) return number(*x);
    return text(std::string(typed));
}

std::string shortest_fixed(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // The shortest digits that read back as x, then spelled out without an
    // exponent: 1e300 is a 1 and 300 zeros, not the float's exact value.
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) stop("scientific notation of a double fits 64 bytes");
    const std::string_view sci(buf, static_cast<size_t>(ptr - buf));
    const size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    std::string out;
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char ch : mantissa) {
        if (ch != '.') digits += ch;
    }
    // The value is 0.digits times 10^(exponent + 1).
    const int int_len = exponent + 1;
    if (int_len <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-int_len), '0');
        out += digits;
    } else if (static_cast<size_t>(int_len) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(int_len) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<size_t>(int_len));
        out += '.';
        out += digits.substr(static_cast<size_t>(int_len));
    }
    return out;
}

std::string trim_zeros(std::string text) {
    if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos) {
        return text;
    }
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

namespace {

bool whole_below_1e15(double x) {
    return std::trunc(x) == x && std::fabs(x) < 1e15;
}

std::string integer_text(double x) {
    if (x == 0) return "0";
    return std::to_string(static_cast<int64_t>(x));
}

}  // namespace

double round_decimal(double x, int places) {
    if (!std::isfinite(x) || x == 0) return x;
    // "d.dddddddddddddde+XX": the 15 significant digits and the power of ten
    // of the first one.
    char buf[40];
    const int len = std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    std::string_view text(buf, static_cast<size_t>(len));
    const size_t e_at = text.find('e');
    std::string digits;
    digits.reserve(16);
    digits += text[0];
    digits.append(text.substr(2, e_at - 2));
    int exponent = 0;
    std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+'), text.data() + text.size(),
                    exponent);
    // Digits kept: those before the point (exponent + 1) plus `places`.
    const long long keep = static_cast<long long>(exponent) + 1 + places;
    const double sign = x < 0 ? -1.0 : 1.0;
    if (keep >= static_cast<long long>(digits.size())) {
        return sign * std::strtod((digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                                   std::to_string(exponent))
                                      .c_str(),
                                  nullptr);
    }
    if (keep < 0) return sign * 0.0;
    const bool up = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    int power = exponent + 1 - static_cast<int>(keep);  // place value of the last digit kept
    if (up) {
        // Carry through the kept digits; a carry out of all of them adds a digit.
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[i - 1];
        }
    }
    if (digits.empty()) return sign * 0.0;
    return sign * std::strtod((digits + "e" + std::to_string(power)).c_str(), nullptr);
}

std::string general_text(double x) {
    if (!std::isfinite(x)) return shortest_fixed(x);
    if (whole_below_1e15(x)) return integer_text(x);
    // Round to 15 significant digits from the exact binary value.
    char buf[64];
    const auto [ptr, ec] =
        std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    if (ec != std::errc()) stop("15-digit scientific text fits 64 bytes");
    double y = 0;
    std::from_chars(buf, ptr, y);
    if (whole_below_1e15(y)) return integer_text(y);
    return trim_zeros(shortest_fixed(y));
}

std::string CellValue::edit_string() const {
    switch (kind_) {
        case Kind::Number: {
            const double x = payload_.number;
            if (whole_below_1e15(x)) return integer_text(x);
            return trim_zeros(shortest_fixed(x));
        }
        case Kind::Formula:
            return "=" + payload_.formula->source;
        default:
            return display_string();
    }
}

std::string CellValue::display_string() const {
    switch (kind_) {
        case Kind::Empty:
            return {};
        case Kind::Number:
            return general_text(payload_.number);
        case Kind::Text:
        case Kind::Error:
            return payload_.text->text;
        case Kind::Bool:
            return payload_.boolean ? "TRUE" : "FALSE";
        case Kind::Formula:
            return payload_.formula->last_result.display_string();
    }
    return {};
}

std::optional<double> CellValue::as_number() const noexcept {
    if (kind_ == Kind::Number) return payload_.number;
    if (kind_ == Kind::Formula) return payload_.formula->last_result.as_number();
    return std::nullopt;
}

}  // namespace sheet_model::value
