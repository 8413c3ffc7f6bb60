/*
 * Reads one JSON value from bytes into a tree of Value objects by recursive descent. parse()
 * checks the size, lets the Parser decode the bytes into code points and asks it for a value;
 * value() looks at the next character and hands over to string(), array(), object() or number(),
 * and the two containers call value() again for their items. They share the position pos_, which
 * only moves forward, and a depth count that bounds the recursion. A failure at any level comes
 * back as an empty optional and ends the whole parse.
 */
#include "app/update/json.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "sheet-model/unicode.hpp"

namespace app::update::json {

namespace unicode = sheet_model::unicode;

// Keys may repeat in an object; the first one wins. The pointer leads into the member list, so it
// lasts no longer than that list.
const Value* Value::get(std::string_view key) const {
    const Object* members = as_object();
    if (!members) return nullptr;
    for (const Member& m : *members) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

// Values of different kinds are unequal; for arrays and objects the comparison recurses through
// their items.
bool Value::operator==(const Value& other) const {
    return data == other.data;
}

Parser::Parser(std::string_view utf8) {
    // A code point takes at least one byte, so the byte count is room enough and chars_ does not
    // have to grow.
    chars_.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) chars_.push_back(unicode::next_code_point(utf8, i));
}

void Parser::skip_space() {
    while (pos_ < chars_.size() && unicode::is_white_space(chars_[pos_])) ++pos_;
}

// Moves on only after a full match, so a failed try leaves pos_ in place for the next literal. The
// character after the literal is left to the caller.
bool Parser::lit(std::u32string_view literal) {
    if (std::u32string_view(chars_).substr(pos_).starts_with(literal)) {
        pos_ += literal.size();
        return true;
    }
    return false;
}

// Counts the containers now open. Once the limit is passed, too_deep_ stays set while the failure
// travels up, so that parse() can tell depth from bad syntax.
bool Parser::enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
}

// Undoes one enter(), so it may be called only for the container being read. When another
// character comes next, nothing changes.
bool Parser::leave(char32_t closing) {
    if (!at(closing)) return false;
    ++pos_;
    --depth_;
    return true;
}

std::optional<Value> Parser::value() {
    skip_space();
    if (pos_ >= chars_.size()) return std::nullopt;
    switch (chars_[pos_]) {
        case U'"': {
            auto s = string();
            if (!s) return std::nullopt;
            return Value{std::move(*s)};
        }
        case U'[':
            return array();
        case U'{':
            return object();
        case U't':
        case U'f':
            if (lit(U"true")) return Value{true};
            if (lit(U"false")) return Value{false};
            return std::nullopt;
        case U'n':
            if (lit(U"null")) return Value{Null{}};
            return std::nullopt;
        default:
            // Whatever begins no other value fails in number() as an empty run. This is also how a
            // trailing comma is refused: in [1,] the bracket arrives here.
            return number();
    }
}

