/*
 * Turns formula text into a token list in one left-to-right pass, and writes tokens, texts and
 * numbers in a debug form for messages. `lex` chooses a branch from the byte at the current
 * position, sometimes with the next one or two. Each branch either moves the position past what it
 * took or ends the call with a message, so the loop cannot stall and tokens gathered before a
 * failure are dropped. Quoted literals go through `read_quoted` and numbers through `read_number`,
 * while the messages borrow `debug_text` and `append_escaped` from the debug side. No state
 * outlives a call.
 */
#include "formula/lexer.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "sheet-model/unicode.hpp"

namespace formula::lexer {

namespace {

using Kind = Tok::Kind;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One code point of UTF-8 at i; an invalid or truncated sequence yields its
// first byte alone, flagged, so that messages stay readable for any input.
struct CodePoint {
    // For an invalid sequence this is the raw byte value, not a code point, so check `valid`
    // before interpreting it.
    uint32_t cp;
    // Bytes to step over; it is at least 1 even for invalid input, which is what lets loops over a
    // text end.
    size_t len;
    bool valid;
};

CodePoint decode(std::string_view s, size_t i) {
    const auto d = sheet_model::unicode::decode_utf8(s, i);
    // The cast through unsigned char keeps a byte such as 0xFF at 255; a plain signed char would
    // widen to 0xFFFFFFFF and print as eight hex digits. The caller must pass i below s.size().
    if (d.length == 0) return {static_cast<unsigned char>(s[i]), 1, false};
    return {d.code_point, d.length, true};
}

// Lower-case hexadecimal with at least `width` digits.
void append_hex(std::string& out, uint32_t v, int width) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    // Zeros go in first because to_chars writes no padding: 0xC with width 2 becomes "0c", with
    // width 1 just "c". A 32-bit value needs at most 8 digits, so the buffer cannot run out.
    for (auto n = r.ptr - buf; n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

void append_utf8(std::string& out, std::string_view s, size_t i, size_t len) {
    out.append(s.substr(i, len));
}

// Escapes one code point the way the debug form does; `quote` is the
// delimiter that needs a backslash (" for texts, ' for characters).
void append_escaped(std::string& out, std::string_view s, size_t i, const CodePoint& c,
                    char quote) {
    if (!c.valid) {
        out += "\\x";
        append_hex(out, c.cp, 2);
        return;
    }
    switch (c.cp) {
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\0':
            out += "\\0";
            return;
        case '\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    // Only the delimiter in use is escaped, so an apostrophe inside a double-quoted text stays
    // bare.
    if (c.cp == static_cast<uint32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) {
        out += "\\u{";
        append_hex(out, c.cp, 1);
        out += '}';
        return;
    }
    append_utf8(out, s, i, c.len);
}

// Reads the decimal text of a number literal: digits with at most one
// point, a digit on at least one side of it, and an exponent with digits.
std::optional<double> read_number(std::string_view t) {
    size_t i = 0;
    size_t mantissa_digits = 0;
    bool point = false;
    for (; i < t.size() && (is_digit(t[i]) || t[i] == '.'); ++i) {
        if (t[i] == '.') {
            // A second point fails the whole literal: `lex` hands over "1.5.2" in one piece, so
            // the message can show all of it.
            if (point) return std::nullopt;
            point = true;
        } else {
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return std::nullopt;
    // The character that stopped the loop above is skipped as the exponent letter without a check,
    // so the caller must make sure it is e or E, as `lex` does. "1e" and "1e+" then run out of
    // text and are refused.
    if (i < t.size()) {  // exponent
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i == t.size()) return std::nullopt;
        for (; i < t.size(); ++i) {
            if (!is_digit(t[i])) return std::nullopt;
        }
    }
    double value = 0.0;
    // from_chars takes explicit bounds and ignores the locale, which matters because `t` is a view
    // into a longer formula with no terminator after the number.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: infinity or zero, as the nearest
        // float would be. Decide by the decimal exponent of the first
        // significant digit, which is far from zero whenever this happens.
        int64_t lead = 0;  // power of ten of the first nonzero digit, before the exponent
        // Leading zeros must not count as integer digits: "00123" gives int_digits 3 and so lead
        // 2.
        bool found = false;
        int64_t int_digits = 0;
        size_t k = 0;
        for (; k < t.size() && is_digit(t[k]); ++k) {
            if (found || t[k] != '0') {
                found = true;
                ++int_digits;
            }
        }
        if (found) {
            lead = int_digits - 1;
        } else if (k < t.size() && t[k] == '.') {
            // With no nonzero integer digit, each zero after the point lowers the power by one:
            // "0.001" starts at -1 and ends at -3.
            lead = -1;
            for (++k; k < t.size() && t[k] == '0'; ++k) --lead;
        }
        int64_t exp = 0;
        const size_t e = t.find_first_of("eE");
        if (e != std::string_view::npos) {
            size_t d = e + 1;
            const bool neg = d < t.size() && t[d] == '-';
            if (d < t.size() && (t[d] == '+' || t[d] == '-')) ++d;
            for (; d < t.size(); ++d) {
                // Digits stop being added once the value reaches a billion, so an exponent of any
                // length stays below ten billion and cannot overflow the 64-bit integer.
                if (exp < 1'000'000'000) exp = exp * 10 + (t[d] - '0');
            }
            if (neg) exp = -exp;
        }
        // "1e999" gives 0 + 999 and becomes infinity; "0.001e-400" gives -3 - 400 and becomes
        // zero. No sign needs handling, as a leading minus is a token of its own.
        return lead + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // Requiring `end` to be the end of the text refuses a literal that was only partly read.
    if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return value;
}

// Covers characters that form a token alone whatever follows. Those that need lookahead or start a
// longer token (<, >, #, quotes) are handled earlier in `lex`; nothing returned here means the
// character is not allowed.
std::optional<Kind> single_char(char c) {
    switch (c) {
        case '!':
            return Kind::Bang;
        case '%':
            return Kind::Percent;
        case '&':
            return Kind::Amp;
        case '(':
            return Kind::LParen;
        case ')':
            return Kind::RParen;
        case '*':
            return Kind::Star;
        case '+':
            return Kind::Plus;
        case ',':
            return Kind::Comma;
        case '-':
            return Kind::Minus;
        case '/':
            return Kind::Slash;
        case ':':
            return Kind::Colon;
        case '=':
            return Kind::Eq;
        case '^':
            return Kind::Caret;
        default:
            return std::nullopt;
    }
}

// The number stays 0.0 because token equality compares every field, including those a kind does
// not use.
Tok with_text(Kind kind, std::string text) {
    return Tok{kind, 0.0, std::move(text)};
}

// Reads a literal delimited by `quote` from just after the opening one; a
// doubled delimiter stands for one. Returns the content and the position
// after the closing delimiter, or nothing at the end of the text.
std::optional<std::pair<std::string, size_t>> read_quoted(std::string_view t, size_t i,
                                                          char quote) {
    std::string out;
    while (i < t.size()) {
        if (t[i] == quote) {
            // The doubled delimiter must be tested before closing. For "a""b" the scan adds a,
            // sees two quotes, adds one and jumps both, adds b, then closes on the last quote.
            if (i + 1 < t.size() && t[i + 1] == quote) {
                out += quote;
                i += 2;
                continue;
            }
            return std::pair{std::move(out), i + 1};
        }
        out += t[i++];
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<Tok>, std::string> lex(std::string_view t) {
    std::vector<Tok> toks;
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        // Spacing separates tokens but leaves none behind, so "A1 B1" gives two adjacent Ident
        // tokens. Other blanks, such as a form feed or a no-break space, fall through to the
        // unexpected character message.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            auto lit = read_quoted(t, i + 1, '"');
            if (!lit) return std::unexpected("unterminated string");
            toks.push_back(with_text(Kind::Str, std::move(lit->first)));
            i = lit->second;
        } else if (c == '\'') {
            // The empty name is checked at the first closing apostrophe, so that
            // '''' is the one-character name made of an apostrophe.
            if (i + 1 < t.size() && t[i + 1] == '\'' && !(i + 2 < t.size() && t[i + 2] == '\'')) {
                return std::unexpected("empty sheet name");
            }
            auto lit = read_quoted(t, i + 1, '\'');
            if (!lit) return std::unexpected("unterminated sheet name");
            toks.push_back(with_text(Kind::SheetName, std::move(lit->first)));
            i = lit->second;
        } else if (c == '#') {
            const std::string_view rest = t.substr(i);
            bool matched = false;
            for (std::string_view lit : ERROR_LITERALS) {
                // Matching is by prefix and case-sensitive: "#N/Ax" gives the literal "#N/A" and
                // then the name x, while "#div/0!" fails. No literal is a prefix of another, so
                // their order does not change the result.
                if (rest.starts_with(lit)) {
                    toks.push_back(with_text(Kind::ErrLit, std::string(lit)));
                    i += lit.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) return std::unexpected("unknown error literal at " + std::to_string(i));
        } else if (is_digit(c) || (c == '.' && i + 1 < t.size() && is_digit(t[i + 1]))) {
            size_t j = i;
            while (j < t.size() && (is_digit(t[j]) || t[j] == '.')) ++j;
            // An e directly after the digits always belongs to the number, even with no digits
            // behind it, so "1e" is a bad number and not 1 followed by a name. In "2e3x" the scan
            // stops at x, which starts a new token.
            if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
                ++j;
                if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
                while (j < t.size() && is_digit(t[j])) ++j;
            }
            const std::string_view text = t.substr(i, j - i);
            const auto value = read_number(text);
            if (!value) return std::unexpected("bad number " + debug_text(text));
            toks.push_back(Tok{Kind::Num, *value, {}});
            i = j;
        } else if (is_letter(c) || c == '$' || c == '_') {
            size_t j = i + 1;
            while (j < t.size() && (is_letter(t[j]) || is_digit(t[j]) || t[j] == '$' ||
                                    t[j] == '.' || t[j] == '_')) {
                ++j;
            }
            if (j < t.size() && t[j] == '[') {
                // A table reference keeps its brackets, nested ones included.
                size_t depth = 0;
                // The first pass sees the opening bracket and raises depth to 1, so the decrement
                // cannot go below zero. "T[[#This Row],[Amount]]" runs through depths 1, 2, 1, 2,
                // 1, 0 and stops on the last bracket.
                for (;;) {
                    if (j == t.size()) return std::unexpected("unterminated table reference");
                    if (t[j] == '[') ++depth;
                    if (t[j] == ']' && --depth == 0) break;
                    ++j;
                }
                // Steps over the closing bracket and ends the token there, so in "Tbl[Col]x" the x
                // becomes a separate Ident.
                ++j;
            }
            toks.push_back(with_text(Kind::Ident, std::string(t.substr(i, j - i))));
            i = j;
        } else if (c == '<') {
            // The two-character operators are tried first; otherwise "<=" would come out as Lt and
            // Eq.
            if (i + 1 < t.size() && t[i + 1] == '=') {
                toks.push_back({Kind::Le});
                i += 2;
            } else if (i + 1 < t.size() && t[i + 1] == '>') {
                toks.push_back({Kind::Ne});
                i += 2;
            } else {
                toks.push_back({Kind::Lt});
                ++i;
            }
        } else if (c == '>') {
            if (i + 1 < t.size() && t[i + 1] == '=') {
                toks.push_back({Kind::Ge});
                i += 2;
            } else {
                toks.push_back({Kind::Gt});
                ++i;
            }
        } else if (auto kind = single_char(c)) {
            toks.push_back({*kind});
            ++i;
        } else {
            std::string shown = "'";
            // Decoding the whole code point shows a multi-byte character such as the euro sign in
            // full instead of its first byte.
            append_escaped(shown, t, i, decode(t, i), '\'');
            shown += '\'';
            return std::unexpected("unexpected character " + shown);
        }
    }
    return toks;
}

std::string debug_number(double x) {
    // NaN and infinity must leave before the range test and the exponent handling below, which
    // expect a finite value.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[64];
    const double mag = std::fabs(x);
    // Zero is kept out of the scientific form although it is below 1e-4, so it prints as 0.0. Both
    // limits lean the same way: 1e16 is scientific, 0.0001 is still fixed.
    if (mag != 0.0 && (mag >= 1e16 || mag < 1e-4)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
        // to_chars writes 1.5e-05 and 1e+16; the debug form has no plus sign
        // and no leading zeros in the exponent.
        std::string s(buf, r.ptr);
        const size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        // A view into `s`, which must stay alive and unchanged until the exponent is copied out.
        // For 1.5e-05 it holds "-05": the sign is copied, then removed, then the zero is dropped,
        // leaving 1.5e-5.
        std::string_view exp = std::string_view(s).substr(e + 1);
        std::string out = mant + "e";
        if (exp.front() == '-') out += '-';
        if (exp.front() == '+' || exp.front() == '-') exp.remove_prefix(1);
        while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
        out += exp;
        return out;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // Whole numbers get ".0", so 3 prints as 3.0.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

std::string debug_text(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const CodePoint c = decode(text, i);
        append_escaped(out, text, i, c, '"');
        i += c.len;
    }
    out += '"';
    return out;
}

std::string debug(const Tok& tok) {
    // With no default case, a compiler can warn when a new kind is not listed here. The final "?"
    // is reached only by a value that is none of the enumerators.
    switch (tok.kind) {
        case Kind::Num:
            return "Num(" + debug_number(tok.num) + ")";
        case Kind::Str:
            return "Str(" + debug_text(tok.text) + ")";
        case Kind::Ident:
            return "Ident(" + debug_text(tok.text) + ")";
        case Kind::SheetName:
            return "SheetName(" + debug_text(tok.text) + ")";
        case Kind::ErrLit:
            return "ErrLit(" + debug_text(tok.text) + ")";
        case Kind::Bang:
            return "Bang";
        case Kind::Plus:
            return "Plus";
        case Kind::Minus:
            return "Minus";
        case Kind::Star:
            return "Star";
        case Kind::Slash:
            return "Slash";
        case Kind::Caret:
            return "Caret";
        case Kind::Amp:
            return "Amp";
        case Kind::Percent:
            return "Percent";
        case Kind::LParen:
            return "LParen";
        case Kind::RParen:
            return "RParen";
        case Kind::Comma:
            return "Comma";
        case Kind::Colon:
            return "Colon";
        case Kind::Eq:
            return "Eq";
        case Kind::Ne:
            return "Ne";
        case Kind::Lt:
            return "Lt";
        case Kind::Le:
            return "Le";
        case Kind::Gt:
            return "Gt";
        case Kind::Ge:
            return "Ge";
    }
    return "?";
}

std::string debug(const Tok* tok) {
    return tok ? "Some(" + debug(*tok) + ")" : "None";
}

}  // namespace formula::lexer
