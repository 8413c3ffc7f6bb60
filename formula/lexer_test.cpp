/*
 * Checks the lexer through its public functions: token lists for accepted text, exact messages for
 * refused text, number limits, debug forms and token equality. Most tests walk a table of inputs
 * and expected results, and build the expected tokens with three small helpers. Comparisons rely
 * on the defaulted equality of `Tok`, so the unused fields must hold the same defaults that the
 * lexer leaves there.
 */
#include "formula/lexer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace formula::lexer {
namespace {

using K = Tok::Kind;
using namespace std::string_literals;

// The text stays empty, as in the Num tokens that `lex` pushes; anything else would break
// equality.
Tok num(double x) {
    return Tok{K::Num, x, {}};
}
Tok text(K k, std::string s) {
    return Tok{k, 0.0, std::move(s)};
}
Tok op(K k) {
    return Tok{k};
}

TEST(Lexer, TokenSequences) {
    struct Case {
        std::string_view input;
        std::vector<Tok> want;
    };
    // Several rows pin where one token ends and the next begins: "<>=" takes the longest operator
    // first and gives Ne and Eq, while "=>" gives Eq and Gt because = never joins what follows.
    // "''''" is a sheet name of one apostrophe.
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"1.", {num(1)}},
        {".5", {num(0.5)}},
        {"1e5", {num(100000)}},
        {"1E+5", {num(100000)}},
        {"1.e5", {num(100000)}},
        {"2.5E-3", {num(0.0025)}},
        {"2e3x", {num(2000), text(K::Ident, "x")}},
        {"$A$1", {text(K::Ident, "$A$1")}},
        {"a1", {text(K::Ident, "a1")}},
        {"my.name _x A1B2",
         {text(K::Ident, "my.name"), text(K::Ident, "_x"), text(K::Ident, "A1B2")}},
        {"Tbl[Col]x", {text(K::Ident, "Tbl[Col]"), text(K::Ident, "x")}},
        {"T[[#This Row],[Amount]]", {text(K::Ident, "T[[#This Row],[Amount]]")}},
        {R"("a""b")", {text(K::Str, "a\"b")}},
        {R"("")", {text(K::Str, "")}},
        {"\"h\xC3\xA9\nx\"", {text(K::Str, "h\xC3\xA9\nx")}},
        {"'O''Brien'!A1", {text(K::SheetName, "O'Brien"), op(K::Bang), text(K::Ident, "A1")}},
        {"''''", {text(K::SheetName, "'")}},
        {"'My Sheet'", {text(K::SheetName, "My Sheet")}},
        {"#DIV/0!", {text(K::ErrLit, "#DIV/0!")}},
        {"#N/Ax", {text(K::ErrLit, "#N/A"), text(K::Ident, "x")}},
        {"#REF!#NULL!", {text(K::ErrLit, "#REF!"), text(K::ErrLit, "#NULL!")}},
        {"<>", {op(K::Ne)}},
        {"<=", {op(K::Le)}},
        {"=>", {op(K::Eq), op(K::Gt)}},
        {"!=", {op(K::Bang), op(K::Eq)}},
        {"<>=", {op(K::Ne), op(K::Eq)}},
        {"+-*/^&%(),:=<>",
         {op(K::Plus), op(K::Minus), op(K::Star), op(K::Slash), op(K::Caret), op(K::Amp),
          op(K::Percent), op(K::LParen), op(K::RParen), op(K::Comma), op(K::Colon), op(K::Eq),
          op(K::Ne)}},
        {">=>", {op(K::Ge), op(K::Gt)}},
        {"-1", {op(K::Minus), num(1)}},
    };
    for (const auto& c : cases) {
        const auto got = lex(c.input);
        // The streamed error() is evaluated only when the assertion fails, which is exactly when
        // there is an error to read. Stopping here also protects the dereference below.
        ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.input;
    }
}

