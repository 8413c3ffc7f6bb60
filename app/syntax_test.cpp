/*
 * Runs the highlighter on sample lines and compares whole span lists, so an extra or missing span
 * fails too.
 */
#include "app/syntax.hpp"

#include <gtest/gtest.h>

namespace app::syntax {
namespace {

using enum TokenClass;

}  // namespace

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// HighlightSpan, outside the unnamed one.
void PrintTo(const HighlightSpan& s, std::ostream* os) {
    *os << "{" << s.start << ", " << s.end << ", " << static_cast<int>(s.kind) << "}";
}

namespace {

TEST(Highlight, Lines) {
    struct Case {
        std::string line;
        std::vector<HighlightSpan> want;
    };
    const std::vector<Case> cases{
        {R"(x = len("a\"b") # note)", {{4, 7, Builtin}, {8, 14, String}, {16, 22, Comment}}},
        {"print2 Print print", {{13, 18, Builtin}}},
        {"3.14_0 + 7", {{0, 6, Number}, {9, 10, Number}}},
        {"if not x in y: return None",
         {{0, 2, Keyword},
          {3, 6, Keyword},
          {9, 11, Keyword},
          {15, 21, Keyword},
          {22, 26, Keyword}}},
        {"'unclosed \\", {{0, 11, String}}},
        {"s = 'it''s'", {{4, 8, String}, {8, 11, String}}},
        {"x1 _y True", {{6, 10, Keyword}}},
        {"\u00e9 = 1", {{5, 6, Number}}},
        {"# only", {{0, 6, Comment}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(highlight(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace app::syntax
