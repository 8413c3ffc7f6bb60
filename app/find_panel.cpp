#include "app/find_panel.hpp"

#include <algorithm>
#include <cmath>

#include "app/panel.hpp"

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
    Rect r = panel::fit(ctx, kWidth, kHeight);
    if (ctx.screen_height >= kHeight)
        r.y = std::floor(std::min(ctx.screen_height - kHeight, kTopMost));
    return r;
}

// Keys and typing before anything is drawn; the command Enter asks for.
Command take_keys(const input::Input& in, FindReplace& s) {
    if (in.has_key(input::kKeyTab)) s.focus = s.focus == 0 ? 1 : 0;
    std::string& field = s.focus == 0 ? s.find : s.replace;
    field += panel::printable(in.text);
    if (in.has_key(input::kKeyBackspace)) panel::pop_char(field);
    if (in.has_key(input::kKeyEnter) && !s.find.empty()) return Command::Next;
    return Command::Nothing;
}

}  // namespace

void text_field(ui_core::Context& ctx, std::string_view label, Rect r, std::string_view text,
                bool focused) {
    const ui_core::Theme& t = ctx.theme;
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

bool button(ui_core::Context& ctx, std::string_view id, std::string_view label, Rect r,
            bool enabled) {
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
    if (!enabled) {
        ctx.draw.rect(r, ctx.theme.color(2));
        ctx.draw.text(r, label, ctx.theme.color(5), 13.0f, draw::kAlignCenter);
        return false;
    }
    const ui_core::Color fill = resp.held      ? ui_core::rgba(0x2A63D0)
                                : resp.hovered ? ui_core::rgba(0x3D7AF0)
                                               : ui_core::rgba(0x356AE0);
    ctx.draw.rect(r, fill);
    ctx.draw.text(r, label, ui_core::rgba(0xFFFFFF), 13.0f, draw::kAlignCenter);
    return resp.clicked;
}

bool checkbox(ui_core::Context& ctx, std::string_view id, Rect r, std::string_view label,
              bool ticked) {
    const ui_core::Theme& t = ctx.theme;
    const ui_core::Response resp = ctx.interact(ctx.widget_id(id), r);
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
    if (ctx.input.has_key(input::kKeyEscape)) return Command::Close;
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

    const bool any = !state.find.empty();
    const bool prev = button(ctx, "frPrev", "Prev", {px + 16, py + 140, 60, 28}, any);
    const bool next = button(ctx, "frNext", "Find Next", {px + 124, py + 140, 76, 28}, any);
    const bool replace = button(ctx, "frRepBtn", "Replace", {px + 208, py + 140, 76, 28}, any);
    const bool all = button(ctx, "frRepAll", "Replace All", {px + 292, py + 140, 76, 28}, any);
    const bool close = button(ctx, "frClose", "Close", {px + 292, py + 176, 76, 28}, true);
    if (!state.status.empty()) {
        ctx.draw.text({px + 16, py + 182, 268, 28}, state.status, t.color(5), 12.0f,
                      draw::kAlignLeft);
    }

    if (close) return Command::Close;
    if (all) return Command::ReplaceAll;
    if (replace) return Command::Replace;
    if (next) return Command::Next;
    if (prev) return Command::Prev;
    return from_enter;
}

void replace_active(App& app) {
    if (!app.find || app.find->find.empty()) return;
    const FindReplace& f = *app.find;
    Document& d = app.doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    const sheet_model::Cell* cell = sheet.cell(d.grid.anchor);
    if (cell && cell_matches(cell->value.edit_string(), f.find, f.match_case, f.whole_cell)) {
        d.record_undo_step();
        (void)replace_in_cell(sheet, d.grid.anchor, f.find, f.replace, f.match_case, f.whole_cell);
        d.modified = true;
        d.recalc();
    }
    app.find_step(true);
}

void replace_all(App& app) {
    if (!app.find || app.find->find.empty()) return;
    FindReplace& f = *app.find;
    Document& d = app.doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    const std::vector<Coord> found = matches(sheet, f.find, f.match_case, f.whole_cell);
    if (found.empty()) {
        f.status = "No matches";
        return;
    }
    d.record_undo_step();
    size_t count = 0;
    for (const Coord c : found) {
        if (replace_in_cell(sheet, c, f.find, f.replace, f.match_case, f.whole_cell)) ++count;
    }
    d.modified = true;
    d.recalc();
    f.status = std::to_string(count) + " replacement" + (count == 1 ? "" : "s");
}

void host(ui_core::Context& ctx, App& app) {
    if (!app.find) return;
    ctx.modal_active = true;
    const Command command = show(ctx, *app.find);
    ctx.modal_active = false;
    switch (command) {
        case Command::Nothing:
            return;
        case Command::Next:
        case Command::Prev:
            app.find_step(command == Command::Next);
            break;
        case Command::Replace:
            replace_active(app);
            break;
        case Command::ReplaceAll:
            replace_all(app);
            break;
        case Command::Close:
            app.find.reset();
            break;
    }
    ctx.repaint = true;
}

}  // namespace app::find
