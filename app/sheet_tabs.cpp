// The sheet tab bar between the grid and the status bar: its tabs, the
// strip's scrolling, the drag that reorders sheets and the rename typed over
// a tab. The sheet commands it triggers live in commands_sheets.cpp, its
// menu in sheet_tab_menu.cpp.
#include "app/sheet_tabs.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "sheet-model/unicode.hpp"

namespace app::sheet_tabs {
namespace {

using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
namespace unicode = sheet_model::unicode;

// Lays out, draws and operates the tab strip anew each frame, with scroll offset, rename, drag and
// menu state kept in App between frames. A running rename takes the typing first, then the strip
// is measured, scrolled and clamped, and only then are tabs placed and drawn. The tab loop notes
// clicks and requests instead of acting on them, because the commands change the sheet list the
// loop is indexing. They are carried out at the end in a fixed order of precedence. Positions in
// the strip differ from workbook sheet indices once a sheet is hidden, so entries carry both a
// place and an index.
constexpr float kStripLeft = 8.0f;
constexpr float kGap = 3.0f;
constexpr ui_core::Color kCloseHover = rgba(0xE05050);

// `sheet` is the index in the workbook, not the position in the strip. `x` stays 0 until place()
// runs, so hit tests and drawing must come after it.
struct Entry {
    size_t sheet = 0;
    float w = 0.0f;
    float x = 0.0f;
};

// The tabs of the visible sheets, each as wide as its label (the rename
// text for the sheet being renamed), and the strip's width.
struct Strip {
    std::vector<Entry> entries;
    float total = 0.0f;  // every tab with its gap
    bool overflow = false;
    float avail = 0.0f;  // the visible strip's width

    // Whether x lies in the visible strip.
    [[nodiscard]] bool holds_x(float x) const { return x >= kStripLeft && x < avail + kStripLeft; }
};

Strip lay_out(const sheet_model::Workbook& wb, const std::optional<Rename>& rename, float W) {
    Strip s;
    for (size_t sheet : wb.visible_sheets()) {
        const bool edited = rename && rename->sheet == sheet;
        const float w = tab_width(edited ? rename->text : wb.sheets[sheet].name);
        s.entries.push_back({sheet, w, 0.0f});
        s.total += w + kGap;
    }
    // The right edge is reserved for buttons. With W = 1000, tabs totalling up to 948 fit and the
    // strip is 952 wide; beyond that the two scroll buttons appear and it shrinks to 910, ending
    // at 918, 8 short of the first button at 926.
    s.overflow = s.total > W - 52;
    s.avail = std::max((s.overflow ? W - 74 : W - 32) - 16, 40.0f);
    return s;
}

// Each tab's left edge with the strip scrolled by `offset`.
void place(Strip& s, float offset) {
    float x = kStripLeft - offset;
    for (Entry& e : s.entries) {
        e.x = x;
        x += e.w + kGap;
    }
}

// The rename text after this frame's typing: control characters and the
// characters a sheet name may not hold are refused, and it stops at the
// longest name; Backspace removes one character. While the old name is
// selected, an accepted character, Backspace or Delete replaces it.
void type_into(Rename& r, const input::Input& in) {
    std::string& text = r.text;
    std::string accepted;
    size_t pos = 0;
    while (pos < in.text.size()) {
        const char32_t c = unicode::next_code_point(in.text, pos);
        if (unicode::is_control(c) || forbidden_in_name(c)) continue;
        unicode::append_utf8(accepted, c);
    }
    // Filtering comes first so that a refused character alone leaves the old name selected and
    // intact.
    if (r.selected) {
        if (!accepted.empty() || in.has_key(input::kKeyBackspace) ||
            in.has_key(input::kKeyDelete)) {
            text.clear();
            r.selected = false;
        } else if (in.has_key(input::kKeyLeft) || in.has_key(input::kKeyRight) ||
                   in.has_key(input::kKeyHome) || in.has_key(input::kKeyEnd)) {
            r.selected = false;
        }
    }
    pos = 0;
    while (pos < accepted.size()) {
        const char32_t c = unicode::next_code_point(accepted, pos);
        // Skipping is enough here: next_code_point has already moved pos on, so the loop still
        // ends. The limit counts characters, not bytes.
        if (unicode::char_count(text) >= kMaxSheetNameChars) continue;
        unicode::append_utf8(text, c);
    }
    // Applied after the typed text, so a character and Backspace arriving in one frame cancel out.
    if (in.has_key(input::kKeyBackspace)) unicode::pop_char(text);
}

}  // namespace

float tab_width(std::string_view label) {
    // "Sheet1" gives 6 * 7.5 + 30 = 75; three characters would give 52.5 and are raised to 54, and
    // 23 would give 202.5 and are cut to 200.
    return std::clamp(static_cast<float>(unicode::char_count(label)) * 7.5f + 30.0f, 54.0f, 200.0f);
}

void show(ui_core::Context& ctx, App& app) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    const auto& theme = ctx.theme;
    const input::Input& in = ctx.input;
    const float W = ctx.screen_width;
    const float bar_h = app.layout.sheet_tabs_height;
    const float bar_y = ctx.screen_height - app.layout.grid_bottom_inset();
    ctx.draw.rect({0, bar_y, W, bar_h}, theme.color(1));
    ctx.draw.rect({0, bar_y, W, 1}, theme.color(3));

