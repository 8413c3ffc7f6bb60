// A document's script modules and the formula host that reaches them.
//
// `Scripts` holds the modules (named pieces of source in the script
// language), their compiled form and the last compile error. All modules of
// a document compile together into one script module, so a function of one
// module sees the globals and functions of the others. The modules are not
// part of the workbook: they are not saved in the package, not copied into
// undo steps, and travel between documents only as module files.
//
// `SheetFns` is the host the formula engine asks about what it does not
// know itself during one recalculation: names (a table column written
// Table[Column], or a defined name) and functions that are not built in (the
// "PY" function and the module's functions, through `PyFns`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/eval.hpp"
#include "pyengine/interp.hpp"
#include "pyengine/value.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::script {

// One module as the module editor shows it.
struct ModuleSource {
    std::string name;
    std::string source;
    friend bool operator==(const ModuleSource&, const ModuleSource&) = default;
};

// The first line of a module file, and the start of the line that opens each
// module in it (followed by a blank and the module's name).
inline constexpr std::string_view kModuleFileHeader = "# Ledgra modules v1";
inline constexpr std::string_view kModuleMarker = "#>>> module:";

// How far scripts may run inside one recalculation, counted in the
// interpreter's own steps and sizes, never in time, so that a workbook gives
// the same results on any machine however busy. Every call gets
// `steps_per_call` steps; a runaway script ends there with an error. Once
// `runaway_calls` calls of one recalculation have ended that way, every
// further call fails at once without running, so a workbook full of runaway
// cells still opens in bounded time.
//
// A call made from a cell also makes no text longer than `text_bytes` and
// no list heavier than `list_weight` elements: a cell shows at most 32,767
// characters, and these sizes, far above that, are made in milliseconds, so
// a cell that tries to build a huge value fails at once instead of working
// on it for a second. Nor does it make more than `bytes_per_call` bytes in
// all (pyengine::interp::Limits::made_bytes): eight of the largest texts or
// two of the largest lists, so many values each within the limits cannot
// add up to hundreds of megabytes a cell. These three fail the call as a
// value too large. The module editor's Run and the loading of modules keep
// the interpreter's own (larger) limits.
//
// All calls of one recalculation together run at most `steps_per_recalc`
// steps and make at most `bytes_per_recalc` bytes. The call that would pass
// either is cut short, and it and every later call fail as runaway ones do,
// without running. An edit may recalculate twice (Document::recalc): the
// cells it changed within what is left, then, when they pass it, every cell
// within the whole budget; so its calls run at most twice these. Measured in bench_script_cells (Release, on a busy
// 8-core machine), 60 million steps of loops took 0.8 CPU-seconds and
// 256 MB of 4 MB texts 1.9, hence half that; ordinary script cells run tens
// to thousands of steps and make a few hundred bytes each, so a workbook of
// tens of thousands of them stays far below both.
struct RunLimits {
    std::int64_t steps_per_call = pyengine::interp::default_step_budget;
    int runaway_calls = 4;
    std::size_t text_bytes = 4'000'000;
    std::size_t list_weight = 1'000'000;
    std::size_t bytes_per_call = 32'000'000;
    std::int64_t steps_per_recalc = 60'000'000;
    std::size_t bytes_per_recalc = 128'000'000;
};

// Script work done by calls from cells: steps run, bytes made, and calls
// that ran to their own step limit.
struct ScriptWork {
    std::int64_t steps = 0;
    std::size_t bytes = 0;
    int runaways = 0;
    ScriptWork& operator+=(const ScriptWork& more) {
        steps += more.steps;
        bytes += more.bytes;
        runaways += more.runaways;
        return *this;
    }
    friend bool operator==(const ScriptWork&, const ScriptWork&) = default;
};

// What the calls behind the results a document's recalculator keeps may
// have used of a recalculation's budget (at most; see Document::recalc),
// and the compile generation they ran under.
struct KeptWork {
    ScriptWork work;
    uint64_t generation = 0;
};

// Never compiled (both absent; a new document), compiled, or failed.
struct Scripts {
    std::vector<ModuleSource> modules;
    std::optional<pyengine::interp::Module> compiled;
    std::optional<std::string> error;  // "{kind}: {message}" of the last failed compile
    // Changes with every compile, failed ones included: results computed
    // before it may call functions that are now different or gone.
    uint64_t generation = 0;
    // How far calls into the modules may run in one recalculation.
    RunLimits limits;
    // The modules as a module file last held them: as Load… read them or
    // Save… wrote them; none before either. Closing a document whose module
    // text differs from it loses work (`unsaved`).
    std::vector<ModuleSource> filed;

