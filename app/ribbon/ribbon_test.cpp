// The ribbon on its own: which command each control raises, what the tabs
// and the body show for a cell's format, the disabled and absent controls,
// tooltips and the width the groups need.

#include "app/ribbon/ribbon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace app::ribbon {
namespace {

using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
using A = RibbonAction;

// The about button sits against this width: its rectangle 1064 to 1090 ends 10 before 1100. The
// Home tab needs 1160, so its last style chip lies beyond the window's edge.
constexpr float kWidth = 1100;

// Two commands are the same case with the same payload.
bool same(const RibbonAction& a, const RibbonAction& b) {
    // Equal numbers mean both hold the same alternative, which is what makes the unchecked get_if
    // on b further down non-null.
    if (a.number() != b.number()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = *b.get_if<T>();
            if constexpr (std::is_same_v<T, A::Tab>) return x.tab == y.tab;
            // Takes in each case that has an anchor (FontMenu, PasteSpecial, MergeMenu,
            // BorderMenu) without naming it; for a type without that member the requires
            // expression is simply false. An anchor must match exactly, as it is the rectangle of
            // the control that was clicked.
            if constexpr (requires { x.anchor; }) return x.anchor == y.anchor;
            if constexpr (std::is_same_v<T, A::Align>) return x.align == y.align;
            if constexpr (std::is_same_v<T, A::NumberFormat>) {
                return x.format.code() == y.format.code();
            }
            if constexpr (std::is_same_v<T, A::ApplyStyle>) return x.name == y.name;
            if constexpr (std::is_same_v<T, A::ColorPicker>) return x.target == y.target;
            if constexpr (std::is_same_v<T, A::Sort>) return x.ascending == y.ascending;
            // Reached by the cases that have no branch above, such as Bold or Redo: for them the
            // equal number decides.
            return true;
        },
        a.v);
}

// Runs the ribbon frame by frame on a context of its own.
class Ribbon : public ::testing::Test {
  protected:
    // One context serves all frames of a test, because a click spans two of them and the press has
    // to be remembered in between.
    ui_core::Context ctx;
    // From here to scroll: what the next frame is given. Tests change these members and then call
    // frame().
    CellFormat format;
    RibbonTab tab = RibbonTab::Home;
    std::optional<TableInfo> table;
    bool painter = false;
    float scroll = 0;
    // What the last frame gave back: each call of frame() replaces both the draw commands and the
    // tooltip, so checks have to come before the next frame or click.
    std::vector<draw::DrawCmd> cmds;
    std::optional<ui_core::Tooltip> tooltip;
    // Whether the button is down after the last frame. It outlives the call, so a test that
    // presses has to release again before it can expect tooltips.
    bool left_down = false;

    // Runs one whole frame. press and release are the changes in this frame; the held list follows
    // from left_down after both are applied. A press frame therefore reports the button as pressed
    // and held, a release frame as released and no longer held.
    Shown frame(input::Vec2 pointer, bool press = false, bool release = false) {
        input::Input in;
        in.pointer = pointer;
        if (press) in.pressed.push_back(input::kButtonLeft), left_down = true;
        if (release) in.released.push_back(input::kButtonLeft), left_down = false;
        if (left_down) in.held.push_back(input::kButtonLeft);
        ctx.begin_frame(std::move(in), kWidth, 720);
        // The initialisers must keep the order of the fields in Params. Those left out keep their
        // defaults, so the tab strip covers y 0 to 26 and the body 26 to 122. The format is bound
        // by reference to the fixture's member.
        Shown s = show(ctx, {.tab = tab,
                             .format = format,
                             .zoom_percent = 125,
                             .width = kWidth,
                             .scroll = scroll,
                             .painter_armed = painter,
                             .table = table});
        tooltip = ctx.tooltip;
        cmds = ctx.end_frame().cmds;
        return s;
    }
    // A press and a release over the middle of a rectangle.
    std::optional<RibbonAction> click(Rect r) {
        const input::Vec2 p{r.x + r.w / 2, r.y + r.h / 2};
        // The press frame's action is dropped; what counts is the command of the release frame.
        // For the rectangle {12, 0, 54, 26} both frames have the pointer at (39, 13).
        frame(p, true);
        return frame(p, false, true).action;
    }
    // True when the last frame drew a rectangle with exactly this position, size and colour.
    // Nothing is rounded, so with a sideways scroll the caller has to pass the shifted rectangle.
    [[nodiscard]] bool filled(Rect r, ui_core::Color c) const {
        for (const auto& cmd : cmds) {
            const auto* rect = std::get_if<draw::RectCmd>(&cmd);
            if (rect && rect->rect == r && rect->color == c) return true;
        }
        return false;
    }
    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& cmd : cmds) {
            if (const auto* t = std::get_if<draw::TextCmd>(&cmd)) out.push_back(t->text);
        }
        return out;
    }
    // Compares whole strings: "125" would not find "125%".
    [[nodiscard]] bool shows(std::string_view text) const {
        // Kept in a variable because texts() builds a new vector on each call, and the iterator
        // found may be compared only with the end of the same vector.
        const auto all = texts();
        return std::ranges::find(all, text) != all.end();
    }
};