TEST(Lexer, Failures) {
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // "'''" and "''" differ on purpose: in the first, the second and third apostrophes form a
    // doubled pair and no closing one remains, while the second closes at once and is empty. The
    // offset in "1+#X" is 2, counted in bytes from the start of the text.
    const Case cases[] = {
        {"1e", R"(bad number "1e")"},
        {"1e+", R"(bad number "1e+")"},
        {"1.5.2", R"(bad number "1.5.2")"},
        {".", "unexpected character '.'"},
        {"A1 ; B1", "unexpected character ';'"},
        {"{1}", "unexpected character '{'"},
        {"\f", "unexpected character '\\u{c}'"},
        {"\xC2\xA0", "unexpected character '\xC2\xA0'"},
        {"\xE2\x82\xAC", "unexpected character '\xE2\x82\xAC'"},
        {"Tbl[Col", "unterminated table reference"},
        {"\"abc", "unterminated string"},
        {"'abc", "unterminated sheet name"},
        {"'''", "unterminated sheet name"},
        {"''!A1", "empty sheet name"},
        {"''", "empty sheet name"},
        {"#div/0!", "unknown error literal at 0"},
        {"1+#X", "unknown error literal at 2"},
    };
    for (const auto& c : cases) {
        const auto got = lex(c.input);
        ASSERT_FALSE(got.has_value()) << c.input;
        EXPECT_EQ(got.error(), c.message) << c.input;
    }
}

TEST(Lexer, HugeAndTinyNumbers) {
    const auto big = lex("1e999");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ((*big)[0].num, std::numeric_limits<double>::infinity());
    // Just above the largest double, about 1.8e308. `print_number` in the offset code writes
    // infinity as this literal, so it has to read back as infinity.
    const auto inf = lex("1E+309");
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(std::isinf((*inf)[0].num));
    const auto tiny = lex("1e-999");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ((*tiny)[0].num, 0.0);
    // 1e-310 alone is still representable, so it is the zeros after the point that push this below
    // the smallest double.
    const auto small = lex("0.000000000000000000001e-310");
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ((*small)[0].num, 0.0);
    // Two subnormals and the smallest normal double must come back exactly, not be flushed to zero
    // by the out-of-range path.
    for (const double x : {1e-310, 5e-324, 2.2250738585072014e-308}) {
        char buf[64];
        const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
        const auto sub = lex(std::string_view(buf, end));
        ASSERT_TRUE(sub.has_value());
        EXPECT_EQ((*sub)[0].num, x) << std::string_view(buf, end);
    }
    // Thirty digits exceed any 64-bit integer, but the text is read directly as a double and
    // rounds to the nearest one.
    const auto long_int = lex("123456789012345678901234567890");
    ASSERT_TRUE(long_int.has_value());
    EXPECT_EQ((*long_int)[0].num, 1.2345678901234568e29);
}

TEST(Lexer, DebugForms) {
    struct Case {
        Tok tok;
        std::string_view want;
    };
    // The s suffix on the Str row keeps the embedded zero byte; a plain literal would end there
    // when converted to a string. The apostrophe in the SheetName row stays unescaped because the
    // debug form delimits with double quotes.
    const Case cases[] = {
        {op(K::RParen), "RParen"},
        {num(3), "Num(3.0)"},
        {num(0.5), "Num(0.5)"},
        {num(1e16), "Num(1e16)"},
        {num(1.5e-5), "Num(1.5e-5)"},
        {num(123456.75), "Num(123456.75)"},
        {num(std::numeric_limits<double>::infinity()), "Num(inf)"},
        {text(K::Ident, "a\"b\\c"), R"(Ident("a\"b\\c"))"},
        {text(K::Str, "x\ny\t\r\0z"s), R"(Str("x\ny\t\r\0z"))"},
        {text(K::SheetName, "it's\x01"), R"(SheetName("it's\u{1}"))"},
        {text(K::ErrLit, "#N/A"), R"(ErrLit("#N/A"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug(c.tok), c.want);
    const Tok paren = op(K::RParen);
    EXPECT_EQ(debug(&paren), "Some(RParen)");
    EXPECT_EQ(debug(nullptr), "None");
}

// Equal text under different kinds must differ, as must texts that differ only in case.
TEST(Lexer, EqualityComparesKindAndPayload) {
    EXPECT_EQ(op(K::RParen), op(K::RParen));
    EXPECT_NE(op(K::RParen), op(K::LParen));
    EXPECT_EQ(num(2), num(2));
    EXPECT_NE(num(2), num(3));
    EXPECT_NE(text(K::Str, "a"), text(K::Ident, "a"));
    EXPECT_NE(text(K::Str, "a"), text(K::Str, "A"));
}

}  // namespace
}  // namespace formula::lexer
