// The grid's keyboard step: one table of keys for the selection, another
// for the open in-cell editor. Of the modifiers only Shift changes what a
// named key does.

#include <algorithm>
#include <array>

#include "app/grid/completion.hpp"
#include "app/grid/editor.hpp"
#include "app/grid/input.hpp"
#include "formula/reference.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace app::grid {
namespace {

using sheet_model::Sheet;
using sheet_model::coord::Coord;
namespace input = ui_core::input;
namespace unicode = sheet_model::unicode;

// A step of the selection or of a pointed cell.
struct Step {
    int64_t rows = 0;
    int64_t cols = 0;
};

// The arrows in the order they are tried.
constexpr std::array<std::pair<std::uint8_t, Step>, 4> kArrows = {{
    {input::kKeyUp, {-1, 0}},
    {input::kKeyDown, {1, 0}},
    {input::kKeyLeft, {0, -1}},
    {input::kKeyRight, {0, 1}},
}};

// What the editor's arrows do: move the caret (edit), point at a cell
// (point) or commit and move the selection (enter).
enum class Mode : std::uint8_t { Edit, Point, Enter };

Mode mode_of(const std::optional<Editing>& e) {
    if (e->edit_mode) return Mode::Edit;
    if (!e->text.starts_with('=')) return Mode::Enter;
    return editing_can_point(e) ? Mode::Point : Mode::Edit;
}

// The keys with no editor open.
void selection_keys(GridState& grid, Sheet& sheet, const input::Input& in, Viewport vp) {
    if (in.shortcut(U'a')) {
        grid.extra_ranges.clear();
        grid.anchor = grid.cursor = {0, 0};
        grid.kind = SelKind::All;
        return;
    }
    for (const auto& [key, step] : kArrows) {
        if (!in.has_key(key)) continue;
        if (in.shift) {
            extend_selection(grid, sheet, step.rows, step.cols, vp.width, vp.bottom);
        } else {
            move_selection(grid, sheet, step.rows, step.cols, vp.width, vp.bottom);
        }
    }
    if (in.has_key(input::kKeyDelete) || in.has_key(input::kKeyBackspace)) {
        clear_selection(grid, sheet);
        grid.changed = true;
    }
    if (in.has_key(input::kKeyEnter)) move_selection(grid, sheet, 1, 0, vp.width, vp.bottom);
    if (in.has_key(input::kKeyF2)) begin_edit(grid, sheet, std::nullopt);
    if (!in.text.empty()) begin_edit(grid, sheet, in.text);
}

// ---- editing the text ----

// The offset of the character before (or after) the caret.
std::size_t char_before(const Editing& e) {
    return unicode::prev_boundary(e.text, e.caret);
}
std::size_t char_after(const Editing& e) {
    std::size_t pos = e.caret;
    if (pos < e.text.size()) (void)unicode::next_code_point(e.text, pos);
    return pos;
}

// Replaces bytes [from, to) by `text`, keeping the runs in step.
void replace(Editing& e, std::size_t from, std::size_t to, std::string_view text) {
    sheet_model::richtext::splice(e.runs, from, to - from, text);
    e.text.replace(from, to - from, text);
}

// Deletes the selected text when something is selected; an anchor equal to
// the caret selects nothing and is dropped.
bool delete_selection(Editing& e) {
    const auto anchor = std::exchange(e.sel_anchor, std::nullopt);
    if (!anchor || *anchor == e.caret) return false;
    const std::size_t lo = std::min(*anchor, e.caret);
    replace(e, lo, std::max(*anchor, e.caret), "");
    e.caret = lo;
    return true;
}

void text_edits(Editing& e, const input::Input& in) {
    if (!in.text.empty()) {
        delete_selection(e);
        replace(e, e.caret, e.caret, in.text);
        e.caret += in.text.size();
    }
    if (in.has_key(input::kKeyBackspace) && !delete_selection(e) && e.caret > 0) {
        const std::size_t from = char_before(e);
        replace(e, from, e.caret, "");
        e.caret = from;
    }
    if (in.has_key(input::kKeyDelete) && !delete_selection(e) && e.caret < e.text.size()) {
        replace(e, e.caret, char_after(e), "");
    }
}

// Left or Right in edit mode: Shift extends the selection; without it a
// selection collapses to the side of the key, else the caret moves one
// character.
void caret_key(Editing& e, bool shift, bool right) {
    const bool at_end = right ? e.caret >= e.text.size() : e.caret == 0;
    if (shift) {
        if (at_end) return;
        if (!e.sel_anchor) e.sel_anchor = e.caret;
    } else if (const auto anchor = std::exchange(e.sel_anchor, std::nullopt);
               anchor && *anchor != e.caret) {
        e.caret = right ? std::max(*anchor, e.caret) : std::min(*anchor, e.caret);
        return;
    }
    if (!at_end) e.caret = right ? char_after(e) : char_before(e);
}

void home_end(Editing& e, bool shift, std::size_t to) {
    if (shift) {
        if (!e.sel_anchor) e.sel_anchor = e.caret;
    } else {
        e.sel_anchor.reset();
    }
    e.caret = to;
}

void cycle_reference(Editing& e) {
    auto cycled = formula::reference::cycle_anchor(e.text, e.caret);
    if (!cycled) return;
    sheet_model::richtext::splice(e.runs, 0, e.text.size(), cycled->first);
    e.text = std::move(cycled->first);
    e.caret = unicode::floor_boundary(e.text, cycled->second);
    e.sel_anchor.reset();
    e.pointing.reset();
}

// An arrow in point mode: the pointed cell moves (Shift: the range's free
// corner), or, when nothing is pointed yet, the cell next to the edited one
// (or to the active cell when the edit belongs to another sheet) is pointed.
void point_by_arrow(GridState& grid, const Sheet& sheet, Step step, bool shift, Viewport vp) {
    Editing& e = *grid.editing;
    const auto moved = [](Coord c, Step s) {
        const auto clamp = [](uint32_t v, int64_t d, uint32_t last) {
            return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{v} + d, 0, last));
        };
        return Coord{clamp(c.row, s.rows, kLastRow), clamp(c.col, s.cols, kLastCol)};
    };
    Coord first;
    Coord second;
    if (e.pointing) {
        second = moved(e.pointing->second, step);
        first = shift ? e.pointing->first : second;
    } else {
        const Coord base = e.sheet == grid.sheet ? Coord{e.row, e.col} : grid.anchor;
        first = second = moved(base, step);
    }
    set_point(e, first, second, grid.sheet, sheet.name);
    grid.scroll_coord_into_view(sheet, second.row, second.col, vp.width, vp.bottom);
}

