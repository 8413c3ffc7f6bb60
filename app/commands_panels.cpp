// Panel openers seeded from the active cell, deleting the active cell's
// note, and asking before and carrying out the deletion of a sheet.
#include "app/app.hpp"
#include "ui-gpu/text.hpp"

namespace app {

namespace {

// The active cell's stored content, or nothing.
const sheet_model::Cell* active_cell(const Document& d) {
    return d.workbook.active().cell(d.grid.anchor);
}

// A sheet that may go: not the only one, and not the last visible one.
bool deletable(const sheet_model::Workbook& wb, size_t sheet) {
    // The range check has to come first, because the line below indexes sheets with this value. A
    // lone sheet is refused here as well, even if it is hidden.
    if (sheet >= wb.sheets.size() || wb.sheets.size() < 2) return false;
    // Removing a hidden sheet leaves the visible ones as they were. With S0 visible and S1 hidden,
    // S1 may go but S0 may not, as only one sheet is visible.
    return wb.sheets[sheet].hidden || wb.visible_sheets().size() >= 2;
}

}  // namespace

void App::open_font_menu(ui_core::Rect anchor) {
    // The installed families are asked for once a run.
    if (font_families.empty()) {
        font_families = font_menu::family_list(ui_gpu::text::system_font_families());
    }
    // A new state is built at each opening, so a filter or highlight left from an earlier one is
    // gone.
    font_menu.emplace(anchor);
}

void App::open_note_editor() {
    const Document& d = doc();
    const sheet_model::Note* note = d.workbook.active().note(d.grid.anchor);
    note_editor =
        NoteEditorState{note ? note->text : "", d.grid.anchor.row, d.grid.anchor.col, std::nullopt};
}

void App::open_color_picker(ribbon::ColorTarget target, size_t sheet) {
    const Document& d = doc();
    const sheet_model::format::CellFormat f = d.workbook.active().format(d.grid.anchor);
    std::optional<sheet_model::format::Rgb> start;
    switch (target) {
        case ribbon::ColorTarget::Fill:
            start = f.fill;
            break;
        case ribbon::ColorTarget::Text:
            start = f.font_color;
            break;
        case ribbon::ColorTarget::SheetTab:
            // An index past the end leaves start empty, and the picker still opens with no colour
            // to begin from.
            if (sheet < d.workbook.sheets.size()) start = d.workbook.sheets[sheet].tab_color;
            break;
    }
    color_picker.emplace(target, sheet, start);
}

void App::open_format_cells() {
    const sheet_model::Cell* cell = active_cell(doc());
    const sheet_model::format::NumberFormat number_format =
        cell ? cell->format->number_format : sheet_model::format::NumberFormat{};
    const std::optional<double> sample = cell ? cell->value.as_number() : std::nullopt;
    format_cells.emplace(number_format, sample.value_or(format_cells::kDefaultSample));
}

void App::open_style_gallery() {
    const sheet_model::Cell* cell = active_cell(doc());
    // The two arms differ in type, so the result is a temporary copy; binding it to a const
    // reference keeps it alive until the function ends.
    const std::optional<std::string>& style = cell ? cell->format->style : std::nullopt;
    style_gallery.emplace(style.value_or("Normal"));
}

void App::delete_active_note() {
    Document& d = doc();
    // Leaving before the undo step is recorded keeps a deletion that changes nothing out of the
    // history.
    if (!d.workbook.active().note(d.grid.anchor)) return;
    bounded("delete the note", [&] {
        d.record_undo_step();
        d.workbook.active().notes.erase(d.grid.anchor);
        d.modified = true;
    });
}

void App::request_delete_sheet(size_t sheet) {
    const sheet_model::Workbook& wb = doc().workbook;
    if (!deletable(wb, sheet)) return;
    const sheet_model::Sheet& s = wb.sheets[sheet];
    const size_t k = s.cells.size();
    std::string message = "Delete the sheet “" + s.name + "”";
    if (k > 0) {
        message += " and its " + std::to_string(k) + " filled cell" + (k == 1 ? "" : "s");
    }
    message += "?\nThis can be undone with Ctrl+Z.";
    confirm = Confirm{"Delete sheet", std::move(message), "Delete", Confirm::DeleteSheet{sheet}};
}

void App::delete_sheet(size_t sheet) {
    Document& d = doc();
    // Tested again because this takes an index directly, whether or not request_delete_sheet has
    // passed it.
    if (!deletable(d.workbook, sheet)) return;
    bounded("delete the sheet", [&] {
        d.record_undo_step();
        (void)d.workbook.remove_sheet(sheet);
        // Removal can change active_index, so the grid takes its sheet from the workbook
        // afterwards. Recalculation comes last so that formulas are worked out without the removed
        // sheet.
        d.grid.sheet = d.workbook.active_index;
        d.modified = true;
        d.recalc();
    });
}

void App::open_find(bool replace) {
    // A search that is already open keeps its state, and only the focus changes.
    if (!find) find = app::find::FindReplace{};
    find->focus = replace ? 1 : 0;
}

}  // namespace app
