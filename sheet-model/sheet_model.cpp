#include "sheet-model/sheet_model.hpp"

#include <algorithm>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model {

// ---- cells ----

namespace {

// The number a cell shows through its format, if any.
std::optional<double> shown_number(const CellValue& v) {
    if (v.is_number()) return v.number_value();
    if (v.is_formula() && v.last_result().is_number()) return v.last_result().number_value();
    return std::nullopt;
}

}  // namespace

std::pair<std::string, std::optional<Rgb>> Cell::display_formatted() const {
    const auto x = shown_number(value);
    if (x && !format->number_format.is_general()) {
        return numfmt::format_value(format->number_format.code(), *x);
    }
    return {value.display_string(), std::nullopt};
}

std::string Cell::display_string() const {
    return display_formatted().first;
}

std::optional<std::pair<uint32_t, uint32_t>> Table::data_rows() const {
    const uint64_t first = uint64_t{start.row} + (header_row ? 1 : 0);
    const int64_t last = int64_t{end.row} - (totals_row ? 1 : 0);
    if (last < 0 || static_cast<int64_t>(first) > last) return std::nullopt;
    return std::pair{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

void Sheet::set(Coord c, Cell cell) {
    if (cell.is_blank()) {
        cells.erase(c);
    } else {
        cells.set(c, std::move(cell));
    }
}

CellValue Sheet::value(Coord c) const {
    const Cell* stored = cells.find(c);
    return stored ? stored->value : CellValue{};
}

CellFormat Sheet::format(Coord c) const {
    const Cell* stored = cells.find(c);
    return stored ? *stored->format : CellFormat{};
}

void Sheet::set_value(Coord c, CellValue v) {
    // One search for the stored cell and the store.
    cells.update(c, [&](const Cell* stored) -> std::optional<Cell> {
        Cell cell{std::move(v), stored ? stored->format : FormatRef{}, {}};
        if (cell.is_blank()) return std::nullopt;
        return cell;
    });
}

void Sheet::set_value_rich(Coord c, CellValue v, std::vector<TextRun> runs) {
    const Cell* stored = cells.find(c);
    FormatRef f = stored ? stored->format : FormatRef{};
    RunList kept;
    if (v.is_text()) kept = richtext::kept_for(std::move(runs), v.text_value(), *f);
    set(c, Cell{std::move(v), std::move(f), std::move(kept)});
}

void Sheet::set_format(Coord c, CellFormat f) {
    const Cell* stored = cells.find(c);
    Cell cell = stored ? *stored : Cell{};
    if (!cell.runs.empty()) {
        auto& runs = cell.runs.edit();
        richtext::mirror_format_change(runs, *cell.format, f);
        richtext::simplify(runs, f);
        if (runs.empty()) cell.runs.clear();
    }
    cell.format = std::move(f);
    set(c, std::move(cell));
}

void Sheet::set_formula_cache(Coord c, CellValue result) {
    // One lookup; a cell that is no formula leaves its block shared.
    Cell* stored = cells.find_mut_if(c, [](const Cell& cell) { return cell.value.is_formula(); });
    if (stored) stored->value.set_last_result(std::move(result));
}

void Sheet::set_note(Coord c, Note n) {
    if (unicode::is_blank(n.text)) {
        notes.erase(c);
    } else {
        notes.set(c, std::move(n));
    }
}

const Table* Sheet::table_at(Coord c) const {
    for (const auto& t : tables) {
        if (t.contains(c)) return &t;
    }
    return nullptr;
}

void Sheet::add_merge(std::pair<Coord, Coord> range) {
    const auto [a, b] = range;
    if (a == b) return;
    std::erase_if(merges, [&](const std::pair<Coord, Coord>& m) {
        return m.first.row <= b.row && a.row <= m.second.row && m.first.col <= b.col &&
               a.col <= m.second.col;
    });
    merges.push_back(range);
}

// ---- workbook ----

Workbook::Workbook() : styles(default_styles()) {
    sheets.emplace_back("Sheet1");
}

std::map<std::string, style::CellStyle> default_styles() {
    std::map<std::string, style::CellStyle> out;
    for (auto& s : style::builtin_styles()) {
        std::string key = s.name;
        out.emplace(std::move(key), std::move(s));
    }
    return out;
}

bool is_valid_name(std::string_view text) {
    if (text.empty() || text.size() > 255) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const char32_t c = unicode::next_code_point(text, pos);
        const bool ok = unicode::is_alphabetic(c) || c == U'_' ||
                        (!first && (unicode::is_numeric(c) || c == U'.'));
        if (!ok) return false;
        first = false;
    }
    return !Coord::parse_a1(text).has_value();
}

bool Workbook::define_name(std::string_view name, size_t sheet, Coord a, Coord b) {
    if (!is_valid_name(name) || sheet >= sheets.size()) return false;
    const Coord start{std::min(a.row, b.row), std::min(a.col, b.col)};
    const Coord end{std::max(a.row, b.row), std::max(a.col, b.col)};
    names.insert_or_assign(unicode::to_upper(name),
                           NamedRange{std::string(name), sheet, start, end});
    return true;
}

std::vector<size_t> Workbook::visible_sheets() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (!sheets[i].hidden) out.push_back(i);
    }
    return out;
}

bool Workbook::hide_sheet(size_t index) {
    if (index >= sheets.size() || sheets[index].hidden) return false;
    if (visible_sheets().size() <= 1) return false;
    sheets[index].hidden = true;
    if (active_index == index) {
        for (size_t i = index + 1; i < sheets.size(); ++i) {
            if (!sheets[i].hidden) {
                active_index = i;
                return true;
            }
        }
        for (size_t i = index; i-- > 0;) {
            if (!sheets[i].hidden) {
                active_index = i;
                return true;
            }
        }
    }
    return true;
}

void Workbook::move_sheet(size_t from, size_t to) {
    if (from == to || from >= sheets.size() || to >= sheets.size()) return;
    const size_t a = std::min(active_index, sheets.size() - 1);
    Sheet moving = std::move(sheets[from]);
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(from));
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
    if (a == from)
        active_index = to;
    else if (from < a && a <= to)
        active_index = a - 1;
    else if (to <= a && a < from)
        active_index = a + 1;
    else
        active_index = a;
}

void Workbook::insert_sheet(size_t index, Sheet sheet) {
    const size_t pos = std::min(index, sheets.size());
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(pos), std::move(sheet));
    if (active_index >= pos) ++active_index;
}

Sheet& Workbook::active() {
    return sheets[std::min(active_index, sheets.size() - 1)];
}
const Sheet& Workbook::active() const {
    return sheets[std::min(active_index, sheets.size() - 1)];
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char ch) {
            return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string Workbook::unique_table_name() const {
    for (uint64_t n = 1;; ++n) {
        const std::string candidate = "Table" + std::to_string(n);
        bool taken = false;
        for (const auto& sheet : sheets) {
            for (const auto& t : sheet.tables) taken = taken || ascii_iequal(t.name, candidate);
        }
        if (!taken) return candidate;
    }
}

}  // namespace sheet_model
