// The worksheet part: view settings, sizes, every stored cell with its style
// index and value, merged ranges and the references to the sheet's note
// drawing and tables.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
    out += "<dimension ref=\"A1:";
    append_ref(out, {sheet.cells.back()->first.row, sheet.cells.max_col().value_or(0)});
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

// The rows of [first, last] that get a row element whatever cells they
// hold: those with a height to write, or hidden by the user or a filter, in
// order. They are taken from the runs one at a time, so that a run of a
// million rows is written without a list of them.
class MarkedRows {
  public:
    MarkedRows(const Sheet& sheet, uint32_t first, uint32_t last)
        : sheet_(sheet),
          last_(last),
          heights_(sheet.row_heights.lower_bound(first)),
          hidden_(sheet.hidden_rows.lower_bound(first)),
          filtered_(sheet.filter_hidden_rows.lower_bound(first)) {
        find(first);
    }

    // The next marked row; nothing past the last.
    [[nodiscard]] std::optional<uint32_t> peek() const { return next_; }
    void pop() {
        if (next_) find(uint64_t{*next_} + 1);
    }

  private:
    // The first marked row at or after `row`.
    void find(uint64_t row) {
        while (heights_ != sheet_.row_heights.end() &&
               (heights_->last < row || !std::isfinite(heights_->value))) {
            ++heights_;
        }
        while (hidden_ != sheet_.hidden_rows.end() && hidden_->last < row) ++hidden_;
        const auto& filtered = sheet_.filter_hidden_rows;
        while (filtered_ != filtered.end() && *filtered_ < row) ++filtered_;
        uint64_t next = uint64_t{last_} + 1;
        if (heights_ != sheet_.row_heights.end()) {
            next = std::min(next, std::max<uint64_t>(row, heights_->first));
        }
        if (hidden_ != sheet_.hidden_rows.end()) {
            next = std::min(next, std::max<uint64_t>(row, hidden_->first));
        }
        if (filtered_ != filtered.end()) next = std::min<uint64_t>(next, *filtered_);
        next_ = next <= last_ ? std::optional(static_cast<uint32_t>(next)) : std::nullopt;
    }

    const Sheet& sheet_;
    uint32_t last_;
    sheet_model::RowRuns<float>::const_iterator heights_;
    sheet_model::RowMarks::const_iterator hidden_;
    sheet_model::RowSet::const_iterator filtered_;
    std::optional<uint32_t> next_;
};

// Writes the rows of the sheet data: a row element is opened by its first
// written cell, and a row with a custom height or hidden flag but no written
// cell still gets an empty element, so those settings are kept.
class RowWriter {
  public:
    // Writes the rows of [first, last] only.
    RowWriter(std::string& out, const Sheet& sheet, uint32_t first, uint32_t last)
        : out_(out), sheet_(sheet), marked_(sheet, first, last) {}

    // Makes `row` the open row.
    void enter(uint32_t row) {
        if (open_ && *open_ == row) return;
        if (open_) out_ += "</row>";
        write_marked_before(row);
        if (marked_.peek() == row) marked_.pop();
        write_row_open(row);
        open_ = row;
    }

    void finish() {
        if (open_) out_ += "</row>";
        open_.reset();
        write_marked_before(UINT64_MAX);
    }

  private:
    void write_marked_before(uint64_t row) {
        for (auto marked = marked_.peek(); marked && *marked < row; marked = marked_.peek()) {
            write_row_open(*marked);
            out_ += "</row>";
            marked_.pop();
        }
    }

    void write_row_open(uint32_t row) {
        out_ += "<row r=\"";
        append_uint(out_, uint64_t{row} + 1);
        out_ += '"';
        if (const float* height = sheet_.row_heights.find(row); height && std::isfinite(*height)) {
            out_ += " ht=\"";
            append_size(out_, *height);
            out_ += '"';
            if (sheet_.custom_row_heights.contains(row)) out_ += " customHeight=\"1\"";
        }
        if (!sheet_.row_shown(row)) out_ += " hidden=\"1\"";
        out_ += '>';
    }

