// The ribbon band, the formula bar and the name box in the frame, driven as
// a user would: clicks, typing and the wheel.

#include "app/formula_bar.hpp"
#include "app/grid/cell.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/commands_test_support.hpp"
#include "app/grid/editor.hpp"
#include "app/grid/show.hpp"
#include "app/test_driver.hpp"
#include "sheet-model/unicode.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
using testing::at;
using testing::FrameDriver;
using testing::select;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

constexpr Rect kNameBox{6, 125, 96, 20};
constexpr float kFieldY = 135;

// The text the name box shows.
std::string name_box(const FrameDriver& d) {
    for (const auto* t : d.all<draw::TextCmd>()) {
        if (t->rect == kNameBox) return t->text;
    }
    return "<none>";
}

TEST(NameBox, ShowsTheRangeOrTheNameDefinedForExactlyIt) {
    FrameDriver d;
    Document& doc = d.app.doc();
    doc.workbook.insert_sheet(1, sheet_model::Sheet("Other"));
    ASSERT_TRUE(doc.workbook.define_name("Zeta", 0, at("B2"), at("C3")));
    ASSERT_TRUE(doc.workbook.define_name("alpha", 0, at("B2"), at("C3")));
    ASSERT_TRUE(doc.workbook.define_name("Elsewhere", 1, at("A1"), at("A1")));
    struct Case {
        const char* anchor;
        const char* cursor;
        grid::SelKind kind;
        const char* shown;
    };
    const Case cases[] = {
        {"B2", "C3", grid::SelKind::Cells, "alpha"},  // first by upper-cased key
        {"C3", "B2", grid::SelKind::Cells, "alpha"}, {"B2", "C4", grid::SelKind::Cells, "B2:C4"},
        {"A1", "A1", grid::SelKind::Cells, "A1"},  // named on another sheet only
        {"A1", "A1", grid::SelKind::Columns, "A:A"},
    };
    for (const Case& c : cases) {
        select(doc, c.anchor, c.cursor, c.kind);
        d.frame();
        EXPECT_EQ(name_box(d), c.shown) << c.anchor << ":" << c.cursor;
    }
}

TEST(NameBox, GoesToANameOrAnAddressOrDefinesANewName) {
    struct Case {
        const char* name;
        std::function<void(Document&)> setup;
        const char* typed;
        std::function<bool(const Document&)> then;
        size_t steps;
    };
    const auto defined = [](const char* name) {
        return [name](const Document& doc) {
            return doc.workbook.names.contains(sheet_model::unicode::to_upper(name));
        };
    };
    const Case cases[] = {
        {"an address", [](Document&) {}, "b7",
         [](const Document& doc) {
             return doc.grid.anchor == at("B7") && doc.grid.cursor == at("B7");
         },
         0},
        {"a name on another sheet",
         [](Document& doc) {
             doc.workbook.insert_sheet(1, sheet_model::Sheet("Other"));
             (void)doc.workbook.define_name("Totals", 1, at("C2"), at("D5"));
             doc.grid.extra_ranges.push_back({at("A1"), at("A1")});
         },
         "  totals ",
         [](const Document& doc) {
             return doc.workbook.active_index == 1 && doc.grid.anchor == at("C2") &&
                    doc.grid.cursor == at("D5") && doc.grid.extra_ranges.empty();
         },
         0},
        {"a name whose sheet is gone",
         [](Document& doc) {
             doc.workbook.names["GONE"] = {"Gone", 7, at("C2"), at("C2")};
             select(doc, "E5", "E5");
         },
         "Gone", [](const Document& doc) { return doc.grid.anchor == at("E5"); }, 0},
        {"a new name for A1:B2", [](Document& doc) { select(doc, "A1", "B2"); }, "Prices",
         [&](const Document& doc) {
             return defined("Prices")(doc) && doc.workbook.names.at("PRICES").end == at("B2") &&
                    doc.modified;
         },
         1},
        {"a new name over whole columns",
         [](Document& doc) { select(doc, "A1", "B1", grid::SelKind::Columns); }, "Cols",
         [&](const Document& doc) { return !defined("Cols")(doc) && !doc.modified; }, 0},
        {"a refused name leaves an empty step", [](Document& doc) { select(doc, "A1", "B2"); },
         "1bad name", [&](const Document& doc) { return doc.workbook.names.empty(); }, 1},
        {"blank", [](Document&) {}, "   ",
         [](const Document& doc) { return doc.workbook.names.empty(); }, 0},
    };
    for (const Case& c : cases) {
        FrameDriver d;
        Document& doc = d.app.doc();
        c.setup(doc);
        doc.modified = false;
        d.click(50, 135);
        ASSERT_TRUE(d.app.name_box_edit) << c.name;
        EXPECT_EQ(*d.app.name_box_edit, "") << "the label is not copied";
        d.type(c.typed);
        EXPECT_EQ(name_box(d), c.typed) << c.name;
        d.key(input::kKeyEnter);
        EXPECT_FALSE(d.app.name_box_edit) << c.name;
        EXPECT_TRUE(c.then(doc)) << c.name;
        EXPECT_EQ(doc.history.undo_stack.size(), c.steps) << c.name;
    }
}

