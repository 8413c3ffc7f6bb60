#include "app/sheet_tabs.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "formula/rename.hpp"
#include "sheet-model/unicode.hpp"

namespace app::sheet_tabs {
namespace {

using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
namespace unicode = sheet_model::unicode;

constexpr float kStripLeft = 8.0f;
constexpr float kGap = 3.0f;
constexpr ui_core::Color kCloseHover = rgba(0xE05050);
constexpr ui_core::Color kDisabled = rgba(0x707785);
constexpr float kMenuW = 168.0f;
constexpr float kMenuRow = 26.0f;
constexpr std::array<std::string_view, 7> kMenuItems{
    "Insert sheet", "Duplicate\u2026", "Rename\u2026", "Tab colour\u2026",
    "Hide",         "Unhide all",      "Delete"};

struct Entry {
    size_t sheet = 0;
    float w = 0.0f;
    float x = 0.0f;
};

sheet_model::Sheet blank_sheet(const sheet_model::Workbook& wb) {
    return sheet_model::Sheet::new_sheet(unique_sheet_name(wb.sheets));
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
        if (c < 32 || (c >= 127 && c <= 159) || forbidden_in_name(c)) continue;
        unicode::append_utf8(accepted, c);
    }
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
        if (unicode::char_count(text) >= kMaxSheetNameChars) continue;
        unicode::append_utf8(text, c);
    }
    if (in.has_key(input::kKeyBackspace) && !text.empty()) {
        size_t cut = text.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
}

}  // namespace

float tab_width(std::string_view label) {
    return std::clamp(static_cast<float>(unicode::char_count(label)) * 7.5f + 30.0f, 54.0f, 200.0f);
}

bool forbidden_in_name(char32_t c) {
    return c == U':' || c == U'\\' || c == U'/' || c == U'?' || c == U'*' || c == U'[' || c == U']';
}

// ---- commands ----

void insert_sheet(App& app, size_t at) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    doc.record_undo_step();
    at = std::min(at, wb.sheets.size());
    wb.insert_sheet(at, blank_sheet(wb));
    wb.active_index = at;
    doc.modified = true;
    // A formula may have been waiting for a sheet of that name.
    doc.recalc();
}

void duplicate_sheet(App& app, size_t sheet) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    if (sheet >= wb.sheets.size()) return;
    doc.record_undo_step();
    sheet_model::Sheet copy = wb.sheets[sheet];
    copy.name = unique_sheet_name_like(wb.sheets, copy.name, std::nullopt);
    std::vector<sheet_model::Table> tables = std::exchange(copy.tables, {});
    wb.insert_sheet(sheet + 1, std::move(copy));
    // Table names are the workbook's: each copied table takes a free one.
    for (sheet_model::Table& t : tables) {
        t.name = wb.unique_table_name();
        wb.sheets[sheet + 1].tables.push_back(std::move(t));
    }
    wb.active_index = sheet + 1;
    doc.modified = true;
    doc.recalc();
}

bool rename_sheet(App& app, size_t sheet, std::string_view typed) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    if (sheet >= wb.sheets.size()) return false;
    std::string clean;
    size_t pos = 0;
    const std::string_view trimmed = unicode::trim(typed);
    while (pos < trimmed.size()) {
        const char32_t c = unicode::next_code_point(trimmed, pos);
        if (!forbidden_in_name(c)) unicode::append_utf8(clean, c);
    }
    const std::string_view text = unicode::trim(clean);
    const std::string old = wb.sheets[sheet].name;
    if (text.empty() || text == old) return false;
    std::string name = unique_sheet_name_like(wb.sheets, text, sheet);
    if (name == old) return false;
    doc.record_undo_step();
    // Formulas find sheets with ASCII letters in any case, and so does this.
    (void)formula::rename::rename_in_workbook(
        wb, [&](std::string_view named) -> std::optional<std::string> {
            if (unicode::ascii_iequal(named, old)) return name;
            return std::nullopt;
        });
    wb.sheets[sheet].name = std::move(name);
    doc.modified = true;
    doc.recalc();
    return true;
}

void move_sheet(App& app, size_t sheet, size_t target) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    if (sheet == target || sheet >= wb.sheets.size() || target >= wb.sheets.size()) return;
    doc.record_undo_step();
    wb.move_sheet(sheet, target);
    doc.modified = true;
}

