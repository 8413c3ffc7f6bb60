// Formatting commands: the ribbon's character, size, alignment, wrap,
// border, number-format, decimal and colour commands, named cell styles,
// the format painter's pick-up, and the character commands on the text
// being edited in a cell.
#include <algorithm>
#include <type_traits>
#include <variant>

#include "app/app.hpp"
#include "app/commands.hpp"

namespace app {

namespace {

using sheet_model::coord::Coord;
using sheet_model::format::CellFormat;
using sheet_model::format::ScriptPos;
using A = ribbon::RibbonAction;

// Size assumed for a cell or run that has none of its own. Stepping sizes in cells and in edited
// text both start from it, so the same command gives the same result in either place.
constexpr uint8_t kDefaultSize = 11;

// Superscript on superscript gives Baseline, while superscript on subscript gives Superscript, so
// one press switches directly between the two.
ScriptPos toggled(ScriptPos reference, ScriptPos wanted) {
    return reference == wanted ? ScriptPos::Baseline : wanted;
}

// The commands that format characters of the text being edited.
bool character_command(const A& a) {
    // This list and the branches in `format_edit_runs` must name the same commands.
    // `apply_run_format` returns true for whatever passes here, so a command without a branch
    // there would change neither the text nor the cells.
    return a.is<A::Bold>() || a.is<A::Italic>() || a.is<A::Underline>() || a.is<A::Strike>() ||
           a.is<A::Superscript>() || a.is<A::Subscript>() || a.is<A::FontGrow>() ||
           a.is<A::FontShrink>() || a.is<A::FontColor>();
}

}  // namespace

void grid::apply_format_to_selection(GridState& grid, sheet_model::Sheet& sheet,
                                     const std::function<void(CellFormat&)>& set) {
    const SelRange range = grid.current();
    // The walk covers one range only, so a selection with extra ranges goes through `target_cells`
    // even when the current range is a whole column.
    if (grid.extra_ranges.empty() && range.stored_only()) {
        // A whole column or more: one walk over its stored cells, without
        // listing them first.
        const Bounds b = bounds_of(range);
        // A result of 0 means that the range had no stored cell to change. The format then goes to
        // the anchor cell, so formatting an empty column still has an effect.
        if (sheet.update_formats_in({b.top, b.left}, {b.bottom, b.right}, set) == 0) {
            sheet.update_formats(std::vector{grid.anchor}, set);
        }
    } else {
        sheet.update_formats(grid.target_cells(sheet), set);
    }
    grid.changed = true;
}

void apply_border(grid::GridState& grid, sheet_model::Sheet& sheet, ribbon::BorderPreset preset,
                  sheet_model::format::BorderStyle style, sheet_model::format::Rgb colour) {
    using P = ribbon::BorderPreset;
    // Only the current range gives the bounds that the Outline preset tests against.
    const grid::Bounds b = grid::bounds_of(grid.current());
    const sheet_model::format::Edge line = std::pair{style, colour};
    for (const Coord c : grid.selected_cells(sheet)) {
        // Each format is read, changed and written back whole, so the edges that the preset
        // doesn't name and all other attributes survive.
        CellFormat f = sheet.format(c);
        auto& e = f.borders;
        switch (preset) {
            case P::All:
                e.top = e.right = e.bottom = e.left = line;
                break;
            case P::Outline:
                // The four tests are independent, so a corner gets two edges. In a 3 by 3 range
                // the top left cell gets top and left and the middle cell gets nothing; a range of
                // one cell passes all four tests and gets a full box.
                if (c.row == b.top) e.top = line;
                if (c.row == b.bottom) e.bottom = line;
                if (c.col == b.left) e.left = line;
                if (c.col == b.right) e.right = line;
                break;
            case P::Top:
                e.top = line;
                break;
            case P::Bottom:
                e.bottom = line;
                break;
            case P::Left:
                e.left = line;
                break;
            case P::Right:
                e.right = line;
                break;
            case P::None:
                e = {};
                break;
        }
        sheet.set_format(c, std::move(f));
    }
}

// Takes two passes, since the new count depends on all the cells: the first finds the most
// decimals shown, the second gives every cell the same count. Cells showing 1 and 3 decimals both
// go to 4 when stepping up and both to 2 when stepping down.
void step_selection_decimals(grid::GridState& grid, sheet_model::Sheet& sheet, bool up) {
    const std::vector<Coord> cells = grid.target_cells(sheet);
    unsigned shown = 0;
    for (const Coord c : cells) {
        const sheet_model::Cell* cell = sheet.cell(c);
        // Cells that aren't stored, hold no number or report no decimals leave `shown` alone. If
        // that is true of all of them it stays 0, so up gives 1 place and down gives 0.
        if (!cell) continue;
        const std::optional<double> number = cell->value.as_number();
        if (!number) continue;
        if (const auto d = cell->format->number_format.decimals_shown(number)) {
            shown = std::max<unsigned>(shown, *d);
        }
    }
    // Both ends are guarded before the narrowing cast: 255 + 1 would wrap to 0 in a uint8_t, and 0
    // - 1 would wrap around in unsigned arithmetic.
    const auto places = static_cast<uint8_t>(up          ? std::min(shown + 1, 255u)
                                             : shown > 0 ? shown - 1
                                                         : 0);
    for (const Coord c : cells) {
        CellFormat f = sheet.format(c);
        const auto stepped = f.number_format.with_decimals(places);
        // Formats that can't take a decimal count, or already have this one, are left unwritten.
        // Cells passed over by the first pass are tried here as well, so an empty or text cell can
        // get the number format too.
        if (!stepped || *stepped == f.number_format) continue;
        f.number_format = *stepped;
        sheet.set_format(c, std::move(f));
    }
    grid.changed = true;
}

// Works in two stages: the chain of branches only picks a `change`, and one call at the end
// applies it to the selected bytes. A toggle's new value is fixed while picking, so a selection
// that starts in bold text and runs into plain text becomes plain throughout.
bool format_edit_runs(const EditText& edit, const CellFormat& cell_format,
                      const ribbon::RibbonAction& action) {
    // The caret lies before the anchor when text was selected backwards, so the two are put in
    // order first.
    const size_t start = std::min(edit.anchor, edit.caret);
    const size_t end = std::max(edit.anchor, edit.caret);
    // The toggles read the run where the selection starts.
    sheet_model::format::TextRun reference = sheet_model::richtext::from_format("", cell_format);
    if (!edit.runs.empty()) {
        size_t run_end = 0;
        // The last run is the fallback for a selection that starts at or after the end of all the
        // runs.
        reference = edit.runs.back();
        for (const auto& r : edit.runs) {
            run_end += r.text.size();
            // The strict comparison gives a start on a boundary to the run that follows it. With
            // runs "ab" and "cd" and a start of 2, the first run ends at 2 and is passed over, and
            // the second ends at 4 and is taken.
            if (run_end > start) {
                reference = r;
                break;
            }
        }
    }
    const uint8_t base = cell_format.size.value_or(kDefaultSize);
    std::function<void(sheet_model::format::TextRun&)> change;
    if (action.is<A::Bold>()) {
        change = [v = !reference.bold](auto& r) { r.bold = v; };
    } else if (action.is<A::Italic>()) {
        change = [v = !reference.italic](auto& r) { r.italic = v; };
    } else if (action.is<A::Underline>()) {
        change = [v = !reference.underline](auto& r) { r.underline = v; };
    } else if (action.is<A::Strike>()) {
        change = [v = !reference.strike](auto& r) { r.strike = v; };
    } else if (action.is<A::Superscript>()) {
        change = [v = toggled(reference.script, ScriptPos::Superscript)](auto& r) { r.script = v; };
    } else if (action.is<A::Subscript>()) {
        change = [v = toggled(reference.script, ScriptPos::Subscript)](auto& r) { r.script = v; };
    } else if (action.is<A::FontGrow>() || action.is<A::FontShrink>()) {
        // Unlike the toggles, the size is stepped from each run's own value, so runs of different
        // sizes are not forced to the size at the start of the selection.
        change = [base, up = action.is<A::FontGrow>()](auto& r) {
            r.size = sheet_model::format::step_font_size(r.size.value_or(base), up);
        };
    } else if (const auto* colour = action.get_if<A::FontColor>()) {
        change = [v = colour->color](auto& r) { r.color = v; };
    } else {
        return false;
    }
    // Refuses an empty selection and one whose offsets reach beyond the text, before anything in
    // the runs is touched.
    if (start >= end || end > edit.text.size()) return false;
    sheet_model::richtext::format_range(edit.runs, edit.text, start, end, cell_format, change);
    return true;
}

void App::apply_format(ribbon::RibbonAction action) {
    // A text selection in the cell editor takes the character commands.
    if (apply_run_format(action)) return;
    // Reached only when the cell editor did not take the command, so one press never formats both
    // the edited text and the cells.
    bounded("format these cells", [&] { format_selection(action); });
}

// Toggles and Centre Across compare with the anchor cell alone and give every target cell the same
// result: if the anchor is bold, a mixed selection ends up with no bold at all.
void App::format_selection(const ribbon::RibbonAction& action) {
    Document& d = doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    // A copy, taken before any cell changes. The anchor is normally among the changed cells, so
    // reading it during the walk could flip the toggle halfway.
    const CellFormat ref = sheet.format(d.grid.anchor);
    auto set = [&](const std::function<void(CellFormat&)>& change) {
        grid::apply_format_to_selection(d.grid, sheet, change);
    };
    // Steps each cell from its own size, so differing sizes in a selection are kept apart rather
    // than levelled to the anchor's.
    const auto size_step = [&](bool up) {
        set([up](CellFormat& f) {
            f.size = sheet_model::format::step_font_size(f.size.value_or(kDefaultSize), up);
        });
    };
    const bool handled = std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // A new formatting command needs an entry here and a branch below. With the entry
            // alone it would record an undo step and mark the document modified without changing a
            // cell.
            constexpr bool is_format =
                std::is_same_v<T, A::Bold> || std::is_same_v<T, A::Italic> ||
                std::is_same_v<T, A::Underline> || std::is_same_v<T, A::Strike> ||
                std::is_same_v<T, A::Superscript> || std::is_same_v<T, A::Subscript> ||
                std::is_same_v<T, A::FontGrow> || std::is_same_v<T, A::FontShrink> ||
                std::is_same_v<T, A::Align> || std::is_same_v<T, A::Wrap> ||
                std::is_same_v<T, A::CenterAcross> || std::is_same_v<T, A::Border> ||
                std::is_same_v<T, A::NumberFormat> || std::is_same_v<T, A::DecimalsUp> ||
                std::is_same_v<T, A::DecimalsDown> || std::is_same_v<T, A::Fill> ||
                std::is_same_v<T, A::FontColor>;
            if constexpr (!is_format) {
                return false;
            } else {
                // Recorded before the first change so that undo returns to the formats as they
                // were. Commands that aren't formatting have already returned false and leave no
                // undo entry.
                d.record_undo_step();
                if constexpr (std::is_same_v<T, A::Bold>) {
                    set([v = !ref.bold](CellFormat& f) { f.bold = v; });
                } else if constexpr (std::is_same_v<T, A::Italic>) {
                    set([v = !ref.italic](CellFormat& f) { f.italic = v; });
                } else if constexpr (std::is_same_v<T, A::Underline>) {
                    set([v = !ref.underline](CellFormat& f) { f.set_underline(v); });
                } else if constexpr (std::is_same_v<T, A::Strike>) {
                    set([v = !ref.strike](CellFormat& f) { f.strike = v; });
                } else if constexpr (std::is_same_v<T, A::Superscript>) {
                    set([v = toggled(ref.script, ScriptPos::Superscript)](CellFormat& f) {
                        f.script = v;
                    });
                } else if constexpr (std::is_same_v<T, A::Subscript>) {
                    set([v = toggled(ref.script, ScriptPos::Subscript)](CellFormat& f) {
                        f.script = v;
                    });
                } else if constexpr (std::is_same_v<T, A::FontGrow>) {
                    size_step(true);
                } else if constexpr (std::is_same_v<T, A::FontShrink>) {
                    size_step(false);
                } else if constexpr (std::is_same_v<T, A::Align>) {
                    set([v = c.align](CellFormat& f) { f.h_align = v; });
                } else if constexpr (std::is_same_v<T, A::Wrap>) {
                    set([v = !ref.wrap](CellFormat& f) { f.wrap = v; });
                } else if constexpr (std::is_same_v<T, A::CenterAcross>) {
                    using sheet_model::format::HAlign;
                    // An empty optional removes the explicit alignment, so switching Centre Across
                    // off does not bring back an alignment the cell had before it.
                    const std::optional<HAlign> v =
                        ref.h_align == HAlign::CenterContinuous
                            ? std::nullopt
                            : std::optional<HAlign>(HAlign::CenterContinuous);
                    set([v](CellFormat& f) { f.h_align = v; });
                } else if constexpr (std::is_same_v<T, A::Border>) {
                    // Borders don't go through `set`, because the edges a cell gets can depend on
                    // its position in the range, and a `set` change sees only the format.
                    apply_border(d.grid, sheet, c.preset, sheet_model::format::BorderStyle::Thin,
                                 kPresetBorderColour);
                } else if constexpr (std::is_same_v<T, A::NumberFormat>) {
                    set([&v = c.format](CellFormat& f) { f.number_format = v; });
                } else if constexpr (std::is_same_v<T, A::DecimalsUp>) {
                    // Decimals also bypass `set`: the new count has to be worked out over the
                    // whole selection before the first cell is written.
                    step_selection_decimals(d.grid, sheet, true);
                } else if constexpr (std::is_same_v<T, A::DecimalsDown>) {
                    step_selection_decimals(d.grid, sheet, false);
                } else if constexpr (std::is_same_v<T, A::Fill>) {
                    set([v = c.color](CellFormat& f) { f.set_fill(v); });
                } else if constexpr (std::is_same_v<T, A::FontColor>) {
                    set([v = c.color](CellFormat& f) { f.font_color = v; });
                }
                return true;
            }
        },
        action.v);
    if (handled) d.modified = true;
}

