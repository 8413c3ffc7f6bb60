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

// A cell value as the evaluator sees it, and back. A number that is
// infinite or not a number is "#NUM!" either way.
[[nodiscard]] eval::Value to_eval(const sheet_model::value::CellValue& v);
[[nodiscard]] sheet_model::value::CellValue to_cell(const eval::Value& v);

}  // namespace formula