// The fill of a control that is on. It is compared with frames drawn in the theme a new context
// starts with, so that theme has to have the same accent.
const ui_core::Color kAccent = ui_core::Theme::dark_palette().color(7);

TEST_F(Ribbon, EveryKindOfControlRaisesItsCommand) {
    struct Case {
        RibbonTab tab;
        Rect rect;
        RibbonAction expected;
    };
    // These four are named because each serves twice: as the place to click and as the anchor
    // expected in the command.
    const Rect paste_special{196, 68, 22, 30};
    const Rect family{276, 34, 168, 30};
    const Rect merge{690, 34, 62, 64};
    // Tall buttons span both rows of controls: 30 + 4 + 30 = 64, from y 34 to 98.
    const Rect borders{766, 34, 46, 64};
    const Case cases[] = {
        // The tab strip and the about button.
        {RibbonTab::Home, {12, 0, 54, 26}, A::Tab{RibbonTab::Home}},
        {RibbonTab::Home, {320, 0, 89, 26}, A::Tab{RibbonTab::Developer}},
        {RibbonTab::Home, {1064, 0, 26, 26}, A::About{}},
        // Home: toolkit icon buttons, chips, combos, colour buttons, the
        // hand-made merge and borders buttons.
        {RibbonTab::Home, {10, 34, 30, 30}, A::New{}},
        {RibbonTab::Home, {42, 68, 30, 30}, A::PrintPreview{}},
        {RibbonTab::Home, {120, 68, 30, 30}, A::Redo{}},
        {RibbonTab::Home, paste_special, A::PasteSpecial{paste_special}},
        {RibbonTab::Home, {228, 34, 34, 64}, A::FormatPainter{}},
        {RibbonTab::Home, family, A::FontMenu{family}},
        {RibbonTab::Home, {306, 68, 28, 30}, A::Italic{}},
        {RibbonTab::Home, {366, 68, 28, 30}, A::Strike{}},
        {RibbonTab::Home, {428, 68, 30, 30}, A::FontShrink{}},
        {RibbonTab::Home, {462, 68, 30, 30}, A::ColorPicker{ColorTarget::Fill, 0}},
        {RibbonTab::Home, {494, 68, 30, 30}, A::ColorPicker{ColorTarget::Text, 0}},
        {RibbonTab::Home, {554, 68, 28, 30}, A::Subscript{}},
        {RibbonTab::Home, {658, 34, 28, 30}, A::Align{sheet_model::format::HAlign::Right}},
        {RibbonTab::Home, {628, 68, 28, 30}, A::CenterAcross{}},
        {RibbonTab::Home, merge, A::MergeMenu{merge}},
        {RibbonTab::Home, borders, A::BorderMenu{borders}},
        {RibbonTab::Home, {888, 34, 62, 30}, A::FormatCells{}},
        {RibbonTab::Home, {858, 68, 26, 30}, A::NumberFormat{NumberFormat::Percent{0}}},
        {RibbonTab::Home, {888, 68, 26, 30}, A::NumberFormat{NumberFormat::Number{true, 2}}},
        {RibbonTab::Home, {948, 68, 28, 30}, A::DecimalsDown{}},
        {RibbonTab::Home, {992, 34, 100, 30}, A::StyleGallery{}},
        {RibbonTab::Home, {1072, 68, 20, 30}, A::ApplyStyle{"Bad"}},
        // The other tabs.
        {RibbonTab::Insert, {10, 46, 44, 38}, A::InsertTable{}},
        {RibbonTab::Data, {64, 50, 52, 30}, A::Sort{false}},
        {RibbonTab::Review, {138, 50, 86, 30}, A::SpellCheck{}},
        {RibbonTab::View, {10, 50, 62, 30}, A::Gridlines{}},
        {RibbonTab::View, {250, 50, 52, 30}, A::FitHeights{}},
        {RibbonTab::View, {318, 50, 58, 30}, A::Freeze{}},
        {RibbonTab::View, {576, 50, 44, 30}, A::ZoomReset{}},
        {RibbonTab::Developer, {10, 50, 84, 30}, A::ModuleEditor{}},
        {RibbonTab::Table, {411, 0, 61, 26}, A::Tab{RibbonTab::Table}},
        {RibbonTab::Table, {216, 46, 40, 38}, A::TableColumnDelete{}},
        {RibbonTab::Table, {314, 46, 40, 38}, A::TableTotals{}},
        {RibbonTab::Table, {370, 46, 40, 38}, A::RemoveTable{}},
    };
    for (const Case& c : cases) {
        tab = c.tab;
        // The Table tab needs a table to have any controls. The length of its name can move the
        // groups behind the name box: with "T1" the header button is at 272 = 10 + 66 + 14 + 168 +
        // 14, so the name's group is 66 wide here. A longer name would shift the rectangles listed
        // above.
        table = c.tab == RibbonTab::Table ? std::optional(TableInfo{"T1"}) : std::nullopt;
        const auto got = click(c.rect);
        // Stops the test on a miss, since the next line dereferences the result.
        ASSERT_TRUE(got) << "no command for case " << c.expected.number();
        EXPECT_TRUE(same(*got, c.expected))
            << "expected case " << c.expected.number() << ", got " << got->number();
    }
}

