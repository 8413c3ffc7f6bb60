// Formula tokens and the lexer that cuts formula text (without its leading
// "=") into them. The lexer reads bytes: outside string literals and quoted
// sheet names only ASCII has a meaning. Tokens carry no position; the parser
// counts tokens in its messages, so the whole list is built before parsing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formula::lexer {

struct Tok {
    enum class Kind : uint8_t {
        Num,        // num
        Str,        // text: string literal content, "" reduced to "
        Ident,      // text as written: names, references, functions, Table[Col]
        SheetName,  // text: quoted sheet name, '' reduced to '
        Bang,       // !
        ErrLit,     // text: one of the error literals, e.g. "#N/A"
        Plus,
        Minus,
        Star,
        Slash,
        Caret,
        Amp,
        Percent,
        LParen,
        RParen,
        Comma,
        Colon,
        Eq,
        Ne,
        Lt,
        Le,
        Gt,
        Ge,
    };

    Kind kind = Kind::Num;
    double num = 0.0;  // Num only
    std::string text;  // Str, Ident, SheetName, ErrLit only

    Tok() = default;
    Tok(Kind k, double n = 0.0, std::string t = {}) : kind(k), num(n), text(std::move(t)) {}

    // Same kind and equal payload; payload-free kinds equal themselves.
    friend bool operator==(const Tok&, const Tok&) = default;
};

// The error literals in the order the lexer tries them.
inline constexpr std::string_view ERROR_LITERALS[] = {
    "#DIV/0!", "#VALUE!", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#N/A", "#CIRC!", "#ERROR!",
};

// Tokens of a formula text in order, or the first failure's message:
// "unterminated string", "unterminated sheet name", "empty sheet name",
// "unknown error literal at {byte}", "bad number \"{text}\"",
// "unterminated table reference", "unexpected character '{c}'".
[[nodiscard]] std::expected<std::vector<Tok>, std::string> lex(std::string_view text);

// The end of a section of formula text that starts at byte `i` (its opening
// byte) and is taken whole by text rewriters: a string ("..." with "" inside),
// a quoted sheet name ('...' with ''), brackets (nested, as in table
// references, strings inside them skipped) or braces; the end of the text
// when it is not closed.
[[nodiscard]] size_t section_end(std::string_view text, size_t i);

// Debug form of a token for parser messages: RParen, Num(3.0), Ident("a1").
[[nodiscard]] std::string debug(const Tok& tok);

// Debug form of a token that may be missing: Some(RParen), or None.
[[nodiscard]] std::string debug(const Tok* tok);

// A text in double quotes with quotes, backslashes and control characters
// escaped, as the parser's messages show sheet names and words.
[[nodiscard]] std::string debug_text(std::string_view text);

// A 64-bit float as the debug form writes it: 3.0, 0.5, 1e16, 1.5e-5.
[[nodiscard]] std::string debug_number(double x);

}  // namespace formula::lexer
