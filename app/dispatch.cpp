// Carrying out the ribbon's commands, the frame's keyboard shortcuts and the
// format painter's clicks: each ends in one command of the application.
#include "app/dispatch.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "sheet-model/value.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
using A = ribbon::RibbonAction;
namespace input = ui_core::input;

// Commands that change only how a document is shown: an open edit stays
// open through them.
bool view_only(const A& a) {
    // A command missing from this list first commits the open edit, even one that merely opens a
    // menu, such as FontMenu.
    return a.is<A::Tab>() || a.is<A::ZoomIn>() || a.is<A::ZoomOut>() || a.is<A::ZoomReset>() ||
           a.is<A::Gridlines>() || a.is<A::SpellCheck>() || a.is<A::About>();
}

}  // namespace

// Stores the open cell edit as an undo step of its own. With no edit open it succeeds at once;
// otherwise `bounded`'s result is passed on, and both `dispatch` and `apply_shortcuts` give up
// their command when it is false.
bool App::commit_open_edit() {
    Document& d = doc();
    grid::GridState& g = d.grid;
    if (!g.editing) return true;
    return bounded("recalculate the workbook", [&] {
        // The edit is moved out before the reset, which would otherwise destroy the text and runs
        // still needed below.
        grid::Editing e = std::move(*g.editing);
        g.editing.reset();
        auto& sheets = d.workbook.sheets;
        // The edited cell's sheet may have gone since the edit began.
        if (e.sheet >= sheets.size()) return;
        // Recorded after the check for a missing sheet, so an edit dropped there adds no step, and
        // before the value changes, so that undo restores the old one.
        d.record_undo_step();
        // The typed text is interpreted here: "42" is stored as a number and "=1+2" as a formula.
        // The character runs go along with it.
        sheets[e.sheet].set_value_rich(
            {e.row, e.col}, sheet_model::value::CellValue::from_input(e.text), std::move(e.runs));
        d.modified = true;
        // Comes after the value is stored, so that the results are computed from it.
        d.recalc();
    });
}