TEST_F(Ribbon, APressOnOneControlAndAReleaseOverAnotherClicksNeither) {
    // The two points lie in neighbouring chips of one row, 306 to 334 and 336 to 364, so the
    // release is over a control that never saw the press.
    frame({320, 83}, true);                              // on Bold
    EXPECT_FALSE(frame({350, 83}, false, true).action);  // released on Italic
    // One more frame without any button change, so that a click delivered late would show as well.
    EXPECT_FALSE(frame({350, 83}).action);
}

TEST_F(Ribbon, TogglesAndChipsLightUpForTheActiveCellsFormat) {
    struct Case {
        const char* name;
        // Changes a default format, so a case names just what differs from it.
        std::function<void(CellFormat&)> set;
        std::vector<Rect> on;   // controls filled with the accent
        std::vector<Rect> off;  // and controls that must not be
    };
    const Rect bold{276, 68, 28, 30}, underline{336, 68, 28, 30}, super{524, 68, 28, 30};
    const Rect center{628, 34, 28, 30}, wrap{598, 68, 28, 30};
    // The number buttons light up for an exact format, decimals included: the percent button
    // applies Percent{0}, so a cell with Percent{1} leaves it dark, and three decimals do the same
    // to the currency button.
    const Rect gen{828, 34, 56, 30}, cur{828, 68, 26, 30}, pct{858, 68, 26, 30};
    const Rect normal{992, 68, 38, 30}, good{1032, 68, 38, 30};
    const Case cases[] = {
        {"default", [](CellFormat&) {}, {gen, normal}, {bold, cur, pct, good}},
        {"bold, underlined, superscript",
         [](CellFormat& f) {
             f.bold = f.underline = true;
             f.script = sheet_model::format::ScriptPos::Superscript;
         },
         {bold, underline, super},
         {}},
        {"centred and wrapped",
         [](CellFormat& f) {
             f.h_align = sheet_model::format::HAlign::Center;
             f.wrap = true;
         },
         {center, wrap},
         {}},
        {"currency with 2 decimals",
         [](CellFormat& f) { f.number_format = NumberFormat::Currency{2}; },
         {cur},
         {gen, pct}},
        {"currency with 3 decimals",
         [](CellFormat& f) { f.number_format = NumberFormat::Currency{3}; },
         {},
         {cur}},
        {"percent with 1 decimal",
         [](CellFormat& f) { f.number_format = NumberFormat::Percent{1}; },
         {},
         {pct}},
        {"styled Good", [](CellFormat& f) { f.style = "Good"; }, {good}, {normal}},
    };
    for (const Case& c : cases) {
        // Starts each case from the default format, or the bold of one case would still be lit in
        // the next.
        format = {};
        c.set(format);
        // The pointer is far below the ribbon, which ends at 26 + 96 = 122, so no control is
        // hovered while the fills are checked.
        frame({0, 700});
        for (const Rect& r : c.on) EXPECT_TRUE(filled(r, kAccent)) << c.name << " at " << r.x;
        for (const Rect& r : c.off) EXPECT_FALSE(filled(r, kAccent)) << c.name << " at " << r.x;
    }
    format = {};
    format.style = "Good";
    format.font = "Serif";
    frame({0, 700});
    EXPECT_TRUE(shows("Good"));
    EXPECT_TRUE(shows("Serif"));
    format = {};
    frame({0, 700});
    EXPECT_TRUE(shows("Default"));
}

