// The module editor's host: the frame's step that draws the open editor and
// carries out what it returns through the commands behind its buttons (the
// `App` operations `run_modules`, `load_modules` and `save_modules`, in
// commands_modules.cpp).
//
// Run is the one place where a script's `main` runs with access to the
// workbook's cells: get_cell reads the cells as they were when Run was
// pressed, set_cell collects writes that reach the workbook, as one undo
// step, only when `main` returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/platform.hpp"
#include "pyengine/host.hpp"
#include "sheet-model/sheet_model.hpp"
#include "ui-core/ui_core.hpp"

namespace app {
class App;
}

namespace app::script_host {

// The filters of the module-file dialogs.
inline const platform::FileFilter kModuleFilter{"Ledgra Modules", {"ledmod"}};
inline const platform::FileFilter kPythonFilter{"Python", {"py"}};
inline constexpr std::string_view kModuleExtension = "ledmod";
inline constexpr std::string_view kDefaultModuleFile = "modules.ledmod";
// Module files are read whole into memory; larger ones are refused.
inline constexpr std::size_t kMaxModuleFile = std::size_t{16} * 1024 * 1024;

// While the editor is open: draws it as the modal panel (its widgets respond
// although other widgets are blocked) and carries out its result.
void show(ui_core::Context& ctx, App& app);

// What `main` reads through get_cell: for every stored cell of every sheet,
// its value (a formula's last result) under the normalized "{sheet}!{A1}",
// and for the active sheet also under the bare A1 text; where two sheets
// normalize to the same name, the later one's cells. Read on demand: the
// workbook must not change while the reader is in use.
class CellSnapshot {
  public:
    explicit CellSnapshot(const sheet_model::Workbook& workbook);
    // The value under a normalized address; nothing where no stored cell is.
    [[nodiscard]] std::optional<pyengine::value::PyValue> read(std::string_view key) const;

  private:
    const sheet_model::Workbook& workbook_;
    // normalize("{name}!") of each sheet to its index, the later one winning.
    std::unordered_map<std::string, std::size_t> sheets_;
};

}  // namespace app::script_host
