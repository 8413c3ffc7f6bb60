/*
 * Checks the formula language from outside: conversions between values, operators, argument
 * readers, built-in functions and calls to a host. Most cases go as rows through check to run,
 * which builds a fresh workbook, puts the formula in Z100, computes everything with Recalc and
 * compares the one result. Tests that need hidden rows or stored results build their own workbook
 * and use recalculate_workbook, then read the cell back. Others call the conversions and readers
 * directly, with a lookup that stands in for the grid. A TestHost passed to several runs keeps the
 * calls it recorded, so tests clear them in between.
 */
#include "formula/eval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "formula/formula.hpp"

namespace formula::eval {

// GoogleTest finds this by argument-dependent lookup when an assertion fails, so it must stay in
// the namespace of Value and outside the unnamed one below.
void PrintTo(const Value& v, std::ostream* os) {
    // Indexed by the number of the kind, so the names must stand in the order of the enumerators,
    // and a new kind needs a name here.
    static const char* kinds[] = {"Empty", "Num", "Text", "Bool", "Err"};
    *os << kinds[static_cast<int>(v.kind())] << "(" << to_text(v) << ")";
}

namespace {

using sheet_model::Workbook;
using sheet_model::value::CellValue;

// A host with a few names and one recording user function, MYFN.
class TestHost : public UserFns {
  public:
    // Keyed by exact spelling, letter case included. A name not found here gives an empty
    // optional, which formulas see as "#NAME?".
    std::map<std::string, NameTarget> names;
    // Mutable because call is const. The list grows over every run that uses the same host, until
    // a test clears it.
    mutable std::vector<std::vector<FnArg>> calls;

