/*
 * Turns a cell's number format into editable dialog state, and that state back into a format, and
 * draws the dialog that edits it. The constructor picks a category from the kind of format it
 * gets, and current_format() builds a format from the category and the settings it uses. One call
 * of show() is one frame: it answers Escape and Enter, takes typing, then draws the controls,
 * which change the state as they are drawn. The sample and code lines are drawn after the
 * controls, so they already follow that frame's clicks.
 */
#include "app/format_cells.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "app/grid/cell.hpp"
#include "app/panel.hpp"
#include "sheet-model/numfmt.hpp"
#include "sheet-model/unicode.hpp"

namespace app::format_cells {

namespace {

using NF = sheet_model::format::NumberFormat;

// Finds the first row with exactly this code; the match is byte for byte, so a code that differs
// in case or spacing gets `otherwise`.
template <size_t N>
size_t row_of(const std::array<Preset, N>& presets, std::string_view code, size_t otherwise) {
    for (size_t i = 0; i < N; ++i) {
        if (presets[i].code == code) return i;
    }
    return otherwise;
}

}  // namespace

// The visit goes by the kind of format held, not by its code: a Custom holding "h:mm" opens under
// Custom, though the time list has that code. custom_code is set before the visit because the date
// and time branches look their row up by it.
FormatCells::FormatCells(const NF& format, double sample_value)
    : custom_code(format.code()), sample(sample_value) {
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, NF::General>) {
                category = Category::General;
            } else if constexpr (std::is_same_v<T, NF::Number>) {
                category = Category::Number;
                thousands = alt.thousands;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Currency>) {
                category = Category::Currency;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Accounting>) {
                category = Category::Accounting;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Percent>) {
                category = Category::Percentage;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Scientific>) {
                category = Category::Scientific;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Fraction>) {
                category = Category::Fraction;
                fraction_digits = std::max<uint8_t>(alt.digits, 1);
            } else if constexpr (std::is_same_v<T, NF::ShortDate> ||
                                 std::is_same_v<T, NF::LongDate> ||
                                 std::is_same_v<T, NF::DateTime>) {
                category = Category::Date;
                // A code found in no row selects the first one, m/d/yyyy.
                date_preset = row_of(kDatePresets, custom_code, 0);
            } else if constexpr (std::is_same_v<T, NF::Time>) {
                category = Category::Time;
                time_preset = row_of(kTimePresets, custom_code, 1);
            } else if constexpr (std::is_same_v<T, NF::Text>) {
                category = Category::Text;
            } else {
                category = Category::Custom;
            }
        },
        format.v);
}

// Only the chosen category's settings count: after Number with 3 decimals, switching to Date gives
// the date row's format and leaves the 3 for later.
NF FormatCells::current_format() const {
    switch (category) {
        case Category::General:
            return NF::General{};
        case Category::Number:
            return NF::Number{thousands, decimals};
        case Category::Currency:
            return NF::Currency{decimals};
        case Category::Accounting:
            return NF::Accounting{decimals};
        case Category::Date:
            // The row is clamped because date_preset is a plain public field: 99 becomes 6, the
            // last row, instead of an index past the array.
            return NF::parse_code(
                kDatePresets[std::min(date_preset, kDatePresets.size() - 1)].code);
        case Category::Time:
            return NF::parse_code(
                kTimePresets[std::min(time_preset, kTimePresets.size() - 1)].code);
        case Category::Percentage:
            return NF::Percent{decimals};
        case Category::Scientific:
            return NF::Scientific{decimals};
        case Category::Fraction:
            return NF::Fraction{fraction_digits};
        case Category::Text:
            return NF::Text{};
        case Category::Custom:
            break;
    }
    // Only Custom gets here; the code is parsed, so a typed code may come back as one of the other
    // kinds of format.
    return NF::parse_code(custom_code);
}

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;

