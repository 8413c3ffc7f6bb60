// The document model: a workbook of sheets, each holding cells, notes,
// sizes, hidden rows and columns, tables with their filters and merged
// ranges. Records are plain values with public fields that every subsystem
// reads and writes; the operations here exist only where a rule must hold
// (an empty unformatted cell is never stored, the last visible sheet is
// never hidden, names are keyed upper-cased).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/coord_map.hpp"
#include "sheet-model/cow.hpp"
#include "sheet-model/format.hpp"
#include "sheet-model/merges.hpp"
#include "sheet-model/row_runs.hpp"
#include "sheet-model/row_set.hpp"
#include "sheet-model/style.hpp"
#include "sheet-model/value.hpp"

namespace sheet_model {

using coord::Coord;
using format::CellFormat;
using format::Rgb;
using format::TextRun;
using value::CellValue;

struct Cell {
    CellValue value;
    FormatRef format;  // read with format->bold, write with format.edit().bold
    RunList runs;      // empty: the whole text uses the cell font

    // Display text: numbers (and numeric formula results) through the
    // format's number format, anything else as its plain display string.
    [[nodiscard]] std::string display_string() const;
    // The same text with the colour the format code picked, if any.
    [[nodiscard]] std::pair<std::string, std::optional<Rgb>> display_formatted() const;
    // Empty value, default format and no runs: such a cell is never stored.
    [[nodiscard]] bool is_blank() const {
        return value.is_empty() && runs.empty() && format.is_default();
    }

    friend bool operator==(const Cell&, const Cell&) = default;
    // For copies of many cells (see prefetch_for_copy): only the value's
    // block, as formats and runs come from few blocks, shared by many
    // cells and so already at hand.
    friend void prefetch_counts(const Cell& c) noexcept { c.value.prefetch_count(); }
    // A copy of a map leaf lets its cells borrow their formulas' blocks
    // through keepers the leaf holds (see value::BlockKeeper).
    using BlockKeeper = value::BlockKeeper;
    friend bool has_block(const Cell& c) noexcept { return c.value.is_formula(); }
    friend bool counts_block(const Cell& c) noexcept { return c.value.counts_block(); }
    friend void keep_block(BlockKeeper& keeper, const Cell& c) { keeper.keep(c.value); }
    friend void borrow_into(Cell& blank, const Cell& c) noexcept {
        blank.value.borrow(c.value);
        blank.format = c.format;
        blank.runs = c.runs;
    }
};

// A sheet holds millions of cells and undo copies them: a cell of a number
// and the default format is its value and two four-byte handles.
static_assert(sizeof(Cell) == 24, "a cell of a number takes 24 bytes");

// A text that the copies of a record share: one block, however many notes
// name one author, and however often a workbook is copied. It reads as a
// std::string and is replaced whole, never changed in place.
class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string text)  // NOLINT: a text is a shared text
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT: as above
    SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT: as above

    [[nodiscard]] const std::string& str() const {
        static const std::string none;
        return text_ ? *text_ : none;
    }
    operator const std::string&() const { return str(); }  // NOLINT: reads as a text
    operator std::string_view() const { return str(); }    // NOLINT: as above
    [[nodiscard]] bool empty() const { return !text_; }
    [[nodiscard]] size_t size() const { return str().size(); }
    // The block the copies share; null for the empty text.
    [[nodiscard]] const std::string* block() const { return text_.get(); }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }

  private:
    std::shared_ptr<const std::string> text_;
};

struct Note {
    SharedText author;
    std::string text;
    friend bool operator==(const Note&, const Note&) = default;
};

// The display texts whose rows a table column hides ("" is a blank cell).
struct ColumnFilter {
    std::set<std::string> hidden_values;
    friend bool operator==(const ColumnFilter&, const ColumnFilter&) = default;
};

struct Table {
    std::string name;
    Coord start;
    Coord end;                                 // inclusive
    std::map<uint32_t, ColumnFilter> filters;  // keyed by offset from start.col
    bool header_row = false;
    bool banded_rows = false;
    bool totals_row = false;
    // The table style's name (absent: none) and its options other than
    // banded rows; kept with the table and written back, not drawn.
    std::optional<std::string> style_name = std::string(DEFAULT_TABLE_STYLE);
    bool first_column = false;
    bool last_column = false;
    bool banded_columns = false;
    // The column names a file gave, by offset from the first column, each
    // with what its header cell showed then (Sheet::header_text). A column
    // keeps the file's name while its header cell still shows that, and
    // takes the name its header cell gives once it shows something else
    // (typed over, cleared). Empty for a table made here; a column past
    // the list, or with an empty name, takes its header cell's.
    struct KeptName {
        std::string name;
        std::string header;
        friend bool operator==(const KeptName&, const KeptName&) = default;
    };
    std::vector<KeptName> column_names{};

