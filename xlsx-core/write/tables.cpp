// The table part: a table's range and flags, its column names (kept from a
// file, or from the header row), its totals from the totals row, and its
// column filters turned around from the texts they hide to the values that
// stay visible.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "sheet-model/unicode.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::ColumnFilter;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;

namespace {

using namespace detail;

using sheet_model::unicode::ascii_upper;

const CellValue* value_at(const Sheet& sheet, Coord c) {
    const auto* cell = sheet.cell(c);
    return cell ? &cell->value : nullptr;
}

// The values of a filtered column that stay visible, in order of first
// occurrence over the data rows; the blank text is reported apart.
struct Visible {
    bool blank = false;
    std::vector<std::string> values;
};

// The visible values of every filter of the table whose column it has, by
// offset. One walk over the stored cells of the data rows serves them all:
// a table over the whole grid with every column filtered costs its cells,
// not its rows times its columns. A row without a cell in a column shows
// the blank text there.
std::map<uint32_t, Visible> visible_values(const Table& table, const Sheet& sheet) {
    struct Column {
        const ColumnFilter* filter;
        std::unordered_set<std::string> seen;
        uint64_t cells = 0;  // stored cells that show a text
        Visible visible;
    };
    const uint32_t width = table.end.col - table.start.col + 1;
    std::map<uint32_t, Column> columns;
    for (const auto& [offset, filter] : table.filters) {
        if (offset < width) columns.emplace(offset, Column{&filter, {}, 0, {}});
    }
    std::map<uint32_t, Visible> out;
    const auto rows = table.data_rows();
    if (!rows || columns.empty()) {
        for (const auto& [offset, column] : columns) out[offset];
        return out;
    }
    const Coord from{rows->first, table.start.col + columns.begin()->first};
    const Coord to{rows->second, table.start.col + columns.rbegin()->first};
    sheet.cells.for_each_in(from, to, [&](Coord at, const sheet_model::Cell& cell) {
        const auto it = columns.find(at.col - table.start.col);
        if (it == columns.end()) return;
        Column& column = it->second;
        std::string text = cell.value.display_string();
        if (text.empty()) return;
        ++column.cells;
        if (!column.seen.insert(text).second) return;
        if (!column.filter->hidden_values.contains(text))
            column.visible.values.push_back(std::move(text));
    });
    const uint64_t row_count = uint64_t{rows->second} - rows->first + 1;
    for (auto& [offset, column] : columns) {
        // Fewer cells showing a text than rows: some row shows the blank.
        column.visible.blank =
            column.cells < row_count && !column.filter->hidden_values.contains(std::string());
        out.emplace(offset, std::move(column.visible));
    }
    return out;
}

void write_filter_column(std::string& out, uint32_t offset, const Visible& visible) {
    out += "<filterColumn colId=\"";
    append_uint(out, offset);
    out += "\"><filters";
    if (visible.blank) out += " blank=\"1\"";
    out += '>';
    for (const auto& value : visible.values) {
        out += "<filter val=\"";
        append_escaped_attribute(out, value);
        out += "\"/>";
    }
    out += "</filters></filterColumn>";
}

void write_auto_filter(std::string& out, const Table& table, const Sheet& sheet) {
    const uint32_t last_row =
        table.totals_row ? (table.end.row == 0 ? 0 : table.end.row - 1) : table.end.row;
    out += "<autoFilter ref=\"";
    append_ref(out, table.start);
    out += ':';
    append_ref(out, {last_row, table.end.col});
    out += '"';
    // A filter on a column the table no longer has would name a column that
    // does not exist.
    const uint32_t width = table.end.col - table.start.col + 1;
    const auto in_table = [&](const auto& entry) { return entry.first < width; };
    if (std::none_of(table.filters.begin(), table.filters.end(), in_table)) {
        out += "/>";
        return;
    }
    out += '>';
    for (const auto& [offset, visible] : visible_values(table, sheet))
        write_filter_column(out, offset, visible);
    out += "</autoFilter>";
}

bool is_sum_formula(std::string_view source) {
    const auto starts = [&](std::string_view prefix) {
        if (source.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (ascii_upper(source[i]) != prefix[i]) return false;
        }
        return true;
    };
    return starts("SUM(") || starts("SUBTOTAL(109");
}

void write_table_column(std::string& out, const Table& table, const Sheet& sheet, uint32_t i,
                        const std::string& name) {
    out += "<tableColumn id=\"";
    append_uint(out, uint64_t{i} + 1);
    out += "\" name=\"";
    append_escaped_attribute(out, name);
    out += '"';
    if (table.totals_row) {
        if (const auto* v = value_at(sheet, {table.end.row, table.start.col + i})) {
            if (v->is_formula() && is_sum_formula(v->formula_source())) {
                out += " totalsRowFunction=\"sum\"";
            } else if (v->is_text() && !v->text_value().empty()) {
                out += " totalsRowLabel=\"";
                append_escaped_attribute(out, v->text_value());
                out += '"';
            }
        }
    }
    out += "/>";
}

}  // namespace

std::string table_xml(const Table& table, size_t number, const Sheet& sheet) {
    const auto names = sheet.table_column_names(table);
    std::string out(XML_DECL);
    out += "<table xmlns=\"";
    out += NS_MAIN;
    out += "\" id=\"";
    append_uint(out, number);
    out += "\" name=\"";
    append_escaped_attribute(out, table.name);
    out += "\" displayName=\"";
    append_escaped_attribute(out, table.name);
    out += "\" ref=\"";
    append_ref(out, table.start);
    out += ':';
    append_ref(out, table.end);
    out += '"';
    if (!table.header_row) out += " headerRowCount=\"0\"";
    if (table.totals_row) out += " totalsRowCount=\"1\"";
    out += '>';
    if (table.header_row) write_auto_filter(out, table, sheet);
    out += "<tableColumns count=\"";
    append_uint(out, names.size());
    out += "\">";
    for (uint32_t i = 0; i < names.size(); ++i) write_table_column(out, table, sheet, i, names[i]);
    out += "</tableColumns><tableStyleInfo";
    if (table.style_name) {
        out += " name=\"";
        append_escaped_attribute(out, *table.style_name);
        out += '"';
    }
    const auto flag = [&](std::string_view name, bool on) {
        out += ' ';
        out += name;
        out += on ? "=\"1\"" : "=\"0\"";
    };
    flag("showFirstColumn", table.first_column);
    flag("showLastColumn", table.last_column);
    flag("showRowStripes", table.banded_rows);
    flag("showColumnStripes", table.banded_columns);
    out += "/></table>";
    return out;
}

}  // namespace xlsx_core::write
