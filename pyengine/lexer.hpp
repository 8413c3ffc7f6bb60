// Script lexer: cuts the source of a script module into tokens for the parser.
//
// It works line by line, turning indentation into Indent and Dedent tokens
// with a stack of widths (a tab counts 4, a blank 1), ends every line that
// holds code with Newline and the text with Eof. It knows no keywords (if,
// def, True come out as names) and keeps no positions; brackets do not join
// lines and there is no line continuation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pyengine/value.hpp"

namespace pyengine::lexer {

struct Tok {
    enum class Kind : std::uint8_t {
        Newline,
        Indent,
        Dedent,
        Eof,
        Int,
        Float,
        Str,
        Name,
        Plus,
        Minus,
        Star,
        Slash,
        DoubleSlash,
        Percent,
        DoubleStar,
        Assign,
        EqEq,
        NotEq,
        Lt,
        LtEq,
        Gt,
        GtEq,
        PlusEq,
        MinusEq,
        StarEq,
        SlashEq,
        LParen,
        RParen,
        LBracket,
        RBracket,
        Comma,
        Colon,
    };

    Kind kind = Kind::Eof;
    std::int64_t int_value = 0;  // Int
    double float_value = 0.0;    // Float
    std::string text;            // Str (escapes resolved) and Name

    static Tok make(Kind k) { return Tok{k, 0, 0.0, {}}; }
    static Tok integer(std::int64_t i) { return Tok{Kind::Int, i, 0.0, {}}; }
    static Tok floating(double f) { return Tok{Kind::Float, 0, f, {}}; }
    static Tok str(std::string s) { return Tok{Kind::Str, 0, 0.0, std::move(s)}; }
    static Tok name(std::string s) { return Tok{Kind::Name, 0, 0.0, std::move(s)}; }

    // Same kind and same payload (floats compared bit for bit).
    bool operator==(const Tok& other) const;
};

// The variant's name alone for payload-free tokens (RParen, Newline), else the
// name with the payload: Int(7), Float(1.5), Float(1e16), Name("x"), Str("a\"b").
[[nodiscard]] std::string debug(const Tok& tok);

// Tokenises a whole source text. Fails with a SyntaxError: "unindent does not
// match any outer indentation level", "unterminated string literal" or
// "unexpected character '{}'". No tokens are returned with an error.
[[nodiscard]] std::expected<std::vector<Tok>, value::PyError> lex(std::string_view source);

namespace detail {
// Shortest round-trip form with at least one decimal digit, in exponent form
// from 1e16 up and below 1e-4: 1.0, 0.5, 1e16, 1.5e-5.
[[nodiscard]] std::string float_debug(double f);
// The text in double quotes with ", \ and control characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);
// Decodes one UTF-8 scalar at s[i], advancing i. A byte that starts no
// well-formed sequence (a stray continuation byte, C0, C1, F5 to FF, the
// start of an overlong form, a surrogate or a value past U+10FFFF, or a
// sequence cut short) is one character on its own and decodes to U+FFFD.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_space(std::string_view s);
}  // namespace detail

}  // namespace pyengine::lexer
