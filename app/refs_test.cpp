#include "app/refs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app::refs {
namespace {

// Each span as "<its text>:<colour>", joined by blanks.
std::string spans(std::string_view formula) {
    std::string out;
    for (const auto& s : scan_references(formula)) {
        if (!out.empty()) out += ' ';
        out +=
            std::string(formula.substr(s.start, s.end - s.start)) + ":" + std::to_string(s.color);
    }
    return out;
}

TEST(ScanReferences, FindsReferencesAndColoursThem) {
    struct Case {
        std::string_view formula;
        std::string_view spans;
    };
    const Case cases[] = {
        // Only formulas are scanned.
        {"", ""},
        {"A1+B2", ""},
        {"42", ""},
        {"py A1", ""},
        {"=", ""},
        // A repeated reference keeps its colour, also written the other way round.
        {"=A1+B2*A1", "A1:0 B2:1 A1:0"},
        {"=A1:B2+B2:A1", "A1:B2:0 B2:A1:0"},
        {"=$A$1+$b2+A$3", "$A$1:0 $b2:1 A$3:2"},
        {"=SUM(A1:A3)", "A1:A3:0"},
        // Qualified references are other references than unqualified ones.
        {"=Sheet2!A1+'My Sheet'!B2:C3", "Sheet2!A1:0 'My Sheet'!B2:C3:1"},
        {"=Sheet2!A1+A1+sheet2!A1", "Sheet2!A1:0 A1:1 sheet2!A1:2"},
        {"=My.Data_1!B2", "My.Data_1!B2:0"},
        // Nothing inside string literals, also with doubled quotes.
        {"=\"A1\"&B1", "B1:0"},
        {"=\"say \"\"A1\"\"\"&B1", "B1:0"},
        {"=\"A1", ""},
        // Names that only look like references.
        {"=LOG10(A1)", "A1:0"},
        {"=A1_X", ""},
        {"=ABCD1", ""},
        {"=A1B+A1", "A1:0"},
        {"=A", ""},
        {"=Sheet1!", ""},
        {"='no bang'+A1", "A1:0"},
        {"='unclosed A1", ""},
        {"=''!A1", "A1:0"},
        // Beyond the grid: no coordinate.
        {"=XFE1+A1048577+XFD1048576", "XFD1048576:0"},
        // Colours wrap after six distinct references.
        {"=A1+A2+A3+A4+A5+A6+A7+A1", "A1:0 A2:1 A3:2 A4:3 A5:4 A6:5 A7:0 A1:0"},
    };
    for (const auto& c : cases) EXPECT_EQ(spans(c.formula), c.spans) << c.formula;
}

TEST(ScanReferences, QualifiersAndRanges) {
    struct Case {
        std::string_view formula;
        std::optional<std::string> sheet;
        Coord top_left;
        Coord bottom_right;
    };
    const Case cases[] = {
        {"=B3:A1", std::nullopt, {0, 0}, {2, 1}},
        {"=Sheet2!C1:A4", "Sheet2", {0, 0}, {3, 2}},
        {"='It''s'!A1", "It's", {0, 0}, {0, 0}},
        {"='Caf\xC3\xA9 \xC3\xBC'!B2", "Caf\xC3\xA9 \xC3\xBC", {1, 1}, {1, 1}},
    };
    for (const auto& c : cases) {
        const auto found = scan_references(c.formula);
        ASSERT_EQ(found.size(), 1u) << c.formula;
        EXPECT_EQ(found[0].sheet, c.sheet) << c.formula;
        EXPECT_EQ(found[0].start, 1u) << c.formula;
        EXPECT_EQ(found[0].end, c.formula.size()) << c.formula;
        EXPECT_EQ(found[0].top_left, c.top_left) << c.formula;
        EXPECT_EQ(found[0].bottom_right, c.bottom_right) << c.formula;
    }
}

TEST(ScanReferences, OffsetsCountBytes) {
    // A string literal holding a blank, é and a blank, then &A1: the é takes
    // two bytes, so A1 starts at byte 8.
    const auto found = scan_references("=\" \xC3\xA9 \"&A1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 8u);
    EXPECT_EQ(found[0].end, 10u);
}

TEST(MatchRef, OneCoordinate) {
    struct Case {
        std::string_view text;
        size_t pos;
        std::optional<std::pair<size_t, Coord>> result;
    };
    const Case cases[] = {
        {"A1", 0, std::pair{size_t{2}, Coord{0, 0}}},
        {"$a$10", 0, std::pair{size_t{5}, Coord{9, 0}}},
        {"=AB12+1", 1, std::pair{size_t{5}, Coord{11, 27}}},
        {"A1.", 0, std::pair{size_t{2}, Coord{0, 0}}},
        {"ABCD1", 0, std::nullopt},
        {"LOG10(", 0, std::nullopt},
        {"A1_x", 0, std::nullopt},
        {"A1b", 0, std::nullopt},
        {"A", 0, std::nullopt},
        {"A$", 0, std::nullopt},
        {"A$$1", 0, std::nullopt},
        {"1A", 0, std::nullopt},
        {"A0", 0, std::nullopt},
        {"A99999999999", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_ref(c.text, c.pos), c.result) << c.text;
}

}  // namespace
}  // namespace app::refs
