// The frame: the one place where input reaches the application. Each region
// of the window is one call, made in the order in which the regions overlap:
// the grid lies under everything, the bands over the grid, the panels over
// the bands. Values one step hands to a later one (the ribbon's command, the
// shortcuts read before the tab strip, the tab strip's result) are locals of
// this function.
//
// The order of one frame:
//   updater; overlay flag; grid and its results (grid_steps below);
//   ribbon; formula bar and name box; shortcut flags; document tab strip;
//   formula-field click; ribbon command; shortcuts; format painter;
//   document tab result; sheet tab bar; status bar;
//   the panels, menus and dialogs, confirmation topmost: the sheet tab
//   menu, header menu, filter menu, border menu and dialog, paste special,
//   merge and cell menus.

#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/dispatch.hpp"
#include "app/doc_tabs.hpp"
#include "app/fill_drag.hpp"
#include "app/find_panel.hpp"
#include "app/formula_bar.hpp"
#include "app/grid/show.hpp"
#include "app/panel_results.hpp"
#include "app/print_preview.hpp"
#include "app/script_host.hpp"
#include "app/status_bar.hpp"
#include "sheet-model/value.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
namespace input = ui_core::input;

// While any of these is open, widgets outside it ignore the pointer, the grid
// ignores the pointer, wheel and keys, and the shortcuts are off.
bool overlay_open(const App& app) {
    if (app.sheet_rename || app.sheet_menu || app.header_menu || app.filter_menu ||
        app.border_menu || app.borders_dialog || app.paste_menu || app.merge_menu ||
        app.cell_menu) {
        return true;
    }
    return app.confirm || app.find || app.print_preview || app.script_panel ||
           app.name_box_edit || app.color_picker || app.format_cells || app.style_gallery ||
           app.font_menu || app.note_editor || app.about;
}

// Input that may change cells: then the document keeps a snapshot from
// before it, which the grid's first change records as the undo step.
bool could_change_cells(const input::Input& in) {
    if (!in.text.empty() || in.was_pressed(input::kButtonLeft)) return true;
    return std::ranges::any_of(in.keys, [](std::uint8_t k) {
        return k == input::kKeyEnter || k == input::kKeyTab || k == input::kKeyDelete ||
               k == input::kKeyBackspace || k == input::kKeyUp || k == input::kKeyDown ||
               k == input::kKeyLeft || k == input::kKeyRight;
    });
}

// An edit committed for a cell of another sheet: stored there, and that
// sheet shown with the cell selected.
void apply_remote_edit(Document& doc, grid::RemoteEdit edit) {
    auto& sheets = doc.workbook.sheets;
    if (edit.sheet >= sheets.size()) return;
    const Coord at{edit.row, edit.col};
    if (edit.text) {
        sheets[edit.sheet].set_value_rich(at, sheet_model::value::CellValue::from_input(*edit.text),
                                          std::move(edit.runs));
    }
    doc.workbook.active_index = edit.sheet;
    auto& g = doc.grid;
    g.sheet = edit.sheet;
    g.anchor = g.cursor = at;
    g.kind = grid::SelKind::Cells;
    g.extra_ranges.clear();
}

// An open cell editor whose text or runs differ from what its cell holds:
// only then does it count as a change, so that opening the editor and
// leaving it with Escape does not mark the document modified.
bool editor_changed(const Document& doc) {
    const auto& e = doc.grid.editing;
    if (!e) return false;
    const auto& sheets = doc.workbook.sheets;
    if (e->sheet >= sheets.size()) return true;
    const sheet_model::Cell* cell = sheets[e->sheet].cell({e->row, e->col});
    if (!cell) return !e->text.empty() || !e->runs.empty();
    if (cell->value.edit_string() != e->text) return true;
    return !e->runs.empty() && e->runs != cell->runs.get();
}