// Each style chip's label is laid out inside its own chip and ends in an
// ellipsis when wider (the renderer then cuts it), so "Neutral" no longer runs
// over its neighbour.
TEST_F(Ribbon, StyleChipLabelsFitTheirChips) {
    frame({0, 700});
    // The chips are 38 wide and 40 apart. The fourth ends at 1150, past the window's 1100, yet its
    // text command is still expected among those drawn.
    const Rect chips[] = {
        {992, 68, 38, 30}, {1032, 68, 38, 30}, {1072, 68, 38, 30}, {1112, 68, 38, 30}};
    const char* names[] = {"Normal", "Good", "Bad", "Neutral"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const draw::TextCmd* found = nullptr;
        for (const auto& cmd : cmds) {
            const auto* t = std::get_if<draw::TextCmd>(&cmd);
            // The y of the chip row tells a chip's label from the same word elsewhere, such as the
            // style box in the row above at y 34.
            if (t && t->text == names[i] && t->rect.y == 68) found = t;
        }
        ASSERT_NE(found, nullptr) << names[i];
        EXPECT_TRUE(found->ellipsize) << names[i];
        EXPECT_GE(found->rect.x, chips[i].x) << names[i];
        EXPECT_LE(found->rect.x + found->rect.w, chips[i].x + chips[i].w) << names[i];
    }
}

// Check-box labels take the palette's text colour on the light body; on the
// dark body they keep their lighter grey.
TEST_F(Ribbon, CheckBoxLabelsAreReadableInBothPalettes) {
    tab = RibbonTab::View;
    for (const auto& theme : {ui_core::Theme::light_palette(), ui_core::Theme::dark_palette()}) {
        // Set before the frame, which takes its colours from the context while drawing.
        ctx.theme = theme;
        frame({0, 700});
        const draw::TextCmd* grid = nullptr;
        for (const auto& cmd : cmds) {
            const auto* t = std::get_if<draw::TextCmd>(&cmd);
            if (t && t->text == "Grid") grid = t;
        }
        ASSERT_NE(grid, nullptr);
        // The dark palette expects a fixed grey, the light one its own entry 4. Both themes run on
        // the same context, one after the other.
        EXPECT_EQ(grid->color, theme.dark ? rgba(0xD2D8E2) : theme.color(4)) << theme.dark;
    }
}

TEST_F(Ribbon, ColourBarsShowTheCellsColoursOrGreyWithout) {
    // Each bar lies inside its button, 4 in from either side and 22 down: the fill button {462,
    // 68, 30, 30} gives x 466, width 30 - 8 = 22 and y 90. The text button is 32 further right.
    const Rect fill_bar{466, 90, 22, 5}, text_bar{498, 90, 22, 5};
    frame({0, 700});
    EXPECT_TRUE(filled(fill_bar, rgba(0x9AA3B5)));
    EXPECT_TRUE(filled(text_bar, rgba(0x9AA3B5)));
    format.fill = sheet_model::format::Rgb{0xFF, 0x00, 0x00};
    format.font_color = sheet_model::format::Rgb{0x00, 0x80, 0x00};
    frame({0, 700});
    EXPECT_TRUE(filled(fill_bar, rgba(0xFF0000)));
    EXPECT_TRUE(filled(text_bar, rgba(0x008000)));
}

TEST_F(Ribbon, TheTableTabExistsOnlyWithATable) {
    // Without a table: six tabs, none of them current, an empty body.
    tab = RibbonTab::Table;
    const Shown empty = frame({0, 700});
    // Just the margins, 10 on the left and 10 on the right, with no group between them.
    EXPECT_EQ(empty.content_width, 20);
    EXPECT_FALSE(shows("Table"));
    EXPECT_TRUE(shows("Developer"));
    for (const auto& cmd : cmds) {
        const auto* r = std::get_if<draw::RectCmd>(&cmd);
        // The current tab is recognised by an accent bar 2 high, so no such rectangle may appear.
        // The height keeps accent fills of ordinary controls out of this check.
        EXPECT_FALSE(r && r->color == kAccent && r->rect.h == 2) << "a tab is marked current";
    }
    // Where the Table tab would be: Developer ends at 320 + 89 = 409, and the next tab starts 2
    // further on.
    EXPECT_FALSE(click({411, 0, 61, 26}));

    table = TableInfo{"Sales", true, false};
    frame({0, 700});
    EXPECT_TRUE(shows("Table"));
    EXPECT_TRUE(shows("Sales"));
    // The same 272 as with "T1": both names are short enough to leave the name's group at 66. The
    // totals button follows 42 later, 40 for the button and 2 for the gap.
    EXPECT_TRUE(filled({272 + 0, 46, 40, 38}, kAccent));    // header row on
    EXPECT_FALSE(filled({272 + 42, 46, 40, 38}, kAccent));  // totals row off
}