    const float tab_top = bar_y + 3;
    const float tab_h = bar_h - 5;
    float& offset = app.layout.sheet_tab_scroll;
    const input::Vec2 p = in.pointer;

    // The rename in place takes this frame's typing; its commit or drop is
    // all the bar does in that frame, but for a press that commits it over
    // another tab: that tab's sheet becomes active. The press is matched
    // against the tabs as the user saw them, before the commit changed the
    // edited tab's width.
    const bool renaming = app.sheet_rename.has_value();
    std::optional<size_t> pressed_while_renaming;
    if (renaming) {
        auto& r = *app.sheet_rename;
        // Enter in the same frame takes precedence: the name is still committed, but the press
        // does not switch sheets.
        const bool by_press = in.was_pressed(input::kButtonLeft) && !in.has_key(input::kKeyEnter);
        if (by_press) {
            Strip drawn = lay_out(wb, app.sheet_rename, W);
            place(drawn, offset);
            for (const Entry& e : drawn.entries) {
                const Rect tab{e.x, tab_top, e.w, tab_h};
                // A press on the active tab's close mark does not count as a press on that tab.
                const bool close_shown =
                    drawn.entries.size() > 1 && e.sheet != r.sheet && e.sheet == wb.active_index;
                const Rect close_r{e.x + e.w - 16, tab_top + (tab_h - 14) / 2, 14, 14};
                if (e.sheet != r.sheet && tab.contains(p.x, p.y) && drawn.holds_x(p.x) &&
                    !(close_shown && close_r.contains(p.x, p.y))) {
                    pressed_while_renaming = e.sheet;
                }
            }
        }
        type_into(r, in);
        if (in.has_key(input::kKeyEnter) || in.was_pressed(input::kButtonLeft)) {
            // Moved out first because r refers into the optional that the next line empties.
            const Rename done = std::move(r);
            app.sheet_rename.reset();
            (void)rename_sheet(app, done.sheet, done.text);
        } else if (in.has_key(input::kKeyEscape)) {
            app.sheet_rename.reset();
        }
    }

    // Measured again, since typing or a commit may have changed the edited tab's width.
    Strip strip = lay_out(wb, app.sheet_rename, W);
    // Later code relies on at least one entry: it reads entries[at] and computes entries.size() -
    // 1, which would wrap around at zero.
    if (strip.entries.empty()) return;
    std::vector<Entry>& entries = strip.entries;
    const size_t visible_count = entries.size();
    const float total = strip.total;
    const bool overflow = strip.overflow;
    const float avail = strip.avail;
    const bool blocked = ctx.modal_block && !ctx.modal_active;