constexpr float kWidth = 540.0f;
constexpr float kHeight = 452.0f;
// The row height of the category list and the choice lists: 11 categories take 286, from 48 to 334
// below the dialog's top, just clear of the code label at 346.
constexpr float kRow = 26.0f;
// 1 January 2025: the day a date or time sample below 1 is shown on.
constexpr double kSampleDay = 45658.0;
// These limits bind only the stepper buttons: a format opened with 15 decimals keeps 15 until a
// press, when minus gives 14 and plus gives 10.
constexpr uint8_t kMaxDecimals = 10;
constexpr uint8_t kMaxFractionDigits = 3;

// Typing edits the custom code, whatever category is shown: the first key
// switches to Custom with the code of what was shown.
void take_typing(const input::Input& in, FormatCells& s) {
    const std::string typed = panel::printable(in.text);
    const bool backspace = in.has_key(input::kKeyBackspace);
    if (typed.empty() && !backspace) return;
    if (s.category != Category::Custom) {
        // The code must be taken before the category changes, since current_format() goes by the
        // category. With the date row d-mmm shown, typing "y" thus gives d-mmmy.
        s.custom_code = s.current_format().code();
        s.category = Category::Custom;
    }
    s.custom_code += typed;
    // Backspace comes after the append, so in a frame with both it takes off the last character
    // just typed.
    if (backspace) sheet_model::unicode::pop_char(s.custom_code);
}

// Minus and plus around a value: "−" at (x, y), the value box, "+" after it.
void stepper(ui_core::Context& ctx, std::string_view id, float x, float y, uint8_t& value,
             uint8_t lowest, uint8_t highest) {
    const ui_core::Theme& t = ctx.theme;
    const std::string base(id);
    if (panel::accent_button(ctx, base + "-", {x, y, 24, 24}, "\u2212")) {
        // The sum is done in int: 0 - 1 is -1 there and is raised to `lowest`, where a uint8_t
        // would wrap to 255.
        value = static_cast<uint8_t>(std::max<int>(value - 1, lowest));
    }
    const Rect box{x + 24, y, 72, 24};
    ctx.draw.rect(box, t.color(2));
    ctx.draw.border(box, t.color(3), 1.0f);
    ctx.draw.text(box, std::to_string(value), t.color(4), 13.0f, draw::kAlignCenter);
    if (panel::accent_button(ctx, base + "+", {x + 96, y, 24, 24}, "+")) {
        value = static_cast<uint8_t>(std::min<int>(value + 1, highest));
    }
}

void note(ui_core::Context& ctx, Rect area, std::string_view text) {
    ctx.draw.text({area.x, area.y, area.w, 40}, text, ctx.theme.color(5), 12.0f, draw::kAlignLeft);
}

void thousands_box(ui_core::Context& ctx, FormatCells& s, Rect a) {
    const ui_core::Theme& t = ctx.theme;
    // The label is part of the target, as a user expects of a check box.
    const ui_core::Response resp =
        ctx.interact(ctx.widget_id("fcThousands"), {a.x, a.y + 61, a.w - 4, 20});
    const Rect box{a.x, a.y + 62, 18, 18};
    ctx.draw.rect(box, t.color(2));
    ctx.draw.border(box, t.color(resp.hovered ? 7 : 3), 1.0f);
    if (s.thousands) ctx.draw.rect({a.x + 3, a.y + 65, 12, 12}, t.color(7));
    ctx.draw.text({a.x + 26, a.y + 61, 324, 20}, "Use 1000 separator (,)", t.color(4), 13.0f,
                  draw::kAlignLeft);
    if (resp.clicked) s.thousands = !s.thousands;
}

