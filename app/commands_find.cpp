// The Find and Replace commands: replacing in the active cell or in every
// matching cell of the active sheet, and the frame's host that draws the
// open panel and carries out what it asks for.
#include "app/find_panel.hpp"

#include "app/panel.hpp"

namespace app::find {

// Works as replace-then-advance: the anchor cell is changed only if it matches, and the step to
// the next match follows either way, so on a cell that doesn't match the command merely moves on.
// When `bounded` returns false the function leaves early and the anchor stays where it is.
void replace_active(App& app) {
    if (!app.find || app.find->find.empty()) return;
    const FindReplace& f = *app.find;
    Document& d = app.doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    const sheet_model::Cell* cell = sheet.cell(d.grid.anchor);
    if (cell && cell_matches(cell->value.edit_string(), f.find, f.match_case, f.whole_cell)) {
        const bool replaced = app.bounded("replace the text", [&] {
            d.record_undo_step();
            (void)replace_in_cell(d.workbook.active(), d.grid.anchor, f.find, f.replace,
                                  f.match_case, f.whole_cell);
            d.modified = true;
            d.recalc();
        });
        if (!replaced) return;
    }
    app.find_step(true);
}

void replace_all(App& app) {
    if (!app.find || app.find->find.empty()) return;
    FindReplace& f = *app.find;
    Document& d = app.doc();
    sheet_model::Sheet& sheet = d.workbook.active();
    // The list is complete before the first change, so text put in by a replacement is not
    // searched again: replacing "a" with "aa" still visits each found cell once.
    const std::vector<Coord> found = matches(sheet, f.find, f.match_case, f.whole_cell);
    // Leaving here, ahead of the undo step, keeps a search without matches from adding an undo
    // entry or marking the document modified.
    if (found.empty()) {
        f.status = "No matches";
        return;
    }
    size_t count = 0;
    const bool replaced = app.bounded("replace the text", [&] {
        d.record_undo_step();
        sheet_model::Sheet& target = d.workbook.active();
        for (const Coord c : found) {
            // Counts cells, not occurrences: a cell with two hits adds one.
            if (replace_in_cell(target, c, f.find, f.replace, f.match_case, f.whole_cell)) ++count;
        }
        d.modified = true;
        d.recalc();
    });
    if (replaced) f.status = std::to_string(count) + " replacement" + (count == 1 ? "" : "s");
}

void host(ui_core::Context& ctx, App& app) {
    if (!app.find) return;
    // The command is carried out only after the panel has been drawn, because Close destroys the
    // `app.find` that `show` works on.
    const Command command = panel::as_modal(ctx, [&] { return show(ctx, *app.find); });
    switch (command) {
        case Command::Nothing:
            return;
        case Command::Next:
        case Command::Prev:
            app.find_step(command == Command::Next);
            break;
        case Command::Replace:
            replace_active(app);
            break;
        case Command::ReplaceAll:
            replace_all(app);
            break;
        case Command::Close:
            app.find.reset();
            break;
    }
    ctx.repaint = true;
}

}  // namespace app::find
