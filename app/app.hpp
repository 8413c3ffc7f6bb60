// The application object and the open documents.
//
// `App` owns the open documents (never fewer than one) and which one is
// active, the application clipboard and the connection to the system
// clipboard, the desktop services (file dialogs and message boxes), the
// font-family list, the heights of the window's fixed bands and one
// optional member per open panel, menu or dialog. `Document` is one open
// workbook with its grid state, file path, script modules, undo history,
// pending pre-edit snapshot and unsaved-changes flag.
//
// Every command changes a document in one way, the edit pattern:
//   1. check its preconditions; a refused command changes nothing;
//   2. take a snapshot and record it as an undo step, dropping `pending`
//      (`record_undo_step`);
//   3. make the change;
//   4. set `modified`;
//   5. recalculate (`recalc`) when values may have changed.
// Cells edited in the grid follow it across one frame: the frame keeps a
// snapshot in `pending` before the grid runs and records it
// (`record_pending`) when the grid reports a change. View settings (scroll,
// zoom, selection, the sheet shown by `step_sheet`, gridlines) are not
// edits: nothing is recorded and `modified` stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/border_dialog.hpp"
#include "app/clipboard.hpp"
#include "app/color_picker.hpp"
#include "app/files.hpp"
#include "app/filter_menu.hpp"
#include "app/find.hpp"
#include "app/font_menu.hpp"
#include "app/format_cells.hpp"
#include "app/grid/state.hpp"
#include "app/history.hpp"
#include "app/menus/menus.hpp"
#include "app/note_editor.hpp"
#include "app/platform.hpp"
#include "app/print_preview.hpp"
#include "app/ribbon/action.hpp"
#include "app/script.hpp"
#include "app/script_panel.hpp"
#include "app/sheet_tabs.hpp"
#include "app/style_gallery.hpp"
#include "app/update/updater.hpp"
#include "formula/formula.hpp"
#include "formula/shift.hpp"
#include "sheet-model/memory.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"
#include "xlsx-core/error.hpp"

namespace app {

using xlsx_core::error::XlsxError;

// Why the file at `path` could not be opened, in the user's words and by
// the file's name: it does not exist, is a folder, cannot be read (the
// system's reason), is encrypted, is too large for the memory there is, or
// is not a workbook or is damaged (the reader's detail, which
// `XlsxError::display` gives, goes to standard error instead).
[[nodiscard]] std::string open_failure(const std::filesystem::path& path, const XlsxError& error);

// The room the program's bounded work (reading a workbook, recalculating,
// a command that grows one) is weighed against: the system's
// (sheet_model::memory::system()), or the one a test set. Set with nullptr,
// the system's again; the room must outlive its use.
[[nodiscard]] const sheet_model::memory::Room& memory_room();
void set_memory_room(const sheet_model::memory::Room* room);

// What the error box says when a command ran out of memory, `task` in the
// user's words ("sort these cells"): "There is not enough memory to sort
// these cells."
[[nodiscard]] std::string not_enough_memory(std::string_view task);

struct Document {
    sheet_model::Workbook workbook;
    grid::GridState grid;
    std::optional<std::filesystem::path> path;  // the file read from or last saved to
    script::Scripts scripts;
    history::History history;
    std::optional<history::Snapshot> pending;  // the frame's pre-edit snapshot
    bool modified = false;
    // The file at `path` as this document last read or wrote it: Save asks
    // before replacing a file that another program changed since.
    std::optional<files::Identity> on_disk;
    // What reading the file changed in it so that it could be used (the
    // lines the reader wrote on standard error), kept until the user has
    // been told (`App::tell_open_changes`).
    std::vector<std::string> open_changes;
    // What the file holds that the workbook does not keep (charts,
    // conditional formats and the like), one line per kind, told with them.
    std::vector<std::string> open_not_kept;