void custom_presets(ui_core::Context& ctx, FormatCells& s, Rect a) {
    note(ctx, a, "Type any Excel format code in the box below.");
    for (size_t i = 0; i < kCustomPresets.size(); ++i) {
        // Rows are 18 high at a step of 20, so the gaps of 2 belong to no row. Six rows end at 30
        // + 100 + 18 = 148, within the area's 150.
        const Rect r{a.x, a.y + 30 + 20 * static_cast<float>(i), a.w, 18};
        const ui_core::Response resp =
            ctx.interact(ctx.widget_id("fcPreset" + std::to_string(i)), r);
        ctx.draw.text(r, kCustomPresets[i], ctx.theme.color(resp.hovered ? 7 : 4), 12.0f,
                      draw::kAlignLeft);
        if (resp.clicked) s.custom_code = kCustomPresets[i];
    }
}

// The controls of the shown category in the area right of the list.
void category_controls(ui_core::Context& ctx, FormatCells& s, Rect a) {
    switch (s.category) {
        case Category::General:
            note(ctx, a, "General cells have no specific number format.");
            break;
        case Category::Text:
            note(ctx, a, "Text: values are shown exactly as entered.");
            break;
        case Category::Number:
            decimals_stepper(ctx, s, a);
            thousands_box(ctx, s, a);
            break;
        case Category::Currency:
        case Category::Accounting:
        case Category::Percentage:
        case Category::Scientific:
            decimals_stepper(ctx, s, a);
            break;
        case Category::Date:
            // The list gets its own full height, 7 rows of 26 or 182, because choice_list drops
            // rows that do not fit and the area's 150 would hold only 5.
            choice_list(ctx, {a.x, a.y, a.w, kRow * static_cast<float>(kDatePresets.size())},
                        kDatePresets, s.date_preset);
            break;
        case Category::Time:
            choice_list(ctx, {a.x, a.y, a.w, kRow * static_cast<float>(kTimePresets.size())},
                        kTimePresets, s.time_preset);
            break;
        case Category::Fraction:
            ctx.draw.text({a.x, a.y, a.w, 18}, "Denominator digits", ctx.theme.color(4), 13.0f,
                          draw::kAlignLeft);
            stepper(ctx, "fcDenom", a.x, a.y + 22, s.fraction_digits, 1, kMaxFractionDigits);
            break;
        case Category::Custom:
            custom_presets(ctx, s, a);
            break;
    }
}

void category_list(ui_core::Context& ctx, FormatCells& s, float ox, float oy) {
    const ui_core::Theme& t = ctx.theme;
    for (size_t i = 0; i < kCategoryLabels.size(); ++i) {
        const float y = oy + 48 + kRow * static_cast<float>(i);
        const Rect r{ox + 16, y, 140, kRow};
        const ui_core::Response resp = ctx.interact(ctx.widget_id("fcCat" + std::to_string(i)), r);
        // The row number is the category's enum value, so kCategoryLabels must keep the enum's
        // order; the cast below relies on it too.
        const bool current = static_cast<size_t>(s.category) == i;
        ctx.draw.rect(r, t.color(current ? 7 : resp.hovered ? 6 : 2));
        ctx.draw.text({ox + 24, y, 130, kRow}, kCategoryLabels[i], t.color(current ? 8 : 4), 13.0f,
                      draw::kAlignLeft);
        // Takes effect for the controls drawn next in this frame, while the clicked row itself
        // lights up a frame later.
        if (resp.clicked) s.category = static_cast<Category>(i);
    }
}

}  // namespace

Sample sample_text(const FormatCells& state) {
    double value = state.sample;
    const bool dated = state.category == Category::Date || state.category == Category::Time;
    // For a sample of 0.5625, half past one, the value becomes 45658.5625. The test is on the
    // category, so a time code under Custom gets the bare sample.
    if (dated && value < 1) value += kSampleDay;
    auto [text, colour] = sheet_model::numfmt::format_value(state.current_format().code(), value);
    return {std::move(text), colour};
}

