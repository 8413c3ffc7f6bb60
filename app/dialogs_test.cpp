// The note editor, the confirmation and the about box through the frame:
// their keys and buttons, and what saving a note and confirming do.
#include "app/dialogs.hpp"

#include <gtest/gtest.h>

#include "app/commands_test_support.hpp"
#include "app/test_driver.hpp"

namespace app {
namespace {

using testing::at;
using testing::FrameDriver;
using testing::select;
namespace input = ui_core::input;

// At 1100 x 720 the note box's corner is (410, 268): Save at (606, 414),
// Cancel at (526, 414).
TEST(NoteEditor, TypingWrapsIntoLinesAndEnterSaves) {
    FrameDriver d;
    select(d.app.doc(), "B2", "B2");
    d.app.open_note_editor();
    // The keys build "a\nc": "ab" loses its "b", Shift+Enter adds a line feed instead of saving,
    // and "c" starts the second line.
    d.type("ab");
    d.key(input::kKeyBackspace);
    d.shift = true;
    d.key(input::kKeyEnter);
    d.shift = false;
    d.type("c");
    EXPECT_TRUE(d.text("Cell note"));
    // The box is centred: (1100 - 280) / 2 is 410 and (720 - 184) / 2 is 268.
    EXPECT_TRUE(d.has_rect({410, 268, 280, 184}, ui_core::rgba(0xFFFFE1)));
    const auto* first = d.text("a");
    // The caret is drawn as part of the last line's text, so the search has to include it.
    const auto* second = d.text("c|");
    ASSERT_TRUE(first && second);
    // Text starts 17 right of and 48 below the box's corner, and the next line sits 16 lower.
    EXPECT_EQ(first->rect, (ui_core::Rect{427, 316, 246, 16}));
    EXPECT_EQ(second->rect.y, 332.0f);
    d.key(input::kKeyEnter);
    EXPECT_FALSE(d.app.note_editor);
    const auto* note = d.app.doc().workbook.active().note(at("B2"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "a\nc");
    EXPECT_EQ(note->author, "");
    // Several frames of typing leave a single step, since the document is touched at the save
    // alone.
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 1u);
    EXPECT_TRUE(d.app.doc().modified);
}

// A note longer than the area shows five lines, those ending with the caret;
// the wheel over the area reaches the first lines and back, and typing
// returns to the caret.
TEST(NoteEditor, ALongNoteShowsFiveLinesAndScrolls) {
    std::string text;
    for (int i = 1; i <= 9; ++i) text += "line" + std::to_string(i) + "\n";
    text += "end";
    ASSERT_EQ(dialogs::note_lines(text + "|").size(), 10u);
    FrameDriver d;
    d.app.open_note_editor();
    // Sets the text behind the editor's back instead of typing it; no scroll position is stored
    // yet, so the view starts at the caret.
    d.app.note_editor->text = text;
    d.frame();
    const auto shown = [&] {
        std::vector<std::string> out;
        for (const auto* t : d.all<ui_core::draw::TextCmd>()) {
            // Picks out the text area's lines by their column and width, which the title and the
            // buttons do not share.
            if (t->rect.x == 427 && t->rect.w == 246) out.push_back(t->text);
        }
        return out;
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(shown(), (Lines{"line6", "line7", "line8", "line9", "end|"}));
    d.move(500, 330);  // over the text area
    // 48 points are three lines, so the first line shown goes from index 5 to 2, which is "line3".
    d.wheel(0, 16 * 3);
    EXPECT_EQ(shown(), (Lines{"line3", "line4", "line5", "line6", "line7"}));
    // Far more than the lines left above: the move is clamped at the first line.
    d.wheel(0, 1000);
    EXPECT_EQ(shown(), (Lines{"line1", "line2", "line3", "line4", "line5"}));
    d.wheel(0, -16);
    EXPECT_EQ(shown().front(), "line2");
    // A changed text drops the scroll position, which brings the last five lines back.
    d.type("!");
    EXPECT_EQ(shown(), (Lines{"line6", "line7", "line8", "line9", "end!|"}));
    EXPECT_EQ(dialogs::note_lines("a\n\n b"), (std::vector<std::string>{"a", "", "b"}));
}

// Walks the ways to close the editor over an existing note whose text was blanked, and checks
// whether the note survived and how many undo steps were recorded.
TEST(NoteEditor, SaveBlankRemovesTheNoteAndCancelKeepsIt) {
    struct Case {
        const char* name;
        std::function<void(FrameDriver&)> finish;
        bool kept;
        size_t steps;
    };
    const Case cases[] = {
        {"Save a blank note", [](FrameDriver& d) { d.click(610, 420); }, false, 1},
        {"Cancel", [](FrameDriver& d) { d.click(530, 420); }, true, 0},
        {"Escape", [](FrameDriver& d) { d.key(input::kKeyEscape); }, true, 0},
        {"Enter with Escape",
         [](FrameDriver& d) {
             // Both keys have to arrive in one frame to show which wins; here it is the cancel.
             d.frame({.keys = {input::kKeyEnter, input::kKeyEscape}});
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d;
        d.app.doc().workbook.active().set_note(at("A1"), {"me", "old"});
        d.app.open_note_editor();
        // Two spaces instead of no text, so that a note of blanks alone is shown to count as
        // blank.
        d.app.note_editor->text = "  ";
        c.finish(d);
        EXPECT_FALSE(d.app.note_editor);
        EXPECT_EQ(d.app.doc().workbook.active().note(at("A1")) != nullptr, c.kept);
        EXPECT_EQ(d.app.doc().history.undo_stack.size(), c.steps);
    }
}

// Confirmation at 1100 x 720: box (360, 285, 380, 150), the action button
// at (626, 391), Cancel at (520, 391).
TEST(Confirmation, EnterOrTheButtonRunsTheActionAndEscapeOrCancelDropIt) {
    struct Case {
        const char* name;
        std::function<void(FrameDriver&)> answer;
        bool deleted;
    };
    const Case cases[] = {
        {"Delete button", [](FrameDriver& d) { d.click(630, 400); }, true},
        {"Enter", [](FrameDriver& d) { d.key(input::kKeyEnter); }, true},
        {"Enter with Escape",
         [](FrameDriver& d) {
             // The opposite of the note editor's rule: with both keys in a frame, the confirmed
             // action runs.
             d.frame({.keys = {input::kKeyEnter, input::kKeyEscape}});
         },
         true},
        {"Cancel", [](FrameDriver& d) { d.click(530, 400); }, false},
        {"Escape", [](FrameDriver& d) { d.key(input::kKeyEscape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameDriver d;
        auto& wb = d.app.doc().workbook;
        wb.sheets.emplace_back("Sheet2");
        wb.sheets.emplace_back("Sheet3");
        // The last sheet is active and the first one is deleted, so the active index has to move
        // for the same sheet to stay in view.
        wb.active_index = 2;
        testing::type(d.app.doc(), {{"A1", "1"}});
        d.app.request_delete_sheet(0);
        // The request merely raises the question; a frame has to run before there is anything
        // drawn to look for.
        d.frame();
        EXPECT_TRUE(d.text("Delete sheet"));
        EXPECT_TRUE(
            d.text("Delete the sheet \u201CSheet1\u201D?\nThis can be undone with Ctrl+Z."));
        EXPECT_TRUE(d.has_rect({360, 285, 380, 150}, d.ctx.theme.color(1)));
        c.answer(d);
        EXPECT_FALSE(d.app.confirm);
        // Deleting leaves two of the three sheets, and a dropped question leaves the workbook and
        // its history as they were.
        EXPECT_EQ(wb.sheets.size(), c.deleted ? 2u : 3u);
        // The same sheet stays active: its index drops by one.
        EXPECT_EQ(wb.active().name, "Sheet3");
        EXPECT_EQ(d.app.doc().history.undo_stack.size(), c.deleted ? 1u : 0u);
    }
}

TEST(Confirmation, AConfirmedMergeIsOneStep) {
    FrameDriver d;
    // Two filled cells, so that merging would discard a value and the application asks first.
    testing::type(d.app.doc(), {{"A1", "1"}, {"B1", "2"}});
    select(d.app.doc(), "A1", "B1");
    d.app.merge_selection(1);
    ASSERT_TRUE(d.app.confirm);
    d.frame();
    EXPECT_TRUE(d.text("Merge cells"));
    // The same point as for the deletion, since both questions share one box and button place.
    d.click(630, 400);
    EXPECT_EQ(d.app.doc().workbook.active().merges.size(), 1u);
    // The merge accounts for the one step; the question and its answer add none.
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 1u);
}

TEST(Dialogs, NarrowWindowsNarrowTheConfirmationAndTheAboutBox) {
    FrameDriver d(testing::test_app(), 300, 400);
    d.app.about = true;
    d.frame();
    // Both sides of the about box are cut here: the width to 300 - 40 and the height to its own
    // 260, centred at (20, 70).
    EXPECT_TRUE(d.has_rect({20, 70, 260, 260}, d.ctx.theme.color(1)));
    EXPECT_TRUE(d.text("Ledgra"));
    EXPECT_TRUE(d.text("Version 0.33.0"));
    d.app.about = false;
    // Built by hand to check the layout alone; it is not answered, so no sheet is deleted.
    d.app.confirm = Confirm{"T", "M", "Go", Confirm::DeleteSheet{0}};
    d.frame();
    EXPECT_TRUE(d.has_rect({20, 125, 260, 150}, d.ctx.theme.color(1)));
}

TEST(AboutBox, ClosesOnEscapeEnterOrClose) {
    const std::function<void(FrameDriver&)> closers[] = {
        [](FrameDriver& d) { d.key(input::kKeyEscape); },
        [](FrameDriver& d) { d.key(input::kKeyEnter); },
        [](FrameDriver& d) { d.click(640, 450); },  // Close at (630, 438)
    };
    for (const auto& close : closers) {
        FrameDriver d;
        d.app.about = true;
        d.frame();
        const auto* name = d.text("Ledgra");
        ASSERT_TRUE(name);
        EXPECT_TRUE(name->bold);
        // The box is (350, 230, 400, 260), and the name is inset by 24 and 22 with 48 taken off
        // the width.
        EXPECT_EQ(name->rect, (ui_core::Rect{374, 252, 352, 30}));
        EXPECT_TRUE(d.has_rect({374, 286, 40, 2}, d.ctx.theme.color(7)));
        close(d);
        EXPECT_FALSE(d.app.about);
    }
}

}  // namespace
}  // namespace app
