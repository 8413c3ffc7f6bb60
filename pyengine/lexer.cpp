/*
 * Turns source text into a flat token list, with indentation expressed as Indent and Dedent
 * tokens. lex splits the source into lines, compares each line's leading width with a stack of
 * open widths, then hands the rest to lex_line, which picks a reader by the first character. The
 * readers share one cursor, passed by reference as an index into the line, and leave it just past
 * what they consumed. The first syntax error ends the run and is returned in place of the tokens.
 * The detail helpers decode and encode UTF-8 and render token text, and debug uses them to print a
 * token.
 */
#include "pyengine/lexer.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace pyengine::lexer {

using value::PyError;
using value::PyErrorKind;

// Only the payload that belongs to the kind is compared; operators and layout tokens are equal as
// soon as their kinds match.
bool Tok::operator==(const Tok& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::Int:
            return int_value == other.int_value;
        case Kind::Float:
            // Comparing bits rather than values makes a NaN equal to an identical NaN and keeps
            // 0.0 distinct from -0.0.
            return std::memcmp(&float_value, &other.float_value, sizeof float_value) == 0;
        case Kind::Str:
        case Kind::Name:
            return text == other.text;
        default:
            return true;
    }
}

namespace detail {

// Decodes the character at s[i] and moves i past it. The caller must ensure i < s.size().
// Malformed input yields U+FFFD and moves i by exactly one byte, so a loop over the text always
// advances and resumes at the next byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // C0, C1 and F5 to FF never start a sequence.
    int len = b0 >= 0xF5 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The shift keeps just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    char32_t c = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return c;
}

// Does not validate c. The callers here pass results of decode_utf8, which are never surrogates or
// above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Zero and magnitudes from 1e-4 up to but not including 1e16 go to value::float_text; other finite
// values get a compact exponent form. The output of to_chars is rewritten without a plus sign or
// leading exponent zeros, so 1e+16 becomes 1e16 and 1.5e-07 becomes 1.5e-7.
std::string float_debug(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    char buf[64];
    double mag = std::fabs(f);
    if (mag != 0.0 && (mag >= 1e16 || mag < 1e-4)) {
        auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
        std::string_view s(buf, res.ptr - buf);
        // Scientific format always writes an e, a sign and at least two exponent digits, so the
        // find succeeds and the sign can be dropped unconditionally.
        auto e = s.find('e');
        std::string out(s.substr(0, e));
        out += 'e';
        std::string_view exp = s.substr(e + 1);
        if (exp.front() == '-') {
            out += '-';
        }
        exp.remove_prefix(1);  // the sign
        while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
        out += exp;
        return out;
    }
    return value::float_text(f);
}

// Decodes and re-encodes each character, so malformed bytes show up as U+FFFD in the result.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = decode_utf8(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    char buf[16];
                    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
                    out += "\\u{";
                    out.append(buf, res.ptr);
                    out += '}';
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

// Returns a view into s, so the result lives only as long as the underlying text. A string of
// nothing but white space gives an empty view.
std::string_view trim_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        char32_t c = decode_utf8(s, next);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        start = next;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        std::size_t next = k;
        char32_t c = decode_utf8(s, next);
        // If the decoded character stops short of end, stray continuation bytes follow it. Without
        // the next != end test, a space followed by such a byte would be trimmed together with
        // that byte.
        if (next != end || !u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        end = k;
    }
    return s.substr(start, end - start);
}

}  // namespace detail

