#include <algorithm>
#include <atomic>
#include <new>
#include <tuple>
#include <utility>

#include "app/app.hpp"
#include "app/complete.hpp"
#include "formula/formula.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/write.hpp"

namespace app {

namespace {

// The defined names as the completion catalogue lists them, in the map's
// order: "B2:B9", or "B2" for a single cell.
std::vector<complete::NamedRangeText> named_range_texts(const sheet_model::Workbook& workbook) {
    std::vector<complete::NamedRangeText> out;
    out.reserve(workbook.names.size());
    for (const auto& [key, range] : workbook.names) {
        std::string text = sheet_model::coord::to_a1(range.start);
        if (range.end != range.start) text += ":" + sheet_model::coord::to_a1(range.end);
        out.push_back({range.name, std::move(text)});
    }
    return out;
}

// The room a test set; none: the system's.
constinit std::atomic<const sheet_model::memory::Room*> g_room{nullptr};

}  // namespace

const sheet_model::memory::Room& memory_room() {
    const sheet_model::memory::Room* set = g_room.load(std::memory_order_acquire);
    return set ? *set : sheet_model::memory::system();
}

void set_memory_room(const sheet_model::memory::Room* room) {
    g_room.store(room, std::memory_order_release);
}

std::string not_enough_memory(std::string_view task) {
    return "There is not enough memory to " + std::string(task) + ".";
}

std::string open_failure(const std::filesystem::path& path, const XlsxError& error) {
    const std::string name = "\u201c" + Document::display_name(path) + "\u201d";
    if (xlsx_core::read::is_encrypted_workbook(error)) {
        return name +
               " is encrypted (protected with a password); Ledgra cannot open encrypted "
               "workbooks";
    }
    if (error == xlsx_core::read::out_of_memory()) {
        return "there is not enough memory to open " + name;
    }
    if (xlsx_core::read::is_beyond_file_bound(error)) {
        return name + " is damaged or made to be too large: " + error.message;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return name + " does not exist";
    if (status.type() == std::filesystem::file_type::directory) {
        return name + " is a folder, not a workbook";
    }
    if (error.kind == XlsxError::Kind::Io) return name + " could not be read: " + error.message;
    return name + " is not an .xlsx workbook or is damaged";
}

Document Document::blank() {
    Document doc;
    doc.grid.completions = complete::catalog({}, {});
    return doc;
}

std::expected<Document, XlsxError> Document::from_path(std::filesystem::path path) {
    // Taken before the read: a file changed while it is read differs from
    // it, and a save asks first.
    auto identity = files::identify(path);
    auto loaded = xlsx_core::read::load(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // Computing the workbook just read is bound as the read is: when it
    // would take more memory than there is, the open ends as when the
    // reader runs out, the document dropped.
    try {
        Document doc = blank();
        doc.workbook = std::move(loaded->workbook);
        doc.open_changes = std::move(loaded->told);
        doc.open_not_kept = std::move(loaded->not_kept);
        doc.on_disk = identity;
        doc.grid.sheet = doc.workbook.active_index;
        doc.path = std::move(path);
        {
            const sheet_model::memory::Bound bound(memory_room());
            doc.recalc();
        }
        doc.modified = false;
        return doc;
    } catch (const std::bad_alloc&) {
        sheet_model::memory::give_back_free_memory();
        return std::unexpected(xlsx_core::read::out_of_memory());
    }
}

std::expected<void, XlsxError> Document::write_to(std::filesystem::path target) {
    auto written = xlsx_core::write::write_package(workbook, target);
    if (!written) return written;
    on_disk = files::identify(target);
    path = std::move(target);
    modified = false;
    return {};
}

bool Document::changed_on_disk() const {
    if (!path || !on_disk) return false;
    const auto now = files::identify(*path);
    return now && *now != *on_disk;
}

std::string Document::display_name() const {
    if (!path) return "Untitled";
    return display_name(*path);
}

std::string Document::display_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return "Untitled";
    return sheet_model::unicode::valid_utf8(name);
}

bool Document::untouched() const {
    return !path && !modified && workbook.sheets.size() == 1 && workbook.sheets[0].cells.empty() &&
           std::ranges::all_of(scripts.modules,
                               [](const script::ModuleSource& m) { return m.source.empty(); });
}

bool Document::unsaved_work() const {
    return modified || scripts.unsaved();
}

void Document::step_sheet(std::ptrdiff_t delta) {
    const std::vector<size_t> visible = workbook.visible_sheets();
    if (visible.empty()) return;
    const auto found = std::find(visible.begin(), visible.end(), workbook.active_index);
    const std::ptrdiff_t at = found == visible.end() ? 0 : found - visible.begin();
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(visible.size()) - 1;
    // Clamped before adding, so no delta can overflow.
    const std::ptrdiff_t step = std::clamp(delta, -last - 1, last + 1);
    workbook.active_index =
        visible[static_cast<size_t>(std::clamp(at + step, std::ptrdiff_t{0}, last))];
}

history::Snapshot Document::snapshot() const {
    return {workbook, grid.anchor, grid.kept_rows()};
}

void Document::record_undo_step() {
    (void)record_if([] { return true; });
}

void Document::record_pending() {
    if (pending) history.record(std::move(*pending));
    pending.reset();
    grid.rows_changed();
    grid.cols_changed();
}

void Document::undo() {
    if (auto restored = history.undo(snapshot())) restore(std::move(*restored));
}

void Document::redo() {
    if (auto restored = history.redo(snapshot())) restore(std::move(*restored));
}

bool Document::run_bounded(Steps steps, void (*call)(void*), void* change) {
    if (sheet_model::memory::bound()) {
        call(change);
        return true;
    }
    // What the change may alter, kept to put back. The copies share the
    // workbook's storage, and the steps the change records hold what it
    // writes anyway: keeping them costs little.
    const bool aside = steps != Steps::Trade;
    history::Snapshot before = snapshot();
    std::optional<history::Snapshot> kept_pending = pending;
    history::History kept_history;
    // A trade moves the last step of one list to the other: the last of
    // each is kept to move back.
    std::optional<history::Snapshot> last_undo;
    std::optional<history::Snapshot> last_redo;
    const size_t undo_steps = history.undo_stack.size();
    const size_t redo_steps = history.redo_stack.size();
    if (aside) {
        kept_history = std::exchange(history, {});
    } else {
        if (undo_steps > 0) last_undo = history.undo_stack.back();
        if (redo_steps > 0) last_redo = history.redo_stack.back();
    }
    const bool kept_modified = modified;
    const std::optional<grid::Editing> kept_editing = grid.editing;
    const std::vector<grid::SelRange> kept_ranges = grid.extra_ranges;
    const sheet_model::coord::Coord kept_anchor = grid.anchor;
    const sheet_model::coord::Coord kept_cursor = grid.cursor;
    const grid::SelKind kept_kind = grid.kind;
    const float kept_scroll_x = grid.scroll_x;
    const float kept_scroll_y = grid.scroll_y;
    try {
        const sheet_model::memory::Bound bound(memory_room());
        call(change);
    } catch (const std::bad_alloc&) {
        // The bound has ended: putting back may take memory again. The
        // first step the change recorded is the state it started from;
        // without one, the state when it began (or, for a change from the
        // frame's snapshot, that snapshot).
        if (aside && !history.undo_stack.empty()) {
            before = std::move(history.undo_stack.front());
        } else if (steps == Steps::FromPending && kept_pending) {
            before = *kept_pending;
        }
        if (aside) {
            history = std::move(kept_history);
        } else if (history.undo_stack.size() + 1 == undo_steps &&
                   history.redo_stack.size() == redo_steps + 1) {
            history.redo_stack.pop_back();
            history.undo_stack.push_back(std::move(*last_undo));
        } else if (history.redo_stack.size() + 1 == redo_steps &&
                   history.undo_stack.size() == undo_steps + 1) {
            history.undo_stack.pop_back();
            history.redo_stack.push_back(std::move(*last_redo));
        }
        take_workbook(std::move(before));
        grid.editing = kept_editing;
        grid.extra_ranges = kept_ranges;
        grid.anchor = kept_anchor;
        grid.cursor = kept_cursor;
        grid.kind = kept_kind;
        grid.scroll_x = kept_scroll_x;
        grid.scroll_y = kept_scroll_y;
        grid.completions = complete::catalog(scripts.function_names(), named_range_texts(workbook));
        pending = std::move(kept_pending);
        modified = kept_modified;
        sheet_model::memory::give_back_free_memory();
        return false;
    }
    if (aside) {
        // The steps the change recorded go on top of those there were, as
        // recording them there would have put them.
        history::History recorded = std::exchange(history, std::move(kept_history));
        for (history::Snapshot& step : recorded.undo_stack) history.record(std::move(step));
    }
    return true;
}

void Document::take_workbook(history::Snapshot snap) {
    workbook = std::move(snap.workbook);
    // A resize drag would go on changing the restored workbook.
    grid.resize.reset();
    // The rows' kept heights come back with the workbook they were found
    // for, so that rows off screen need not be scrolled into view for them.
    const size_t shown = workbook.active_index;
    if (shown < workbook.sheets.size()) {
        grid.restore_rows(workbook.sheets[shown], shown, std::move(snap.rows));
    } else {
        grid.clear_row_needs();
    }
    grid.rows_changed();
    grid.cols_changed();
}

void Document::restore(history::Snapshot snap) {
    grid.anchor = snap.cursor;
    grid.cursor = snap.cursor;
    grid.kind = grid::SelKind::Cells;
    grid.extra_ranges.clear();
    // An open edit would store its text into the restored workbook.
    grid.editing.reset();
    take_workbook(std::move(snap));
    pending.reset();
    modified = true;
    recalc();
}

// Script calls share one budget per recalculation, spent in the order a
// whole recalculation makes them, so what a call may do depends on the calls
// before it. A pass that recomputes only some formulas makes only their
// calls; it gives them what is left after `script_work.work`, an upper
// bound on what the calls behind the kept results used (the work of the
// last whole pass plus that of every partial pass since). When they fit,
// a whole recalculation would not have run out either, and every result is
// the one it would give. When they do not, or when a whole pass had less
// than the full budget, everything is computed again with the full budget.
// After a pass that ran out, removing work could let a refused call run,
// so the next recalculation is whole too. Every result is thus the one a
// whole recalculation gives, at a cost: an edit whose first pass runs out
// runs that pass's calls (at most the budget less what is kept) and then a
// whole pass's, so its calls run at most twice the budget in all.
void Document::recalc() {
    // Results, and the cells edited before, may need other row heights.
    grid.content_changed();
    if (!scripts.compiled && !scripts.error) scripts.recompile();
    if (script_work.generation != scripts.generation) script_work = {{}, scripts.generation};
    auto pass = [&](const script::ScriptWork& kept) {
        std::vector<std::string> sheet_names;
        sheet_names.reserve(workbook.sheets.size());
        for (const auto& sheet : workbook.sheets) sheet_names.push_back(sheet.name);
        const script::SheetFns host(workbook.names, std::move(sheet_names),
                                    script::table_specs(workbook),
                                    scripts.compiled ? &*scripts.compiled : nullptr,
                                    scripts.limits, kept);
        recalculator.recalculate(workbook, host, scripts.generation);
        return std::pair{host.work(), host.refused_calls()};
    };
    const script::ScriptWork kept = script_work.work;
    auto [work, ran_out] = pass(kept);
    recalc_work = work;
    const bool whole = recalculator.last_report().whole;
    if (ran_out && (!whole || kept != script::ScriptWork{})) {
        recalculator.forget();
        std::tie(work, ran_out) = pass({});
        recalc_work += work;
        script_work.work = work;
    } else if (whole) {
        script_work.work = work;
    } else {
        script_work.work += work;
    }
    if (ran_out) {
        recalculator.forget();
        script_work.work = {};
    }
    grid.completions = complete::catalog(scripts.function_names(), named_range_texts(workbook));
}

}  // namespace app
