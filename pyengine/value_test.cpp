/*
 * Checks the text form, truth, copy-on-write and size bookkeeping of script values. The short
 * helpers build values so that nested lists read almost like script literals.
 */
#include "pyengine/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pyengine::value {
namespace {

PyValue S(const char* s) {
    return PyValue::str(s);
}
PyValue I(std::int64_t i) {
    return PyValue::integer(i);
}
PyValue F(double f) {
    return PyValue::floating(f);
}
PyValue L(List items) {
    return PyValue::list(std::move(items));
}

TEST(Value, TextForm) {
    struct Case {
        PyValue v;
        std::string want;
    };
    // The float cases sit around the layout changes: 9999999999999998.0 is the last to keep ".0"
    // before 1e16 drops it, and 1e-7 and 1e300 need zero padding on either side. The O'Brien case
    // fixes that quotes inside a list are not escaped.
    const Case cases[] = {
        {PyValue(), "None"},
        {PyValue::boolean(true), "True"},
        {PyValue::boolean(false), "False"},
        {I(-42), "-42"},
        {F(3.0), "3.0"},
        {F(-0.0), "-0.0"},
        {F(1234567.0), "1234567.0"},
        {F(0.1), "0.1"},
        {F(2.5), "2.5"},
        {F(0.1 + 0.2), "0.30000000000000004"},
        {F(1e16), "10000000000000000"},
        {F(9999999999999998.0), "9999999999999998.0"},
        {F(1.5e20), "150000000000000000000"},
        {F(1e-7), "0.0000001"},
        {F(1e300), "1" + std::string(300, '0')},
        {F(INFINITY), "inf"},
        {F(-INFINITY), "-inf"},
        {F(NAN), "nan"},
        {S("it's"), "it's"},
        {L({}), "[]"},
        {L({S("")}), "['']"},
        {L({S("O'Brien")}), "['O'Brien']"},
        {L({I(1), S("x"), L({F(2.0), PyValue()})}), "[1, 'x', [2.0, None]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.text(), c.want);
}

TEST(Value, TruthAndTypeNames) {
    EXPECT_FALSE(PyValue().truthy());
    EXPECT_TRUE(S("0").truthy());
    EXPECT_FALSE(S("").truthy());
    EXPECT_FALSE(F(0.0).truthy());
    EXPECT_FALSE(F(-0.0).truthy());
    EXPECT_TRUE(F(NAN).truthy());
    EXPECT_FALSE(I(0).truthy());
    EXPECT_TRUE(L({L({})}).truthy());
    EXPECT_FALSE(L({}).truthy());
    const char* names[] = {"NoneType", "bool", "int", "float", "str", "list"};
    // Same order as names, because the loop pairs them by index.
    PyValue values[] = {PyValue(), PyValue::boolean(true), I(1), F(1), S(""), L({})};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i].type_name(), names[i]);
}

TEST(Value, CopiesNeverShareChanges) {
    PyValue a = L({I(1), I(2)});
    PyValue b = a;
    // b shares a's box until this call, which must unshare it before writing.
    b.set_list_item(0, I(9));
    EXPECT_EQ(a.text(), "[1, 2]");
    EXPECT_EQ(b.text(), "[9, 2]");
    PyValue s = S("ab");
    PyValue t = s;
    t.str_mut() += "c";
    EXPECT_EQ(s.as_str(), "ab");
    EXPECT_EQ(t.as_str(), "abc");
}

TEST(Value, WeightAndDepthFollowNesting) {
    PyValue inner = L({I(1), I(2)});
    PyValue outer = L({inner, inner, I(3)});
    // Three elements of its own plus two for each appearance of inner, although both appearances
    // share one payload.
    EXPECT_EQ(outer.weight(), 7u);
    EXPECT_EQ(outer.depth(), 2u);
    // The new element has weight 3 and depth 2, so the weight becomes 7 - 0 + 3 and the depth 3.
    outer.set_list_item(2, L({inner}));
    EXPECT_EQ(outer.weight(), 10u);
    EXPECT_EQ(outer.depth(), 3u);
}

TEST(Value, ErrorDisplay) {
    PyError e{PyErrorKind::ZeroDivisionError, "division or modulo by zero"};
    EXPECT_EQ(e.display(), "ZeroDivisionError: division or modulo by zero");
    EXPECT_EQ(kind_name(PyErrorKind::RecursionError), "RecursionError");
}

TEST(Value, HugeTextIsCut) {
    std::string big(1000, 'x');
    List items(200, PyValue::str(big));
    std::string out;
    // Four quoted texts with separators take 4015 bytes; the fifth is cut after 982 of its
    // characters, which lands exactly on 5000.
    EXPECT_FALSE(append_text(out, PyValue::list(items), 5000));
    EXPECT_LE(out.size(), 5000u);
}

}  // namespace
}  // namespace pyengine::value
