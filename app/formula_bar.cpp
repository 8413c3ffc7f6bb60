#include "app/formula_bar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/grid/editor.hpp"
#include "app/ribbon/ribbon.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace app::formula_bar {
namespace {

using sheet_model::coord::Coord;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;
namespace unicode = sheet_model::unicode;

// The bands keep these colours in both palettes.
constexpr ui_core::Color kStripFill = rgba(0x2B2F38);
constexpr ui_core::Color kScrollIdle = rgba(0x303642);
constexpr ui_core::Color kScrollHover = rgba(0x3A414F);
constexpr ui_core::Color kScrollText = rgba(0xE6EAF2);
constexpr ui_core::Color kBarFill = rgba(0xEAECF0);
constexpr ui_core::Color kBarLine = rgba(0xCFD4DE);
constexpr ui_core::Color kBoxFill = rgba(0xFFFFFF);
constexpr ui_core::Color kBoxLine = rgba(0xC0C6D0);
constexpr ui_core::Color kBoxEditing = rgba(0x2A63D0);
constexpr ui_core::Color kNameText = rgba(0x22262E);
constexpr ui_core::Color kFxText = rgba(0x7A8395);
constexpr ui_core::Color kFormulaText = rgba(0x111111);
constexpr ui_core::Color kSelection = rgba(0xB6CAF0);

constexpr float kStripWidth = 54.0f;
constexpr float kScrollStep = 80.0f;
constexpr float kFormulaSize = 13.0f;
constexpr float kTextX = 140.0f;  // the formula text's left edge

const sheet_model::Sheet* active_sheet(const Document& d) {
    const auto& sheets = d.workbook.sheets;
    if (sheets.empty()) return nullptr;
    return &sheets[std::min(d.workbook.active_index, sheets.size() - 1)];
}

std::optional<ribbon::TableInfo> table_info(const App& app) {
    const auto t = app.active_table();
    if (!t) return std::nullopt;
    return ribbon::TableInfo{t->name, t->header_row, t->totals_row};
}

// The defined name on the active sheet covering exactly the current range:
// the first in the order of the names' upper-cased keys.
const sheet_model::NamedRange* name_of_range(const Document& d) {
    const grid::Bounds b = grid::bounds_of(d.grid.current());
    for (const auto& [key, n] : d.workbook.names) {
        if (n.sheet == d.workbook.active_index && n.start == Coord{b.top, b.left} &&
            n.end == Coord{b.bottom, b.right}) {
            return &n;
        }
    }
    return nullptr;
}

void select_range(grid::GridState& g, Coord first, Coord last) {
    g.anchor = first;
    g.cursor = last;
    g.kind = grid::SelKind::Cells;
    g.extra_ranges.clear();
}

// Goes to a defined name, else to an address (the grid's next frame scrolls
// its first cell into view), else defines the text as a new name for the
// current range.
void commit_name_box(App& app, std::string_view typed) {
    const std::string_view text = unicode::trim(typed);
    if (text.empty()) return;
    Document& d = app.doc();
    auto& wb = d.workbook;
    if (const auto it = wb.names.find(unicode::to_upper(text)); it != wb.names.end()) {
        const sheet_model::NamedRange& n = it->second;
        if (n.sheet >= wb.sheets.size()) return;
        wb.active_index = n.sheet;
        d.grid.sheet = n.sheet;
        select_range(d.grid, n.start, n.end);
        d.grid.scroll_to = n.start;
        return;
    }
    if (const auto cell = Coord::parse_a1(text)) {
        select_range(d.grid, *cell, *cell);
        d.grid.scroll_to = *cell;
        return;
    }
    const grid::Bounds b = grid::bounds_of(d.grid.current());
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    if (d.grid.kind != grid::SelKind::Cells || b.bottom == kMax || b.right == kMax) return;
    // A refused name leaves this step, which restores the unchanged workbook.
    app.bounded("name these cells", [&] {
        d.record_undo_step();
        if (wb.define_name(text, wb.active_index, {b.top, b.left}, {b.bottom, b.right})) {
            d.modified = true;
            d.recalc();
        }
    });
}

// The name box's typing of one frame: printable characters appended,
// Backspace removing the last one, Enter committing, Escape dropping it.
void edit_name_box(App& app, const input::Input& in) {
    std::string& text = *app.name_box_edit;
    for (size_t pos = 0; pos < in.text.size();) {
        const char32_t c = unicode::next_code_point(in.text, pos);
        if (unicode::is_control(c)) continue;
        unicode::append_utf8(text, c);
    }
    if (in.has_key(input::kKeyBackspace)) unicode::pop_char(text);
    if (in.has_key(input::kKeyEnter)) {
        const std::string typed = std::move(text);
        app.name_box_edit.reset();
        commit_name_box(app, typed);
    } else if (in.has_key(input::kKeyEscape)) {
        app.name_box_edit.reset();
    }
}

// The bar's texts show on one line, as a single-line field shows them: a
// character that would start a new line (a cell of several lines, such as a
// script's source) is drawn as white space. Each takes the place of one of
// the same byte length, so that the caret, the selection and a click keep
// the offsets they have in the cell's text.
std::string on_one_line(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char& c = text[i];
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = ' ';
        } else if (c == '\xC2' && next(1) == 0x85) {
            text[i + 1] = '\xA0';  // next line: a no-break space
        } else if (c == '\xE2' && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            text[i + 2] = '\x82';  // line or paragraph separator: an en space
        }
    }
    return text;
}

