#include "app/filter_menu.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/menus/menus.hpp"
#include "sheet-model/huge_pages.hpp"
#include "sheet-model/work_pool.hpp"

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
    app.bounded("filter the table", [&] {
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
    });
}

}  // namespace

float filter_menu_height(size_t entries) {
    return kRowH * static_cast<float>(std::min(entries, kFilterRows)) + 58.0f;
}

namespace {

// A text gathered for the list: where it lies in the buffer, and its first
// sixteen bytes as two words read big-endian (zero past its end), so that
// comparing words orders texts as their bytes do as far as the words reach.
// Left uninitialised when made: a million are written before any is read.
struct TextKey {
    uint64_t word;
    uint64_t word2;
    size_t offset;
    uint32_t length;
};

// A number gathered for the list (a formula's number too): its value as a
// word that orders as the values do, and where its text lies.
struct NumberKey {
    uint64_t order;
    size_t offset;
    uint32_t length;
};

// Room for `count` keys, written before they are read: not cleared, and
// marked for huge pages (see huge_pages.hpp).
template <class K>
std::unique_ptr<K[]> fresh_keys(size_t count) {
    auto keys = std::make_unique_for_overwrite<K[]>(count);
    sheet_model::advise_huge_pages(keys.get(), count * sizeof(K));
    return keys;
}

// A vector of `count` keys to be overwritten, marked for huge pages.
template <class K>
std::vector<K> fresh_vector(size_t count) {
    std::vector<K> out;
    sheet_model::reserve_huge(out, count);
    out.resize(count);
    return out;
}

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

// Negative numbers with their bits flipped, positive ones with the sign bit
// set: the words then order as the values do (-0 just below 0).
uint64_t ordered_bits(double x) {
    const auto bits = std::bit_cast<uint64_t>(x);
    return bits >> 63 != 0 ? ~bits : bits | uint64_t{1} << 63;
}

// The display texts of one stretch of the column's rows, each kept in its
// own buffer so that stretches are gathered on several threads at once.
struct Gathered {
    std::string buffer;
    // Room for a key a row, each stretch in its own part of storage all
    // stretches share.
    TextKey* texts = nullptr;
    size_t text_count = 0;
    NumberKey* numbers = nullptr;
    size_t number_count = 0;
    uint64_t stored = 0;
    bool blank = false;  // a stored cell showing nothing
};

// Gathers the display texts of the stored cells of rows [from, to] in
// column `col`, as CellValue::display_string gives them for the value (a
// formula's last result), without making a string of each text.
void gather(const sheet_model::Sheet& sheet, uint32_t col, uint32_t from, uint32_t to,
            Gathered& out) {
    // Room for every row as a text or a number with a short text: nothing
    // grown and copied over and over, and room never written costs no
    // memory.
    out.buffer.reserve((size_t{to} - from + 1) * 16);
    const auto add = [&](const sheet_model::value::CellValue& v) {
        const size_t at = out.buffer.size();
        if (v.is_text() || v.is_error()) {
            out.buffer += v.text_value();
        } else if (v.is_number()) {
            out.buffer += sheet_model::value::general_text(v.number_value());
            out.numbers[out.number_count++] = {ordered_bits(v.number_value()), at,
                                               static_cast<uint32_t>(out.buffer.size() - at)};
            return;
        } else {
            out.buffer += v.display_string();  // TRUE, FALSE or nothing
        }
        const std::string_view text = std::string_view(out.buffer).substr(at);
        if (text.empty()) {
            out.blank = true;
            return;
        }
        out.texts[out.text_count++] = {word_at(text, 0), word_at(text, 8), at,
                                       static_cast<uint32_t>(text.size())};
    };
    sheet.cells.for_each_in({from, col}, {to, col}, [&](auto, const sheet_model::Cell& c) {
        ++out.stored;
        // A value read where it is stored: a copy would count its text's
        // block up and down.
        if (c.value.is_formula()) {
            add(c.value.last_result());
        } else {
            add(c.value);
        }
    });
}

// Keys worth handing to another thread.
constexpr size_t kKeysPerTask = size_t{1} << 15;

// Texts in byte order: by their first sixteen bytes as words, then whole.
struct TextOrder {
    std::string_view buffer;
    [[nodiscard]] std::string_view text(const TextKey& k) const {
        return buffer.substr(k.offset, k.length);
    }
    bool operator()(const TextKey& a, const TextKey& b) const {
        if (a.word != b.word) return a.word < b.word;
        if (a.word2 != b.word2) return a.word2 < b.word2;
        return text(a) < text(b);
    }
    [[nodiscard]] bool same(const TextKey& a, const TextKey& b) const {
        return a.word == b.word && a.word2 == b.word2 && text(a) == text(b);
    }
};

// Bits of a key's word that pick its bucket when keys are spread over
// buckets for sorting.
constexpr int kBucketBits = 16;

// The keys of every list in one, sorted by `less`, which must order keys as
// their words (word_of) do where the words differ. The keys are spread over
// buckets by the highest bits in which their words differ (bits all words
// share pick nothing), each list's keys placed on its own thread, and the
// buckets are then sorted on the work pool: a million keys cost one pass
// over memory and the sorting of small buckets, spread over the threads.
template <class K, class WordOf, class Less>
std::vector<K> sort_lists(const std::vector<std::span<K>>& lists, const WordOf& word_of,
                          const Less& less) {
    auto& pool = sheet_model::WorkPool::shared();
    uint64_t all_ones = ~uint64_t{0};
    uint64_t any_ones = 0;
    size_t total = 0;
    for (const auto& list : lists) {
        for (const K& k : list) {
            all_ones &= word_of(k);
            any_ones |= word_of(k);
        }
        total += list.size();
    }
    const uint64_t differ = all_ones ^ any_ones;
    const int high = differ == 0 ? 0 : 63 - std::countl_zero(differ);
    const int shift = std::max(0, high - (kBucketBits - 1));
    constexpr size_t kBuckets = size_t{1} << kBucketBits;
    const auto bucket = [&](const K& k) { return (word_of(k) >> shift) & (kBuckets - 1); };

    // Where each list's keys of each bucket start in the result.
    std::vector<std::vector<uint32_t>> at(lists.size(), std::vector<uint32_t>(kBuckets, 0));
    pool.run(lists.size(), [&](size_t l) {
        for (const K& k : lists[l]) ++at[l][bucket(k)];
    });
    std::vector<size_t> bucket_start(kBuckets + 1, 0);
    size_t next = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
        bucket_start[b] = next;
        for (auto& counts : at) next += std::exchange(counts[b], static_cast<uint32_t>(next));
    }
    bucket_start[kBuckets] = next;
    std::vector<K> out = fresh_vector<K>(total);
    pool.run(lists.size(), [&](size_t l) {
        for (const K& k : lists[l]) out[at[l][bucket(k)]++] = k;
    });

