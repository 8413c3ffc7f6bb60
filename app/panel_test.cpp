// Where modal panels lie in windows large and small: centred where they
// fit, scrolled by the wheel where they do not, so that their buttons can
// always be reached.
#include "app/panel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using testing::FrameDriver;
using ui_core::Rect;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

TEST(PanelFit, CentredWhereItFitsScrolledByTheWheelWhereItDoesNot) {
    struct Case {
        const char* name;
        float screen_w, screen_h;
        input::Vec2 wheel;
        Rect want;
    };
    // A 300 by 200 panel is centred at (1100 - 300) / 2 = 400 and (720 - 200) / 2 = 260. In a
    // height of 150 it overhangs by 50, so its top may move from 0 down to -50 and no further.
    // Each axis is handled alone: the last case scrolls sideways while y stays centred.
    const Case cases[] = {
        {"fits: centred, the wheel does nothing", 1100, 720, {0, -50}, {400, 260, 300, 200}},
        {"taller: from the top", 1100, 150, {0, 0}, {400, 0, 300, 200}},
        {"taller, wheeled down", 1100, 150, {0, -30}, {400, -30, 300, 200}},
        {"taller, wheeled past the overhang", 1100, 150, {0, -500}, {400, -50, 300, 200}},
        {"wider, wheeled sideways", 200, 720, {-40, 0}, {-40, 260, 300, 200}},
    };
    for (const Case& c : cases) {
        // A new context for each case, since the scroll lives in the context and would otherwise
        // carry over.
        ui_core::Context ctx;
        input::Input in;
        in.scroll = c.wheel;
        ctx.begin_frame(in, c.screen_w, c.screen_h);
        EXPECT_EQ(panel::fit(ctx, 300, 200), c.want) << c.name;
    }
    // The scroll is kept between frames, and wheeling back up stops at 0.
    ui_core::Context ctx;
    input::Input down;
    down.scroll = {0, -30};
    ctx.begin_frame(down, 1100, 150);
    (void)panel::fit(ctx, 300, 200);
    ctx.begin_frame({}, 1100, 150);
    EXPECT_EQ(panel::fit(ctx, 300, 200).y, -30);
    input::Input up;
    up.scroll = {0, 100};
    ctx.begin_frame(up, 1100, 150);
    // From -30, wheeling up by 100 would give 70; the scroll stops at 0, with the panel's top edge
    // at the window's.
    EXPECT_EQ(panel::fit(ctx, 300, 200).y, 0);
}

// Every dialog in a window smaller than itself: the wheel brings its
// closing button into the window, where a click on it closes the dialog.
// A later dialog opens unscrolled.
TEST(PanelFit, EveryDialogsClosingButtonIsReachableInASmallWindow) {
    struct Case {
        const char* name;
        std::function<void(App&)> open;
        const char* button;
        // Tells from the App's state whether the dialog is still open, so the final click is
        // judged by its effect and not by what is drawn.
        std::function<bool(const App&)> open_still;
    };
    const Case cases[] = {
        {"Format Cells", [](App& a) { a.open_format_cells(); }, "Cancel",
         [](const App& a) { return a.format_cells.has_value(); }},
        {"colour picker", [](App& a) { a.open_color_picker(ribbon::ColorTarget::Fill, 0); },
         "Cancel", [](const App& a) { return a.color_picker.has_value(); }},
        {"Find and Replace", [](App& a) { a.open_find(true); }, "Close",
         [](const App& a) { return a.find.has_value(); }},
        {"borders", [](App& a) { a.borders_dialog.emplace(); }, "Cancel",
         [](const App& a) { return a.borders_dialog.has_value(); }},
        {"note", [](App& a) { a.open_note_editor(); }, "Cancel",
         [](const App& a) { return a.note_editor.has_value(); }},
        {"Cell Styles", [](App& a) { a.open_style_gallery(); }, "Close",
         [](const App& a) { return a.style_gallery.has_value(); }},
        {"confirmation",
         [](App& a) {
             a.confirm = Confirm{"Delete sheet", "Delete?", "Delete", Confirm::DeleteSheet{0}};
         },
         "Cancel", [](const App& a) { return a.confirm.has_value(); }},
        {"about", [](App& a) { a.about = true; }, "Close", [](const App& a) { return a.about; }},
    };
    for (const float h : {150.0f, 120.0f}) {
        // One driver serves all the dialogs of a height, so a scroll left over from one would show
        // up when the next opens.
        FrameDriver d(testing::test_app(), 300, h);
        for (const Case& c : cases) {
            c.open(d.app);
            // Moving the pointer runs a frame, so the dialog just opened has been drawn before its
            // button is looked up.
            d.move(150, h / 2);
            // Always the last one drawn: the dialog's, over the bars'.
            const auto button = [&]() -> const draw::TextCmd* {
                // Looked up again on every call, because each turn of the wheel redraws the dialog
                // with its button somewhere else.
                const auto all = d.texts(c.button);
                return all.empty() ? nullptr : all.back();
            };
            ASSERT_TRUE(button()) << c.name;
            EXPECT_TRUE(d.ctx.modal_scroll.x == 0 && d.ctx.modal_scroll.y == 0) << c.name;
            // Scrolls in small turns until the button's lower edge is inside. The limit of 40
            // turns, 800 points in all, ends the loop if the dialog does not scroll, and the
            // assertions below then report it.
            for (int i = 0; i < 40 && button()->rect.y + button()->rect.h > h; ++i) {
                d.wheel(0, -20);
            }
            for (int i = 0; i < 40 && button()->rect.x + button()->rect.w > 300; ++i) {
                d.wheel(-20, 0);
            }
            // Copied by value, since the click that uses it draws new frames.
            const Rect r = button()->rect;
            ASSERT_LE(r.y + r.h, h) << c.name << " at " << h;
            ASSERT_LE(r.x + r.w, 300) << c.name << " at " << h;
            ASSERT_GE(r.x, 0) << c.name;
            ASSERT_GE(r.y, 0) << c.name;
            d.click(r.x + r.w / 2, r.y + r.h / 2);
            EXPECT_FALSE(c.open_still(d.app)) << c.name << " at " << h;
            // One frame with the dialog closed, before the next one opens and is expected to be
            // unscrolled.
            d.frame();
        }
    }
}

TEST(Printable, TypedTextLosesItsControlCharactersOnly) {
    struct Case {
        std::string_view typed;
        std::string_view kept;
    };
    // Besides the ASCII controls and 7F, the two-byte forms C2 80 to C2 9F are removed; C2 A0 is
    // the first one kept. In the last case C2 85 and 01 go, which leaves E2 and 80 side by side,
    // and the joined bytes stay as they are.
    const Case cases[] = {
        {"a\tb\nc\x7F", "abc"},
        {"\xC2\x85x\xC2\x9F", "x"},  // C1 controls
        {"\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xC2\x41\xC2", "\xC2\x41\xC2"},  // broken sequences stay as they are
        {"\xE2\xC2\x85\x80\x01", "\xE2\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(panel::printable(c.typed), c.kept) << c.typed;
}

}  // namespace
}  // namespace app
