/*
 * Runs one frame of the colour picker: keys first, then swatches, the no-colour button, the
 * preview and the closing buttons. All of them work on the same state, a hex text and a colour. A
 * click sets both together, because a complete hex text is turned into the colour again on every
 * frame that reads keys.
 */
#include "app/color_picker.hpp"

#include <cctype>
#include <string>

#include "app/grid/cell.hpp"
#include "app/panel.hpp"

namespace app::color_picker {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;

// Ten swatches fill the width between margins of 18: 18 + 9 * 27 + 22 = 283, and 18 more gives
// 301. The fixed offsets below follow from this, such as the 265 wide rows.
constexpr float kWidth = 301.0f;
constexpr float kHeight = 290.0f;
constexpr float kSwatch = 22.0f;
constexpr float kSwatchStep = 27.0f;
constexpr size_t kSwatchesPerRow = 10;
constexpr ui_core::Color kWhite = ui_core::rgba(0xFFFFFF);
constexpr ui_core::Color kMarkerOutline = ui_core::rgba(0xCC3333);

// The typed digits as a colour once all six are there.
std::optional<Rgb> typed_colour(const std::string& hex) {
    return hex.size() == 6 ? Rgb::from_hex(hex) : std::nullopt;
}

// Hex digits typed this frame, and Backspace, edit the hex text; six valid
// digits become the colour.
void take_keys(const input::Input& in, ColorPickerState& s) {
    for (const char c : in.text) {
        // With six digits present further ones are ignored, so a picker opened on a colour needs
        // Backspace before typing has an effect. The cast matters because isxdigit is undefined
        // for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c)) && s.hex.size() < 6) {
            s.hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    if (in.has_key(input::kKeyBackspace) && !s.hex.empty()) s.hex.pop_back();
    // An incomplete text leaves the colour alone: after Backspace turns 1F77B4 into 1F77B, Apply
    // still gives 1F77B4.
    if (const auto c = typed_colour(s.hex)) s.colour = c;
}

void swatches(ui_core::Context& ctx, ColorPickerState& s, float ox, float oy) {
    const ui_core::Theme& t = ctx.theme;
    for (size_t i = 0; i < kSwatches.size(); ++i) {
        // Swatch 13 is column 3 of row 1, so it sits at 18 + 81 = 99 across and 48 + 27 = 75 down.
        const Rect r{ox + 18 + kSwatchStep * static_cast<float>(i % kSwatchesPerRow),
                     oy + 48 + kSwatchStep * static_cast<float>(i / kSwatchesPerRow), kSwatch,
                     kSwatch};
        const ui_core::Response resp = ctx.interact(ctx.widget_id("cpSw" + std::to_string(i)), r);
        const Rgb colour = swatch(i);
        ctx.draw.rect(r, grid::rgb_color(colour));
        // Compared before this swatch's click is handled, so a newly clicked swatch gets its thick
        // border on the next frame.
        if (s.colour == colour) {
            ctx.draw.border(r, t.color(7), 2.0f);
        } else {
            ctx.draw.border(r, t.color(3), 1.0f);
        }
        if (resp.hovered) ctx.draw.border(r, kWhite, 1.0f);
        if (resp.clicked) {
            s.colour = colour;
            // Without this the old six digits would overwrite the clicked colour on the next
            // frame.
            s.hex = colour.to_hex();
        }
    }
}

void no_colour_button(ui_core::Context& ctx, ColorPickerState& s, float ox, float oy) {
    const ui_core::Theme& t = ctx.theme;
    const Rect r{ox + 18, oy + 163, 265, 24};
    const ui_core::Response resp = ctx.interact(ctx.widget_id("cpNoFill"), r);
    ctx.draw.rect(r, t.color(resp.hovered ? 6 : 2));
    if (!s.colour) {
        ctx.draw.border(r, t.color(7), 2.0f);
    } else {
        ctx.draw.border(r, t.color(resp.hovered ? 5 : 3), 1.0f);
    }
    const Rect marker{ox + 24, oy + 168, 14, 14};
    ctx.draw.rect(marker, kWhite);
    ctx.draw.border(marker, kMarkerOutline, 2.0f);
    ctx.draw.text({ox + 46, oy + 163, 233, 24}, captions(s.target).no_colour, t.color(4), 13.0f,
                  draw::kAlignLeft);
    if (resp.clicked) {
        s.colour.reset();
        // Cleared for the same reason: six digits left here would bring a colour back on the next
        // frame.
        s.hex.clear();
    }
}

}  // namespace

Result show(ui_core::Context& ctx, ColorPickerState& state) {
    const input::Input& in = ctx.input;
    // Escape comes before the keys are taken, so text typed in the same frame does not change the
    // state.
    if (in.has_key(input::kKeyEscape)) return {Result::Kind::Closed, std::nullopt};
    take_keys(in, state);
    // Enter comes after them, so a sixth digit typed in the same frame is part of the applied
    // colour. Both early returns skip drawing.
    if (in.has_key(input::kKeyEnter)) return {Result::Kind::Applied, state.colour};

    const ui_core::Theme& t = ctx.theme;
    const Rect box = panel::fit(ctx, kWidth, kHeight);
    const float ox = box.x;
    const float oy = box.y;
    panel::modal_frame(ctx, box);
    ctx.draw.text({ox + 18, oy + 14, 265, 22}, captions(state.target).title, t.color(4), 14.0f,
                  draw::kAlignLeft);
    // Clicks here change the state before the preview and hex field are drawn, so those show the
    // new choice in the same frame.
    swatches(ctx, state, ox, oy);
    no_colour_button(ctx, state, ox, oy);

    // The preview shows the typed digits, not the colour Apply gives.
    const Rect preview{ox + 18, oy + 203, 24, 24};
    if (const auto typed = typed_colour(state.hex)) {
        ctx.draw.rect(preview, grid::rgb_color(*typed));
    } else {
        ctx.draw.rect(preview, t.color(2));
        ctx.draw.text(preview, "?", t.color(5), 13.0f, draw::kAlignCenter);
    }
    ctx.draw.border(preview, t.color(3), 1.0f);
    const Rect field{ox + 50, oy + 203, 155, 24};
    ctx.draw.rect(field, t.color(2));
    ctx.draw.border(field, t.color(7), 1.0f);
    ctx.draw.text({ox + 56, oy + 203, 143, 24}, "#" + state.hex, t.color(4), 13.0f,
                  draw::kAlignLeft);

    const bool apply = panel::accent_button(ctx, "cpApply", {ox + 213, oy + 203, 70, 24}, "Apply");
    const bool cancel =
        panel::accent_button(ctx, "cpCancel", {ox + 199, oy + 243, 84, 28}, "Cancel");
    // The result is decided only after the whole panel is drawn; Cancel is looked at before Apply,
    // and a press outside last.
    if (cancel) return {Result::Kind::Closed, std::nullopt};
    if (apply) return {Result::Kind::Applied, state.colour};
    if (panel::pressed_outside(ctx, box)) return {Result::Kind::Closed, std::nullopt};
    // A default Result is Open: the picker stays for another frame.
    return {};
}

}  // namespace app::color_picker