draw::TextCmd plain_text(Rect rect, std::string text, ui_core::Color color, float size,
                         std::uint8_t align) {
    draw::TextCmd cmd;
    cmd.text = std::move(text);
    cmd.rect = rect;
    cmd.color = color;
    cmd.size = size;
    cmd.align = align;
    return cmd;
}

}  // namespace

std::optional<ribbon::RibbonAction> ribbon_band(ui_core::Context& ctx, App& app) {
    ScreenLayout& l = app.layout;
    const float t = l.ribbon_tabs_height;
    const float b = l.ribbon_height;
    const float w = ctx.screen_width;
    const input::Input& in = ctx.input;
    if (in.pointer.y >= t && in.pointer.y < t + b) l.ribbon_scroll -= in.scroll.x + in.scroll.y;

    const std::optional<ribbon::TableInfo> table = table_info(app);
    if (app.ribbon_tab == ribbon::RibbonTab::Table && !table) {
        app.ribbon_tab = ribbon::RibbonTab::Home;
    }
    // Once the groups overflow, the strip covers the body's right end: the
    // scroll goes far enough to bring the last group out from under it.
    const float content = ribbon::content_width(app.ribbon_tab, table);
    const bool overflow = content > w;
    const float largest = overflow ? content - (w - kStripWidth) : 0.0f;
    const Rect strip{w - kStripWidth, t, kStripWidth, b};

    const Document& d = app.doc();
    const sheet_model::Sheet* sheet = active_sheet(d);
    const sheet_model::format::CellFormat format =
        sheet ? sheet->format(d.grid.anchor) : sheet_model::format::CellFormat{};
    // The strip covers the ribbon's right end: what lies under it must not
    // see the pointer there, neither hover nor a press.
    const input::Vec2 pointer = ctx.input.pointer;
    const bool under_strip = overflow && strip.contains(pointer.x, pointer.y);
    if (under_strip) ctx.input.pointer = {-1e9f, -1e9f};
    ribbon::Shown shown = ribbon::show(ctx, {.tab = app.ribbon_tab,
                                             .format = format,
                                             .gridlines = d.grid.gridlines,
                                             .spell_check = d.grid.spell_check,
                                             .zoom_percent = grid::zoom_percent(d.grid.zoom),
                                             .width = w,
                                             .tabs_height = t,
                                             .body_height = b,
                                             .scroll = l.ribbon_scroll,
                                             .painter_armed = app.format_painter.has_value(),
                                             .table = table});
    ctx.input.pointer = pointer;

    l.ribbon_scroll = std::min(largest, std::max(0.0f, l.ribbon_scroll));
    if (!overflow) return std::move(shown.action);

    ctx.draw.rect(strip, kStripFill);
    const float y = t + (b - 22) / 2;
    const auto scroll_button = [&](std::string_view id, float x, std::string_view arrow) {
        const ui_core::Response r = ctx.interact(ctx.widget_id(id), {x, y, 22, 22});
        ctx.draw.rect(r.rect, r.hovered ? kScrollHover : kScrollIdle);
        ctx.draw.push(plain_text(r.rect, std::string(arrow), kScrollText, 15, draw::kAlignCenter));
        return r.clicked;
    };
    if (scroll_button("rbScrollL", w - 50, "\u2039")) {
        l.ribbon_scroll = std::min(largest, std::max(0.0f, l.ribbon_scroll - kScrollStep));
    }
    if (scroll_button("rbScrollR", w - 26, "\u203A")) {
        l.ribbon_scroll = std::min(largest, std::max(0.0f, l.ribbon_scroll + kScrollStep));
    }
    if (in.was_pressed(input::kButtonLeft) && under_strip) return std::nullopt;
    return std::move(shown.action);
}

