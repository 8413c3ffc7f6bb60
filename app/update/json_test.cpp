/*
 * Checks the JSON reader from the outside: tables pair a text with the value it must yield, or
 * with nothing when the text must be refused. Documents and numbers go through `parse`, while the
 * string and literal cases drive a `Parser` directly to look at one read on its own. Small helpers
 * wrap C++ values in `Value` so that expected trees can be written inline. The remaining tests
 * probe the depth and size limits on both sides of the edge, and the lookup of members by key.
 */
#include "app/update/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace app::update::json {
namespace {

Value str(std::string s) {
    return Value{std::move(s)};
}
Value num(double d) {
    return Value{d};
}
Value arr(Array items) {
    return Value{std::move(items)};
}
Value obj(Object members) {
    return Value{std::move(members)};
}

TEST(JsonParse, Documents) {
    // An empty `want` stands for a refusal of any kind: this table does not tell one `Error` from
    // another.
    const struct {
        const char* text;
        std::optional<Value> want;
    } cases[] = {
        {"null", Value{Null{}}},
        {"true", Value{true}},
        {" \t\r\nfalse", Value{false}},
        {"\"a\"", str("a")},
        {"[]", arr({})},
        {"[ ]", arr({})},
        {"{}", obj({})},
        {"[1, \"x\", [true]]", arr({num(1), str("x"), arr({Value{true}})})},
        {"{\"a\": 1, \"b\": {\"c\": null}}",
         obj({{"a", num(1)}, {"b", obj({{"c", Value{Null{}}}})}})},
        // Duplicate keys stay, in document order.
        {"{\"k\":1,\"k\":2}", obj({{"k", num(1)}, {"k", num(2)}})},
        // Unicode white space between tokens: NEL, no-break space, ideographic space.
        {"\u0085[\u00a01\u3000]", arr({num(1)})},
        // What follows the value is not looked at.
        {"{} trailing text", obj({})},
        {"1 2", num(1)},
        {"nullx", Value{Null{}}},
        // Failures.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"[1,]", std::nullopt},
        {"{\"a\":1,}", std::nullopt},
        {"[,1]", std::nullopt},
        {"[1 2]", std::nullopt},
        {"[1", std::nullopt},
        {"{\"a\" 1}", std::nullopt},
        {"{a:1}", std::nullopt},
        {"{\"a\":}", std::nullopt},
        {"tru", std::nullopt},
        {"nul", std::nullopt},
        {"fals", std::nullopt},
        {"\"open", std::nullopt},
        {"'single'", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(JsonParse, LiteralsAreTriedForEitherFirstLetter) {
    // "t" and "f" both try true, then false.
    Parser p("false");
    // A literal that does not match must leave the position where it was, or the next line could
    // not match from the start of the text.
    EXPECT_FALSE(p.lit(U"true"));
    EXPECT_TRUE(p.lit(U"false"));
    EXPECT_FALSE(p.value());  // nothing left
}

TEST(JsonParse, Numbers) {
    // The cases expect the characters that can occur in a number to be taken as one run and
    // converted whole: "1-2" is refused rather than read as 1, while "1x" gives 1 because "x" ends
    // the run. Overflow to infinity and underflow to zero count as results, not failures.
    const struct {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"0", 0.0},
        {"-12", -12.0},
        {"1.5", 1.5},
        {"1.", 1.0},
        {".5", 0.5},
        {"+1", 1.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-1", 0.25},
        {"-.5e1", -5.0},
        {"007", 7.0},
        {"1e400", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"1e-400", 0.0},
        {"123456789012345678901234567890e-29", 1.2345678901234568},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.2.3", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"1-2", std::nullopt},
        {"e5", std::nullopt},
        // The run ends at the first other character.
        {"12,", 12.0},
        {"-3]", -3.0},
        {"1x", 1.0},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.text);
        if (!c.want) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        // ASSERT leaves the test here, because the next line must not dereference a result that
        // holds an error.
        ASSERT_TRUE(got) << c.text;
        // Equal to within four units in the last place, so the long decimal need not round
        // identically; infinities match themselves.
        EXPECT_DOUBLE_EQ(std::get<double>(got->data), *c.want) << c.text;
    }
}

TEST(JsonParse, Strings) {
    const struct {
        const char* text;
        // The expected NUL is built with an explicit length, since a string made from the pointer
        // alone would end before it and be empty.
        std::optional<std::string> want;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("caf\u00e9")", "caf\u00e9"},
        {R"("\u20AC\u20ac")", "\u20ac\u20ac"},
        {R"("\u0000")", std::string("\0", 1)},
        // Surrogate halves are never combined.
        {R"("\ud83d")", "\ufffd"},
        {R"("\ud83d\ude00")", "\ufffd\ufffd"},
        {"\"tab\there\"", "tab\there"},  // control characters as they are
        {"\"\xe2\x82\xac\"", "\u20ac"},
        {"\"a\xff"
         "b\"",
         "a\ufffd"
         "b"},  // invalid UTF-8 reads as U+FFFD
        {R"("\x41")", std::nullopt},
        {R"("\u12")", std::nullopt},
        {R"("\u12G4")", std::nullopt},
        {R"("\)", std::nullopt},
        {R"("abc)", std::nullopt},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        // Comparing optionals settles both outcomes at once: the same text, or a failure where
        // none is wanted.
        EXPECT_EQ(p.string(), c.want) << c.text;
    }
}

TEST(JsonParse, NestingIsBounded) {
    // For example, `nested(2)` is "[[]]".
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse(nested(kMaxDepth)));
    EXPECT_EQ(parse(nested(kMaxDepth + 1)).error(), Error::TooDeep);
    // Deep input does not exhaust the stack either.
    EXPECT_EQ(parse(std::string(1'000'000, '[')).error(), Error::TooDeep);
    std::string objects;
    // Runs 65 times, one more than `kMaxDepth`. The text also ends unfinished, but the limit is
    // met first, so the error is `TooDeep` and not `Invalid`.
    for (std::size_t k = 0; k <= kMaxDepth; ++k) objects += "{\"a\":";
    EXPECT_EQ(parse(objects).error(), Error::TooDeep);
    EXPECT_EQ(parse("[[[").error(), Error::Invalid);
}

TEST(JsonParse, SizeIsBounded) {
    // The two quotes make up the missing bytes, so the document is exactly at the limit.
    std::string doc = "\"" + std::string(kMaxBytes - 2, 'x') + "\"";
    ASSERT_EQ(doc.size(), kMaxBytes);
    EXPECT_TRUE(parse(doc));
    // The space lies after the value, where the parser does not look; the refusal shows that the
    // limit counts the whole input.
    doc += ' ';
    EXPECT_EQ(parse(doc).error(), Error::TooLarge);
}

TEST(JsonValue, GetTakesTheFirstMember) {
    const auto v = parse(R"({"a": "one", "a": "two", "b": 2})");
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->get("a"));
    EXPECT_EQ(*v->get("a")->as_string(), "one");
    EXPECT_EQ(v->get("c"), nullptr);
    // The member exists but holds a number, so it is `as_string` that yields null here, not `get`.
    EXPECT_EQ(v->get("b")->as_string(), nullptr);
    EXPECT_EQ(str("x").get("a"), nullptr);
}

}  // namespace
}  // namespace app::update::json
