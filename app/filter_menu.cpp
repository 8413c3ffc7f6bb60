#include "app/filter_menu.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "app/app.hpp"

namespace app {

namespace {

using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

constexpr float kRowH = 22.0f;

// The first table of the sheet holding the cell.
sheet_model::Table* table_at(sheet_model::Sheet& sheet, sheet_model::coord::Coord cell) {
    const auto it =
        std::ranges::find_if(sheet.tables, [&](const auto& t) { return t.contains(cell); });
    return it == sheet.tables.end() ? nullptr : &*it;
}

// A distinct value of the column as the list orders it: blanks first, then
// numbers (a formula by its last result) by value, then every other text by
// bytes.
struct Listed {
    int rank = 0;  // 0 blank, 1 number, 2 other text
    double number = 0;
    std::string text;
};

Listed listed(const sheet_model::value::CellValue& value) {
    std::string text = value.display_string();
    if (text.empty()) return {0, 0, std::move(text)};
    const sheet_model::value::CellValue result = value.is_formula() ? value.last_result() : value;
    if (result.is_number()) return {1, result.number_value(), std::move(text)};
    return {2, 0, std::move(text)};
}

// One checklist row; true when clicked.
bool check_row(ui_core::Context& ctx, float x, float y, std::string_view id,
               std::string_view caption, bool ticked, bool dimmed) {
    const auto& theme = ctx.theme;
    const Rect row{x + 1, y, kFilterMenuW - 2, kRowH};
    const auto r = ctx.interact(ctx.widget_id(id), row);
    if (r.hovered) ctx.draw.rect(row, theme.color(6));
    ctx.draw.border({x + 9, y + 5, 12, 12}, theme.color(4), 1.0f);
    if (ticked) ctx.draw.rect({x + 12, y + 8, 6, 6}, theme.color(7));
    ctx.draw.text({x + 29, y, 166, kRowH}, caption, theme.color(dimmed ? 5 : 4), 12.0f,
                  draw::kAlignLeft);
    return r.clicked;
}

bool text_button(ui_core::Context& ctx, Rect r, std::string_view id, std::string_view caption) {
    const auto& theme = ctx.theme;
    const auto b = ctx.interact(ctx.widget_id(id), r);
    const ui_core::Color rest = theme.dark ? rgba(0xFFFFFF, 0x0A) : rgba(0x000000, 0x0A);
    ctx.draw.rect(r, b.hovered ? theme.color(6) : rest);
    ctx.draw.border(r, theme.color(3), 1.0f);
    ctx.draw.text(r, caption, theme.color(4), 12.0f, draw::kAlignCenter);
    return b.clicked;
}

// Gives the column of the menu's cell the filter (none when empty) as one
// undo step, and hides the rows it matches.
void set_filter(App& app, const FilterMenuState& menu, std::set<std::string> hidden) {
    Document& doc = app.doc();
    auto& wb = doc.workbook;
    doc.record_undo_step();
    if (wb.active_index < wb.sheets.size()) {
        sheet_model::Sheet& sheet = wb.sheets[wb.active_index];
        if (sheet_model::Table* t = table_at(sheet, menu.cell)) {
            const uint32_t column = menu.cell.col - t->start.col;
            if (hidden.empty()) {
                t->filters.erase(column);
            } else {
                t->filters[column] = sheet_model::ColumnFilter{std::move(hidden)};
            }
        }
        sheet.apply_filters();
    }
    doc.modified = true;
    doc.recalc();
}

}  // namespace

float filter_menu_height(size_t entries) {
    return kRowH * static_cast<float>(std::min(entries, kFilterRows)) + 58.0f;
}

std::optional<FilterMenuState> filter_menu_for(const sheet_model::Sheet& sheet,
                                               sheet_model::coord::Coord cell,
                                               ui_core::input::Vec2 anchor) {
    const auto it =
        std::ranges::find_if(sheet.tables, [&](const auto& t) { return t.contains(cell); });
    if (it == sheet.tables.end()) return std::nullopt;
    const sheet_model::Table& t = *it;
    const uint32_t column = cell.col - t.start.col;
    const auto filter = t.filters.find(column);

    // Only stored cells are read: a data row without one is a blank.
    std::vector<Listed> texts;
    if (const auto rows = t.data_rows()) {
        const auto [first, last] = *rows;
        uint64_t stored = 0;
        sheet.cells.for_each_in({first, cell.col}, {last, cell.col}, [&](auto, const auto& c) {
            ++stored;
            texts.push_back(listed(c.value));
        });
        if (stored < uint64_t{last} - first + 1) texts.emplace_back();
    }
    // Distinct by text first (the filter holds texts), then in list order.
    std::ranges::sort(texts, {}, &Listed::text);
    const auto dup = std::ranges::unique(texts, {}, &Listed::text);
    texts.erase(dup.begin(), dup.end());
    std::ranges::sort(texts, [](const Listed& a, const Listed& b) {
        return std::tie(a.rank, a.number, a.text) < std::tie(b.rank, b.number, b.text);
    });

    FilterMenuState menu;
    menu.cell = cell;
    menu.anchor = anchor;
    menu.entries.reserve(texts.size());
    for (Listed& l : texts) {
        const bool hidden =
            filter != t.filters.end() && filter->second.hidden_values.contains(l.text);
        menu.entries.push_back({std::move(l.text), !hidden});
        if (hidden) ++menu.unticked;
    }
    return menu;
}

void show_filter_menu(ui_core::Context& ctx, App& app) {
    if (!app.filter_menu) return;
    FilterMenuState& menu = *app.filter_menu;
    const input::Input& in = ctx.input;
    const size_t count = menu.entries.size();
    const size_t n = std::min(count, kFilterRows);
    const float h = filter_menu_height(count);
    const float x = std::min(menu.anchor.x, std::max(ctx.screen_width - kFilterMenuW, 0.0f));
    const float y = std::min(menu.anchor.y, std::max(ctx.screen_height - h, 0.0f));
    const Rect box{x, y, kFilterMenuW, h};

    const size_t last_first = count - n;
    if (box.contains(in.pointer.x, in.pointer.y)) {
        if (in.scroll.y < 0) menu.scroll = std::min(menu.scroll + 1, last_first);
        if (in.scroll.y > 0 && menu.scroll > 0) --menu.scroll;
    }
    const size_t first = std::min(menu.scroll, last_first);

    ctx.modal_active = true;
    ctx.draw.rect(box, ctx.theme.color(1));
    ctx.draw.border(box, ctx.theme.color(3), 1.0f);
    const bool all = check_row(ctx, x, y + 4, "fltAll", "(Select All)", menu.unticked == 0, false);
    std::optional<size_t> row;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = first + k;
        const auto& e = menu.entries[i];
        const bool blank = e.text.empty();
        if (check_row(ctx, x, y + 4 + kRowH * static_cast<float>(k + 1),
                      "fltRow" + std::to_string(i), blank ? "(Blanks)" : std::string_view(e.text),
                      e.ticked, blank)) {
            row = i;
        }
    }
    const bool apply = text_button(ctx, {x + 8, y + h - 30, 88, 22}, "fltApply", "Apply");
    const bool clear = text_button(ctx, {x + 104, y + h - 30, 88, 22}, "fltClear", "Clear");
    ctx.modal_active = false;

    if (clear || apply) {
        const FilterMenuState done = std::move(menu);
        app.filter_menu.reset();
        std::set<std::string> hidden;
        if (apply) {
            for (const auto& e : done.entries) {
                if (!e.ticked) hidden.insert(hidden.end(), e.text);
            }
        }
        set_filter(app, done, std::move(hidden));
        ctx.repaint = true;
    } else if (row) {
        auto& e = menu.entries[*row];
        e.ticked = !e.ticked;
        if (e.ticked) {
            --menu.unticked;
        } else {
            ++menu.unticked;
        }
        ctx.repaint = true;
    } else if (all) {
        const bool tick = menu.unticked > 0;
        for (auto& e : menu.entries) e.ticked = tick;
        menu.unticked = tick ? 0 : count;
        ctx.repaint = true;
    } else if (in.has_key(input::kKeyEscape) ||
               (in.was_pressed(input::kButtonLeft) && !box.contains(in.pointer.x, in.pointer.y))) {
        app.filter_menu.reset();
    }
}

}  // namespace app