// Passes a command through three gates in order: formatting of selected characters, then the
// commit of an open edit, then the branch for its type. The order matters, since the commit closes
// the edit and with it the text selection the first gate needs.
void App::dispatch(ribbon::RibbonAction action) {
    // True means the command was used up by the selected characters of the edit; nothing is
    // committed then and the cell itself is not formatted.
    if (apply_run_format(action)) return;
    // The colour picker for the text colour keeps an edit's text selection
    // open, so that the colour it picks reaches those characters.
    const auto* picker = action.get_if<A::ColorPicker>();
    const bool picks_for_selection =
        picker && picker->target == ribbon::ColorTarget::Text && edit_has_text_selection();
    // An edit that could not be stored stays open, and the command waits.
    if (!view_only(action) && !picks_for_selection && !commit_open_edit()) return;
    // These refer to the document that is active now. New and Open can change which one that is,
    // so their branches do not use them.
    Document& d = doc();
    grid::GridState& g = d.grid;
    // The branches are chosen at compile time from the action's type. `c` refers into `action`,
    // which the last branch hands on whole.
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, A::Tab>) {
                ribbon_tab = c.tab;
            } else if constexpr (std::is_same_v<T, A::New>) {
                action_new();
            } else if constexpr (std::is_same_v<T, A::Open>) {
                action_open();
            } else if constexpr (std::is_same_v<T, A::Save>) {
                action_save();
            } else if constexpr (std::is_same_v<T, A::SaveAs>) {
                action_save_as();
            } else if constexpr (std::is_same_v<T, A::Undo>) {
                // An edit committed just above is by now the latest step, so Undo takes back that
                // typed text first.
                bounded("undo", [&] { d.undo(); }, Document::Steps::Trade);
            } else if constexpr (std::is_same_v<T, A::Redo>) {
                bounded("redo", [&] { d.redo(); }, Document::Steps::Trade);
            } else if constexpr (std::is_same_v<T, A::FontMenu>) {
                open_font_menu(c.anchor);
            } else if constexpr (std::is_same_v<T, A::MergeMenu>) {
                // The menu opens at the button's lower left corner: an anchor at (100, 40) and 30
                // high gives (100, 70). The paste menu does the same.
                merge_menu = input::Vec2{c.anchor.x, c.anchor.y + c.anchor.h};
            } else if constexpr (std::is_same_v<T, A::EditNote>) {
                open_note_editor();
            } else if constexpr (std::is_same_v<T, A::DeleteNote>) {
                delete_active_note();
            } else if constexpr (std::is_same_v<T, A::SpellCheck>) {
                // Flipped on the grid state without a step or the modified mark, as are the
                // gridlines.
                g.spell_check = !g.spell_check;
            } else if constexpr (std::is_same_v<T, A::BorderMenu>) {
                border_menu = c.anchor;
            } else if constexpr (std::is_same_v<T, A::FormatCells>) {
                open_format_cells();
            } else if constexpr (std::is_same_v<T, A::StyleGallery>) {
                open_style_gallery();
            } else if constexpr (std::is_same_v<T, A::ApplyStyle>) {
                apply_style(c.name);
            } else if constexpr (std::is_same_v<T, A::ColorPicker>) {
                open_color_picker(c.target, c.sheet);
            } else if constexpr (std::is_same_v<T, A::Gridlines>) {
                g.gridlines = !g.gridlines;
            } else if constexpr (std::is_same_v<T, A::Hide>) {
                bounded("hide these cells", [&] { d.hide_selection(); });
            } else if constexpr (std::is_same_v<T, A::Unhide>) {
                bounded("unhide these cells", [&] { d.unhide_selection(); });
            } else if constexpr (std::is_same_v<T, A::Freeze>) {
                bounded("freeze the panes", [&] { d.freeze_panes(); });
            } else if constexpr (std::is_same_v<T, A::Unfreeze>) {
                bounded("unfreeze the panes", [&] { d.unfreeze_panes(); });
            } else if constexpr (std::is_same_v<T, A::About>) {
                about = true;
            } else if constexpr (std::is_same_v<T, A::Cut>) {
                copy(true);
            } else if constexpr (std::is_same_v<T, A::Copy>) {
                copy(false);
            } else if constexpr (std::is_same_v<T, A::Paste>) {
                paste(0);
            } else if constexpr (std::is_same_v<T, A::PasteSpecial>) {
                paste_menu = input::Vec2{c.anchor.x, c.anchor.y + c.anchor.h};
            } else if constexpr (std::is_same_v<T, A::FormatPainter>) {
                toggle_format_painter();
            } else if constexpr (std::is_same_v<T, A::FitWidths>) {
                // True fits column widths and false row heights.
                bounded("fit these columns", [&] { autofit_selection(true); });
            } else if constexpr (std::is_same_v<T, A::FitHeights>) {
                bounded("fit these rows", [&] { autofit_selection(false); });
            } else if constexpr (std::is_same_v<T, A::Sort>) {
                sort_selection(c.ascending);
            } else if constexpr (std::is_same_v<T, A::InsertTable>) {
                insert_table();
            } else if constexpr (std::is_same_v<T, A::RemoveTable>) {
                remove_table();
            } else if constexpr (std::is_same_v<T, A::TableRowInsert>) {
                table_insert_row();
            } else if constexpr (std::is_same_v<T, A::TableRowDelete>) {
                table_delete_row();
            } else if constexpr (std::is_same_v<T, A::TableColumnInsert>) {
                table_insert_col();
            } else if constexpr (std::is_same_v<T, A::TableColumnDelete>) {
                table_delete_col();
            } else if constexpr (std::is_same_v<T, A::TableTotals>) {
                toggle_table_total();
            } else if constexpr (std::is_same_v<T, A::TableHeader>) {
                toggle_table_header();
            } else if constexpr (std::is_same_v<T, A::ZoomIn>) {
                g.zoom_in();
            } else if constexpr (std::is_same_v<T, A::ZoomOut>) {
                g.zoom_out();
            } else if constexpr (std::is_same_v<T, A::ZoomReset>) {
                g.zoom_reset();
            } else if constexpr (std::is_same_v<T, A::PrintPreview>) {
                open_print_preview();
            } else if constexpr (std::is_same_v<T, A::ModuleEditor>) {
                open_module_editor();
            } else {
                // Whatever has no branch above is taken as a cell format, such as Bold, Fill or
                // NumberFormat. A new kind of command without its own branch would end up here
                // too.
                apply_format(action);
            }
        },
        action.v);
}

}  // namespace app

