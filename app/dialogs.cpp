/*
 * Draws three modal dialogs, each from optional or flag state held in App, and returns at once
 * when that state is unset. A frame's call first reads the keys or draws the box and its buttons
 * inside `panel::as_modal`, then merges keys and clicks into one answer once the drawing is done.
 * The answer clears the state before the document is touched, so the dialog is already closed
 * while `save_note` or `run_confirmed` works. The note editor edits its text in place from frame
 * to frame, and the document sees nothing of it until the save.
 */
#include "app/dialogs.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "app/panel.hpp"
#include "app/update/feed.hpp"
#include "sheet-model/unicode.hpp"

namespace app::dialogs {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;

// The note editor's fill and text colours are fixed, while the other two dialogs take theirs from
// the theme.
constexpr ui_core::Color kNoteBox = ui_core::rgba(0xFFFFE1);
constexpr ui_core::Color kNoteTitle = ui_core::rgba(0x33332A);
constexpr ui_core::Color kNoteArea = ui_core::rgba(0xFFFFFF);
constexpr ui_core::Color kNoteText = ui_core::rgba(0x222222);
constexpr size_t kNoteRows = 5;  // lines the text area shows at once
constexpr std::string_view kDescription =
    "A simple cross-platform spreadsheet application: workbooks with formulas, styles, "
    "tables and script modules.";

// A centred box over the dimmed window.
Rect dialog_box(ui_core::Context& ctx, float w, float h, ui_core::Color fill) {
    // The order of these draws matters: the dimming covers the whole window, so the box has to be
    // filled after it and the border laid over the fill.
    const Rect box = panel::fit(ctx, w, h);
    ctx.draw.rect({0, 0, ctx.screen_width, ctx.screen_height}, ctx.theme.color(9));
    ctx.draw.rect(box, fill);
    ctx.draw.border(box, ctx.theme.color(3), 1.0f);
    return box;
}

void bold_text(ui_core::Context& ctx, Rect r, std::string text, ui_core::Color colour, float size) {
    ctx.draw.push(draw::TextCmd{
        .text = std::move(text), .rect = r, .color = colour, .size = size, .bold = true});
}

}  // namespace

std::vector<std::string> note_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        // `find` gives npos when no line feed is left, and the minimum turns that into the text's
        // end, which is also what ends the loop. A text ending in a line feed gets one more pass
        // with an empty piece: "a\n" yields "a" and an empty line.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::vector<std::string> wrapped =
            wrap_text(text.substr(start, end - start), kNoteLineChars);
        // Without this a blank piece would vanish from the result, and the caret and the scroll
        // count would be off by a line.
        if (wrapped.empty()) wrapped.emplace_back();
        out.insert(out.end(), wrapped.begin(), wrapped.end());
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

void save_note(App& app, const NoteEditorState& note) {
    Document& d = app.doc();
    // The step is recorded ahead of the change, so that undo returns to the note as it was.
    d.record_undo_step();
    if (d.workbook.active_index < d.workbook.sheets.size()) {
        d.workbook.active().set_note({note.row, note.col}, sheet_model::Note{"", note.text});
    }
    d.modified = true;
}

void run_confirmed(App& app, const Confirm& confirm) {
    // The `else` takes whatever is not a merge, so a further kind of action would land in the
    // sheet deletion, or fail to compile if it has no `sheet`.
    std::visit(
        [&](const auto& action) {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, Confirm::Merge>) {
                app.do_merge(action.mode, action.first, action.last);
            } else {
                app.delete_sheet(action.sheet);
            }
        },
        confirm.action);
}