std::optional<FieldClick> show(ui_core::Context& ctx, App& app) {
    const ScreenLayout& l = app.layout;
    const float top = l.formula_bar_top();
    const float h = l.formula_bar_height;
    const float w = ctx.screen_width;
    ctx.draw.rect({0, top, w, h}, kBarFill);
    ctx.draw.rect({0, top + h - 1, w, 1}, kBarLine);

    if (app.name_box_edit) edit_name_box(app, ctx.input);

    // The name box.
    Document& d = app.doc();
    const Rect name_rect{6, top + 3, 96, h - 6};
    const ui_core::Response name = ctx.interact(ctx.widget_id("formula_bar_name"), name_rect);
    ctx.draw.rect(name_rect, kBoxFill);
    ctx.draw.border(name_rect, app.name_box_edit ? kBoxEditing : kBoxLine, 1);
    draw::TextCmd label;
    if (app.name_box_edit) {
        label = plain_text(name_rect, on_one_line(*app.name_box_edit), kNameText, 12,
                           draw::kAlignCenter);
        label.caret = app.name_box_edit->size();
        label.measure = true;
    } else {
        const sheet_model::NamedRange* n = name_of_range(d);
        label = plain_text(name_rect, n ? n->name : d.grid.selection_label(), kNameText, 12,
                           draw::kAlignCenter);
    }
    ctx.draw.push(std::move(label));
    if (name.clicked && !app.name_box_edit) app.name_box_edit.emplace();

    draw::TextCmd fx = plain_text({108, top, 22, h}, "fx", kFxText, 12, draw::kAlignCenter);
    fx.italic = true;
    ctx.draw.push(std::move(fx));

    // The formula field.
    const float fw = w - 140 > 10 ? w - 140 : 10;
    const Rect field{134, top + 3, fw, h - 6};
    const ui_core::Response f = ctx.interact(ctx.widget_id("formula_bar_field"), field);
    ctx.draw.rect(field, kBoxFill);
    ctx.draw.border(field, kBoxLine, 1);
    const Rect text_rect{kTextX, top + 3, fw - 12, h - 6};
    // Only the first characters that can show in the field are laid out (the
    // field does not scroll sideways): a cell of a million characters costs
    // what the field shows.
    const std::size_t shown = grid::chars_within(text_rect.w, kFormulaSize);
    std::string text;
    if (const auto& e = d.grid.editing) {
        text = on_one_line(std::string(unicode::prefix_chars(e->text, shown)));
        const std::uint64_t key =
            draw::text_key_rich(text, false, false, std::nullopt, kFormulaSize, {});
        if (e->sel_anchor && *e->sel_anchor != e->caret) {
            // An end out of view is the view's end.
            const auto x_of = [&](std::size_t byte) {
                return ctx.text_boundary_x(key, std::min(byte, text.size()));
            };
            const auto x0 = x_of(std::min(*e->sel_anchor, e->caret));
            const auto x1 = x_of(std::max(*e->sel_anchor, e->caret));
            if (x0 && x1) {
                ctx.draw.rect({kTextX + *x0, top + 6, std::max(*x1 - *x0, 1.0f), 14}, kSelection);
            }
        }
        draw::TextCmd cmd =
            plain_text(text_rect, text, kFormulaText, kFormulaSize, draw::kAlignLeft);
        if (e->caret <= text.size()) cmd.caret = e->caret;
        cmd.measure = true;
        ctx.draw.push(std::move(cmd));
    } else {
        const sheet_model::Sheet* sheet = active_sheet(d);
        const sheet_model::Cell* cell = sheet ? sheet->cell(d.grid.anchor) : nullptr;
        if (cell) {
            text =
                on_one_line(std::string(unicode::prefix_chars(cell->value.edit_string(), shown)));
        }
        ctx.draw.text_hit(text_rect, text, kFormulaText);
    }
    if (!f.clicked) return std::nullopt;

    FieldClick click;
    const std::uint64_t key =
        draw::text_key_rich(text, false, false, std::nullopt, kFormulaSize, {});
    if (ctx.find_text_metrics(key))
        click.caret = ctx.text_boundary_near(key, ctx.input.pointer.x - kTextX).value_or(0);
    return click;
}

void open_editor(App& app, const FieldClick& click) {
    Document& d = app.doc();
    auto& wb = d.workbook;
    if (!d.grid.editing && wb.active_index < wb.sheets.size()) {
        grid::begin_edit(d.grid, wb.sheets[wb.active_index], std::nullopt);
    }
    if (!d.grid.editing || !click.caret) return;
    grid::Editing& e = *d.grid.editing;
    e.caret = unicode::floor_boundary(e.text, std::min(*click.caret, e.text.size()));
    e.sel_anchor.reset();
    e.pointing.reset();
}

}  // namespace app::formula_bar
