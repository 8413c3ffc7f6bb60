/*
 * Places and paints the parts that modal panels share, and filters the text typed into their
 * fields. A panel gets its box from fit, passes it to modal_frame, and draws its own content after
 * that, since the frame paints over the whole window. Scroll kept in the context carries over from
 * frame to frame.
 */
#include "app/panel.hpp"

#include <algorithm>
#include <cmath>

#include "sheet-model/unicode.hpp"

namespace app::panel {

namespace draw = ui_core::draw;

float centred(float screen, float size) {
    // Rounded down to a whole point: 400 in 801 gives 200, not 200.5.
    return std::floor(std::max((screen - size) / 2.0f, 0.0f));
}

ui_core::Rect fit(ui_core::Context& ctx, float w, float h) {
    const float over_x = std::max(w - ctx.screen_width, 0.0f);
    const float over_y = std::max(h - ctx.screen_height, 0.0f);
    ui_core::input::Vec2& s = ctx.modal_scroll;
    // A panel 500 high in a window of 400 can scroll by 0 to 100, which puts its top between 0 and
    // -100. On an axis that fits, the range is 0 to 0, so leftover scroll is wiped.
    s.x = std::clamp(s.x - ctx.input.scroll.x, 0.0f, over_x);
    s.y = std::clamp(s.y - ctx.input.scroll.y, 0.0f, over_y);
    return {over_x > 0 ? -s.x : centred(ctx.screen_width, w),
            over_y > 0 ? -s.y : centred(ctx.screen_height, h), w, h};
}

void modal_frame(ui_core::Context& ctx, ui_core::Rect box) {
    const ui_core::Theme& t = ctx.theme;
    ctx.draw.rect({0, 0, ctx.screen_width, ctx.screen_height}, t.color(9));
    ctx.draw.rect({box.x - 1, box.y + 2, box.w + 2, box.h + 3}, kShadow);
    ctx.draw.rect(box, t.color(1));
    ctx.draw.border(box, t.color(3), 1.0f);
}

bool accent_button(ui_core::Context& ctx, std::string_view id, ui_core::Rect r,
                   std::string_view label) {
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
    ctx.draw.rect(r, ctx.theme.color(7));
    ctx.draw.text(r, label, ctx.theme.color(8), 13.0f, draw::kAlignCenter);
    return resp.clicked;
}

bool pressed_outside(const ui_core::Context& ctx, ui_core::Rect r) {
    const auto& in = ctx.input;
    return in.was_pressed(ui_core::input::kButtonLeft) && !r.contains(in.pointer.x, in.pointer.y);
}

std::string printable(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    for (size_t i = 0; i < typed.size();) {
        // A byte that starts no well-formed character is kept as it is.
        const auto [c, length] = sheet_model::unicode::decode_utf8(typed, i);
        // Advancing by at least one byte keeps the loop from standing still on a malformed one.
        const size_t n = std::max<size_t>(length, 1);
        if (length == 0 || !sheet_model::unicode::is_control(c)) out.append(typed.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace app::panel