    // A default workbook (one sheet "Sheet1"), the selection on A1, a
    // completion catalogue of the built-in functions, no path, no modules,
    // nothing to undo, nothing modified.
    [[nodiscard]] static Document blank();
    // Reads an .xlsx package and recalculates it; the document has the path,
    // the file's identity, the lines telling what the reading changed and no
    // unsaved changes. The file's error as the reader reports it.
    [[nodiscard]] static std::expected<Document, XlsxError> from_path(std::filesystem::path path);
    // Saves the workbook as an .xlsx package at `target`; on success the
    // document takes that path, the written file's identity and has no
    // unsaved changes, on failure all stay as they were. What was at the
    // target before survives a failure.
    [[nodiscard]] std::expected<void, XlsxError> write_to(std::filesystem::path target);
    // True when a file is at `path` and it is not the one this document last
    // read or wrote (another program replaced or rewrote it); false without
    // a path, without a file there, or without a known identity.
    [[nodiscard]] bool changed_on_disk() const;

    // The file name of the path (invalid UTF-8 shown as U+FFFD), or
    // "Untitled" without one.
    [[nodiscard]] std::string display_name() const;
    [[nodiscard]] static std::string display_name(const std::filesystem::path& path);
    // No path, no changes, one sheet without cells and no module text: Open
    // replaces such a document instead of adding a tab.
    [[nodiscard]] bool untouched() const;
    // Whether closing the document loses work: changes to the workbook not
    // saved (`modified`), or module text not in a module file
    // (Scripts::unsaved), which the workbook never holds.
    [[nodiscard]] bool unsaved_work() const;

    // Moves the active sheet by `delta` among the visible sheets, stopping at
    // the first and the last; a view change.
    void step_sheet(std::ptrdiff_t delta);

    // ---- undo ----
    // The workbook and the active cell as they are now.
    [[nodiscard]] history::Snapshot snapshot() const;
    // The edit pattern's second step: records a snapshot of the state before
    // a change and drops `pending`. Since the change may resize or hide rows
    // and columns, the grid's cached geometry is refreshed on its next use.
    void record_undo_step();
    // The edit pattern's second and third steps for a change the sheet may
    // still refuse (a shift that would push cells off the grid): the
    // snapshot is taken first and recorded only when `change` returns true.
    // Returns what `change` returned; a refused change leaves nothing to undo.
    template <class Change>
    bool record_if(Change&& change) {
        history::Snapshot before = snapshot();
        if (!change()) return false;
        history.record(std::move(before));
        pending.reset();
        grid.rows_changed();
        grid.cols_changed();
        return true;
    }
    // Records `pending` when there is one (the frame, after the grid reported
    // a change) and drops it; the grid's geometry is refreshed likewise.
    void record_pending();
    // Puts back the state before the last recorded step (or after the last
    // undone one): the workbook, the active sheet, and the active cell as the
    // only selected cell. The current state becomes the opposite step. Marks
    // the document modified and recalculates; nothing at all when there is no
    // step.
    void undo();
    void redo();

    // ---- work under a memory bound ----
    // How a bounded change touches the undo steps.
    enum class Steps : uint8_t {
        // It records steps (the edit pattern). They join the steps there
        // were once it has run; failing, it leaves the steps as they were
        // (the redo steps and the oldest step included) and the document
        // as it was when it began.
        Record,
        // The same for a change that records `pending` (the frame's, after
        // the grid changed cells): failing, the document goes back to that
        // snapshot, the grid's changes undone with it.
        FromPending,
        // It is one undo or redo, which trades a step between the lists:
        // failing, the step goes back.
        Trade,
    };
    // Runs `change`, a command on this document, under a bound on the heap
    // (sheet_model::memory::Bound, weighed against memory_room()): true
    // when it ran to its end. When it would have taken the heap past the
    // room it ends there, and the document is put back as it was: the
    // workbook with the rows the grid kept for it, the undo steps, the
    // pending snapshot, the unsaved-changes flag, the selection, the scroll
    // and the open cell editor; the heap's free pages go back to the system;
    // false then. Inside another bound it only runs `change`: the failure
    // ends the outermost bounded work.
    template <class Change>
    [[nodiscard]] bool bounded(Change&& change, Steps steps = Steps::Record) {
        using Fn = std::remove_reference_t<Change>;
        return run_bounded(
            steps, [](void* fn) { (*static_cast<Fn*>(fn))(); },
            const_cast<void*>(static_cast<const void*>(&change)));  // NOLINT: read back as Fn
    }