void note_editor(ui_core::Context& ctx, App& app) {
    if (!app.note_editor) return;
    const input::Input& in = ctx.input;
    NoteEditorState& note = *app.note_editor;
    // Kept to tell whether this frame's keys changed the text; a character typed and erased within
    // one frame leaves the scroll position alone.
    const std::string typed_before = note.text;
    note.text += panel::printable(in.text);
    // Editing happens at the end of the text alone. Backspace is applied after the typed
    // characters, so in a frame with both it removes the last one just typed.
    if (in.has_key(input::kKeyBackspace)) sheet_model::unicode::pop_char(note.text);
    bool save = false;
    if (in.has_key(input::kKeyEnter)) {
        if (in.shift) {
            note.text += '\n';
        } else {
            save = true;
        }
    }
    if (note.text != typed_before) note.first_line.reset();
    bool cancel = in.has_key(input::kKeyEscape);

    panel::as_modal(ctx, [&] {
        const Rect box = dialog_box(ctx, 280, 184, kNoteBox);
        const float x = box.x;
        const float y = box.y;
        bold_text(ctx, {x + 12, y + 10, 256, 18}, "Cell note", kNoteTitle, 14.0f);
        const Rect area{x + 12, y + 44, 256, 96};
        ctx.draw.rect(area, kNoteArea);
        ctx.draw.border(area, ctx.theme.color(3), 1.0f);
        // The caret is part of the wrapped text, so it takes up a character and can itself push a
        // word or a line over.
        const std::vector<std::string> lines = note_lines(note.text + "|");
        // The first line shown when the view ends with the caret, and the furthest the wheel can
        // go: 10 lines give 5, while five or fewer give 0 and cannot scroll.
        const size_t last_first = lines.size() > kNoteRows ? lines.size() - kNoteRows : 0;
        if (in.scroll.y != 0 && area.contains(in.pointer.x, in.pointer.y)) {
            // One line per 16 points of wheel, at least one per event.
            const auto steps =
                static_cast<long>(std::max(std::round(std::fabs(in.scroll.y) / 16), 1.0f));
            // Signed arithmetic, since going up can pass below zero before the clamp. With 10
            // lines, a wheel of 48 from the caret view goes from 5 to 2, and 1000 more is 63
            // lines, clamped to 0.
            const long from = static_cast<long>(note.first_line.value_or(last_first));
            const long to = std::clamp(in.scroll.y > 0 ? from - steps : from + steps, 0L,
                                       static_cast<long>(last_first));
            note.first_line = static_cast<size_t>(to);
        }
        const size_t first = std::min(note.first_line.value_or(last_first), last_first);
        // Reaching the bottom forgets the stored position, so the view follows the caret again.
        if (first == last_first) note.first_line.reset();
        float ty = y + 48;
        for (size_t i = first; i < lines.size() && i < first + kNoteRows; ++i) {
            ctx.draw.text({x + 17, ty, 246, 16}, lines[i], kNoteText, 12.0f, draw::kAlignLeft);
            ty += 16;
        }
        if (lines.size() > kNoteRows) {
            // Where the shown lines lie in the whole text: a thumb at the right.
            const float track = area.h - 4;
            const float thumb =
                std::max(track * kNoteRows / static_cast<float>(lines.size()), 8.0f);
            const float at = (track - thumb) * static_cast<float>(first) /
                             static_cast<float>(std::max<size_t>(last_first, 1));
            ctx.draw.rect({area.x + area.w - 5, area.y + 2 + at, 3, thumb}, ctx.theme.color(3));
        }
        // The button call stands first in the `||`, because a save already asked for by Enter
        // would otherwise skip drawing it. The same holds for Cancel.
        save = ctx.button("Save", {x + 196, y + 146, 72, 26}).clicked || save;
        cancel = ctx.button("Cancel", {x + 116, y + 146, 72, 26}).clicked || cancel;
    });

    // Cancel wins when both were given in one frame, so Enter with Escape discards the text.
    if (cancel) {
        app.note_editor.reset();
    } else if (save) {
        // Moved out before the reset, which destroys the object `note` refers to; from here on
        // only `saved` may be used.
        const NoteEditorState saved = std::move(*app.note_editor);
        app.note_editor.reset();
        save_note(app, saved);
    }
}

void confirmation(ui_core::Context& ctx, App& app) {
    if (!app.confirm) return;
    const input::Input& in = ctx.input;
    // Leaves 20 points at either side of a narrow window: 300 wide gives a box of 260.
    const float bw = std::min(ctx.screen_width - 40, 380.0f);
    const auto [act, cancel] = panel::as_modal(ctx, [&] {
        const Rect box = dialog_box(ctx, bw, 150, ctx.theme.color(1));
        const float x = box.x;
        const float y = box.y;
        const ui_core::Color text = ctx.theme.color(4);
        ctx.draw.text({x + 18, y + 16, bw - 36, 22}, app.confirm->title, text, 15.0f,
                      draw::kAlignLeft);
        ctx.draw.text({x + 18, y + 48, bw - 36, 40}, app.confirm->message, text, 13.0f,
                      draw::kAlignLeft);
        const bool act = ctx.button(app.confirm->button, {x + bw - 114, y + 106, 96, 28}).clicked;
        const bool cancel = ctx.button("Cancel", {x + bw - 220, y + 106, 96, 28}).clicked;
        return std::pair{act, cancel};
    });

    // Here Enter is looked at first, so Enter with Escape runs the action, unlike in the note
    // editor.
    if (in.has_key(input::kKeyEnter) || act) {
        // Taken out and cleared first, so that the action runs with no question pending and a new
        // one it might raise is not wiped afterwards.
        const Confirm confirmed = std::move(*app.confirm);
        app.confirm.reset();
        run_confirmed(app, confirmed);
    } else if (in.has_key(input::kKeyEscape) || cancel) {
        app.confirm.reset();
    }
}

void about_box(ui_core::Context& ctx, App& app) {
    if (!app.about) return;
    const float w = std::min(ctx.screen_width - 40, 400.0f);
    const float h = std::min(ctx.screen_height - 40, 260.0f);
    const bool close = panel::as_modal(ctx, [&] {
        const Rect box = dialog_box(ctx, w, h, ctx.theme.color(1));
        const float x = box.x;
        const float y = box.y;
        const ui_core::Theme& t = ctx.theme;
        bold_text(ctx, {x + 24, y + 22, w - 48, 30}, "Ledgra", t.color(4), 24.0f);
        ctx.draw.rect({x + 24, y + 56, 40, 2}, t.color(7));
        ctx.draw.text({x + 24, y + 70, w - 48, 20},
                      "Version " + std::string(update::kRunningVersion), t.color(4), 13.0f,
                      draw::kAlignLeft);
        // Counts 6 points a character: the full box of 400 gives 352 / 6, so 58 characters, and
        // one of 260 gives 35. The lower bound of 20 keeps the wrap width usable in very narrow
        // windows.
        const size_t chars = std::max<size_t>(static_cast<size_t>(std::floor((w - 48) / 6)), 20);
        float ly = y + 96;
        for (const std::string& line : wrap_text(kDescription, chars)) {
            ctx.draw.text({x + 24, ly, w - 48, 18}, line, t.color(5), 12.0f, draw::kAlignLeft);
            ly += 17;
        }
        return ctx.button("Close", {x + w - 120, y + h - 52, 96, 28}).clicked;
    });
    const input::Input& in = ctx.input;
    if (close || in.has_key(input::kKeyEscape) || in.has_key(input::kKeyEnter)) app.about = false;
}

}  // namespace app::dialogs
