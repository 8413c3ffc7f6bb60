/*
 * Checks the parser through text: a script runs through the lexer and parse, and the resulting
 * statements, or the error message, come back as one string to compare with the expected one. The
 * printed tree has explicit parentheses and braces, so wrong grouping or block structure shows up
 * as a plain string difference. Two tests work differently: one hands parse a token list of its
 * own, and the other generates very long or deeply nested scripts to reach the parser's limits.
 */
#include "pyengine/parser.hpp"

#include <gtest/gtest.h>

namespace pyengine::parser {
namespace {

// The statements in their printed form joined by " | ", or "error: message".
std::string parsed(const std::string& src) {
    auto toks = lexer::lex(src);
    if (!toks) return "lex error: " + toks.error().message;
    auto stmts = parse(std::move(*toks));
    if (!stmts) {
        // Checking the kind here makes every failing case prove it is a SyntaxError. EXPECT does
        // not stop the function, so the message still reaches the caller's comparison.
        EXPECT_EQ(stmts.error().kind, value::PyErrorKind::SyntaxError);
        return "error: " + stmts.error().message;
    }
    std::string out;
    for (const auto& s : *stmts) {
        if (!out.empty()) out += " | ";
        out += ast::to_string(s);
    }
    return out;
}

TEST(Parser, Statements) {
    struct Case {
        std::string src;
        std::string want;
    };
    // "and = 3" is an assignment because and counts as a keyword only after a complete operand.
    // "(f)(1)" prints as f(1) because parentheses add no node, which also lets it pass the rule
    // that a call target is a name.
    const Case cases[] = {
        {"", ""},
        {"\n\n# c\nx = 1\n\n\ny = 2\n", "x = 1 | y = 2"},
        {"if a:\n    x = 1\nelif b:\n    x = 2\n\nelif c:\n    x = 3\nelse:\n    x = 4\n",
         "if a { x = 1 } elif b { x = 2 } elif c { x = 3 } else { x = 4 }"},
        {"while x < 3:\n    x += 1\n    break\n", "while (x < 3) { x += 1; break }"},
        {"for i in range(3):\n    continue\n", "for i in range(3) { continue }"},
        {"def f(a, b):\n    return a\n", "def f(a, b) { return a }"},
        {"def g():\n    return\n", "def g() { return }"},
        {"x[0][1] = 5", "x[0][1] = 5"},
        {"x[i] -= 2\ny *= 3\nz /= 4", "x[i] -= 2 | y *= 3 | z /= 4"},
        {"pass", "pass"},
        {"and = 3", "and = 3"},
        {"f()", "f()"},
        {"[1, 2,]", "[1, 2]"},
        {"f(a, b,)", "f(a, b)"},
        {"[]", "[]"},
        {"(f)(1)", "f(1)"},
        {"if x:\n    if y:\n        z = 1\n    w = 2\n", "if x { if y { z = 1 }; w = 2 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parser, Precedence) {
    struct Case {
        std::string src;
        std::string want;
    };
    // In -x ** 2 the minus takes a whole unary, power included, so the power binds first. The
    // right side of ** is a unary too, which allows 2 ** -1 and groups a ** b ** c to the right. a
    // < b < c stays one chained comparison.
    const Case cases[] = {
        {"1 + 2 * 3 ** 2", "(1 + (2 * (3 ** 2)))"},
        {"-x ** 2", "(-(x ** 2))"},
        {"a - b - c", "((a - b) - c)"},
        {"not a or b", "((not a) or b)"},
        {"not not x", "(not (not x))"},
        {"not a == b", "(not (a == b))"},
        {"a < b < c", "(a < b < c)"},
        {"a or b and c", "(a or (b and c))"},
        {"a ** b ** c", "(a ** (b ** c))"},
        {"2 ** -1", "(2 ** (-1))"},
        {"a // b % c / d", "(((a // b) % c) / d)"},
        {"f(x)[0][1]", "f(x)[0][1]"},
        {"x[0] ** 2", "(x[0] ** 2)"},
        {"+True", "(+True)"},
        {"None", "None"},
        {"'a\"b'", "\"a\\\"b\""},
        {"1.5", "1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parser, Failures) {
    struct Case {
        std::string src;
        std::string want;
    };
    // Some messages depend on the order of work. "f(x) = )" reports the stray token, not the bad
    // target, because the right side is parsed before the left is checked. A leading else is read
    // as a plain name, hence the complaint about the colon. "x = " meets a Newline that its text
    // lacks, because the lexer supplies one.
    const Case cases[] = {
        {"if x:\n", "error: expected Indent, found Eof"},
        {"if x:\ny = 1\n", "error: expected Indent, found Name(\"y\")"},
        {"if x: y\n", "error: expected Newline, found Name(\"y\")"},
        {"else:\n    pass\n", "error: expected Newline, found Colon"},
        {"[1 2]", "error: expected RBracket, found Int(2)"},
        {"f(x) = 1", "error: cannot assign to this expression"},
        {"3 = x", "error: cannot assign to this expression"},
        {"True = 1", "error: cannot assign to this expression"},
        {"3 += x", "error: cannot assign to this expression"},
        {"f(x) = )", "error: unexpected token RParen"},
        {"return 1, 2", "error: expected Newline, found Comma"},
        {"def f:\n    pass\n", "error: expected LParen, found Colon"},
        {"def f(a,):\n    pass\n", "error: expected a name, found RParen"},
        {"for (i) in x:\n    pass\n", "error: expected a name, found LParen"},
        {"for i of x:\n    pass\n", "error: expected 'in' in for-statement"},
        {"(1, 2)", "error: expected RParen, found Comma"},
        {"f(x=1)", "error: expected RParen, found Assign"},
        {"a = b = 1", "error: expected Newline, found Assign"},
        {"f(1)(2)", "error: call target must be a name"},
        {"x[0](1)", "error: call target must be a name"},
        {"x[1:2]", "error: expected RBracket, found Colon"},
        {"x = ", "error: unexpected token Newline"},
        {"1 +", "error: unexpected token Newline"},
        {"x = 'a' +", "error: unexpected token Newline"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.src), c.want) << c.src;
}

TEST(Parser, EmptyBlockAtEndFailsAsIndentedBlock) {
    // Only a Dedent can follow an Indent directly, and the lexer never makes
    // that pair, so feed the tokens directly.
    using lexer::Tok;
    std::vector<Tok> toks = {Tok::name("if"),
                             Tok::name("x"),
                             Tok::make(Tok::Kind::Colon),
                             Tok::make(Tok::Kind::Newline),
                             Tok::make(Tok::Kind::Indent),
                             Tok::make(Tok::Kind::Dedent),
                             Tok::make(Tok::Kind::Eof)};
    auto r = parse(std::move(toks));
    // Ends the test if parse succeeds, since reading error() from an expected that holds a value
    // is undefined.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected an indented block");
}

TEST(Parser, NestingIsBounded) {
    auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
    // 200 levels stay below max_nesting (256).
    EXPECT_EQ(parsed("x = " + nested(200)), "x = 1");
    EXPECT_EQ(parsed("x = " + nested(100000)), "error: nesting too deep");
    EXPECT_EQ(parsed("x = " + std::string(100000, '-') + "1"), "error: nesting too deep");
    EXPECT_EQ(parsed("x = " + std::string(100000, '[') + std::string(100000, ']')),
              "error: nesting too deep");
    // The right side of each ** is parsed by recursion, so a long chain counts as nesting even
    // without brackets.
    std::string pow = "x = 2";
    for (int i = 0; i < 50000; ++i) pow += " ** 2";
    EXPECT_EQ(parsed(pow), "error: nesting too deep");
    // A + chain needs no deeper recursion to parse, but each + puts the tree so far under a new
    // node, so this one runs into max_height (1000) instead of max_nesting.
    std::string chain = "x = 1";
    for (int i = 0; i < 100000; ++i) chain += " + 1";
    EXPECT_EQ(parsed(chain), "error: nesting too deep");

    // Line i is indented by i spaces, so each if opens a block inside the previous one, and 300
    // blocks exceed max_nesting.
    std::string blocks;
    for (int i = 0; i < 300; ++i) blocks += std::string(i, ' ') + "if x:\n";
    blocks += std::string(300, ' ') + "pass\n";
    EXPECT_EQ(parsed(blocks), "error: nesting too deep");
}

}  // namespace
}  // namespace pyengine::parser
