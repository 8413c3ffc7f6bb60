// The Find and Replace panel: its two fields, options and buttons drawn over
// the window; what a frame of it asks for is carried out in commands_find.cpp.
#include "app/find_panel.hpp"

#include <algorithm>
#include <cmath>

#include "app/panel.hpp"
#include "sheet-model/unicode.hpp"

namespace app::find {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;

constexpr float kWidth = 384.0f;
constexpr float kHeight = 214.0f;
constexpr float kTopMost = 64.0f;

// Near the window's top where it fits, else as any panel too large for it.
Rect panel_rect(ui_core::Context& ctx) {
    // The width and horizontal place come from panel::fit; the next lines replace just the height
    // at which the panel starts.
    Rect r = panel::fit(ctx, kWidth, kHeight);
    // A window 250 high gives min(250 - 214, 64) = 36, one 300 high gives 64. Below 214 the
    // difference would be negative, so the rectangle from panel::fit stands.
    if (ctx.screen_height >= kHeight)
        r.y = std::floor(std::min(ctx.screen_height - kHeight, kTopMost));
    return r;
}

// Keys and typing before anything is drawn; the command Enter asks for.
Command take_keys(const input::Input& in, FindReplace& s) {
    // Tab comes before the typing, so text arriving in the same frame goes to the newly focused
    // field; the reference below must be bound after the switch.
    if (in.has_key(input::kKeyTab)) s.focus = s.focus == 0 ? 1 : 0;
    std::string& field = s.focus == 0 ? s.find : s.replace;
    field += panel::printable(in.text);
    // Removes a whole character, not a byte, so a two-byte UTF-8 letter goes at once. Text typed
    // in this frame is already in the field and is the first to be removed.
    if (in.has_key(input::kKeyBackspace)) sheet_model::unicode::pop_char(field);
    if (in.has_key(input::kKeyEnter) && !s.find.empty()) return Command::Next;
    return Command::Nothing;
}

}  // namespace

void text_field(ui_core::Context& ctx, std::string_view label, Rect r, std::string_view text,
                bool focused) {
    const ui_core::Theme& t = ctx.theme;
    // The label starts 64 left of the box, so the caller must leave that room: show() puts its
    // boxes at 80, which places the labels at 16.
    ctx.draw.text({r.x - 64, r.y, 58, r.h}, label, t.color(4), 13.0f, draw::kAlignLeft);
    ctx.draw.rect(r, t.color(2));
    if (focused) {
        ctx.draw.border(r, t.color(7), 2.0f);
    } else {
        ctx.draw.border(r, t.color(3), 1.0f);
    }
    ctx.draw.text({r.x + 6, r.y, r.w - 12, r.h},
                  focused ? std::string(text) + "|" : std::string(text), t.color(4), 13.0f,
                  draw::kAlignLeft);
}

// Reports the click but leaves the option alone: the caller flips its own flag, and the tick
// follows on the next frame.
bool checkbox(ui_core::Context& ctx, std::string_view id, Rect r, std::string_view label,
              bool ticked) {
    const ui_core::Theme& t = ctx.theme;
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
    // Centres the 16-high box in the row: a row 20 high at 110 puts it at 112.
    const Rect box{r.x, r.y + (r.h - 16) / 2, 16, 16};
    ctx.draw.rect(box, t.color(resp.hovered ? 6 : 2));
    if (ticked) {
        ctx.draw.border(box, t.color(7), 1.0f);
        ctx.draw.rect({box.x + 4, box.y + 4, 8, 8}, t.color(7));
    } else {
        ctx.draw.border(box, t.color(3), 1.0f);
    }
    ctx.draw.text({r.x + 24, r.y, r.w - 24, r.h}, label, t.color(4), 13.0f, draw::kAlignLeft);
    return resp.clicked;
}

Command show(ui_core::Context& ctx, FindReplace& state) {
    // Leaves before any key is taken, so text arriving together with Escape is dropped and nothing
    // is drawn.
    if (ctx.input.has_key(input::kKeyEscape)) return Command::Close;
    // Kept rather than returned at once, because the panel must still be drawn and a clicked
    // button takes precedence over Enter.
    const Command from_enter = take_keys(ctx.input, state);

    const ui_core::Theme& t = ctx.theme;
    const Rect box = panel_rect(ctx);
    const float px = box.x;
    const float py = box.y;
    panel::modal_frame(ctx, box);
    ctx.draw.text({px + 16, py + 12, 352, 20}, "Find and Replace", t.color(4), 14.0f,
                  draw::kAlignLeft);

    const Rect find_box{px + 80, py + 40, 288, 26};
    const Rect replace_box{px + 80, py + 74, 288, 26};
    // The click is handled before its field is drawn, so the caret appears there in the same
    // frame.
    if (ctx.interact(ctx.widget_id("frFindHit"), find_box).clicked) state.focus = 0;
    text_field(ctx, "Find:", find_box, state.find, state.focus == 0);
    if (ctx.interact(ctx.widget_id("frReplHit"), replace_box).clicked) state.focus = 1;
    text_field(ctx, "Replace:", replace_box, state.replace, state.focus == 1);

    if (checkbox(ctx, "frCase", {px + 16, py + 110, 130, 20}, "Match case", state.match_case)) {
        state.match_case = !state.match_case;
    }
    if (checkbox(ctx, "frWhole", {px + 166, py + 110, 190, 20}, "Match entire cell",
                 state.whole_cell)) {
        state.whole_cell = !state.whole_cell;
    }

    // Read after the typing, so the first character of a query enables the buttons in the frame it
    // arrives.
    const bool any = !state.find.empty();
    const bool prev = ctx.button("frPrev", "Prev", {px + 16, py + 140, 60, 28}, 13.0f, any).clicked;
    const bool next =
        ctx.button("frNext", "Find Next", {px + 124, py + 140, 76, 28}, 13.0f, any).clicked;
    const bool replace =
        ctx.button("frRepBtn", "Replace", {px + 208, py + 140, 76, 28}, 13.0f, any).clicked;
    const bool all =
        ctx.button("frRepAll", "Replace All", {px + 292, py + 140, 76, 28}, 13.0f, any).clicked;
    const bool close =
        ctx.button("frClose", "Close", {px + 292, py + 176, 76, 28}, 13.0f, true).clicked;
    if (!state.status.empty()) {
        ctx.draw.text({px + 16, py + 182, 268, 28}, state.status, t.color(5), 12.0f,
                      draw::kAlignLeft);
    }

    // One command leaves per frame. The clicks were stored so that the whole panel is drawn first,
    // and Enter counts only when no button was clicked.
    if (close) return Command::Close;
    if (all) return Command::ReplaceAll;
    if (replace) return Command::Replace;
    if (next) return Command::Next;
    if (prev) return Command::Prev;
    return from_enter;
}

}  // namespace app::find