void hide_sheet(App& app, size_t sheet) {
    Document& doc = app.doc();
    doc.record_undo_step();
    if (doc.workbook.hide_sheet(sheet)) doc.modified = true;
}

void unhide_all(App& app) {
    Document& doc = app.doc();
    doc.record_undo_step();
    for (sheet_model::Sheet& s : doc.workbook.sheets) {
        if (s.hidden) doc.modified = true;
        s.hidden = false;
    }
}

// ---- the bar ----

void show(ui_core::Context& ctx, App& app) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    const auto& theme = ctx.theme;
    const input::Input& in = ctx.input;
    const float W = ctx.screen_width;
    const float bar_h = app.layout.sheet_tabs_height;
    const float bar_y = ctx.screen_height - app.layout.status_bar_height - bar_h;
    ctx.draw.rect({0, bar_y, W, bar_h}, theme.color(1));
    ctx.draw.rect({0, bar_y, W, 1}, theme.color(3));

    // The rename in place takes this frame's typing; its commit or drop is
    // all the bar does in that frame.
    const bool renaming = app.sheet_rename.has_value();
    bool committed_by_press = false;
    if (renaming) {
        auto& r = *app.sheet_rename;
        type_into(r, in);
        if (in.has_key(input::kKeyEnter) || in.was_pressed(input::kButtonLeft)) {
            committed_by_press = !in.has_key(input::kKeyEnter);
            const Rename done = std::move(r);
            app.sheet_rename.reset();
            (void)rename_sheet(app, done.sheet, done.text);
        } else if (in.has_key(input::kKeyEscape)) {
            app.sheet_rename.reset();
        }
    }

    const std::vector<size_t> visible = wb.visible_sheets();
    if (visible.empty()) return;
    std::vector<Entry> entries;
    float total = 0.0f;
    for (size_t s : visible) {
        const bool edited = app.sheet_rename && app.sheet_rename->sheet == s;
        const float w = tab_width(edited ? app.sheet_rename->text : wb.sheets[s].name);
        entries.push_back({s, w, 0.0f});
        total += w + kGap;
    }
    const float tab_top = bar_y + 3;
    const float tab_h = bar_h - 5;
    const bool overflow = total > W - 52;
    const float avail = std::max((overflow ? W - 74 : W - 32) - 16, 40.0f);
    float& offset = app.layout.sheet_tab_scroll;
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
    const auto in_strip_x = [&](float x) { return x >= kStripLeft && x < avail + kStripLeft; };
    const input::Vec2 p = in.pointer;
    if (!blocked && in_strip_x(p.x) && p.y >= tab_top && p.y < tab_top + tab_h &&
        (in.scroll.x != 0 || in.scroll.y != 0)) {
        offset -= in.scroll.x + in.scroll.y;
    }
    const Reveal now{app.active, wb.active_index};
    if (app.sheet_reveal != now) {
        app.sheet_reveal = now;
        size_t at = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].sheet == wb.active_index) at = i;
        }
        float left = 0.0f;
        for (size_t i = 0; i < at; ++i) left += entries[i].w + kGap;
        if (left < offset) {
            offset = left;
        } else if (left + entries[at].w > offset + avail) {
            offset = left + entries[at].w - avail;
        }
    }
    offset = std::clamp(offset, 0.0f, std::max(total - avail, 0.0f));

    struct MenuRequest {
        size_t sheet;
        input::Vec2 at;
    };
    std::optional<MenuRequest> menu_request;
    std::optional<size_t> rename_request, click, close;
    const bool dragging = app.sheet_drag && app.sheet_drag->dragging;

    ctx.draw.push_clip({kStripLeft, tab_top, avail, tab_h});
    float x = kStripLeft - offset;
    for (Entry& e : entries) {
        e.x = x;
        x += e.w + kGap;
        if ((dragging && app.sheet_drag->sheet == e.sheet) || e.x + e.w <= kStripLeft ||
            e.x >= avail + kStripLeft) {
            continue;
        }
        const Rect tab{e.x, tab_top, e.w, tab_h};
        const bool active = e.sheet == wb.active_index;
        const bool edited = app.sheet_rename && app.sheet_rename->sheet == e.sheet;
        const bool hovered = !blocked && tab.contains(p.x, p.y) && in_strip_x(p.x);
        const bool show_close = visible.size() > 1 && !edited && (hovered || active);
        const Rect close_r{e.x + e.w - 16, tab_top + (tab_h - 14) / 2, 14, 14};
        ui_core::Response close_b;
        if (show_close) {
            close_b = ctx.interact(ctx.widget_id("shClose" + std::to_string(e.sheet)), close_r);
        }
        // The body answers only where the strip shows it.
        const float body_l = std::max(e.x, kStripLeft);
        const float body_r = std::min(e.x + e.w, avail + kStripLeft);
        const auto body = ctx.interact(ctx.widget_id("shTab" + std::to_string(e.sheet)),
                                       {body_l, tab_top, body_r - body_l, tab_h});

        ctx.draw.rect(tab, theme.color(active ? 1 : hovered ? 6 : 2));
        if (active) ctx.draw.rect({e.x, tab_top, e.w, 2}, theme.color(7));
        if (const auto& c = wb.sheets[e.sheet].tab_color) {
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
            ctx.draw.text(label, app.sheet_rename->text + "|", theme.color(4), 12.0f,
                          draw::kAlignLeft);
        } else {
            ctx.draw.text(label, wb.sheets[e.sheet].name, label_colour, 12.0f, draw::kAlignLeft);
        }
        if (show_close) {
            ctx.draw.text(close_r, "\u00D7", close_b.hovered ? kCloseHover : label_colour, 14.0f,
                          draw::kAlignCenter);
        }

        // The press that ended a rename this frame met a blocked bar; over
        // another tab's body it still picks that tab.
        if (committed_by_press && tab.contains(p.x, p.y) && in_strip_x(p.x) &&
            !close_r.contains(p.x, p.y)) {
            click = e.sheet;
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
                drop = std::pair{d.sheet, entries[drop_index()].sheet};
            }
            app.sheet_drag.reset();
        }
    }

    const Rect add_r{W - 32, tab_top, 24, tab_h};
    const bool add = side_button("shAdd", add_r, "+");

    if (renaming) {
        if (click) wb.active_index = *click;
        return;
    }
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
    if (add) insert_sheet(app, wb.sheets.size());
    if (close) app.request_delete_sheet(*close);
}

