// The filter menu of a table column: a checklist of the column's distinct
// display texts ("(Blanks)" for empty cells) with "(Select All)", Apply and
// Clear. Apply makes the unticked texts the column's filter and hides their
// rows; Clear removes the column's filter.
//
// A column may hold a million distinct values: the list is built once, from
// the stored cells, when the menu opens, and a frame draws only the ten rows
// on show and never walks the list (the number of unticked entries is kept
// as they change).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;

struct FilterMenuState {
    struct Entry {
        std::string_view text;  // in `texts`; "" stands for blank cells
        bool ticked = true;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // The entries' texts end to end, in one block that copies of the state
    // share: a list of a million values then costs a few allocations, not
    // one a value.
    std::shared_ptr<const std::string> texts;
    std::vector<Entry> entries;      // distinct: blanks, numbers by value, texts by bytes
    sheet_model::coord::Coord cell;  // the header cell whose button opened it
    ui_core::input::Vec2 anchor;     // the pointer when it opened
    size_t scroll = 0;               // the first entry shown
    size_t unticked = 0;             // entries whose ticked flag is clear

    // Alike when they list the same texts the same way, wherever the texts
    // are kept.
    friend bool operator==(const FilterMenuState& a, const FilterMenuState& b) {
        return a.entries == b.entries && a.cell == b.cell && a.anchor == b.anchor &&
               a.scroll == b.scroll && a.unticked == b.unticked;
    }
};

// Rows shown at once, and the box's size for a given number of entries.
inline constexpr size_t kFilterRows = 10;
inline constexpr float kFilterMenuW = 200.0f;
[[nodiscard]] float filter_menu_height(size_t entries);

// The menu for the column of `cell` in the first table of `sheet` holding
// it: the display texts (a formula's last result, numbers in General form,
// "" for a data row without a stored cell) of the table's data rows in that
// column, each ticked unless the column's filter hides it. Nothing when no
// table holds the cell.
[[nodiscard]] std::optional<FilterMenuState> filter_menu_for(const sheet_model::Sheet& sheet,
                                                             sheet_model::coord::Coord cell,
                                                             ui_core::input::Vec2 anchor);

// Draws the open menu of `app` and carries out what was clicked in this
// frame: a row or "(Select All)" changes the ticks, Apply and Clear change
// the column's filter of the active sheet as one undo step and close it,
// Escape or a left press outside closes it without a change.
void show_filter_menu(ui_core::Context& ctx, App& app);

}  // namespace app
