// The grid state of one document: where the user is in the sheet (the shown
// sheet, the selected ranges), how the sheet is shown (scroll, zoom, header
// sizes, the window bands around the grid), the requests the grid view and
// the frame hand each other from frame to frame, and the geometry that turns
// sheet coordinates into screen rectangles and back.
//
// Geometry is in logical points at the current zoom. A column is
// (width in characters x 7 + 5) x zoom wide; a row is its height in points
// x 4/3 x zoom high, where a row without a custom height is at least as
// tall as its content needs (its tallest line, or a wrapped cell's lines),
// up to 409 points. Both are rounded to whole pixels of the screen the grid
// is drawn on (at least one), so that rows (columns) of one size are drawn
// alike; hidden and filter-hidden rows and hidden columns have size 0.
// Frozen rows and columns are drawn unscrolled right after the headers;
// every other row and column is drawn at its sheet offset minus the scroll
// offset. The cells' edges and the scroll offsets as drawn are whole pixels
// too, so every row and column starts on a whole pixel.
//
// Row and column offsets are cached per shown sheet, so every query costs
// O(log n) however many rows the sheet has. The cache notices on its own
// another sheet, another zoom, pixel scale or default size, any change of
// the rows' stored heights, custom heights and hidden rows, and column
// sizes, hidden columns or filter-hidden rows being added or removed. Code
// that changes one already stored (a new width for a column that had one,
// another set of filtered rows of the same size) calls `rows_changed` or
// `cols_changed`; debug builds check this on small sheets and stop with a
// message when it was forgotten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/complete.hpp"
#include "app/grid/axis.hpp"
#include "app/grid/editing.hpp"
#include "app/grid/row_needs.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/draw.hpp"
#include "ui-core/input.hpp"

namespace ui_core {
class TextMeasure;
}

namespace app::grid {

using sheet_model::coord::Coord;

// The grid's extent.
inline constexpr uint32_t kLastRow = sheet_model::coord::MAX_ROWS - 1;
inline constexpr uint32_t kLastCol = sheet_model::coord::MAX_COLS - 1;

// The width at zoom 1 of a column stored as `chars` characters: 7 points a
// character of the default font plus 5 of padding. Printing, autofit and
// resizing by drag convert with the same rule, so that a column prints,
// fits and drags as wide as it shows. A width that comes out negative or is
// not a number (only a damaged file or a script holds one) is 0.
[[nodiscard]] float column_points(float chars);
// The stored width in characters of a column `points` wide at zoom 1 (the
// inverse of `column_points`; it may be below 0 for fewer than 5 points).
[[nodiscard]] float column_chars(float points);

// A zoom in whole percent, rounded half away from zero, as the ribbon and
// the status bar show it: 0 for a zoom that is not above 0 (or not a
// number), at most 4,294,967,295.
[[nodiscard]] uint32_t zoom_percent(float zoom);

// What a selected range covers: cells, whole columns (only the two columns
// count), whole rows (only the two rows count) or the whole sheet.
enum class SelKind : uint8_t { Cells = 0, Columns = 1, Rows = 2, All = 3 };

// One selected range. The corners are kept as the user made them: the first
// is the anchor, the second the corner that moved; every use takes the
// smaller and larger row and column of the two.
struct SelRange {
    Coord first;
    Coord second;
    SelKind kind = SelKind::Cells;

    // The cells of the range, row by row: every coordinate of a range of at
    // most 65,536 cells, else (and for whole rows, columns or the sheet)
    // only the stored cells inside it, so that the cost follows the cells a
    // sheet holds, never its area.
    [[nodiscard]] std::vector<Coord> cells(const sheet_model::Sheet& sheet) const;
    // True when `cells` lists only stored cells: whole rows, columns or the
    // sheet, or more than 65,536 cells.
    [[nodiscard]] bool stored_only() const;