    // Compiles the sources joined by two line feeds. A failure drops the
    // previous compiled module, so no script function works until the next
    // successful compile.
    void recompile();
    // The compiled module's function names in byte order; none when nothing
    // is compiled.
    [[nodiscard]] std::vector<std::string> function_names() const;
    // The module-file text: the header line, then per module its marker line
    // and its source, ended by a line feed. A source line that would read back
    // as a marker line (or as an escaped one) is written escaped, and line
    // breaks in a name become blanks, so every module reads back whole.
    [[nodiscard]] std::string to_module_file() const;
    // Replaces every module by those of a module file, which they then match
    // (`filed`), and recompiles. Marker lines start modules; what comes before
    // the first is skipped; a text without any marker is one module "Module1"
    // holding it unchanged (so a plain script file loads too); a blank text
    // leaves no modules.
    void load_from_file_text(std::string_view text);
    // True when the modules differ from `filed` by name or text, modules
    // without text left out on both sides: a module made empty (the editor's
    // first one, or "+ New Module" not typed into) holds nothing to lose,
    // while one whose text was all deleted differs from the file that has
    // it. Editing and then editing back is no change; compiling and running
    // change nothing of this.
    [[nodiscard]] bool unsaved() const;
};

// One table as formulas see it, built afresh for every recalculation.
struct TableSpec {
    std::string sheet;
    std::string name;
    std::vector<std::string> columns;  // header texts, else "Column{k}" from 1
    uint32_t first_col = 0;
    uint32_t first_row = 0;  // first data row (below the header row)
    uint32_t last_row = 0;   // last data row (above the totals row)
};

// Every table of every workbook sheet, sheets and tables in order.
[[nodiscard]] std::vector<TableSpec> table_specs(const sheet_model::Workbook& workbook);

// The script side of function calls: "PY" and the module's functions.
class PyFns final : public formula::eval::UserFns {
  public:
    // `kept` counts as spent from this recalculation's budget before the
    // first call.
    explicit PyFns(const pyengine::interp::Module& module, RunLimits limits = {},
                   ScriptWork kept = {});

    // "PY" evaluates its first argument as code with the other arguments
    // bound to a..z and args; any other name calls the module function of that
    // name (ASCII case ignored), or is unknown. A script error gives "#PY!";
    // a value too large to make within the limits gives "#VALUE!", as a text
    // too long for a cell does.
    [[nodiscard]] std::optional<formula::eval::Value> call(
        std::string_view name, const std::vector<formula::eval::FnArg>& args) const override;
    [[nodiscard]] std::optional<formula::eval::NameTarget> resolve_name(
        std::string_view) const override {
        return std::nullopt;
    }
    // Whether the recalculation's budget ran out: a call was refused
    // without running, or cut short by the budget rather than by its own
    // limits. Its "#PY!" says nothing of its own script.
    [[nodiscard]] bool refused_calls() const { return refused_; }
    // The work of the calls made so far (`kept` not included).
    [[nodiscard]] const ScriptWork& work() const { return work_; }

  private:
    // Runs one script evaluation (given its limits and where to put what it
    // used) within what is left of the budget, or says it may not run.
    template <class Run>
    [[nodiscard]] formula::eval::Value run(Run&& run_script) const;

    const pyengine::interp::Module& module_;
    RunLimits limits_;
    ScriptWork kept_;
    // Upper-cased name to the module's own spelling; the first in byte order
    // wins where two names differ only in case.
    std::unordered_map<std::string, std::string> functions_;
    // Calls are made one at a time, in the order the formula engine
    // computes the cells, so what each finds left is the same on every run.
    mutable ScriptWork work_;
    mutable bool refused_ = false;
};

// The document's host for one recalculation. It borrows the defined names
// and the compiled module; the sheet names and table specs are its own.
class SheetFns final : public formula::eval::UserFns {
  public:
    SheetFns(const std::map<std::string, sheet_model::NamedRange>& names,
             std::vector<std::string> sheets, std::vector<TableSpec> tables,
             const pyengine::interp::Module* module, RunLimits limits = {},
             ScriptWork kept = {});

    // Without a compiled module every function the engine does not know
    // (including "PY") is unknown, so formulas show "#NAME?".
    [[nodiscard]] std::optional<formula::eval::Value> call(
        std::string_view name, const std::vector<formula::eval::FnArg>& args) const override;
    // Table[Column] (table and column ASCII case ignored) to the column's data
    // rows; any other name to the defined name of that upper-cased name.
    [[nodiscard]] std::optional<formula::eval::NameTarget> resolve_name(
        std::string_view name) const override;
    // See PyFns::refused_calls and PyFns::work.
    [[nodiscard]] bool refused_calls() const { return py_ && py_->refused_calls(); }
    [[nodiscard]] ScriptWork work() const { return py_ ? py_->work() : ScriptWork{}; }

  private:
    const std::map<std::string, sheet_model::NamedRange>& names_;
    std::vector<std::string> sheets_;
    std::vector<TableSpec> tables_;
    std::optional<PyFns> py_;
};

// A formula value as a script sees it: integral numbers below 9.007e15 in
// magnitude become ints, other numbers floats, errors their text.
[[nodiscard]] pyengine::value::PyValue value_to_py(const formula::eval::Value& v);
// A script result as a formula value. A list is "#VALUE!"; a float that is
// not finite is "#NUM!", since no cell holds such a number.
[[nodiscard]] formula::eval::Value py_to_value(const pyengine::value::PyValue& v);

}  // namespace app::script
