/*
 * Shows the cell styles as a scrolling list of preview tiles in a modal panel and returns what the
 * user chose as an action, leaving the style map itself untouched. Each frame the map is turned
 * into header and tile rows, whose summed height fixes the size of the list and of the panel. The
 * panel then runs in one of two modes: the tile list with its buttons, or the entry of a name for
 * a new style. The optional name in the caller's state selects the mode, and the scroll offset and
 * the selected-name flag live there too, so the state must persist between frames.
 */
#include "app/style_gallery.hpp"

#include <algorithm>
#include <string_view>

#include "app/grid/cell.hpp"
#include "app/panel.hpp"
#include "sheet-model/unicode.hpp"

namespace app::style_gallery {

namespace {

// A group without names adds nothing, not even its header. The names are cut into rows of
// kTilesPerRow and the last row takes the remainder, so one name more than a full row gives a
// second row with a single tile.
void add_group(std::vector<Row>& out, std::string_view title,
               const std::vector<std::string>& names) {
    if (names.empty()) return;
    out.push_back(Row{Row::Header{std::string(title)}});
    for (size_t i = 0; i < names.size(); i += kTilesPerRow) {
        const size_t end = std::min(names.size(), i + kTilesPerRow);
        out.push_back(Row{std::vector<std::string>(names.begin() + static_cast<ptrdiff_t>(i),
                                                   names.begin() + static_cast<ptrdiff_t>(end))});
    }
}

}  // namespace

// Built-in groups keep the order of their table and list just those members present in the map.
// Styles that belong to no built-in group follow under Custom, in the map's key order.
std::vector<Row> rows(const std::map<std::string, sheet_model::style::CellStyle>& styles) {
    std::vector<Row> out;
    for (const auto& group : sheet_model::style::BUILTIN_GROUPS) {
        std::vector<std::string> names;
        for (const std::string_view member : group.members) {
            if (styles.contains(std::string(member))) names.emplace_back(member);
        }
        add_group(out, group.name, names);
    }
    std::vector<std::string> custom;
    for (const auto& [name, style] : styles) {
        if (!sheet_model::style::builtin_group_of(name)) custom.push_back(name);
    }
    add_group(out, "Custom", custom);
    return out;
}

}  // namespace app::style_gallery

