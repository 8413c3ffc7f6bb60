/*
 * Builds the list of font families, filters it by typed text and runs the drop-down menu that
 * picks one. Each frame, show() computes the matches of the current filter, places the menu,
 * applies keys and wheel to the state, then draws the visible rows and reports a pick or a close.
 * The highlight and scroll in the state are positions among the matches, not in the family list,
 * so they are read through the index list and go back to 0 when the filter is edited.
 */
#include "app/font_menu.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/panel.hpp"
#include "sheet-model/unicode.hpp"

namespace app::font_menu {

// The four fixed names come first and the installed ones follow in their given order. A name
// already present is skipped, so an installed "Serif" adds no second row; the comparison is exact,
// case included.
std::vector<std::string> family_list(const std::vector<std::string>& installed) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string_view name) {
        if (seen.contains(name)) return;
        out.emplace_back(name);
        // The view must point at the copy kept in `out`, not at the argument.
        seen.insert(out.back());
    };
    // `seen` views strings that move when `out` grows; reserving first keeps
    // them in place.
    out.reserve(4 + installed.size());
    for (const std::string_view name : {kDefaultFamily, std::string_view("Sans-Serif"),
                                        std::string_view("Serif"), std::string_view("Monospace")}) {
        add(name);
    }
    for (const std::string& name : installed) add(name);
    return out;
}

// Returns indices into `families`, in its order. Both sides are lower-cased, so the filter finds
// its text anywhere in a name whatever the case; an empty filter lets everything through.
std::vector<size_t> matches(const std::vector<std::string>& families, std::string_view filter) {
    const std::string needle = sheet_model::unicode::to_lower(filter);
    std::vector<size_t> out;
    for (size_t i = 0; i < families.size(); ++i) {
        if (needle.empty() ||
            sheet_model::unicode::to_lower(families[i]).find(needle) != std::string::npos) {
            out.push_back(i);
        }
    }
    return out;
}

}  // namespace app::font_menu