// Going to a cell or a name far off screen brings its first cell into view.
TEST(NameBox, GoingToACellOrANameScrollsItIntoView) {
    struct Case {
        const char* typed;
        size_t sheet;
        const char* first;
    };
    const Case cases[] = {{"Z500", 0, "Z500"}, {"faraway", 1, "AB2000"}, {"A1", 0, "A1"}};
    for (const Case& c : cases) {
        FrameDriver d;
        Document& doc = d.app.doc();
        doc.workbook.insert_sheet(1, sheet_model::Sheet("Other"));
        ASSERT_TRUE(doc.workbook.define_name("Faraway", 1, at("AB2000"), at("AC2001")));
        doc.grid.scroll_x = doc.grid.scroll_y = 5000;  // A1 far off too
        d.click(50, 135);
        d.type(c.typed);
        d.key(input::kKeyEnter);
        d.frame();
        const Coord first = at(c.first);
        EXPECT_EQ(doc.workbook.active_index, c.sheet) << c.typed;
        const grid::Viewport vp = grid::viewport(d.ctx, doc.grid);
        EXPECT_TRUE(
            doc.grid.cell_rect(doc.workbook.active(), first.row, first.col, vp.width, vp.bottom))
            << c.typed;
    }
}

TEST(NameBox, EditingKeysAndItsHoldOnTheWindow) {
    FrameDriver d;
    d.click(50, 135);
    d.key(input::kKeyBackspace);
    EXPECT_EQ(*d.app.name_box_edit, "");
    d.type("ab\x01\u0085\u00e9");
    EXPECT_EQ(*d.app.name_box_edit, "ab\u00e9");
    d.key(input::kKeyBackspace);
    EXPECT_EQ(*d.app.name_box_edit, "ab");
    // While it is edited the rest of the window is blocked: no shortcut, no
    // ribbon, and a click elsewhere does not end the edit.
    d.shortcut('n');
    d.click(290, 83);  // Bold
    EXPECT_EQ(d.app.documents.size(), 1u);
    EXPECT_FALSE(d.app.doc().workbook.active().format({0, 0}).bold);
    EXPECT_TRUE(d.app.name_box_edit);
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.name_box_edit);
    EXPECT_EQ(d.app.doc().grid.anchor, at("A1"));
}