void App::apply_style(std::string_view name) {
    Document& d = doc();
    const sheet_model::style::CellStyle* found = d.workbook.style(name);
    // An unknown style name ends here, before an undo step is recorded.
    if (!found) return;
    // Copied because `found` points to a style belonging to the workbook, while the undo step and
    // the changes below work on that same workbook.
    const sheet_model::style::CellStyle style = *found;
    bounded("format these cells", [&] {
        d.record_undo_step();
        grid::apply_format_to_selection(d.grid, d.workbook.active(),
                                        [&](CellFormat& f) { style.stamp(f); });
        d.modified = true;
        d.recalc();
    });
}

// A second call drops the format picked up by the first without applying it.
void App::toggle_format_painter() {
    if (format_painter) {
        format_painter.reset();
        return;
    }
    const Document& d = doc();
    // Only the anchor cell's format is picked up, however many cells are selected. Its position
    // and sheet index are kept along with it.
    format_painter = FormatPainter{d.workbook.active().format(d.grid.anchor), d.grid.anchor,
                                   d.workbook.active_index};
}

void App::apply_format_painter() {
    if (!format_painter) return;
    Document& d = doc();
    auto& wb = d.workbook;
    bounded("format these cells", [&] {
        d.record_undo_step();
        // Guards the indexing below; with an index out of range no cell is formatted.
        if (wb.active_index < wb.sheets.size()) {
            sheet_model::Sheet& sheet = wb.sheets[wb.active_index];
            // The picked-up format replaces the whole format of each target cell, including its
            // borders, fill and number format, rather than being merged into it.
            for (const Coord c : d.grid.target_cells(sheet))
                sheet.set_format(c, format_painter->format);
            d.grid.changed = true;
        }
        d.modified = true;
    });
    // Each pick-up serves one application. The reset must follow the `bounded` call, since the
    // lambda reads the format out of `format_painter`.
    format_painter.reset();
}