    // An empty optional says the host has no such function. Any other call is recorded before it
    // is answered, so an empty list proves that evaluation stopped before reaching the host.
    std::optional<Value> call(std::string_view name,
                              const std::vector<FnArg>& args) const override {
        // PY is the name under which a formula starting with "py " reaches the host; the
        // PythonCells test relies on it.
        if (name != "MYFN" && name != "PY") return std::nullopt;
        calls.push_back(args);
        return Value::text("called");
    }
    std::optional<NameTarget> resolve_name(std::string_view name) const override {
        const auto it = names.find(std::string(name));
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
};

// Computes `formula` in Z100 of a workbook whose first sheet holds `cells`
// (typed as into the grid) and a second sheet named Sheet2.
Value run(const std::string& formula,
          const std::vector<std::pair<const char*, const char*>>& cells = {},
          const UserFns& host = NoHost{}) {
    // A new workbook already has one sheet, so the sheet added next is the second, and index 0 is
    // where the cells and the formula go.
    Workbook wb;
    wb.sheets.emplace_back("Sheet2");
    for (const auto& [a1, typed] : cells) {
        // The address must be valid A1 text, since the optional is dereferenced without a check.
        // The typed text may itself be a formula, as in "=#N/A", or text forced by an apostrophe,
        // as in "'3".
        wb.sheets[0].set_value(*Coord::parse_a1(a1), CellValue::from_input(typed));
    }
    // Coordinates are row, then column, both from zero: row 99 is the 100th and column 25 is Z.
    // Ranges that reach column Z therefore include the formula's own cell.
    const Coord at{99, 25};
    // The formula is given without its leading "=". It is set after the cells, so a case that also
    // filled Z100 would lose that cell.
    wb.sheets[0].set_value(at, CellValue::formula(formula));
    Recalc recalc(wb, host);
    recalc.compute_all();
    // The result is a reference into the engine owned by recalc; returning by value copies it
    // before both are destroyed.
    return recalc.result(CellKey{0, at});
}

Value N(double x) {
    return Value::num(x);
}
Value T(const char* s) {
    return Value::text(s);
}
Value B(bool b) {
    return Value::boolean(b);
}
Value E(const char* s) {
    return Value::err(s);
}

// One row of a test table. The cells may be left out, which gives a formula on an empty sheet.
struct Case {
    const char* formula;
    Value want;
    std::vector<std::pair<const char*, const char*>> cells = {};
};

// Every case gets its own workbook, but all share one host. A failed case does not stop those
// after it, and its formula is printed to identify it.
void check(const std::vector<Case>& cases, const UserFns& host = NoHost{}) {
    for (const auto& c : cases)
        EXPECT_EQ(run(c.formula, c.cells, host), c.want) << "=" << c.formula;
}

TEST(Conversions, ToNumber) {
    // A success compares directly with a number; a failure is read through error(), which holds
    // the error value.
    EXPECT_EQ(to_number(T(" 12 ")), 12);
    EXPECT_EQ(to_number(T("1e3")), 1000);
    EXPECT_EQ(to_number(T(".5")), 0.5);
    // The bytes around the number are a no-break space and an em space in UTF-8, so trimming has
    // to know more than ASCII blanks.
    EXPECT_EQ(to_number(T("\xC2\xA0+1.5E-1\xE2\x80\x83\n")), 0.15) << "Unicode blanks around";
    EXPECT_EQ(to_number(T("1.")), 1);
    // An empty or blank text is an error here, whereas an empty value, below, is 0.
    for (const char* bad : {"1,000", "50%", "$5", "", "  ", "0x10", "1 2", "1e", ".", "+-1"})
        EXPECT_EQ(to_number(T(bad)).error(), E("#VALUE!")) << bad;
    // Words for the non-finite floats, and numbers beyond them, are texts.
    for (const char* word : {"INF", "inf", "-Infinity", "nan", "NaN", "1e400", "-1E999"})
        EXPECT_EQ(to_number(T(word)).error(), E("#VALUE!")) << word;
    EXPECT_EQ(to_number(B(true)), 1);
    EXPECT_EQ(to_number(Value{}), 0);
    EXPECT_EQ(to_number(E("#N/A")).error(), E("#N/A"));
}

TEST(Conversions, ToText) {
    EXPECT_EQ(to_text(N(3)), "3");
    // The sign of negative zero is dropped in text.
    EXPECT_EQ(to_text(N(-0.0)), "0");
    EXPECT_EQ(to_text(N(999999999999999)), "999999999999999");
    // This has 16 digits and is still written in full, without an exponent.
    EXPECT_EQ(to_text(N(1e15)), "1000000000000000");
    EXPECT_EQ(to_text(N(1.5)), "1.5");
    // The sum is 0.30000000000000004 as a double; at 15 significant digits that is
    // 0.300000000000000, and the trailing zeros are dropped.
    EXPECT_EQ(to_text(N(0.1 + 0.2)), "0.3");
    EXPECT_EQ(to_text(N(1.0 / 3)), "0.333333333333333");
    EXPECT_EQ(to_text(N(-2.0 / 3)), "-0.666666666666667");
    // Nine digits before the point leave six of the fifteen, so .123456789 becomes .123457.
    EXPECT_EQ(to_text(N(123456789.123456789)), "123456789.123457");
    EXPECT_EQ(to_text(N(2.5e-7)), "0.00000025");
    EXPECT_EQ(to_text(B(false)), "FALSE");
    EXPECT_EQ(to_text(Value{}), "");
    EXPECT_EQ(to_text(N(1e20)), "100000000000000000000");
    EXPECT_EQ(to_text(N(-0.5)), "-0.5");
    // Conversion to text does not turn non-finite numbers into errors; evaluation has to stop them
    // earlier.
    EXPECT_EQ(to_text(N(std::numeric_limits<double>::infinity())), "inf");
    EXPECT_EQ(to_text(N(-std::numeric_limits<double>::infinity())), "-inf");
    EXPECT_EQ(to_text(N(std::nan(""))), "NaN");
}

TEST(Conversions, Compare) {
    // A number against a text is compared as text, so 1 equals "1".
    EXPECT_EQ(compare(BinOp::Eq, N(1), T("1")), B(true));
    EXPECT_EQ(compare(BinOp::Eq, T("abc"), T("ABC")), B(true));
    // As texts, "10" comes before "9x" because 1 sorts before 9, although the number is the
    // larger.
    EXPECT_EQ(compare(BinOp::Lt, N(10), T("9x")), B(true));
    EXPECT_EQ(compare(BinOp::Eq, B(true), N(1)), B(true));
    EXPECT_EQ(compare(BinOp::Eq, B(true), T("true")), B(true));
    // An empty value equals both 0 and the empty text, taking the kind of the other side.
    EXPECT_EQ(compare(BinOp::Eq, Value{}, N(0)), B(true));
    EXPECT_EQ(compare(BinOp::Eq, Value{}, T("")), B(true));
    // Unlike the C++ operator, "not equal" with a NaN and a number answers FALSE.
    EXPECT_EQ(compare(BinOp::Ne, N(std::nan("")), N(1)), B(false));
    // Ignoring case, the text "NaN" sorts after "abc"; by raw bytes the capital N would sort
    // before the small a.
    EXPECT_EQ(compare(BinOp::Gt, N(std::nan("")), T("abc")), B(true))
        << "NaN vs abc compares the texts";
    EXPECT_EQ(compare(BinOp::Lt, T("a"), T("ab")), B(true));
}

TEST(Eval, Operators) {
    // With errors on both sides the left one wins. Addition binds tighter than "&", so "a"&0.1+0.2
    // joins "a" with 0.3. Each percent sign divides again: 5%% is 0.05/100, or 0.0005. A range
    // where a single value is needed is "#VALUE!".
    check({
        {"A1", Value{}},
        {"A1+0", N(0)},
        {"A1&\"x\"", T("x")},
        {"A1:B2", E("#VALUE!")},
        {"-(A1:A2)", E("#VALUE!")},
        {"1/0", E("#DIV/0!")},
        {"0/0", E("#DIV/0!")},
        {"1/A1", E("#DIV/0!")},
        {"(1/0)+#N/A", E("#DIV/0!")},
        {"#N/A+(1/0)", E("#N/A")},
        {"\"a\"+1", E("#VALUE!")},
        {"\"1\"+1", N(2)},
        {"\" 2 \"*3", N(6)},
        {"TRUE+TRUE", N(2)},
        {"\"a\"&1", T("a1")},
        {"\"a\"&0.1+0.2", T("a0.3")},
        {"1/3&\"\"", T("0.333333333333333")},
        {"50%", N(0.5)},
        {"-5%", N(-0.05)},
        {"5%%", N(0.0005)},
        {"2^10", N(1024)},
        {"\"a\"=\"A\"", B(true)},
        {"1=\"1\"", B(true)},
        {"1<\"a\"", B(true)},
        {"#N/A", E("#N/A")},
        {"#REF!+1", E("#REF!")},
        {"Sheet2!A1", Value{}},
        {"'Missing'!A1", E("#REF!")},
    });
    // A joined text longer than a cell holds is an error.
    const std::string full(sheet_model::value::kMaxTextChars - 1, 'x');
    // The cells hold bare pointers, so the string must outlive them.
    const std::vector<std::pair<const char*, const char*>> cells = {{"A1", full.c_str()}};
    EXPECT_EQ(run("A1&\"y\"", cells), Value::text(full + "y"));
    // One character short of the limit, the text still takes an accented letter of two bytes: the
    // limit counts characters, not bytes.
    EXPECT_EQ(run("A1&\"\xC3\xA9\"", cells), Value::text(full + "\xC3\xA9"));
    EXPECT_EQ(run("A1&\"yz\"", cells), E("#VALUE!"));
    EXPECT_EQ(run("A1&A1&A1", cells), E("#VALUE!"));
    // The empty A1 counts as 0 and its negation is -0. Comparing doubles cannot tell the two
    // apart, hence the look at the sign bit.
    const Value negzero = run("-A1");
    EXPECT_TRUE(std::signbit(negzero.number()));
}

// The argument readers over a plain lookup that names each cell it is asked
// for and counts the lookups.
TEST(Arguments, ReadersAndWhatTheyLookUp) {
    int lookups = 0;
    LookupReader cells([&](const std::optional<std::string>&, uint32_t row, uint32_t col) {
        ++lookups;
        if (row == 1 && col == 0) return T("3");   // A2 holds the text 3
        if (row == 2 && col == 0) return B(true);  // A3 holds TRUE
        return T(sheet_model::coord::to_a1(Coord{row, col}).c_str());
    });
    const NoHost host;
    // The text must parse to a function call, or get_if gives a null pointer. The arguments are
    // returned as a copy, so they outlive the parsed tree.
    const auto args = [](std::string_view formula) {
        return parser::parse(formula)->get_if<parser::Func>()->args;
    };

    // The corners may come in any order: B3 and A1 give the three rows of A1:B3, top to bottom.
    EXPECT_EQ(collect_range(std::nullopt, Coord{2, 1}, Coord{0, 0}, cells),
              (Rows{{T("A1"), T("B1")}, {T("3"), T("B2")}, {B(true), T("B3")}}));
    // Too large to hold, even where its height does not fit 32 bits: an
    // error, and nothing read.
    lookups = 0;
    // Rows 0 to UINT32_MAX are 2^32 rows, a height that would wrap to 0 in 32 bits. The last pair
    // is 1000 by 1001, so 1,001,000 cells are already too many.
    for (const auto& [a, b] :
         {std::pair{Coord{0, 0}, Coord{1048575, 16383}},
          std::pair{Coord{0, 0}, Coord{UINT32_MAX, 0}},
          std::pair{Coord{UINT32_MAX, 3}, Coord{0, 3}}, std::pair{Coord{0, 0}, Coord{999, 1000}}}) {
        EXPECT_EQ(collect_range(std::nullopt, a, b, cells).error(), E("#VALUE!"));
    }
    EXPECT_EQ(lookups, 0);
    // The size is the number of rows, 100, not of the 1000 cells.
    EXPECT_EQ(collect_range(std::nullopt, Coord{0, 0}, Coord{99, 9}, cells)->size(), 100u);

    lookups = 0;
    // The index counts from zero, so this asks for a missing second argument. Evaluating the first
    // would have given "#DIV/0!" instead.
    EXPECT_EQ(arg_num(args("F(1/0)"), 1, cells, host).error(), E("#VALUE!"));
    // B1 answers with the text "B1", which is not a number; A1 is not looked up, which the count
    // after it confirms.
    EXPECT_EQ(arg_num(args("F(A1,B1)"), 1, cells, host).error(), E("#VALUE!"));
    EXPECT_EQ(lookups, 1) << "only the argument asked for is evaluated";

    // A cell holding a number as text, or a boolean, is passed over; the
    // same written directly is not.
    EXPECT_EQ(numbers(args("F(A2:A3,2)"), cells, host), std::vector<double>{2});
    EXPECT_EQ(numbers(args("F(TRUE,2)"), cells, host), (std::vector<double>{1, 2}));
    EXPECT_EQ(numbers(args("F(1,\"3\")"), cells, host).error(), E("#VALUE!"));
    EXPECT_EQ(numbers(args("F(1,#N/A,1/0)"), cells, host).error(), E("#N/A"));

    // Ranges are spread out cell by cell, and an unknown name becomes an error among the values
    // instead of ending the list.
    EXPECT_EQ(flatten_args(args("F(A2:B2,X,1+1)"), cells, host),
              (std::vector<Value>{T("3"), T("B2"), E("#NAME?"), N(2)}));
}

TEST(Eval, Names) {
    TestHost host;
    host.names["One"] = NameTarget{std::nullopt, {0, 0}, {0, 0}};
    host.names["Many"] = NameTarget{std::nullopt, {0, 0}, {1, 0}};
    // The corners run from A3 up to A1, against the usual order.
    host.names["Backwards"] = NameTarget{std::nullopt, {2, 0}, {0, 0}};
    // A one-cell name stands for its value, a longer one behaves as a range. COUNT(Backwards,1) is
    // 1 although A1 holds 7: a name with reversed corners adds no cells, unlike the reversed
    // corners given to collect_range.
    check({{"One", N(7), {{"A1", "7"}}},
           {"Many", E("#VALUE!"), {{"A1", "7"}}},
           {"Nobody", E("#NAME?")},
           {"SUM(Many)", N(10), {{"A1", "7"}, {"A2", "3"}}},
           {"COUNTA(Backwards,Nobody,1)", E("#NAME?")},
           {"COUNT(Backwards,1)", N(1), {{"A1", "7"}}}},
          host);
}

// IF evaluates only the branch it takes, so 1/0 in the other does no harm. AND and OR do not stop
// early: OR(TRUE,"x") is still an error. An empty cell in a range counts as FALSE for AND.
TEST(Functions, LogicAndAggregates) {
    // A1:Y1048576 ends one column before the formula in Z100, while A1:XFD1048576 includes it.
    // With no numbers, SUM, MIN and MAX give 0 but AVERAGE divides by zero.
    check({
        {"IF(1,\"a\")", T("a")},
        {"IF(0,\"a\")", B(false)},
        {"IF(0,\"a\",\"b\")", T("b")},
        {"IF(A1,1,2)", N(2)},
        {"IF(\"yes\",1,2)", E("#VALUE!")},
        {"IF(TRUE,1,1/0)", N(1)},
        {"IF(FALSE,1/0)", B(false)},
        {"IF()", E("#VALUE!")},
        {"IF(1,2,3,1/0)", N(2)},
        {"AND()", B(true)},
        {"OR()", B(false)},
        {"AND(TRUE,A1)", B(false)},
        {"OR(TRUE,\"x\")", E("#VALUE!")},
        {"AND(1,2)", B(true)},
        // Texts in cells are passed over; a text given directly is not.
        {"OR(0,A1:A3)", B(false), {{"A2", "text"}}},
        {"OR(A1:A2)", B(true), {{"A1", "x"}, {"A2", "1"}}},
        {"AND(A1:A3)", B(true), {{"A1", "TRUE"}, {"A2", "x"}, {"A3", "TRUE"}}},
        {"AND(A1,TRUE)", B(true), {{"A1", "x"}}},
        {"AND(A1:A2,\"x\")", E("#VALUE!"), {{"A1", "TRUE"}, {"A2", "TRUE"}}},
        {"AND(A1:A2)", E("#N/A"), {{"A1", "x"}, {"A2", "=#N/A"}}},
        {"OR(TRUE,#N/A)", E("#N/A")},
        {"AND(A1:A3)", B(false), {{"A1", "1"}, {"A3", "1"}}},
        {"NOT(0)", B(true)},
        {"NOT(A1)", B(true)},
        {"NOT(\"x\")", E("#VALUE!")},
        {"NOT()", E("#VALUE!")},
        {"SUM('Missing'!A1:A3)", E("#REF!")},
        {"SUM(\"3\")", E("#VALUE!")},
        {"SUM(A1)", N(0), {{"A1", "'3"}}},
        {"SUM(TRUE,1)", N(2)},
        {"SUM()", N(0)},
        {"SUM(A1:A3)", E("#N/A"), {{"A1", "1"}, {"A2", "=#N/A"}}},
        {"SUM(A1:A3,\"x\")", E("#VALUE!"), {{"A1", "1"}}},
        {"MIN(A1:A3)", N(0)},
        {"MAX(A1:A3)", N(0)},
        {"AVERAGE()", E("#DIV/0!")},
        {"AVERAGE(A1:A3)", N(3), {{"A1", "2"}, {"A2", "x"}, {"A3", "4"}}},
        {"COUNT(1,\"a\",TRUE,A1:A2)", N(2), {{"A1", "5"}}},
        {"COUNTA(1,\"a\",TRUE,A1:A2)", N(4), {{"A1", "5"}}},
        // An error in a cell is passed over by COUNT and counted by COUNTA;
        // one given directly is the result.
        {"COUNT(A1:A3)", N(2), {{"A1", "1"}, {"A2", "=1/0"}, {"A3", "2"}}},
        {"COUNTA(A1:A3)", N(3), {{"A1", "1"}, {"A2", "=1/0"}, {"A3", "2"}}},
        {"COUNT(A2)", N(0), {{"A2", "=#N/A"}}},
        {"COUNTA(A2)", N(1), {{"A2", "=#N/A"}}},
        {"COUNT(A1:A3,1/0)", E("#DIV/0!"), {{"A1", "1"}}},
        // A range on a sheet that does not exist is that error, not cells to skip.
        {"COUNT('Missing'!A1:A3)", E("#REF!")},
        {"COUNTA('Missing'!A1:A3,1)", E("#REF!")},
        {"AND('Missing'!A1:A3)", E("#REF!")},
        {"MAX('Missing'!A1:A3)", E("#REF!")},
        {"COUNTA(#N/A,A1)", E("#N/A"), {{"A1", "1"}}},
        {"COUNTA(A1)", N(1), {{"A1", "=\"\""}}},
        {"SUM(A1:A1048576)", N(6), {{"A1", "1"}, {"A1048576", "5"}}},
        {"COUNTA(A1:Y1048576)", N(2), {{"C7", "x"}, {"Y1048576", "1"}}},
        // Its own cell, in progress, reads "#CIRC!": an error cell COUNTA counts.
        {"COUNTA(A1:XFD1048576)", N(1)},
        {"SUM(A1:XFD1048576)", E("#CIRC!")},
    });
}

// INT rounds down, so -1.5 gives -2. MOD takes the sign of the divisor: -3-2*floor(-1.5) is 1, and
// 3+2*floor(-1.5) is -1. Surplus arguments, as in SQRT(16,1/0), are not evaluated.
TEST(Functions, Arithmetic) {
    // ROUND takes halves away from zero and cuts its digit count to a whole number, so 1.9 means
    // 1. The digit count -2147483648 is there because its negation does not fit a 32-bit integer.
    check({
        {"ABS(-3)", N(3)},
        {"ABS()", E("#VALUE!")},
        {"INT(-1.5)", N(-2)},
        {"INT(2.7)", N(2)},
        {"SQRT(16,1/0)", N(4)},
        {"MOD(-3,2)", N(1)},
        {"MOD(3,-2)", N(-1)},
        {"MOD(5.5,2)", N(1.5)},
        {"MOD(1,0)", E("#DIV/0!")},
        {"MOD(5)", E("#VALUE!")},
        {"MOD(#N/A,1/0)", E("#N/A")},
        {"ROUND(1234.5678,2)", N(1234.57)},
        {"ROUND(2.5,0)", N(3)},
        {"ROUND(-2.5,0)", N(-3)},
        {"ROUND(1234,-2)", N(1200)},
        {"ROUND(2.345,1.9)", N(2.3)},
        // The decimal value a reader sees, not the float just below it.
        {"ROUND(1.005,2)", N(1.01)},
        {"ROUND(0.285,2)", N(0.29)},
        {"ROUND(-0.285,2)", N(-0.29)},
        {"ROUND(2.675,2)", N(2.68)},
        {"ROUND(1.45,1)", N(1.5)},
        {"ROUND(0.1+0.2,20)", N(0.3)},
        {"ROUND(5.015,2)", N(5.02)},
        {"ROUND(1.5)", E("#VALUE!")},
        // Already exact at the precision asked: unchanged, never overflowed.
        {"ROUND(1E+300,10)", N(1e300)},
        {"ROUND(1.5,400)", N(1.5)},
        {"ROUND(1234,-400)", N(0)},
        {"ROUND(1.5,-2147483648)", N(0)},
        {"POWER(2,10)", N(1024)},
        {"POWER(2)", E("#VALUE!")},
    });
}

// No number that is infinite or not a number is ever a result: such a
// result is "#NUM!", zero to a negative power is a division by zero, and a
// NaN cannot pass unseen through MAX, MIN or a comparison.
TEST(Eval, NoNonFiniteNumbers) {
    TestHost host;
    // A result that would fit is still an error when a step on the way overflows: the average of
    // two 1E+308 needs their sum first, and MOD(1E+308,1E-308) has a quotient near 1E+616.
    check({
        {"SQRT(-4)", E("#NUM!")},
        {"(-8)^(1/3)", E("#NUM!")},
        {"POWER(-8,1/3)", E("#NUM!")},
        {"10^400", E("#NUM!")},
        {"1E+400", E("#NUM!")},
        {"1E+308*10", E("#NUM!")},
        {"-1E+308-1E+308", E("#NUM!")},
        {"1E+308/1E-308", E("#NUM!")},
        {"0^-1", E("#DIV/0!")},
        {"POWER(0,-1)", E("#DIV/0!")},
        {"0^0", N(1)},
        {"SUM(A1:A2)", E("#NUM!"), {{"A1", "1E+308"}, {"A2", "1E+308"}}},
        {"AVERAGE(A1:A2)", E("#NUM!"), {{"A1", "1E+308"}, {"A2", "1E+308"}}},
        {"SUBTOTAL(9,A1:A2)", E("#NUM!"), {{"A1", "1E+308"}, {"A2", "1E+308"}}},
        {"MIN(-1,SQRT(-1))", E("#NUM!")},
        {"MAX(1,SQRT(-1))", E("#NUM!")},
        {"IF(SQRT(-1)>0,1,2)", E("#NUM!")},
        {"MOD(1E+308,1E-308)", E("#NUM!")},
        {"\"inf\"+1", E("#VALUE!")},
        {"\"1e400\"*1", E("#VALUE!")},
        {"A1*1", E("#VALUE!"), {{"A1", "nan"}}},
    });
    // Neither from a host nor from a stored cell.
    class NanHost : public NoHost {
      public:
        // Answers any function name with a NaN, so the "#NUM!" expected below has to come from the
        // evaluator's check of what a host returns.
        std::optional<Value> call(std::string_view, const std::vector<FnArg>&) const override {
            return N(std::nan(""));
        }
    };
    check({{"MYFN(1)", E("#NUM!")}}, NanHost{});
    Workbook wb;
    // Stored as a number directly, because typed text does not produce an infinity.
    wb.sheets[0].set_value(Coord{0, 0}, CellValue::number(std::numeric_limits<double>::infinity()));
    wb.sheets[0].set_value(Coord{0, 1}, CellValue::formula("A1"));
    // Stands in C1, outside the range it sums, so there is no cycle.
    wb.sheets[0].set_value(Coord{0, 2}, CellValue::formula("SUM(A1:A2)"));
    // Results have to be written back here, because the checks read the last result stored in the
    // cells.
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 1}).last_result(), CellValue::error("#NUM!"));
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 2}).last_result(), CellValue::error("#NUM!"));
}

