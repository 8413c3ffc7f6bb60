/*
 * Implements the cell value and the number texts around it. A CellValue packs its kind, a
 * formula's result kind and the address of the formula's block into head_, while payload_ holds
 * the number, boolean or text pointer, for a formula that of its last result. Text and formula
 * blocks are shared between copies and counted, so every path that copies a payload must pair with
 * retain and release. Typed text enters through from_input and parse_decimal; it leaves through
 * edit_string at full precision or display_string at 15 significant digits. Decimal rounding works
 * on those same 15 digits.
 */
#include "sheet-model/value.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "sheet-model/stop.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model::value {

namespace {

// Errors keep their text in the same kind of block as plain text, so counting and comparing treat
// the two alike.
bool holds_text(CellValue::Kind k) {
    return k == CellValue::Kind::Text || k == CellValue::Kind::Error;
}

}  // namespace

// A formula can hold two counts: one on the text of its last result, found through payload_kind(),
// and one on its own block. Relaxed order is enough to add a count, since the caller already holds
// one that keeps the block alive.
void CellValue::retain() const noexcept {
    if (holds_text(payload_kind())) payload_.text->refs.fetch_add(1, std::memory_order_relaxed);
    if (is_formula()) block()->refs.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
// Acquire-release order makes other threads' earlier use of the block happen before it is deleted.
void CellValue::release() noexcept {
    if (holds_text(payload_kind()) &&
        payload_.text->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete payload_.text;
    }
    if (counts_block() && block()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block();
    }
    // Forgets the kind and the block address, so this value no longer claims the counts it just
    // gave back.
    head_ = 0;
}

BlockKeeper::~BlockKeeper() {
    // Gives back one count per entry. A block kept twice was counted twice and stands in the list
    // twice, so the sums agree.
    for (detail::FormulaBlock* block : blocks_) {
        if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
    }
}

void BlockKeeper::keep(const CellValue& value) {
    if (!value.is_formula()) stop("a block keeper keeps formula blocks");
    detail::FormulaBlock* block = value.block();
    // The keeper takes a count of its own, so the block outlives the value it came from until the
    // keeper ends.
    block->refs.fetch_add(1, std::memory_order_relaxed);
    blocks_.push_back(block);
}

CellValue CellValue::number(double x) noexcept {
    CellValue v;
    v.head_ = static_cast<uint64_t>(Kind::Number);
    v.payload_.number = x;
    return v;
}

CellValue CellValue::text(std::string text) {
    CellValue v;
    // The block starts with a count of 1, which belongs to `v`. The head is set after the
    // allocation, so if that throws, `v` does not yet claim to own a text.
    v.payload_.text = new detail::TextBlock{{1}, std::move(text)};
    v.head_ = static_cast<uint64_t>(Kind::Text);
    return v;
}

CellValue CellValue::boolean(bool b) noexcept {
    CellValue v;
    v.head_ = static_cast<uint64_t>(Kind::Bool);
    v.payload_.boolean = b;
    return v;
}

CellValue CellValue::error(std::string text) {
    CellValue v = CellValue::text(std::move(text));
    // Only the kind changes; the text block and its single count carry over.
    v.head_ = static_cast<uint64_t>(Kind::Error);
    return v;
}

CellValue CellValue::formula(std::string source, CellValue last_result) {
    auto* block = new detail::FormulaBlock{{1}, 0, 0, std::move(source)};
    const auto address = reinterpret_cast<uintptr_t>(block);
    // The address is shifted up to leave the low kBlockShift bits for the two kinds. Address bits
    // above what remains would be lost in the shift, and block() could not restore the pointer.
    if (address >> (64 - kBlockShift) != 0) stop("a formula block's address fits 48 bits");
    CellValue v;
    v.head_ = static_cast<uint64_t>(Kind::Formula) | uint64_t{address} << kBlockShift;
    v.set_last_result(std::move(last_result));
    return v;
}

// Zero rows mark a plain formula in the block, so the extent is raised to at least 1 by 1;
// otherwise array_extent would report no array. Writing to the block is fine here because `v` is
// still its sole holder.
CellValue CellValue::array_formula(std::string source, uint32_t rows, uint32_t cols,
                                   CellValue last_result) {
    CellValue v = formula(std::move(source), std::move(last_result));
    v.block()->array_rows = std::max<uint32_t>(rows, 1);
    v.block()->array_cols = std::max<uint32_t>(cols, 1);
    return v;
}

double CellValue::number_value() const noexcept {
    if (!is_number()) stop("number_value of a value that is not a number");
    return payload_.number;
}

bool CellValue::bool_value() const noexcept {
    if (!is_bool()) stop("bool_value of a value that is not a boolean");
    return payload_.boolean;
}

const std::string& CellValue::text_value() const noexcept {
    // Asks for the value's own kind, so a formula with a text result is refused; go through
    // last_result() for that. The reference points into the shared block and lasts only as long as
    // some value holds it.
    if (!holds_text(kind())) stop("text_value of a value without text");
    return payload_.text->text;
}

const std::string& CellValue::formula_source() const noexcept {
    if (!is_formula()) stop("formula_source of a value that is not a formula");
    return block()->source;
}

CellValue CellValue::last_result() const noexcept {
    if (!is_formula()) stop("last_result of a value that is not a formula");
    CellValue result;
    result.head_ = static_cast<uint64_t>(result_kind());
    result.payload_ = payload_;
    // The payload was copied bit by bit, so a text block now has one more holder. Without this
    // count, the end of `result` would give back one that belongs to the formula.
    result.retain();
    return result;
}

std::optional<std::pair<uint32_t, uint32_t>> CellValue::array_extent() const noexcept {
    if (!is_formula() || block()->array_rows == 0) return std::nullopt;
    return std::pair{block()->array_rows, block()->array_cols};
}

void CellValue::set_last_result(CellValue result) noexcept {
    if (!is_formula()) stop("set_last_result of a value that is not a formula");
    // A formula given as a result is replaced by its own last result, so results never nest and
    // payload_kind() never has to answer Formula.
    if (result.is_formula()) result = result.last_result();
    // Trade results with `result`, whose end then releases the old one.
    const uint64_t old_kind = static_cast<uint64_t>(result_kind());
    const uint64_t result_bits = kResultKindMask << kResultKindShift;
    // `result` is no formula by now, so its head is a bare kind that fits the result bits once
    // shifted. The formula's own kind and block address stay as they were.
    head_ = (head_ & ~result_bits) | result.head_ << kResultKindShift;
    result.head_ = old_kind;
    std::swap(payload_, result.payload_);
}

namespace {

// Whether two payloads of kind `k` hold equal values.
template <class Payload>
bool same_payload(CellValue::Kind k, const Payload& a, const Payload& b) {
    switch (k) {
        case CellValue::Kind::Empty:
            return true;
        case CellValue::Kind::Number:
            // Compared as doubles: NaN differs from itself, and 0 equals -0.
            return a.number == b.number;
        case CellValue::Kind::Bool:
            return a.boolean == b.boolean;
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            // Copies share a block, so the pointer test settles the usual case without comparing
            // characters.
            return a.text == b.text || a.text->text == b.text->text;
        case CellValue::Kind::Formula:
            break;
    }
    return false;
}

}  // namespace

bool operator==(const CellValue& a, const CellValue& b) noexcept {
    if (a.kind() != b.kind()) return false;
    // A plain NaN is thus unequal even to its own copy; the exception further down holds for
    // formulas alone.
    if (!a.is_formula()) return same_payload(a.kind(), a.payload_, b.payload_);
    if (a.result_kind() != b.result_kind()) return false;
    // A copy equals its original even when its result is NaN.
    if (a.block() == b.block() &&
        std::bit_cast<uint64_t>(a.payload_) == std::bit_cast<uint64_t>(b.payload_)) {
        return true;
    }
    const detail::FormulaBlock& x = *a.block();
    const detail::FormulaBlock& y = *b.block();
    // Formulas typed separately have different blocks and are equal when source, array extent and
    // last result all agree. Sharing a block makes the first two certain.
    return (&x == &y || (x.source == y.source && x.array_rows == y.array_rows &&
                         x.array_cols == y.array_cols)) &&
           same_payload(a.result_kind(), a.payload_, b.payload_);
}

// Accepts an optional sign, digits with at most one point, and an optional exponent. ".5" and "5."
// pass; ".", "1e" and "12 " do not. Blanks are not trimmed, and the empty text gives nothing.
std::optional<double> parse_decimal(std::string_view t) {
    size_t i = 0;
    bool negative = false;
    // The sign is taken off here because from_chars refuses a leading '+'. A second sign, as in
    // "+-5", then fails the digit check.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::string_view body = t.substr(i);
    auto lower_equals = [](std::string_view s, std::string_view word) {
        return unicode::ascii_iequal(s, word);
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
    // Out of range leaves x unset by from_chars. For "1e400" strtod gives infinity, for "1e-400"
    // zero or next to it, so the call still returns a number.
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

// The order decides the kind. '=' comes first, so "=" alone is a formula with an empty source.
// Booleans are known in two spellings each, and "True" stays text.
CellValue CellValue::from_input(std::string_view typed) {
    if (typed.empty()) return {};
    if (typed.front() == '=') return formula(std::string(typed.substr(1)));
    if (typed == "TRUE" || typed == "true") return boolean(true);
    if (typed == "FALSE" || typed == "false") return boolean(false);
    // parse_decimal also reads "inf" and "nan" and turns "1e999" into infinity; the finite check
    // keeps all of these as the text that was typed.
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
    // The exponent comes with its sign, as in "+03", which atoi accepts.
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
    // int_len is where the point goes among the digits. 1234.5 is "1.2345e+03": digits 12345,
    // int_len 4, so "1234.5". 0.00123 is "1.23e-03": int_len -2, so "0." then two zeros and 123.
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
    // Zeros are dropped only behind a point: "100" stays, "2.50" becomes "2.5" and "3.00" becomes
    // "3". In text with an exponent the last zeros may belong to the exponent, so it is left
    // alone.
    if (text.find('.') == std::string::npos || text.find_first_of("eE") != std::string::npos) {
        return text;
    }
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

namespace {

bool whole_below_1e15(double x) {
    // Below 1e15 a whole number has at most 15 digits and fits int64_t, so integer_text can cast
    // it without loss. NaN and infinity fail one of the two tests.
    return std::trunc(x) == x && std::fabs(x) < 1e15;
}

std::string integer_text(double x) {
    if (x == 0) return "0";
    return std::to_string(static_cast<int64_t>(x));
}

// |x| (finite, not zero) to 15 significant digits, nearest with ties to
// even from the exact binary value, trailing zeros dropped. When x is
// normal and the shortest text that reads back as x has at most 15 digits,
// that text is the answer: x is within half an ulp of it, less than half a
// unit in the 15th digit, so no other 15-digit number is as close. Longer
// texts and subnormals, whose ulp is coarser, need the slower rounding.
Decimal fifteen_digits(double x) {
    char buf[64];
    const double ax = std::fabs(x);
    // Turns scientific text into an integer and a power of ten. "1.2345e+02" gives digits 12345
    // and count 5, and the exponent 2 - 4 = -2, that is 12345 times 10^-2.
    auto read = [&](const char* end) {
        // "d.ddde+XX" (or "de+XX")
        Decimal d;
        int count = 0;
        const char* p = buf;
        for (; *p != 'e'; ++p) {
            if (*p == '.') continue;
            d.digits = d.digits * 10 + static_cast<uint64_t>(*p - '0');
            ++count;
        }
        int exponent = 0;
        // from_chars does not take a '+', so that sign is stepped over; a '-' is left for it to
        // read.
        std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
        d.exponent = exponent - (count - 1);
        return std::pair{d, count};
    };
    auto result = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific);
    if (result.ec != std::errc()) stop("scientific text of a double fits 64 bytes");
    auto [d, count] = read(result.ptr);
    // 0.1 + 0.2 needs 17 digits, 0.30000000000000004, so it is written again with 14 digits after
    // the first. That gives 300000000000000 with exponent -15, which the loop below shortens to 3
    // and -1.
    if (count > 15 || ax < std::numeric_limits<double>::min()) {
        result = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::scientific, 14);
        if (result.ec != std::errc()) stop("15-digit scientific text fits 64 bytes");
        d = read(result.ptr).first;
    }
    // Zero digits would keep this loop running for ever, so x must not be zero; both callers deal
    // with zero first.
    while (d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    return d;
}

constexpr std::array<uint64_t, 16> kPow10 = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000};

// The nearest double to d.
double to_double(Decimal d) {
    // Powers of ten up to 10^22 are exact doubles, as is every 15-digit
    // integer, so one multiplication or division rounds correctly.
    static constexpr std::array<double, 23> kExact = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const auto digits = static_cast<double>(d.digits);
    if (d.exponent >= 0 && d.exponent <= 22)
        return digits * kExact[static_cast<size_t>(d.exponent)];
    // Divides by an exact power instead of multiplying by a negative one, because 0.01 and its
    // like are not exact doubles and would bring in a second rounding.
    if (d.exponent < 0 && d.exponent >= -22)
        return digits / kExact[static_cast<size_t>(-d.exponent)];
    char buf[48];
    // Twenty characters hold any uint64_t. The text is digits, 'e' and exponent without a point,
    // so strtod reads it alike whatever decimal point the locale uses.
    char* p = std::to_chars(buf, buf + 20, d.digits).ptr;
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf - 1, d.exponent).ptr;
    *p = '\0';
    return std::strtod(buf, nullptr);
}

}  // namespace

// Gives the magnitude alone; the caller puts the sign back. 2.675 to 2 places is 2675 with
// exponent -3: one digit is dropped, 267 with remainder 5 rounds up, and the result is 268 with
// exponent -2. Negative places round left of the point: 1250 to -2 gives 13 with exponent 2.
Decimal round_decimal_digits(double x, int64_t places) {
    if (x == 0) return {};
    if (!std::isfinite(x)) stop("round_decimal_digits of a number that is not finite");
    Decimal d = fifteen_digits(x);
    // A huge count keeps every digit; the clamp keeps -places in range.
    places = std::clamp<int64_t>(places, -100000, 100000);
    // The last digit already stands at or above the wanted place, so there is nothing to round.
    if (d.exponent >= -places) return d;
    // Drop the digits below 10^-places, halves going away from zero. The
    // digits are below 10^15, so dropping 16 or more leaves zero.
    const int64_t drop = -places - d.exponent;
    if (drop >= static_cast<int64_t>(kPow10.size())) return {};
    const uint64_t unit = kPow10[static_cast<size_t>(drop)];
    // A carry can leave trailing zeros: 1.999 to 2 places gives 200 with exponent -2.
    const uint64_t kept = d.digits / unit + (d.digits % unit * 2 >= unit ? 1 : 0);
    if (kept == 0) return {};
    return {kept, -places};
}

double round_decimal(double x, int places) {
    // Zero is returned as it came, so -0 keeps its sign, and infinities and NaN never reach the
    // stop in round_decimal_digits.
    if (!std::isfinite(x) || x == 0) return x;
    const double magnitude = to_double(round_decimal_digits(x, places));
    return x < 0 ? -magnitude : magnitude;
}

namespace {

// d (its digits without trailing zeros), signed, spelled out without an
// exponent, as shortest_fixed spells the shortest digits of a double.
std::string spell_fixed(bool negative, Decimal d) {
    char digits[24];
    const auto n = static_cast<int64_t>(std::to_chars(digits, digits + sizeof digits, d.digits).ptr -
                                        digits);
    const std::string_view all(digits, static_cast<size_t>(n));
    // The number of digits before the point. 12345 with exponent -2 has 5 - 2 = 3, giving
    // "123.45"; 5 with exponent -3 has -2, giving "0.005".
    const int64_t int_len = n + d.exponent;
    std::string out;
    if (negative) out += '-';
    if (int_len <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-int_len), '0');
        out += all;
    } else if (int_len >= n) {
        out += all;
        out.append(static_cast<size_t>(int_len - n), '0');
    } else {
        out += all.substr(0, static_cast<size_t>(int_len));
        out += '.';
        out += all.substr(static_cast<size_t>(int_len));
    }
    return out;
}

}  // namespace

