/*
 * Checks the lexer through tables of source text and expected output. The helper lexed turns a
 * token list or an error into one string, so that a row can state a whole result, Newline and Eof
 * included, as text. That text comes from debug, whose own number and escape forms are pinned by
 * the last test; a change there can break rows in the other tables. The UTF-8 decoder is tested
 * directly, on raw bytes, since a token stream would not show where each character ends.
 */
#include "pyengine/lexer.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>

namespace pyengine::lexer {
namespace {

// Tokens joined by blanks in their debug form, or "error: message".
std::string lexed(std::string_view src) {
    auto toks = lex(src);
    if (!toks) {
        // Checked here so that each row expecting an error also proves its kind; the string that
        // is compared carries the message alone.
        EXPECT_EQ(toks.error().kind, value::PyErrorKind::SyntaxError);
        return "error: " + toks.error().message;
    }
    std::string out;
    for (const auto& t : *toks) {
        if (!out.empty()) out += ' ';
        out += debug(t);
    }
    return out;
}

TEST(Lexer, TokenStreams) {
    struct Case {
        std::string_view src;
        std::string_view want;
    };
    // Several rows fix where one token stops. "1.2.3" reads 1.2 and then .3, "1e5" is Int(1) and a
    // name because source numbers take no exponent, and "**=" has no token of its own, so it
    // splits into DoubleStar and Assign. An integer past the 64-bit range becomes a Float, while
    // 9223372036854775807 still fits.
    const Case cases[] = {
        {"", "Eof"},
        {"\n  \n# only a comment\n\t\n", "Eof"},
        {"x = 1\n", "Name(\"x\") Assign Int(1) Newline Eof"},
        {"x = 1", "Name(\"x\") Assign Int(1) Newline Eof"},
        {"  x", "Indent Name(\"x\") Newline Dedent Eof"},
        {"def f():\n    return 1\n",
         "Name(\"def\") Name(\"f\") LParen RParen Colon Newline Indent Name(\"return\") Int(1) "
         "Newline Dedent Eof"},
        {"a\n    b\n        c\nd\n",
         "Name(\"a\") Newline Indent Name(\"b\") Newline Indent Name(\"c\") Newline Dedent Dedent "
         "Name(\"d\") Newline Eof"},
        // a blank then a tab measures 5, like five blanks
        {"a\n \tb\n     c\n",
         "Name(\"a\") Newline Indent Name(\"b\") Newline Name(\"c\") Newline Dedent Eof"},
        {"a\n\tb\n    c\n",
         "Name(\"a\") Newline Indent Name(\"b\") Newline Name(\"c\") Newline Dedent Eof"},
        {"a\n    b\n\n  # note\n    c # trailing\n",
         "Name(\"a\") Newline Indent Name(\"b\") Newline Name(\"c\") Newline Dedent Eof"},
        {"x = 1\r\ny\r\n", "Name(\"x\") Assign Int(1) Newline Name(\"y\") Newline Eof"},
        {"1_000 1.5 .5 1.", "Int(1000) Float(1.5) Float(0.5) Float(1.0) Newline Eof"},
        {"1.2.3", "Float(1.2) Float(0.3) Newline Eof"},
        {"99999999999999999999", "Float(1e20) Newline Eof"},
        {"9223372036854775807", "Int(9223372036854775807) Newline Eof"},
        {"007 1e5", "Int(7) Int(1) Name(\"e5\") Newline Eof"},
        {"'say \"hi\"' \"a\\nb\" 'it\\'s' '\\\\'",
         "Str(\"say \\\"hi\\\"\") Str(\"a\\nb\") Str(\"it's\") Str(\"\\\\\") Newline Eof"},
        {"\"\"\"x\"\"\"", "Str(\"\") Str(\"x\") Str(\"\") Newline Eof"},
        {"a**=2", "Name(\"a\") DoubleStar Assign Int(2) Newline Eof"},
        {"a//=2", "Name(\"a\") DoubleSlash Assign Int(2) Newline Eof"},
        {"+ - * / // % ** = == != < <= > >= += -= *= /= ( ) [ ] , :",
         "Plus Minus Star Slash DoubleSlash Percent DoubleStar Assign EqEq NotEq Lt LtEq Gt GtEq "
         "PlusEq MinusEq StarEq SlashEq LParen RParen LBracket RBracket Comma Colon Newline Eof"},
        {"[1,\n 2]", "LBracket Int(1) Comma Newline Indent Int(2) RBracket Newline Dedent Eof"},
        {"héllo_1 ñ２ _x", "Name(\"héllo_1\") Name(\"ñ２\") Name(\"_x\") Newline Eof"},
        {"0.00001 123456789.5", "Float(1e-5) Float(123456789.5) Newline Eof"},
    };
    for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.want) << c.src;
}

TEST(Lexer, Failures) {
    struct Case {
        std::string_view src;
        std::string_view want;
    };
    // In the first row the open widths are 0, 4 and 8. The last line measures 2, which lies below
    // 4 but is not 0, so no open level matches.
    const Case cases[] = {
        {"a\n    b\n        c\n  d\n",
         "error: unindent does not match any outer indentation level"},
        {"x = 'abc\n", "error: unterminated string literal"},
        {"x = 'abc\\", "error: unterminated string literal"},
        {"x.y", "error: unexpected character '.'"},
        {"!", "error: unexpected character '!'"},
        {"a; b", "error: unexpected character ';'"},
        {"x = {}", "error: unexpected character '{'"},
        {"a\fb", "error: unexpected character '\f'"},
    };
    for (const auto& c : cases) EXPECT_EQ(lexed(c.src), c.want) << c.src;
}

TEST(Lexer, DecodesUtf8) {
    struct Case {
        std::string_view bytes;
        std::string_view want;  // the decoded characters
    };
    // Literals such as "\xE2\x82" "a" are split because a hex escape takes in every hex digit that
    // follows, and the letter a is one.
    const Case cases[] = {
        {"a", "U+61"},
        {"\xC3\xA9", "U+E9"},
        {"\xE2\x82\xAC", "U+20AC"},
        {"\xF0\x9F\x98\x80", "U+1F600"},
        {"\xF4\x8F\xBF\xBF", "U+10FFFF"},
        // Each byte that starts no well-formed sequence is a character of its own.
        {"\xF8\x80\x80", "U+FFFD U+FFFD U+FFFD"},
        {"\xF5\x80\x80\x80", "U+FFFD U+FFFD U+FFFD U+FFFD"},
        {"\xFF\xFE", "U+FFFD U+FFFD"},
        {"\xF4\x90\x80\x80", "U+FFFD U+FFFD U+FFFD U+FFFD"},
        {"\xC0\x80", "U+FFFD U+FFFD"},
        {"\xC1\xBF", "U+FFFD U+FFFD"},
        {"\xE0\x80\x80", "U+FFFD U+FFFD U+FFFD"},
        {"\xED\xA0\x80", "U+FFFD U+FFFD U+FFFD"},
        {"\xE2\x82", "U+FFFD U+FFFD"},
        {"\xE2\x82"
         "a",
         "U+FFFD U+FFFD U+61"},
        {"\x80"
         "a",
         "U+FFFD U+61"},
    };
    for (const auto& c : cases) {
        std::string got;
        // The loop has no step of its own: decode_utf8 moves i, and must move it by at least one
        // byte for the loop to end.
        for (std::size_t i = 0; i < c.bytes.size();) {
            char buf[16];
            auto res = std::to_chars(buf, buf + sizeof buf,
                                     static_cast<unsigned>(detail::decode_utf8(c.bytes, i)), 16);
            if (!got.empty()) got += ' ';
            got += "U+";
            // to_chars writes lower-case digits and no terminating zero, so the copy stops at
            // res.ptr and raises each digit to match the table.
            for (char* p = buf; p != res.ptr; ++p) got += static_cast<char>(std::toupper(*p));
        }
        // Reports the row's index, as the bytes may not be printable. The subtraction needs c to
        // be a reference into cases, not a copy.
        EXPECT_EQ(got, c.want) << "case " << &c - cases;
    }
}

TEST(Lexer, DebugForms) {
    // 1e16 is the first value shown in exponent form, and 0.0001 below is the smallest power of
    // ten still written out.
    EXPECT_EQ(debug(Tok::floating(1e16)), "Float(1e16)");
    EXPECT_EQ(debug(Tok::floating(1.5e-5)), "Float(1.5e-5)");
    EXPECT_EQ(debug(Tok::floating(0.0001)), "Float(0.0001)");
    EXPECT_EQ(debug(Tok::floating(3.0)), "Float(3.0)");
    EXPECT_EQ(debug(Tok::floating(0.0)), "Float(0.0)");
    // The length is given because the text ends in a real zero byte, which a plain C string would
    // lose.
    EXPECT_EQ(debug(Tok::str(std::string("a\tb\x01\0", 5))), "Str(\"a\\tb\\u{1}\\0\")");
    EXPECT_EQ(debug(Tok::name("x")), "Name(\"x\")");
}

}  // namespace
}  // namespace pyengine::lexer