// The grid view on the active document and what it reports.
void grid_steps(App& app, ui_core::Context& ctx) {
    Document& doc = app.doc();
    grid::GridState& g = doc.grid;
    auto& wb = doc.workbook;
    const auto& layout = app.layout;

    g.copy_marquee.reset();
    if (app.clipboard && app.clipboard->source && app.clipboard->source->document == doc.serial &&
        app.clipboard->source->sheet == wb.active_index) {
        const auto& s = *app.clipboard->source;
        g.copy_marquee = grid::CellRange{{s.top, s.left}, {s.bottom, s.right}};
    }
    g.painter_source.reset();
    if (app.format_painter && app.format_painter->sheet == wb.active_index) {
        g.painter_source = app.format_painter->cell;
    }
    g.top = layout.grid_top();
    g.bottom_inset = layout.grid_bottom_inset();
    g.sheet = wb.active_index;

    // A resize drag changes sizes over several frames, from the first that
    // moves the pointer on; the undo step keeps the state from before its
    // press. The open editor is kept too: when the change it makes cannot
    // be computed for want of memory, it opens again with what was typed.
    const bool modified_before = doc.modified;
    std::optional<grid::Editing> editor_before;
    if (could_change_cells(ctx.input) && !g.resize) {
        doc.pending = doc.snapshot();
        editor_before = g.editing;
    }

    bool recalc = false;
    if (wb.active_index < wb.sheets.size()) {
        sheet_model::Sheet& sheet = wb.sheets[wb.active_index];
        const std::size_t cells_before = sheet.cells.size();
        grid::show(ctx, g, sheet);
        recalc = g.changed && !g.resize;
        if (sheet.cells.size() != cells_before || editor_changed(doc)) doc.modified = true;
    }
    if (auto edit = std::exchange(g.remote_edit, std::nullopt)) {
        apply_remote_edit(doc, std::move(*edit));
    }
    if (const auto target = std::exchange(g.fill_result, std::nullopt)) {
        app.bounded("fill these cells", [&] { fill_towards(doc, *target); });
    }
    if (g.changed) {
        g.changed = false;
        // The grid changed the cells already: the pending snapshot is what
        // the document goes back to when the change cannot be computed.
        const bool done = app.bounded(
            recalc ? "recalculate the workbook" : "change these cells",
            [&] {
                doc.record_pending();
                if (recalc) doc.recalc();
                doc.modified = true;
            },
            Document::Steps::FromPending);
        if (done) {
            // The grid drew this frame's cells before the recalculation:
            // the next frame shows the new results, and the rows the
            // wrapped ones need follow in the frames it asks for.
            if (recalc) ctx.repaint = true;
        } else {
            doc.modified = modified_before;
            if (editor_before && !g.editing && editor_before->sheet == doc.workbook.active_index) {
                g.anchor = g.cursor = Coord{editor_before->row, editor_before->col};
                g.editing = std::move(editor_before);
            }
        }
    }
}

}  // namespace

void App::frame(ui_core::Context& ctx) {
    // The measure is the frame's: it is not kept past it.
    struct MeasureScope {
        App& app;
        ~MeasureScope() { app.frame_measure = nullptr; }
    } const measure_scope{*this};
    frame_measure = ctx.text_measure;
    updater.poll();
    // The updater's workers wake the event loop themselves; only without a
    // wake function must frames keep coming while they run.
    if (updater.wants_repaint()) ctx.repaint = true;
    ctx.modal_block = overlay_open(*this);
    const bool overlay = ctx.modal_block;
    if (!overlay) ctx.modal_scroll = {};  // the next panel opens unscrolled

    grid_steps(*this, ctx);
    menus::take_grid_requests(ctx, *this);

    std::optional<ribbon::RibbonAction> command = formula_bar::ribbon_band(ctx, *this);
    const std::optional<formula_bar::FieldClick> field_click = formula_bar::show(ctx, *this);
    const dispatch::Shortcuts shortcuts = dispatch::read_shortcuts(ctx.input);
    const doc_tabs::Result tabs = doc_tabs::show(ctx, *this);
    if (field_click) formula_bar::open_editor(*this, *field_click);
    if (command) dispatch(std::move(*command));
    if (!overlay) dispatch::apply_shortcuts(*this, shortcuts, ctx.screen_width, ctx.screen_height);
    dispatch::format_painter(*this, ctx, overlay);

    doc_tabs::apply(*this, tabs);

    sheet_tabs::show(ctx, *this);

    status_bar::show(ctx, *this);

    // The panels, each while it is open, in the order they overlap: colour
    // picker, Format Cells, Cell Styles gallery, module editor, font menu,
    // the menus and dialogs, the confirmation topmost.
    panel_results::host_color_picker(ctx, *this);
    panel_results::host_format_cells(ctx, *this);
    panel_results::host_style_gallery(ctx, *this);
    script_host::show(ctx, *this);
    panel_results::host_font_menu(ctx, *this);
    sheet_tabs::show_menu(ctx, *this);
    menus::show_header_menu(ctx, *this);
    show_filter_menu(ctx, *this);
    menus::show_border_menu(ctx, *this);
    border_dialog::show(ctx, *this);
    print_preview::run(ctx, *this);
    menus::show_paste_menu(ctx, *this);
    menus::show_merge_menu(ctx, *this);
    menus::show_cell_menu(ctx, *this);
    dialogs::about_box(ctx, *this);
    find::host(ctx, *this);
    dialogs::note_editor(ctx, *this);
    dialogs::confirmation(ctx, *this);
}

}  // namespace app