    // Brings every formula's result up to date with the document's table
    // columns, defined names and script functions (compiling the modules
    // first when they were never compiled), then rebuilds the completion
    // catalogue. Formula errors become cell values; it never fails. The
    // results are those of recalculating every formula; only the formulas
    // that what changed since the last call can reach are computed again,
    // and all of them after the modules were compiled again.
    void recalc();
    // What `recalc` learnt about the workbook as it last saw it.
    formula::Recalculator recalculator;
    // What the script calls behind the results it keeps used.
    script::KeptWork script_work;
    // What the script calls of the last `recalc` ran, all its passes
    // together: at most twice the budget of one recalculation.
    script::ScriptWork recalc_work;

    // ---- row and column structure (commands_structure.cpp) ----
    // Inserts or deletes rows or columns of the active sheet (`sheet` is
    // set to its name): cells, notes, sizes, hidden rows and columns,
    // tables with their filters, merges and frozen panes follow, every
    // formula of the workbook and the defined names on the sheet are
    // rewritten, and the table filters are applied again. A range whose end
    // is deleted ends before the deleted block; one wholly inside it goes
    // (a reference becomes "#REF!"). Nothing for a count of 0, a bad active
    // sheet or an insertion that would push cells off the grid.
    void apply_shift(formula::shift::Shift shift);
    // Freezes the rows above and the columns left of the current range's
    // top-left cell (rows only for whole rows, columns only for whole
    // columns, nothing for the whole sheet) and scrolls to the top-left.
    void freeze_panes();
    void unfreeze_panes();
    // Hides the selected rows (whole rows) or the columns of the current
    // range (cells, whole columns); the whole sheet hides nothing.
    void hide_selection();
    // Shows the hidden rows or columns from one before to one after the
    // current range's (all of them for the whole sheet); the step is
    // recorded even when nothing was hidden.
    void unhide_selection();

    // ---- editing commands (edit.cmake) ----
    // Tells this document from every other one of the run, so that a cut
    // finds the document it came from again; it moves with the document.
    uint64_t serial = new_serial();
    [[nodiscard]] static uint64_t new_serial();
    // Fill Down (down) or Fill Right of the current range as one undo step:
    // each cell of the first row (or column) fills the rest of its column
    // (or row), a text ending in a number counting up, a formula moving its
    // references, anything else copied, with the seed's format. Nothing for
    // a range of one row (column) or of whole rows, columns or the sheet.
    void fill_within_selection(bool down);

  private:
    void restore(history::Snapshot snapshot);
    // Puts a snapshot's workbook back, with the shown sheet's kept row
    // heights, and drops what the grid measured or dragged on the other.
    void take_workbook(history::Snapshot snapshot);
    bool run_bounded(Steps steps, void (*call)(void*), void* change);
};

// A confirmation waiting for the user's answer; the frame shows it and, on
// confirmation, carries out its action on the active document.
struct Confirm {
    struct DeleteSheet {
        size_t sheet = 0;
        friend bool operator==(const DeleteSheet&, const DeleteSheet&) = default;
    };
    struct Merge {
        uint8_t mode = 0;  // 0 merge and centre, 1 merge cells, 2 merge across
        sheet_model::coord::Coord first;
        sheet_model::coord::Coord last;
        friend bool operator==(const Merge&, const Merge&) = default;
    };