    // Runs of whole buckets of about kKeysPerTask keys each.
    std::vector<size_t> firsts{0};
    for (size_t b = 0; b < kBuckets; ++b) {
        if (bucket_start[b + 1] - bucket_start[firsts.back()] >= kKeysPerTask)
            firsts.push_back(b + 1);
    }
    if (firsts.back() != kBuckets) firsts.push_back(kBuckets);
    pool.run(firsts.size() - 1, [&](size_t t) {
        for (size_t b = firsts[t]; b < firsts[t + 1]; ++b) {
            const auto from = out.begin() + static_cast<std::ptrdiff_t>(bucket_start[b]);
            const auto to = out.begin() + static_cast<std::ptrdiff_t>(bucket_start[b + 1]);
            if (to - from > 1) std::sort(from, to, less);
        }
    });
    return out;
}

// Columns with fewer data rows are gathered on the calling thread alone.
constexpr uint64_t kRowsPerStretch = uint64_t{1} << 16;

}  // namespace

std::optional<FilterMenuState> filter_menu_for(const sheet_model::Sheet& sheet,
                                               sheet_model::coord::Coord cell,
                                               ui_core::input::Vec2 anchor) {
    const sheet_model::Table* found = sheet.table_at(cell);
    if (!found) return std::nullopt;
    const sheet_model::Table& t = *found;
    const uint32_t column = cell.col - t.start.col;
    const auto filter = t.filters.find(column);

    // Only stored cells are read: a data row without one is a blank. Long
    // columns are split into stretches of rows gathered on the work pool
    // (formatting a million numbers takes most of the time on one thread),
    // and their keys are then sorted together.
    auto buffer = std::make_shared<std::string>();
    std::vector<TextKey> texts;
    std::vector<NumberKey> numbers;
    bool blank = false;
    if (const auto rows = t.data_rows()) {
        const auto [first, last] = *rows;
        const uint64_t count = uint64_t{last} - first + 1;
        auto& pool = sheet_model::WorkPool::shared();
        const uint64_t stretches =
            std::clamp<uint64_t>(count / kRowsPerStretch, 1, 2 * pool.threads());
        std::vector<Gathered> parts(stretches);
        const auto text_room = fresh_keys<TextKey>(count);
        const auto number_room = fresh_keys<NumberKey>(count);
        const auto start_of = [&](size_t k) { return count * k / stretches; };
        const auto gather_part = [&](size_t k) {
            Gathered& g = parts[k];
            g.texts = text_room.get() + start_of(k);
            g.numbers = number_room.get() + start_of(k);
            gather(sheet, cell.col, static_cast<uint32_t>(first + start_of(k)),
                   static_cast<uint32_t>(first + start_of(k + 1) - 1), g);
        };
        pool.run(parts.size(), gather_part);

        // One buffer for every text, each stretch's keys moved to where its
        // texts land.
        std::vector<size_t> base(parts.size() + 1, 0);
        uint64_t stored = 0;
        for (size_t k = 0; k < parts.size(); ++k) {
            base[k + 1] = base[k] + parts[k].buffer.size();
            stored += parts[k].stored;
            blank = blank || parts[k].blank;
        }
        blank = blank || stored < count;
        buffer->reserve(base.back());
        sheet_model::advise_huge_pages(buffer->data(), base.back());
        buffer->resize(base.back());
        std::vector<std::span<TextKey>> text_lists;
        std::vector<std::span<NumberKey>> number_lists;
        for (const Gathered& g : parts) {
            text_lists.emplace_back(g.texts, g.text_count);
            number_lists.emplace_back(g.numbers, g.number_count);
        }
        const auto place = [&](size_t k) {
            Gathered& g = parts[k];
            std::memcpy(buffer->data() + base[k], g.buffer.data(), g.buffer.size());
            for (TextKey& key : text_lists[k]) key.offset += base[k];
            for (NumberKey& key : number_lists[k]) key.offset += base[k];
            g.buffer = {};
        };
        pool.run(parts.size(), place);
        const std::string_view all(*buffer);
        const TextOrder text_order{all};
        texts = sort_lists(
            text_lists, [](const TextKey& k) { return k.word; }, text_order);
        const auto dup_text = std::ranges::unique(
            texts, [&](const TextKey& a, const TextKey& b) { return text_order.same(a, b); });
        texts.erase(dup_text.begin(), dup_text.end());
        // Rounding to the shown digits never reorders values, so numbers
        // showing the same text lie side by side.
        numbers = sort_lists(
            number_lists, [](const NumberKey& k) { return k.order; },
            [](const NumberKey& a, const NumberKey& b) { return a.order < b.order; });
        const auto dup_number =
            std::ranges::unique(numbers, [&](const NumberKey& a, const NumberKey& b) {
                return all.substr(a.offset, a.length) == all.substr(b.offset, b.length);
            });
        numbers.erase(dup_number.begin(), dup_number.end());
    }
    const std::string_view all(*buffer);
    // A text that reads like a number is listed once, among the numbers.
    if (!numbers.empty() && !texts.empty()) {
        std::unordered_set<std::string_view> shown;
        for (const NumberKey& k : numbers) shown.insert(all.substr(k.offset, k.length));
        std::erase_if(texts, [&](const TextKey& k) {
            return shown.contains(all.substr(k.offset, k.length));
        });
    }

    // The column's hidden texts, looked up without making a string of each
    // entry.
    std::unordered_set<std::string_view> hidden;
    if (filter != t.filters.end()) {
        for (const std::string& text : filter->second.hidden_values) hidden.insert(text);
    }
    FilterMenuState menu;
    menu.cell = cell;
    menu.anchor = anchor;
    const size_t listed = blank + numbers.size() + texts.size();
    sheet_model::reserve_huge(menu.entries, listed);
    // The list's order: the blank first, then the numbers by value, then
    // every other text by bytes.
    const auto add = [&](std::string_view text) {
        const bool is_hidden = !hidden.empty() && hidden.contains(text);
        menu.entries.push_back({text, !is_hidden});
        if (is_hidden) ++menu.unticked;
    };
    if (blank) add(all.substr(0, 0));
    for (const NumberKey& k : numbers) add(all.substr(k.offset, k.length));
    for (const TextKey& k : texts) add(all.substr(k.offset, k.length));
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