// Other programs save boolean cells as the calls TRUE() and FALSE().
TEST(Functions, TrueAndFalseCalls) {
    // Function names ignore letter case, and the calls mix freely with the bare words TRUE and
    // FALSE.
    check({
        {"TRUE()", B(true)},
        {"FALSE()", B(false)},
        {"false()", B(false)},
        {"TRUE()+1", N(2)},
        {"IF(FALSE(),1,2)", N(2)},
        {"AND(TRUE(),TRUE)", B(true)},
    });
}

TEST(Functions, Subtotal) {
    // Powers of two, so each sum shows exactly which rows were counted: all five give 31.
    const std::vector<std::pair<const char*, const char*>> cells = {
        {"A1", "1"}, {"A2", "2"}, {"A3", "4"}, {"A4", "8"}, {"A5", "16"}};
    // Recalculates with the third row (index 2, value 4) hidden by a filter, by the user, by both
    // or by neither, and returns the result of the formula in J10, outside the data and the hidden
    // row.
    auto with_hidden = [&](const std::string& formula, bool by_filter, bool by_user) {
        Workbook wb;
        for (const auto& [a1, typed] : cells)
            wb.sheets[0].set_value(*Coord::parse_a1(a1), CellValue::from_input(typed));
        if (by_filter) wb.sheets[0].filter_hidden_rows.insert(2);
        if (by_user) wb.sheets[0].hidden_rows.insert(2);
        wb.sheets[0].set_value(Coord{9, 9}, CellValue::formula(formula));
        recalculate_workbook(wb, NoHost{});
        // For a formula cell, to_eval gives the stored last result.
        return to_eval(wb.sheets[0].value(Coord{9, 9}));
    };
    // Code 9 passes over rows hidden by a filter only, 31-4=27; code 109 passes over those hidden
    // by the user too.
    EXPECT_EQ(with_hidden("SUBTOTAL(9,A1:A5)", true, false), N(27));
    EXPECT_EQ(with_hidden("SUBTOTAL(9,A1:A5)", false, true), N(31));
    EXPECT_EQ(with_hidden("SUBTOTAL(109,A1:A5)", false, true), N(27));
    EXPECT_EQ(with_hidden("SUBTOTAL(109,A1:A5)", true, true), N(27));
    // A3+0 is a computed value, not a reference, so the hidden row does not matter; the plain A3
    // on the next line is passed over.
    EXPECT_EQ(with_hidden("SUBTOTAL(9,A3+0)", true, false), N(4));
    EXPECT_EQ(with_hidden("SUBTOTAL(9,A3)", true, false), N(0));
    // Among many sheets, found by name whatever its letter case.
    Workbook many;
    // Sheet1 exists already, so index 30 is Sheet31.
    for (int i = 2; i <= 40; ++i) many.sheets.emplace_back("Sheet" + std::to_string(i));
    for (const auto& [a1, typed] : cells)
        many.sheets[30].set_value(*Coord::parse_a1(a1), CellValue::from_input(typed));
    many.sheets[30].filter_hidden_rows.insert(2);
    // Two rows are hidden in different ways: code 9 drops only the 4 and gives 27, code 109 drops
    // the 8 as well and gives 19.
    many.sheets[30].hidden_rows.insert(3);
    many.sheets[0].set_value(Coord{0, 0}, CellValue::formula("SUBTOTAL(9,sheet31!A1:A5)"));
    many.sheets[0].set_value(Coord{1, 0}, CellValue::formula("SUBTOTAL(109,SHEET31!A1:A5)"));
    recalculate_workbook(many, NoHost{});
    EXPECT_EQ(to_eval(many.sheets[0].value(Coord{0, 0})), N(27));
    EXPECT_EQ(to_eval(many.sheets[0].value(Coord{1, 0})), N(19));
    // An error among the values wins over an unsupported code. The code must be a whole number and
    // not a text. TRUE given directly is not added, whereas SUM(TRUE,1) is 2.
    check({
        {"SUBTOTAL(7,A1:A3)", E("#VALUE!")},
        {"SUBTOTAL(7,A1:A3)", E("#N/A"), {{"A2", "=#N/A"}}},
        {"SUBTOTAL(9.5,A1)", E("#VALUE!")},
        {"SUBTOTAL(\"9\",A1)", E("#VALUE!")},
        {"SUBTOTAL(1)", E("#DIV/0!")},
        {"SUBTOTAL(2)", N(0)},
        {"SUBTOTAL(9,5,TRUE)", N(5)},
        {"SUBTOTAL(3,A1:A3)", N(2), {{"A1", "x"}, {"A3", "1"}}},
        {"SUBTOTAL(9,X)", E("#NAME?")},
        {"SUBTOTAL()", E("#VALUE!")},
    });
}

