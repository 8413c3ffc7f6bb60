/*
 * Checks parse from both sides: the tree it builds for accepted text and the message it returns
 * for refused text. Trees are compared as strings that show renders by walking the Expr
 * recursively, so a case fits on one line. The limit tests build long formulas with repeat and try
 * one that just fits and one a single step longer. MAX_NESTING bounds brackets, calls and prefix
 * signs, MAX_PATH bounds chains of operators, and MAX_HEIGHT bounds stacked percent signs; going
 * past any of them gives the same message.
 */
#include "formula/parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace formula::parser {
namespace {

// A compact rendering of a tree, so that cases read as one line each:
// Bin(Lt,Bin(Lt,1,2),3), Func(SUM;1,Ref(A1)), Range(Sheet1|A1:B2).
std::string show(const Expr& e) {
    switch (e.kind()) {
        case Expr::Kind::Num: {
            // to_chars without a precision writes the shortest text that reads back as the same
            // value, so 3.0 shows as 3. It adds no terminating zero, which is why the string is
            // built up to r.ptr.
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, e.get_if<Num>()->value);
            return std::string(buf, r.ptr);
        }
        case Expr::Kind::Str:
            return "Str(" + e.get_if<Str>()->value + ")";
        case Expr::Kind::Bool:
            return e.get_if<Bool>()->value ? "TRUE" : "FALSE";
        case Expr::Kind::Ref: {
            const Ref& r = *e.get_if<Ref>();
            // The sheet is set off by "|" instead of "!", and its quotes are already gone: 'My
            // Sheet'!A1 shows as Ref(My Sheet|A1).
            return "Ref(" + (r.sheet ? *r.sheet + "|" : "") + r.ref.to_a1() + ")";
        }
        case Expr::Kind::Range: {
            const Range& r = *e.get_if<Range>();
            return "Range(" + (r.sheet ? *r.sheet + "|" : "") + r.start.to_a1() + ":" +
                   r.end.to_a1() + ")";
        }
        case Expr::Kind::Name:
            return "Name(" + e.get_if<Name>()->text + ")";
        case Expr::Kind::ErrLit:
            return "Err(" + e.get_if<ErrLit>()->text + ")";
        case Expr::Kind::Neg:
            return "Neg(" + show(*e.get_if<Neg>()->operand) + ")";
        case Expr::Kind::Percent:
            return "Pct(" + show(*e.get_if<Percent>()->operand) + ")";
        case Expr::Kind::Bin: {
            // The number of b.op is the index here, so this list must keep the order of the
            // operator enum. An operator added there but not here would shift the names or read
            // past the end.
            static constexpr const char* names[] = {"Add", "Sub", "Mul", "Div", "Pow", "Concat",
                                                    "Eq",  "Ne",  "Lt",  "Le",  "Gt",  "Ge"};
            const Bin& b = *e.get_if<Bin>();
            return std::string("Bin(") + names[static_cast<int>(b.op)] + "," + show(*b.lhs) + "," +
                   show(*b.rhs) + ")";
        }
        case Expr::Kind::Func: {
            const Func& f = *e.get_if<Func>();
            std::string out = "Func(" + f.name + ";";
            // A comma goes before each argument except the first. The semicolon after the name
            // stays even without arguments, so f() shows as Func(F;).
            for (size_t i = 0; i < f.args.size(); ++i) out += (i ? "," : "") + show(f.args[i]);
            return out + ")";
        }
    }
    // Reached only by a kind the switch does not list.
    return "?";
}

