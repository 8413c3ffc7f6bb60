// The working state of recalculation, shared by the one-off recalculation
// (recalculate_workbook) and the recalculator that keeps it between calls.
//
// The rule of recalculation lives in formula.cpp and reads cells and
// formulas only through this state. The speed mechanisms around it have
// files of their own beside this one:
// - compiled.cpp: each formula text parsed once per thread, and formulas
//   that differ only in where they stand share one tree;
// - cells.cpp: the stored cells as rows of slots, range walks that cost
//   what the stored cells cost, and totals of a range carried on from a
//   range with the same start summed earlier in the pass;
// - deep.cpp: chains of formulas deeper than the call stack can follow.
// The recalculator adds dependents.cpp (which formulas read which cells) and
// incremental.cpp (following the changes between two calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/formula.hpp"
#include "formula/parser.hpp"
#include "sheet-model/huge_pages.hpp"
#include "sheet-model/unicode.hpp"

namespace formula::detail {

using eval::Value;
using sheet_model::Coord;

// v.reserve(n), with the room asked to be mapped in huge pages. When that
// allocates, the fresh storage beyond v's elements is added to `fresh` (if
// given), as bytes: storage kept from an earlier recalculation is mapped
// already.
template <class T>
void reserve_room(std::vector<T>& v, size_t n, std::vector<std::span<std::byte>>* fresh) {
    const T* const before = v.data();
    sheet_model::reserve_huge(v, n);
    if (fresh && v.data() != before) {
        fresh->emplace_back(reinterpret_cast<std::byte*>(v.data() + v.size()),
                            (v.capacity() - v.size()) * sizeof(T));
    }
}

// A stored cell as recalculation reads it: its column and what it holds.
struct Slot {
    static constexpr uint32_t kNumber = UINT32_MAX;
    static constexpr uint32_t kConstant = uint32_t{1} << 31;  // | index of a sheet's constant

    uint32_t col = 0;
    uint32_t what = kNumber;  // a formula id, kNumber or a constant
    double number = 0;

    [[nodiscard]] bool is_formula() const { return what < kConstant; }
    [[nodiscard]] bool is_number() const { return what == kNumber; }
};

// A sheet's stored cells, row by row and each row by column, in flat
// arrays: a cell is found and a rectangle walked without touching the cells
// around it, and building them costs a few sequential writes per cell.
class SheetCells {
  public:
    // A slot for a cell holding `v`, a constant; non-finite numbers and
    // anything but numbers are kept beside the rows.
    [[nodiscard]] Slot constant_slot(uint32_t col, const sheet_model::value::CellValue& v);
    [[nodiscard]] const Value& constant(const Slot& s) const {
        return constants_[s.what & ~Slot::kConstant];
    }

    // Building in coordinate order: clear, reserve, append, then finish.
    // Fresh storage reserved is added to `fresh` (see reserve_room).
    void clear();
    void reserve(size_t cells, size_t rows, std::vector<std::span<std::byte>>* fresh = nullptr);
    void append(uint32_t row, Slot s);
    void finish();
    // Changes cells later, in one merge: each change is a coordinate with
    // its new slot, or nothing to remove the cell; in coordinate order.
    void apply(const std::vector<std::pair<Coord, std::optional<Slot>>>& changes);

    [[nodiscard]] const Slot* find(Coord c) const;
    [[nodiscard]] Slot* find(Coord c) {
        return const_cast<Slot*>(static_cast<const SheetCells&>(*this).find(c));
    }

    // Calls fn(row, slot) for the stored cells of [lo, hi] in row-major
    // order until it returns false. A row `take_row` refuses is passed over
    // before any of its cells is read.
    template <class F>
    void each(Coord lo, Coord hi, const std::function<bool(uint32_t)>* take_row, F&& fn) const {
        auto it = row_ids_.begin() + static_cast<std::ptrdiff_t>(first_row_from(lo.row));
        for (; it != row_ids_.end() && *it <= hi.row; ++it) {
            const auto i = static_cast<size_t>(it - row_ids_.begin());
            const Slot* p = first_at(i, lo.col);
            const Slot* const e = slots_.data() + row_begin_[i + 1];
            if (p == e || p->col > hi.col) continue;
            if (take_row && !(*take_row)(*it)) continue;
            for (; p != e && p->col <= hi.col; ++p) {
                if (!fn(*it, *p)) return;
            }
        }
    }

  private:
    // The index in row_ids_ of the first row at or after `row` that holds
    // cells.
    [[nodiscard]] size_t first_row_from(uint32_t row) const;
    [[nodiscard]] const Slot* first_at(size_t i, uint32_t col) const;
    [[nodiscard]] uint32_t row_index(uint32_t row) const;