namespace {

std::optional<std::uint32_t> hex_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return c - U'0';
    if (c >= U'a' && c <= U'f') return c - U'a' + 10;
    if (c >= U'A' && c <= U'F') return c - U'A' + 10;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Parser::string() {
    // object() asks for a key without looking at the next character, so the opening quote has to
    // be checked here.
    if (!at(U'"')) return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < chars_.size()) {
        const char32_t c = chars_[pos_++];
        if (c == U'"') return out;
        // Anything but a quote or backslash is kept as it stands, a bare line break included.
        if (c != U'\\') {
            unicode::append_utf8(out, c);
            continue;
        }
        if (pos_ >= chars_.size()) return std::nullopt;
        const char32_t e = chars_[pos_++];
        switch (e) {
            case U'"':
            case U'/':
            case U'\\':
                out += static_cast<char>(e);
                break;
            case U'b':
                out += '\b';
                break;
            case U'f':
                out += '\f';
                break;
            case U'n':
                out += '\n';
                break;
            case U'r':
                out += '\r';
                break;
            case U't':
                out += '\t';
                break;
            case U'u': {
                std::uint32_t code = 0;
                for (int k = 0; k < 4; ++k) {
                    const auto d = pos_ < chars_.size() ? hex_digit(chars_[pos_]) : std::nullopt;
                    if (!d) return std::nullopt;
                    code = code * 16 + *d;
                    ++pos_;
                }
                // Surrogate pairs are not combined: each half is invalid alone.
                unicode::append_utf8(out, code >= 0xD800 && code <= 0xDFFF ? U'\uFFFD' : code);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // The text ended before the closing quote.
    return std::nullopt;
}

// array -> '[' ws ( ']' | value ws { ',' value ws } ']' )
std::optional<Value> Parser::array() {
    // value() has already seen the bracket, so it is stepped over unchecked.
    ++pos_;
    if (!enter()) return std::nullopt;
    Array items;
    skip_space();
    // Only here may the array close without an item; after a comma the loop demands another value.
    if (leave(U']')) return Value{std::move(items)};
    for (;;) {
        auto item = value();
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
        skip_space();
        if (leave(U']')) return Value{std::move(items)};
        if (!at(U',')) return std::nullopt;
        ++pos_;
    }
}

// object -> '{' ws ( '}' | member ws { ',' member ws } '}' )
// member -> ws string ws ':' value
std::optional<Value> Parser::object() {
    ++pos_;
    if (!enter()) return std::nullopt;
    Object members;
    skip_space();
    if (leave(U'}')) return Value{std::move(members)};
    for (;;) {
        skip_space();
        // A key must begin with a quote, so a trailing comma before the closing brace fails here.
        auto key = string();
        if (!key) return std::nullopt;
        skip_space();
        if (!at(U':')) return std::nullopt;
        ++pos_;
        auto item = value();
        if (!item) return std::nullopt;
        members.push_back(Member{std::move(*key), std::move(*item)});
        skip_space();
        if (leave(U'}')) return Value{std::move(members)};
        if (!at(U',')) return std::nullopt;
        ++pos_;
    }
}

namespace {

bool is_number_char(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'+' || c == U'-' || c == U'.' || c == U'e' ||
           c == U'E';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// number -> [ sign ] ( digits [ '.' [ digits ] ] | '.' digits ) [ ( 'e' | 'E' ) [ sign ] digits ]
// Magnitudes beyond the double range read as infinity or zero.
std::optional<double> read_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t unsigned_start = i;
    // The decimal exponent of the first significant digit, for out-of-range
    // results: the value lies near 10 to that power.
    std::int64_t leading = std::numeric_limits<std::int64_t>::min();
    std::int64_t int_digits = 0;
    std::int64_t frac_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0' && leading == std::numeric_limits<std::int64_t>::min()) {
            leading = -int_digits;  // fixed up below once the integer part's length is known
        }
        ++int_digits;
    }
    // For 1234 no digit came before the first significant one, so leading goes from 0 to 0 + 4 - 1
    // = 3; for 0012 it goes from -2 to -2 + 4 - 1 = 1.
    if (leading != std::numeric_limits<std::int64_t>::min()) leading += int_digits - 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            ++frac_digits;
            if (text[i] != '0' && leading == std::numeric_limits<std::int64_t>::min()) {
                // In 0.005 the first significant digit is the third after the point, which gives
                // -3.
                leading = -frac_digits;
            }
        }
    }
    // An empty text, a lone sign and a lone point all end here.
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        const std::size_t exp_start = i;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Digits past this bound are still consumed but no longer added, so the exponent stays
            // below 10,000,000,000 and cannot overflow, however long it is written.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (i == exp_start) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    // from_chars takes no leading plus sign; the minus goes back on at the end.
    const std::string_view body = text.substr(unsigned_start);
    double magnitude = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude,
                                           std::chars_format::general);
    // from_chars reports too large and too small alike, so the sign of the overall power decides:
    // 1e999 gives 0 + 999 and infinity, 1e-999 gives -999 and zero. A number of zeros only is in
    // range and does not come here, so leading has been set by now.
    if (ec == std::errc::result_out_of_range) {
        magnitude = leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace

// number -> the longest run of 0-9 + - . e E, read as a decimal
std::optional<Value> Parser::number() {
    const std::size_t start = pos_;
    while (pos_ < chars_.size() && is_number_char(chars_[pos_])) ++pos_;
    std::string text;
    text.reserve(pos_ - start);
    // The run holds only ASCII characters, so the narrowing to char loses nothing.
    for (std::size_t k = start; k < pos_; ++k) text += static_cast<char>(chars_[k]);
    const auto d = read_decimal(text);
    if (!d) return std::nullopt;
    return Value{*d};
}

std::expected<Value, Error> parse(std::string_view bytes) {
    // Counted in bytes and before decoding, so an oversized text is refused before it is copied.
    if (bytes.size() > kMaxBytes) return std::unexpected(Error::TooLarge);
    Parser parser(bytes);
    auto v = parser.value();
    // Only the first value is read; text after it is neither looked at nor an error.
    if (v) return std::move(*v);
    return std::unexpected(parser.too_deep() ? Error::TooDeep : Error::Invalid);
}

}  // namespace app::update::json