// The keys with the editor open.
void editor_keys(GridState& grid, Sheet& sheet, const input::Input& in, Viewport vp) {
    Editing& e = *grid.editing;
    const Mode mode = mode_of(grid.editing);
    const auto arrow =
        std::ranges::find_if(kArrows, [&](const auto& a) { return in.has_key(a.first); });
    const bool changes_text =
        !in.text.empty() || in.has_key(input::kKeyBackspace) || in.has_key(input::kKeyDelete);
    const bool left = in.has_key(input::kKeyLeft);
    const bool right = in.has_key(input::kKeyRight);
    const bool home = in.has_key(input::kKeyHome);
    const bool end = in.has_key(input::kKeyEnd);

    // The next pointed cell then starts a new reference.
    if (changes_text || (mode == Mode::Edit && (left || right)) || home || end) {
        grid.pointing_drag = false;
        e.pointing.reset();
    }
    text_edits(e, in);
    if (mode == Mode::Edit) {
        if (left) caret_key(e, in.shift, false);
        if (right) caret_key(e, in.shift, true);
    }
    if (home) home_end(e, in.shift, 0);
    if (end) home_end(e, in.shift, e.text.size());
    if (in.shortcut(U'a')) {
        e.sel_anchor = 0;
        e.caret = e.text.size();
    }
    if (in.has_key(input::kKeyF2)) e.edit_mode = true;
    if (in.has_key(input::kKeyF4)) cycle_reference(e);
    if (changes_text) {
        e.completion_highlight.reset();
        e.completion_dismissed = false;
    }

    if (completion_keys(grid, in)) return;

    if (arrow != kArrows.end() && mode == Mode::Point) {
        point_by_arrow(grid, sheet, arrow->second, in.shift, vp);
    } else if (arrow != kArrows.end() && mode == Mode::Enter) {
        move_selection(grid, sheet, arrow->second.rows, arrow->second.cols, vp.width, vp.bottom);
    } else if (in.has_key(input::kKeyEnter)) {
        move_selection(grid, sheet, 1, 0, vp.width, vp.bottom);
    } else if (in.has_key(input::kKeyTab)) {
        move_selection(grid, sheet, 0, 1, vp.width, vp.bottom);
    } else if (in.has_key(input::kKeyEscape)) {
        if (e.sheet != grid.sheet)
            grid.remote_edit = RemoteEdit{std::nullopt, {}, e.sheet, e.row, e.col};
        grid.editing.reset();
    }
}

}  // namespace

void handle_keys(GridState& grid, Sheet& sheet, const input::Input& in, Viewport vp) {
    if (grid.editing) {
        editor_keys(grid, sheet, in, vp);
    } else {
        selection_keys(grid, sheet, in, vp);
    }
}

}  // namespace app::grid