    std::vector<uint32_t> row_ids_;    // rows holding cells, ascending
    std::vector<uint32_t> row_begin_;  // row_ids_[i] holds slots_[row_begin_[i], row_begin_[i + 1])
    std::vector<Slot> slots_;
    std::vector<uint32_t> dense_;  // row to its index in row_ids_, when kept
    std::vector<Value> constants_;
};

// A formula's source parsed once: its tree (absent when it does not parse),
// the tree's height, whether it calls SUBTOTAL, the cell it was parsed for,
// and where it reads cells.
struct ParsedFormula {
    std::optional<parser::Expr> tree;
    uint32_t height = 0;
    bool calls_subtotal = false;
    Coord anchor;
    // The nodes of the tree that read cells: references, ranges and names.
    std::vector<const parser::Expr*> reads;
};

// A formula ready to evaluate: a parsed tree, shared by every formula that
// differs only in where it stands (=A2*2 in B2 and =A3*2 in B3), and the
// shift that turns the tree's references into this cell's.
struct CompiledFormula {
    const ParsedFormula* parsed = nullptr;  // owned by the cache it came from
    int64_t row_shift = 0;
    int64_t col_shift = 0;
};

// A cache key whose hash was worked out beforehand (on another thread).
struct HashedKey {
    std::string_view text;
    size_t hash = 0;
    friend bool operator==(const HashedKey& a, const std::string& b) { return a.text == b; }
};
struct ShapeHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    size_t operator()(const std::string& key) const { return (*this)(std::string_view(key)); }
    size_t operator()(const HashedKey& key) const { return key.hash; }
};

// Parsed trees keyed by the source with its relative references written as
// offsets from the formula's cell.
using ParseCache = std::unordered_map<std::string, std::unique_ptr<const ParsedFormula>, ShapeHash,
                                      std::equal_to<>>;

// Compiles the source of the formula at `cell`, parsing it only when no
// formula of the same shape is in the cache yet.
[[nodiscard]] CompiledFormula compile(const std::string& source, Coord cell, ParseCache& cache);

// The texts the calling thread's cache of compiled formulas holds, in the
// order they were entered.
[[nodiscard]] std::vector<std::string> compiled_texts();

// A formula cell and its state in the current pass; its result is kept
// apart (Engine::results). Following a change reads the formulas it reaches
// scattered over the whole list, and reads far fewer pages of memory when
// each is small.
struct Formula {
    CellKey key;
    bool in_progress = false;
    bool done = false;
    // The result settled in this pass differs from the one before it (bit
    // for bit); a pass over formulas it did not compute leaves it as it was.
    bool changed = false;
    const CompiledFormula* compiled = nullptr;  // null: the id is no longer in use

    [[nodiscard]] const ParsedFormula& parsed() const { return *compiled->parsed; }
};

// Totals of a range taken earlier in the pass, by the range's sheet, first
// corner, last column and kind of walk; the row they reach.
struct TotalsKey {
    uint32_t sheet = 0;
    Coord lo;
    uint32_t hi_col = 0;
    bool errors_end = false;
    friend bool operator==(const TotalsKey&, const TotalsKey&) = default;
};
struct TotalsKeyHash {
    size_t operator()(const TotalsKey& k) const {
        return CellKeyHash{}(CellKey{k.sheet, k.lo}) ^ (size_t{k.hi_col} << 1 | k.errors_end);
    }
};
struct TotalsEntry {
    uint32_t row = 0;
    eval::Totals totals;
    bool taken = false;  // false: made by looking it up, nothing kept yet
};

struct CompiledCache;

class Engine {
  public:
    Engine(const sheet_model::Workbook& workbook, const eval::UserFns& host);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- the rule (formula.cpp) ----
    // The value of a cell in this pass, computing formulas as needed.
    [[nodiscard]] Value compute(CellKey key);
    [[nodiscard]] Value compute_formula(uint32_t id);
    // Evaluates a formula and records its value; nothing when set aside.
    std::optional<Value> settle(Formula& f);
    // Computes every formula not done yet, in visiting order.
    void compute_all();
    // Sheet index of a name, ASCII case ignored; the first sheet wins.
    [[nodiscard]] std::optional<uint32_t> sheet_index(std::string_view name) const;
    // Starts a pass that computes anew the formulas the caller marked not
    // done, the others keeping the values they have. A formula not done
    // keeps its last value until it is settled, so that settling can tell
    // whether the value changed.
    void start_pass();