// SUBTOTAL passes over cells whose formulas call SUBTOTAL themselves, so a
// grand total over subtotals counts the data once.
TEST(Functions, SubtotalPassesOverSubtotals) {
    TestHost host;
    // Block is C1:C4, column index 2.
    host.names["Block"] = NameTarget{std::nullopt, {0, 2}, {3, 2}};
    // C3 computes to 3, C5 to 40 and C6 to 3. C5 calls SUBTOTAL only as part of its formula, and
    // C6 uses SUM instead.
    const std::vector<std::pair<const char*, const char*>> data = {{"C1", "1"},
                                                                   {"C2", "2"},
                                                                   {"C3", "=SUBTOTAL(9,C1:C2)"},
                                                                   {"C4", "4"},
                                                                   {"C5", "=SUBTOTAL(9,C4)*10"},
                                                                   {"C6", "=SUM(C1:C2)"}};
    // Over C1:C6, C3 and C5 are left out and C6 stays in: 1+2+4+3=10, with four cells counted.
    // Plain SUM over C1:C5 takes everything: 1+2+3+4+40=50. C3+0 is a value again, so it counts.
    check(
        {
            {"SUBTOTAL(9,C1:C6)", N(10), data},
            {"SUBTOTAL(109,C1:C6)", N(10), data},
            {"SUBTOTAL(3,C1:C6)", N(4), data},
            {"SUBTOTAL(2,C1:C5)", N(3), data},
            {"SUBTOTAL(9,C3)", N(0), data},
            {"SUBTOTAL(9,C3+0)", N(3), data},
            {"SUBTOTAL(9,Block)", N(7), data},
            {"SUM(C1:C5)", N(50), data},
            // Its own cell is one of them: no cycle.
            {"SUBTOTAL(9,Z99:Z100)", N(5), {{"Z99", "5"}}},
        },
        host);
}

