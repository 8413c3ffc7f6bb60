/*
 * Checks when the popup applies, how keys change it and the editor, and what it draws. Each test
 * opens an editor by sending typed text through handle_keys, then sends more keys the same way or
 * sets editor fields directly to reach states that typing would not leave. Results are read back
 * from completion(), from the editor and the sheet, or from the draw commands of a fresh context.
 */
#include "app/grid/completion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/grid/editor.hpp"
#include "app/grid/input.hpp"
#include "app/grid/input_test_support.hpp"
#include "app/test_driver.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
using ui_core::Rect;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
using testing::keys;
using testing::typed;

constexpr Viewport kView{1000, 650};

// Functions, a script function and a name, as the document's catalogue
// lists them.
std::vector<complete::FnEntry> catalogue() {
    // The order matters: the tests expect matches as positions in this list, so a new entry
    // belongs at the end or the expected numbers must change. The mixed case of the last two names
    // exercises matching that ignores case.
    return {
        {"ABS", "ABS(number)", true, false},
        {"SUM", "SUM(number, ...)", true, false},
        {"SUMPRODUCT", "SUMPRODUCT(array, ...)", true, false},
        {"Sales", "B2:B9", false, false},
        {"sumup", "script function", true, false},
    };
}

// The grid below a 100-point band, editing B2 after typing `text`.
struct Editor {
    Sheet sheet{"S"};
    GridState g;
    explicit Editor(std::string text, Coord cell = {1, 1}) {
        g.top = 100;
        g.completions = catalogue();
        g.anchor = g.cursor = cell;
        // Typing through the key handler opens the editor on the cell set above, with the caret
        // after the text.
        handle_keys(g, sheet, typed(std::move(text)), kView);
    }
    // None stands both for no popup and for a popup without a highlight, so a test that must tell
    // them apart also checks completion() itself.
    [[nodiscard]] std::optional<std::size_t> highlight() const {
        const auto c = completion(g);
        return c ? c->highlight : std::nullopt;
    }
};