void choice_list(ui_core::Context& ctx, Rect area, std::span<const Preset> rows, size_t& selected) {
    const ui_core::Theme& t = ctx.theme;
    for (size_t i = 0; i < rows.size(); ++i) {
        const float y = area.y + kRow * static_cast<float>(i);
        // Stops at the first row whose bottom passes the area: a height of 60 shows two rows, 52
        // high, and no third.
        if (y + kRow > area.y + area.h) break;
        const Rect r{area.x, y, area.w, kRow};
        // The ids hold only the row number, so two lists drawn in the same frame would share them;
        // show() draws at most one.
        const ui_core::Response resp =
            ctx.interact(ctx.widget_id("fcChoice" + std::to_string(i)), r);
        const bool current = selected == i;
        ctx.draw.rect(r, t.color(current ? 7 : resp.hovered ? 6 : 2));
        ctx.draw.text({area.x + 8, y, area.w - 10, kRow}, rows[i].label, t.color(current ? 8 : 4),
                      13.0f, draw::kAlignLeft);
        if (resp.clicked) selected = i;
    }
}

void decimals_stepper(ui_core::Context& ctx, FormatCells& state, Rect area) {
    ctx.draw.text({area.x, area.y, area.w, 18}, "Decimal places", ctx.theme.color(4), 13.0f,
                  draw::kAlignLeft);
    stepper(ctx, "fcDec", area.x, area.y + 22, state.decimals, 0, kMaxDecimals);
}

Result show(ui_core::Context& ctx, FormatCells& state) {
    const input::Input& in = ctx.input;
    if (in.has_key(input::kKeyEscape)) return Cancel{};
    // Enter is answered before typing is taken, so text that arrives in the same frame is not part
    // of the applied format.
    if (in.has_key(input::kKeyEnter)) return Apply{state.current_format()};
    take_typing(in, state);

    const ui_core::Theme& t = ctx.theme;
    const Rect box = panel::fit(ctx, kWidth, kHeight);
    const float ox = box.x;
    const float oy = box.y;
    panel::modal_frame(ctx, box);
    ctx.draw.text({ox + 16, oy + 14, 508, 22}, "Format Cells", t.color(4), 15.0f, draw::kAlignLeft);
    category_list(ctx, state, ox, oy);
    category_controls(ctx, state, {ox + 170, oy + 94, 354, 150});

    const Rect sample_box{ox + 170, oy + 48, 354, 34};
    ctx.draw.rect(sample_box, t.color(2));
    ctx.draw.border(sample_box, t.color(3), 1.0f);
    ctx.draw.text({ox + 178, oy + 48, 46, 34}, "Sample", t.color(5), 11.0f, draw::kAlignLeft);
    const Sample sample = sample_text(state);
    ctx.draw.text({ox + 228, oy + 48, 288, 34}, sample.text.empty() ? "(blank)" : sample.text,
                  sample.colour ? grid::rgb_color(*sample.colour) : t.color(4), 15.0f,
                  draw::kAlignLeft);

    ctx.draw.text({ox + 16, oy + 346, 200, 16}, "Type (Excel code):", t.color(5), 11.0f,
                  draw::kAlignLeft);
    const bool custom = state.category == Category::Custom;
    const Rect code_box{ox + 16, oy + 364, 508, 26};
    ctx.draw.rect(code_box, t.color(2));
    ctx.draw.border(code_box, t.color(custom ? 7 : 3), 1.0f);
    // The trailing underscore is drawn as a caret and is not stored in custom_code.
    ctx.draw.text({ox + 22, oy + 364, 496, 26},
                  custom ? state.custom_code + "_" : state.current_format().code(), t.color(4),
                  13.0f, draw::kAlignLeft);

    const bool apply = panel::accent_button(ctx, "fcApply", {ox + 440, oy + 404, 84, 28}, "Apply");
    const bool cancel =
        panel::accent_button(ctx, "fcCancel", {ox + 348, oy + 404, 84, 28}, "Cancel");
    if (cancel) return Cancel{};
    if (apply) return Apply{state.current_format()};
    if (panel::pressed_outside(ctx, box)) return Cancel{};
    return StillOpen{};
}

}  // namespace app::format_cells