TEST(Functions, UserFunctions) {
    TestHost host;
    host.names["X"] = NameTarget{std::nullopt, {0, 0}, {0, 0}};
    EXPECT_EQ(run("NOSUCH(1)"), E("#NAME?"));
    // An error in a single argument becomes the result, and the host is not called.
    EXPECT_EQ(run("MYFN(1/0,A1:A2)", {}, host), E("#DIV/0!"));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(run("MYFN(A1:B2)", {{"A1", "1"}, {"B2", "4"}}, host), T("called"));
    // ASSERT ends the test here, since the next lines index the first call.
    ASSERT_EQ(host.calls.size(), 1u);
    // Empty cells reach the host as empty values, keeping the shape of the range.
    const Rows want = {{N(1), Value{}}, {Value{}, N(4)}};
    EXPECT_EQ(host.calls[0][0].range(), want);
    host.calls.clear();
    EXPECT_EQ(run("MYFN(X, A1:A2)", {{"A1", "7"}}, host), T("called"));
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0][0].value(), N(7)) << "a one-cell name hands over its value";
    host.calls.clear();
    EXPECT_EQ(run("MYFN(X)", {{"A1", "=#N/A"}}, host), E("#N/A"));
    EXPECT_TRUE(host.calls.empty()) << "an error in a single value ends the call";
    // Inside a range an error does not stop the call; the host receives it in its place among the
    // values.
    EXPECT_EQ(run("MYFN(A1:A2)", {{"A1", "=#N/A"}}, host), T("called"));
    EXPECT_EQ(host.calls[0][0].range()[0][0], E("#N/A"));
    host.calls.clear();
    EXPECT_EQ(run("MYFN(A1:XFD1048576)", {}, host), E("#VALUE!")) << "a range too large for a host";
    EXPECT_TRUE(host.calls.empty());
}

TEST(Functions, PythonCells) {
    TestHost host;
    // Python cells follow the same rule: A1 used alone passes its error on before any call, while
    // the range in the next formula is handed over with the error inside.
    EXPECT_EQ(run("py A1 * 2", {{"A1", "=1/0"}}, host), E("#DIV/0!"));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(run("py sum(A1:A2)", {{"A1", "=1/0"}}, host), T("called"));
    ASSERT_EQ(host.calls.size(), 1u);
    // The range arrives as argument 1, not 0.
    EXPECT_TRUE(host.calls[0][1].is_range());
}

}  // namespace
}  // namespace formula::eval