TEST_F(Ribbon, InsideATableTheInsertTableButtonIsDisabled) {
    tab = RibbonTab::Insert;
    table = TableInfo{"T1"};
    EXPECT_FALSE(click({10, 46, 44, 38}));
    // Inside the button, 10 to 54 across and 46 to 84 down. A disabled button sets no tooltip
    // either; the same point gives one as soon as the table is gone.
    frame({20, 60});
    EXPECT_FALSE(tooltip);
    table.reset();
    frame({20, 60});
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->text,
              "Insert a table over the selection (or the data block around the active cell)");
}

TEST_F(Ribbon, TooltipsWhileHoveredAndNotPressed) {
    struct Case {
        input::Vec2 at;
        const char* tip;
    };
    const Case cases[] = {
        {{300, 80}, "Bold"},
        {{20, 45}, "New (Ctrl+N)"},  // a toolkit icon button
        {{700, 60}, "Merge cells"},
        {{1070, 10}, "About Ledgra"},
    };
    for (const Case& c : cases) {
        frame(c.at);
        ASSERT_TRUE(tooltip) << c.tip;
        EXPECT_EQ(tooltip->text, c.tip);
    }
    frame({300, 80}, true);
    EXPECT_FALSE(tooltip) << "no tooltip while the button is held";
    // Lets go of the button, or it would count as held in the next frame and hide the tooltip for
    // that reason instead.
    frame({300, 80}, false, true);
    // Still in the body, which ends at y 122, but under the rows of controls, which end at 98.
    frame({5, 110});  // between groups
    EXPECT_FALSE(tooltip);
}

TEST_F(Ribbon, ContentWidthsOfTheTabsWhateverTheScroll) {
    struct Case {
        RibbonTab tab;
        std::optional<TableInfo> table;
        float width;
    };
    const Case cases[] = {
        {RibbonTab::Home, {}, 1160},
        {RibbonTab::Insert, {}, 66},
        {RibbonTab::Data, {}, 128},
        {RibbonTab::Review, {}, 236},
        {RibbonTab::View, {}, 632},
        {RibbonTab::Developer, {}, 106},
        {RibbonTab::Table, {}, 20},
        // The name box: 7.5 x 12 + 20 = 110, its group 112.
        {RibbonTab::Table, TableInfo{"QuarterSales"}, 20 + 112 + 168 + 84 + 42 + 3 * 14},
    };
    for (const Case& c : cases) {
        tab = c.tab;
        table = c.table;
        // The width must not depend on the scroll. The Insert tab's group ends at 56 unscrolled
        // and at -19 with a scroll of 75; adding the scroll and 10 gives 66 both times.
        for (const float s : {0.0f, 75.0f}) {
            scroll = s;
            EXPECT_EQ(frame({0, 700}).content_width, c.width) << static_cast<int>(c.tab);
            // The free function takes no scroll and has to agree with what show reports, as both
            // describe the same layout.
            EXPECT_EQ(content_width(c.tab, c.table), c.width);
        }
    }
    // Scrolled, the groups move left and the tab strip stays.
    tab = RibbonTab::Home;
    // The last case of the table above left its table behind; without this the Home tab would be
    // tested with a Table tab beside it.
    table.reset();
    scroll = 100;
    // Bold moves from 276 to 176 and is hit there, while the Home tab in the next check still
    // answers at its unscrolled place.
    EXPECT_TRUE(same(*click({276 - 100, 68, 28, 30}), A::Bold{}));
    EXPECT_TRUE(same(*click({12, 0, 54, 26}), A::Tab{RibbonTab::Home}));
}

TEST_F(Ribbon, TheZoomDisplayShowsThePercentAndThePainterLightsWhenArmed) {
    tab = RibbonTab::View;
    frame({0, 700});
    // The fixture passes a zoom of 125 in each frame, and the text has to carry the percent sign.
    EXPECT_TRUE(shows("125%"));
    tab = RibbonTab::Home;
    painter = true;
    frame({0, 700});
    // The same rectangle that raises FormatPainter when clicked; here no click is made, and the
    // armed state passed in lights it.
    EXPECT_TRUE(filled({228, 34, 34, 64}, kAccent));
}

}  // namespace
}  // namespace app::ribbon