TEST(Parser, Trees) {
    struct Case {
        std::string_view input;
        std::string_view tree;
    };
    // Minus binds tighter than "^" but looser than "%": -2^2 is (-2)^2, while -5% negates 5%. "^"
    // groups from the right, but "/", "-" and "<" from the left. A unary plus leaves no node, so
    // +-+1 is just Neg(1). An address must lie on the grid, whose last cell is XFD1048576; XFE1,
    // A1048577 and A0 therefore become names. A word followed by "(" is a call even if it could be
    // an address or a truth value, as in LOG10(2) and TRUE().
    const Case cases[] = {
        {"1+2*3", "Bin(Add,1,Bin(Mul,2,3))"},
        {"(1+2)*3", "Bin(Mul,Bin(Add,1,2),3)"},
        {"8/4/2", "Bin(Div,Bin(Div,8,4),2)"},
        {"1-2-3", "Bin(Sub,Bin(Sub,1,2),3)"},
        {"-2^2", "Bin(Pow,Neg(2),2)"},
        {"2^3^2", "Bin(Pow,2,Bin(Pow,3,2))"},
        {"2^-1", "Bin(Pow,2,Neg(1))"},
        {"+-+1", "Neg(1)"},
        {"-5%", "Neg(Pct(5))"},
        {"5%%", "Pct(Pct(5))"},
        {"(-5)%", "Pct(Neg(5))"},
        {"1<2<3", "Bin(Lt,Bin(Lt,1,2),3)"},
        {"1+2=3", "Bin(Eq,Bin(Add,1,2),3)"},
        {"1<>2", "Bin(Ne,1,2)"},
        {"1<=2", "Bin(Le,1,2)"},
        {"1>=2", "Bin(Ge,1,2)"},
        {"1>2", "Bin(Gt,1,2)"},
        {"\"a\"&1+2", "Bin(Concat,Str(a),Bin(Add,1,2))"},
        {"1&2=3&4", "Bin(Eq,Bin(Concat,1,2),Bin(Concat,3,4))"},
        {"true", "TRUE"},
        {"False", "FALSE"},
        {"TRUE!A1", "Ref(TRUE|A1)"},
        {"TRUE()", "Func(TRUE;)"},
        {"false()", "Func(FALSE;)"},
        {"sum(1,2)", "Func(SUM;1,2)"},
        {"f()", "Func(F;)"},
        {"Sum(A1:B2, 3)", "Func(SUM;Range(A1:B2),3)"},
        {"IF(A1>0,\"y\",\"n\")", "Func(IF;Bin(Gt,Ref(A1),0),Str(y),Str(n))"},
        {"a1", "Ref(A1)"},
        {"$B$3", "Ref($B$3)"},
        {"B$3", "Ref(B$3)"},
        {"$B3", "Ref($B3)"},
        {"A0", "Name(A0)"},
        {"ABC", "Name(ABC)"},
        {"Sales2024", "Name(Sales2024)"},
        {"XFD1048576", "Ref(XFD1048576)"},
        {"XFE1", "Name(XFE1)"},
        {"A1048577", "Name(A1048577)"},
        {"LOG10", "Ref(LOG10)"},
        {"LOG10(2)", "Func(LOG10;2)"},
        {"A1(2)", "Func(A1;2)"},
        {"B2:A1", "Range(A1:B2)"},
        {"$B2:A$1", "Range(A$1:$B2)"},
        {"A$1:$A1", "Range(A$1:$A1)"},
        {"Sheet1!A1:B2", "Range(Sheet1|A1:B2)"},
        {"'My Sheet'!A1", "Ref(My Sheet|A1)"},
        {"'O''Brien'!C3%", "Pct(Ref(O'Brien|C3))"},
        {"Table1[Amount]", "Name(Table1[Amount])"},
        {"SUM(Table1[[#This Row],[Amount]])", "Func(SUM;Name(Table1[[#This Row],[Amount]]))"},
        {"#N/A", "Err(#N/A)"},
        {" 1 +\n2 ", "Bin(Add,1,2)"},
        {"((1))", "1"},
        {"py(1)", "Func(PY;1)"},
        {"PY(1)", "Func(PY;1)"},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.input);
        // The streamed text is evaluated only if the assertion fails, so error() is not read from
        // a successful result; on failure ASSERT leaves before *got is used below.
        ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error();
        EXPECT_EQ(show(*got), c.tree) << c.input;
    }
}

TEST(Parser, RangeSortingKeepsEachFlagWithItsIndex) {
    const auto got = parse("$B2:A$1");
    ASSERT_TRUE(got.has_value());
    const Range& r = *got->get_if<Range>();
    // The indexes come as row, column, but the flags as column anchor, row anchor: A$1 is row 0,
    // column 0, column free, row fixed.
    EXPECT_EQ(r.start, (CellRef{0, 0, false, true}));
    EXPECT_EQ(r.end, (CellRef{1, 1, true, false}));
}