namespace app::style_gallery {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using sheet_model::style::CellStyle;
using ui_core::Rect;
using StyleMap = std::map<std::string, CellStyle>;

constexpr float kPanelWidth = 738.0f;
constexpr float kHeaderHeight = 20.0f;
constexpr float kTileRowHeight = 40.0f;
constexpr float kTileWidth = 112.0f;
constexpr float kTileHeight = 34.0f;
// Tile width plus a gap of 6. Six tiles fill the list's width of 702 exactly: 5 * 118 + 112.
constexpr float kTileStep = 118.0f;
constexpr float kMinList = 40.0f;
constexpr float kMaxList = 420.0f;
constexpr float kWindowMargin = 8.0f;  // kept free above and below the panel
// Counted in characters, not bytes, so accented names get the same room.
constexpr size_t kMaxNameChars = 64;
constexpr ui_core::Color kWhite = ui_core::rgba(0xFFFFFF);

// Must add up the same heights by which tile_list moves down, or the scroll limit would miss the
// end of the list. One header and two tile rows give 20 + 2 * 40 = 100.
float content_height(const std::vector<Row>& rows) {
    float h = 0.0f;
    for (const Row& r : rows) {
        h += std::holds_alternative<Row::Header>(r.v) ? kHeaderHeight : kTileRowHeight;
    }
    return h;
}

// The preview of one style: its fill, a bar per border edge, and its name
// in its own font.
void tile(ui_core::Context& ctx, const CellStyle& style, Rect r, bool selected, bool hovered) {
    const ui_core::Theme& t = ctx.theme;
    const sheet_model::format::CellFormat& f = style.format;
    ctx.draw.rect(r, f.fill ? grid::rgb_color(*f.fill) : t.color(10));
    const auto bar = [&](const sheet_model::format::Edge& e, Rect bar_rect) {
        if (e)
            ctx.draw.rect(bar_rect, grid::rgb_color(sheet_model::format::drawn_colour(e->second)));
    };
    bar(f.borders.top, {r.x, r.y, r.w, 2});
    // The offsets 32 here and 110 for the right bar are the tile's height and width less the bar's
    // 2, so they have to follow any change of tile size.
    bar(f.borders.bottom, {r.x, r.y + 32, r.w, 2});
    bar(f.borders.left, {r.x, r.y, 2, r.h});
    bar(f.borders.right, {r.x + 110, r.y, 2, r.h});
    // Sizes are shown at nine tenths, and a style without one gets 9.9, the same as size 11. The
    // clamp below keeps previews legible and inside the tile: 20 would give 18 and is drawn at 15.
    const float size = f.size ? 0.9f * static_cast<float>(*f.size) : 9.9f;
    ctx.draw.push(
        draw::TextCmd{.text = style.name,
                      .family = f.font,
                      .rect = r,
                      .color = f.font_color ? grid::rgb_color(*f.font_color) : t.color(11),
                      .size = std::clamp(size, 9.0f, 15.0f),
                      .bold = f.bold,
                      .italic = f.italic,
                      .underline = f.underline,
                      .strikethrough = f.strike,
                      .align = draw::kAlignCenter});
    if (selected) {
        ctx.draw.border(r, t.color(7), 2.0f);
    } else {
        ctx.draw.border(r, t.color(3), 1.0f);
    }
    // Drawn last, so the hover outline lies over the selection border as well.
    if (hovered) ctx.draw.border(r, kWhite, 1.0f);
}

// The tile list, scrolled and clipped; the name of a clicked tile.
std::optional<std::string> tile_list(ui_core::Context& ctx, StyleGallery& s, const StyleMap& styles,
                                     const std::vector<Row>& rows, Rect list, float content) {
    const float max_scroll = std::max(content - list.h, 0.0f);
    // Clamped even without wheel input, because the list may have become shorter or the window
    // taller since the offset was stored.
    s.scroll = std::clamp(s.scroll, 0.0f, max_scroll);
    const input::Input& in = ctx.input;
    if (in.scroll.y != 0.0f && list.contains(in.pointer.x, in.pointer.y)) {
        s.scroll = std::clamp(s.scroll - in.scroll.y, 0.0f, max_scroll);
    }
    // A tile cut off by the list's edge reaches under the title or the
    // buttons: only its visible part takes the pointer.
    const bool pointer_in_list = list.contains(in.pointer.x, in.pointer.y);
    std::optional<std::string> clicked;
    ctx.draw.push_clip(list);
    float top = list.y - s.scroll;
    for (const Row& row : rows) {
        if (const auto* header = std::get_if<Row::Header>(&row.v)) {
            ctx.draw.text({list.x, top, list.w, kHeaderHeight}, header->title, ctx.theme.color(5),
                          11.0f, draw::kAlignLeft);
            top += kHeaderHeight;
            continue;
        }
        const auto& names = std::get<std::vector<std::string>>(row.v);
        // Rows wholly outside the list are neither drawn nor offered to the pointer, but top still
        // advances past them below, so later rows keep their places.
        if (top <= list.bottom() && top + kTileHeight >= list.y) {
            for (size_t k = 0; k < names.size(); ++k) {
                const auto found = styles.find(names[k]);
                if (found == styles.end()) continue;
                const Rect r{list.x + kTileStep * static_cast<float>(k), top, kTileWidth,
                             kTileHeight};
                // The style name makes the widget id distinct for each tile. With the pointer
                // outside the list the tile passes an empty rectangle, so its hidden part cannot
                // catch a click meant for a button.
                const ui_core::Response resp =
                    ctx.interact(ctx.widget_id("sgT" + names[k]), pointer_in_list ? r : Rect{});
                tile(ctx, found->second, r, names[k] == s.selected, resp.hovered);
                if (resp.clicked) clicked = names[k];
            }
        }
        top += kTileRowHeight;
    }
    ctx.draw.pop_clip();
    return clicked;
}

// Every button is drawn before the first return, so a click never leaves the panel half drawn. At
// most one action comes back per frame, and the order of the tests below settles which: close,
// delete, redefine, apply, then Escape or a press outside.
Action gallery_mode(ui_core::Context& ctx, StyleGallery& s, const StyleMap& styles, bool deletable,
                    const std::vector<Row>& rows, float px, float py, float lh, float content) {
    const ui_core::Theme& t = ctx.theme;
    ctx.draw.text({px + 18, py + 12, 702, 22}, "Cell Styles", t.color(4), 14.0f, draw::kAlignLeft);
    const std::optional<std::string> applied =
        tile_list(ctx, s, styles, rows, {px + 18, py + 40, 702, lh}, content);
    const float b = py + 40 + lh + 14;
    const bool normal = s.selected == "Normal";
    const bool create =
        button(ctx, "sgNew", {px + 18, b, 186, 26}, "New Style from Selection\u2026", true);
    const bool redefine = button(ctx, "sgRedef", {px + 210, b, 186, 26},
                                 "Redefine \u201C" + s.selected + "\u201D", !normal);
    // Normal can be neither deleted nor redefined; deletion also needs the caller's consent
    // through deletable.
    const bool remove =
        button(ctx, "sgDel", {px + 402, b, 130, 26}, "Delete", deletable && !normal);
    const bool close = button(ctx, "sgClose", {px + 636, b + 34, 84, 26}, "Close", true);
    if (create) {
        // Setting the name switches the panel to name entry from the next frame on. The proposed
        // name starts out selected, so the first typed character replaces it.
        s.new_name = sheet_model::style::unique_name(styles, "Style");
        s.name_selected = true;
    }
    if (close) return {Action::Close{}};
    if (remove) return {Action::Delete{s.selected}};
    if (redefine) return {Action::Redefine{s.selected}};
    if (applied) return {Action::Apply{*applied}};
    // The 132 is the height of everything but the list and must match the one used in show. The
    // Close button ends at lh + 114, which leaves 18 below it.
    const Rect panel{px, py, kPanelWidth, lh + 132};
    if (ctx.input.has_key(input::kKeyEscape) || panel::pressed_outside(ctx, panel)) {
        return {Action::Close{}};
    }
    return {};
}

// Requires that s.new_name holds a value, which show checks before calling.
Action naming_mode(ui_core::Context& ctx, StyleGallery& s, float px, float py, float lh) {
    const ui_core::Theme& t = ctx.theme;
    const input::Input& in = ctx.input;
    // A reference into the optional: once new_name is reset below, it must not be used again.
    std::string& name = *s.new_name;
    ctx.draw.text({px + 18, py + 12, 702, 22}, "New Cell Style", t.color(4), 14.0f,
                  draw::kAlignLeft);
    ctx.draw.text({px + 18, py + 44, 702, 20},
                  "Name the style. It captures the active cell's formatting.", t.color(5), 12.0f,
                  draw::kAlignLeft);
    const std::string typed = panel::printable(in.text);
    // The first typed text or Backspace removes the whole selected proposal; after that, editing
    // goes on character by character.
    if (s.name_selected && (!typed.empty() || in.has_key(input::kKeyBackspace))) {
        name.clear();
        s.name_selected = false;
    }
    // Goes by whole code points, so the limit never splits a multi-byte character. With 63
    // characters in the name, typing two more adds the first and drops the second.
    for (size_t i = 0; i < typed.size();) {
        size_t next = i;
        (void)sheet_model::unicode::next_code_point(typed, next);
        if (sheet_model::unicode::char_count(name) < kMaxNameChars) {
            name.append(typed, i, next - i);
        }
        i = next;
    }
    if (in.has_key(input::kKeyBackspace)) sheet_model::unicode::pop_char(name);

    const float b = py + 40 + lh + 14;
    const Rect field{px + 18, b, 512, 26};
    ctx.draw.rect(field, t.color(2));
    ctx.draw.border(field, t.color(7), 1.0f);
    draw::TextCmd text{
        .text = name, .rect = {px + 24, b, 500, 26}, .color = t.color(4), .size = 13};
    // While the name is selected a highlight stands in for the caret. If no measured width is
    // available, the highlight takes the full 500 of the text box, which is also its upper limit.
    if (s.name_selected) {
        // The selection: the accent behind the name's measured width.
        const auto width = ctx.text_boundary_x(draw::text_key_rich(text), name.size());
        ctx.draw.rect({px + 23, b + 4, std::min(width.value_or(500.0f), 500.0f) + 2, 18},
                      t.color(7));
        text.color = t.color(8);
        text.measure = true;
    } else {
        text.caret = name.size();
    }
    ctx.draw.push(std::move(text));
    // A copy, so it outlives the reset of new_name and can be handed on in the action.
    const std::string trimmed(sheet_model::unicode::trim(name));
    const bool create = button(ctx, "sgCreate", {px + 536, b, 90, 26}, "Create", !trimmed.empty());
    const bool cancel = button(ctx, "sgNameCancel", {px + 632, b, 88, 26}, "Cancel", true);
    // Escape leaves name entry and goes back to the tile list; the panel stays open because the
    // returned action is empty. It is tested before Enter and so wins if both arrive in one frame.
    if (in.has_key(input::kKeyEscape)) {
        s.new_name.reset();
        return {};
    }
    // Enter does not pass through the disabled Create button, so a blank name has to be refused
    // here as well.
    if ((in.has_key(input::kKeyEnter) || create) && !trimmed.empty()) {
        s.new_name.reset();
        return {Action::Create{trimmed}};
    }
    if (cancel) s.new_name.reset();
    return {};
}

}  // namespace