bool App::edit_has_text_selection() const {
    const Document& d = doc();
    const auto& e = d.grid.editing;
    // The order of the tests matters: `e` and `sel_anchor` are checked before they are
    // dereferenced. Text starting with '=' never counts, so during the editing of a formula the
    // character commands go to the cells instead.
    return e && e->sheet == d.workbook.active_index && !e->text.starts_with('=') && e->sel_anchor &&
           *e->sel_anchor != e->caret;
}

bool App::apply_run_format(const ribbon::RibbonAction& action) {
    // Passing this test guarantees that `editing` and `sel_anchor` are set, which the dereferences
    // below rely on.
    if (!character_command(action) || !edit_has_text_selection()) return false;
    Document& d = doc();
    grid::Editing& e = *d.grid.editing;
    const auto& sheets = d.workbook.sheets;
    // The format of the edited cell stands in for attributes when the text has no runs yet. A
    // sheet index out of range falls back to a default format.
    const sheet_model::format::CellFormat cell_format = e.sheet < sheets.size()
                                                            ? sheets[e.sheet].format({e.row, e.col})
                                                            : sheet_model::format::CellFormat{};
    // A selection running past the text changes nothing, and no cell either.
    (void)format_edit_runs({e.text, e.runs, *e.sel_anchor, e.caret}, cell_format, action);
    // No undo step or modified flag is set on this path, as only the runs of the open editor have
    // been changed.
    return true;
}

}  // namespace app