    std::string title;
    std::string message;
    std::string button;  // the confirming button's label
    std::variant<DeleteSheet, Merge> action;
};

// Heights of the window's fixed bands and two scroll offsets, in points. The
// grid starts 178 points below the window's top and ends 50 above its bottom.
struct ScreenLayout {
    float sheet_tab_scroll = 0.0f;
    float ribbon_tabs_height = 26.0f;
    float ribbon_height = 96.0f;
    float ribbon_scroll = 0.0f;
    float formula_bar_height = 26.0f;
    float doc_tabs_height = 30.0f;
    float sheet_tabs_height = 26.0f;
    float status_bar_height = 24.0f;

    // Where each band below the ribbon starts, from the window's top, and
    // how far above the window's bottom the grid ends.
    [[nodiscard]] float formula_bar_top() const { return ribbon_tabs_height + ribbon_height; }
    [[nodiscard]] float doc_tabs_top() const { return formula_bar_top() + formula_bar_height; }
    [[nodiscard]] float grid_top() const { return doc_tabs_top() + doc_tabs_height; }
    [[nodiscard]] float grid_bottom_inset() const { return sheet_tabs_height + status_bar_height; }
};

// The format picked up by the format painter, its source cell and sheet.
struct FormatPainter {
    sheet_model::format::CellFormat format;
    sheet_model::coord::Coord cell;
    size_t sheet = 0;
};

// Where the application clipboard's cut came from: the document, the sheet
// by name, and the sheet's cells as they were, so that a paste empties the
// source only in that sheet and only while nothing there has changed.
struct CutOrigin {
    uint64_t document = 0;
    std::string sheet;
    sheet_model::CoordMap<sheet_model::Cell> cells;
};

// The filter of a workbook file in the open and save dialogs.
inline const platform::FileFilter kWorkbookFilter{"Excel Workbook", {"xlsx"}};

class App {
  public:
    // One blank document, the system clipboard and the system dialogs.
    App();
    // An application whose only document is read from `path`; the reader's
    // error otherwise, and then nothing is built.
    [[nodiscard]] static std::expected<App, XlsxError> open(std::string_view path);

    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Starts a staged update's swap before anything else of the application
    // is taken down.
    ~App();

    // ---- members with storage ----
    std::vector<Document> documents;  // in document-tab order; never empty
    std::optional<Confirm> confirm;
    std::optional<clipboard::Clip> clipboard;
    std::unique_ptr<clipboard::SystemClipboard> system_clipboard;
    std::unique_ptr<platform::Platform> platform;
    std::optional<FormatPainter> format_painter;
    std::vector<std::string> font_families;  // built when the font menu first opens

    // ---- plain members ----
    size_t active = 0;  // index of the active document
    ScreenLayout layout;

    update::Updater updater;  // polled by the frame; checks once, at start-up

    [[nodiscard]] Document& doc() { return documents[active]; }
    [[nodiscard]] const Document& doc() const { return documents[active]; }

    // ---- files ----
    // A new blank document in a new tab, made active.
    void action_new();
    // Asks for a workbook and opens it: in place of the active document when
    // that is untouched, else in a new tab. A failure shows the error box.
    void action_open();
    // Saves the active document to its path, or asks for one when it has none.
    // When another program changed the file since the document last read or
    // wrote it, asks first whether to replace it (Replace / Cancel).
    void action_save();
    // Asks for a name (".xlsx" forced) and saves the active document there.
    void action_save_as();
    // Saves the active document to its path; the malformed-workbook error
    // "no path set; use save_as" when it has none.
    [[nodiscard]] std::expected<void, XlsxError> save();

