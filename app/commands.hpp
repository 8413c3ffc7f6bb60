// Editing commands that are free functions rather than operations of a
// document or the application: formatting steps the ribbon's commands and
// the border dialog share, the formatting of the text in the cell editor,
// the totals row of a table and the naming of new and copied sheets.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/grid/state.hpp"
#include "app/ribbon/action.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::grid {

// Changes one attribute of every target cell's format: the selected cells,
// or the active cell when the selection holds none (a whole empty column).
// Sets the changed flag.
void apply_format_to_selection(GridState& grid, sheet_model::Sheet& sheet,
                               const std::function<void(sheet_model::format::CellFormat&)>& set);

}  // namespace app::grid

namespace app {

// The colour of the ribbon's border presets, drawn as thin lines.
inline constexpr sheet_model::format::Rgb kPresetBorderColour{0x44, 0x4A, 0x55};

// Sets the edges a preset names on every selected cell (no fallback to the
// active cell): all four, the outline of the current range, one side, or
// none (removes all four). Other edges stay. Records nothing.
void apply_border(grid::GridState& grid, sheet_model::Sheet& sheet, ribbon::BorderPreset preset,
                  sheet_model::format::BorderStyle style, sheet_model::format::Rgb colour);

// One decimal place more (or fewer) than the most any selected number shows,
// as the number format of every target cell whose format has decimals.
void step_selection_decimals(grid::GridState& grid, sheet_model::Sheet& sheet, bool up);

// Writes the totals row of the sheet's first table with that name, when it
// has one: SUBTOTAL(109,...) over the data rows of each column holding a
// number, "Total" in the first column otherwise. A totals cell holding
// anything but nothing, a formula or the text "Total" is kept.
void write_table_totals(sheet_model::Sheet& sheet, const std::string& name);

// The text being edited in a cell, with its runs and its selection (the
// anchor and the caret, byte offsets).
struct EditText {
    std::string_view text;
    sheet_model::richtext::Runs& runs;
    size_t anchor = 0;
    size_t caret = 0;
};

// The character commands (bold to font size, and the font colour) on the
// selected part of the text being edited in a cell whose format is
// `cell_format`: toggles read the run where the selection starts (the cell
// format when there are no runs). Changes only the runs; false when the
// command is not a character command or the selection is empty or runs past
// the text.
bool format_edit_runs(const EditText& edit, const sheet_model::format::CellFormat& cell_format,
                      const ribbon::RibbonAction& action);

// The longest sheet name, in characters.
inline constexpr size_t kMaxSheetNameChars = 31;

// "Sheet" and the smallest number from 1 that no sheet has as its name,
// letter case ignored as formulas ignore it.
[[nodiscard]] std::string unique_sheet_name(const std::vector<sheet_model::Sheet>& sheets);

// `base` itself when no sheet but the one at `skip` has that name (letter
// case ignored), else `base` followed by " (n)" with the smallest free n from
// 2. The name never holds : \ / ? * [ or ] (they are left out of `base`) and
// has at most 31 characters (`base` is cut to make room for the number). A
// base with nothing left names the sheet as `unique_sheet_name` does.
[[nodiscard]] std::string unique_sheet_name_like(const std::vector<sheet_model::Sheet>& sheets,
                                                 std::string_view base, std::optional<size_t> skip);

}  // namespace app
