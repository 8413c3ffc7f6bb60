// A table part: the table's name, range and row flags, and its column
// filters as the file states them (the texts that stay shown), which are
// then turned into the texts the sheet model hides.
#include <algorithm>
#include <map>
#include <set>

#include "sheet-model/coord.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace {

// The longest column name kept from a file, in characters: what other
// programs accept for one, well within what a cell's text may hold. A file
// naming a column by a longer text has it named by its header cell instead,
// so that a small file cannot make every column's name cost a cell's worth
// to keep, compare and save.
constexpr size_t MAX_COLUMN_NAME_CHARS = 255;
static_assert(MAX_COLUMN_NAME_CHARS <= sheet_model::value::kMaxTextChars);

bool kept_name_length(std::string_view text) {
    return text.size() <= MAX_COLUMN_NAME_CHARS * 4 &&
           sheet_model::unicode::char_count(text) <= MAX_COLUMN_NAME_CHARS;
}

// "1" (around white space) or "true" in any letter case.
bool flag_text(std::string_view text) {
    if (detail::trim(text) == "1") return true;
    if (text.size() != 4) return false;
    for (size_t k = 0; k < 4; ++k) {
        if ((text[k] | 0x20) != "true"[k]) return false;
    }
    return true;
}

bool other_filter_kind(std::string_view local) {
    return local == "customFilters" || local == "customFilter" || local == "top10" ||
           local == "dynamicFilter" || local == "colorFilter" || local == "iconFilter" ||
           local == "dateGroupItem";
}

// "B7" or "$B$7" in form: letters, then digits, each optionally behind a
// "$", whatever their size.
bool reference_form(std::string_view text) {
    const std::string_view t = detail::trim(text);
    size_t i = t.starts_with('$') ? 1 : 0;
    const size_t letters = i;
    while (i < t.size() && ((t[i] | 0x20) >= 'a' && (t[i] | 0x20) <= 'z')) ++i;
    if (i == letters) return false;
    if (i < t.size() && t[i] == '$') ++i;
    const size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > digits && i == t.size();
}

}  // namespace