void show_menu(ui_core::Context& ctx, App& app) {
    if (!app.sheet_menu) return;
    Document& doc = app.doc();
    const auto& wb = doc.workbook;
    const TabMenu menu = *app.sheet_menu;
    const size_t visible = wb.visible_sheets().size();
    const bool any_hidden =
        std::ranges::any_of(wb.sheets, [](const sheet_model::Sheet& s) { return s.hidden; });
    const std::array<bool, 7> enabled{true,         true,       true,        true,
                                      visible >= 2, any_hidden, visible >= 2};
    const float h = kMenuRow * kMenuItems.size() + 2;
    const Rect box{std::min(menu.anchor.x, std::max(ctx.screen_width - kMenuW, 0.0f)),
                   std::max(menu.anchor.y - h, 0.0f), kMenuW, h};

    std::optional<size_t> chosen;
    {
        menus::Menu m(ctx, box);
        for (size_t i = 0; i < kMenuItems.size(); ++i) {
            const float top = box.y + 1 + kMenuRow * static_cast<float>(i);
            if (m.item("shMenu" + std::to_string(i), {box.x + 1, top, kMenuW - 2, kMenuRow},
                       {box.x + 13, top, 142, kMenuRow}, kMenuItems[i], enabled[i], kDisabled)) {
                chosen = i;
            }
        }
        if (m.close() && !chosen) app.sheet_menu.reset();
    }
    if (!chosen) return;
    app.sheet_menu.reset();
    const size_t s = menu.sheet;
    const bool valid = s < wb.sheets.size();
    switch (*chosen) {
        case 0:
            insert_sheet(app, s + 1);
            break;
        case 1:
            if (!valid) break;
            duplicate_sheet(app, s);
            app.sheet_rename = Rename{s + 1, doc.workbook.sheets[s + 1].name, true};
            break;
        case 2:
            if (!valid) break;
            doc.workbook.active_index = s;
            app.sheet_rename = Rename{s, wb.sheets[s].name, true};
            break;
        case 3:
            if (valid) app.open_color_picker(ribbon::ColorTarget::SheetTab, s);
            break;
        case 4:
            hide_sheet(app, s);
            break;
        case 5:
            unhide_all(app);
            break;
        case 6:
            app.request_delete_sheet(s);
            break;
        default:
            break;
    }
}

}  // namespace app::sheet_tabs