    // The style a new table takes.
    static constexpr std::string_view DEFAULT_TABLE_STYLE = "TableStyleMedium2";

    // First and last data row; nothing when the table has none.
    [[nodiscard]] std::optional<std::pair<uint32_t, uint32_t>> data_rows() const;
    [[nodiscard]] bool contains(Coord c) const {
        return c.row >= start.row && c.row <= end.row && c.col >= start.col && c.col <= end.col;
    }
    // Keeps each column filter and kept column name on its column when
    // `count` columns are inserted (or deleted) at column `at` of the sheet
    // and the table's first column becomes `new_start`; a deleted column's
    // filter and name go, an inserted column has no kept name. Called while
    // `start` is still the old first column.
    void move_filters(uint32_t at, uint32_t count, bool deleted, uint32_t new_start);
    friend bool operator==(const Table&, const Table&) = default;
};

struct NamedRange {
    std::string name;  // as defined, letter case kept
    size_t sheet = 0;  // index into Workbook::sheets
    Coord start;
    Coord end;  // inclusive
    friend bool operator==(const NamedRange&, const NamedRange&) = default;
};

struct Sheet {
    std::string name;
    CoordMap<Cell> cells;
    CoordMap<Note> notes;
    std::map<uint32_t, float> col_widths;   // characters
    RowRuns<float> row_heights;             // points
    // Rows whose stored height is kept as it is, however many lines their
    // wrapped text needs: a height set by hand, or one a file marks custom.
    RowMarks custom_row_heights;
    std::set<uint32_t> hidden_cols;
    RowMarks hidden_rows;
    std::vector<Table> tables;
    RowSet filter_hidden_rows;                    // as last computed by apply_filters
    MergeList merges;                             // (top-left, bottom-right)
    std::optional<Rgb> tab_color;
    float default_col_width = 8.43f;
    float default_row_height = 15.0f;
    uint32_t frozen_rows = 0;
    uint32_t frozen_cols = 0;
    bool hidden = false;

    Sheet() = default;
    explicit Sheet(std::string sheet_name) : name(std::move(sheet_name)) {}
    [[nodiscard]] static Sheet new_sheet(std::string sheet_name) {
        return Sheet(std::move(sheet_name));
    }

    // A row is shown when neither the user nor a filter hid it.
    [[nodiscard]] bool row_shown(uint32_t row) const {
        return !hidden_rows.contains(row) && !filter_hidden_rows.contains(row);
    }

    // ---- cell access ----
    // Stores the cell, or removes the entry when the cell is blank.
    void set(Coord c, Cell cell);
    [[nodiscard]] const Cell* cell(Coord c) const { return cells.find(c); }
    [[nodiscard]] CellValue value(Coord c) const;
    [[nodiscard]] CellFormat format(Coord c) const;
    // New value, format kept, runs dropped.
    void set_value(Coord c, CellValue v);
    // New value with the runs that join to its text, format kept.
    void set_value_rich(Coord c, CellValue v, std::vector<TextRun> runs);
    // Many writes at once (fill, paste, scripts): the sheet that set, or
    // set_value, of each write in turn leaves (a later write to a cell
    // wins), made in row order, so writes gathered in any order cost about
    // what writing them row by row costs.
    void set_many(std::vector<std::pair<Coord, Cell>> writes);
    void set_values(std::vector<std::pair<Coord, CellValue>> writes);
    // New format, value kept, runs following the change of cell font.
    void set_format(Coord c, CellFormat f);
    // set_format of change(format) on each listed cell (each listed once).
    // Cells that shared a format before share the changed one after, so a
    // million alike cells cost one change, and cells the change leaves
    // equal are not written.
    void update_formats(std::span<const Coord> at, const std::function<void(CellFormat&)>& change);
    // The same on every stored cell inside the inclusive rectangle; returns
    // how many cells it holds.
    size_t update_formats_in(Coord first, Coord last,
                             const std::function<void(CellFormat&)>& change);
    // New last result of a formula cell; anything else is left alone.
    void set_formula_cache(Coord c, CellValue result);
    [[nodiscard]] const Note* note(Coord c) const { return notes.find(c); }
    // Stores the note, or removes the stored one when the text is blank.
    void set_note(Coord c, Note n);
    // What the header cell of a table's column shows, as the table's
    // kept column names compare it: its value's display text; empty
    // without a header row or a cell.
    [[nodiscard]] std::string header_text(const Table& table, uint32_t offset) const;
    // The name a file gave a table's column, while its header cell shows
    // what it showed then (Table's column_names); nothing otherwise.
    [[nodiscard]] const std::string* kept_column_name(const Table& table, uint32_t offset) const;
    // The names of a table's columns, one per column: the name a file gave
    // it while its header cell shows what it showed then (Table's
    // column_names); otherwise its header text trimmed, or "Column{n}" (n
    // from 1) for a header cell that holds no text, a blank one or none.
    // Each is made unique within the table, letter case ignored, by
    // appending " 2", " 3", ...
    [[nodiscard]] std::vector<std::string> table_column_names(const Table& table) const;
    // The first table whose range holds the cell.
    [[nodiscard]] const Table* table_at(Coord c) const;
    [[nodiscard]] Table* table_at(Coord c) {
        return const_cast<Table*>(std::as_const(*this).table_at(c));
    }
    // Adds a merged range, dropping merges it overlaps; a single cell is ignored.
    void add_merge(std::pair<Coord, Coord> range);

