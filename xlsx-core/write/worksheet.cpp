// The worksheet part: view settings, sizes, every stored cell with its style
// index and value, merged ranges and the references to the sheet's note
// drawing and tables.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sheet-model/stop.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::coord::Coord;
using sheet_model::value::CellValue;

namespace {

using namespace detail;

// The error values every spreadsheet program knows; a cached result holding
// any other error is left out rather than written as a code others reject.
constexpr std::array<std::string_view, 7> STANDARD_ERRORS = {
    "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};

bool is_standard_error(std::string_view text) {
    return std::find(STANDARD_ERRORS.begin(), STANDARD_ERRORS.end(), text) != STANDARD_ERRORS.end();
}

struct ColumnEntry {
    uint32_t col = 0;
    std::optional<float> width;
    bool hidden = false;
};

// The 32-bit float nearest to 0.000001.
constexpr float SAME_WIDTH = 1e-6f;

bool same_width(const std::optional<float>& a, const std::optional<float>& b) {
    if (!a || !b) return !a && !b;
    return std::fabs(*b - *a) < SAME_WIDTH;
}

std::vector<ColumnEntry> column_entries(const Sheet& sheet) {
    std::vector<uint32_t> cols;
    for (const auto& [col, width] : sheet.col_widths) {
        if (std::isfinite(width)) cols.push_back(col);
    }
    cols.insert(cols.end(), sheet.hidden_cols.begin(), sheet.hidden_cols.end());
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    std::vector<ColumnEntry> entries;
    entries.reserve(cols.size());
    for (const uint32_t col : cols) {
        ColumnEntry e{col, std::nullopt, sheet.hidden_cols.contains(col)};
        if (const auto it = sheet.col_widths.find(col);
            it != sheet.col_widths.end() && std::isfinite(it->second)) {
            e.width = it->second;
        }
        entries.push_back(e);
    }
    return entries;
}

void write_col(std::string& out, const ColumnEntry& first, uint32_t last_col) {
    out += "<col min=\"";
    append_uint(out, uint64_t{first.col} + 1);
    out += "\" max=\"";
    append_uint(out, uint64_t{last_col} + 1);
    out += '"';
    if (first.width) {
        out += " width=\"";
        append_size(out, *first.width);
        out += "\" customWidth=\"1\"";
    }
    if (first.hidden) out += " hidden=\"1\"";
    out += "/>";
}

// Neighbouring columns with the same width (compared with the run's first)
// and the same hidden flag share one `col` element.
void write_cols(std::string& out, const std::vector<ColumnEntry>& entries) {
    out += "<cols>";
    size_t i = 0;
    while (i < entries.size()) {
        const ColumnEntry& first = entries[i];
        size_t j = i + 1;
        while (j < entries.size() && entries[j].col == entries[j - 1].col + 1 &&
               entries[j].hidden == first.hidden && same_width(first.width, entries[j].width)) {
            ++j;
        }
        write_col(out, first, entries[j - 1].col);
        i = j;
    }
    out += "</cols>";
}

void write_sheet_pr(std::string& out, sheet_model::format::Rgb tab) {
    out += "<sheetPr><tabColor rgb=\"";
    append_argb(out, tab);
    out += "\"/></sheetPr>";
}

void write_dimension(std::string& out, const Sheet& sheet) {
    uint32_t max_row = 0;
    uint32_t max_col = 0;
    for (const auto& [c, cell] : sheet.cells) {
        max_row = std::max(max_row, c.row);
        max_col = std::max(max_col, c.col);
    }
    out += "<dimension ref=\"A1:";
    append_ref(out, {max_row, max_col});
    out += "\"/>";
}

void write_sheet_views(std::string& out, uint32_t frozen_rows, uint32_t frozen_cols) {
    out += "<sheetViews><sheetView workbookViewId=\"0\"><pane";
    if (frozen_cols != 0) {
        out += " xSplit=\"";
        append_uint(out, frozen_cols);
        out += '"';
    }
    if (frozen_rows != 0) {
        out += " ySplit=\"";
        append_uint(out, frozen_rows);
        out += '"';
    }
    out += " topLeftCell=\"";
    append_ref(out, {frozen_rows, frozen_cols});
    out += "\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>";
}

void write_sheet_format_pr(std::string& out, const Sheet& sheet) {
    const float width = std::isfinite(sheet.default_col_width) ? sheet.default_col_width : 8.43f;
    const float height = std::isfinite(sheet.default_row_height) ? sheet.default_row_height : 15.0f;
    out += "<sheetFormatPr defaultColWidth=\"";
    append_size(out, width);
    out += "\" defaultRowHeight=\"";
    append_size(out, height);
    out += "\"/>";
}

// Writes the rows of the sheet data: a row element is opened by its first
// written cell, and a row with a custom height or hidden flag but no written
// cell still gets an empty element, so those settings are kept.
class RowWriter {
  public:
    // Writes the rows of [first, last] only.
    RowWriter(std::string& out, const Sheet& sheet, uint32_t first, uint32_t last)
        : out_(out), sheet_(sheet) {
        for (auto it = sheet.row_heights.lower_bound(first);
             it != sheet.row_heights.end() && it->first <= last; ++it) {
            if (std::isfinite(it->second)) marked_.push_back(it->first);
        }
        for (const auto* rows : {&sheet.hidden_rows, &sheet.filter_hidden_rows}) {
            marked_.insert(marked_.end(), rows->lower_bound(first), rows->upper_bound(last));
        }
        std::sort(marked_.begin(), marked_.end());
        marked_.erase(std::unique(marked_.begin(), marked_.end()), marked_.end());
    }

    // Makes `row` the open row.
    void enter(uint32_t row) {
        if (open_ && *open_ == row) return;
        if (open_) out_ += "</row>";
        write_marked_before(row);
        if (next_marked_ < marked_.size() && marked_[next_marked_] == row) ++next_marked_;
        write_row_open(row);
        open_ = row;
    }

    void finish() {
        if (open_) out_ += "</row>";
        open_.reset();
        while (next_marked_ < marked_.size()) {
            write_row_open(marked_[next_marked_++]);
            out_ += "</row>";
        }
    }

  private:
    void write_marked_before(uint32_t row) {
        while (next_marked_ < marked_.size() && marked_[next_marked_] < row) {
            write_row_open(marked_[next_marked_++]);
            out_ += "</row>";
        }
    }

    void write_row_open(uint32_t row) {
        out_ += "<row r=\"";
        append_uint(out_, uint64_t{row} + 1);
        out_ += '"';
        if (const auto it = sheet_.row_heights.find(row);
            it != sheet_.row_heights.end() && std::isfinite(it->second)) {
            out_ += " ht=\"";
            append_size(out_, it->second);
            out_ += "\" customHeight=\"1\"";
        }
        if (!sheet_.row_shown(row)) out_ += " hidden=\"1\"";
        out_ += '>';
    }

    std::string& out_;
    const Sheet& sheet_;
    std::vector<uint32_t> marked_;  // rows with a height or hidden, ascending
    size_t next_marked_ = 0;
    std::optional<uint32_t> open_;
};

// The start of a `c` element with its attributes, left open for `>` or `/>`.
void write_c_attrs(std::string& out, Coord c, size_t style, std::string_view type) {
    // Built in a buffer and appended once: this runs for every cell.
    char buf[96];
    char* p = buf;
    const auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    };
    put("<c r=\"");
    p = put_ref(p, c);
    *p++ = '"';
    if (style != 0) {
        put(" s=\"");
        p = std::to_chars(p, p + 24, style).ptr;
        *p++ = '"';
    }
    if (!type.empty()) {
        put(" t=\"");
        put(type.substr(0, 16));
        *p++ = '"';
    }
    out.append(buf, p);
}

void write_c_open(std::string& out, Coord c, size_t style, std::string_view type) {
    write_c_attrs(out, c, style, type);
    out += '>';
}

void write_v_number(std::string& out, double x) {
    out += "<v>";
    append_number(out, x);
    out += "</v></c>";
}

void write_v_text(std::string& out, std::string_view text) {
    out += "<v>";
    append_escaped(out, text);
    out += "</v></c>";
}

// The formula element; an array formula states its kind and the range it
// fills, which starts at its own cell.
void write_f(std::string& out, Coord c, const CellValue& v) {
    if (const auto extent = v.array_extent()) {
        out += "<f t=\"array\" ref=\"";
        append_ref(out, c);
        out += ':';
        const uint64_t last_row = std::min<uint64_t>(uint64_t{c.row} + extent->first - 1,
                                                     sheet_model::coord::MAX_ROWS - 1);
        const uint64_t last_col = std::min<uint64_t>(uint64_t{c.col} + extent->second - 1,
                                                     sheet_model::coord::MAX_COLS - 1);
        append_ref(out, {static_cast<uint32_t>(last_row), static_cast<uint32_t>(last_col)});
        out += "\">";
    } else {
        out += "<f>";
    }
    append_escaped(out, v.formula_source());
    out += "</f>";
}

// A formula with its last result where one can be written.
void write_formula_cell(std::string& out, Coord c, size_t style, const CellValue& v) {
    const CellValue& result = v.last_result();
    switch (result.kind()) {
        case CellValue::Kind::Number:
            if (std::isfinite(result.number_value())) {
                write_c_open(out, c, style, {});
                write_f(out, c, v);
                write_v_number(out, result.number_value());
            } else {
                write_c_open(out, c, style, "e");
                write_f(out, c, v);
                write_v_text(out, "#NUM!");
            }
            return;
        case CellValue::Kind::Text:
            write_c_open(out, c, style, "str");
            write_f(out, c, v);
            write_v_text(out, result.text_value());
            return;
        case CellValue::Kind::Bool:
            write_c_open(out, c, style, "b");
            write_f(out, c, v);
            write_v_text(out, result.bool_value() ? "1" : "0");
            return;
        case CellValue::Kind::Error:
            if (is_standard_error(result.text_value())) {
                write_c_open(out, c, style, "e");
                write_f(out, c, v);
                write_v_text(out, result.text_value());
                return;
            }
            break;
        default:
            break;
    }
    write_c_open(out, c, style, {});
    write_f(out, c, v);
    out += "</c>";
}

void write_c(std::string& out, Coord c, const Cell& cell, size_t style,
             const SharedStrings& strings) {
    const CellValue& v = cell.value;
    switch (v.kind()) {
        case CellValue::Kind::Empty:
            write_c_attrs(out, c, style, {});
            out += "/>";
            return;
        case CellValue::Kind::Number:
            if (std::isfinite(v.number_value())) {
                write_c_open(out, c, style, {});
                write_v_number(out, v.number_value());
            } else {
                write_c_open(out, c, style, "e");
                write_v_text(out, "#NUM!");
            }
            return;
        case CellValue::Kind::Text: {
            const auto index = strings.find(v.text_value(), cell.runs.get());
            if (!index) sheet_model::stop("all text interned during build");
            write_c_open(out, c, style, "s");
            out += "<v>";
            append_uint(out, *index);
            out += "</v></c>";
            return;
        }
        case CellValue::Kind::Bool:
            write_c_open(out, c, style, "b");
            write_v_text(out, v.bool_value() ? "1" : "0");
            return;
        case CellValue::Kind::Error:
            write_c_open(out, c, style, "e");
            write_v_text(out, v.text_value());
            return;
        case CellValue::Kind::Formula:
            write_formula_cell(out, c, style, v);
            return;
    }
}

// The rows of [first, last] of the sheet data.
void write_rows(std::string& out, const Sheet& sheet, const SharedStrings& strings,
                const Styles& styles, uint32_t first, uint32_t last) {
    RowWriter rows(out, sheet, first, last);
    const sheet_model::FormatRef* last_format = nullptr;
    size_t last_style = 0;
    for (const auto& [c, cell] : sheet.cells.rows(first, last)) {
        if (!last_format || !cell.format.shares_with(*last_format)) {
            last_format = &cell.format;
            last_style = styles.cell_format_index(*cell.format);
        }
        if (last_style == 0 && cell.value.is_empty()) continue;
        rows.enter(c.row);
        write_c(out, c, cell, last_style, strings);
    }
    rows.finish();
}

// A sheet of many cells is written in bands of whole rows on several
// threads, joined in order: the same text as one writer makes.
constexpr size_t CELLS_PER_BAND = 250'000;
constexpr size_t BYTES_PER_CELL = 48;  // an estimate, to size the text once

// The sheet data's rows: after `out`, the bands of a large sheet, each
// starting at the row of every CELLS_PER_BAND-th cell, as pieces of their
// own; a smaller sheet's rows go onto `out`.
std::vector<std::string> write_sheet_data(std::string& out, const Sheet& sheet,
                                          const SharedStrings& strings, const Styles& styles) {
    out += "<sheetData>";
    if (sheet.cells.size() < 2 * CELLS_PER_BAND) {
        write_rows(out, sheet, strings, styles, 0, sheet_model::coord::MAX_ROWS - 1);
        return {};
    }
    std::vector<uint32_t> starts{0};
    size_t seen = 0;
    for (const auto& [c, cell] : sheet.cells) {
        if (++seen >= starts.size() * CELLS_PER_BAND && c.row > starts.back())
            starts.push_back(c.row);
    }
    std::vector<std::string> bands(starts.size());
    detail::parallel_for(bands.size(), [&](size_t k) {
        const uint32_t last =
            k + 1 < starts.size() ? starts[k + 1] - 1 : sheet_model::coord::MAX_ROWS - 1;
        bands[k].reserve(CELLS_PER_BAND * BYTES_PER_CELL);
        write_rows(bands[k], sheet, strings, styles, starts[k], last);
    });
    return bands;
}

void write_merge_cells(std::string& out, const std::vector<std::pair<Coord, Coord>>& merges) {
    out += "<mergeCells count=\"";
    append_uint(out, merges.size());
    out += "\">";
    for (const auto& [start, end] : merges) {
        out += "<mergeCell ref=\"";
        append_ref(out, start);
        out += ':';
        append_ref(out, end);
        out += "\"/>";
    }
    out += "</mergeCells>";
}

void write_table_parts(std::string& out, size_t count, bool has_notes) {
    out += "<tableParts count=\"";
    append_uint(out, count);
    out += "\">";
    const size_t first = has_notes ? 3 : 1;
    for (size_t i = 0; i < count; ++i) {
        out += "<tablePart r:id=\"rId";
        append_uint(out, first + i);
        out += "\"/>";
    }
    out += "</tableParts>";
}

}  // namespace