TEST(Parser, Failures) {
    struct Case {
        std::string_view input;
        std::string_view message;
    };
    // Messages must match in full, so rewording one in the parser means changing it here. None in
    // a message means that the input ended where a token was needed.
    const Case cases[] = {
        {"", "unexpected token None"},
        {"   ", "unexpected token None"},
        {"1 2", "unexpected trailing tokens at 1"},
        {")", "unexpected token Some(RParen)"},
        {"=1", "unexpected token Some(Eq)"},
        {"SUM(1,)", "unexpected token Some(RParen)"},
        {"SUM(1", "expected ')' after arguments"},
        {"SUM(1,", "unexpected token None"},
        {"(1", "expected ')'"},
        {"1+", "unexpected token None"},
        {"Sheet1!A1:Sheet1!B2", "a range cannot span two sheets"},
        {"A1:'S'!B2", "a range cannot span two sheets"},
        {"A1:B", "bad range end \"B\""},
        {"A1:3", "expected range end, got Some(Num(3.0))"},
        {"A1:", "expected range end, got None"},
        {"A:A", "unexpected trailing tokens at 1"},
        {"Sheet1!foo", "Sheet1!foo is not a cell reference"},
        {"Sheet1!1", "expected a cell reference after \"Sheet1\"!, got Some(Num(1.0))"},
        {"'S'", "sheet name \"S\" must be followed by '!' and a reference"},
        {"'S'+1", "sheet name \"S\" must be followed by '!' and a reference"},
        {"1;2", "unexpected character ';'"},
        {"\"abc", "unterminated string"},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.input);
        // show(*got) runs only when the text parsed against expectation, which is exactly when
        // there is a tree to show.
        ASSERT_FALSE(got.has_value()) << c.input << " parsed as " << show(*got);
        EXPECT_EQ(got.error(), c.message) << c.input;
    }
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Formula text comes from files: nesting is refused beyond a fixed depth with
// an ordinary failure, and nothing at the limit exhausts the stack.
TEST(Parser, NestingIsBounded) {
    struct Case {
        std::string open;
        std::string close;
    };
    // Minus signs and "^" have no closing text, yet each still takes a level, just like a bracket
    // or a call.
    const Case kinds[] = {{"(", ")"}, {"-", ""}, {"F(", ")"}, {"2^", ""}};
    for (const auto& k : kinds) {
        const std::string at_limit =
            repeat(k.open, MAX_NESTING) + "1" + repeat(k.close, MAX_NESTING);
        EXPECT_TRUE(parse(at_limit).has_value()) << k.open;
        const std::string beyond =
            repeat(k.open, MAX_NESTING + 1) + "1" + repeat(k.close, MAX_NESTING + 1);
        const auto got = parse(beyond);
        ASSERT_FALSE(got.has_value()) << k.open;
        EXPECT_EQ(got.error(), "formula nested too deeply");
    }
    // Operators between the brackets use up no levels: a bracket after four
    // operators of rising precedence still nests 256 deep.
    struct Level {
        std::string_view open;
        std::string_view close;
        size_t counts;  // brackets, calls, minus signs and "^" operands in `open`
    };
    const Level levels[] = {{"1=1&1+1*(", ")", 1},
                            {"(1+", ")", 1},
                            {"1^(", ")", 1},
                            {"1^-(", ")", 3},
                            {"F(1,-(", "))", 3}};
    for (const auto& l : levels) {
        // The division rounds down. "F(1,-(" takes three levels, a call, a minus sign and a
        // bracket, so with 256 levels 85 repeats fit (255) and the 86th would need 258.
        const size_t fits = MAX_NESTING / l.counts;
        EXPECT_TRUE(parse(repeat(l.open, fits) + "1" + repeat(l.close, fits)).has_value())
            << l.open;
        EXPECT_EQ(parse(repeat(l.open, fits + 1) + "1" + repeat(l.close, fits + 1)).error(),
                  "formula nested too deeply")
            << l.open;
    }
    // Far beyond the limit the parser still stops early.
    EXPECT_FALSE(parse(repeat("(", 50000)).has_value());
    // With its final 1 this text is well formed, so only the depth limit can refuse it. The
    // unclosed brackets above would fail in any case; there the point is that parse returns at
    // all.
    EXPECT_FALSE(parse(repeat("-", 50000) + "1").has_value());
}

