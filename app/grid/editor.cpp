/*
 * Carries one edit from opening to storage. begin_edit fills grid.editing, drag_caret and
 * set_point change it in place, and commit_edit takes it out again, writing to the shown sheet or
 * to grid.remote_edit. The edit remembers the sheet it was opened on, and comparing that index
 * with the current one decides both where a commit goes and whether a reference needs a qualifier.
 * set_point does not check that the text expects an operand; editing_can_point answers that.
 */
#include "app/grid/editor.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/grid/cell.hpp"
#include "formula/offset.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace app::grid {
namespace {

using sheet_model::coord::Coord;
using sheet_model::value::CellValue;
namespace unicode = sheet_model::unicode;

// The characters after which a formula expects an operand, so that a click
// on a cell there means "this cell" rather than "go there".
constexpr std::string_view kPointAfter = "&(*+,-/:<=>^";

void append_cell(std::string& out, Coord c) {
    out += sheet_model::coord::col_to_letters(c.col);
    // Rows count from 0 in a Coord and from 1 in text, so {1, 1} gives B2. Widening to 64 bits
    // first keeps the largest 32-bit row from wrapping to 0.
    out += std::to_string(std::uint64_t{c.row} + 1);
}

}  // namespace

void Editing::drag_caret(std::size_t offset) {
    // Must come before the caret moves. Later drags find the anchor set and leave it, so the
    // selection keeps its fixed end.
    if (!sel_anchor) sel_anchor = caret;
    caret = unicode::floor_boundary(text, offset);
    pointing.reset();
}

void begin_edit(GridState& grid, const sheet_model::Sheet& shown,
                std::optional<std::string_view> typed) {
    Editing e;
    e.sheet = grid.sheet;
    e.row = grid.anchor.row;
    e.col = grid.anchor.col;
    if (typed) {
        e.text = std::string(*typed);
        e.edit_mode = false;
    } else {
        const sheet_model::Cell* cell = shown.cell(grid.anchor);
        if (cell) {
            e.text = cell->value.edit_string();
            if (!cell->runs.empty() && sheet_model::richtext::joined(cell->runs.get()) == e.text) {
                e.runs = cell->runs.get();
            }
        }
        e.edit_mode = true;
    }
    e.caret = e.text.size();
    grid.editing = std::move(e);
}

void commit_edit(GridState& grid, sheet_model::Sheet& shown) {
    if (!grid.editing) return;
    Editing e = std::move(*grid.editing);
    grid.editing.reset();
    if (e.sheet == grid.sheet) {
        shown.set_value_rich(Coord{e.row, e.col}, CellValue::from_input(e.text), std::move(e.runs));
    } else {
        grid.remote_edit = RemoteEdit{std::move(e.text), std::move(e.runs), e.sheet, e.row, e.col};
    }
    grid.changed = true;
}

bool editing_can_point(const std::optional<Editing>& editing) {
    if (!editing) return false;
    if (editing->pointing) return true;
    const std::string_view text = editing->text;
    // The end of the text without trailing white space; leading white space
    // stays, so " =A1+" cannot point.
    std::size_t end = 0;
    std::size_t last = 0;  // start of the last character before `end`
    // next_code_point moves `pos` past the character it reads, so the loop has no step of its own.
    // In "=A1+ " the plus sets `last` to 3 and `end` to 4, and the space changes neither.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (!unicode::is_white_space(unicode::next_code_point(text, pos))) {
            end = pos;
            last = at;
        }
    }
    // `end` is 0 for empty or blank text; testing it first keeps front() off an empty string.
    if (end == 0 || text.front() != '=') return false;
    // A last character of several bytes is ruled out before its first byte is looked up.
    return end - last == 1 && kPointAfter.find(text[last]) != std::string_view::npos;
}

void set_point(Editing& editing, Coord first, Coord second, std::size_t sheet,
               std::string_view sheet_name) {
    std::string& text = editing.text;
    // The recorded start may lie beyond a text that has since become shorter, so it is brought
    // back to a boundary within it.
    const std::size_t start =
        editing.pointing ? unicode::floor_boundary(text, editing.pointing->start) : text.size();
    text.resize(start);
    if (sheet != editing.sheet) text += formula::offset::sheet_qualifier(sheet_name);
    if (first == second) {
        append_cell(text, first);
    } else {
        // Rows and columns are sorted separately, so a drag from A5 to C1 also gives A1:C5.
        append_cell(text, Coord{std::min(first.row, second.row), std::min(first.col, second.col)});
        text += ':';
        append_cell(text, Coord{std::max(first.row, second.row), std::max(first.col, second.col)});
    }
    // `start` lies before any qualifier, so the next call cuts the qualifier away with the cells.
    editing.pointing = Pointing{start, first, second, sheet};
    editing.caret = text.size();
}

std::optional<std::size_t> caret_hit_in_cell(const GridState& grid, const ui_core::Context& ctx,
                                             const sheet_model::Sheet& shown, std::uint32_t row,
                                             std::uint32_t col, float right, float bottom,
                                             float x) {
    if (!grid.editing) return std::nullopt;
    const auto rect = grid.cell_rect(shown, row, col, right, bottom);
    if (!rect) return std::nullopt;
    const Editing& e = *grid.editing;
    const float size = cell_text_size(shown.cell(Coord{row, col}), grid.zoom);
    const float left = rect->x + 4.0f * grid.zoom;
    const EditorView view = editor_view(e, size, grid.zoom, left, right);
    // The key has to be built from the same text, size and spans as the drawn text, or the lookup
    // finds no measurements.
    const std::uint64_t key =
        ui_core::draw::text_key_rich(view.text, false, false, std::nullopt, size, view.spans);
    if (!ctx.find_text_metrics(key)) return std::nullopt;
    return ctx.text_boundary_near(key, x - left).value_or(0);
}

}  // namespace app::grid
