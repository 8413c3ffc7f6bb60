// The module editor's host: the frame's step that draws the open editor
// and hands its result to the editor's commands, and the cells `main` reads
// while Run is under way.
#include "app/script_host.hpp"

#include <string>

#include "app/app.hpp"
#include "app/panel.hpp"
#include "app/script_panel.hpp"
#include "formula/formula.hpp"
#include "sheet-model/coord.hpp"

namespace app::script_host {

using pyengine::value::PyValue;
using sheet_model::coord::Coord;

// ---- the snapshot main reads ----

CellSnapshot::CellSnapshot(const sheet_model::Workbook& workbook) : workbook_(workbook) {
    // normalize("{name}!{A1}") is normalize("{name}!") followed by the
    // lower-cased A1 text, so a key splits back into the two at its last "!".
    for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
        sheets_.insert_or_assign(pyengine::host::normalize(workbook.sheets[i].name + "!"), i);
    }
}

std::optional<PyValue> CellSnapshot::read(std::string_view key) const {
    const sheet_model::Sheet* sheet = nullptr;
    std::string_view cell_text = key;
    if (const std::size_t bang = key.rfind('!'); bang == std::string_view::npos) {
        if (workbook_.active_index >= workbook_.sheets.size()) return std::nullopt;
        sheet = &workbook_.sheets[workbook_.active_index];
    } else {
        const auto found = sheets_.find(std::string(key.substr(0, bang + 1)));
        if (found == sheets_.end()) return std::nullopt;
        sheet = &workbook_.sheets[found->second];
        cell_text = key.substr(bang + 1);
    }
    // Only a cell's own A1 text, lower-cased, is a key: not "$b$2" or "b02".
    const auto coord = Coord::parse_a1(cell_text);
    if (!coord) return std::nullopt;
    const std::string a1 = sheet_model::coord::to_a1(*coord);
    if (a1.size() != cell_text.size()) return std::nullopt;
    for (std::size_t i = 0; i < a1.size(); ++i) {
        const char c = a1[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != cell_text[i]) return std::nullopt;
    }
    const sheet_model::Cell* cell = sheet->cell(*coord);
    if (!cell) return std::nullopt;
    return script::value_to_py(formula::to_eval(cell->value));
}

void show(ui_core::Context& ctx, App& app) {
    if (!app.script_panel) return;
    const script_panel::ScriptPanelAction action = panel::as_modal(ctx, [&] {
        return script_panel::show(ctx, *app.script_panel, app.doc().scripts, *app.system_clipboard);
    });
    switch (action) {
        case script_panel::ScriptPanelAction::None:
            break;
        case script_panel::ScriptPanelAction::Run:
            app.run_modules();
            break;
        case script_panel::ScriptPanelAction::Load:
            app.load_modules();
            break;
        case script_panel::ScriptPanelAction::Save:
            app.save_modules();
            break;
        case script_panel::ScriptPanelAction::Close:
            app.script_panel.reset();
            break;
    }
}

}  // namespace app::script_host