TEST(FormulaBar, ShowsTheActiveCellOrTheOpenEdit) {
    FrameDriver d;
    Document& doc = d.app.doc();
    testing::type(doc, {{"A1", "1"}, {"A2", "2"}, {"B1", "=SUM(A1:A2)"}});
    select(doc, "B1", "B1");
    d.frame();
    const draw::TextCmd* t = d.text("=SUM(A1:A2)");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rect, (Rect{140, 125, 1100 - 140 - 12, 20}));
    EXPECT_TRUE(t->measure);
    EXPECT_TRUE(d.has_rect({134, 125, 960, 20}, rgba(0xFFFFFF)));
    EXPECT_TRUE(d.has_rect({0, 122, 1100, 26}, rgba(0xEAECF0)));

    // An open edit shows its text with its caret and, once measured, its
    // selection band.
    grid::begin_edit(doc.grid, doc.workbook.active(), "hello");
    doc.grid.editing->sel_anchor = 1;
    doc.grid.editing->caret = 4;
    d.frame();
    d.frame();
    t = d.text("hello");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->caret, 4u);
    auto bands = d.rects(rgba(0xB6CAF0));
    std::erase_if(bands, [](const draw::RectCmd* r) { return r->rect.y != 128; });
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_GT(bands[0]->rect.x, 140);
    EXPECT_EQ(bands[0]->rect.y, 128);
    EXPECT_GT(bands[0]->rect.w, 10);
}

// A cell of a million characters: the field lays out the first characters
// that can show in it, shown or edited; the grid's cell and in-cell editor
// lay out no more than the window is wide; a click puts the caret where
// it points, and a caret past the field's text is out of view.
TEST(FormulaBar, ALongTextShowsItsFirstCharacters) {
    FrameDriver d;
    Document& doc = d.app.doc();
    const std::string text(1'000'000, 'w');
    doc.workbook.active().set_value(at("A1"), sheet_model::value::CellValue::text(text));
    const std::size_t field = grid::chars_within(1100 - 140 - 12, 13);
    const auto longest = [&] {
        std::size_t most = 0;
        for (const auto* t : d.all<draw::TextCmd>()) most = std::max(most, t->text.size());
        return most;
    };
    d.frame();
    d.frame();
    const draw::TextCmd* t = d.text(text.substr(0, field));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->measure);
    EXPECT_LE(longest(), grid::chars_within(1100, 12));

    d.click(1000, kFieldY);
    ASSERT_TRUE(doc.grid.editing);
    EXPECT_EQ(doc.grid.editing->text, text);
    const std::size_t caret = doc.grid.editing->caret;
    EXPECT_GT(caret, 10u);
    EXPECT_LT(caret, field);
    d.frame();
    EXPECT_LE(longest(), grid::chars_within(1100, 12));
    t = d.text(text.substr(0, field));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->caret, caret);
    doc.grid.editing->caret = text.size();
    d.frame();
    t = d.text(text.substr(0, field));
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->caret);
}

// The lowest point the renderer draws for the texts placed in the formula
// bar (the name box's, "fx" and the formula's, with its caret), laid out
// by the real text engine as the window lays them out.
float lowest_bar_text(const FrameDriver& d) {
    std::vector<draw::DrawCmd> in_bar;
    for (const auto* t : d.all<draw::TextCmd>()) {
        if (t->rect.y >= 122 && t->rect.y < 148) in_bar.emplace_back(*t);
    }
    EXPECT_GE(in_bar.size(), 3u);
    ui_gpu::gpu::detail::EngineSource source(testing::shared_text_engine());
    ui_gpu::gpu::FrameBatches drawn;
    ui_gpu::gpu::build_batches(in_bar, 1100, 720, 1.0f, source, drawn);
    float lowest = 0;
    for (const auto& v : drawn.vertices) lowest = std::max(lowest, v.position[1]);
    return lowest;
}