    auto side_button = [&](std::string_view id, Rect r, std::string_view glyph) {
        const auto b = ctx.interact(ctx.widget_id(id), r);
        ctx.draw.rect(r, theme.color(b.hovered ? 6 : 2));
        ctx.draw.text(r, glyph, theme.color(5), 16.0f, draw::kAlignCenter);
        return b.clicked;
    };
    if (overflow) {
        if (side_button("shScrollL", {W - 74, tab_top, 18, tab_h}, "\u2039"))
            offset -= avail * 0.5f;
        if (side_button("shScrollR", {W - 54, tab_top, 18, tab_h}, "\u203A"))
            offset += avail * 0.5f;
    }
    const auto in_strip_x = [&](float x) { return strip.holds_x(x); };
    if (!blocked && in_strip_x(p.x) && p.y >= tab_top && p.y < tab_top + tab_h &&
        (in.scroll.x != 0 || in.scroll.y != 0)) {
        // Both axes are added, so a plain vertical wheel also moves the strip sideways.
        offset -= in.scroll.x + in.scroll.y;
    }
    const Reveal now{app.active, wb.active_index};
    // Scrolls to the active tab only when the document or active sheet has changed; doing so every
    // frame would undo the user's own scrolling.
    if (app.sheet_reveal != now) {
        app.sheet_reveal = now;
        size_t at = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].sheet == wb.active_index) at = i;
        }
        // Measured from the start of the unscrolled strip. With avail 910 and offset 0, a 75 wide
        // tab at 1000 ends at 1075, so the offset becomes 165 and the tab touches the right edge.
        float left = 0.0f;
        for (size_t i = 0; i < at; ++i) left += entries[i].w + kGap;
        if (left < offset) {
            offset = left;
        } else if (left + entries[at].w > offset + avail) {
            offset = left + entries[at].w - avail;
        }
    }
    // Catches overshoot from the buttons, wheel and reveal above. Tabs totalling 1200 in a strip
    // of 910 scroll by at most 290; when all fit, the offset returns to 0.
    offset = std::clamp(offset, 0.0f, std::max(total - avail, 0.0f));

    struct MenuRequest {
        size_t sheet;
        input::Vec2 at;
    };
    std::optional<MenuRequest> menu_request;
    std::optional<size_t> rename_request, click, close;
    const bool dragging = app.sheet_drag && app.sheet_drag->dragging;

    ctx.draw.push_clip({kStripLeft, tab_top, avail, tab_h});
    place(strip, offset);
    for (const Entry& e : entries) {
        // The dragged tab is left out here and drawn under the pointer further down, but it keeps
        // its place, so the other tabs do not shift.
        if ((dragging && app.sheet_drag->sheet == e.sheet) || e.x + e.w <= kStripLeft ||
            e.x >= avail + kStripLeft) {
            continue;
        }
        const Rect tab{e.x, tab_top, e.w, tab_h};
        const bool active = e.sheet == wb.active_index;
        const bool edited = app.sheet_rename && app.sheet_rename->sheet == e.sheet;
        const bool hovered = !blocked && tab.contains(p.x, p.y) && in_strip_x(p.x);
        const bool show_close = visible_count > 1 && !edited && (hovered || active);
        const Rect close_r{e.x + e.w - 16, tab_top + (tab_h - 14) / 2, 14, 14};
        ui_core::Response close_b;
        if (show_close) {
            close_b = ctx.interact(ctx.widget_id("shClose" + std::to_string(e.sheet)), close_r);
        }
        // The body answers only where the strip shows it.
        const float body_l = std::max(e.x, kStripLeft);
        // A 75 wide tab at x = -20 answers from 8 to 55. The skip above ensures that this width is
        // positive.
        const float body_r = std::min(e.x + e.w, avail + kStripLeft);
        const auto body = ctx.interact(ctx.widget_id("shTab" + std::to_string(e.sheet)),
                                       {body_l, tab_top, body_r - body_l, tab_h});

        ctx.draw.rect(tab, theme.color(active ? 1 : hovered ? 6 : 2));
        if (active) ctx.draw.rect({e.x, tab_top, e.w, 2}, theme.color(7));
        if (const auto& c = wb.sheets[e.sheet].tab_color) {
            // Packed as 0xRRGGBB: 224, 80, 80 becomes 0xE05050.
            ctx.draw.rect({e.x, tab_top + tab_h - 3, e.w, 3}, rgba(c->r << 16 | c->g << 8 | c->b));
        }
        const ui_core::Color label_colour = theme.color(active || edited ? 4 : 5);
        const Rect label{e.x + 8, tab_top, std::max(e.w - 14 - (show_close ? 14.0f : 0.0f), 4.0f),
                         tab_h};
        if (edited && app.sheet_rename->selected) {
            // The selected old name: accent behind its measured width.
            const std::string& text = app.sheet_rename->text;
            const auto width = ctx.text_boundary_x(
                draw::text_key_rich(text, false, false, std::nullopt, 12.0f, {}), text.size());
            // Until a measured width is available, the highlight spans the whole label.
            const float w = std::min(width.value_or(label.w), label.w);
            ctx.draw.rect({label.x - 1, tab_top + 3, w + 2, tab_h - 6}, theme.color(7));
            draw::TextCmd cmd;
            cmd.text = text;
            cmd.rect = label;
            cmd.color = theme.color(8);
            cmd.size = 12.0f;
            cmd.measure = true;
            ctx.draw.push(std::move(cmd));
        } else if (edited) {
            // The caret is simply appended, which fits because type_into adds and removes
            // characters only at the end.
            ctx.draw.text(label, app.sheet_rename->text + "|", theme.color(4), 12.0f,
                          draw::kAlignLeft);
        } else {
            ctx.draw.text(label, wb.sheets[e.sheet].name, label_colour, 12.0f, draw::kAlignLeft);
        }
        if (show_close) {
            ctx.draw.text(close_r, "\u00D7", close_b.hovered ? kCloseHover : label_colour, 14.0f,
                          draw::kAlignCenter);
        }

        if (hovered && in.was_pressed(input::kButtonRight)) {
            menu_request = MenuRequest{e.sheet, {p.x, tab_top}};
        }
        if (!edited) {
            if (in.double_click && hovered && !close_b.hovered) {
                rename_request = e.sheet;
            } else if (body.clicked && !close_b.clicked) {
                click = e.sheet;
            }
            if (close_b.clicked) close = e.sheet;
        }
        // Any left press on a tab body starts a Drag record; it stays a plain click until the
        // pointer has moved more than 4 sideways.
        if (hovered && !close_b.hovered && in.was_pressed(input::kButtonLeft) && !app.sheet_drag) {
            app.sheet_drag = Drag{e.sheet, p.x, p.x - e.x, false};
        }
    }
    ctx.draw.pop_clip();

    // The drag: a drop position among the other tabs, shown while held,
    // taken on release.
    std::optional<std::pair<size_t, size_t>> drop;
    if (app.sheet_drag) {
        Drag& d = *app.sheet_drag;
        const auto dragged =
            std::ranges::find_if(entries, [&](const Entry& e) { return e.sheet == d.sheet; });
        // Counts the other tabs whose middle lies left of the pointer. With 75 wide tabs at 8, 86
        // and 164, dragging the first to x = 130 passes only the middle at 123.5, so k is 1 and it
        // takes the second tab's place.
        const auto drop_index = [&] {
            size_t k = 0;
            for (const Entry& e : entries) {
                if (e.sheet != d.sheet && e.x + e.w * 0.5f < p.x) ++k;
            }
            return std::min(k, entries.size() - 1);
        };
        if (in.is_held(input::kButtonLeft)) {
            if (std::fabs(p.x - d.press_x) > 4) d.dragging = true;
            if (d.dragging && dragged != entries.end()) {
                const size_t k = drop_index();
                // Moving right, the sheet lands after the tab at k, so the mark goes on that tab's
                // right edge; moving left, on its left edge.
                const bool before = static_cast<size_t>(dragged - entries.begin()) < k;
                const float mark = entries[k].x + (before ? entries[k].w : 0.0f) - 1;
                ctx.draw.rect({mark, tab_top, 2, tab_h}, theme.color(7));
                const Rect f{p.x - d.grab, tab_top, dragged->w, tab_h};
                ctx.draw.rect(f, theme.color(6));
                ctx.draw.rect({f.x, f.y, f.w, 2}, theme.color(7));
                ctx.draw.text({f.x + 8, f.y, f.w - 16, f.h}, wb.sheets[d.sheet].name,
                              theme.color(5), 12.0f, draw::kAlignLeft);
            }
        } else if (!in.was_pressed(input::kButtonLeft)) {
            if (d.dragging && dragged != entries.end()) {
                // Translates the strip position into a sheet index, which is what move_sheet
                // expects.
                drop = std::pair{d.sheet, entries[drop_index()].sheet};
            }
            app.sheet_drag.reset();
        }
    }

    const Rect add_r{W - 32, tab_top, 24, tab_h};
    const bool add = side_button("shAdd", add_r, "+");

    // `renaming` was read before the commit emptied app.sheet_rename, so the frame that ends a
    // rename also stops here and drops its other requests.
    if (renaming) {
        if (pressed_while_renaming) wb.active_index = *pressed_while_renaming;
        return;
    }
    // Comes before the click handling, so releasing a drag does not also switch sheets.
    if (drop) {
        move_sheet(app, drop->first, drop->second);
        return;
    }
    if (menu_request) {
        app.sheet_menu = TabMenu{menu_request->sheet, menu_request->at};
        return;
    }
    if (rename_request) {
        wb.active_index = *rename_request;
        app.sheet_rename = Rename{*rename_request, wb.sheets[*rename_request].name, true};
    } else if (click) {
        wb.active_index = *click;
    }
    // Appending leaves the earlier indices as they were, so `close` still names the same sheet.
    if (add) insert_sheet(app, wb.sheets.size());
    if (close) app.request_delete_sheet(*close);
}

}  // namespace app::sheet_tabs
