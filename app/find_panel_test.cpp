// The Find and Replace panel through the frame: its fields, options and
// buttons where the user sees them (at 1100 x 720 the panel's corner is
// (358, 64)), and what Find Next, Prev, Replace and Replace All do to the
// active sheet.
#include "app/find_panel.hpp"

#include <gtest/gtest.h>

#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using sheet_model::value::CellValue;
using testing::at;
using testing::FrameDriver;
namespace input = ui_core::input;

// The panel is centred across the window: (1100 - 384) / 2 = 358. It starts at 64 because 720 -
// 214 is larger than that limit.
constexpr float kPx = 358;
constexpr float kPy = 64;

// Button centres.
constexpr float kPrevX = kPx + 16 + 30;
// Left edge plus half of the 76-wide button: 358 + 124 + 38 = 520.
constexpr float kNextX = kPx + 124 + 38;
constexpr float kReplaceX = kPx + 208 + 38;
constexpr float kAllX = kPx + 292 + 38;
// The button row starts 140 below the panel's corner and is 28 high, so its middle is at 64 + 140
// + 14 = 218.
constexpr float kButtonsY = kPy + 140 + 14;

// Starts from a default state, with both fields empty and the find field focused, and runs one
// frame so that the panel has been drawn before a test looks at it or clicks.
void open(FrameDriver& d) {
    d.app.find.emplace();
    d.frame();
}

// Reads the text the search works on, so a formula comes back with its leading "=".
std::string edit_text(FrameDriver& d, const char* where) {
    return d.app.doc().workbook.active().value(at(where)).edit_string();
}

TEST(FindPanel, FieldsTakeTypingAtTheirEndAndTabOrAClickMovesTheFocus) {
    FrameDriver d;
    open(d);
    EXPECT_TRUE(d.text("Find and Replace"));
    EXPECT_TRUE(d.has_rect({kPx, kPy, 384, 214}, d.ctx.theme.color(1)));
    // Buttons are dimmed without a query; Close is not.
    EXPECT_TRUE(d.has_rect({kPx + 124, kPy + 140, 76, 28}, d.ctx.theme.color(2)));
    EXPECT_TRUE(d.has_rect({kPx + 292, kPy + 176, 76, 28}, ui_core::rgba(0x356AE0)));
    d.type("ab\tc\r");  // a typed tab or return adds nothing
    // One letter in two UTF-8 bytes; the single Backspace below must remove both, or half a
    // character would stay in the query.
    d.type("\xC3\xA9");
    EXPECT_EQ(d.app.find->find, "abc\xC3\xA9");
    d.key(input::kKeyBackspace);
    EXPECT_EQ(d.app.find->find, "abc");
    d.key(input::kKeyTab);
    d.type("x");
    EXPECT_EQ(d.app.find->replace, "x");
    EXPECT_TRUE(d.text("x|"));
    EXPECT_TRUE(d.text("abc"));
    EXPECT_TRUE(d.has_border({kPx + 80, kPy + 74, 288, 26}, d.ctx.theme.color(7), 2.0f));
    // The point (458, 114) lies inside the find box, which spans 438 to 726 across and 104 to 130
    // down.
    d.click(kPx + 100, kPy + 50);  // the find field
    EXPECT_EQ(d.app.find->focus, 0);
    EXPECT_TRUE(d.text("abc|"));
    EXPECT_TRUE(d.text("x"));
    // Both clicks land in the option's row, and the first also falls on the 16-wide box itself.
    d.click(kPx + 20, kPy + 115);   // Match case
    d.click(kPx + 170, kPy + 115);  // Match entire cell
    EXPECT_TRUE(d.app.find->match_case);
    EXPECT_TRUE(d.app.find->whole_cell);
    // The clicks flipped the options after their boxes were drawn, so the tick needs one more
    // frame to show.
    d.frame();
    EXPECT_TRUE(d.has_rect({kPx + 16 + 4, kPy + 112 + 4, 8, 8}, d.ctx.theme.color(7)));
    d.key(input::kKeyEscape);
    // Closing drops the whole state, not just the drawing: the optional is empty again.
    EXPECT_FALSE(d.app.find);
}

TEST(FindPanel, NextAndPrevWrapAroundAndCountTheMatches) {
    FrameDriver d;
    // In coordinate order the matches are A1, C2 and B4, since rows are compared before columns.
    // "catalog" counts because the query may be part of the text, and "Cat" because case is
    // folded.
    testing::type(d.app.doc(), {{"A1", "cat"}, {"C2", "Cat"}, {"B4", "catalog"}, {"A5", "dog"}});
    open(d);
    d.type("cat");
    auto& g = d.app.doc().grid;
    struct Step {
        float x;
        const char* cell;
        const char* status;
    };
    // The search begins at A1, itself a match, so the first step goes on to C2 as 2 of 3. The
    // third step wraps from the last match to the first, the fourth wraps back.
    const Step steps[] = {
        {kNextX, "C2", "2 of 3"}, {kNextX, "B4", "3 of 3"}, {kNextX, "A1", "1 of 3"},
        {kPrevX, "B4", "3 of 3"}, {kPrevX, "C2", "2 of 3"},
    };
    for (const Step& s : steps) {
        d.click(s.x, kButtonsY);
        EXPECT_EQ(g.anchor, at(s.cell)) << s.cell;
        EXPECT_EQ(d.app.find->status, s.status);
    }
    // The status is written after the panel of that frame was drawn, so its text appears one frame
    // later.
    d.frame();
    EXPECT_TRUE(d.text("2 of 3"));
    d.key(input::kKeyEnter);  // Enter finds next
    EXPECT_EQ(g.anchor, at("B4"));
    // The query is now "catx", which no cell holds.
    d.type("x");
    d.key(input::kKeyEnter);
    EXPECT_EQ(d.app.find->status, "No matches");
    // Moving through matches is no edit and leaves no undo step.
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 0u);
}

