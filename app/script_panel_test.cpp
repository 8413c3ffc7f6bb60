// The module editor on its own: frames of input against a widget context,
// the sources it edits, the system clipboard it uses and what it draws. The
// window is 1100 x 720, so the panel is 860 x 560 at (120, 80): the code
// area starts at (310, 150), the text (below 100 lines) at x 343, line k at
// y 156 + 18k, and 24 lines are visible.
#include "app/script_panel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "app/test_platform.hpp"

namespace app::script_panel {
namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;
using ui_core::rgba;

// The gutter is 25 points wide below 100 lines, so the text starts at 310 + 25 + 8 = 343. A source
// of 100 lines or more widens the gutter, and positions built on this constant no longer fit it.
constexpr float kTextLeft = 343.0f;

float line_y(std::size_t k) {
    return 156.0f + 18.0f * static_cast<float>(k) + 9.0f;
}
// The pointer x of character n of a line whose text has not been measured.
float char_x(std::size_t n) {
    // These are character counts, not bytes. A position from here hits the intended character only
    // while the editor estimates; after measure_line the boundaries stored for that line decide
    // instead.
    return kTextLeft + 6.6f * static_cast<float>(n);
}

// Runs the editor frame by frame as the frame function would: the held
// buttons, the pointer and the modifiers carry over between frames.
struct Panel {
    // The context outlives the single frame, so measurements stored in it and a theme set on it
    // are in force for the frames that follow.
    ui_core::Context ctx;
    ScriptPanelState st;
    script::Scripts scripts;
    testing::FakeClipboard clipboard;
    float width = 1100.0f;
    float height = 720.0f;
    // Both modifiers stay as a test sets them until it changes them, because frame() copies them
    // into each input.
    bool shift = false;
    bool command = false;
    // Holds the drawing of the latest frame alone. The pointers that texts() and text() return
    // point into this vector, so the next frame() leaves them dangling; copy out what is needed
    // before going on.
    std::vector<draw::DrawCmd> cmds;

    // Starting with one module keeps the editor from adding its own on the first frame. Tests
    // about an empty or different list clear the modules first.
    explicit Panel(std::string source = "") {
        scripts.modules.push_back({"Module1", std::move(source)});
    }

    // Follows the selected module, so st.module must be in range. The reference does not survive a
    // growing module list, which may move the strings.
    std::string& src() { return scripts.modules[st.module].source; }

    // Builds the complete input for one frame. Presses are added to the held set before releases
    // are taken out, so a button pressed and released in the same input ends up not held.
    ScriptPanelAction frame(input::Input in = {}) {
        for (auto b : in.pressed) {
            // A second press without a release in between must not enter the button twice.
            if (std::ranges::find(held_, b) == held_.end()) held_.push_back(b);
        }
        for (auto b : in.released) std::erase(held_, b);
        // Held buttons, pointer and modifiers are overwritten here, so setting them on the input
        // passed in has no effect; use the members instead.
        in.held = held_;
        in.pointer = pointer_;
        in.shift = shift;
        in.command = command;
        ctx.begin_frame(std::move(in), width, height);
        const ScriptPanelAction action = show(ctx, st, scripts, clipboard);
        // The commands are taken over after show has drawn, so assertions see the picture made by
        // the same frame that handled the input.
        cmds = ctx.end_frame().cmds;
        return action;
    }
    // Key codes, typed text and command characters travel in separate input fields, which is why
    // key(), type() and shortcut() are three helpers.
    ScriptPanelAction key(std::uint8_t k) {
        input::Input in;
        in.keys.push_back(k);
        return frame(std::move(in));
    }
    ScriptPanelAction type(std::string_view text) {
        input::Input in;
        in.text = std::string(text);
        return frame(std::move(in));
    }
    ScriptPanelAction shortcut(char32_t c) {
        input::Input in;
        in.chars.push_back(c);
        // Command is switched on for this one frame and then put back, so a test that already
        // holds it down keeps it.
        const bool was = command;
        command = true;
        const ScriptPanelAction a = frame(std::move(in));
        command = was;
        return a;
    }
    // Sends no button event, yet a button still held from press() stays held, so a move after a
    // press is a drag and a move after a release is a hover.
    ScriptPanelAction move(float x, float y) {
        pointer_ = {x, y};
        return frame();
    }
    // The left button stays down until release() is called, through any frames in between.
    ScriptPanelAction press(float x, float y, bool double_click = false) {
        pointer_ = {x, y};
        input::Input in;
        in.pressed.push_back(input::kButtonLeft);
        in.double_click = double_click;
        return frame(std::move(in));
    }
    ScriptPanelAction release(float x, float y) {
        pointer_ = {x, y};
        input::Input in;
        in.released.push_back(input::kButtonLeft);
        return frame(std::move(in));
    }
    // Takes two frames and returns the action of the second. Buttons act on the release, so the
    // press frame's result is dropped; a test that cares about it calls press() itself.
    ScriptPanelAction click(float x, float y) {
        press(x, y);
        return release(x, y);
    }
    // The amount is in points and a negative value scrolls towards the end. The pointer's place
    // decides whether the code or the module list moves, so tests position it first.
    ScriptPanelAction wheel(float dy) {
        input::Input in;
        in.scroll = {0.0f, dy};
        return frame(std::move(in));
    }

