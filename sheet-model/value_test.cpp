/*
 * Checks cell values and their number and text conversions against tables of worked cases, and
 * checks rounding to General text against a slower reference on random doubles as well. The
 * formula tests run tables of result kinds and formula shapes against each other, so one new row
 * reaches several tests. Those on shared blocks rely partly on plain checks and partly on a build
 * with ASan, which sees a block freed too early or not at all. Equality of values is itself under
 * test here and also serves as the yardstick of most other checks, so a fault in it can show up
 * far from its own test.
 */
#include "sheet-model/value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sheet_model::value {
namespace {

// The sum 0.1 + 0.2 is stored as 0.30000000000000004, whose first 15 significant digits are
// 0.300000000000000, so it shows as 0.3. Digits are counted from the first nonzero one, not from
// the point: 1e-20 keeps its single digit behind nineteen zeros. Minus zero loses its sign.
TEST(GeneralText, Examples) {
    const struct {
        double x;
        std::string text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {2.9999999999999996, "3"},
        {0.1234567890123456, "0.123456789012346"},
        {0.9999999999999999, "1"},
        {1e-20, "0.00000000000000000001"},
        {-1.25, "-1.25"},
        {-0.0, "0"},
        {42, "42"},
        {1e15, "1000000000000000"},
        {1e20, "100000000000000000000"},
        {1e300, "1" + std::string(300, '0')},
        {-1.5e-7, "-0.00000015"},
        {123.456, "123.456"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(general_text(c.x), c.text) << c.x;
}

// Against the rounding spelled out step by step: 15 digits from the exact
// binary value, read back, then the shortest digits of that without an
// exponent. Random bit patterns, short decimals, values a hair off whole
// numbers and off the 15th digit, and the edges of the normal range.
TEST(GeneralText, SameAsRoundingThenShortestDigits) {
    // The non-finite values take their spelling from shortest_fixed, so for them this checks only
    // that both functions agree; the table above pins the words themselves.
    const auto reference = [](double x) -> std::string {
        if (!std::isfinite(x)) return shortest_fixed(x);
        // A whole number below 1e15 has at most 15 digits, so there is nothing to round and its
        // integer text is the answer.
        if (std::trunc(x) == x && std::fabs(x) < 1e15)
            return x == 0 ? "0" : std::to_string(static_cast<int64_t>(x));
        char buf[64];
        // Scientific format with precision 14 writes one digit before the point and 14 after it,
        // which makes the 15: 0.1 + 0.2 becomes 3.00000000000000e-01.
        const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
        // from_chars leaves its target alone when the number is out of range, so y stays 0 for
        // text beyond the largest double. The loop below skips those inputs for that reason.
        double y = 0;
        std::from_chars(buf, end.ptr, y);
        // Rounding can turn a fraction into a whole number, so the test is repeated on y:
        // 2.9999999999999996 reads back as 3. 999999999999999.9 reads back as 1e15, fails the
        // bound and goes on to the shortest digits.
        if (std::trunc(y) == y && std::fabs(y) < 1e15)
            return y == 0 ? "0" : std::to_string(static_cast<int64_t>(y));
        return trim_zeros(shortest_fixed(y));
    };
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937_64 random(11);
    std::vector<double> xs = {std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::nextafter(1e15, 0.0),
                              0.1 + 0.2,
                              999999999999999.9,
                              0.30000000000000004,
                              1.0000000000000002,
                              -5e-324};
    for (int k = 0; k < 200'000; ++k) {
        // Raw bits reach every exponent, and infinities and NaN too. The range check below drops
        // the infinities; a NaN passes it, because comparing with NaN is false, and is compared as
        // text.
        const uint64_t bits = random();
        xs.push_back(std::bit_cast<double>(bits));
        // The exponent runs from -20 to 19. The remainder is cast to a signed type before the
        // subtraction, which would wrap around if done unsigned.
        const double scale = std::pow(10.0, static_cast<int>(random() % 40) - 20);
        // A whole number from -1,000,000 to 999,999, again made signed before the subtraction,
        // times the power of ten.
        const double decimal = static_cast<double>(static_cast<int64_t>(random() % 2'000'000) -
                                                   1'000'000) *
                               scale;
        xs.push_back(decimal);
        // The neighbouring double differs only around the 16th or 17th digit, so rounding to 15
        // has to bring the short decimal back.
        xs.push_back(std::nextafter(decimal, HUGE_VAL));
        // Just below a whole number: 3 gives 2.9999999999999996, which must round up across the
        // point. A zero gives the smallest negative subnormal.
        xs.push_back(std::nextafter(std::round(decimal), -HUGE_VAL));
    }
    for (const double x : xs) {
        // Past the largest double whose 15 digits are still a double, the
        // reference reads nothing back.
        if (std::fabs(x) > 1.79769313486231e308) continue;
        // Stops at the first mismatch instead of reporting up to 800,000 of them. Hexfloat prints
        // the exact bits of x, which a decimal print would round.
        ASSERT_EQ(general_text(x), reference(x)) << std::hexfloat << x;
    }
    // The largest doubles keep their 15 digits rather than reading as 0.
    const double most = std::numeric_limits<double>::max();
    // The largest double is about 1.7976931348623157e308, and its 15 digits round up to a value no
    // double holds. The text must therefore come from the digits directly, not from reading them
    // back: 15 digits and 294 zeros make the 309 digits of the number.
    EXPECT_EQ(general_text(most), "179769313486232" + std::string(294, '0'));
    EXPECT_EQ(general_text(-most), "-179769313486232" + std::string(294, '0'));
}

// The zeros of "100" and of the exponent in "1.50e10" carry value: cutting the last one would turn
// e10 into e1.
TEST(TrimZeros, Cases) {
    EXPECT_EQ(trim_zeros("2.500"), "2.5");
    EXPECT_EQ(trim_zeros("3.000"), "3");
    EXPECT_EQ(trim_zeros("100"), "100");
    EXPECT_EQ(trim_zeros("1.50e10"), "1.50e10");
}

// Input is taken exactly as typed: a space before or after a number or a boolean makes it Text,
// and a formula keeps its spaces. Only all-capital and all-small booleans count, so "True" is
// Text. A number too small for a double becomes the Number 0, while one too large would be
// infinite and stays Text, as do the words for infinity and NaN that parse_decimal accepts.
TEST(FromInput, Cases) {
    const struct {
        const char* typed;
        CellValue want;
    } cases[] = {
        {"", CellValue{}},
        {"=", CellValue::formula("")},
        {"= SUM(A1) ", CellValue::formula(" SUM(A1) ")},
        {"TRUE", CellValue::boolean(true)},
        {"true", CellValue::boolean(true)},
        {"FALSE", CellValue::boolean(false)},
        {"True", CellValue::text("True")},
        {" TRUE", CellValue::text(" TRUE")},
        {"1e5", CellValue::number(100000)},
        {"+.5", CellValue::number(0.5)},
        {"1.", CellValue::number(1)},
        {"7.25", CellValue::number(7.25)},
        {"-2E-3", CellValue::number(-0.002)},
        {"1e-400", CellValue::number(0)},
        {"inf", CellValue::text("inf")},
        {"NaN", CellValue::text("NaN")},
        {"1e309", CellValue::text("1e309")},
        {" 1", CellValue::text(" 1")},
        {"1,000", CellValue::text("1,000")},
        {"0x10", CellValue::text("0x10")},
        {"'12", CellValue::text("'12")},
        {".", CellValue::text(".")},
        {"1e", CellValue::text("1e")},
        {"+", CellValue::text("+")},
        {"+1e2", CellValue::number(100)},
        {"Infinity", CellValue::text("Infinity")},
        {"-inf", CellValue::text("-inf")},
        {"nan(1)", CellValue::text("nan(1)")},
        {"0x1p3", CellValue::text("0x1p3")},
        {"++1", CellValue::text("++1")},
        {"1e+", CellValue::text("1e+")},
        {"1 ", CellValue::text("1 ")},
    };
    for (const auto& c : cases) EXPECT_EQ(CellValue::from_input(c.typed), c.want) << c.typed;
}

TEST(ParseDecimal, GrammarAroundTheStandardReader) {
    // The standard reader takes forms the grammar refuses and reports range
    // errors instead of rounding; the wrapper settles both.
    const struct {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"+5", 5.0},           {"-.5e1", -5.0},      {"infinity", HUGE_VAL},
        {"-INF", -HUGE_VAL},   {"1e309", HUGE_VAL},  {"-1e309", -HUGE_VAL},
        {"1e-400", 0.0},       {"", std::nullopt},   {"nan(1)", std::nullopt},
        {"+-1", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt},
        {" 1", std::nullopt},
    };
    // A NaN is unequal to itself and so cannot be a row of this table; it is checked separately
    // below.
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.want) << c.text;
    ASSERT_TRUE(parse_decimal("nan"));
    EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
    // Minus zero equals zero, so only the sign bit shows that a negative number too small for a
    // double keeps its sign.
    EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
}

TEST(FromInput, MinusZeroDisplaysAsZero) {
    const CellValue v = CellValue::from_input("-0");
    ASSERT_TRUE(v.is_number());
    // The stored number keeps its sign although both texts drop it. Comparing with 0 would not
    // tell the two zeros apart.
    EXPECT_TRUE(std::signbit(v.number_value()));
    EXPECT_EQ(v.display_string(), "0");
    EXPECT_EQ(v.edit_string(), "0");
}

// The editor shows the shortest digits that read back as the same double, so 0.1 + 0.2 appears
// with all 17 digits there and as 0.3 on display. Neither text uses an exponent.
TEST(EditString, Cases) {
    EXPECT_EQ(CellValue::number(0.1 + 0.2).edit_string(), "0.30000000000000004");
    EXPECT_EQ(CellValue::number(0.1 + 0.2).display_string(), "0.3");
    EXPECT_EQ(CellValue::number(1e20).edit_string(), "100000000000000000000");
    EXPECT_EQ(CellValue::number(1.5e-7).edit_string(), "0.00000015");
    EXPECT_EQ(CellValue::number(123456).edit_string(), "123456");
    EXPECT_EQ(CellValue::number(1e15).edit_string(), "1000000000000000");
    EXPECT_EQ(CellValue::number(HUGE_VAL).edit_string(), "inf");
    EXPECT_EQ(CellValue::formula("A1+1").edit_string(), "=A1+1");
    EXPECT_EQ(CellValue::boolean(false).edit_string(), "FALSE");
    EXPECT_EQ(CellValue::error("#REF!").edit_string(), "#REF!");
}

TEST(Formula, ResultDisplayAndNumber) {
    CellValue f = CellValue::formula("1+1");
    // A formula built without a result holds an Empty one: it shows nothing and has no number,
    // which differs from a result of 0.
    EXPECT_EQ(f.display_string(), "");
    EXPECT_FALSE(f.as_number());
    f.set_last_result(CellValue::number(2));
    EXPECT_EQ(f.display_string(), "2");
    EXPECT_EQ(f.as_number(), 2.0);
    EXPECT_EQ(f.edit_string(), "=1+1");
    // A result is never itself a formula.
    f.set_last_result(CellValue::formula("x", CellValue::text("inner")));
    EXPECT_TRUE(f.last_result().is_text());
    EXPECT_EQ(CellValue::text("a").as_number(), std::nullopt);
}

TEST(CellValue, CopiesAreIndependent) {
    CellValue a = CellValue::formula("A1", CellValue::number(1));
    CellValue b = a;
    b.set_last_result(CellValue::number(5));
    EXPECT_EQ(a.last_result(), CellValue::number(1));
    EXPECT_EQ(b.last_result(), CellValue::number(5));
    CellValue t = CellValue::text("hello");
    CellValue u = t;
    // Assigning over u gives up its count on the text block that t still shares, so t must read on
    // unharmed.
    u = CellValue::number(3);
    EXPECT_EQ(t.text_value(), "hello");
    EXPECT_EQ(sizeof(CellValue), 16u);
}

TEST(CellValue, AssigningAValueHeldInsideItself) {
    // The right side lives in the block the left side gives up: the block
    // must outlive the read.
    const CellValue results[] = {CellValue::number(2), CellValue::text("done"),
                                 CellValue::error("#REF!"), CellValue{}};
    for (const CellValue& result : results) {
        CellValue v = CellValue::formula("A1", result);
        // last_result returns a value of its own, which counts a text it shares with v. The
        // assignment takes that value over before the old formula is released, so the text is
        // still held when the formula's block goes.
        v = v.last_result();
        EXPECT_EQ(v, result) << result.display_string();

        CellValue shared = CellValue::formula("A1", result);
        // With a second holder the formula's block outlives the assignment, and the other formula
        // must keep both its source and its result.
        CellValue other = shared;
        shared = shared.last_result();
        EXPECT_EQ(shared, result);
        EXPECT_EQ(other.last_result(), result);
    }
}

// Every kind a result can take, with what a formula holding it shows.
struct ResultCase {
    CellValue result;
    std::string display;
    // Set only for a Number result: a boolean is not converted to 1 or 0.
    std::optional<double> number;
};

// An Empty result and an empty text both show nothing but differ in kind, so tests that go through
// these rows must compare kinds or values, not only the display. The rows are all unequal to one
// another, which the comparison of copies below depends on.
std::vector<ResultCase> result_cases() {
    return {
        {CellValue{}, "", std::nullopt},
        {CellValue::number(-2.5), "-2.5", -2.5},
        {CellValue::text("a longer text than fits any small-string buffer"),
         "a longer text than fits any small-string buffer", std::nullopt},
        {CellValue::text(""), "", std::nullopt},
        {CellValue::boolean(true), "TRUE", std::nullopt},
        {CellValue::boolean(false), "FALSE", std::nullopt},
        {CellValue::error("#DIV/0!"), "#DIV/0!", std::nullopt},
    };
}

// Formulas of both shapes, with what they must keep whatever their result.
struct FormulaCase {
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    CellValue (*make)(CellValue result);
    // What array_extent must return: nothing for a plain formula.
    std::optional<std::pair<uint32_t, uint32_t>> extent;
};

const FormulaCase kFormulaCases[] = {
    {[](CellValue r) { return CellValue::formula("SUM(A1:A9)", std::move(r)); }, std::nullopt},
    {[](CellValue r) { return CellValue::array_formula("SUM(A1:A9)", 2, 3, std::move(r)); },
     std::pair<uint32_t, uint32_t>{2, 3}},
};

// Seven results replaced by each of seven, in two shapes, make 98 changes. They include replacing
// a result by an equal one, and going between results that hold a text block and results that do
// not, where a count has to be taken or given up.
TEST(Formula, EveryResultKindReplacesEveryOther) {
    for (const FormulaCase& shape : kFormulaCases) {
        for (const ResultCase& from : result_cases()) {
            for (const ResultCase& to : result_cases()) {
                const std::string context = from.display + " -> " + to.display;
                CellValue f = shape.make(from.result);
                EXPECT_EQ(f.last_result(), from.result) << context;
                f.set_last_result(to.result);
                EXPECT_TRUE(f.is_formula()) << context;
                EXPECT_EQ(f.last_result(), to.result) << context;
                EXPECT_EQ(f.last_result().kind(), to.result.kind()) << context;
                EXPECT_EQ(f.display_string(), to.display) << context;
                EXPECT_EQ(f.as_number(), to.number) << context;
                EXPECT_EQ(f.edit_string(), "=SUM(A1:A9)") << context;
                EXPECT_EQ(f.array_extent(), shape.extent) << context;
                // The formula on the right is built afresh with its own source block, so this
                // equality has to compare contents, not addresses.
                EXPECT_EQ(f, shape.make(to.result)) << context;
                // The source differs in its last digit only, so that alone must make a plain
                // formula unequal.
                EXPECT_NE(f, CellValue::formula("SUM(A1:A8)", to.result)) << context;
            }
        }
    }
}

TEST(Formula, ANewResultLeavesCopiesAndTheSourceAlone) {
    for (const FormulaCase& shape : kFormulaCases) {
        for (const ResultCase& from : result_cases()) {
            for (const ResultCase& to : result_cases()) {
                const std::string context = from.display + " -> " + to.display;
                const CellValue original = shape.make(from.result);
                CellValue copy = original;
                copy.set_last_result(to.result);
                EXPECT_EQ(original.last_result(), from.result) << context;
                EXPECT_EQ(original.display_string(), from.display) << context;
                EXPECT_EQ(copy.last_result(), to.result) << context;
                // The source is still the one block both copies share.
                EXPECT_EQ(&copy.formula_source(), &original.formula_source()) << context;
                EXPECT_EQ(copy.array_extent(), original.array_extent()) << context;
                // The source and extent are shared, so equality hangs on the result alone and
                // holds only where both loops stand on the same row.
                EXPECT_EQ(copy == original, from.result == to.result) << context;
            }
        }
    }
}

TEST(Formula, TextResultsAreSharedAndOutliveTheirOtherHolders) {
    // ASan reports a use after free if a block goes too early and a leak if
    // one is never freed.
    for (const CellValue& kind : {CellValue::text("shared words"), CellValue::error("#N/A")}) {
        auto text = std::make_optional(kind);
        CellValue f = CellValue::formula("A1", *text);
        // Compares addresses: the formula must share the text's block, not hold an equal copy of
        // it.
        EXPECT_EQ(&f.last_result().text_value(), &text->text_value());
        CellValue copy = f;
        // The holders now go one by one. After this reset and the new result of f, copy must still
        // read the text through its own count.
        text.reset();
        f.set_last_result(CellValue::number(1));
        EXPECT_EQ(copy.last_result(), kind);
        CellValue moved = std::move(copy);
        // Sets a result to itself: the argument takes its own count on the text before the old
        // result gives one up, so the count does not reach zero in between.
        moved.set_last_result(moved.last_result());
        EXPECT_EQ(moved.display_string(), kind.display_string());
        f = moved;
        // Emptying moved leaves f to read the text through the count it took in the assignment
        // above.
        moved = CellValue{};
        EXPECT_EQ(f.last_result(), kind);
        f.set_last_result(CellValue::formula("B1", CellValue::text("inner")));
        EXPECT_EQ(f.last_result(), CellValue::text("inner"));
    }
}

// A value borrowing its formula's block from a keeper reads as a copy; any
// copy or move of it counts the block again, so each outlives the keeper,
// the original and the borrower, whatever order those end in (a borrower
// never outlives its keeper). ASan reports a block freed too early or never.
TEST(Formula, BorrowedBlocksAreCountedAgainByCopiesAndMoves) {
    const CellValue text_result = CellValue::text("kept words");
    for (const ResultCase& result : result_cases()) {
        // The three orders differ in when the original ends: before the borrower, after the
        // keeper, or between the two.
        for (int order = 0; order < 3; ++order) {
            const std::string context = result.display + " order " + std::to_string(order);
            // The optionals let the test end each lifetime at a chosen point rather than at the
            // end of the scope.
            auto original = std::make_optional(CellValue::formula("A1*2", result.result));
            auto keeper = std::make_optional<BlockKeeper>();
            // The keeper must count the block before anything borrows it, since borrowing a
            // formula takes no count of its own.
            keeper->keep(*original);
            auto borrower = std::make_optional<CellValue>();
            // borrow requires an empty target and stops the program otherwise, hence the fresh
            // value.
            borrower->borrow(*original);
            EXPECT_FALSE(borrower->counts_block()) << context;
            EXPECT_TRUE(original->counts_block()) << context;
            EXPECT_EQ(*borrower, *original) << context;
            EXPECT_EQ(&borrower->formula_source(), &original->formula_source()) << context;

            CellValue copy = *borrower;
            EXPECT_TRUE(copy.counts_block()) << context;
            CellValue moved_from;
            moved_from.borrow(*original);
            // An ordinary move hands over the count the source had. A borrower has none to hand
            // over, so the move adds one and clears the mark.
            const CellValue moved = std::move(moved_from);
            EXPECT_TRUE(moved.counts_block()) << context;
            // A new result keeps the value borrowing; a value assigned over
            // it counts for itself.
            borrower->set_last_result(text_result);
            EXPECT_FALSE(borrower->counts_block()) << context;
            EXPECT_EQ(borrower->last_result(), text_result) << context;
            CellValue assigned;
            assigned.borrow(*original);
            // The assignment builds a counting copy and swaps it in. The borrowed block then
            // leaves with a temporary that still carries the mark, whose end must not take away a
            // count it never added.
            assigned = copy;
            EXPECT_TRUE(assigned.counts_block()) << context;

            if (order == 0) {
                // From here the keeper's count, not the original's, is what the borrower relies
                // on, which is why the borrower goes next and the keeper last.
                original.reset();
                borrower.reset();
                keeper.reset();
            } else if (order == 1) {
                borrower.reset();
                keeper.reset();
                original.reset();
            } else {
                borrower.reset();
                original.reset();
                keeper.reset();
            }
            // With original, borrower and keeper gone, these three live on their own counts. The
            // result given to the borrower must not show here either, since each value holds its
            // own result.
            EXPECT_EQ(copy.last_result(), result.result) << context;
            EXPECT_EQ(moved.last_result(), result.result) << context;
            EXPECT_EQ(assigned.formula_source(), "A1*2") << context;
        }
    }
}

// Kinds count as well as contents: the number 1 differs from TRUE, the text x from the error x,
// and a formula with result 0 from the plain number 0.
TEST(Formula, EqualityComparesSourceExtentAndResult) {
    // The copy shares this formula's block and compares equal despite the NaN. A formula built
    // separately with the same source and a NaN result does not.
    const CellValue nan_result = CellValue::formula("0/0", CellValue::number(std::nan("")));
    const CellValue nan_copy = nan_result;
    const struct {
        CellValue a, b;
        bool equal;
    } cases[] = {
        {CellValue::formula("A1", CellValue::number(1)),
         CellValue::formula("A1", CellValue::number(1)), true},
        {CellValue::formula("A1", CellValue::number(1)),
         CellValue::formula("A1", CellValue::number(2)), false},
        {CellValue::formula("A1", CellValue::number(1)),
         CellValue::formula("A1", CellValue::boolean(true)), false},
        {CellValue::formula("A1", CellValue::text("x")),
         CellValue::formula("A1", CellValue::text("x")), true},
        {CellValue::formula("A1", CellValue::text("x")),
         CellValue::formula("A1", CellValue::error("x")), false},
        {CellValue::formula("A1"), CellValue::formula("A2"), false},
        {CellValue::formula("A1", CellValue::number(0)), CellValue::number(0), false},
        {CellValue::array_formula("A1", 1, 2), CellValue::array_formula("A1", 1, 2), true},
        // A copy is its original, whatever its result.
        {nan_result, nan_copy, true},
        {nan_result, CellValue::formula("0/0", CellValue::number(std::nan(""))), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.edit_string() << " " << c.b.display_string();
        // The swapped comparison checks that the order of the two sides does not matter.
        EXPECT_EQ(c.b == c.a, c.equal) << c.a.edit_string() << " " << c.b.display_string();
    }
}

TEST(RoundDecimalDigits, ExactDigitsAtAnyCountOfPlaces) {
    const struct {
        double x;
        int64_t places;
        Decimal want;
    } cases[] = {
        {1.005, 2, {101, -2}},
        {-1.005, 2, {101, -2}},
        {999.96, 1, {10000, -1}},
        {0.0004, 3, {}},
        {0.1, 20, {1, -1}},
        {1e300, 2, {1, 300}},
        {123456789012345678.0, 0, {123456789012346, 3}},
        // Subnormals carry fewer digits than their shortest text suggests.
        {5e-324, 400, {494065645841247, -338}},
        {0, 5, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_decimal_digits(c.x, c.places), c.want) << c.x << " at " << c.places;
    }
}

TEST(Formula, ArrayFormulaKeepsItsExtent) {
    CellValue a = CellValue::array_formula("SUM(A1:A3*B1:B3)", 3, 1, CellValue::number(110));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(a.array_extent(), (std::pair<uint32_t, uint32_t>{3, 1}));
    EXPECT_EQ(a.formula_source(), "SUM(A1:A3*B1:B3)");
    EXPECT_EQ(a.last_result(), CellValue::number(110));
    // A new result, also on a copy that must unshare, keeps the kind.
    CellValue copy = a;
    copy.set_last_result(CellValue::number(7));
    EXPECT_EQ(copy.array_extent(), a.array_extent());
    a.set_last_result(CellValue::number(8));
    EXPECT_EQ(a.array_extent(), (std::pair<uint32_t, uint32_t>{3, 1}));
    EXPECT_EQ(CellValue::formula("SUM(A1:A3*B1:B3)").array_extent(), std::nullopt);
    EXPECT_EQ(CellValue::number(1).array_extent(), std::nullopt);
    // A range of one cell is still an array formula and must not equal the plain one with the same
    // source.
    EXPECT_NE(CellValue::array_formula("X", 1, 1), CellValue::formula("X"));
    EXPECT_NE(CellValue::array_formula("X", 2, 1), CellValue::array_formula("X", 1, 2));
    // A size of 0 by 0 marks a plain formula inside the block, so sizes below 1 are raised to 1 to
    // keep the formula an array formula.
    EXPECT_EQ(CellValue::array_formula("X", 0, 0).array_extent(),
              (std::pair<uint32_t, uint32_t>{1, 1}));
}

// The value is rounded once, not digit by digit: 1.0049 at two places is 1, not 1.01 by way of
// 1.005. Negative places work the same way to the left of the point: 1250 at -2 is 12.5 hundreds,
// and the half goes up to 1300. Asking for 400 places returns 1.5 as it is.
TEST(RoundDecimal, HalvesGoAwayFromZeroOnTheFifteenDigitValue) {
    struct Case {
        double x;
        int places;
        double expected;
    };
    const Case cases[] = {
        {1.005, 2, 1.01},
        {0.285, 2, 0.29},
        {2.5, 0, 3},
        {-2.5, 0, -3},
        {0.25, 1, 0.3},
        {1.0049, 2, 1.0},
        {0.1 + 0.2, 15, 0.3},
        {1.5, 400, 1.5},
        {1234.5, -1, 1230},
        {1250, -2, 1300},
        {0.6, 0, 1},
        {0.4, 0, 0},
        {9.999, 2, 10},
        {99.95, 1, 100},
        {123, -5, 0},
        {5e-320, 2, 0},
        {1e300, 10, 1e300},
        {-0.0049, 2, -0.0},
        {1.23456789012345e20, -18, 1.23e20},
    };
    for (const auto& c : cases) {
        // Exact equality is meant: the result must be the very double that the decimal literal
        // reads as, not one close to it.
        EXPECT_EQ(round_decimal(c.x, c.places), c.expected) << c.x << " at " << c.places;
    }
    // The table's -0.0 would also match plain zero, so the sign is checked here.
    EXPECT_TRUE(std::signbit(round_decimal(-0.0049, 2)));
    EXPECT_TRUE(std::isnan(round_decimal(std::nan(""), 2)));
    EXPECT_EQ(round_decimal(INFINITY, 2), INFINITY);
}

}  // namespace
}  // namespace sheet_model::value