namespace {

Result<std::optional<ParsedTable>> read_table(xml::Reader& r) {
    std::optional<std::string> name, display_name, ref;
    ParsedTable out;
    auto& table = out.table;
    table.header_row = true;
    // A part without a table style names none.
    table.style_name.reset();
    // Per raw filter: whether the file gave it a list of values, and whether
    // anything else filters the column.
    std::vector<bool> has_list, has_other;
    auto fail = [](XlsxError e) -> Result<std::optional<ParsedTable>> {
        return std::unexpected(std::move(e));
    };
    while (true) {
        auto ev = r.next();
        if (!ev) return fail(std::move(ev.error()));
        if (*ev == xml::Event::Eof) break;
        if (*ev != xml::Event::Start && *ev != xml::Event::Empty) continue;
        const std::string_view local = r.local();
        if (local == "table") {
            for (auto [attr, target] : {std::pair{"displayName", &display_name},
                                        std::pair{"name", &name}, std::pair{"ref", &ref}}) {
                auto v = attr_str(r, attr);
                if (!v) return fail(std::move(v.error()));
                *target = std::move(*v);
            }
            auto header = attr_str(r, "headerRowCount");
            if (!header) return fail(std::move(header.error()));
            table.header_row = !(*header && detail::trim(**header) == "0");
            auto totals = attr_str(r, "totalsRowCount");
            if (!totals) return fail(std::move(totals.error()));
            const auto count = *totals ? parse_u32(detail::trim(**totals)) : std::nullopt;
            table.totals_row = count && *count > 0;
        } else if (local == "filterColumn") {
            auto id = attr_str(r, "colId");
            if (!id) return fail(std::move(id.error()));
            RawFilter f;
            f.col_id = *id ? parse_u32(detail::trim(**id)).value_or(0) : 0;
            out.filters.push_back(std::move(f));
            has_list.push_back(false);
            has_other.push_back(false);
        } else if (local == "filter") {
            auto v = attr_str(r, "val");
            if (!v) return fail(std::move(v.error()));
            if (*v && !out.filters.empty()) {
                auto& shown = out.filters.back().shown_values;
                if (shown.size() >= RecordCaps::filter_values) {
                    return fail(detail::too_many("a table part", RecordCaps::filter_values,
                                                 "shown values in one column filter"));
                }
                shown.push_back(detail::decoded(std::move(**v)));
            }
        } else if (local == "filters") {
            auto blank = attr_str(r, "blank");
            if (!blank) return fail(std::move(blank.error()));
            if (!out.filters.empty()) {
                has_list.back() = true;
                if (*blank) out.filters.back().blank = flag_text(**blank);
            }
        } else if (local == "tableColumn") {
            // No range is wider than the grid.
            if (table.column_names.size() >= sheet_model::coord::MAX_COLS) continue;
            auto column = attr_str(r, "name");
            if (!column) return fail(std::move(column.error()));
            std::string given = *column ? detail::decoded(std::move(**column)) : std::string();
            // Dropped with its buffer: a cleared string would keep it.
            if (!kept_name_length(given)) given = std::string();
            table.column_names.push_back({std::move(given), {}});
        } else if (other_filter_kind(local)) {
            if (!out.filters.empty()) has_other.back() = true;
        } else if (local == "tableStyleInfo") {
            auto style = attr_str(r, "name");
            if (!style) return fail(std::move(style.error()));
            table.style_name =
                *style ? std::optional(detail::decoded(std::move(**style))) : std::nullopt;
            for (auto [attr, target] : {std::pair{"showRowStripes", &table.banded_rows},
                                        std::pair{"showFirstColumn", &table.first_column},
                                        std::pair{"showLastColumn", &table.last_column},
                                        std::pair{"showColumnStripes", &table.banded_columns}}) {
                auto v = attr_str(r, attr);
                if (!v) return fail(std::move(v.error()));
                if (*v) *target = flag_text(**v);
            }
        }
    }
    for (size_t k = 0; k < out.filters.size(); ++k)
        out.filters[k].value_list = has_list[k] && !has_other[k];

    if (display_name) name = std::move(display_name);
    if (!name || !ref) return std::nullopt;
    const std::string_view range = *ref;
    const size_t colon = range.find(':');
    const std::string_view first = colon == std::string_view::npos ? range : range.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? range : range.substr(colon + 1);
    const auto a = Coord::parse_a1(first);
    const auto b = Coord::parse_a1(second);
    table.name = detail::decoded(std::move(*name));
    if ((!a || !b) && reference_form(first) && reference_form(second)) {
        out.outside_grid = detail::decoded(std::string(range));
        return std::optional<ParsedTable>(std::move(out));
    }
    if (!a || !b) return std::nullopt;
    // Corners written the other way round still make the same rectangle.
    table.start = Coord{std::min(a->row, b->row), std::min(a->col, b->col)};
    table.end = Coord{std::max(a->row, b->row), std::max(a->col, b->col)};
    // Names of columns the range does not have name nothing.
    const size_t width = size_t{table.end.col} - table.start.col + 1;
    if (table.column_names.size() > width) table.column_names.resize(width);
    return std::optional<ParsedTable>(std::move(out));
}

}  // namespace

Result<std::optional<ParsedTable>> parse_table(std::string_view text) {
    xml::Reader r(text);
    return read_table(r);
}

Result<std::optional<ParsedTable>> parse_table(Archive::PartStream& part) {
    xml::Reader r(part);
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    auto read = read_table(r);
    if (!read) {
        // A fault of the entry itself further on is the one to tell, as
        // when the part is inflated whole before it is read.
        if (auto rest = part.drain(); !rest) return std::unexpected(std::move(rest.error()));
    }
    return read;
}