    std::vector<const draw::TextCmd*> texts() const {
        std::vector<const draw::TextCmd*> out;
        for (const auto& c : cmds) {
            if (const auto* t = std::get_if<draw::TextCmd>(&c)) out.push_back(t);
        }
        return out;
    }
    // Compares the whole string and returns the first match, or null when nothing was drawn with
    // exactly that text. Tests use the null result to show that something is absent.
    const draw::TextCmd* text(std::string_view s) const {
        for (const auto* t : texts()) {
            if (t->text == s) return t;
        }
        return nullptr;
    }
    // The rectangle is compared exactly, without tolerance, so the expected numbers must come out
    // as the same floats the editor computes.
    bool has_rect(Rect r, ui_core::Color color) const {
        return std::ranges::any_of(cmds, [&](const draw::DrawCmd& c) {
            const auto* rc = std::get_if<draw::RectCmd>(&c);
            return rc && rc->rect == r && rc->color == color;
        });
    }
    std::vector<Rect> rects(ui_core::Color color) const {
        std::vector<Rect> out;
        for (const auto& c : cmds) {
            if (const auto* rc = std::get_if<draw::RectCmd>(&c); rc && rc->color == color)
                out.push_back(rc->rect);
        }
        return out;
    }
    // The popup's entry names, top to bottom (12-point texts at x + 7).
    std::vector<std::string> popup_names() const {
        std::vector<std::string> out;
        for (const auto* t : texts()) {
            // Size and column width together tell an entry name from the other texts of the frame.
            // Changing either in the popup makes this list come back empty.
            if (t->size == 12.0f && t->rect.w == 92.0f) out.push_back(t->text);
        }
        return out;
    }
    // True when the text is drawn inside a clip of its own rectangle.
    bool clipped_to_own_rect(const draw::TextCmd* t) const {
        // The bounds leave out the first and last command, so that both neighbours exist when they
        // are looked at.
        for (std::size_t i = 1; i + 1 < cmds.size(); ++i) {
            // Compares addresses, not contents, so the text must have been fetched from the
            // current frame's commands.
            if (std::get_if<draw::TextCmd>(&cmds[i]) != t) continue;
            const auto* clip = std::get_if<draw::PushClipCmd>(&cmds[i - 1]);
            return clip && clip->rect == t->rect &&
                   std::holds_alternative<draw::PopClipCmd>(cmds[i + 1]);
        }
        return false;
    }
    // Stores measurements for a line of text as the renderer would report
    // them, each character `advance` wide.
    void measure_line(std::string_view line, float advance) {
        draw::TextMetrics m;
        float x = 0.0f;
        // Runs one step past the last byte to record the line's end as a boundary too. Bytes of
        // the form 10xxxxxx continue a character and are skipped, so "beta" at 10 points gives
        // offsets 0 to 4 at x 0, 10, 20, 30 and 40.
        for (std::size_t i = 0; i <= line.size(); ++i) {
            // The end test comes first, so the byte behind the view is not read.
            if (i == line.size() || (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) {
                m.boundaries.push_back({i, x});
                x += advance;
            }
        }
        // The key has to match the one the editor looks up, including the 13-point size of the
        // code text; otherwise the measurements go unused and positions are still estimated.
        ctx.set_text_metrics(draw::text_key_rich(line, false, false, std::nullopt, 13.0f, {}),
                             std::move(m));
    }

  private:
    // The buttons down at the end of the last frame, carried into the next one.
    std::vector<std::uint8_t> held_;
    // Starts inside the code area, so frames without a pointer position of their own count as
    // being over the code.
    input::Vec2 pointer_{600.0f, 400.0f};
};

// ---- lines, columns and the caret ----

TEST(ScriptPanelLines, LineOfCountsBreaksBeforeTheOffset) {
    struct Case {
        std::string_view text;
        std::size_t offset;
        std::size_t line;
        std::size_t start;
    };
    const Case cases[] = {
        {"", 0, 0, 0},         {"ab\ncd", 2, 0, 0},  {"ab\ncd", 3, 1, 3},
        {"ab\ncd\n", 6, 2, 6}, {"ab\ncd", 99, 1, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_of(c.text, c.offset), std::pair(c.line, c.start)) << c.text << c.offset;
    }
}

TEST(ScriptPanelLines, VerticalMovesKeepNoColumn) {
    // The lines start at offsets 0, 13, 17 and 30, and the last one is empty because the text ends
    // in a break.
    const std::string text = "0123456789ab\nxyz\n0123456789ab\n";
    std::size_t caret = 10;
    move_vertical(text, caret, true);
    EXPECT_EQ(caret, 13u + 3u);  // end of "xyz"
    move_vertical(text, caret, true);
    // Had the original column 10 been kept, the caret would land at 27 instead of 20.
    EXPECT_EQ(caret, 17u + 3u);  // column 3 stays
    move_vertical(text, caret, true);
    EXPECT_EQ(caret, text.size());  // the empty last line
    move_vertical(text, caret, true);
    EXPECT_EQ(caret, text.size());
    caret = 2;
    move_vertical(text, caret, false);
    EXPECT_EQ(caret, 2u);
    // Columns count characters, not bytes.
    const std::string wide = "——x\nabcdef";
    // Each dash takes three bytes, so offset 6 is column 2. The next line starts at 8 and the
    // caret must arrive at 10; counting bytes would have sent it to the line's end at 14.
    caret = 6;  // after the two dashes
    move_vertical(wide, caret, true);
    EXPECT_EQ(caret, wide.find('\n') + 1 + 2);
    move_vertical(wide, caret, false);
    EXPECT_EQ(caret, 6u);
}

TEST(ScriptPanelLines, MouseToByteEstimatesThenUsesMeasurements) {
    Panel p;
    const std::string text = "alpha\nbeta\ngamma";
    // Without measurements: 6.6 points a character, rounded, within the line.
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, char_x(2) + 3.0f, line_y(1)),
              6u + 2u);
    // Forty characters to the right is far beyond "alpha", so the result stops at its length and
    // does not run on into the next line.
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, char_x(40), line_y(0)), 5u);
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, 10.0f, line_y(0)), 0u);
    // Below the last line and above the first: clamped to the lines.
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, char_x(1), 700.0f), 11u + 1u);
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 1, 3, 150.0f, kTextLeft, char_x(1), 0.0f), 6u + 1u);
    // Measured boundaries win; of two equally near the first is taken.
    p.measure_line("beta", 10.0f);
    // At 26 points the boundary at 30 is nearer than the one at 20, which gives byte 3. The
    // estimate would have said 26 / 6.6, rounded to 4, so the result shows that the measurements
    // were used.
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, kTextLeft + 26.0f, line_y(1)),
              6u + 3u);
    // 15 points lies midway between the boundaries at 10 and 20, and the earlier one wins. The
    // estimate would have given 2.
    EXPECT_EQ(mouse_to_byte(p.ctx, text, 0, 3, 150.0f, kTextLeft, kTextLeft + 15.0f, line_y(1)),
              6u + 1u);
}