    friend bool operator==(const SelRange&, const SelRange&) = default;
};

// Bounds of a selected range: its smallest and largest row and column, a
// whole-column range taking every row (to 4,294,967,295), a whole-row range
// every column, the whole sheet both.
struct Bounds {
    uint32_t top = 0;
    uint32_t left = 0;
    uint32_t bottom = 0;
    uint32_t right = 0;
    [[nodiscard]] bool contains(Coord c) const {
        return c.row >= top && c.row <= bottom && c.col >= left && c.col <= right;
    }
    // Whether the rectangle from `first` to `last` (inclusive) shares a cell.
    [[nodiscard]] bool intersects(Coord first, Coord last) const {
        return first.row <= bottom && last.row >= top && first.col <= right && last.col >= left;
    }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
[[nodiscard]] Bounds bounds_of(const SelRange& range);
// The bounds pulled inside the sheet's used extent (the largest row and
// the largest column among its stored cells, 0 and 0 without cells): the
// ends are clamped to it and the starts to the ends. Nothing when the
// bounds start below or right of it, so that nothing the user did not
// select is acted on.
[[nodiscard]] std::optional<Bounds> clamp_to_used(Bounds bounds, const sheet_model::Sheet& sheet);

// Which way a fill-handle drag from `range` to `target` fills: along the
// axis on which the target lies farther outside the range (down or up on a
// tie), `count` rows or columns towards it. None for a target within the
// range's rows and columns.
struct FillMove {
    bool vertical = true;
    bool forward = true;  // down or right
    uint32_t count = 0;
};
[[nodiscard]] std::optional<FillMove> fill_move(const Bounds& range, Coord target);

// A rectangle of cells, first and last corner inclusive.
struct CellRange {
    Coord first;
    Coord last;
    [[nodiscard]] bool contains(Coord c) const {
        return c.row >= first.row && c.row <= last.row && c.col >= first.col && c.col <= last.col;
    }
    friend bool operator==(const CellRange&, const CellRange&) = default;
};

enum class Axis : uint8_t { Column = 0, Row = 1 };

// A column-width or row-height drag on a header border: the size the
// column or row had at the press, in the unit it is stored in (characters,
// points), and what the sheet stored for it then, which a pointer back
// where it was pressed puts back.
struct ResizeDrag {
    Axis axis = Axis::Column;
    uint32_t index = 0;
    float start_pointer = 0.0f;   // pointer coordinate along the axis at the press
    float start_size = 0.0f;      // the width in characters or height in points at the press
    std::optional<float> stored;  // the stored width or height at the press, none without one
    bool custom = false;          // the row's height was a custom one at the press
    friend bool operator==(const ResizeDrag&, const ResizeDrag&) = default;
};

// A right click on a column or row header.
struct HeaderRequest {
    Axis axis = Axis::Column;
    uint32_t index = 0;
    friend bool operator==(const HeaderRequest&, const HeaderRequest&) = default;
};

// Rows grow with their content up to 409 points, the tallest row the file
// format allows.
inline constexpr float kMaxGrownRow = 409.0f;

// The height in points of one line of the cell's text in its largest face
// and size, its own or a rich-text run's, as the text engine lays it out:
// `shown` is what a single line needs to show whole (the face's ascent and
// descent), `pitch` how far apart the lines of wrapped text are. Without a
// measure (headless use) both are the layouts' line height, 1.3 times the
// drawn size, which the common faces' ascent and descent stay within.
// Autofit and rows that grow with their content share it.
//
// By `LineBy::Ink` a line is as tall as the ink of the cell's own text
// where that reaches further (a text beyond ASCII is laid out by the
// shaper for it: stacked accents on capitals stand above the ascent of
// many faces). By `LineBy::Face` only the face's line counts (its box, or
// the ink of any printable ASCII text): no text is laid out and no display
// text built, which is what rows fitted off screen are fitted by; they
// grow by their ink, if at all, when first drawn.
struct LinePoints {
    float shown = 0.0f;
    float pitch = 0.0f;
};
enum class LineBy : uint8_t { Ink, Face };
[[nodiscard]] LinePoints line_points(const sheet_model::Cell& cell,
                                     ui_core::TextMeasure* measure = nullptr,
                                     LineBy by = LineBy::Ink);

// The room in points a row leaves above and below its text, from the
// row's edges to the ink of its tallest letters: clear of the gridlines
// at every zoom, and small enough that rows stored at what the common
// programs store for their default face (Arial 10 at 12.75 points,
// Calibri 11 at 15) hold that face's text without growing.
inline constexpr float kRowTextMargin = 1.4f;

// On screen a row's gridlines take its first and last logical point, and
// the margin leaves never less than `kLeastMarginPixels` device pixels
// between them and the ink, so that at small zooms and scale 1 the ink
// stays clear of the gridlines though the text's baseline lies on a whole
// pixel: `row_text_margin` gives the margin, gridline included, in logical
// points at `zoom` and `pixel_scale` (0: unrounded).
inline constexpr float kGridlineWidth = 1.0f;
inline constexpr float kLeastMarginPixels = 1.5f;
[[nodiscard]] float row_text_margin(float zoom, float pixel_scale);

// The height in points a text of `lines` lines of `line` needs in a row:
// one line's `shown`, or the lines at their pitch, and the margin above
// and below.
[[nodiscard]] float text_need(LinePoints line, uint32_t lines);

// The height in points the content of a row needs: for each cell its
// `text_need`, in as many lines as `wrapped` (by cell) has for it, else
// one. A cell never needs less than `least` when given, else than the
// sheet's default height, or the row's stored height when that is lower.
// Every stored cell of the row counts, hidden columns included, except
// those of a merged range over several rows (whose text has the range's
// height). Lines are measured `by` the cells' ink or their faces.
[[nodiscard]] float row_need(const sheet_model::Sheet& sheet, uint32_t row,
                             const LineCounts& wrapped,
                             ui_core::TextMeasure* measure = nullptr,
                             std::optional<float> least = std::nullopt,
                             LineBy by = LineBy::Ink);

// One row or column on screen: its index, its top (or left) edge and its size.
struct Band {
    uint32_t index = 0;
    float start = 0.0f;
    float size = 0.0f;
    friend bool operator==(const Band&, const Band&) = default;
};

// What the grid keeps of the rows of one sheet (`sheet`, by index): what
// their content needs, the line counts of their wrapped cells, and the rows
// still to be fitted whether shown or not. An undo step keeps it with the
// workbook it was found for, so that undoing puts back the rows' heights
// with their content. The needs and the line counts share their blocks of
// rows with the grid's and with other steps', so that a step costs little
// however many rows were fitted.
struct KeptRows {
    size_t sheet = 0;
    RowNeeds needs;
    LineCounts lines;
    std::vector<uint32_t> refit;
};

class GridState {
  public:
    // ---- selection ----
    std::vector<SelRange> extra_ranges;  // earlier ranges of a multi-selection
    Coord anchor;                        // the active cell
    Coord cursor;                        // the corner of the current range that moves
    SelKind kind = SelKind::Cells;       // of the current range