TEST(Parser, OperatorChainsAreNotNesting) {
    // A chain of one precedence is as long as the file format's 8,192
    // characters allow, far beyond the height limit.
    const std::string_view links[] = {"+B1", "-1", "+1-1", "*2", "/B1", "&1", "=1", "<>1"};
    for (const auto link : links) {
        // The 2 is the length of the leading "B1". For "-1" this gives 8190 / 2 = 4095 links and
        // exactly 8192 characters; longer links may end slightly short, never over.
        const std::string chain = "B1" + repeat(link, (8192 - 2) / link.size());
        ASSERT_LE(chain.size(), 8192U);
        // ">" is left out so that "<>" counts as one operator.
        const auto is_operator = [](char c) { return std::string_view("+-*/&=<").contains(c); };
        // Guards the test itself: a chain with no more operators than MAX_HEIGHT would prove
        // nothing about chains being exempt from that limit.
        ASSERT_GT(std::ranges::count_if(chain, is_operator), MAX_HEIGHT) << link;
        EXPECT_TRUE(parse(chain).has_value()) << link;
    }
    // A chain inside brackets or a call is a chain too.
    EXPECT_TRUE(parse("SUM(1" + repeat("+1", 3000) + ")*(2" + repeat("*2", 3000) + ")").has_value());
    // The path of every node is bounded all the same, so walkers can recurse.
    EXPECT_TRUE(parse("1" + repeat("+1", MAX_PATH - 1)).has_value());
    // The tree leans left, so the first 1 lies below every "+". With MAX_PATH - 1 operators its
    // path has MAX_PATH nodes, itself included; one more operator is too many.
    EXPECT_EQ(parse("1" + repeat("+1", MAX_PATH)).error(), "formula nested too deeply");
    EXPECT_EQ(parse("1" + repeat("+1", 30000)).error(), "formula nested too deeply");
    EXPECT_EQ(parse("1" + repeat("&1=1", 30000)).error(), "formula nested too deeply");
}

// A number has height 1, so MAX_HEIGHT - 1 percent signs reach the limit exactly. The same operand
// to the right of "1+" is still allowed by itself, but the sum above it is one level too high.
TEST(Parser, TreeHeightIsBoundedForRealNesting) {
    // Each "%" is a level of its own.
    EXPECT_TRUE(parse("1" + repeat("%", MAX_HEIGHT - 1)).has_value());
    EXPECT_EQ(parse("1" + repeat("%", MAX_HEIGHT)).error(), "formula nested too deeply");
    EXPECT_EQ(parse("1" + repeat("%", 30000)).error(), "formula nested too deeply");
    // A chain's operand keeps its own height, and the operator over it adds one.
    EXPECT_EQ(parse("1+1" + repeat("%", MAX_HEIGHT - 1)).error(), "formula nested too deeply");
    // A wide call is not deep.
    EXPECT_TRUE(parse("SUM(1" + repeat(",1", 30000) + ")").has_value());
}

TEST(Parser, TreesAreValues) {
    const auto a = parse("SUM(A1:B2,-3%,\"x\")*2");
    ASSERT_TRUE(a.has_value());
    Expr copy = *a;
    EXPECT_EQ(copy, *a);
    // Replaces a child inside the copy's root. If copies shared their children, the original would
    // change too, and the last check would print 3 in place of 2.
    copy.get_if<Bin>()->rhs = Expr(Num{3});
    EXPECT_NE(copy, *a);
    EXPECT_EQ(show(*a), "Bin(Mul,Func(SUM;Range(A1:B2),Neg(Pct(3)),Str(x)),2)");
}

}  // namespace
}  // namespace formula::parser