    // ---- script modules (the module editor's commands, commands_modules.cpp) ----
    // Recompiles the active document's modules. When they compile and define
    // `main`, runs it with cell access; when it succeeds and wrote cells,
    // stores the writes as one undo step. Recalculates unless the modules
    // failed to compile. A failing `main` changes no cell; its error shows in
    // the open editor's status line.
    void run_modules();
    // Asks for a module file (or a plain script) and replaces the active
    // document's modules by its modules, then recompiles and recalculates;
    // no undo step, no unsaved-changes mark, and the modules are those of a
    // file (Scripts::filed). A file that cannot be read, is not UTF-8 or is
    // too large shows the error box and changes nothing.
    void load_modules();
    // Asks for a path (".ledmod" forced) and writes the module file there;
    // the modules are then those of a file. A failure shows the error box
    // and leaves them unsaved as they were.
    void save_modules();

    // The blocking error box titled "Ledgra" with one OK button.
    void error_dialog(std::string_view message);
    // Runs `change`, a command on the active document, under a bound on the
    // heap (Document::bounded): when it would take more memory than there
    // is, it ends, the document is put back as it was before it, and the
    // error box says so (not_enough_memory(task)); false then. The other
    // documents are not touched either way.
    template <class Change>
    bool bounded(std::string_view task, Change&& change,
                 Document::Steps steps = Document::Steps::Record) {
        if (doc().bounded(std::forward<Change>(change), steps)) return true;
        error_dialog(not_enough_memory(task));
        return false;
    }
    // When reading the active document's file changed anything in it, or
    // the file holds what the workbook does not keep, says so once in a
    // message box like the error box: the lines the reader wrote on
    // standard error, every line of what is not kept, then the first few
    // changes and how many more. Nothing when there is nothing to tell.
    // Open does this itself; the entry point does it once the window shows
    // a workbook named on the command line.
    void tell_open_changes();

    // ==== editing commands (commands_*.cpp) ====
    // Each works on the active sheet of the active document; the active
    // cell is the anchor of the current range.

    // ---- open panels, each present only while open ----
    std::optional<color_picker::ColorPickerState> color_picker;
    std::optional<format_cells::FormatCells> format_cells;
    std::optional<style_gallery::StyleGallery> style_gallery;
    std::optional<script_panel::ScriptPanelState> script_panel;  // the module editor
    void open_module_editor();  // a fresh state: first module, caret at 0 (commands_modules.cpp)
    std::optional<font_menu::FontMenuState> font_menu;
    std::optional<NoteEditorState> note_editor;
    bool about = false;  // the about box is open
    std::optional<print_preview::PrintPreviewState> print_preview;
    void open_print_preview();  // page 0, portrait, no fit, Letter (print_preview.cpp)

    // ---- formatting (commands_format.cpp) ----
    // The character, size, alignment, wrap, border, number-format, decimal
    // and colour commands of the ribbon, on the selected cells (the active
    // cell when none is stored); toggles read the active cell. One undo
    // step; no recalculation. Other commands are ignored.
    void apply_format(ribbon::RibbonAction action);
    // Stamps the named cell style (name compared exactly) on the selected
    // cells and recalculates; nothing for an unknown style.
    void apply_style(std::string_view name);
    // Picks up the active cell's format, or drops the one picked up.
    void toggle_format_painter();
    // The format painter's format on every selected cell (the active cell
    // when none is listed) as one undo step; the painter is dropped.
    void apply_format_painter();
    // True when the active document's editor holds a text selection (not of
    // a formula) on the active sheet: character commands then format those
    // characters instead of cells.
    [[nodiscard]] bool edit_has_text_selection() const;
    // A character command (bold to font size, and the font colour) on the
    // selected characters of the open edit; the change stays in the editor
    // until it is committed. False, changing nothing, for other commands or
    // without a text selection.
    bool apply_run_format(const ribbon::RibbonAction& action);

    // ---- autofit (autofit.cpp) ----
    // Column widths (or row heights) fitted to the contents of the columns
    // (rows) of the current range, every stored cell in them counting, as
    // one undo step; nothing for columns (rows) without stored cells.
    void autofit_selection(bool widths);