// A cell of several lines (a script's source, text with line breaks) shows
// on the bar's one line, shown or edited, and nothing of it reaches the
// document tabs and column headers below; the caret, the selection and a
// click keep their offsets in the cell's text.
TEST(FormulaBar, ACellOfSeveralLinesStaysWithinTheBar) {
    const struct {
        const char* name;
        CellValue value;
    } cases[] = {
        {"script",
         CellValue::from_input("=PY(\"total = 0\nfor v in range(3):\n    total += v\ntotal\")")},
        {"crlf", CellValue::text("first\r\nsecond\r\nthird")},
        {"separators", CellValue::text("one\u2028two\u2029three\u0085four\vfive\fsix")},
        {"trailing", CellValue::text("last line ends\n\n\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d;
        Document& doc = d.app.doc();
        doc.workbook.active().set_value(at("A1"), c.value);
        const std::string cell = c.value.edit_string();
        d.frame();
        d.frame();
        EXPECT_LE(lowest_bar_text(d), 148);

        // Edited with the caret after the second line break and a selection
        // across the first.
        d.click(1000, kFieldY);
        ASSERT_TRUE(doc.grid.editing);
        ASSERT_EQ(doc.grid.editing->text, cell);
        EXPECT_EQ(doc.grid.editing->caret, cell.size());
        const std::size_t first = cell.find_first_of("\n\r\v\f\xC2\xE2");
        ASSERT_NE(first, std::string::npos);
        const std::size_t second = cell.find_first_of("\n\r\v\f\xC2\xE2", first + 1);
        ASSERT_NE(second, std::string::npos);
        doc.grid.editing->caret = second;
        doc.grid.editing->sel_anchor = 1;
        d.frame();
        d.frame();
        EXPECT_LE(lowest_bar_text(d), 148);
        const draw::TextCmd* shown = nullptr;
        for (const auto* t : d.all<draw::TextCmd>()) {
            if (t->rect == Rect{140, 125, 1100 - 140 - 12, 20}) shown = t;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text.size(), cell.size());
        EXPECT_EQ(shown->caret, second);
        auto bands = d.rects(rgba(0xB6CAF0));
        std::erase_if(bands, [](const draw::RectCmd* r) { return r->rect.y != 128; });
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_LE(bands[0]->rect.y + bands[0]->rect.h, 148);

        // A click puts the caret by the measured one-line text.
        const auto key = draw::text_key_rich(shown->text, false, false, std::nullopt, 13, {});
        const auto x = d.ctx.text_boundary_x(key, second);
        ASSERT_TRUE(x);
        d.click(140 + *x + 0.5f, kFieldY);
        EXPECT_EQ(doc.grid.editing->caret, second);
        EXPECT_EQ(doc.grid.editing->text, cell);
    }
}

TEST(FormulaBar, AClickOpensTheEditorWithTheCaretAtTheClickedCharacter) {
    FrameDriver d;
    Document& doc = d.app.doc();
    testing::type(doc, {{"A1", "=SUM(A1:A3)"}});
    d.frame();  // measures the formula text
    const auto key = draw::text_key_rich("=SUM(A1:A3)", false, false, std::nullopt, 13, {});
    const auto x4 = d.ctx.text_boundary_x(key, 4);
    ASSERT_TRUE(x4);
    d.click(140 + *x4 + 1, kFieldY);
    ASSERT_TRUE(doc.grid.editing);
    EXPECT_EQ(doc.grid.editing->text, "=SUM(A1:A3)");
    EXPECT_EQ(doc.grid.editing->caret, 4u);
    EXPECT_EQ(doc.grid.editing->row, 0u);

    // A second click moves the caret of the open editor; far right goes to
    // the end.
    doc.grid.editing->sel_anchor = 0;
    d.frame();
    d.click(1000, kFieldY);
    EXPECT_EQ(doc.grid.editing->caret, doc.grid.editing->text.size());
    EXPECT_FALSE(doc.grid.editing->sel_anchor);
}

TEST(RibbonBand, ScrollsWhenWiderThanTheWindow) {
    FrameDriver d;
    auto& scroll = d.app.layout.ribbon_scroll;
    const Rect strip{1046, 26, 54, 96};
    d.frame();
    EXPECT_TRUE(d.has_rect(strip, rgba(0x2B2F38)));
    // The Home tab is 1160 wide and the strip covers the last 54 of the
    // 1100: 114 to scroll, so that the last group ends clear of the strip.
    d.click(1085, 74);  // right
    EXPECT_EQ(scroll, 80);
    d.click(1085, 74);
    EXPECT_EQ(scroll, 114);
    // The last style chip (1112..1150 unscrolled) now takes its click.
    d.click(1112 - 114 + 19, 26 + 42 + 15);
    EXPECT_EQ(d.app.doc().workbook.active().format({0, 0}).style, "Neutral");
    d.click(1061, 74);  // left
    EXPECT_EQ(scroll, 34);
    d.click(1061, 74);
    EXPECT_EQ(scroll, 0);
    // The wheel over the body scrolls the ribbon alone, over the grid the
    // grid alone.
    d.move(500, 60);
    d.wheel(0, -25);
    EXPECT_EQ(scroll, 25);
    EXPECT_EQ(d.app.doc().grid.scroll_y, 0);
    d.move(500, 400);
    d.wheel(0, -25);
    EXPECT_EQ(scroll, 25);
    EXPECT_EQ(d.app.doc().grid.scroll_y, 25);
    // Wide enough: back to 0 and no strip.
    d.width = 1200;
    d.frame();
    EXPECT_EQ(scroll, 0);
    EXPECT_FALSE(d.has_rect({1146, 26, 54, 96}, rgba(0x2B2F38)));
}

TEST(RibbonBand, APressOnTheStripNeverReachesTheControlUnderIt) {
    FrameDriver d;
    // The Good style chip (1032..1070) lies partly under the strip.
    d.click(1048, 90);
    EXPECT_FALSE(d.app.doc().workbook.active().format({0, 0}).style);
    d.click(1040, 90);
    EXPECT_EQ(d.app.doc().workbook.active().format({0, 0}).style, "Good");
}

TEST(RibbonBand, ClicksReachTheDocumentAndTheTableTabFallsBack) {
    FrameDriver d;
    Document& doc = d.app.doc();
    d.click(290, 83);  // Bold
    EXPECT_TRUE(doc.workbook.active().format({0, 0}).bold);
    EXPECT_EQ(doc.history.undo_stack.size(), 1u);
    // A press and its release in one frame, as a quick tap may arrive.
    d.frame({.pressed = {input::kButtonLeft}, .released = {input::kButtonLeft}});
    EXPECT_FALSE(doc.workbook.active().format({0, 0}).bold);

    d.click(300, 13);  // the View tab
    EXPECT_EQ(d.app.ribbon_tab, ribbon::RibbonTab::View);
    d.frame();
    EXPECT_TRUE(d.text("Grid"));

    d.app.ribbon_tab = ribbon::RibbonTab::Table;
    d.frame();
    EXPECT_EQ(d.app.ribbon_tab, ribbon::RibbonTab::Home);
    testing::type(doc, {{"A1", "h"}, {"A2", "1"}});
    select(doc, "A1", "A2");
    d.app.insert_table();
    d.app.ribbon_tab = ribbon::RibbonTab::Table;
    d.frame();
    EXPECT_EQ(d.app.ribbon_tab, ribbon::RibbonTab::Table);
    EXPECT_TRUE(d.text("Table1"));
}

TEST(RibbonBand, BandsInPlaceAndATooltipOnHover) {
    FrameDriver d;
    d.move(290, 80);
    EXPECT_TRUE(d.text("Bold"));
    EXPECT_TRUE(d.has_rect({0, 0, 1100, 26}, ui_core::Theme::dark_palette().color(2)));
    EXPECT_TRUE(d.has_rect({0, 26, 1100, 96}, ui_core::Theme::dark_palette().color(1)));
    EXPECT_TRUE(d.text("fx"));
}

}  // namespace
}  // namespace app