    // ---- view ----
    float scroll_x = 0.0f;  // never negative after a scroll or a zoom
    float scroll_y = 0.0f;
    float zoom = 1.0f;       // 0.5 to 3.0
    float header_w = 52.0f;  // row-number header width at zoom 1
    float header_h = 24.0f;  // column-letter header height at zoom 1
    bool gridlines = true;
    bool spell_check = true;

    // ---- set by the frame every frame ----
    size_t sheet = 0;           // the shown sheet
    float top = 0.0f;           // screen y of the grid's top edge
    float pixel_scale = 1.0f;   // pixels per logical point of the screen drawn on
    float bottom_inset = 0.0f;  // height kept free below the grid
    std::optional<CellRange> copy_marquee;
    std::optional<Coord> painter_source;

    // ---- between the grid view and the frame ----
    std::vector<complete::FnEntry> completions;  // the formula completion catalogue
    std::optional<ResizeDrag> resize;
    std::optional<HeaderRequest> header_menu;
    std::optional<ui_core::input::Vec2> cell_menu;  // pointer position of a right click on a cell
    std::optional<Coord> filter_button;             // a table header's filter button clicked
    std::optional<Coord> fill_drag;    // the cell under the pointer while the fill handle moves
    std::optional<Coord> fill_result;  // where a fill-handle drag ended
    std::optional<Coord> scroll_to;    // brought into view by the grid view's next frame
    bool pointing_drag = false;
    bool drag_select = false;
    bool caret_drag = false;
    bool changed = false;  // the grid view changed cells this frame

