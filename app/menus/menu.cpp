// The procedure every popup menu follows.
#include <algorithm>

#include "app/menus/menus.hpp"

namespace app::menus {

namespace input = ui_core::input;
namespace draw = ui_core::draw;

// The inner max keeps the limit from going below 0. In a window 1100 wide, a menu 200 wide opened
// at x 1050 moves to 900; in one 150 wide the limit would be -50, so it becomes 0.
Rect place(const ui_core::Context& ctx, Vec2 point, float w, float h) {
    return {std::min(point.x, std::max(ctx.screen_width - w, 0.0f)),
            std::min(point.y, std::max(ctx.screen_height - h, 0.0f)), w, h};
}

// The box is drawn here, so everything the rows draw later lies over it.
Menu::Menu(ui_core::Context& ctx, Rect box) : ctx_(ctx), box_(box) {
    ctx_.modal_active = true;
    ctx_.draw.rect(box_, ctx_.theme.color(1));
    ctx_.draw.border(box_, ctx_.theme.color(3), 1.0f);
}

// Covers a menu left without `close`, so that the flag does not stay set; after `close` the flag
// is left alone.
Menu::~Menu() {
    if (open_) ctx_.modal_active = false;
}

bool Menu::row(std::string_view id, Rect band, bool enabled) {
    const ui_core::Response r = ctx_.interact(ctx_.widget_id(id), band);
    if (enabled && r.hovered) ctx_.draw.rect(band, ctx_.theme.color(6));
    return enabled && r.clicked;
}

bool Menu::item(std::string_view id, Rect band, Rect label, std::string_view text, bool enabled,
                ui_core::Color disabled) {
    // The band comes first, or it would cover the label.
    const bool clicked = row(id, band, enabled);
    ctx_.draw.text(label, text, enabled ? ctx_.theme.color(4) : disabled, 13.0f, draw::kAlignLeft);
    return clicked;
}

bool Menu::item(std::string_view id, Rect band, Rect label, std::string_view text, bool enabled) {
    return item(id, band, label, text, enabled, ctx_.theme.color(5));
}

void Menu::line(Rect r) {
    ctx_.draw.rect(r, ctx_.theme.color(3));
}

bool Menu::close(std::optional<Rect> keep) {
    ctx_.modal_active = false;
    open_ = false;
    const input::Input& in = ctx_.input;
    // A press on `keep` does not dismiss, but Escape in the same frame still does.
    if (in.was_pressed(input::kButtonLeft)) {
        const float x = in.pointer.x;
        const float y = in.pointer.y;
        if (!box_.contains(x, y) && !(keep && keep->contains(x, y))) return true;
    }
    return in.has_key(input::kKeyEscape);
}

}  // namespace app::menus