std::vector<std::string> worksheet_pieces(const Sheet& sheet, const SharedStrings& strings,
                                          const Styles& styles, bool has_notes,
                                          size_t table_parts) {
    // One allocation for a small sheet's part: growing a text of tens of
    // megabytes by doubling copies it again and again and holds two copies
    // at the peak. Capacity never written to stays untouched address space.
    std::string head;
    if (sheet.cells.size() < 2 * CELLS_PER_BAND)
        head.reserve(4096 + sheet.cells.size() * BYTES_PER_CELL);
    head += XML_DECL;
    head += "<worksheet xmlns=\"";
    head += NS_MAIN;
    head += '"';
    if (has_notes || table_parts != 0) {
        head += " xmlns:r=\"";
        head += NS_DOC_REL;
        head += '"';
    }
    head += '>';
    if (sheet.tab_color) write_sheet_pr(head, *sheet.tab_color);
    if (!sheet.cells.empty()) write_dimension(head, sheet);
    if (sheet.frozen_rows != 0 || sheet.frozen_cols != 0) {
        write_sheet_views(head, sheet.frozen_rows, sheet.frozen_cols);
    }
    write_sheet_format_pr(head, sheet);
    if (const auto cols = column_entries(sheet); !cols.empty()) write_cols(head, cols);
    std::vector<std::string> pieces{std::move(head)};
    for (auto& band : write_sheet_data(pieces.front(), sheet, strings, styles))
        pieces.push_back(std::move(band));
    std::string tail = "</sheetData>";
    if (!sheet.merges.empty()) write_merge_cells(tail, sheet.merges);
    if (has_notes) tail += "<legacyDrawing r:id=\"rId1\"/>";
    if (table_parts != 0) write_table_parts(tail, table_parts, has_notes);
    tail += "</worksheet>";
    if (pieces.size() == 1) {
        pieces.front() += tail;
    } else {
        pieces.push_back(std::move(tail));
    }
    return pieces;
}

std::string worksheet_xml(const Sheet& sheet, const SharedStrings& strings, const Styles& styles,
                          bool has_notes, size_t table_parts) {
    auto pieces = worksheet_pieces(sheet, strings, styles, has_notes, table_parts);
    std::string out = std::move(pieces.front());
    pieces.erase(pieces.begin());
    detail::append_joined(out, pieces);
    return out;
}

}  // namespace xlsx_core::write