namespace app::dispatch {

// Records what was pressed without choosing; the order of precedence lies in `apply_shortcuts`.
// Several fields can be true at once.
Shortcuts read_shortcuts(const input::Input& in) {
    Shortcuts s;
    s.shift = in.shift;
    s.n = in.shortcut(U'n');
    s.o = in.shortcut(U'o');
    s.s = in.shortcut(U's');
    s.p = in.shortcut(U'p');
    s.y = in.shortcut(U'y');
    s.z = in.shortcut(U'z');
    s.c = in.shortcut(U'c');
    s.x = in.shortcut(U'x');
    s.v = in.shortcut(U'v');
    s.d = in.shortcut(U'd');
    s.r = in.shortcut(U'r');
    s.f = in.shortcut(U'f');
    s.h = in.shortcut(U'h');
    // The page keys need the explicit test for Command, because without it plain Page Up and Page
    // Down, which move within the grid, would switch sheets.
    s.page_up = in.command && in.has_key(input::kKeyPageUp);
    s.page_down = in.command && in.has_key(input::kKeyPageDown);
    return s;
}

void apply_shortcuts(App& app, const Shortcuts& s, float width, float height) {
    // The first of these, in this order, whose keys were pressed.
    const bool any = s.n || s.o || s.s || s.p || s.y || s.z || s.page_up || s.page_down || s.c ||
                     s.x || s.v || s.d || s.r || s.f || s.h;
    // Has to come before the commit, or a frame without a shortcut would close the edit being
    // typed. Shift alone does not count as one.
    if (!any) return;
    // A failed commit drops the shortcut, so nothing runs on a document that lacks the typed text.
    if (!app.commit_open_edit()) return;
    Document& d = app.doc();
    if (s.n) {
        app.documents.push_back(Document::blank());
        // The new document is the last one, so its index is the new size less one.
        app.active = app.documents.size() - 1;
    } else if (s.o) {
        // The test with Shift must precede the plain one, which would match Command+Shift+S as
        // well. Redo before Undo and the paste menu before Paste follow the same rule.
        app.action_open();
    } else if (s.s && s.shift) {
        app.action_save_as();
    } else if (s.s) {
        app.action_save();
    } else if (s.p) {
        app.open_print_preview();
    } else if (s.y || (s.z && s.shift)) {
        app.bounded("redo", [&] { d.redo(); }, Document::Steps::Trade);
    } else if (s.z) {
        app.bounded("undo", [&] { d.undo(); }, Document::Steps::Trade);
    } else if (s.page_up) {
        d.step_sheet(-1);
    } else if (s.page_down) {
        d.step_sheet(+1);
    } else if (s.c || s.x) {
        // With both keys the argument is false, which copies; it is true for X alone.
        app.copy(s.x && !s.c);
    } else if (s.v && s.shift) {
        app.paste_menu = input::Vec2{0.4f * width, 0.35f * height};
    } else if (s.v) {
        app.paste(0);
    } else if (s.d) {
        // True fills downwards from the top of the selection, false to the right.
        app.bounded("fill these cells", [&] { d.fill_within_selection(true); });
    } else if (s.r) {
        app.bounded("fill these cells", [&] { d.fill_within_selection(false); });
    } else if (s.f) {
        app.open_find(false);
    } else {
        // Reached by H alone: some key was pressed, and the branches above have taken the others.
        app.open_find(true);
    }
}

void format_painter(App& app, const ui_core::Context& ctx, bool overlay) {
    if (!app.format_painter) return;
    const input::Input& in = ctx.input;
    // Looked at before the overlay test below, so that Escape drops the painter even while an
    // overlay is open.
    if (in.has_key(input::kKeyEscape)) {
        app.format_painter.reset();
        return;
    }
    const auto& l = app.layout;
    const float grid_top = l.grid_top();
    // The inset is measured up from the window's bottom edge, so it is turned into a y here. The
    // band includes its top and excludes this value; the pointer's x is not looked at.
    const float grid_bottom = ctx.screen_height - l.grid_bottom_inset();
    if (!overlay && in.was_released(input::kButtonLeft) && in.pointer.y >= grid_top &&
        in.pointer.y < grid_bottom) {
        app.apply_format_painter();
    }
}

}  // namespace app::dispatch