// ---- keys ----

TEST(ScriptPanelKeys, EditingKeys) {
    // One frame of input with the state before and after it. Each row fills either the keys or the
    // typed text, so no row depends on which of the two is handled first.
    struct Case {
        const char* name;
        std::string source;
        std::size_t caret;
        std::optional<std::size_t> anchor;
        std::vector<std::uint8_t> keys;
        std::string typed;
        bool shift;
        std::string want;
        std::size_t want_caret;
        std::optional<std::size_t> want_anchor;
    };
    using K = std::vector<std::uint8_t>;
    // The dash in these sources is three bytes long: "a—" has length 4, and one step back from its
    // end must arrive at 1, not at 3. Anchors are given on both sides of the caret, since the
    // selection runs from the smaller to the larger offset.
    const Case cases[] = {
        {"typing inserts at the caret", "ac", 1, {}, {}, "b", false, "abc", 2, {}},
        {"typing replaces the selection", "a123b", 1, 4, {}, "x", false, "axb", 2, {}},
        {"Enter copies no indentation",
         "    x = 1",
         9,
         {},
         K{input::kKeyEnter},
         "",
         false,
         "    x = 1\n",
         10,
         {}},
        {"Tab inserts four blanks", "x", 0, {}, K{input::kKeyTab}, "", false, "    x", 4, {}},
        {"Backspace removes a whole character",
         "a—",
         4,
         {},
         K{input::kKeyBackspace},
         "",
         false,
         "a",
         1,
         {}},
        {"Backspace at the start", "ab", 0, {}, K{input::kKeyBackspace}, "", false, "ab", 0, {}},
        {"Backspace deletes the selection",
         "abcd",
         3,
         1,
         K{input::kKeyBackspace},
         "",
         false,
         "ad",
         1,
         {}},
        {"Delete removes the next character",
         "—b",
         0,
         {},
         K{input::kKeyDelete},
         "",
         false,
         "b",
         0,
         {}},
        {"Delete at the end", "ab", 2, {}, K{input::kKeyDelete}, "", false, "ab", 2, {}},
        {"Left collapses a selection to its start",
         "abcd",
         3,
         1,
         K{input::kKeyLeft},
         "",
         false,
         "abcd",
         1,
         {}},
        {"Left steps over a whole character",
         "a—",
         4,
         {},
         K{input::kKeyLeft},
         "",
         false,
         "a—",
         1,
         {}},
        {"Shift+Left extends", "abcd", 3, {}, K{input::kKeyLeft}, "", true, "abcd", 2, 3},
        {"Right collapses a selection to its end",
         "abcd",
         1,
         3,
         K{input::kKeyRight},
         "",
         false,
         "abcd",
         3,
         {}},
        {"Right at the end", "ab", 2, {}, K{input::kKeyRight}, "", false, "ab", 2, {}},
        {"Home stops after the line's own break",
         "ab\ncd",
         5,
         {},
         K{input::kKeyHome},
         "",
         false,
         "ab\ncd",
         3,
         {}},
        {"End stops at the line's own break",
         "ab\ncd",
         0,
         {},
         K{input::kKeyEnd},
         "",
         false,
         "ab\ncd",
         2,
         {}},
        {"End on the last line goes to the length",
         "ab\ncd",
         3,
         {},
         K{input::kKeyEnd},
         "",
         false,
         "ab\ncd",
         5,
         {}},
        {"Shift+End selects to the line end",
         "ab\ncd",
         0,
         {},
         K{input::kKeyEnd},
         "",
         true,
         "ab\ncd",
         2,
         0},
        {"Down reaches the empty last line",
         "ab\n",
         1,
         {},
         K{input::kKeyDown},
         "",
         false,
         "ab\n",
         3,
         {}},
        {"Shift+Up selects to the line above",
         "ab\ncd",
         4,
         {},
         K{input::kKeyUp},
         "",
         true,
         "ab\ncd",
         1,
         4},
        {"Keys run once a frame in order",
         "ab",
         2,
         {},
         K{input::kKeyBackspace, input::kKeyBackspace, input::kKeyLeft},
         "",
         false,
         "a",
         0,
         {}},
    };
    for (const auto& c : cases) {
        // A new panel for each row keeps carets, anchors and the popup state of one row out of the
        // next.
        Panel p(c.source);
        p.st.caret = c.caret;
        p.st.anchor = c.anchor;
        p.st.dismissed = true;  // no popup takes keys here
        p.shift = c.shift;
        input::Input in;
        in.keys = c.keys;
        in.text = c.typed;
        EXPECT_EQ(p.frame(std::move(in)), ScriptPanelAction::None) << c.name;
        EXPECT_EQ(p.src(), c.want) << c.name;
        EXPECT_EQ(p.st.caret, c.want_caret) << c.name;
        // An absent anchor is compared as well, so an edit or an unshifted move that left a stale
        // selection behind would fail here.
        EXPECT_EQ(p.st.anchor, c.want_anchor) << c.name;
    }
}