void note_column_headers(sheet_model::Table& table, const sheet_model::Sheet& sheet) {
    for (size_t k = 0; k < table.column_names.size(); ++k) {
        sheet_model::Table::KeptName& kept = table.column_names[k];
        if (kept.name.empty()) continue;
        std::string header = sheet.header_text(table, static_cast<uint32_t>(k));
        // A header cell showing a text longer than a name may be names its
        // column itself: what it showed is not copied beside every name.
        if (kept_name_length(header)) {
            kept.header = std::move(header);
        } else {
            kept.name = std::string();
        }
    }
    // Names that the header cells give anyway (as in every file saved
    // here) are not kept: the cells say them.
    std::vector<sheet_model::Table::KeptName> kept = std::move(table.column_names);
    table.column_names.clear();
    const auto given = sheet.table_column_names(table);
    for (size_t k = 0; k < kept.size(); ++k) {
        if (!kept[k].name.empty() && kept[k].name != given[k]) {
            table.column_names = std::move(kept);
            return;
        }
    }
}

void convert_filters(sheet_model::Table& table, const std::vector<RawFilter>& filters,
                     const sheet_model::Sheet& sheet) {
    const int64_t first = int64_t{table.start.row} + (table.header_row ? 1 : 0);
    const int64_t last = std::max<int64_t>(int64_t{table.end.row} - (table.totals_row ? 1 : 0), 0);
    if (first > last) return;

    // The file lists the texts a column shows either as they were displayed,
    // that is with the cell's number format ("50%"), or as the value's own
    // display text ("0.5"), by which the sheet model hides. So each distinct
    // pair of the two is
    // gathered per filtered column, in one walk over the stored cells of the
    // data rows: a table over the whole grid with a filter on every column
    // costs its cells, not its rows times its columns. Other kinds of filter
    // cannot be stated as hidden texts; the rows the file marks hidden stay
    // hidden by themselves.
    struct ColumnTexts {
        std::map<std::string, std::set<std::string>> texts;  // formatted text -> value texts
        uint64_t stored = 0;
    };
    std::map<uint32_t, ColumnTexts> columns;
    uint32_t widest = 0;
    for (const RawFilter& f : filters) {
        if (!f.value_list || uint64_t{table.start.col} + f.col_id >= sheet_model::coord::MAX_COLS)
            continue;
        columns.try_emplace(f.col_id);
        widest = std::max(widest, f.col_id);
    }
    if (columns.empty()) return;
    const Coord from{static_cast<uint32_t>(first), table.start.col};
    const Coord to{static_cast<uint32_t>(last), table.start.col + widest};
    sheet.cells.for_each_in(from, to, [&](Coord at, const sheet_model::Cell& cell) {
        const auto it = columns.find(at.col - table.start.col);
        if (it == columns.end()) return;
        ++it->second.stored;
        it->second.texts[cell.display_string()].insert(cell.value.display_string());
    });
    const uint64_t rows = static_cast<uint64_t>(last - first + 1);
    for (auto& [offset, column] : columns) {
        // Rows without a cell show the blank text.
        if (column.stored < rows) column.texts[std::string()].insert(std::string());
    }

    // A later filter of the same column replaces an earlier one, unless it
    // hides nothing: so the last one that hides something decides.
    std::set<uint32_t> decided;
    for (auto f = filters.rbegin(); f != filters.rend(); ++f) {
        const auto it = columns.find(f->col_id);
        if (!f->value_list || it == columns.end() || decided.contains(f->col_id)) continue;
        const std::set<std::string_view> listed(f->shown_values.begin(), f->shown_values.end());
        // A text is shown when the file lists it, or lists the blank for it.
        const auto listed_text = [&](const std::string& text) {
            return text.empty() ? f->blank : listed.contains(text);
        };
        std::set<std::string> hide, keep;
        for (const auto& [formatted, values] : it->second.texts) {
            const bool formatted_shown = listed_text(formatted);
            for (const auto& value : values) {
                // Files list a value as it was displayed ("50%"), and Ledgra
                // lists it as its own display text ("0.5"): either shows it.
                const bool shown = formatted_shown || listed_text(value);
                (shown ? keep : hide).insert(value);
            }
        }
        // Where one value text displays both ways (the same number under two
        // formats), its rows stay visible: a filter never hides a row the
        // file shows.
        sheet_model::ColumnFilter filter;
        for (auto& text : hide) {
            if (!keep.contains(text)) filter.hidden_values.insert(text);
        }
        if (filter.hidden_values.empty()) continue;
        table.filters[f->col_id] = std::move(filter);
        decided.insert(f->col_id);
    }
}

}  // namespace xlsx_core::read