TEST(Completion, AppliesToAnIdentifierEndingAtTheCaretOfAFormula) {
    struct Case {
        const char* text;
        std::optional<std::size_t> caret;  // none: at the end
        std::vector<std::size_t> matches;  // empty: no popup
        std::size_t start = 0;
    };
    // In "=1+SUMP" the characters before the identifier fill offsets 0 to 2, so it starts at 3,
    // and only SUMPRODUCT at position 2 begins with it. In "=sum(s" the identifier is the lone "s"
    // at offset 5, which four entries match.
    const Case cases[] = {
        {"=su", {}, {1, 2, 4}, 1},
        {"=1+SUMP", {}, {2}, 3},
        {"=a", {}, {0}, 1},
        {"=sum(s", {}, {1, 2, 3, 4}, 5},
        {"=su", 2, {1, 2, 3, 4}, 1},  // only what precedes the caret counts
        {"su", {}, {}},               // not a formula
        {"=", {}, {}},
        {"=1", {}, {}},  // an identifier starts with a letter
        {"=x", {}, {}},
        {"=su ", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Editor ed(c.text);
        // Moving the caret directly leaves the text alone: "=su" with caret 2 has the prefix "s",
        // so Sales at position 3 joins the matches.
        if (c.caret) ed.g.editing->caret = *c.caret;
        const auto popup = completion(ed.g);
        if (c.matches.empty()) {
            EXPECT_FALSE(popup);
            continue;
        }
        ASSERT_TRUE(popup);
        EXPECT_EQ(popup->matches, c.matches);
        EXPECT_EQ(popup->start, c.start);
        // Typing alone highlights nothing; that takes Up or Down.
        EXPECT_FALSE(popup->highlight);
    }
}

// Key sequences after typing "=su" (three matches): the text left in the
// editor (none when it closed), the highlight and whether the popup shows.
TEST(Completion, Keys) {
    struct Case {
        const char* name;
        std::vector<input::Input> steps;
        std::optional<std::string> text;
        std::optional<std::size_t> highlight;
        bool shown = true;
    };
    // Both keys arrive in one input, so the result shows which is tested first: Down gives 0 where
    // Up would give 2.
    input::Input both = keys({input::kKeyUp, input::kKeyDown});
    // The matches for "=su" are catalogue positions 1, 2 and 4, while highlights count within that
    // list. Two Downs go from none to 0 to 1, which is SUMPRODUCT; four go 0, 1, 2 and back to 0.
    const Case cases[] = {
        {"tab takes the first entry", {keys({input::kKeyTab})}, "=SUM(", {}, false},
        {"down down enter takes the second",
         {keys({input::kKeyDown}), keys({input::kKeyDown}), keys({input::kKeyEnter})},
         "=SUMPRODUCT(",
         {},
         false},
        {"down wraps around",
         {keys({input::kKeyDown}), keys({input::kKeyDown}), keys({input::kKeyDown}),
          keys({input::kKeyDown})},
         "=su",
         0},
        {"up from nothing takes the last", {keys({input::kKeyUp})}, "=su", 2},
        {"down wins over up", {both}, "=su", 0},
        {"escape hides and keeps the edit", {keys({input::kKeyEscape})}, "=su", {}, false},
        {"escape then a letter shows it again",
         {keys({input::kKeyEscape}), typed("m")},
         "=sum",
         {}},
        {"typing drops the highlight", {keys({input::kKeyDown}), typed("m")}, "=sum", {}},
        {"backspace drops the highlight",
         {keys({input::kKeyUp}), keys({input::kKeyBackspace})},
         "=s",
         {}},
        {"tab after escape commits",
         {keys({input::kKeyEscape}), keys({input::kKeyTab})},
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed("=su");
        // Going through handle_keys rather than completion_keys also checks that the popup gets
        // its keys before the editor does, and that a key it leaves, such as Tab after Escape,
        // still commits.
        for (const input::Input& in : c.steps) handle_keys(ed.g, ed.sheet, in, kView);
        // With the editor closed there is no text, caret or highlight left to compare.
        if (!c.text) {
            EXPECT_FALSE(ed.g.editing);
            continue;
        }
        ASSERT_TRUE(ed.g.editing);
        EXPECT_EQ(ed.g.editing->text, *c.text);
        EXPECT_EQ(ed.g.editing->caret, c.text->size());
        EXPECT_EQ(completion(ed.g).has_value(), c.shown);
        EXPECT_EQ(ed.highlight(), c.highlight);
        // Taking an entry only changes the text being edited; nothing may reach the sheet before a
        // commit.
        EXPECT_TRUE(ed.sheet.cells.empty());
    }
}

TEST(Completion, EnterWithoutAHighlightCommitsTheFormula) {
    Editor ed("=su");
    handle_keys(ed.g, ed.sheet, keys({input::kKeyEnter}), kView);
    EXPECT_FALSE(ed.g.editing);
    // The stored formula lacks the leading "=", and the commit moves the anchor one row down from
    // B2.
    EXPECT_EQ(ed.sheet.value({1, 1}), CellValue::formula("su"));
    EXPECT_EQ(ed.g.anchor, (Coord{2, 1}));
}

// A highlight left past the end of a list that shrank (the caret moved
// without a text change) counts as none.
TEST(Completion, AHighlightPastAShrunkListCountsAsNone) {
    Editor ed("=sum(s");
    // The first Down lands on 0, so four reach 3, the last of the four matches for "s".
    for (int i = 0; i < 4; ++i) handle_keys(ed.g, ed.sheet, keys({input::kKeyDown}), kView);
    EXPECT_EQ(ed.highlight(), 3u);
    // Set directly, because typing would drop the highlight. "sump" matches only SUMPRODUCT, so
    // the stored 3 now lies past a list of one.
    ed.g.editing->text = "=sump";
    ed.g.editing->caret = 5;
    EXPECT_EQ(ed.highlight(), std::nullopt);
    handle_keys(ed.g, ed.sheet, keys({input::kKeyEnter}), kView);
    EXPECT_FALSE(ed.g.editing);
    EXPECT_EQ(ed.sheet.value({1, 1}), CellValue::formula("sump"));

    Editor tab("=sum(s");
    // Four entries match, so 7 is out of range and Tab falls back to the first, SUM. It replaces
    // the text from offset 5 on and keeps "=sum(" before it.
    tab.g.editing->completion_highlight = 7;
    handle_keys(tab.g, tab.sheet, keys({input::kKeyTab}), kView);
    EXPECT_EQ(tab.g.editing->text, "=sum(SUM(");
}

// The popup's rectangle, rows and highlight: below the cell, above it near
// the grid's bottom, moved left near the right edge; never more than eight
// rows.
TEST(Completion, Drawing) {
    struct Case {
        const char* name;
        Coord cell;
        std::size_t entries;
        int downs;
        Rect box;
        std::size_t rows;
        std::optional<std::size_t> marked;  // the row drawn highlighted
    };
    // B2 spans x 116 .. 180 (columns are whole pixels) and y 144 .. 164; row 24
    // starts at 604.
    const Case cases[] = {
        {"below the cell", {1, 1}, 3, 2, {116, 164, 260, 62}, 3, 1},
        {"above the cell near the bottom", {24, 1}, 3, 0, {116, 542, 260, 62}, 3, {}},
        {"moved left near the right edge", {1, 12}, 1, 1, {740, 164, 260, 22}, 1, 0},
        {"at most eight rows", {1, 1}, 12, 9, {116, 164, 260, 162}, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed("=f", c.cell);
        // The catalogue can be swapped after typing because the popup is worked out anew at each
        // call; every generated name starts with "F" and so matches "=f".
        ed.g.completions.clear();
        for (std::size_t i = 0; i < c.entries; ++i) {
            ed.g.completions.push_back({"F" + std::to_string(i), "detail", true, false});
        }
        for (int i = 0; i < c.downs; ++i)
            handle_keys(ed.g, ed.sheet, keys({input::kKeyDown}), kView);
        ui_core::Context ctx;
        ctx.begin_frame({}, 1000, 700);
        draw_completion(ctx, ed.g, ed.sheet, kView);
        std::vector<Rect> boxes;
        std::vector<Rect> marks;
        std::vector<std::string> names;
        for (const draw::DrawCmd& cmd : ctx.draw.cmds) {
            if (const auto* r = std::get_if<draw::RectCmd>(&cmd)) {
                (r->color == ctx.theme.color(1) ? boxes : marks).push_back(r->rect);
            } else if (const auto* t = std::get_if<draw::TextCmd>(&cmd)) {
                // Names are drawn at size 12 and details at 11, so this counts one text per row.
                if (t->size == 12.0f) names.push_back(t->text);
            }
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NEAR(boxes[0].x, c.box.x, 1e-3);
        EXPECT_NEAR(boxes[0].y, c.box.y, 1e-3);
        EXPECT_EQ(boxes[0].w, c.box.w);
        EXPECT_EQ(boxes[0].h, c.box.h);
        EXPECT_EQ(names.size(), c.rows);
        EXPECT_EQ(names.front(), "F0");
        if (c.marked) {
            ASSERT_EQ(marks.size(), 1u);
            // Row 1 of a popup at y 164 is marked at 164 + 1 + 20 = 185.
            EXPECT_NEAR(marks[0].y, c.box.y + 1 + 20 * static_cast<float>(*c.marked), 1e-3);
        } else {
            EXPECT_TRUE(marks.empty());
        }
    }
}

// A signature longer than its column is laid out by the real text engine
// ending in an ellipsis, every glyph inside the popup.
TEST(Completion, LongDetailsStayInsideThePopup) {
    Editor ed("=f", {1, 1});
    ed.g.completions.clear();
    // The name is long as well, so both columns have to cut their text.
    ed.g.completions.push_back({"FORECAST.LINEAR.EXTENDED",
                                "FORECAST.LINEAR(x, known_ys, known_xs) predicts a value along a "
                                "linear trend",
                                true, false});
    ui_core::Context ctx;
    ctx.begin_frame({}, 1000, 700);
    draw_completion(ctx, ed.g, ed.sheet, kView);
    std::optional<Rect> box;
    for (const draw::DrawCmd& cmd : ctx.draw.cmds) {
        const auto* r = std::get_if<draw::RectCmd>(&cmd);
        if (r && r->color == ctx.theme.color(1)) box = r->rect;
        const auto* t = std::get_if<draw::TextCmd>(&cmd);
        if (t) {
            EXPECT_TRUE(t->ellipsize) << t->text;
        }
    }
    ASSERT_TRUE(box);
    ui_gpu::gpu::detail::EngineSource source(app::testing::shared_text_engine());
    ui_gpu::gpu::FrameBatches batches;
    ui_gpu::gpu::build_batches(ctx.draw.cmds, 1000, 700, 1.0f, source, batches);
    // With no vertices the loop below would pass without checking anything.
    ASSERT_FALSE(batches.vertices.empty());
    for (const auto& v : batches.vertices) {
        EXPECT_GE(v.position[0], box->x);
        EXPECT_LE(v.position[0], box->x + box->w);
    }
}

TEST(Completion, NotDrawnForACellOfAnotherSheet) {
    Editor ed("=su");
    // The editor keeps the sheet it was opened on, so changing the shown sheet makes the two
    // differ.
    ed.g.sheet = 1;
    ui_core::Context ctx;
    ctx.begin_frame({}, 1000, 700);
    draw_completion(ctx, ed.g, ed.sheet, kView);
    EXPECT_TRUE(ctx.draw.cmds.empty());
    EXPECT_TRUE(completion(ed.g));  // its keys still work
}

}  // namespace
}  // namespace app::grid
