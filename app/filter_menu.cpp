#include "app/filter_menu.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/app.hpp"
#include "app/menus/menus.hpp"
#include "sheet-model/radix_sort.hpp"

namespace app {

namespace {

using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;
namespace input = ui_core::input;

constexpr float kRowH = 22.0f;

// One checklist row of the menu: its check box and caption over a menu
// row; true when clicked. A dimmed caption (the blanks' entry) still ticks.
bool check_row(ui_core::Context& ctx, menus::Menu& m, float y, std::string_view id,
               std::string_view caption, bool ticked, bool dimmed) {
    const auto& theme = ctx.theme;
    const float x = m.box().x;
    const bool clicked = m.row(id, {x + 1, y, kFilterMenuW - 2, kRowH});
    ctx.draw.border({x + 9, y + 5, 12, 12}, theme.color(4), 1.0f);
    if (ticked) ctx.draw.rect({x + 12, y + 8, 6, 6}, theme.color(7));
    ctx.draw.text({x + 29, y, 166, kRowH}, caption, theme.color(dimmed ? 5 : 4), 12.0f,
                  draw::kAlignLeft);
    return clicked;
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
        if (sheet_model::Table* t = sheet.table_at(menu.cell)) {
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

namespace {

// A text gathered for the list: where it lies in the buffer, and its first
// eight bytes as a word read big-endian (zero past its end), so that
// comparing words orders texts as their bytes do as far as the words reach.
struct TextKey {
    uint64_t word = 0;
    size_t offset = 0;
    uint32_t length = 0;
    bool numeric = false;  // a number's text (a formula's number too)
    double number = 0;
};

uint64_t word_at(std::string_view text, size_t from) {
    if (from + 8 <= text.size()) {
        uint64_t w = 0;
        std::memcpy(&w, text.data() + from, 8);
        return std::byteswap(w);  // the first byte the most significant
    }
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = from + i;
        w = w << 8 | (at < text.size() ? static_cast<unsigned char>(text[at]) : 0U);
    }
    return w;
}

// Appends the text CellValue::display_string gives for the value of a
// stored cell (a formula's last result), without making a string of it.
void append_display(std::string& out, const sheet_model::value::CellValue& stored) {
    const auto show = [&](const sheet_model::value::CellValue& v) {
        if (v.is_text() || v.is_error()) {
            out += v.text_value();
        } else {
            out += v.display_string();  // short: a number, TRUE or FALSE
        }
    };
    if (stored.is_formula()) {
        show(stored.last_result());
    } else {
        show(stored);
    }
}

// Sorts the gathered texts ascending by bytes and keeps each text once. A
// radix sort by the first eight bytes does most of the work in a few passes
// over the keys (bytes all texts share cost none); texts alike that far are
// ordered by their next eight bytes, and compared whole only where those
// are alike too.
void sort_distinct(std::vector<TextKey>& keys, std::string_view buffer) {
    sheet_model::radix_sort(keys, [](const TextKey& k) { return k.word; });
    const auto text = [&](const TextKey& k) { return buffer.substr(k.offset, k.length); };
    for (auto run = keys.begin(); run != keys.end();) {
        const auto end = std::find_if(run + 1, keys.end(),
                                      [&](const TextKey& k) { return k.word != run->word; });
        if (end - run > 1) {
            std::sort(run, end, [&](const TextKey& a, const TextKey& b) {
                const uint64_t a2 = word_at(text(a), 8);
                const uint64_t b2 = word_at(text(b), 8);
                if (a2 != b2) return a2 < b2;
                return text(a) < text(b);
            });
        }
        run = end;
    }
    const auto dup = std::ranges::unique(keys, [&](const TextKey& a, const TextKey& b) {
        return a.word == b.word && text(a) == text(b);
    });
    keys.erase(dup.begin(), dup.end());
}

// From byte order to the list's order: the blank first (the empty text
// sorts first by bytes), then the numbers by value, then every other text
// still by bytes.
void in_list_order(std::vector<TextKey>& keys) {
    const auto filled = std::ranges::find_if(keys, [](const TextKey& k) { return k.length != 0; });
    const auto texts =
        std::stable_partition(filled, keys.end(), [](const TextKey& k) { return k.numeric; });
    std::stable_sort(filled, texts,
                     [](const TextKey& a, const TextKey& b) { return a.number < b.number; });
}

}  // namespace

std::optional<FilterMenuState> filter_menu_for(const sheet_model::Sheet& sheet,
                                               sheet_model::coord::Coord cell,
                                               ui_core::input::Vec2 anchor) {
    const sheet_model::Table* found = sheet.table_at(cell);
    if (!found) return std::nullopt;
    const sheet_model::Table& t = *found;
    const uint32_t column = cell.col - t.start.col;
    const auto filter = t.filters.find(column);

    // Every text goes into one buffer; the list's entries point into it.
    // Only stored cells are read: a data row without one is a blank.
    auto buffer = std::make_shared<std::string>();
    std::vector<TextKey> keys;
    const auto add = [&](size_t from, std::optional<double> number) {
        const std::string_view text = std::string_view(*buffer).substr(from);
        keys.push_back({word_at(text, 0), from, static_cast<uint32_t>(text.size()),
                        number.has_value(), number.value_or(0)});
    };
    if (const auto rows = t.data_rows()) {
        const auto [first, last] = *rows;
        // Room for a key a row and a short text each: the lists are not
        // grown and copied over and over, and room never written costs no
        // memory.
        const size_t count = size_t{last} - first + 2;
        keys.reserve(count);
        buffer->reserve(count * 16);
        uint64_t stored = 0;
        sheet.cells.for_each_in({first, cell.col}, {last, cell.col}, [&](auto, const auto& c) {
            ++stored;
            const size_t from = buffer->size();
            append_display(*buffer, c.value);
            const auto& v = c.value.is_formula() ? c.value.last_result() : c.value;
            add(from, v.is_number() ? std::optional(v.number_value()) : std::nullopt);
        });
        if (stored < uint64_t{last} - first + 1) add(buffer->size(), std::nullopt);
    }
    sort_distinct(keys, *buffer);
    in_list_order(keys);

    // The column's hidden texts, looked up without making a string of each
    // entry.
    std::unordered_set<std::string_view> hidden;
    if (filter != t.filters.end()) {
        for (const std::string& text : filter->second.hidden_values) hidden.insert(text);
    }
    FilterMenuState menu;
    menu.cell = cell;
    menu.anchor = anchor;
    menu.entries.reserve(keys.size());
    for (const TextKey& k : keys) {
        const std::string_view text = std::string_view(*buffer).substr(k.offset, k.length);
        const bool is_hidden = !hidden.empty() && hidden.contains(text);
        menu.entries.push_back({text, !is_hidden});
        if (is_hidden) ++menu.unticked;
    }
    menu.texts = std::move(buffer);
    return menu;
}

void show_filter_menu(ui_core::Context& ctx, App& app) {
    if (!app.filter_menu) return;
    FilterMenuState& menu = *app.filter_menu;
    const input::Input& in = ctx.input;
    const size_t count = menu.entries.size();
    const size_t n = std::min(count, kFilterRows);
    const float h = filter_menu_height(count);
    const Rect box = menus::place(ctx, menu.anchor, kFilterMenuW, h);

    const size_t last_first = count - n;
    if (box.contains(in.pointer.x, in.pointer.y)) {
        if (in.scroll.y < 0) menu.scroll = std::min(menu.scroll + 1, last_first);
        if (in.scroll.y > 0 && menu.scroll > 0) --menu.scroll;
    }
    const size_t first = std::min(menu.scroll, last_first);

    menus::Menu m(ctx, box);
    const float x = box.x;
    const float y = box.y;
    const bool all = check_row(ctx, m, y + 4, "fltAll", "(Select All)", menu.unticked == 0, false);
    std::optional<size_t> row;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = first + k;
        const auto& e = menu.entries[i];
        const bool blank = e.text.empty();
        if (check_row(ctx, m, y + 4 + kRowH * static_cast<float>(k + 1),
                      "fltRow" + std::to_string(i), blank ? "(Blanks)" : std::string_view(e.text),
                      e.ticked, blank)) {
            row = i;
        }
    }
    const bool apply = text_button(ctx, {x + 8, y + h - 30, 88, 22}, "fltApply", "Apply");
    const bool clear = text_button(ctx, {x + 104, y + h - 30, 88, 22}, "fltClear", "Clear");
    const bool dismissed = m.close();

    if (clear || apply) {
        const FilterMenuState done = std::move(menu);
        app.filter_menu.reset();
        std::set<std::string> hidden;
        if (apply) {
            for (const auto& e : done.entries) {
                if (!e.ticked) hidden.emplace_hint(hidden.end(), e.text);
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
    } else if (dismissed) {
        app.filter_menu.reset();
    }
}

}  // namespace app
