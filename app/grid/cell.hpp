// The cell renderer: one cell of the shown sheet as draw commands. Its
// background (own fill or table tint), selection tint, gridline and table
// outline, then the cell's text with its alignment, overflow into empty
// neighbours, wrapping, rich-text spans and number-format colour (a number
// fitted to its box rather than cut, see number_fit.hpp), and last the
// spell-check underlines, a table header's filter button and the note
// marker. The open in-cell editor, whose box grows over the neighbours, and
// border edges are drawn apart, by the grid's drawing pass.
//
// Widths a frame decides by are measured at once through the context's
// text measure, when the frame has the renderer's: whether a number fits
// its cell, and how wide a text (the editor's, or one running on into empty
// neighbours) is until its own measurement is cached. Beyond that the
// editor's text, wrapped text, text with misspelled words and left-aligned
// text that may run on into empty neighbours are flagged for measuring, and
// their measurements, cached by the context from the frame before, place
// the editor's selection, count wrapped lines, put the underlines under the
// words and tell which gridlines a text crosses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/grid/state.hpp"
#include "sheet-model/format.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// A wrapped cell (a merged range's first cell) and the number of lines its
// text was laid out in.
struct LineCount {
    std::uint32_t row = 0;
    std::uint32_t lines = 1;
    std::uint32_t col = 0;
    friend bool operator==(const LineCount&, const LineCount&) = default;
};

// The draw colour of an opaque cell colour.
[[nodiscard]] constexpr ui_core::Color rgb_color(sheet_model::format::Rgb c) {
    return ui_core::rgba((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b);
}

// Line height of laid-out text as a share of its size, as the text engine
// lays out the lines of a cell.
inline constexpr float kLineHeight = 1.3f;

// Text size, in logical points, of the cell's font at `zoom`: its size in
// points x 13/11, or 12.999999 (11 points) when it has none or the cell is
// not stored.
[[nodiscard]] float cell_text_size(const sheet_model::Cell* cell, float zoom);

// The filter button's square in a table header cell drawn at `cell`: the
// cell's height less 4, but 8 to 14 points a side, 2 points in from its
// right edge and centred in its height. Drawing and pressing share it.
[[nodiscard]] ui_core::Rect filter_button_box(ui_core::Rect cell);

// Appends the commands of cell (row, col), or of a merged range through its
// top-left cell, drawn in `rect`. `inset` is the text's horizontal inset on
// each side; overflow and centring across stop growing at `right_limit`.
// A wrapped cell whose text was measured in an earlier frame appends its row
// and line count to `line_counts`. The open editor's cell gets its
// background, gridline and markers here; the editor itself is drawn over
// the cells afterwards (`draw_editor`).
//
// The gridline leaves out the sides that text crosses on its way from one
// cell into the next: `text_from_left` is the screen x where text from the
// cells to the left in this row ends (pass minus infinity for none), and
// the result is the same for the next cell: where this cell's own text
// ends, `rect.x` when it holds a value without text, else `text_from_left`.
//
// With `front`, the layers over the cell's background (its text, filter
// button and note marker) go there instead of the context's draw list, for
// the caller to draw over the backgrounds of the cells after it: text that
// runs on into an empty neighbour with a fill shows over that fill.
float draw_cell(ui_core::Context& ctx, const GridState& grid, const sheet_model::Sheet& sheet,
                std::uint32_t row, std::uint32_t col, ui_core::Rect rect, float zoom, float inset,
                float right_limit, std::vector<LineCount>& line_counts, float text_from_left,
                ui_core::draw::DrawList* front = nullptr);

// The open editor's cell on the screen (its merged range's rectangle when
// the cell heads one); none without an editor on the shown sheet or when
// the cell is off screen (`right` and `bottom` are the viewport's edges).
[[nodiscard]] std::optional<ui_core::Rect> edited_cell_rect(const GridState& grid,
                                                            const sheet_model::Sheet& sheet,
                                                            float right, float bottom);

// The open editor's box for its cell's rectangle: the cell, grown to the
// right over its neighbours while the edit text is wider than the cell, at
// most to `right_limit`. The text's width is the one measured in an earlier
// frame, else measured now through the context's text measure, else a guess
// from its length.
[[nodiscard]] ui_core::Rect editor_box(const ui_core::Context& ctx, const GridState& grid,
                                       const sheet_model::Sheet& sheet, ui_core::Rect cell,
                                       float right_limit);

// The open editor over its cell: the box's background, the text selection
// and the edit text with its caret, clipped to the box.
void draw_editor(ui_core::Context& ctx, const GridState& grid, const sheet_model::Sheet& sheet,
                 ui_core::Rect cell, float right_limit);

// A cell's text is drawn in at most this many of the fonts its runs ask
// for (family, size, bold, italic, and raised or lowered or not), the
// first ones in the text's order; the runs asking for a further font are
// drawn in the cell's own family and size, keeping the rest of their look.
// Each font costs the text engine a match and a layout of its own, so this
// keeps the cost of drawing a cell, and of fitting its row, bounded
// whatever its runs ask for. The runs themselves are kept as they are.
inline constexpr std::size_t kMaxRunFonts = 8;

// One span per rich-text run, sizes scaled to logical points at `zoom`, when
// the runs' texts joined in order are exactly `text`; none otherwise (and
// for no runs). A run without a size or family takes the text command's
// (the cell's); one naming the default family by its name in files asks
// for the default family. A run past the fonts a cell is drawn in
// (kMaxRunFonts) has neither family nor size. With a byte range of the
// text (character boundaries), only the runs meeting it, cut to it: the
// spans of that part of the text; the runs past the range are not looked
// at (nor whether they end the text).
[[nodiscard]] std::optional<std::vector<ui_core::draw::TextSpan>> cell_spans(
    std::string_view text, std::span<const sheet_model::format::TextRun> runs, float zoom,
    std::size_t first = 0, std::size_t last = std::string_view::npos);

// The most characters of text of `size` logical points that can stand side
// by side in `width`. No character that shows advances less than a
// twentieth of its size (a hair space in a superscript), so text past that
// many characters cannot show and is not laid out: a cell of a million
// characters costs what the characters on screen cost.
[[nodiscard]] std::size_t chars_within(float width, float size);

// What the open in-cell editor lays out: the first characters of its text,
// as many as can show between `left` and the viewport's right edge `right`
// at the sizes its runs are drawn at, with their spans. Text past them is
// out of view, as the editor does not scroll sideways. The measurements of
// the editor's text are kept under this text's key.
struct EditorView {
    std::string_view text;
    std::vector<ui_core::draw::TextSpan> spans;
};
[[nodiscard]] EditorView editor_view(const Editing& e, float size, float zoom, float left,
                                     float right);

// Appends one border edge of `length` starting at (x, y) on its grid line.
// The line lies on the side `direction` points to: +1 right of or below the
// grid line (top and left edges), -1 left of or above it (bottom and right
// edges). An automatic edge (no colour) and the default border colour
// 444A55 are drawn in `theme_border`.
void draw_border_edge(
    ui_core::Context& ctx,
    std::pair<sheet_model::format::BorderStyle, std::optional<sheet_model::format::Rgb>> edge,
    bool horizontal, ui_core::Color theme_border, float x, float y, float length, float zoom,
    float direction);

}  // namespace app::grid