TEST(ScriptPanelKeys, CommandEnterRunsAndInsertsNothing) {
    Panel p("x = 1");
    p.st.caret = 5;
    p.command = true;
    EXPECT_EQ(p.key(input::kKeyEnter), ScriptPanelAction::Run);
    EXPECT_EQ(p.src(), "x = 1");
    p.command = false;
    // The same key without the modifier does insert a break, which shows that the unchanged text
    // above comes from the modifier and not from an ignored key.
    EXPECT_EQ(p.key(input::kKeyEnter), ScriptPanelAction::None);
    EXPECT_EQ(p.src(), "x = 1\n");
}

TEST(ScriptPanelKeys, EscapeClosesWithoutAPopup) {
    Panel p("x = 1");
    // The caret is at 0 with no word before it, so there is no popup to take the key and it
    // reaches the panel.
    EXPECT_EQ(p.key(input::kKeyEscape), ScriptPanelAction::Close);
    EXPECT_EQ(p.src(), "x = 1");
}

// ---- clipboard ----

TEST(ScriptPanelClipboard, ShortcutsCopyCutAndPaste) {
    Panel p("hello world");
    p.st.anchor = 0;
    p.st.caret = 5;
    // Copying must leave the selection in place, because the cut that follows works on the same
    // bytes 0 to 5.
    p.shortcut('c');
    EXPECT_EQ(p.clipboard.text, "hello");
    EXPECT_EQ(p.src(), "hello world");
    p.shortcut('x');
    EXPECT_EQ(p.clipboard.text, "hello");
    EXPECT_EQ(p.src(), " world");
    EXPECT_EQ(p.st.caret, 0u);
    // Six is the end of " world". The paste adds five bytes and moves the caret behind them, to
    // 11.
    p.st.caret = 6;
    p.shortcut('v');
    EXPECT_EQ(p.src(), " worldhello");
    EXPECT_EQ(p.st.caret, 11u);
}

TEST(ScriptPanelClipboard, ToolbarButtonsUseTheSystemClipboard) {
    Panel p("abc def");
    p.st.anchor = 4;
    p.st.caret = 7;
    // Hovering a button shows its tooltip.
    p.move(330.0f, 135.0f);
    ASSERT_TRUE(p.text("Cut (⌘/Ctrl+X)"));
    // A click in the toolbar must not move the caret or clear the selection: the cut below still
    // needs bytes 4 to 7.
    p.click(354.0f, 135.0f);  // copy
    EXPECT_EQ(p.clipboard.text, "def");
    p.click(330.0f, 135.0f);  // cut
    EXPECT_EQ(p.src(), "abc ");
    p.st.caret = 0;
    p.clipboard.text = "xyz ";
    p.click(380.0f, 135.0f);  // paste
    EXPECT_EQ(p.src(), "xyz abc ");
    EXPECT_EQ(p.st.caret, 4u);
}

TEST(ScriptPanelClipboard, NothingToCopyOrPaste) {
    Panel p("abc");
    p.st.caret = 1;
    p.clipboard.text = "kept";
    p.click(330.0f, 135.0f);  // cut without a selection
    p.shortcut('c');
    // Checked after both the button and the shortcut: without a selection neither may replace what
    // the user had on the clipboard.
    EXPECT_EQ(p.clipboard.text, "kept");
    EXPECT_EQ(p.src(), "abc");
    // Clears the optional itself, so the clipboard has no text at all, which differs from holding
    // an empty string.
    p.clipboard.text.reset();  // nothing to read
    p.shortcut('v');
    EXPECT_EQ(p.src(), "abc");
    // Text that is not UTF-8 arrives repaired.
    p.clipboard.text = "x\xff";
    p.shortcut('v');
    // The stray byte becomes U+FFFD, the three bytes EF BF BD. The literal is split because a hex
    // escape takes in all hex digits that follow, and "bc" would become part of it.
    EXPECT_EQ(p.src(),
              "ax\xEF\xBF\xBD"
              "bc");
}

// ---- completion ----