    // ---- structural edits ----
    // Moves every row-keyed item at or below `at` by `by` rows (cells, notes,
    // heights, hidden rows; the frozen count when the rows are inside it).
    // An edit that would push a cell or note past the last row is refused
    // whole (false) rather than wrapped; heights and hidden marks pushed
    // past it are dropped. Tables and merges are the caller's to
    // move, but one that reaches `at` and would leave the grid refuses the
    // edit too.
    bool shift_rows(uint32_t at, int64_t by);
    bool shift_cols(uint32_t at, int64_t by);
    // Deletes rows at..at+count-1 with their cells, notes and sizes, closes
    // the gap, and shrinks or removes the tables and merges they cut.
    void delete_rows(uint32_t at, uint32_t count);
    void delete_cols(uint32_t at, uint32_t count);
    // Partial shifts move only cells and notes of one band of columns (or
    // rows); the inserting ones refuse an edit that would leave the grid.
    bool insert_cells_shift_down(uint32_t at_row, uint32_t count, uint32_t first_col,
                                 uint32_t last_col);
    bool insert_cells_shift_right(uint32_t at_col, uint32_t count, uint32_t first_row,
                                  uint32_t last_row);
    void delete_cells_shift_up(uint32_t at_row, uint32_t count, uint32_t first_col,
                               uint32_t last_col);
    void delete_cells_shift_left(uint32_t at_col, uint32_t count, uint32_t first_row,
                                 uint32_t last_row);
    void clear_row(uint32_t row);
    void clear_column(uint32_t col);
    void clear_all();
    uint32_t unhide_rows(uint32_t first, uint32_t last);
    uint32_t unhide_cols(uint32_t first, uint32_t last);

    // ---- table filters ----
    // Recomputes filter_hidden_rows from every table's column filters.
    void apply_filters();

    friend bool operator==(const Sheet&, const Sheet&) = default;
};

// A defined name: 1 to 255 bytes, starting with a letter or "_", letters,
// digits, "." and "_" only, and not itself a cell reference.
[[nodiscard]] bool is_valid_name(std::string_view text);

struct Workbook {
    std::vector<Sheet> sheets;
    size_t active_index = 0;
    std::map<std::string, NamedRange> names;         // keyed by upper-cased name
    std::map<std::string, style::CellStyle> styles;  // keyed by style name

    // One sheet named "Sheet1" and the built-in cell styles.
    Workbook();

    // ---- sheet list, names, tables ----
    bool define_name(std::string_view name, size_t sheet, Coord a, Coord b);
    bool hide_sheet(size_t index);
    // Moving and inserting keep the active sheet and every defined name on
    // the sheet they pointed at.
    void move_sheet(size_t from, size_t to);
    void insert_sheet(size_t index, Sheet sheet);
    // Removes a sheet with the defined names that point into it. Refused
    // (false) for a bad index, the only sheet and the last visible sheet.
    // When the active sheet goes, the nearest visible sheet becomes active.
    bool remove_sheet(size_t index);
    [[nodiscard]] std::vector<size_t> visible_sheets() const;
    [[nodiscard]] Sheet& active();
    [[nodiscard]] const Sheet& active() const;
    [[nodiscard]] std::string unique_table_name() const;

    // ---- cell styles ----
    [[nodiscard]] const style::CellStyle* style(std::string_view name) const;
    [[nodiscard]] std::string unique_style_name(std::string_view base) const;
    uint32_t set_style(style::CellStyle s);
    uint32_t restyle(std::string_view name);
    bool remove_style(std::string_view name);
    // The styles that belong to no built-in group, in map order: the Cell
    // Styles gallery's custom group.
    [[nodiscard]] std::vector<std::string> custom_style_names() const;

    friend bool operator==(const Workbook&, const Workbook&) = default;
};

// The 47 built-in styles keyed by name.
[[nodiscard]] std::map<std::string, style::CellStyle> default_styles();

}  // namespace sheet_model
