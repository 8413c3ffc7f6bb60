// Whole-workbook recalculation: every formula is computed again on every
// call, each cell at most once, with cycles answered "#CIRC!", and all
// results stored only after every formula has been computed.
//
// The rule: formulas are visited sheet by sheet, each sheet's cells in row
// order; a formula reads the cells it references as computed in this pass,
// computing a formula it meets first; a cell whose computation is still in
// progress reads "#CIRC!" (not recorded), a sheet that does not exist
// "#REF!", a formula that does not parse "#ERROR!". The stored last result
// of a formula is never read. formula.cpp holds this rule; the mechanisms
// that make it fast keep to the files in formula/formula/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formula/eval.hpp"
#include "sheet-model/sheet_model.hpp"

namespace formula {

namespace detail {
class Engine;
}

// A cell of the workbook: sheet index and coordinate.
struct CellKey {
    uint32_t sheet = 0;
    sheet_model::Coord at;
    friend bool operator==(const CellKey&, const CellKey&) = default;
    friend auto operator<=>(const CellKey&, const CellKey&) = default;
};

struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        uint64_t h = (uint64_t{k.sheet} << 40) ^ (uint64_t{k.at.row} << 16) ^ k.at.col;
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// The host as recalculation hands it to the evaluator: names and functions
// go to the caller's host, hidden rows are answered from the workbook.
class WithHidden : public eval::UserFns {
  public:
    WithHidden(const eval::UserFns& inner, const sheet_model::Workbook& workbook, size_t sheet)
        : inner(inner), workbook(workbook), sheet(sheet) {}

    std::optional<eval::Value> call(std::string_view name,
                                    const std::vector<eval::FnArg>& args) const override {
        return inner.call(name, args);
    }
    std::optional<eval::NameTarget> resolve_name(std::string_view name) const override {
        return inner.resolve_name(name);
    }
    eval::RowHidden row_hidden(const std::optional<std::string>& sheet_name,
                               uint32_t row) const override;

    const eval::UserFns& inner;
    const sheet_model::Workbook& workbook;
    size_t sheet;
};

// One recalculation's values, computed on demand without storing them.
class Recalc {
  public:
    Recalc(const sheet_model::Workbook& workbook, const eval::UserFns& host);
    ~Recalc();
    Recalc(const Recalc&) = delete;
    Recalc& operator=(const Recalc&) = delete;

    // The value of a cell in this pass, computing formulas as needed.
    [[nodiscard]] eval::Value compute(CellKey key);
    // Computes every formula in visiting order.
    void compute_all();
    // The computed result of a formula cell, once compute_all has run.
    [[nodiscard]] const eval::Value& result(CellKey key) const;

  private:
    std::unique_ptr<detail::Engine> engine_;
};

// Recomputes every formula and stores each result as its last result.
void recalculate_workbook(sheet_model::Workbook& workbook, const eval::UserFns& host);

// Recalculation for a document that is recalculated after every change (an
// edit, undo or redo, a script run): one object per document, asked after
// each change. It keeps a copy of the workbook as of its last call (a copy
// shares the workbook's storage, so it costs little) and what it learnt
// then: each formula's result and which cells each formula reads. On each
// call it compares the workbook it is given with that copy, skipping the
// storage the two still share, and recomputes only the formulas the changed
// cells can reach, in the order a whole recalculation would compute them.
//
// The results it stores are those recalculate_workbook would store, bit for
// bit, in every case: "#CIRC!" included, and the user functions it calls
// are called in the order a whole recalculation would call them (it calls
// only those of the formulas it recomputes). The caller need not say what
// changed, and the workbook may be any workbook: an older one restored by
// undo is compared the same way. What it does not follow cheaply it
// recomputes whole, as recalculate_workbook does:
// - the first call, and any call after forget();
// - a different host_generation than the last call's;
// - sheets added, removed, renamed or reordered; defined names or tables
//   changed, a table's first row (its column names) included; rows hidden
//   or shown, by the user or by a filter;
// - a workbook whose last recalculation met a cycle;
// - changes that reach so far that following them would cost more than
//   recomputing everything.
//
// Typical use, in the document's one recalculation function:
//     recalculator_.recalculate(workbook_, host, host_generation_);
// where host_generation_ is a number the document changes whenever what its
// host answers may change without the workbook changing: its script modules
// were compiled or recompiled (or failed to), or anything else its call or
// resolve_name reads changed. The host must answer a name the same way for
// the whole call, and a user function the same way for the same arguments.
// The object holds the workbook's last copy and its own working state (for
// 800,000 formulas some 150 MB); recalculate_workbook remains for one-off
// recalculations.
//
// Costs, measured in bench_recalc on a workbook of 800,000 formulas: a whole
// recalculation as recalculate_workbook's; the index of readers is built
// after it on a thread of its own (while the caller shows the results), and
// the next call waits for it; a typed number costs what the formulas it
// reaches cost to compute and to store, the storing doubled when an undo
// snapshot shares the cells it writes.
class Recalculator {
  public:
    Recalculator();
    ~Recalculator();
    Recalculator(Recalculator&&) noexcept;
    Recalculator& operator=(Recalculator&&) noexcept;

    // Stores every formula's result as its last result, as
    // recalculate_workbook(workbook, host) would. When memory runs out on the
    // way (std::bad_alloc, as a memory bound refuses it) the call ends with
    // the results partly written, and the next call recomputes every formula.
    void recalculate(sheet_model::Workbook& workbook, const eval::UserFns& host,
                     uint64_t host_generation);
    // Forgets everything learnt: the next call recomputes every formula.
    void forget();

    // What the last call did: whether it recomputed every formula, and how
    // many formulas it computed.
    struct Report {
        bool whole = true;
        size_t computed = 0;
    };
    [[nodiscard]] Report last_report() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A cell value as the evaluator sees it, and back. A number that is
// infinite or not a number is "#NUM!" either way.
[[nodiscard]] eval::Value to_eval(const sheet_model::value::CellValue& v);
[[nodiscard]] sheet_model::value::CellValue to_cell(const eval::Value& v);

}  // namespace formula