    // ---- merges (commands_merge.cpp) ----
    // Merge modes: 0 merge and centre, 1 merge cells, 2 merge across (a
    // merged range per row). The selection is first pulled inside the used
    // extent; when the merge would discard values the confirmation is left
    // in `confirm` instead.
    void merge_selection(uint8_t mode);
    // The merge itself, as one undo step; the result becomes the selection.
    void do_merge(uint8_t mode, sheet_model::coord::Coord first, sheet_model::coord::Coord last);
    // Removes every merged range meeting the selection (pulled inside the
    // used extent).
    void unmerge_selection();

    // ---- tables (commands_table.cpp) ----
    // The active table is the first table of the active sheet holding the
    // active cell. Each command is refused, changing nothing, when there is
    // none or when it would move the cells of another table.
    [[nodiscard]] std::optional<sheet_model::Table> active_table() const;
    // A table over the selection pulled inside the used cells, or over the
    // filled block around a single active cell: named "Table{}", banded, its
    // header row guessed. Nothing for a single cell or over another table.
    void insert_table();
    // Removes every table holding the active cell; its cells stay.
    void remove_table();
    // Switches the header row (on only for two rows or more; off drops the
    // filters) and the totals row (a row added below, moving what is there
    // down when it is in use, or removed with its cells).
    void toggle_table_header();
    void toggle_table_total();
    // A row at the active cell among the data rows, else after the last one;
    // deletes the active cell's data row.
    void table_insert_row();
    void table_delete_row();
    // A column left of the active cell; deletes the active cell's column.
    // Filters stay with their columns.
    void table_insert_col();
    void table_delete_col();

    // ---- panel openers, notes and sheets (commands_panels.cpp) ----
    // Each opener replaces a panel of its kind that is already open.
    void open_font_menu(ui_core::Rect anchor);
    void open_note_editor();
    // The picker for the active cell's fill or font colour, or a sheet's tab.
    void open_color_picker(ribbon::ColorTarget target, size_t sheet);
    void open_format_cells();
    void open_style_gallery();
    // Opens the Find and Replace panel (a fresh one when none is open) with
    // the focus in the find field, or the replacement field.
    void open_find(bool replace);
    void delete_active_note();
    // Asks before a sheet is deleted; nothing for a bad index, the only
    // sheet or the last visible sheet.
    void request_delete_sheet(size_t sheet);
    // The confirmed deletion: one undo step; the defined names on the sheet
    // go, formulas referring to it show "#REF!" after the recalculation, and
    // when it was active the nearest visible sheet becomes active. Refused
    // like the request.
    void delete_sheet(size_t sheet);

    // ---- editing commands (edit.cmake) ----
    std::optional<::app::find::FindReplace> find;  // the open Find and Replace panel
    std::optional<CutOrigin> cut_origin;           // set while the clipboard holds a cut

    // Copy (or Cut) of the current range of cells of the active document:
    // the cells go into the application clipboard and their text (trailing
    // empty rows and columns left out) onto the system clipboard. Nothing
    // changes until a cut is pasted. Nothing for whole rows, columns or the
    // sheet.
    void copy(bool cut);
    // Paste at the active cell as one undo step, in mode 0 (everything),
    // 1 (values, a formula giving its last result), 2 (formats) or 3
    // (transposed): the system clipboard's text, parsed, when it is not the
    // program's own, else the application clipboard with formats, rich text
    // and formulas, which move with a copy. A cut pasted into the sheet it
    // came from, unchanged since, empties its source first, and the
    // clipboard empties after it; a cut whose source changed since pastes
    // exactly as a copy and stays, as a copy. The pasted block, clipped to the grid,
    // becomes the selection.
    void paste(uint8_t mode);
    // Sorts the rows of the current range (or of the filled block around a
    // single active cell) by the active cell's column, keeping a detected
    // header row, as one undo step; nothing when the order would not change.
    void sort_selection(bool ascending);
    // Find Next (forward) or Prev of the open Find and Replace panel on the
    // active sheet: selects the match after or before the active cell,
    // wrapping around, and sets the panel's status to "{} of {}" or
    // "No matches". Nothing without a panel or a query; no undo step.
    void find_step(bool forward);