std::string general_text(double x) {
    if (!std::isfinite(x)) return shortest_fixed(x);
    // Takes zero out before fifteen_digits, which cannot handle it. Larger whole numbers go on and
    // lose digits past the fifteenth: 1234567890123456 becomes "1234567890123460".
    if (whole_below_1e15(x)) return integer_text(x);
    if (std::fabs(x) >= std::numeric_limits<double>::min()) {
        // The 15 digits are the shortest that read back as the double
        // nearest them: no other number of 15 digits or fewer lies within
        // an ulp of a normal double. So the text is the digits spelled out.
        const Decimal d = fifteen_digits(x);
        return spell_fixed(std::signbit(x), d);
    }
    // Round to 15 significant digits from the exact binary value.
    char buf[64];
    const auto [ptr, ec] =
        std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    if (ec != std::errc()) stop("15-digit scientific text fits 64 bytes");
    double y = 0;
    // Only subnormals get here. The rounded text is read back as a double and then spelled with
    // the shortest digits for that double, which can be fewer than 15.
    std::from_chars(buf, ptr, y);
    if (whole_below_1e15(y)) return integer_text(y);
    return trim_zeros(shortest_fixed(y));
}

std::string CellValue::edit_string() const {
    switch (kind()) {
        case Kind::Number: {
            const double x = payload_.number;
            if (whole_below_1e15(x)) return integer_text(x);
            // Keeps every digit needed to read the same double back, unlike display_string: the
            // sum of 0.1 and 0.2 shows as 0.3 but is edited as 0.30000000000000004.
            return trim_zeros(shortest_fixed(x));
        }
        case Kind::Formula:
            // Puts back the '=' that from_input took off.
            return "=" + block()->source;
        default:
            return display_string();
    }
}

std::string CellValue::display_string() const {
    // Switches on the payload's kind, so a formula shows its last result rather than its source.
    switch (payload_kind()) {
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
            break;  // a result is never a formula
    }
    return {};
}

std::optional<double> CellValue::as_number() const noexcept {
    // A formula with a numeric last result counts as that number. Booleans and text that looks
    // like a number give nothing.
    if (payload_kind() == Kind::Number) return payload_.number;
    return std::nullopt;
}

}  // namespace sheet_model::value
