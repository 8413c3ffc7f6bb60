// Whole-workbook recalculation: every formula is computed again on every
// call, each cell at most once, with cycles answered "#CIRC!", and
// all results stored only after every formula has been computed.
//
// A chain of formulas each reading the next (A1 =A2+1, A2 =A3+1, ...) is
// followed on the call stack only so deep; past that the evaluation in hand
// is set aside and redone once the cell it waited for is known, so a chain
// of any length computes with the same results and visiting order as plain
// recursion would give, without exhausting the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/eval.hpp"
#include "sheet-model/sheet_model.hpp"

namespace formula {

// A cell of the workbook: sheet index and coordinate.
struct CellKey {
    uint32_t sheet = 0;
    sheet_model::Coord at;
    friend bool operator==(const CellKey&, const CellKey&) = default;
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

// A formula's source parsed once: its tree (absent when it does not parse),
// the tree's height, whether it calls SUBTOTAL, and the cell it was parsed
// for.
struct ParsedFormula {
    std::optional<parser::Expr> tree;
    uint32_t height = 0;
    bool calls_subtotal = false;
    sheet_model::Coord anchor;
};

// A formula ready to evaluate: a parsed tree, shared by every formula that
// differs only in where it stands (=A2*2 in B2 and =A3*2 in B3), and the
// shift that turns the tree's references into this cell's.
struct CompiledFormula {
    std::shared_ptr<const ParsedFormula> parsed;
    int64_t row_shift = 0;
    int64_t col_shift = 0;
};

// Parsed trees keyed by the source with its relative references written as
// offsets from the formula's cell.
using ParseCache = std::unordered_map<std::string, std::shared_ptr<const ParsedFormula>>;

// Compiles the source of the formula at `cell`, parsing it only when no
// formula of the same shape is in the cache yet.
[[nodiscard]] CompiledFormula compile(const std::string& source, sheet_model::Coord cell,
                                      ParseCache& cache);

// The state of one recalculation.
class Recalc {
  public:
    Recalc(const sheet_model::Workbook& workbook, const eval::UserFns& host);
    ~Recalc();

    // The formula cells in visiting order: sheets in order, cells row-major.
    [[nodiscard]] const std::vector<CellKey>& formula_list() const { return order_; }
    // The value of a cell in this pass, computing formulas as needed.
    [[nodiscard]] eval::Value compute(CellKey key);
    // Computes every formula in list order.
    void compute_all();
    // The computed result of a formula cell, once compute_all has run.
    [[nodiscard]] const eval::Value& result(CellKey key) const;

    // Sheet index of a name (ASCII case ignored); nothing when none has it.
    [[nodiscard]] std::optional<uint32_t> sheet_index(const std::string& name) const;
    [[nodiscard]] const sheet_model::Workbook& workbook() const { return workbook_; }

  private:
    struct Formula;
    struct Grid;
    struct Cache;
    struct Spare;
    class Reader;
    class Host;
    friend class Reader;
    friend void recalculate_workbook(sheet_model::Workbook&, const eval::UserFns&);

    static Spare& spare();
    Formula* formula_at(CellKey key);
    const CompiledFormula& compile_cached(const std::string& source, sheet_model::Coord cell);
    eval::Value compute_formula(CellKey key, uint32_t index);
    eval::Value evaluate(CellKey key, Formula& f);
    void run(CellKey root);

    const sheet_model::Workbook& workbook_;
    const eval::UserFns& host_;
    std::vector<CellKey> order_;
    // The stored cells of each sheet, and the formulas in list order.
    std::vector<Grid> grids_;
    std::vector<Formula> formulas_;
    std::vector<std::string> sheet_names_;                   // ASCII-lowered, in sheet order
    std::unordered_map<std::string, uint32_t> sheet_index_;  // the same, for many sheets
    // The compiled sources the formulas point into, kept alive while in use.
    std::vector<std::shared_ptr<Cache>> caches_;
    // Answers of the host's user functions, in call order, for an
    // evaluation that was set aside: redoing it reads the same cells up to
    // where it stopped, so it makes the same calls, and each is answered from
    // here instead of running the user's function a second time.
    std::unordered_map<uint32_t, std::vector<std::optional<eval::Value>>> host_answers_;

    // Evaluations nested on the call stack below the one the driver runs.
    std::vector<CellKey> native_chain_;
    uint32_t native_height_ = 0;
    bool abandoning_ = false;
    std::vector<CellKey> pending_;
};

// Recomputes every formula and stores each result as its last result.
void recalculate_workbook(sheet_model::Workbook& workbook, const eval::UserFns& host);

// A cell value as the evaluator sees it, and back.
[[nodiscard]] eval::Value to_eval(const sheet_model::value::CellValue& v);
[[nodiscard]] sheet_model::value::CellValue to_cell(const eval::Value& v);

}  // namespace formula