    // ---- ribbon commands, shortcuts and the name box (dispatch.cpp) ----
    ribbon::RibbonTab ribbon_tab = ribbon::RibbonTab::Home;
    std::optional<std::string> name_box_edit;  // present while the name box is edited

    // Carries out one command of the ribbon, the border presets menu or the
    // colour picker. An edit open in the active document's cell editor is
    // committed first as its own undo step, so that nothing typed is lost or
    // overwritten unseen, except by view commands (tab, zoom, gridlines,
    // spelling marks, about) and by character commands that format the
    // selected part of the text being edited.
    void dispatch(ribbon::RibbonAction action);
    // Stores the text of the active document's open cell editor into its
    // cell as one undo step, then recalculates. Nothing without an editor.
    // False when memory ran out on the way: the editor is open as it was,
    // and the error box told so.
    bool commit_open_edit();

    // ---- menus, the border dialog and the sheet tabs (menus.cmake) ----
    std::optional<menus::HeaderMenu> header_menu;
    std::optional<ui_core::Rect> border_menu;        // the control that opened it
    std::optional<ui_core::input::Vec2> paste_menu;  // each menu's requested point
    std::optional<ui_core::input::Vec2> merge_menu;
    std::optional<ui_core::input::Vec2> cell_menu;
    std::optional<border_dialog::BorderDialog> borders_dialog;
    std::optional<FilterMenuState> filter_menu;
    std::optional<sheet_tabs::Rename> sheet_rename;
    std::optional<sheet_tabs::Drag> sheet_drag;
    std::optional<sheet_tabs::TabMenu> sheet_menu;
    std::optional<sheet_tabs::Reveal> sheet_reveal;

    // ---- the window ----
    // One frame of the whole window: every input of the frame reaches the
    // application here, and every region is drawn. Called between the
    // context's begin_frame and end_frame.
    void frame(ui_core::Context& ctx);
    // The frame's text measure (`Context::text_measure`) while `frame`
    // runs, for commands that measure text as the grid draws it; none
    // between frames and in headless use.
    ui_core::TextMeasure* frame_measure = nullptr;

  private:
    explicit App(Document first);
    // Paste's change of the active document, the clipboard's content made.
    void paste_content(uint8_t mode, clipboard::Clip content);
    // run_modules' change of the document: the compile, main and its writes.
    void run_main(Document& d);
    // apply_format's change of the selected cells.
    void format_selection(const ribbon::RibbonAction& action);
};

// ---- measuring (autofit.cpp) ----
// The width in characters that fits the widest display text of a column
// (hidden and filtered rows included): characters x font size / 11, x 1.1
// when bold, measured run by run for rich text that spells the display
// text, plus 1.5, within 2 to 255.
[[nodiscard]] float autofit_col_width(const sheet_model::Sheet& sheet, uint32_t col);
// The height in points that fits a row's content as the grid's rule for
// rows without a custom height counts it (`grid::row_need`): the tallest
// line of its cells and runs (`grid::line_points`, never below a line of
// the default font), and a wrapped cell's lines by its count in `wrapped`,
// each line at least the sheet's default row height; at least that
// height and at most 409. Lines measured by `measure` when the frame has
// the text engine at hand.
[[nodiscard]] float autofit_row_height(
    const sheet_model::Sheet& sheet, uint32_t row, ui_core::TextMeasure* measure = nullptr,
    const grid::LineCounts& wrapped = {});
// The words of a text (split at Unicode white space) joined by single blanks
// into lines of at most `width` characters; a longer word has a line of its
// own. A text without words gives no lines.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, size_t width);

}  // namespace app