    std::string& out_;
    const Sheet& sheet_;
    MarkedRows marked_;
    std::optional<uint32_t> open_;
};

// The most the start of a `c` element takes.
constexpr size_t C_ATTRS_ROOM = 96;

// The start of a `c` element with its attributes at `p`, left open for `>`
// or `/>`; returns the end.
char* put_c_attrs(char* p, Coord c, size_t style, std::string_view type) {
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
    return p;
}

void write_c_attrs(std::string& out, Coord c, size_t style, std::string_view type) {
    char buf[C_ATTRS_ROOM];
    out.append(buf, put_c_attrs(buf, c, style, type));
}

void write_c_open(std::string& out, Coord c, size_t style, std::string_view type) {
    write_c_attrs(out, c, style, type);
    out += '>';
}

// A whole `c` element whose value is short: a number, a shared-string index
// or a flag. Made in a buffer and appended once, as most cells are.
template <class PutValue>
void write_short_c(std::string& out, Coord c, size_t style, std::string_view type,
                   PutValue put_value) {
    char buf[C_ATTRS_ROOM + NUMBER_ROOM + 16];
    char* p = put_c_attrs(buf, c, style, type);
    std::memcpy(p, "><v>", 4);
    p = put_value(p + 4);
    std::memcpy(p, "</v></c>", 8);
    out.append(buf, p + 8);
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

// Where the text cells of a stretch of rows find their shared-string
// entries: in the indices the table kept for the sheet, from the stretch's
// first text cell on, or else by looking each text up.
struct TextIndices {
    const SharedStrings& strings;
    const std::vector<uint32_t>* kept;
    size_t next = 0;

    std::optional<size_t> of(const Cell& cell) {
        if (!kept) return strings.find(cell.value.text_value(), cell.runs.get(), *cell.format);
        if (next >= kept->size()) return std::nullopt;
        const uint32_t index = (*kept)[next++];
        if (index >= strings.entries().size()) return std::nullopt;
        return index;
    }
};

void write_c(std::string& out, Coord c, const Cell& cell, size_t style, TextIndices& texts) {
    const CellValue& v = cell.value;
    switch (v.kind()) {
        case CellValue::Kind::Empty:
            write_c_attrs(out, c, style, {});
            out += "/>";
            return;
        case CellValue::Kind::Number:
            if (const double x = v.number_value(); std::isfinite(x)) {
                write_short_c(out, c, style, {}, [x](char* p) { return put_number(p, x); });
            } else {
                write_c_open(out, c, style, "e");
                write_v_text(out, "#NUM!");
            }
            return;
        case CellValue::Kind::Text: {
            const auto index = texts.of(cell);
            if (!index) sheet_model::stop("all text interned during build");
            write_short_c(out, c, style, "s",
                          [i = *index](char* p) { return std::to_chars(p, p + 24, i).ptr; });
            return;
        }
        case CellValue::Kind::Bool:
            write_short_c(out, c, style, "b", [b = v.bool_value()](char* p) {
                *p = b ? '1' : '0';
                return p + 1;
            });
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
void write_rows(std::string& out, const Sheet& sheet, TextIndices texts, const Styles& styles,
                uint32_t first, uint32_t last) {
    RowWriter rows(out, sheet, first, last);
    FormatCache formats;
    for (const auto& [c, cell] : sheet.cells.rows(first, last)) {
        const sheet_model::format::CellFormat& format = *cell.format;
        const size_t* cached = formats.find(format);
        const size_t style =
            cached ? *cached : formats.put(format, styles.cell_format_index(format));
        if (style == 0 && cell.value.is_empty()) continue;
        rows.enter(c.row);
        write_c(out, c, cell, style, texts);
    }
    rows.finish();
}

// A sheet of many cells, or of many rows written for their height or
// hidden flag alone, is written in bands of whole rows, each a piece of the
// part of about a megabyte: the bands are written and deflated on several
// threads, and no more than a few of them are in memory at once.
constexpr size_t CELLS_PER_BAND = 32'768;
constexpr size_t MARKED_ROWS_PER_BAND = 32'768;

struct BandStart {
    uint32_t row;
    size_t texts_before;  // text cells in the bands before
};

// The first row of each band: the row of every CELLS_PER_BAND-th cell that
// starts a new row, and the row after every MARKED_ROWS_PER_BAND marked
// rows of a band. Fixed by the cells and rows alone, so the pieces, and the
// bytes deflated from them, are the same on every machine.
std::vector<BandStart> band_starts(const Sheet& sheet) {
    std::vector<BandStart> starts{{0, 0}};
    const uint64_t marked = sheet.row_heights.row_count() + sheet.hidden_rows.row_count() +
                            sheet.filter_hidden_rows.size();
    if (sheet.cells.size() < 2 * CELLS_PER_BAND && marked < 2 * MARKED_ROWS_PER_BAND) {
        return starts;
    }
    MarkedRows marks(sheet, 0, sheet_model::coord::MAX_ROWS - 1);
    size_t marked_in_band = 0;
    size_t seen = 0, texts = 0, cell_bands = 1;
    // The marked rows below `end`, with `texts` the text cells before them.
    const auto pass_marked = [&](uint64_t end) {
        for (auto m = marks.peek(); m && *m < end; m = marks.peek()) {
            if (marked_in_band >= MARKED_ROWS_PER_BAND && *m > starts.back().row) {
                starts.push_back({*m, texts});
                marked_in_band = 0;
            }
            ++marked_in_band;
            marks.pop();
        }
    };
    std::optional<uint32_t> row;
    size_t texts_before_row = 0;  // text cells in the rows before `row`
    for (const auto& [c, cell] : sheet.cells) {
        if (c.row != row) {
            pass_marked(uint64_t{c.row} + 1);
            row = c.row;
            texts_before_row = texts;
        }
        if (++seen >= cell_bands * CELLS_PER_BAND && c.row > starts.back().row) {
            starts.push_back({c.row, texts_before_row});
            ++cell_bands;
            marked_in_band = 0;
        }
        texts += cell.value.is_text() ? 1 : 0;
    }
    pass_marked(UINT64_MAX);
    return starts;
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

PartText worksheet_part(const Sheet& sheet, const SharedStrings& strings, const Styles& styles,
                        bool has_notes, size_t table_parts) {
    std::string head(XML_DECL);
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
    head += "<sheetData>";
    std::string tail = "</sheetData>";
    if (!sheet.merges.empty()) write_merge_cells(tail, sheet.merges.list());
    if (has_notes) tail += "<legacyDrawing r:id=\"rId1\"/>";
    if (table_parts != 0) write_table_parts(tail, table_parts, has_notes);
    tail += "</worksheet>";

    struct Bands {
        std::string head, tail;
        std::vector<BandStart> starts;
    };
    auto bands =
        std::make_shared<const Bands>(Bands{std::move(head), std::move(tail), band_starts(sheet)});
    const size_t count = bands->starts.size();
    return {
        count, [bands, &sheet, &strings, &styles](size_t k, std::string& out) {
            const auto& starts = bands->starts;
            const uint32_t last =
                k + 1 < starts.size() ? starts[k + 1].row - 1 : sheet_model::coord::MAX_ROWS - 1;
            if (k == 0) out += bands->head;
            const TextIndices texts{strings, strings.cell_indices(sheet), starts[k].texts_before};
            write_rows(out, sheet, texts, styles, starts[k].row, last);
            if (k + 1 == starts.size()) out += bands->tail;
        }};
}

std::string worksheet_xml(const Sheet& sheet, const SharedStrings& strings, const Styles& styles,
                          bool has_notes, size_t table_parts) {
    return worksheet_part(sheet, strings, styles, has_notes, table_parts).joined();
}

}  // namespace xlsx_core::write
