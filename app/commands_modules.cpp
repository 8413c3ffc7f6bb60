// The module editor's commands: opening it, Run (the modules compiled again
// and their `main` run with access to the cells, its writes kept as one undo
// step), and Load… and Save… of module files, after which the modules count
// as filed (no unsaved work) until their text changes.
#include <array>
#include <string>
#include <unordered_map>

#include "app/app.hpp"
#include "app/files.hpp"
#include "app/script_host.hpp"
#include "formula/formula.hpp"
#include "pyengine/interp.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/unicode.hpp"

namespace app {

namespace {

namespace unicode = sheet_model::unicode;
using pyengine::value::PyValue;
using sheet_model::coord::Coord;

// Where set_cell writes go, by the sheet names as a script may write them.
class WriteTargets {
  public:
    explicit WriteTargets(const sheet_model::Workbook& workbook)
        : sheet_count_(workbook.sheets.size()), active_(workbook.active_index) {
        // Of two sheets whose names differ only in case the later one wins.
        for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
            by_name_.insert_or_assign(unicode::to_lower(workbook.sheets[i].name), i);
        }
    }

    // The sheet and cell an address names: a bare address the active sheet,
    // "Name!B2" or "'It''s'!B2" the sheet of that name in any letter case.
    [[nodiscard]] std::optional<std::pair<std::size_t, Coord>> find(
        std::string_view address) const {
        const std::size_t bang = address.rfind('!');
        if (bang == std::string_view::npos) {
            const auto cell = Coord::parse_a1(unicode::trim(address));
            if (!cell || active_ >= sheet_count_) return std::nullopt;
            return std::pair{active_, *cell};
        }
        const std::string_view sheet = unicode::trim(address.substr(0, bang));
        std::string name(sheet);
        if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
            const std::string_view inner = sheet.substr(1, sheet.size() - 2);
            name.clear();
            for (std::size_t i = 0; i < inner.size(); ++i) {
                name += inner[i];
                if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
            }
        }
        const auto found = by_name_.find(unicode::to_lower(name));
        if (found == by_name_.end()) return std::nullopt;
        const auto cell = Coord::parse_a1(unicode::trim(address.substr(bang + 1)));
        if (!cell) return std::nullopt;
        return std::pair{found->second, *cell};
    }

  private:
    std::size_t sheet_count_;
    std::size_t active_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

// A script value as a cell value; nothing for a list, which no cell holds.
// A float that is not finite becomes "#NUM!", as a formula's would.
std::optional<sheet_model::value::CellValue> py_to_cell(const PyValue& v) {
    if (v.is(pyengine::value::Tag::List)) return std::nullopt;
    return formula::to_cell(script::py_to_value(v));
}

std::string read_failure(std::string_view why) {
    return "Could not read module file:\n" + std::string(why);
}

}  // namespace

void App::open_module_editor() {
    script_panel.emplace();
}

void App::run_modules() {
    Document& d = doc();
    if (script_panel) script_panel->run_error.reset();
    bounded("run the script", [&] { run_main(d); });
}

void App::run_main(Document& d) {
    d.scripts.recompile();
    if (d.scripts.error) return;  // the editor shows it
    if (!d.scripts.compiled || !d.scripts.compiled->has_function("main")) {
        d.recalc();
        return;
    }

    // The cells stay as they are until main returns, so main reads them in
    // place instead of from a copy of every cell.
    const script_host::CellSnapshot cells(d.workbook);
    pyengine::host::begin({}, [&cells](std::string_view key) { return cells.read(key); });
    // Cell access closes however main ends, memory running out included:
    // the reader it holds reads the snapshot above.
    struct Access {
        bool open = true;
        pyengine::host::Writes close() {
            open = false;
            return pyengine::host::end();
        }
        ~Access() {
            if (open) (void)pyengine::host::end();
        }
    } access;
    auto result = [&] {
        pyengine::interp::Ctx ctx(*d.scripts.compiled);
        return ctx.call_function("main", {}, 0);
    }();
    const pyengine::host::Writes writes = access.close();

    if (!result) {
        // Runaway scripts end here too, at the interpreter's step and size
        // limits; nothing they wrote is kept.
        if (script_panel) script_panel->run_error = result.error().display();
        d.recalc();
        return;
    }
    if (writes.empty()) {
        d.recalc();
        return;
    }
    d.record_undo_step();
    const WriteTargets targets(d.workbook);
    // Each sheet's writes at once: scripts write in any order.
    std::vector<std::vector<std::pair<Coord, sheet_model::CellValue>>> per_sheet(
        d.workbook.sheets.size());
    for (const auto& [address, value] : writes) {
        const auto target = targets.find(address);
        auto cell_value = py_to_cell(value);
        if (!target || !cell_value) continue;
        per_sheet[target->first].emplace_back(target->second, std::move(*cell_value));
    }
    for (size_t s = 0; s < per_sheet.size(); ++s)
        d.workbook.sheets[s].set_values(std::move(per_sheet[s]));
    d.modified = true;
    d.recalc();
}

void App::load_modules() {
    const std::array filters{script_host::kModuleFilter, script_host::kPythonFilter};
    const auto chosen = platform->open_file(filters);
    if (!chosen) {
        error_dialog(read_failure(chosen.error()));
        return;
    }
    if (!*chosen) return;
    const auto text = files::read_whole(**chosen, script_host::kMaxModuleFile);
    if (!text) {
        error_dialog(read_failure(text.error()));
        return;
    }
    if (!unicode::is_valid_utf8(*text)) {
        error_dialog(read_failure(unicode::valid_utf8((*chosen)->string()) +
                                  ": the file is not UTF-8 text"));
        return;
    }
    // Failing to compute the workbook with them, the modules stay as they
    // were too.
    Document& d = doc();
    script::Scripts before = std::move(d.scripts);
    d.scripts = {};
    d.scripts.generation = before.generation;
    d.scripts.limits = before.limits;
    if (script_panel) script_panel->run_error.reset();
    if (!bounded("load these modules", [&] {
            d.scripts.load_from_file_text(*text);
            d.recalc();
        }))
        d.scripts = std::move(before);
}

void App::save_modules() {
    script::Scripts& scripts = doc().scripts;
    const std::string text = scripts.to_module_file();
    const std::array filters{script_host::kModuleFilter};
    const auto chosen = platform::choose_save_path(
        *platform, filters, script_host::kDefaultModuleFile, script_host::kModuleExtension);
    const auto failed = [&](std::string_view why) {
        error_dialog("Could not save module file:\n" + std::string(why));
    };
    if (!chosen) {
        failed(chosen.error());
        return;
    }
    if (!*chosen) return;
    if (auto written = files::replace_contents(**chosen, text); !written) {
        failed(written.error());
        return;
    }
    // The dialog held the frame, so the modules are those just written.
    scripts.filed = scripts.modules;
}

}  // namespace app
