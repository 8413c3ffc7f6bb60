/*
 * Draws a modal dialog afresh each frame and turns its clicks into a border change on the active
 * document. Every rectangle is derived from one corner, and drawing and hit-testing use the same
 * rectangles, so what is seen and what reacts agree. The state that lasts between frames is the
 * optional app.borders_dialog: while it is empty show does nothing, and resetting it closes the
 * dialog. Clicks are gathered during the frame and settled at its end in a fixed order: cancel,
 * keep the choice, apply a preset.
 */
#include "app/border_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/menus/menus.hpp"
#include "app/panel.hpp"

namespace app::border_dialog {

namespace {

using sheet_model::format::BorderStyle;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

// The offsets in layout_at are written for this size: margins of 18 leave 284 for the content, and
// the Cancel row ends at 344 + 30 = 374, so another row needs a larger kH.
constexpr float kW = 320.0f;
constexpr float kH = 378.0f;
// Row i shows label i and is cast to BorderStyle i, so this order must follow the enum; otherwise
// a row would be labelled with a style it does not apply.
constexpr std::array<std::string_view, 6> kStyleLabels{"Thin",   "Medium", "Thick",
                                                       "Double", "Dashed", "Dotted"};

ui_core::Color opaque(sheet_model::format::Rgb c) {
    return rgba(static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b);
}

// The line style's sample across [x1, x2) around `cy`.
void sample(ui_core::Context& ctx, BorderStyle style, float x1, float x2, float cy,
            ui_core::Color c) {
    const float w = x2 - x1;
    switch (sheet_model::format::drawn_border(style).style) {
        case BorderStyle::Thin:
            ctx.draw.rect({x1, cy - 0.5f, w, 1}, c);
            return;
        case BorderStyle::Medium:
            ctx.draw.rect({x1, cy - 1, w, 2}, c);
            return;
        case BorderStyle::Thick:
            ctx.draw.rect({x1, cy - 1.5f, w, 3}, c);
            return;
        case BorderStyle::Double:
            ctx.draw.rect({x1, cy - 0.5f, w, 1}, c);
            ctx.draw.rect({x1, cy + 1.5f, w, 1}, c);
            return;
        case BorderStyle::Dashed:
        case BorderStyle::Dotted: {
            const bool dashed = style == BorderStyle::Dashed;
            const float dash = dashed ? 5.0f : 2.0f;
            const float period = dashed ? 8.0f : 4.0f;
            // A piece starts every period and the last is cut at x2. Over 180 points dashes start
            // at 0, 8 and so on to 176, which makes 23, the last 4 wide instead of 5; dots make
            // 45.
            for (float x = x1; x < x2; x += period) {
                ctx.draw.rect({x, cy - 0.5f, std::min(dash, x2 - x), 1}, c);
            }
            return;
        }
        default:  // the dialog offers the six styles above only
            return;
    }
}

}  // namespace

// Half the spare room, rounded down to whole points: a width of 801 gives 240.5, hence 240. A
// window narrower than the panel gives a negative half, which becomes 0.
Layout layout(float w, float h) {
    return layout_at(std::floor(std::max((w - kW) * 0.5f, 0.0f)),
                     std::floor(std::max((h - kH) * 0.5f, 0.0f)));
}

Layout layout_at(float x0, float y0) {
    Layout l;
    l.panel = {x0, y0, kW, kH};
    l.title = {x0 + 18, y0 + 18, 284, 22};
    for (size_t i = 0; i < l.styles.size(); ++i) {
        l.styles[i] = {x0 + 18, y0 + 48 + 30.0f * static_cast<float>(i), 284, 28};
    }
    for (size_t i = 0; i < l.swatches.size(); ++i) {
        l.swatches[i] = {x0 + 18 + 30.0f * static_cast<float>(i), y0 + 256, 24, 24};
    }
    // Seven buttons and six gaps of 6 share the 284 points: (284 - 36) / 7 is about 35.43 each, so
    // the last button ends at x0 + 302, in line with Cancel.
    const float pw = (284.0f - 6 * 6) / 7;
    const float step = pw + 6;
    for (size_t i = 0; i < l.presets.size(); ++i) {
        l.presets[i] = {x0 + 18 + static_cast<float>(i) * step, y0 + 300, pw, 30};
    }
    l.cancel = {x0 + 212, y0 + 344, 90, 30};
    return l;
}

void show(ui_core::Context& ctx, App& app) {
    if (!app.borders_dialog) return;
    const BorderDialog now = *app.borders_dialog;
    const Rect box = panel::fit(ctx, kW, kH);
    const Layout l = layout_at(box.x, box.y);
    const auto& theme = ctx.theme;
    const input::Input& in = ctx.input;
    // Set before the first interact and cleared after the last, ahead of the returns below; a
    // return added in between would leave it set.
    ctx.modal_active = true;

    ctx.draw.rect(l.panel, theme.color(1));
    ctx.draw.border(l.panel, theme.color(3), 1.0f);
    ctx.draw.text(l.title, "Borders", theme.color(4), 15.0f, draw::kAlignLeft);

    // Drawing goes by now while clicks go into next, so all controls of one frame show the same
    // choice; a new one is highlighted from the next frame on.
    BorderDialog next = now;
    for (size_t i = 0; i < l.styles.size(); ++i) {
        const Rect r = l.styles[i];
        const auto style = static_cast<BorderStyle>(i);
        const auto b = ctx.interact(ctx.widget_id("bdlgStyle" + std::to_string(i)), r);
        if (style == now.style) {
            ctx.draw.rect(r, theme.color(7));
        } else if (b.hovered) {
            ctx.draw.rect(r, theme.color(6));
        }
        ctx.draw.text({r.x + 8, r.y, 80, r.h}, kStyleLabels[i], theme.color(4), 13.0f,
                      draw::kAlignLeft);
        const float x1 = r.x + 96;
        sample(ctx, style, x1, x1 + (r.w - 104), r.y + r.h * 0.5f, opaque(now.colour));
        if (b.clicked) next.style = style;
    }

    ctx.draw.text({l.panel.x + 18, l.swatches[0].y - 16, 120, 14}, "Colour", theme.color(5), 12.0f,
                  draw::kAlignLeft);
    for (size_t i = 0; i < l.swatches.size(); ++i) {
        const Rect r = l.swatches[i];
        const auto b = ctx.interact(ctx.widget_id("bdlgSw" + std::to_string(i)), r);
        ctx.draw.rect(r, opaque(colour(i)));
        if (colour(i) == now.colour) {
            ctx.draw.border(r, rgba(0xFFFFFF), 2.0f);
        } else {
            ctx.draw.border(r, theme.color(3), 1.0f);
        }
        if (b.clicked) next.colour = colour(i);
    }

    ctx.draw.text({l.panel.x + 18, l.presets[0].y - 18, 120, 14}, "Apply to", theme.color(5), 12.0f,
                  draw::kAlignLeft);
    std::optional<size_t> preset;
    for (size_t i = 0; i < l.presets.size(); ++i) {
        const Rect r = l.presets[i];
        const auto b = ctx.interact(ctx.widget_id("bdlgPreset" + std::to_string(i)), r);
        ctx.draw.rect(r, b.hovered ? theme.color(6) : rgba(0x2F343E));
        ctx.draw.icon({r.x + (r.w - 20) * 0.5f, r.y + 4, 20, 20}, theme.color(4),
                      menus::kBorderPresets[i].icon);
        if (b.hovered && !in.is_held(input::kButtonLeft)) {
            ctx.tooltip = ui_core::Tooltip{std::string(menus::kBorderPresets[i].label), r};
        }
        if (b.clicked) preset = i;
    }

    const auto cancel = ctx.interact(ctx.widget_id("bdlgCancel"), l.cancel);
    ctx.draw.rect(l.cancel, cancel.hovered ? theme.color(6) : rgba(0x333945));
    ctx.draw.text(l.cancel, "Cancel", theme.color(4), 13.0f, draw::kAlignCenter);
    ctx.modal_active = false;

    // Closing wins over anything else clicked in this frame, since it returns before next is
    // stored or a preset is applied.
    if (in.has_key(input::kKeyEscape) || cancel.clicked) {
        app.borders_dialog.reset();
        return;
    }
    *app.borders_dialog = next;
    if (!preset) return;
    // The choice outlives this reset because next is a local copy.
    app.borders_dialog.reset();
    Document& doc = app.doc();
    app.bounded("format these cells", [&] {
        doc.record_undo_step();
        if (doc.grid.sheet < doc.workbook.sheets.size()) {
            apply_border(doc.grid, doc.workbook.sheets[doc.grid.sheet],
                         static_cast<ribbon::BorderPreset>(*preset), next.style, next.colour);
        }
        doc.modified = true;
        doc.recalc();
    });
}

}  // namespace app::border_dialog
