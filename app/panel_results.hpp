// The frame's side of the colour picker, Format Cells, the Cell Styles
// gallery and the font menu: each host draws its panel while the panel's
// state is present (with the context's this-is-the-modal flag set around
// it) and carries out the panel's result on the active document, each
// change as one undo step. The commands the results need are declared here
// too (defined in panel_commands.cpp), so that they can be tried without
// drawing a frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "ui-core/ui_core.hpp"

namespace app::panel_results {

// ---- hosts: one call each in the frame ----
void host_color_picker(ui_core::Context& ctx, App& app);
void host_format_cells(ui_core::Context& ctx, App& app);
void host_style_gallery(ui_core::Context& ctx, App& app);
void host_font_menu(ui_core::Context& ctx, App& app);

// ---- what the results do ----
// Colours (or uncolours) a sheet's tab as one undo step; nothing for a
// sheet that no longer exists.
void set_tab_color(App& app, size_t sheet, std::optional<sheet_model::format::Rgb> colour);
// A new style from the active cell's format under the name, made unique,
// stamped on the selected cells (the active cell when none are listed);
// recalculates. Returns the name it was stored under.
std::string create_style(App& app, std::string_view name);
// The style takes the active cell's format, keeping its built-in id; every
// cell naming it, on every sheet, follows. Nothing for an unknown style.
void redefine_style(App& app, std::string_view name);
// Removes a user style; the undo step is recorded also when the workbook
// refuses (a built-in style), and then the document stays unmodified.
void delete_style(App& app, std::string_view name);
// The selected cells (the active cell when none are listed) take the font
// family; none is the workbook's default font. The grid's changed flag
// makes the next frame recalculate.
void set_font_family(App& app, const std::optional<std::string>& family);

}  // namespace app::panel_results
