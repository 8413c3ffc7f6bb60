#include <algorithm>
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

}  // namespace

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
    // Memory may run out computing the workbook just read as well: the open
    // ends as when the reader runs out, the document dropped.
    try {
        Document doc = blank();
        doc.workbook = std::move(loaded->workbook);
        doc.open_changes = std::move(loaded->told);
        doc.open_not_kept = std::move(loaded->not_kept);
        doc.on_disk = identity;
        doc.grid.sheet = doc.workbook.active_index;
        doc.path = std::move(path);
        doc.recalc();
        doc.modified = false;
        return doc;
    } catch (const std::bad_alloc&) {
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
    return !path && !modified && workbook.sheets.size() == 1 && workbook.sheets[0].cells.empty();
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

void Document::restore(history::Snapshot snap) {
    workbook = std::move(snap.workbook);
    grid.anchor = snap.cursor;
    grid.cursor = snap.cursor;
    grid.kind = grid::SelKind::Cells;
    grid.extra_ranges.clear();
    // A resize drag would go on changing the restored workbook, and an open
    // edit would store its text into it.
    grid.resize.reset();
    grid.editing.reset();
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