    // ---- the in-cell editor ----
    std::optional<Editing> editing;         // the open editor
    std::optional<RemoteEdit> remote_edit;  // for the frame: an edit of another sheet's cell

    // The current range with its kind.
    [[nodiscard]] SelRange current() const { return {anchor, cursor, kind}; }
    // In the current range or one of the earlier ones.
    [[nodiscard]] bool is_selected(Coord c) const;

    // ---- selection commands (grid/selection.cpp) ----
    // The cells of every selected range, row by row, each once.
    [[nodiscard]] std::vector<Coord> selected_cells(const sheet_model::Sheet& sheet) const;
    // What a command on the selection acts on: the selected cells, or the
    // active cell when the selection holds none (a whole empty column).
    [[nodiscard]] std::vector<Coord> target_cells(const sheet_model::Sheet& sheet) const;
    // The name box's text: "B3", "A2:C5", "B:D", "3:3" or "All".
    [[nodiscard]] std::string selection_label() const;
    // Selects the cell, or the first merged range holding it, as the only range.
    void select_merged(const sheet_model::Sheet& sheet, uint32_t row, uint32_t col);
    // Keeps the current range among the earlier ones and starts a new one at
    // the cell.
    void add_range(uint32_t row, uint32_t col, SelKind range_kind);
    // Makes earlier range `i` the current one, its first corner the active
    // cell; the current range takes its place among the earlier ones.
    void make_current(size_t i);

    // ---- rows that grow with their content ----
    // What the content of rows needs, in points, for the rows where that is
    // more than their stored height; a row without a custom height is that
    // tall, up to 409 points. Found for the rows on screen (`fit_rows`) and
    // kept for the others, so that a row's height does not depend on the
    // scroll position.
    [[nodiscard]] const RowNeeds& row_needs() const { return row_needs_; }
    // Sets what a row's content needs (0 or less removes it); true when it
    // changed. The row index takes the new height in place.
    bool set_row_need(uint32_t row, float points);
    void clear_row_needs();
    // The line counts wrapped cells were last laid out in (2 or more), by
    // cell; kept while a cell is off screen. A new count has the cell's row
    // fitted again.
    [[nodiscard]] const LineCounts& wrapped_lines() const { return wrapped_lines_; }
    // The line counts when they were counted on `sheet` as the shown sheet;
    // none otherwise (another sheet was shown since).
    [[nodiscard]] const LineCounts& wrapped_lines_on(const sheet_model::Sheet& sheet) const;
    void set_wrapped_lines(Coord cell, uint32_t lines);
    // Finds again what the content of those of the given rows of the shown
    // sheet needs that changed since they were last fitted (their cells,
    // formats, runs, stored heights or line counts), dropping the line
    // counts of cells that no longer wrap; true when a row's height
    // changed. The rows a sort left to be fitted are fitted too, shown or
    // not: those not shown by their faces' lines, so that a sort of many
    // rows lays out none of their texts (`LineBy`). A line's height comes
    // from `measure` when the frame has the text engine at hand. Everything is forgotten first when the shown
    // sheet is not the one the rows were fitted on.
    bool fit_rows(const sheet_model::Sheet& sheet, const std::vector<Band>& rows,
                  ui_core::TextMeasure* measure = nullptr);
    // The cells, formats or runs of the shown sheet changed, or may have:
    // every row is fitted again when next shown (until then the kept needs
    // stand).
    void content_changed() { fitted_rows_.clear(); }
    // Rows were inserted before row `at`, or rows `at` .. `at` + `count` - 1
    // deleted, on the shown sheet: the kept needs and line counts move with
    // their rows, as the sheet's own row records do; those of deleted rows,
    // and of rows pushed past the last, are dropped.
    void rows_inserted(uint32_t at, uint32_t count);
    void rows_deleted(uint32_t at, uint32_t count);
    // Rows `first` .. `first` + n - 1 of the shown sheet were sorted in
    // columns `left` .. `right`, row `first` + k receiving the cells of row
    // `permutation[k]`: the line counts of those cells move with them, and
    // the sorted rows are fitted again by the next `fit_rows`, on screen or
    // not.
    void rows_sorted(uint32_t first, uint32_t left, uint32_t right,
                     const std::vector<uint32_t>& permutation);
    // What is kept of the rows of the sheet last fitted, shared until it
    // changes; nothing before any row was fitted.
    [[nodiscard]] std::shared_ptr<const KeptRows> kept_rows() const;
    // The workbook was replaced (undo, redo); `sheet` is its sheet number
    // `index`, the one to be shown, and `kept` what was kept of its rows
    // when it was current. That is kept again when it was found on that
    // sheet, else everything is forgotten; either way every row is fitted
    // again when next shown.
    void restore_rows(const sheet_model::Sheet& sheet, size_t index,
                      std::shared_ptr<const KeptRows> kept);