    // ---- building (compiled.cpp, cells.cpp) ----
    // The state of every sheet's cells; formula ids in visiting order. A
    // workbook without formulas has no reader of its cells, so none are
    // kept: on a large sheet of values they would cost 16 bytes a cell.
    void build();
    bool cells_built = true;
    [[nodiscard]] const CompiledFormula& compile_cached(const std::string& source, Coord cell);
    // A formula of the workbook whose compiled form build() has yet to set.
    struct PendingCompile {
        uint32_t id = 0;
        const std::string* source = nullptr;  // in the workbook's cell
    };
    // Sets the compiled form of each, as compile_cached in their order would.
    void compile_all(const std::vector<PendingCompile>& pending);
    // A slot for a cell of the sheet, a new formula id for a formula.
    [[nodiscard]] Slot slot_for(uint32_t sheet, Coord at, const sheet_model::value::CellValue& v);

    // ---- deep chains (deep.cpp) ----
    // Evaluates the tree of a formula in progress; nothing when it was set
    // aside because the chain it belongs to grew too deep for the stack.
    [[nodiscard]] std::optional<Value> evaluate(Formula& f);
    // Computes a formula, and every formula set aside on the way.
    void run(uint32_t id);

    const sheet_model::Workbook* workbook;
    const eval::UserFns* host;
    std::vector<SheetCells> sheets;
    std::vector<Formula> formulas;
    std::vector<Value> results;   // by formula id
    std::vector<uint32_t> order;  // formula ids in visiting order

    // Reads of a cell in progress ("#CIRC!") so far: totals taken while one
    // happened are not carried on, and a recalculator knows a cycle met.
    uint64_t circ_reads = 0;
    // The totals of a range kept in this pass under its key, made empty when
    // none are. Entries never move.
    [[nodiscard]] TotalsEntry& totals_of(const TotalsKey& key);

    // The cells as one formula's evaluation reads them (cells.cpp).
    class Reader : public eval::CellReader {
      public:
        Reader(Engine& engine, uint32_t sheet) : e_(engine), sheet_(sheet) {}
        Value get(const std::optional<std::string>& sheet, uint32_t row, uint32_t col) override;
        void walk(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                  const std::function<bool(uint32_t, uint32_t, const Value&)>& visit,
                  const std::function<bool(uint32_t)>& take_row, bool skip_subtotals) override;
        std::optional<Value> walk_numbers(const std::optional<std::string>& sheet, Coord lo,
                                          Coord hi, std::vector<double>& out) override;
        std::optional<Value> total(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                                   eval::Totals& totals, bool errors_end) override;
        bool holds_subtotal(const std::optional<std::string>& sheet, uint32_t row,
                            uint32_t col) override;
        bool sheet_exists(const std::optional<std::string>& sheet) override;
        bool abandoning() const override { return e_.unwinding_; }

      private:
        [[nodiscard]] std::optional<uint32_t> resolve(
            const std::optional<std::string>& sheet) const;
        [[nodiscard]] Value value_of(uint32_t sheet, const Slot& slot);
        [[nodiscard]] bool is_subtotal(const Slot& slot) const;

        Engine& e_;
        uint32_t sheet_;
    };

  private:
    // The host as one formula's evaluation asks it (deep.cpp): hidden rows
    // from the workbook, user functions answered once per evaluation.
    class Host;

    std::unordered_map<TotalsKey, TotalsEntry, TotalsKeyHash> totals_;
    // The entry asked for last: running totals down a column ask for the
    // same one formula after formula.
    TotalsEntry* last_totals_ = nullptr;
    TotalsKey last_totals_key_;

    std::vector<std::string> sheet_names_;                   // ASCII-lowered, in sheet order
    std::unordered_map<std::string, uint32_t> sheet_index_;  // the same, for many sheets
    std::vector<std::shared_ptr<CompiledCache>> caches_;     // the compiled sources in use

    // Evaluations nested on the call stack below the one the driver runs.
    std::vector<uint32_t> chain_;
    uint32_t chain_height_ = 0;
    bool unwinding_ = false;
    std::vector<uint32_t> pending_;
    std::vector<uint32_t> driver_stack_;  // the evaluations the driver holds
    // Answers of the host's user functions, in call order, for an evaluation
    // that was set aside: redoing it reads the same cells up to where it
    // stopped, so it makes the same calls, and each is answered from here
    // instead of running the user's function a second time.
    std::unordered_map<uint32_t, std::vector<std::optional<Value>>> host_answers_;
};

// Whether two values are the same to the bit (so 0 and -0 differ).
[[nodiscard]] bool same_bits(const Value& a, const Value& b);
// Whether a formula's stored last result is already exactly `v` (numbers
// bit for bit, so 0 and -0 differ).
[[nodiscard]] bool holds_result(const sheet_model::value::CellValue& formula, const Value& v);
// Stores the result of every formula of a freshly built engine that differs
// from the stored one.
void store_all(const Engine& engine, sheet_model::Workbook& workbook);

}  // namespace formula::detail
