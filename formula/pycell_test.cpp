/*
 * Tests Python cells stage by stage: the prefix, a single address, the scan of a whole code, and
 * the finished "PY" call. Expected references are written as printed text, which
 * offset::print_expr produces from the expressions. The short call cases go through parser::parse
 * and so also show that it recognises the prefix, while the long ones build their code in a loop
 * and hand it straight to python_call.
 */
#include "formula/pycell.hpp"

#include <gtest/gtest.h>

#include "formula/offset.hpp"

namespace formula::pycell {
namespace {

using parser::Expr;

TEST(PyPrefix, RecognisesTheWordPyAndABlank) {
    struct Case {
        std::string_view text;
        std::optional<size_t> code;
    };
    // {} means that the text is no Python cell. The last case yields 6, the length of its text: a
    // valid prefix with no code after it.
    const Case cases[] = {
        {"py x", 3},   {"PY x", 3}, {"Py\tx", 3},  {" py x", 4},  {"py   x", 5},
        {"py ", 3},    {"py\n", 3}, {"py", {}},    {"py(1)", {}}, {"pyx", {}},
        {"PY(1)", {}}, {"p y", {}}, {"py\vx", {}}, {"", {}},      {"\f\fpY  ", 6},
    };
    for (const auto& c : cases) EXPECT_EQ(py_prefix(c.text), c.code) << c.text;
}

// Coordinates are row, column, both from zero, so B12 is {11, 1}. The offset returned counts from
// the start of the string, not from p: reading XFD1 at 2 ends at 6.
TEST(ReadCell, UpperCaseAddressesOnly) {
    using sheet_model::coord::Coord;
    EXPECT_EQ(read_cell("B12+1", 0), (std::pair{Coord{11, 1}, size_t{3}}));
    EXPECT_EQ(read_cell("x=XFD1", 2), (std::pair{Coord{0, 16383}, size_t{6}}));
    EXPECT_EQ(read_cell("a1", 0), std::nullopt);
    EXPECT_EQ(read_cell("ABCD1", 0), std::nullopt);
    EXPECT_EQ(read_cell("AB", 0), std::nullopt);
    EXPECT_EQ(read_cell("A0", 0), std::nullopt);
    EXPECT_EQ(read_cell("XFE1", 0), std::nullopt);
    EXPECT_EQ(read_cell("A1048577", 0), std::nullopt);
    EXPECT_EQ(read_cell("A$1", 0), std::nullopt);
}

// The references of a code, printed, in order.
std::vector<std::string> refs(std::string_view code) {
    std::vector<std::string> out;
    for (const Hit& h : scan_refs(code)) {
        out.push_back(offset::print_expr(h.expr, 0));
        // Each hit must print exactly as it is written, which checks its offsets as well as its
        // expression. This holds only for addresses in normal form; A01 would print as A1 and fail
        // here.
        EXPECT_EQ(out.back(), code.substr(h.start, h.end - h.start));
    }
    return out;
}

TEST(ScanRefs, FindsPlainAddressesOutsideStringsAndComments) {
    struct Case {
        std::string_view code;
        std::vector<std::string> refs;
    };
    // Strings and comments hide each other's signs: a "#" inside quotes starts no comment, and a
    // quote inside a comment opens no string. Triple quotes need no rule of their own, since the
    // scan reads ''' as an empty string followed by the opening of another. An unterminated string
    // swallows the rest of the code.
    const Case cases[] = {
        {"A1 + B1 * A1", {"A1", "B1", "A1"}},
        {"sum(B1:B3) + C2", {"B1:B3", "C2"}},
        {"len(B3:B1)", {"B3:B1"}},
        {"\"A1+\" + A2", {"A2"}},
        {"'it\\'s A1' + A2", {"A2"}},
        {"A1 # B1", {"A1"}},
        {"x = A1  # note\nx + B1", {"A1", "B1"}},
        {"# A1\n# B1\nC1", {"C1"}},
        {"A1 # B1\r\nC1 # D1", {"A1", "C1"}},
        {"A1 #\n", {"A1"}},
        {"\"# A1\" + B1 # 'C1\nD1", {"B1", "D1"}},
        {"'''A1\n# B1''' + C1", {"C1"}},
        {"x1 + a1 + Sheet1!A1 + $A$1 + A1x + A1_b + obj.A1", {}},
        {"f(A1)", {"A1"}},
        {"A1:b2", {"A1"}},
        {"A1:B2x", {}},
        {"[A1,B2]", {"A1", "B2"}},
        {"ABCD1 + A1x2", {}},
        {"\"unterminated A1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs(c.code), c.refs) << c.code;
}

TEST(PythonCall, ReplacesEachDistinctReferenceByALetter) {
    struct Case {
        std::string_view text;
        std::string_view call;  // printed
    };
    // References are told apart by their text, not by their cell, so A1 and A01 get two letters
    // and the same cell is passed twice. B3:B1 keeps its written order, whereas the formula parser
    // would sort the corners. Quotes inside the code are doubled in the printed call.
    const Case cases[] = {
        {"py A1 + B1 * A1", "PY(\"a + b * a\",A1,B1)"},
        {"py sum(B1:B3) + C2", "PY(\"sum(a) + b\",B1:B3,C2)"},
        {"py len(B3:B1)", "PY(\"len(a)\",B3:B1)"},
        {"py \"A1+\" + A2", "PY(\"\"\"A1+\"\" + a\",A2)"},
        {"py A1 # B1", "PY(\"a # B1\",A1)"},
        {"py A1 # B1\nA1 + C1", "PY(\"a # B1\na + b\",A1,C1)"},
        {"py A1 + A01", "PY(\"a + b\",A1,A1)"},
        {"py ", "PY(\"\")"},
        {"  PY\tx", "PY(\"x\")"},
    };
    for (const auto& c : cases) {
        const auto tree = parser::parse(c.text);
        ASSERT_TRUE(tree.has_value()) << c.text;
        EXPECT_EQ(offset::print_expr(*tree, 0), c.call) << c.text;
    }
}

TEST(PythonCall, LettersRunOutAfterZ) {
    std::string code;
    for (int i = 1; i <= 27; ++i) code += (i > 1 ? "+A" : "A") + std::to_string(i);
    const Expr call = python_call(code);
    const auto& f = *call.get_if<parser::Func>();
    // The code string and 27 references. A27 has index 26, one past z, so its text stays in the
    // code although it is still passed as the last argument.
    ASSERT_EQ(f.args.size(), 28u);
    EXPECT_EQ(f.args[0],
              Expr(parser::Str{"a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+q+r+s+t+u+v+w+x+y+z+A27"}));
    EXPECT_EQ(f.args[27], Expr(parser::Ref{std::nullopt, reference::CellRef{26, 0, false, false}}));
}

// Many references, each written twice and out of order: one argument per
// distinct text, in order of first use, and every repeat gets its letter.
TEST(PythonCall, ManyReferencesWrittenTwice) {
    std::string code;
    for (int i = 1; i <= 2000; ++i) code += "A" + std::to_string(i) + "+";
    // The second half runs backwards, so a letter given by position instead of by first use would
    // show up at once.
    for (int i = 2000; i >= 1; --i) code += "A" + std::to_string(i) + (i > 1 ? "+" : "");
    const Expr call = python_call(code);
    const auto& f = *call.get_if<parser::Func>();
    ASSERT_EQ(f.args.size(), 2001u);
    for (uint32_t i = 0; i < 2000; ++i) {
        EXPECT_EQ(f.args[i + 1],
                  Expr(parser::Ref{std::nullopt, reference::CellRef{i, 0, false, false}}));
    }
    const std::string& rewritten = f.args[0].get_if<parser::Str>()->value;
    EXPECT_TRUE(rewritten.starts_with("a+b+c+")) << rewritten.substr(0, 20);
    // Read from the end, the repeats of A1 to A26 are a to z again, and A27 is the first to keep
    // its text.
    EXPECT_TRUE(rewritten.ends_with("+A27+z+y+x+w+v+u+t+s+r+q+p+o+n+m+l+k+j+i+h+g+f+e+d+c+b+a"))
        << rewritten.substr(rewritten.size() - 60);
}

}  // namespace
}  // namespace formula::pycell
