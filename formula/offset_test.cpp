/*
 * Pins down the text that formula trees print to and the way references move when a formula is
 * copied. The printing tests start from trees built by hand or parsed from text, and one of them
 * requires the printed text to parse back to an equal tree. The moves live in one table, kMoves,
 * which is run first through offset_formula and then through CopyPattern, so the two routes are
 * held to the same expected text. The last tests work at the parser's nesting and path limits and
 * on a range whose corners are out of order.
 */
#include "formula/offset.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace formula::offset {
namespace {

using namespace parser;

Expr n(double x) {
    return Num{x};
}
// Indices count from zero and both anchors are off, so ref(0, 0) prints as A1.
Expr ref(uint32_t row, uint32_t col) {
    return Ref{std::nullopt, CellRef{row, col, false, false}};
}

TEST(PrintExpr, Trees) {
    struct Case {
        Expr tree;
        std::string text;
    };
    // Infinity is expected as 1E+309, a literal just past the range of a double, whose largest
    // value is about 1.8E+308.
    const double inf = std::numeric_limits<double>::infinity();
    // A left operand of the same level stays bare while a right one is bracketed: 1-2-3 means
    // (1-2)-3, which is -4, but 1-(2-3) is 2. A power inside a power is bracketed on either side,
    // and a minus before the base needs no bracket because the sign binds tighter than "^". Row 11
    // and column 27 print as $AB$12, since AA is column 26 counted from zero.
    const Case cases[] = {
        {bin(BinOp::Pow, bin(BinOp::Pow, n(2), n(3)), n(2)), "(2^3)^2"},
        {bin(BinOp::Pow, n(2), bin(BinOp::Pow, n(3), n(2))), "2^(3^2)"},
        {bin(BinOp::Pow, neg(n(2)), n(2)), "-2^2"},
        {bin(BinOp::Mul, bin(BinOp::Add, n(1), n(2)), n(3)), "(1+2)*3"},
        {bin(BinOp::Add, n(1), bin(BinOp::Mul, n(2), n(3))), "1+2*3"},
        {bin(BinOp::Concat, bin(BinOp::Eq, n(1), n(2)), Str{"x"}), "(1=2)&\"x\""},
        {neg(bin(BinOp::Add, n(1), n(2))), "-(1+2)"},
        {percent(bin(BinOp::Add, n(1), n(2))), "(1+2)%"},
        {percent(neg(n(5))), "-5%"},
        {bin(BinOp::Sub, n(1), neg(n(2))), "1--2"},
        {bin(BinOp::Sub, bin(BinOp::Sub, n(1), n(2)), n(3)), "1-2-3"},
        {bin(BinOp::Sub, n(1), bin(BinOp::Sub, n(2), n(3))), "1-(2-3)"},
        {bin(BinOp::Ge, n(1), n(2)), "1>=2"},
        {bin(BinOp::Ne, n(1), bin(BinOp::Lt, n(2), n(3))), "1<>(2<3)"},
        {n(3), "3"},
        {n(-7), "-7"},
        {n(-0.0), "0"},
        {n(2.5), "2.5"},
        {n(1e15), "1000000000000000"},
        {n(999999999999999), "999999999999999"},
        {n(0.1 + 0.2), "0.30000000000000004"},
        {n(1e-7), "0.0000001"},
        {n(1e20), "100000000000000000000"},
        // The shortest digits spelled out, not the float's exact value.
        {n(1e23), "100000000000000000000000"},
        {n(5e-324), "0." + std::string(323, '0') + "5"},
        {n(inf), "1E+309"},
        {n(-inf), "-1E+309"},
        {Str{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {Str{""}, "\"\""},
        {Bool{true}, "TRUE"},
        {Name{"Table1[Amount]"}, "Table1[Amount]"},
        {ErrLit{"#N/A"}, "#N/A"},
        {Range{"My Sheet", CellRef{0, 0, false, false}, CellRef{1, 1, false, false}},
         "'My Sheet'!A1:B2"},
        {Range{std::nullopt, CellRef{1, 1, false, false}, CellRef{0, 0, false, false}}, "B2:A1"},
        {Ref{"Sheet2", CellRef{11, 27, true, true}}, "Sheet2!$AB$12"},
        {Func{"SUM", {n(1), ref(0, 0)}}, "SUM(1,A1)"},
        {Func{"NOW", {}}, "NOW()"},
    };
    for (const auto& c : cases) EXPECT_EQ(print_expr(c.tree, 0), c.text);
    // With a minimum of 6 a sum is bracketed but a prefix minus is not.
    EXPECT_EQ(print_expr(bin(BinOp::Add, n(1), n(2)), 6), "(1+2)");
    EXPECT_EQ(print_expr(neg(n(1)), 6), "-1");
}

TEST(PrintExpr, ReparsesToTheSameTree) {
    // 1&(2&3) and (1&2)&3 give the same value but are different trees, so the bracket on the right
    // operand has to survive printing.
    const std::string_view inputs[] = {
        "1+2*3",
        "(1+2)*3",
        "-2^2",
        "2^3^2",
        "(2^3)^2",
        "1--2",
        "1-(2-3)",
        "5%%",
        "-(1+2)%",
        "\"a\"\"b\"&C3",
        "'My Sheet'!A1",
        "'A1'!B2",
        "TRUE!A1",
        "sum(a1:b2,1)",
        "1e999",
        "0.1+1e300",
        "IF(A1>=1,\"x\",)",
        "-+-1",
        "1<2<3",
        "1<(2<3)",
        "'O''Brien'!$C$3",
        "x.y+_z",
        "'2024'!A1",
        "(1&2)&3",
        "1&(2&3)",
    };
    for (std::string_view in : inputs) {
        const auto tree = parse(in);
        if (!tree) continue;  // a case kept for its failure is skipped
        const std::string text = print_expr(*tree, 0);
        const auto again = parse(text);
        ASSERT_TRUE(again.has_value()) << in << " printed as " << text << ": " << again.error();
        // Trees are compared rather than text because printing normalises: sum(a1:b2,1) comes back
        // as SUM(A1:B2,1).
        EXPECT_EQ(*again, *tree) << in << " printed as " << text;
    }
}

TEST(SheetQualifier, QuotesOnlyWhereNeeded) {
    struct Case {
        std::string_view name;
        std::string_view want;
    };
    // Quoting depends on how the name would read. A1 and xfd10 are cell addresses in either case
    // and get quotes; XFE1 lies one column past XFD, the last one, so it is a plain identifier.
    // TRUE stays bare because the parser looks for "!" before it looks for a boolean.
    const Case cases[] = {
        {"Sheet1", "Sheet1!"},
        {"_x.y", "_x.y!"},
        {"TRUE", "TRUE!"},
        {"My Sheet", "'My Sheet'!"},
        {"A1", "'A1'!"},
        {"xfd10", "'xfd10'!"},
        {"2024", "'2024'!"},
        {"O'Brien", "'O''Brien'!"},
        {"Caf\xC3\xA9", "'Caf\xC3\xA9'!"},
        {"", "''!"},
        {"XFE1", "XFE1!"},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet_qualifier(c.name), c.want) << c.name;
}

struct MoveCase {
    std::string_view text;
    int64_t rows;
    int64_t cols;
    std::string_view want;
};

// Shared by the two tests below. K1 moved ten columns left lands on A1 (column 10 becomes 0),
// while C1 would need column -8 and turns into #REF!. The sheet qualifier goes with a lost
// reference, and one lost corner loses the whole range. The int64_t extremes check that adding a
// delta cannot wrap back onto the grid. In Python code a lost reference becomes (1/0), which
// raises an error when run, and comments stay untouched.
const MoveCase kMoves[] = {
    {"A1", 1, 1, "B2"},
    {"$A1", 1, 1, "$A2"},
    {"A$1", 1, 1, "B$1"},
    {"$A$1", 1, 1, "$A$1"},
    {"Sheet2!A1:B2", 1, 1, "Sheet2!B2:C3"},
    {"A6", -5, 0, "A1"},
    {"K1", 0, -10, "A1"},
    {"SUM( A1 , A2 )", 0, 0, "SUM(A1,A2)"},
    {"A2:B2", -1, 0, "A1:B1"},
    {"SUM(A1,", 1, 1, "SUM(A1,"},
    // A reference moved off the grid at either end no longer exists,
    // as a deleted one: nothing sticks at row 1 or column A.
    {"A3", -5, 0, "#REF!"},
    {"C1", 0, -10, "#REF!"},
    {"A1", -1, 0, "#REF!"},
    {"A1", 0, -1, "#REF!"},
    {"SUM(B2:B6)", -5, 0, "SUM(#REF!)"},
    {"SUM(B6:B2)", -5, 0, "SUM(#REF!)"},
    {"A1:B2", -1, 0, "#REF!"},
    {"A2:B2", 0, -1, "#REF!"},
    {"Sheet2!B2+$A2", -1, -1, "Sheet2!A1+$A1"},
    {"Sheet2!B2+A$2", -2, 0, "#REF!+A$2"},
    {"$A$1+A$1+$A1", -3, -3, "$A$1+#REF!+#REF!"},
    {"A1048576", 1, 0, "#REF!"},
    {"XFD1+1", 0, 1, "#REF!+1"},
    {"Sheet2!A1", 2000000, 0, "#REF!"},
    {"A1:A1048576", 1, 0, "#REF!"},
    {"A1", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), "#REF!"},
    {"A5", std::numeric_limits<int64_t>::min(), 0, "#REF!"},
    {"A1048576", -1048575, 0, "A1"},
    {"$A$1048576", 1, 1, "$A$1048576"},
    {"py A1 + 1", 1, 0, "py A2 + 1"},
    {"py  sum(B1:B3) # A1", 0, 2, "py  sum(D1:D3) # A1"},
    {"py x = A1  # note\nx + B1", 1, 0, "py x = A2  # note\nx + B2"},
    {"py A1048576 * 2", 1, 0, "py (1/0) * 2"},
    {"py A1 * 2 + B3", -1, 0, "py (1/0) * 2 + B2"},
    {"py sum(B2:B6)", -5, 0, "py sum((1/0))"},
    {"'My Sheet'!$B2*-A1%+SUM(Data!C1:C9,total)", 2, 1,
     "'My Sheet'!$B4*-B3%+SUM(Data!D3:D11,total)"},
    {"'My Sheet'!B2:C3&\"A1\"", -2, 0, "#REF!&\"A1\""},
};

TEST(OffsetFormula, MovesRelativeParts) {
    for (const auto& c : kMoves) {
        EXPECT_EQ(offset_formula(c.text, c.rows, c.cols), c.want)
            << c.text << " by " << c.rows << "," << c.cols;
    }
}

// A pattern prints every copy as offset_formula does, Python cells
// included; text that does not parse has none.
TEST(CopyPattern, PrintsWhatOffsetFormulaPrints) {
    for (const auto& c : kMoves) {
        const auto pattern = CopyPattern::of(c.text);
        const bool python = c.text.starts_with("py");
        // A Python row must have a pattern without asking parse; any other row must have one
        // exactly when its text parses.
        ASSERT_EQ(pattern.has_value(), python || parse(c.text).has_value()) << c.text;
        if (pattern) {
            EXPECT_EQ(pattern->moved(c.rows, c.cols), c.want) << c.text;
        }
    }
    // Combines an anchored column, an anchored row and a reference on the last column. A shift of
    // 3 columns pushes XFD1 off the grid, -1 does so to the plain A1, and 1048575 rows takes row 1
    // to the very last row.
    const auto pattern = CopyPattern::of("SUM($A1:B$2)+A1/Sheet2!XFD1");
    ASSERT_TRUE(pattern.has_value());
    for (int64_t rows : {0, 1, 7, 1048575}) {
        for (int64_t cols : {-1, 0, 3}) {
            EXPECT_EQ(pattern->moved(rows, cols),
                      offset_formula("SUM($A1:B$2)+A1/Sheet2!XFD1", rows, cols));
        }
    }
    // The text is already in canonical form, so a strictly larger size leaves room for the
    // recorded places.
    EXPECT_GT(pattern->bytes(), std::string_view("SUM($A1:B$2)+A1/Sheet2!XFD1").size());
    // Python code: names that look like references, references in strings
    // and comments, and ones that leave the grid, at many offsets.
    const std::string code =
        "py b1 = A1 * 2; x = A3:A1 + XFD1; b1 + sum(B2:C3) + len('A1') + C1 # A1";
    const auto py = CopyPattern::of(code);
    ASSERT_TRUE(py.has_value());
    // At -3 rows all the references leave the grid, and at -1 the range A3:A1 loses just one
    // corner. At 16383 columns only those in column A still fit, landing on XFD.
    for (int64_t rows : {-3, -1, 0, 1, 7, 1048575}) {
        for (int64_t cols : {-2, 0, 3, 16383}) {
            EXPECT_EQ(py->moved(rows, cols), offset_formula(code, rows, cols))
                << rows << "," << cols;
        }
    }
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The longest chain and the most deeply nested trees the parser accepts print and
// move without exhausting the stack, and come back intact.
TEST(OffsetFormula, DeepestAcceptedFormulas) {
    // A sum leans left, so its path grows by one node per "+": 8191 operators over one leaf make
    // 8192, exactly MAX_PATH. Its height stays at 2.
    const std::string chain = "A1" + repeat("+A1", MAX_PATH - 1);
    EXPECT_EQ(offset_formula(chain, 1, 0), "A2" + repeat("+A2", MAX_PATH - 1));
    // The prefix minus is one more level of nesting.
    const size_t n = MAX_NESTING - 1;
    // The 255 calls and the minus together hold 256 levels, which is MAX_NESTING.
    const std::string calls = repeat("F(", n) + "-A1" + repeat(")", n);
    EXPECT_EQ(offset_formula(calls, 0, 1), repeat("F(", n) + "-B1" + repeat(")", n));
    // Four operators of rising precedence around every bracket.
    const std::string mixed =
        repeat("A1=1&1+1*(", MAX_NESTING) + "A1+A1" + repeat(")", MAX_NESTING);
    // The innermost sum is 2 levels high and each of the 256 brackets adds 4 more, so the tree
    // stands 1026 high, under MAX_HEIGHT.
    EXPECT_EQ(offset_formula(mixed, 1, 0),
              repeat("A2=1&1+1*(", MAX_NESTING) + "A2+A2" + repeat(")", MAX_NESTING));
    // A chain of powers prints with a bracket around each right operand.
    const std::string powers = repeat("A1^", MAX_NESTING) + "A1";
    // The 256 "^" signs print as 255 brackets and one bare "^", which again nests 256 deep, so the
    // printed text is still within the limit.
    EXPECT_EQ(offset_formula(powers, 0, 1),
              repeat("B1^(", MAX_NESTING - 1) + "B1^B1" + repeat(")", MAX_NESTING - 1));
    const std::string parens = repeat("(", n) + "1+A1" + repeat(")*2", n);
    const auto tree = parse(parens);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(parse(print_expr(*tree, 0)), tree);
}

TEST(OffsetShift, KeepsCornerOrderAndFlags) {
    // The third CellRef field anchors the column and the fourth the row. The first corner
    // therefore moves only in its row and the second only in its column, and the corners are not
    // sorted again.
    const Expr range = Range{"S", CellRef{3, 3, true, false}, CellRef{1, 1, false, true}};
    const Expr moved = shift(range, 1, 1);
    EXPECT_EQ(moved, (Expr(Range{"S", CellRef{4, 3, true, false}, CellRef{1, 2, false, true}})));
}

}  // namespace
}  // namespace formula::offset