namespace {

using Kind = Tok::Kind;

// Indexed by the numeric value of Tok::Kind in debug, so the entries must stay in the enumerator
// order, and a new kind needs its name at the same position.
constexpr const char* kind_names[] = {
    "Newline", "Indent",  "Dedent", "Eof",    "Int",         "Float",    "Str",        "Name",
    "Plus",    "Minus",   "Star",   "Slash",  "DoubleSlash", "Percent",  "DoubleStar", "Assign",
    "EqEq",    "NotEq",   "Lt",     "LtEq",   "Gt",          "GtEq",     "PlusEq",     "MinusEq",
    "StarEq",  "SlashEq", "LParen", "RParen", "LBracket",    "RBracket", "Comma",      "Colon",
};

PyError syntax(std::string message) {
    return PyError{PyErrorKind::SyntaxError, std::move(message)};
}

bool is_word_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Wider than is_word_start: numeric characters may continue a word but not begin one. So x² is a
// single Name, while ² on its own is an unexpected character.
bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a number literal starting at line[i]: digits and "_" with at most one ".".
Tok read_number(std::string_view line, std::size_t& i) {
    std::string digits;
    bool seen_point = false;
    while (i < line.size()) {
        char c = line[i];
        if (is_digit(c)) {
            digits += c;
        } else if (c == '_') {
            // dropped
        } else if (c == '.' && !seen_point) {
            seen_point = true;
            digits += c;
        } else {
            break;
        }
        ++i;
    }
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // An integer too large for 64 bits falls through to the floating-point parse:
    // 9223372036854775807 is an Int, 9223372036854775808 a Float.
    if (!seen_point) {
        std::int64_t v = 0;
        auto res = std::from_chars(first, last, v);
        if (res.ec == std::errc{} && res.ptr == last) return Tok::integer(v);
    }
    double f = 0.0;
    auto res = std::from_chars(first, last, f, std::chars_format::fixed);
    // from_chars leaves f unchanged on a range error and does not say which way it went, so the
    // digits before the point decide. A 1 with 400 zeros becomes infinity; 0. followed by 400
    // zeros and a 1 becomes zero.
    if (res.ec == std::errc::result_out_of_range) {
        // Too many digits for a finite float: infinity, or zero for a tiny fraction.
        bool whole_nonzero = false;
        for (char c : digits) {
            if (c == '.') break;
            if (c != '0') whole_nonzero = true;
        }
        f = whole_nonzero ? HUGE_VAL : 0.0;
    }
    return Tok::floating(f);
}

// Reads a string literal whose opening quote is at line[i].
std::expected<Tok, PyError> read_string(std::string_view line, std::size_t& i) {
    char quote = line[i++];
    std::string text;
    while (true) {
        // The line ends before the closing quote. Since lex passes one line at a time, a literal
        // cannot span lines.
        if (i >= line.size()) return std::unexpected(syntax("unterminated string literal"));
        char c = line[i];
        if (c == quote) {
            ++i;
            return Tok::str(std::move(text));
        }
        // An escape is taken as a unit, so an escaped quote lands in the default case and does not
        // close the literal.
        if (c == '\\') {
            if (i + 1 >= line.size()) return std::unexpected(syntax("unterminated string literal"));
            char e = line[i + 1];
            switch (e) {
                case '0':
                    text += '\0';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 't':
                    text += '\t';
                    break;
                default: {
                    // Any other character stands for itself, a multi-byte one included.
                    std::size_t j = i + 1;
                    // Only the new position matters here; the original bytes are copied, not the
                    // decoded value.
                    detail::decode_utf8(line, j);
                    text.append(line.substr(i + 1, j - (i + 1)));
                    i = j;
                    // Resumes the outer loop, bypassing the i += 2 below, which fits one-byte
                    // escapes only.
                    continue;
                }
            }
            i += 2;
            continue;
        }
        text += c;
        ++i;
    }
}

// Operators, longest first, with one character of look-ahead.
bool read_operator(std::string_view line, std::size_t& i, Kind& kind) {
    char c = line[i];
    // At the end of the line n is a NUL, which matches no second character, so a final < is read
    // as Lt.
    char n = i + 1 < line.size() ? line[i + 1] : '\0';
    auto two = [&](Kind k) {
        kind = k;
        i += 2;
        return true;
    };
    auto one = [&](Kind k) {
        kind = k;
        i += 1;
        return true;
    };
    switch (c) {
        case '*':
            return n == '*'   ? two(Kind::DoubleStar)
                   : n == '=' ? two(Kind::StarEq)
                              : one(Kind::Star);
        case '/':
            return n == '/'   ? two(Kind::DoubleSlash)
                   : n == '=' ? two(Kind::SlashEq)
                              : one(Kind::Slash);
        case '+':
            return n == '=' ? two(Kind::PlusEq) : one(Kind::Plus);
        case '-':
            return n == '=' ? two(Kind::MinusEq) : one(Kind::Minus);
        case '=':
            return n == '=' ? two(Kind::EqEq) : one(Kind::Assign);
        case '!':
            // A lone ! is refused with i and kind untouched, and lex_line reports it as an
            // unexpected character.
            return n == '=' ? two(Kind::NotEq) : false;
        case '<':
            return n == '=' ? two(Kind::LtEq) : one(Kind::Lt);
        case '>':
            return n == '=' ? two(Kind::GtEq) : one(Kind::Gt);
        case '%':
            return one(Kind::Percent);
        case '(':
            return one(Kind::LParen);
        case ')':
            return one(Kind::RParen);
        case '[':
            return one(Kind::LBracket);
        case ']':
            return one(Kind::RBracket);
        case ',':
            return one(Kind::Comma);
        case ':':
            return one(Kind::Colon);
        default:
            return false;
    }
}

// Expects i to be past the indentation and appends tokens straight to out. Tokens added before an
// error stay in out, but lex then discards the whole list.
std::expected<void, PyError> lex_line(std::string_view line, std::size_t i, std::vector<Tok>& out) {
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '#') {
            // A # inside a string never gets here, because read_string has already consumed it.
            break;
        } else if (is_digit(c) || (c == '.' && i + 1 < line.size() && is_digit(line[i + 1]))) {
            out.push_back(read_number(line, i));
        } else if (c == '"' || c == '\'') {
            auto tok = read_string(line, i);
            if (!tok) return std::unexpected(std::move(tok.error()));
            out.push_back(std::move(*tok));
        } else {
            std::size_t start = i;
            char32_t ch = detail::decode_utf8(line, i);
            if (is_word_start(ch)) {
                std::size_t end = i;
                while (end < line.size()) {
                    std::size_t next = end;
                    if (!is_word_char(detail::decode_utf8(line, next))) break;
                    end = next;
                }
                // Words such as if or def also come out as Name; no separate kind exists for them.
                out.push_back(Tok::name(std::string(line.substr(start, end - start))));
                i = end;
                continue;
            }
            // Decoding moved i past the character, so it is put back for read_operator, which
            // works on bytes. The decoded ch is kept for the error message, so a multi-byte
            // character is shown whole.
            i = start;
            Kind kind{};
            if (!read_operator(line, i, kind)) {
                std::string msg = "unexpected character '";
                detail::append_utf8(msg, ch);
                msg += '\'';
                return std::unexpected(syntax(std::move(msg)));
            }
            out.push_back(Tok::make(kind));
        }
    }
    return {};
}

}  // namespace