TEST(ScriptPanelCompletion, ArrowsPickAndTabAccepts) {
    Panel p("def price():\n    pass\ndef profit():\n    pass\n");
    p.st.caret = p.src().size();
    p.type("pr");
    // Functions defined in the source and built-in names share one alphabetical list, so "print"
    // stands between the two local functions.
    EXPECT_EQ(p.popup_names(), (std::vector<std::string>{"price", "print", "profit"}));
    p.key(input::kKeyDown);
    p.key(input::kKeyDown);
    // The first Down goes from no highlight to row 0 and the second to row 1.
    EXPECT_EQ(p.st.highlight, 1u);
    EXPECT_EQ(p.key(input::kKeyTab), ScriptPanelAction::None);
    // Accepting replaces the typed "pr" instead of adding to it, and a function gets its opening
    // bracket.
    EXPECT_TRUE(p.src().ends_with("\nprint("));
    EXPECT_FALSE(p.st.highlight);

    // Without a highlight Tab takes the first match; Up from none the last.
    p.type("\npr");
    p.key(input::kKeyTab);
    EXPECT_TRUE(p.src().ends_with("\nprice("));
    p.type("\npr");
    p.key(input::kKeyUp);
    // There are three matches, so the last row has index 2.
    EXPECT_EQ(p.st.highlight, 2u);
    // Enter accepts here because a row is highlighted; without one it would break the line.
    p.key(input::kKeyEnter);
    EXPECT_TRUE(p.src().ends_with("\nprofit("));
}

TEST(ScriptPanelCompletion, EnterWithoutHighlightBreaksTheLine) {
    Panel p("ret");
    p.st.caret = 3;
    // A frame without input is enough: the popup follows from the word before the caret and does
    // not need that word to have just been typed.
    p.frame();
    EXPECT_EQ(p.popup_names(), std::vector<std::string>{"return"});
    p.key(input::kKeyEnter);
    EXPECT_EQ(p.src(), "ret\n");
    p.type("ret");
    p.key(input::kKeyTab);
    // A keyword is completed without the bracket that a function name gets.
    EXPECT_EQ(p.src(), "ret\nreturn");
}

TEST(ScriptPanelCompletion, EscapeHidesThePopupUntilTheNextEdit) {
    Panel p("");
    p.type("wh");
    EXPECT_EQ(p.popup_names(), std::vector<std::string>{"while"});
    // The popup uses up this Escape, so the panel must stay open and report nothing.
    EXPECT_EQ(p.key(input::kKeyEscape), ScriptPanelAction::None);
    EXPECT_TRUE(p.popup_names().empty());
    p.key(input::kKeyLeft);  // moving keeps it hidden
    p.key(input::kKeyRight);
    EXPECT_TRUE(p.popup_names().empty());
    // The edit lifts the dismissal, and the word is now "whi", which still matches one entry.
    p.type("i");
    EXPECT_EQ(p.popup_names(), std::vector<std::string>{"while"});
    p.key(input::kKeyEscape);
    // The first of these two presses hides the popup, the second finds none and closes the editor.
    EXPECT_EQ(p.key(input::kKeyEscape), ScriptPanelAction::Close);
}

TEST(ScriptPanelCompletion, PopupSitsBelowTheCaretOrAboveNearTheBottom) {
    Panel p("");
    p.type("i");  // if, in, int: three rows
    ASSERT_EQ(p.popup_names().size(), 3u);
    EXPECT_TRUE(p.has_rect({char_x(1), 156.0f + 18.0f, 260.0f, 62.0f}, p.ctx.theme.color(0)));
    // Names and descriptions stay inside their columns of the popup.
    for (const auto* t : p.texts()) {
        // Picks out the texts at or below the popup's top and right of its left edge; the size
        // limit leaves out the 13-point code.
        if (t->rect.y >= 174.0f && t->rect.x >= char_x(1) && t->size <= 12.0f) {
            EXPECT_TRUE(p.clipped_to_own_rect(t)) << t->text;
        }
    }

    // A short window: the panel is 280 high at y 10 with 8 visible lines;
    // eight rows do not fit below line 7, so the popup goes above it.
    std::string text;
    for (int i = 0; i < 7; ++i) text += "def a" + std::to_string(i) + "(): pass\n";
    Panel low(text + "a");  // a0..a6, abs and "and": eight rows shown
    // The height has to be set before the first frame, as the layout is worked out from the window
    // size given to begin_frame.
    low.height = 300.0f;
    low.st.caret = low.src().size();
    low.frame();
    ASSERT_EQ(low.popup_names().size(), 8u);
    const float line_top = 10.0f + 76.0f + 18.0f * 7.0f;
    EXPECT_TRUE(low.has_rect({kTextLeft + 6.6f, line_top - 162.0f, 260.0f, 162.0f},
                             low.ctx.theme.color(0)));
}

// ---- pointer ----