// A disabled button is drawn flat and returns false whatever the pointer does, so callers can act
// on the result without testing the enabled state again.
bool button(ui_core::Context& ctx, std::string_view id, Rect r, std::string_view label,
            bool enabled) {
    const ui_core::Theme& t = ctx.theme;
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
    if (!enabled) {
        ctx.draw.rect(r, t.color(2));
        ctx.draw.text(r, label, t.color(5), 12.0f, draw::kAlignCenter);
        return false;
    }
    const bool lit = resp.hovered || resp.held;
    ctx.draw.rect(r, lit ? t.color(7) : ui_core::rgba(t.dark ? 0xFFFFFF : 0x000000, 0x18));
    ctx.draw.text(r, label, t.color(lit ? 8 : 4), 12.0f, draw::kAlignCenter);
    return resp.clicked;
}

Action show(ui_core::Context& ctx, StyleGallery& state, const StyleMap& styles, bool deletable) {
    const std::vector<Row> list = rows(styles);
    const float content = content_height(list);
    // The list gives up height before the panel outgrows the window, so the
    // buttons under it stay on screen.
    const float room = ctx.screen_height - 132 - 2 * kWindowMargin;
    // The inner clamp keeps the upper bound from falling below kMinList, as std::clamp requires. A
    // window 400 high leaves 400 - 132 - 16 = 252 for the list; one 180 high leaves 32, which is
    // raised to 40.
    const float lh = std::clamp(content, kMinList, std::clamp(room, kMinList, kMaxList));
    const Rect box = panel::fit(ctx, kPanelWidth, lh + 132);
    const float px = box.x;
    const float py = box.y;
    // The frame comes before the contents, which are drawn over it.
    panel::modal_frame(ctx, box);
    if (state.new_name) return naming_mode(ctx, state, px, py, lh);
    return gallery_mode(ctx, state, styles, deletable, list, px, py, lh, content);
}

}  // namespace app::style_gallery