namespace app::font_menu {

namespace {

namespace draw = ui_core::draw;
namespace input = ui_core::input;
using ui_core::Rect;

// The menu's rows for n matches: at least one (for the "No matching fonts"
// line), at most kVisibleRows.
size_t shown_rows(size_t n) {
    return std::clamp<size_t>(n, 1, kVisibleRows);
}

Result pick(const std::string& family) {
    // The default family is reported as no font at all, the same form in which show() receives a
    // cell without its own font.
    if (family == kDefaultFamily) return {Result::Kind::Pick, std::nullopt};
    return {Result::Kind::Pick, family};
}

// Typing, the arrows and the wheel, in that order; keeps the highlighted row
// in view and both indices inside the matches.
void take_input(const input::Input& in, FontMenuState& s, size_t n, Rect menu) {
    const size_t rows = shown_rows(n);
    // The highest first row that still fills the menu: with 25 matches and 10 rows it is 15. The
    // test keeps the unsigned subtraction from wrapping when the list is short.
    const size_t last_top = n > rows ? n - rows : 0;
    // Once the filter changes, the old positions would point at other fonts, so the list starts
    // again at its top and a partly turned wheel is forgotten.
    const auto restart = [&] {
        s.scroll = 0;
        s.highlight = 0;
        s.wheel = 0.0f;
    };
    if (const std::string typed = panel::printable(in.text); !typed.empty()) {
        s.filter += typed;
        restart();
    }
    if (in.has_key(input::kKeyBackspace)) {
        sheet_model::unicode::pop_char(s.filter);
        restart();
    }
    bool moved = false;
    if (in.has_key(input::kKeyDown)) {
        // Stops at the last match without wrapping; written as a sum, the test also holds for an
        // empty list, where n - 1 would wrap.
        if (s.highlight + 1 < n) ++s.highlight;
        moved = true;
    }
    if (in.has_key(input::kKeyUp)) {
        if (s.highlight > 0) --s.highlight;
        moved = true;
    }
    if (in.scroll.y != 0.0f && menu.contains(in.pointer.x, in.pointer.y)) {
        s.wheel += in.scroll.y;
        // Takes whole rows and keeps the rest for later frames: two turns of half a row move the
        // list by one. Upward turns are positive and lower the first row, so the sum is signed and
        // clamped before it becomes an index.
        const auto steps = static_cast<long long>(std::trunc(s.wheel / kRowHeight));
        s.wheel -= kRowHeight * static_cast<float>(steps);
        const long long top = static_cast<long long>(s.scroll) - steps;
        s.scroll =
            static_cast<size_t>(std::clamp<long long>(top, 0, static_cast<long long>(last_top)));
    }
    // The list follows the highlight just after an arrow key, so the wheel may scroll the
    // highlighted row out of view. With 10 rows from row 0, moving to row 10 sets the first row to
    // 10 - 10 + 1 = 1.
    if (moved) {
        if (s.highlight < s.scroll) s.scroll = s.highlight;
        if (s.highlight >= s.scroll + rows) s.scroll = s.highlight - rows + 1;
    }
    s.highlight = n == 0 ? 0 : std::min(s.highlight, n - 1);
    s.scroll = std::min(s.scroll, last_top);
}

}  // namespace

// Opens 2 below the anchor, or above it when the bottom would come within 4 of the screen's edge.
// An anchor at 500, 20 high, with a menu of 300 on a screen of 700: 522 + 300 passes 696, so it
// starts at 500 - 300 - 2 = 198. The 34 added to the list is 26 above the rows and 8 below.
Rect menu_rect(const FontMenuState& state, size_t n, float screen_w, float screen_h) {
    const float list_h = kRowHeight * static_cast<float>(shown_rows(n));
    const float h = list_h + 34.0f;
    const Rect& a = state.anchor;
    const float x = std::max(std::min(a.x, screen_w - (kMenuWidth + 8.0f)), 4.0f);
    float y = a.y + a.h + 2.0f;
    if (y + h > screen_h - 4.0f) y = std::max(a.y - h - 2.0f, 4.0f);
    return {x, y, kMenuWidth, h};
}

Result show(ui_core::Context& ctx, FontMenuState& state, const std::vector<std::string>& families,
            const std::optional<std::string>& cell_font) {
    const input::Input& in = ctx.input;
    if (in.has_key(input::kKeyEscape)) return {Result::Kind::Close, std::nullopt};
    // This frame lists the matches of the filter as it was before this
    // frame's typing; the next frame shows what the typing leaves.
    const std::vector<size_t> found = matches(families, state.filter);
    const size_t n = found.size();
    const size_t rows = shown_rows(n);
    // Computed before the input is applied, so the wheel is tested against the same rectangle that
    // is drawn below.
    const Rect menu = menu_rect(state, n, ctx.screen_width, ctx.screen_height);
    take_input(in, state, n, menu);
    // After take_input the highlight is below n unless the list is empty, so Enter on an empty
    // list picks nothing.
    if (in.has_key(input::kKeyEnter) && state.highlight < n) {
        return pick(families[found[state.highlight]]);
    }

    const ui_core::Theme& t = ctx.theme;
    const float mx = menu.x;
    const float my = menu.y;
    const float list_h = kRowHeight * static_cast<float>(rows);
    // Reaches 1 beyond the menu on both sides and 5 below it; drawn first, so the menu covers the
    // rest.
    ctx.draw.rect({mx - 1, my + 2, kMenuWidth + 2, list_h + 37}, t.color(9));
    ctx.draw.rect(menu, t.color(1));
    ctx.draw.border(menu, t.color(3), 1.0f);
    const Rect filter_box{mx + 6, my + 4, 248, 18};
    ctx.draw.rect(filter_box, t.color(2));
    ctx.draw.border(filter_box, t.color(7), 1.0f);
    const Rect filter_text{mx + 12, my + 4, 236, 18};
    if (state.filter.empty()) {
        ctx.draw.text(filter_text, "Type to filter fonts\u2026", t.color(5), 12.0f,
                      draw::kAlignLeft);
    } else {
        // Editing happens at the end of the filter, so the caret's place is its length in bytes.
        draw::TextCmd cmd{.caret = state.filter.size(),
                          .text = state.filter,
                          .rect = filter_text,
                          .color = t.color(4),
                          .size = 12.0f};
        ctx.draw.push(std::move(cmd));
    }
    if (n == 0) {
        ctx.draw.text({mx + 10, my + 28, 240, 22}, "No matching fonts", t.color(5), 12.0f,
                      draw::kAlignLeft);
    }

    // Loading a family for its preview is slow: only the rows the user
    // points at show one, and none while the list scrolls.
    const bool wheeling = in.scroll.y != 0.0f;
    // A click is only noted here, so the remaining rows are still drawn in this frame.
    Result result;
    for (size_t k = 0; k < rows && state.scroll + k < n; ++k) {
        const size_t j = state.scroll + k;
        const std::string& family = families[found[j]];
        const float y = my + 26 + kRowHeight * static_cast<float>(k);
        // The id carries the position in the list, not on the screen, so it stays with its row
        // while scrolling.
        const ui_core::Response resp =
            ctx.interact(ctx.widget_id("fmRow" + std::to_string(j)), {mx + 2, y, 256, kRowHeight});
        if (j == state.highlight) {
            ctx.draw.rect(resp.rect, t.color(7));
        } else if (resp.hovered) {
            ctx.draw.rect(resp.rect, t.color(6));
        }
        // A cell without its own font ticks the default family; a font that is not among the
        // matches leaves every row unticked.
        const bool checked = cell_font ? family == *cell_font : family == kDefaultFamily;
        if (checked) {
            ctx.draw.text({mx + 6, y, 14, kRowHeight}, "\u2713", t.color(4), 12.0f,
                          draw::kAlignCenter);
        }
        const bool preview =
            (j == state.highlight || resp.hovered) && !wheeling && family != kDefaultFamily;
        ctx.draw.push(
            draw::TextCmd{.text = family,
                          .family = preview ? std::optional<std::string>(family) : std::nullopt,
                          .rect = {mx + 22, y, 230, kRowHeight},
                          .color = t.color(4),
                          .size = 13.0f});
        if (resp.clicked) result = pick(family);
    }
    if (n > kVisibleRows) {
        // The thumb takes the share of the list that is visible, 10 of 40 rows giving a quarter,
        // but at least 16 so that it can still be seen in a long list.
        const float h = std::max(list_h * static_cast<float>(rows) / static_cast<float>(n), 16.0f);
        const float top_span = static_cast<float>(std::max<size_t>(n - rows, 1));
        // Scroll 0 puts the thumb at the top and n - rows puts its lower end at the bottom of the
        // list.
        ctx.draw.rect(
            {mx + 255, my + 26 + (list_h - h) * static_cast<float>(state.scroll) / top_span, 3, h},
            t.color(5));
    }
    if (result.kind == Result::Kind::Pick) return result;
    if (panel::pressed_outside(ctx, menu)) return {Result::Kind::Close, std::nullopt};
    return {};
}

}  // namespace app::font_menu