TEST(ScriptPanelPointer, PressPlacesTheCaretAndDragSelects) {
    Panel p("first line\nsecond line");
    p.press(char_x(3), line_y(0));
    EXPECT_EQ(p.st.caret, 3u);
    EXPECT_TRUE(p.st.dragging);
    // The button is still held, so this move extends the selection. The second line starts at byte
    // 11, and character 6 of it is offset 17.
    p.move(char_x(6), line_y(1));
    EXPECT_EQ(p.st.caret, 11u + 6u);
    EXPECT_EQ(p.st.anchor, 3u);
    p.release(char_x(6), line_y(1));
    EXPECT_FALSE(p.st.dragging);
    EXPECT_EQ(p.st.anchor, 3u);

    // A click without moving leaves no selection.
    p.click(char_x(1), line_y(0));
    EXPECT_EQ(p.st.caret, 1u);
    EXPECT_FALSE(p.st.anchor);

    // Shift+press extends from the caret.
    p.shift = true;
    p.click(char_x(4), line_y(1));
    // The caret from the previous click, at 1, becomes the fixed end; the press moves the other
    // end.
    EXPECT_EQ(p.st.anchor, 1u);
    EXPECT_EQ(p.st.caret, 11u + 4u);
    EXPECT_EQ(p.ctx.cursor, ui_core::kCursorText);
}

TEST(ScriptPanelPointer, DoubleClickSelectsTheWord) {
    Panel p("    set_cell(\"B2\", 42)\nnaïve_x9 = 1");
    // Character 7 is the underscore in "set_cell", so it must count as part of the word. The
    // selection runs from byte 4 to the bracket at 12.
    p.press(char_x(7), line_y(0), true);
    EXPECT_EQ(p.st.anchor, 4u);
    EXPECT_EQ(p.st.caret, 12u);
    // A double click must not start a drag, or moving the pointer before the release would change
    // the word just selected.
    EXPECT_FALSE(p.st.dragging);
    p.release(char_x(7), line_y(0));
    const std::size_t second = p.src().find('\n') + 1;
    p.press(char_x(2), line_y(1), true);
    EXPECT_EQ(p.st.anchor, second);
    // The word has eight characters but nine bytes, so its end is taken from the string's size.
    // The press lands at the accented letter, which must not split the word.
    EXPECT_EQ(p.st.caret, second + std::string_view("naïve_x9").size());
}

TEST(ScriptPanelPointer, PressOutsideThePanelCloses) {
    Panel p("x");
    EXPECT_EQ(p.press(600.0f, 400.0f), ScriptPanelAction::None);
    p.release(600.0f, 400.0f);
    // This point lies left of and above the panel, which starts at (120, 80).
    EXPECT_EQ(p.press(50.0f, 50.0f), ScriptPanelAction::Close);
}

TEST(ScriptPanelPointer, WheelCannotScrollTheCaretOutOfView) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\n";
    Panel p(text);
    p.st.caret = line_of(text, 0).second;
    p.move(600.0f, 300.0f);
    p.wheel(-18.0f * 5);
    EXPECT_EQ(p.st.scroll, 0u);  // the caret on line 0 pulls it back
    p.st.caret = 30 * 5;         // line 30
    p.frame();
    EXPECT_EQ(p.st.scroll, 7u);  // lines 7..30 visible
    p.wheel(-18.0f * 2.5f);      // rounds half away from zero: 3 lines
    EXPECT_EQ(p.st.scroll, 10u);
    p.wheel(-18.0f * 9);
    EXPECT_EQ(p.st.scroll, 19u);
    p.wheel(-18.0f * 9);
    EXPECT_EQ(p.st.scroll, 28u);
    p.wheel(-18.0f * 9);  // the caret's line stays the first visible
    // 28 + 9 would be 37, which hides the caret's line; the scroll stops at 30.
    EXPECT_EQ(p.st.scroll, 30u);
    p.wheel(18.0f * 100);
    EXPECT_EQ(p.st.scroll, 7u);
}

// ---- modules ----

TEST(ScriptPanelModules, RowsSelectAndNewModulesAreNumbered) {
    Panel p("a = 1");
    p.scripts.modules.push_back({"Module3", "b = 2"});
    p.st.caret = 3;
    // Rows are 24 points high from y 120, so this is the middle of the second row.
    p.click(200.0f, 120.0f + 24.0f + 12.0f);
    EXPECT_EQ(p.st.module, 1u);
    // Offsets belong to one source, so the caret kept from the first module must not carry over
    // into another.
    EXPECT_EQ(p.st.caret, 0u);
    p.click(200.0f, 580.0f);  // "+ New Module"; "Module3" is taken
    ASSERT_EQ(p.scripts.modules.size(), 3u);
    EXPECT_EQ(p.scripts.modules[2].name, "Module4");
    EXPECT_EQ(p.st.module, 2u);
    p.type("c");
    // The new module is selected at once, so typing goes into it and leaves the first module
    // alone.
    EXPECT_EQ(p.scripts.modules[2].source, "c");
    EXPECT_EQ(p.scripts.modules[0].source, "a = 1");
    // The selected row is drawn in the accent colour.
    EXPECT_TRUE(p.has_rect({132.0f, 120.0f + 48.0f, 168.0f, 24.0f}, p.ctx.theme.color(7)));
}

// "+ New Module" never repeats a name, in any letter case.
TEST(ScriptPanelModules, NewModuleNamesAreNeverTaken) {
    struct Case {
        std::vector<std::string> names;
        const char* made;
    };
    // The number is the module count plus one, raised while that name is taken. Four modules named
    // 1, 3, 4 and 5 start at 5 and end at 6, so the gap at 2 is not filled; "module3" blocks
    // "Module3" despite its small letter.
    const Case cases[] = {
        {{"Module1"}, "Module2"},
        {{"Module1", "Module2"}, "Module3"},
        {{"Module1", "module3"}, "Module4"},
        {{"Module1", "Module3", "Module4", "Module5"}, "Module6"},
        {{"Module2", "helpers"}, "Module3"},
    };
    for (const Case& c : cases) {
        Panel p;
        p.scripts.modules.clear();
        for (const auto& n : c.names) p.scripts.modules.push_back({n, ""});
        p.click(200.0f, 580.0f);
        EXPECT_EQ(p.scripts.modules.back().name, c.made) << c.names.size();
    }
}

