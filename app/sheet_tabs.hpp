// The sheet tab bar, between the grid and the status bar: one tab per
// visible sheet of the active document, to switch sheets, rename one in
// place (double click), reorder them by dragging, add one ("+"), delete one
// (×, after a confirmation) and open the tab menu (right click): Insert
// sheet, Duplicate…, Rename…, Tab colour…, Hide, Unhide all, Delete.
//
// Every change of the workbook made here is one undo step. A rename rewrites
// every formula that names the sheet, and changes that can make a formula
// find a sheet it did not find before (a rename, a new sheet) recalculate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui-core/ui_core.hpp"

namespace app {
class App;
struct Document;
}  // namespace app

namespace app::sheet_tabs {

// ---- state kept by the application between frames ----

// A sheet whose name is being typed over its tab. It opens with the whole
// old name selected: the first typed character, Backspace or Delete replaces
// it, an arrow, Home or End only drops the selection.
struct Rename {
    size_t sheet = 0;
    std::string text;
    bool selected = true;
    friend bool operator==(const Rename&, const Rename&) = default;
};
// A left press on a tab, and the drag it may become.
struct Drag {
    size_t sheet = 0;
    float press_x = 0.0f;
    float grab = 0.0f;  // press x minus the tab's left edge
    bool dragging = false;
    friend bool operator==(const Drag&, const Drag&) = default;
};
// The open tab menu: its sheet and where it opens upwards from.
struct TabMenu {
    size_t sheet = 0;
    ui_core::input::Vec2 anchor;
    friend bool operator==(const TabMenu&, const TabMenu&) = default;
};
// The document and active sheet whose tab the strip last scrolled into view.
struct Reveal {
    size_t document = 0;
    size_t sheet = 0;
    friend bool operator==(const Reveal&, const Reveal&) = default;
};

// ---- geometry ----

// A tab's width for its label: 7.5 points a character plus 30, within 54..200.
[[nodiscard]] float tab_width(std::string_view label);

// ---- the frame's two steps ----

// Draws the bar and applies its clicks, drag, wheel, rename typing and menu
// request. A left press while renaming commits the rename and, over another
// tab as it was drawn before the commit, also makes that tab's sheet active.
void show(ui_core::Context& ctx, App& app);
// Draws the open tab menu and carries out its clicked item
// (sheet_tab_menu.cpp).
void show_menu(ui_core::Context& ctx, App& app);

// ---- commands on the active document (commands_sheets.cpp) ----

// Characters a sheet name may not hold.
[[nodiscard]] bool forbidden_in_name(char32_t c);

// A blank sheet named "Sheet{n}" at position `at` (clamped to the end),
// made active.
void insert_sheet(App& app, size_t at);
// A full copy of the sheet after it, named like it with " (n)", made active;
// its tables take fresh names so that the workbook's table names stay
// unique. Nothing for a bad index.
void duplicate_sheet(App& app, size_t sheet);
// Gives the sheet the typed name: trimmed, and made unique ignoring letter
// case with " (n)" (see `unique_sheet_name_like`). Every formula of the
// workbook that names the sheet names it the new way, and the workbook is
// recalculated. False, changing nothing, for a bad index, a name with
// nothing left once trimmed and rid of the characters a sheet name may not
// hold, or the sheet's own name.
bool rename_sheet(App& app, size_t sheet, std::string_view typed);
// Moves the sheet to the place of `target` (sheet indices); the active
// sheet stays the same sheet. Nothing for the same or a bad index.
void move_sheet(App& app, size_t sheet, size_t target);
// Hides the sheet (refused for the last visible one); Unhide all shows every
// hidden sheet. Both record their undo step even when nothing changes.
void hide_sheet(App& app, size_t sheet);
void unhide_all(App& app);

}  // namespace app::sheet_tabs