// Kinds with a payload print it in parentheses, as in Int(42) or Name("x"); the others print the
// bare name.
std::string debug(const Tok& tok) {
    std::string out = kind_names[static_cast<int>(tok.kind)];
    switch (tok.kind) {
        case Kind::Int:
            out += '(';
            out += std::to_string(tok.int_value);
            out += ')';
            break;
        case Kind::Float:
            out += '(';
            out += detail::float_debug(tok.float_value);
            out += ')';
            break;
        case Kind::Str:
        case Kind::Name:
            out += '(';
            out += detail::quoted(tok.text);
            out += ')';
            break;
        default:
            break;
    }
    return out;
}

// For "if x:", then an indented "y", the result is Name, Name, Colon, Newline, Indent, Name,
// Newline, Dedent, Eof. Empty source gives just Eof.
std::expected<std::vector<Tok>, PyError> lex(std::string_view source) {
    std::vector<Tok> out;
    // The base 0 is never popped, since no width is below it, so back() is always valid.
    std::vector<std::size_t> indents{0};
    std::size_t pos = 0;
    while (pos < source.size()) {
        std::size_t nl = source.find('\n', pos);
        std::string_view line =
            nl == std::string_view::npos ? source.substr(pos) : source.substr(pos, nl - pos);
        // Advanced before the line is examined, because blank lines take the continue below.
        pos = nl == std::string_view::npos ? source.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::size_t width = 0;
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            // A tab adds a flat 4 wherever it stands, so a space and a tab make 5.
            width += line[i] == '\t' ? 4 : 1;
            ++i;
        }
        // Blank and comment-only lines produce no tokens and leave the indentation stack alone,
        // whatever their own width.
        if (i == line.size() || line[i] == '#') continue;

        if (width > indents.back()) {
            indents.push_back(width);
            out.push_back(Tok::make(Kind::Indent));
        } else {
            // One Dedent is emitted for each closed level. With 0, 4, 8 open, width 0 gives two;
            // width 6 pops 8 and then fails the check below, because 4 is not 6.
            while (indents.back() > width) {
                indents.pop_back();
                out.push_back(Tok::make(Kind::Dedent));
            }
            if (indents.back() != width) {
                return std::unexpected(
                    syntax("unindent does not match any outer indentation level"));
            }
        }
        if (auto ok = lex_line(line, i, out); !ok) return std::unexpected(std::move(ok.error()));
        out.push_back(Tok::make(Kind::Newline));
    }
    // Closes blocks still open at the end of the source, so Indents and Dedents balance. Counting
    // starts at 1 because the base level had no Indent.
    for (std::size_t k = 1; k < indents.size(); ++k) out.push_back(Tok::make(Kind::Dedent));
    out.push_back(Tok::make(Kind::Eof));
    return out;
}

}  // namespace pyengine::lexer