    // ---- cached geometry ----
    // Stored row heights, hidden or filter-hidden rows changed in place.
    void rows_changed() {
        rows_.valid = false;
        content_changed();
    }
    // Stored column widths or hidden columns changed in place.
    void cols_changed() { cols_.valid = false; }

    // ---- where the cells lie on screen ----
    // The cells' top edge (below the column letters) and left edge (right
    // of the row numbers), and the scroll offsets as drawn: each on a whole
    // device pixel at `pixel_scale`, as every row's and column's size is,
    // so that every edge of a row or column lies on a whole pixel and
    // drawing and hit-testing agree on every pixel.
    [[nodiscard]] float cells_top() const;
    [[nodiscard]] float cells_left() const;
    [[nodiscard]] float shown_scroll_x() const;
    [[nodiscard]] float shown_scroll_y() const;

    // ---- sizes and offsets ----
    [[nodiscard]] float row_h(const sheet_model::Sheet& sheet, uint32_t row) const;
    [[nodiscard]] float col_w(const sheet_model::Sheet& sheet, uint32_t col) const;
    // The row's height in points as it is shown before the rounding to
    // whole pixels: its stored height (the default without one), or for a
    // row that grows with its content what the content makes it at the
    // current zoom. The stored height itself, not a value converted back
    // from the screen, whenever the content does not decide.
    [[nodiscard]] float row_points(const sheet_model::Sheet& sheet, uint32_t row) const;
    // Sheet x of the column's left edge (0 for column 0); columns up to 16,384.
    [[nodiscard]] float col_left(const sheet_model::Sheet& sheet, uint32_t col) const;
    // Sheet y of the row's top edge; rows up to 1,048,576.
    [[nodiscard]] float row_top(const sheet_model::Sheet& sheet, uint32_t row) const;
    // The column whose span holds sheet x (at most 16,383) and its left edge.
    [[nodiscard]] std::pair<uint32_t, float> locate_col(const sheet_model::Sheet& sheet,
                                                        float x) const;

    // ---- what is on screen ----
    // The frozen rows that start above `bottom`, then the scrolled rows from
    // the scroll offset down to it; rows of height 0 are left out.
    [[nodiscard]] std::vector<Band> visible_rows(const sheet_model::Sheet& sheet,
                                                 float bottom) const;
    [[nodiscard]] std::vector<Band> visible_columns(const sheet_model::Sheet& sheet,
                                                    float right) const;
    // The cell under a screen point, as drawn: the one drawn on the device
    // pixel the point lies in; nothing over the headers.
    [[nodiscard]] std::optional<Coord> cell_at(const sheet_model::Sheet& sheet, float x,
                                               float y) const;
    // The cell's screen rectangle, unclipped; nothing when it lies behind the
    // frozen panes or outside the cell area (right and bottom are the
    // viewport's edges).
    [[nodiscard]] std::optional<ui_core::Rect> cell_rect(const sheet_model::Sheet& sheet,
                                                         uint32_t row, uint32_t col, float right,
                                                         float bottom) const;
    // A merged range's rectangle as the panes show it, placed by its first
    // cell, unclipped; nothing outside the cell area. A range that crosses
    // the frozen edge reaches from its frozen first column (row) to where
    // its last one is shown in the scrolled pane, at least to the edge.
    [[nodiscard]] std::optional<ui_core::Rect> merged_screen_rect(const sheet_model::Sheet& sheet,
                                                                  const CellRange& range,
                                                                  float right, float bottom) const;
    // What a fill drag copies: the current range, or the whole merged range
    // when the selection is the one cell that shows it.
    [[nodiscard]] Bounds fill_source(const sheet_model::Sheet& sheet) const;
    // The 6 x zoom square centred on the bottom-right corner of the fill
    // source; nothing unless the range is of cells.
    [[nodiscard]] std::optional<ui_core::Rect> fill_handle_rect(
        const sheet_model::Sheet& sheet) const;