TEST(FindPanel, ReplaceRewritesTheActiveCellWhenItMatchesThenFindsNext) {
    FrameDriver d;
    // A1 holds the value 1, not the text "A1", so the query matches just the formula's source in
    // B1 and the text in B2.
    testing::type(d.app.doc(), {{"A1", "1"}, {"B1", "=A1+A1"}, {"B2", "x A1"}});
    open(d);
    d.type("A1");
    d.key(input::kKeyTab);
    d.type("B1");
    // The active cell A1 does not match: Replace only moves on.
    d.click(kReplaceX, kButtonsY);
    EXPECT_EQ(d.app.doc().grid.anchor, at("B1"));
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 0u);
    // Now B1 is active and matches: both references are rewritten in one undo step, then the
    // search moves on to B2 without changing it.
    d.click(kReplaceX, kButtonsY);
    EXPECT_EQ(edit_text(d, "B1"), "=B1+B1");  // a formula again, recalculated
    EXPECT_EQ(d.app.doc().workbook.active().value(at("B1")).kind(), CellValue::Kind::Formula);
    EXPECT_EQ(d.app.doc().grid.anchor, at("B2"));
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 1u);
    EXPECT_TRUE(d.app.doc().modified);
}

TEST(FindPanel, ReplaceAllCountsItsRewrites) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> cells;
        const char* query;
        const char* replacement;
        bool whole_cell;
        const char* status;
        std::vector<std::pair<const char*, const char*>> after;
    };
    // The status counts rewritten cells, not occurrences: "Abc" has one "a" and "AAA" three, yet
    // the result is 2. A single cell gives the singular form, and whole cell leaves "total due"
    // alone.
    const Case cases[] = {
        {{{"A1", "Abc"}, {"A2", "xyz"}, {"A3", "AAA"}},
         "a",
         "b",
         false,
         "2 replacements",
         {{"A1", "bbc"}, {"A2", "xyz"}, {"A3", "bbb"}}},
        {{{"A1", "Abc"}, {"A2", "xyz"}}, "xy", "q", false, "1 replacement", {{"A2", "qz"}}},
        {{{"A1", "Total"}, {"A2", "total due"}, {"A3", "TOTAL"}},
         "total",
         "Sum",
         true,
         "2 replacements",
         {{"A1", "Sum"}, {"A2", "total due"}, {"A3", "Sum"}}},
        {{{"A1", "abc"}}, "zzz", "q", false, "No matches", {{"A1", "abc"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        FrameDriver d;
        for (const auto& [where, text] : c.cells) testing::type(d.app.doc(), {{where, text}});
        // Cleared after the cells are filled, so that the flag checked at the end can come from
        // Replace All alone.
        d.app.doc().modified = false;
        open(d);
        d.app.find->whole_cell = c.whole_cell;
        d.type(c.query);
        d.key(input::kKeyTab);
        d.type(c.replacement);
        d.click(kAllX, kButtonsY);
        EXPECT_EQ(d.app.find->status, c.status);
        for (const auto& [where, text] : c.after) EXPECT_EQ(edit_text(d, where), text) << where;
        // Without a match there must be neither an undo step nor a modified document; with
        // matches, however many, exactly one step.
        const bool none = std::string_view(c.status) == "No matches";
        EXPECT_EQ(d.app.doc().history.undo_stack.size(), none ? 0u : 1u);
        EXPECT_EQ(d.app.doc().modified, !none);
        EXPECT_EQ(d.app.doc().grid.anchor, at("A1"));  // Replace All does not move
    }
}

TEST(FindPanel, ThePanelKeepsNearTheTopOfShortWindows) {
    struct Case {
        float height;
        float y;
    };
    // 300 - 214 = 86 is capped at 64, and 250 - 214 gives 36. At 200 the panel does not fit and
    // starts at 0. The width of 600 puts its left edge at (600 - 384) / 2 = 108.
    for (const Case c : {Case{300, 64}, Case{250, 36}, Case{200, 0}}) {
        FrameDriver d(testing::test_app(), 600, c.height);
        open(d);
        EXPECT_TRUE(d.has_rect({108, c.y, 384, 214}, d.ctx.theme.color(1))) << c.height;
    }
}

}  // namespace
}  // namespace app