// With more modules than rows (18 at 1100 x 720) the list scrolls: the wheel
// reaches the last module, which then takes its click; a new module is
// brought into view.
TEST(ScriptPanelModules, TheListScrollsToEveryModule) {
    Panel p;
    for (int i = 2; i <= 30; ++i) p.scripts.modules.push_back({"Module" + std::to_string(i), ""});
    p.frame();
    EXPECT_TRUE(p.text("Module18"));
    EXPECT_FALSE(p.text("Module19"));
    p.move(200.0f, 300.0f);
    p.wheel(-24.0f * 100);
    // 30 modules less 18 rows leaves 12 as the furthest first row, however far the wheel turns.
    EXPECT_EQ(p.st.list_first, 12u);
    ASSERT_TRUE(p.text("Module30"));
    EXPECT_FALSE(p.text("Module12"));
    const float y = p.text("Module30")->rect.y;
    // The last row must fit whole inside the list, which ends at 562, so that a click on it is not
    // lost to what lies below.
    EXPECT_LE(y + 24.0f, 120.0f + 442.0f);
    p.click(200.0f, y + 12.0f);
    EXPECT_EQ(p.st.module, 29u);
    p.wheel(24.0f * 3);
    // The selected module, index 29, is now below the visible rows 9 to 26. Unlike the caret in
    // the code, the selection does not hold the wheel back.
    EXPECT_EQ(p.st.list_first, 9u);
    p.click(200.0f, 580.0f);  // "+ New Module"
    p.frame();
    EXPECT_EQ(p.st.module, 30u);
    EXPECT_TRUE(p.text("Module31"));
    // Index 30 must be visible among 18 rows, so the first row is 30 - 17 = 13.
    EXPECT_EQ(p.st.list_first, 13u);
}

// The hovered row takes the palette's hover colour, light or dark.
TEST(ScriptPanelModules, HoverFollowsThePalette) {
    for (const auto& theme : {ui_core::Theme::light_palette(), ui_core::Theme::dark_palette()}) {
        Panel p;
        p.ctx.theme = theme;
        p.scripts.modules.push_back({"Module2", ""});
        // The second row is used because the first is selected and is drawn in the accent colour.
        p.move(200.0f, 120.0f + 24.0f + 12.0f);
        EXPECT_TRUE(p.has_rect({132.0f, 144.0f, 168.0f, 24.0f}, theme.color(6))) << theme.dark;
    }
}

TEST(ScriptPanelModules, GuardsOnStateTheSourcesNoLongerHold) {
    Panel p;
    p.scripts.modules.clear();
    // An index with no module behind it: the list must be filled and the index reset before the
    // source is touched.
    p.st.module = 5;
    p.frame();
    ASSERT_EQ(p.scripts.modules.size(), 1u);
    EXPECT_EQ(p.scripts.modules[0].name, "Module1");
    EXPECT_EQ(p.st.module, 0u);
    // Offsets past the end or inside a character are pulled back.
    p.src() = "a—b";
    p.st.caret = 2;    // inside the dash
    p.st.anchor = 99;  // past the end
    // The dash covers bytes 1 to 3, so the caret goes back to 1 and the anchor to the length, 5.
    // Typing then replaces bytes 1 to 5 and leaves "ax".
    p.type("x");
    EXPECT_EQ(p.src(), "ax");
    EXPECT_EQ(p.st.caret, 2u);
}

// ---- drawing ----

TEST(ScriptPanelDrawing, GutterWidensWithTheLineCount) {
    Panel p;
    p.frame();
    EXPECT_TRUE(p.has_rect({310.0f, 150.0f, 25.0f, 446.0f}, p.ctx.theme.color(2)));
    const auto* one = p.text("1");
    ASSERT_TRUE(one);
    // The number's box ends 6 points before the gutter's right edge: 25 - 6 = 19.
    EXPECT_EQ(one->rect, (Rect{310.0f, 156.0f, 19.0f, 18.0f}));
    EXPECT_EQ(one->color, p.ctx.theme.color(4));  // the caret's line
    EXPECT_FALSE(p.text("2"));

    // 99 breaks make 100 lines. The third digit adds 7.5 points to the gutter, from 25 to 32.5.
    std::string text(99, '\n');
    p.src() = text;
    p.frame();
    EXPECT_TRUE(p.has_rect({310.0f, 150.0f, 32.5f, 446.0f}, p.ctx.theme.color(2)));
    ASSERT_TRUE(p.text("24"));
    EXPECT_EQ(p.text("24")->color, p.ctx.theme.color(5));
    EXPECT_FALSE(p.text("25"));
    // More lines than fit: a scrollbar thumb.
    const float th = 442.0f * 24.0f / 100.0f;
    EXPECT_TRUE(p.has_rect({963.0f, 152.0f, 3.0f, th}, p.ctx.theme.color(5)));
}