    // ---- moving the view ----
    // Scrolls as little as needed for the cell to lie in the scrolled area
    // (frozen panes not considered); offsets stay at or above 0.
    void scroll_coord_into_view(const sheet_model::Sheet& sheet, uint32_t row, uint32_t col,
                                float right, float bottom);
    // Zoom x 1.1 or / 1.1 within 0.5 .. 3.0, scroll scaled alike.
    void zoom_in();
    void zoom_out();
    // Zoom 1, the scroll divided by the old zoom.
    void zoom_reset();

  private:
    // What a cached index was built from, as far as it can be told cheaply:
    // the sheet, the zoom, the default size, the revisions of the sheet's
    // row runs and the sizes of its other sets.
    struct Stamp {
        const sheet_model::Sheet* sheet = nullptr;
        float zoom = 0.0f;
        float pixel_scale = 0.0f;
        float default_size = 0.0f;
        std::array<uint64_t, 4> sets{};
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct AxisCache {
        bool valid = false;
        Stamp stamp;
        detail::AxisIndex index;
    };
    template <class Build>
    static const detail::AxisIndex& refresh(AxisCache& cache, const Stamp& stamp, Build&& build,
                                            const char* stale);
    [[nodiscard]] const detail::AxisIndex& rows(const sheet_model::Sheet& sheet) const;
    [[nodiscard]] const detail::AxisIndex& cols(const sheet_model::Sheet& sheet) const;
    void zoom_to(float wanted);

    // Moves the kept needs and line counts of rows from `from` on by
    // `by`; when `by` is negative the rows from `from` + `by` up to `from`
    // were deleted and theirs are dropped, as are those pushed past the
    // last row.
    void move_rows(uint32_t from, int64_t by);

    RowNeeds row_needs_;
    LineCounts wrapped_lines_;
    // `row_needs_`, `wrapped_lines_` and `refit_rows_` as last handed out
    // by `kept_rows`; dropped whenever one of them changes.
    mutable std::shared_ptr<const KeptRows> kept_;
    // Rows fitted by the next `fit_rows` whether shown or not.
    std::vector<uint32_t> refit_rows_;
    std::optional<std::pair<const sheet_model::Sheet*, size_t>> fitted_sheet_;
    // Rows fitted since the content last changed, and whether that was with
    // the text engine measuring.
    std::unordered_set<uint32_t> fitted_rows_;
    bool fitted_measured_ = false;
    // Rows whose need changed since the row index took them.
    mutable std::vector<uint32_t> resized_rows_;
    mutable AxisCache rows_;
    mutable AxisCache cols_;
};

// ---- selection commands (grid/selection.cpp) ----

// The first merged range of the sheet that holds the cell.
[[nodiscard]] const std::pair<Coord, Coord>* merge_at(const sheet_model::Sheet& sheet, Coord cell);

// Both moves first commit an open in-cell edit into `sheet`, the shown
// sheet (or hand it to the frame when it belongs to another sheet).
//
// Moves the active cell by a step (from the far edge of a merged range it
// lies in), stopping at the grid's edges; the cell, or the whole merged
// range it lands in, becomes the only range and is scrolled into view.
void move_selection(GridState& grid, sheet_model::Sheet& sheet, int64_t row_step, int64_t col_step,
                    float right, float bottom);
// Moves the moving corner by a step, stopping at the grid's edges; a range
// of whole rows, columns or the sheet becomes a range of cells first.
void extend_selection(GridState& grid, sheet_model::Sheet& sheet, int64_t row_step,
                      int64_t col_step, float right, float bottom);
// Removes the value, format and runs of every selected cell; notes, sizes,
// merges and tables stay. Records nothing: the calling command does.
void clear_selection(const GridState& grid, sheet_model::Sheet& sheet);

}  // namespace app::grid
