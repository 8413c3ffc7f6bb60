/*
 * Checks the catalogues, the scan for Python definitions and the three steps of a completion
 * through their public functions, with literal inputs and expected values. Several tests depend on
 * the exact size and order of the built-in tables, so adding a function or keyword means updating
 * the counts and positions here. Offsets and carets are byte positions, which matters in the cases
 * with accented letters.
 */
#include "app/complete.hpp"

#include <gtest/gtest.h>

namespace app::complete {
namespace {

// Reduces entries to their names in catalogue order, so one comparison checks both content and
// sorting.
std::vector<std::string> names(const std::vector<FnEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Seventeen functions plus PY and py make 19 entries. The lower-case py comes last because ASCII
// puts capitals before small letters.
TEST(Catalog, NewDocumentListsTheBuiltInsAndBothScriptEntries) {
    const auto cat = catalog({}, {});
    EXPECT_EQ(names(cat),
              (std::vector<std::string>{"ABS", "AND", "AVERAGE", "COUNT", "COUNTA", "IF", "INT",
                                        "MAX", "MIN", "MOD", "NOT", "OR", "POWER", "PY", "ROUND",
                                        "SQRT", "SUBTOTAL", "SUM", "py"}));
    EXPECT_EQ(cat[17], (FnEntry{"SUM", "(number1, ...)  \u2014  Adds its arguments", true, false}));
    EXPECT_EQ(cat[13], (FnEntry{"PY", "(\"expr\", cell, ...)  \u2014  Evaluate a Python expression",
                                true, false}));
    EXPECT_EQ(cat[18],
              (FnEntry{"py", "<expr>  \u2014  Python with inline A1 references", false, true}));
}

// Mixes names that collide with names that don't, to show which source wins.
TEST(Catalog, ScriptFunctionsAndNamedRanges) {
    const auto cat =
        catalog({"total", "sum", "Area"}, {{"Sales", "B2:B9"}, {"Rate", "C1"}, {"TOTAL", "A1"}});
    auto find = [&](std::string_view name) -> const FnEntry* {
        for (const auto& e : cat) {
            if (e.name == name) return &e;
        }
        return nullptr;
    };
    // Asserted, not just expected, because the next check dereferences the pointer.
    ASSERT_TRUE(find("TOTAL"));
    // The script function came first, so it beats the named range of that name.
    EXPECT_EQ(*find("TOTAL"), (FnEntry{"TOTAL", "  \u2014  Your Python function", true, false}));
    EXPECT_EQ(*find("AREA"), (FnEntry{"AREA", "  \u2014  Your Python function", true, false}));
    // A script function named sum does not replace the built-in.
    EXPECT_EQ(find("SUM")->detail, "(number1, ...)  \u2014  Adds its arguments");
    EXPECT_EQ(*find("Sales"), (FnEntry{"Sales", "  \u2014  Named range B2:B9", false, false}));
    EXPECT_EQ(find("Rate")->detail, "  \u2014  Named range C1");
    // Six names go in and four are added: sum falls to the built-in SUM, and the range TOTAL to
    // the script function total.
    EXPECT_EQ(cat.size(), 19u + 4u);  // TOTAL, AREA, Sales, Rate
}

TEST(Catalog, PythonCatalogue) {
    const auto plain = python_catalog({});
    // The count covers keywords and built-ins together, so it changes with either table in syntax.
    // A failed assertion stops the test before the indexing below.
    ASSERT_EQ(plain.size(), 29u);
    EXPECT_EQ(names(plain).at(0), "False");
    EXPECT_EQ(names(plain).at(1), "None");
    EXPECT_EQ(names(plain).at(2), "True");
    EXPECT_EQ(names(plain).at(3), "abs");
    EXPECT_EQ(names(plain).at(4), "and");
    EXPECT_EQ(plain[3], (FnEntry{"abs", "(x)  \u2014  Absolute value", true, false}));
    EXPECT_EQ(plain[4], (FnEntry{"and", "keyword", false, false}));

    const auto with_defs = python_catalog({"len", "area"});
    // Only area adds to the 29; len is already listed and keeps the built-in's description.
    EXPECT_EQ(with_defs.size(), 30u);
    for (const auto& e : with_defs) {
        if (e.name == "len") {
            EXPECT_EQ(e.detail, "(s)  \u2014  Length of a string or list");
        } else if (e.name == "area") {
            EXPECT_EQ(e, (FnEntry{"area", "  \u2014  Your function", true, false}));
        }
    }
}

// The details number the entries in input order. After sorting, the names run B, a, b, b, and the
// last b, with detail 3, is dropped in favour of the one with detail 1.
TEST(Catalog, SortDedupKeepsTheFirstOfEachName) {
    std::vector<FnEntry> entries{{"b", "1"}, {"B", "2"}, {"b", "3"}, {"a", "4"}};
    sort_dedup(entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "B");
    EXPECT_EQ(entries[1].name, "a");
    EXPECT_EQ(entries[2].detail, "1");
}

TEST(PythonDefs, NamesInSourceOrder) {
    // The indented g is found, while h is not, because two blanks follow its def.
    EXPECT_EQ(python_defs("def f2(x):\n    return x\n  def g():\n\tpass\ndef  h():\n"),
              (std::vector<std::string>{"f2", "g"}));
    // Covers CRLF line ends, a repeated name, non-ASCII letters, a word that merely begins with
    // def, and a def without a name on a last line that has no newline.
    EXPECT_EQ(python_defs("def a():\r\ndef a():\r\ndef \u00e9t\u00e9_1(x)\ndefine x\ndef (x)"),
              (std::vector<std::string>{"a", "a", "\u00e9t\u00e9_1"}));
}

TEST(Prefix, IdentifierBeforeTheCaret) {
    struct Case {
        std::string text;
        size_t caret;
        std::optional<std::pair<size_t, std::string>> want;
    };
    const std::vector<Case> cases{
        {"=SU", 3, std::pair<size_t, std::string>{1, "SU"}},
        {"=a1+s", 5, std::pair<size_t, std::string>{4, "s"}},
        {"=12", 3, std::nullopt},
        {"=A1", 3, std::pair<size_t, std::string>{1, "A1"}},
        {"=SUM(", 5, std::nullopt},
        {"=SU", 0, std::nullopt},
        {"=SU", 4, std::nullopt},
        {"x_1", 3, std::pair<size_t, std::string>{0, "x_1"}},
        {"=\u00e9", 2, std::nullopt},  // inside the character
        {"=\u00e9", 3, std::nullopt},  // after a non-ASCII letter
        {"=SUM(A", 6, std::pair<size_t, std::string>{5, "A"}},
    };
    // The text is printed on failure, to tell which case of the loop broke.
    for (const auto& c : cases) EXPECT_EQ(prefix_at(c.text, c.caret), c.want) << c.text;
}

// Runs on the real formula catalogue, so results are expected in its sorted order and not by
// closeness to the prefix.
TEST(Matches, AsciiCaseIgnoredOnly) {
    const auto cat = catalog({}, {});
    auto matched = [&](std::string_view prefix) {
        std::vector<std::string> out;
        for (size_t i : matches(prefix, cat)) out.push_back(cat[i].name);
        return out;
    };
    EXPECT_EQ(matched("SU"), (std::vector<std::string>{"SUBTOTAL", "SUM"}));
    EXPECT_EQ(matched("su"), (std::vector<std::string>{"SUBTOTAL", "SUM"}));
    EXPECT_EQ(matched("p"), (std::vector<std::string>{"POWER", "PY", "py"}));
    EXPECT_TRUE(matched("").empty());
    EXPECT_TRUE(matched("A1").empty());
    EXPECT_TRUE(matched("SUMX").empty());
    // The capital and small accented letters differ in their second UTF-8 byte, and only ASCII
    // letters are folded, so just the identical one matches.
    const std::vector<FnEntry> accented{{"\u00c9T\u00c9", "", false, false}};
    EXPECT_TRUE(matches("\u00e9", accented).empty());
    EXPECT_EQ(matches("\u00c9", accented), (std::vector<size_t>{0}));
}

TEST(Accept, ReplacesThePrefixAndPlacesTheCaret) {
    const auto cat = catalog({}, {});
    // Returns an empty entry for an unknown name, so a missing built-in shows up as a failed
    // comparison.
    auto entry = [&](std::string_view name) {
        for (const auto& e : cat) {
            if (e.name == name) return e;
        }
        return FnEntry{};
    };
    // The caret is 5, the length of "=SUM(", because no text follows it.
    EXPECT_EQ(accept("=SU", 1, 3, entry("SUM")), (std::pair<std::string, size_t>{"=SUM(", 5}));
    EXPECT_EQ(accept("=p", 1, 2, entry("py")), (std::pair<std::string, size_t>{"=py ", 4}));
    // The text after the old caret is kept, and the new caret sits before it: one byte for "=" and
    // five for Sales give 6.
    EXPECT_EQ(accept("=su+1", 1, 3, FnEntry{"Sales", "", false, false}),
              (std::pair<std::string, size_t>{"=Sales+1", 6}));
}

}  // namespace
}  // namespace app::complete