TEST(ScriptPanelDrawing, TokenClassesAreColoured) {
    const std::string line = "def f(x): return len(\"s\") + 12 # note";
    struct Case {
        std::string_view token;
        std::uint32_t dark;
        std::uint32_t light;
    };
    const Case cases[] = {
        {"def", 0xC592F0, 0x7C3AED},   {"return", 0xC592F0, 0x7C3AED}, {"len", 0x56C7D6, 0x0A7E93},
        {"\"s\"", 0x9CCB6B, 0x4E8A1F}, {"# note", 0x768090, 0x9399A3}, {"12", 0xE4A05C, 0xB05A0F},
    };
    for (const bool dark : {true, false}) {
        Panel p(line);
        p.ctx.theme = dark ? ui_core::Theme::dark_palette() : ui_core::Theme::light_palette();
        p.frame();
        for (const auto& c : cases) {
            // The lookup needs an exact match, so it succeeds when the token is drawn as a text of
            // its own and not as part of a longer run.
            const auto* t = p.text(c.token);
            ASSERT_TRUE(t) << c.token;
            EXPECT_EQ(t->color, rgba(dark ? c.dark : c.light)) << c.token;
            // Nothing is measured here, so the token's x is its column times 6.6. The comparison
            // allows for float rounding along the way.
            EXPECT_FLOAT_EQ(t->rect.x, char_x(line.find(c.token))) << c.token;
            EXPECT_EQ(t->size, 13.0f);
        }
        // The whole line once more, measured, under the colours.
        const auto* whole = p.text(line);
        ASSERT_TRUE(whole);
        EXPECT_TRUE(whole->measure);
        EXPECT_EQ(whole->color, p.ctx.theme.color(4));
    }
}

TEST(ScriptPanelDrawing, SelectionAndCaretFollowMeasurements) {
    Panel p("abcd\nef");
    p.st.anchor = 2;
    // The second line starts at byte 5, so the caret is after "e". The selection covers the end of
    // one line, the break and the start of the next.
    p.st.caret = 6;
    p.measure_line("abcd", 10.0f);
    p.frame();
    const auto sel = p.rects(rgba(0x3D7AF0, 0x55));
    ASSERT_EQ(sel.size(), 2u);
    // These rectangles come from float sums, so an exact comparison could fail on rounding alone.
    const auto near = [](Rect a, Rect b) {
        return std::abs(a.x - b.x) < 1e-3f && std::abs(a.y - b.y) < 1e-3f &&
               std::abs(a.w - b.w) < 1e-3f && std::abs(a.h - b.h) < 1e-3f;
    };
    // From byte 2 to the line's end, plus a character for the break.
    EXPECT_TRUE(near(sel[0], {kTextLeft + 20.0f, 156.0f, 20.0f + 6.6f, 18.0f}));
    // On the unmeasured second line up to the caret after "e".
    EXPECT_TRUE(near(sel[1], {kTextLeft, 174.0f, 6.6f, 18.0f}));
    // The caret bar is inset by one point at the top and bottom of the 18-point line, and it is
    // drawn although there is a selection.
    EXPECT_TRUE(p.has_rect({kTextLeft + 6.6f, 175.0f, 1.0f, 16.0f}, p.ctx.theme.color(4)));
}

TEST(ScriptPanelDrawing, StatusLine) {
    Panel p("def b():\n    pass\ndef a():\n    pass\n");
    p.frame();
    const std::string none(
        "No functions yet — write `def name(...)`, or a `def main():` that calls set_cell(...), "
        "then Run.");
    // The source already has two functions, but it has not been compiled; the line reports the
    // compiled state and not the text.
    ASSERT_TRUE(p.text(none));
    EXPECT_EQ(p.text(none)->color, rgba(0x7CC78F));
    EXPECT_EQ(p.text(none)->rect, (Rect{134.0f, 604.0f, 546.0f, 28.0f}));
    // Longer than its place: it does not run under the buttons.
    EXPECT_TRUE(p.clipped_to_own_rect(p.text(none)));

    p.scripts.recompile();
    p.frame();
    // The names come sorted, although "b" is defined first.
    ASSERT_TRUE(p.text("Functions: a, b"));

    p.st.run_error = "RuntimeError: script ran too long (step limit exceeded)";
    p.frame();
    // A failed run takes the place of the function list even though the compiled functions are
    // still there.
    ASSERT_TRUE(p.text("● RuntimeError: script ran too long (step limit exceeded)"));

    p.src() = "def (";
    p.scripts.recompile();
    p.frame();
    ASSERT_TRUE(p.scripts.error);
    // The run error is still set at this point, so this also shows that a compile error goes
    // before it.
    const auto* error = p.text("● " + *p.scripts.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->color, rgba(0xE06C6C));
}

TEST(ScriptPanelButtons, BottomButtonsReturnTheirActions) {
    struct Case {
        float x;
        ScriptPanelAction want;
    };
    const Case cases[] = {
        {700.0f, ScriptPanelAction::Load},
        {770.0f, ScriptPanelAction::Save},
        {850.0f, ScriptPanelAction::Run},
        {930.0f, ScriptPanelAction::Close},
    };
    for (const auto& c : cases) {
        Panel p("x = 1");
        // Pressing alone must do nothing; the action comes with the release over the same button.
        EXPECT_EQ(p.press(c.x, 615.0f), ScriptPanelAction::None);
        EXPECT_EQ(p.release(c.x, 615.0f), c.want);
    }
}

}  // namespace
}  // namespace app::script_panel
