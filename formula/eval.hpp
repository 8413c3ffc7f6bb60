// Formula evaluation: the values formulas compute with, the conversions
// every operator and function goes through, the host interface for what the
// engine does not know itself (user functions, defined names, hidden rows),
// the evaluator and the seventeen built-in functions.
//
// Errors are values that flow ("#DIV/0!", "#VALUE!", ...), never control
// flow. The evaluator knows no workbook: cells come through a reader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formula/parser.hpp"
#include "sheet-model/coord.hpp"

namespace formula::eval {

using parser::BinOp;
using parser::Expr;
using sheet_model::coord::Coord;

// A computed value: empty, number, text, boolean or error.
class Value {
  public:
    enum class Kind : uint8_t { Empty, Num, Text, Bool, Err };

    Value() = default;
    [[nodiscard]] static Value num(double x) { return Value(Kind::Num, x, false, {}); }
    [[nodiscard]] static Value text(std::string s) {
        return Value(Kind::Text, 0, false, std::move(s));
    }
    [[nodiscard]] static Value boolean(bool b) { return Value(Kind::Bool, 0, b, {}); }
    // An error held as its literal text, such as "#DIV/0!".
    [[nodiscard]] static Value err(std::string s) {
        return Value(Kind::Err, 0, false, std::move(s));
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_empty() const { return kind_ == Kind::Empty; }
    [[nodiscard]] bool is_num() const { return kind_ == Kind::Num; }
    [[nodiscard]] bool is_text() const { return kind_ == Kind::Text; }
    [[nodiscard]] bool is_bool() const { return kind_ == Kind::Bool; }
    [[nodiscard]] bool is_err() const { return kind_ == Kind::Err; }
    [[nodiscard]] double number() const { return number_; }
    [[nodiscard]] bool boolean_value() const { return boolean_; }
    // The text of a Text or the literal of an Err.
    [[nodiscard]] const std::string& str() const { return text_; }

    friend bool operator==(const Value& a, const Value& b);

  private:
    Value(Kind k, double x, bool b, std::string s)
        : kind_(k), boolean_(b), number_(x), text_(std::move(s)) {}
    Kind kind_ = Kind::Empty;
    bool boolean_ = false;
    double number_ = 0;
    std::string text_;
};

// Rows of values, the top row first, each the left column first.
using Rows = std::vector<std::vector<Value>>;

// An argument handed to a function the engine does not know.
struct FnArg {
    std::variant<Value, Rows> arg;

    [[nodiscard]] bool is_range() const { return std::holds_alternative<Rows>(arg); }
    [[nodiscard]] const Value& value() const { return std::get<Value>(arg); }
    [[nodiscard]] const Rows& range() const { return std::get<Rows>(arg); }
    friend bool operator==(const FnArg&, const FnArg&) = default;
};

// What a defined name (or a table column reference) stands for.
struct NameTarget {
    std::optional<std::string> sheet;  // absent: the formula's own sheet
    Coord start;
    Coord end;
};

// Hidden state of a row: by a filter, by the user.
struct RowHidden {
    bool by_filter = false;
    bool by_user = false;
};

// The host: what the engine asks about names and functions it does not
// know. All operations take the host read-only.
class UserFns {
  public:
    virtual ~UserFns() = default;
    // A function that is not built in; nothing when the host does not handle it.
    [[nodiscard]] virtual std::optional<Value> call(std::string_view name,
                                                    const std::vector<FnArg>& args) const = 0;
    // A name as written; nothing when the host does not know it.
    [[nodiscard]] virtual std::optional<NameTarget> resolve_name(std::string_view name) const = 0;
    // By default no row is hidden.
    [[nodiscard]] virtual RowHidden row_hidden(const std::optional<std::string>& sheet,
                                               uint32_t row) const;
};

// A host that knows nothing.
class NoHost : public UserFns {
  public:
    std::optional<Value> call(std::string_view, const std::vector<FnArg>&) const override {
        return std::nullopt;
    }
    std::optional<NameTarget> resolve_name(std::string_view) const override { return std::nullopt; }
};

// Running totals of numbers taken in walk order, as SUM, AVERAGE, MIN, MAX
// and COUNT compute them. Taking the same numbers in the same order gives
// the same bits, so the totals of a range can be carried on over more rows.
struct Totals {
    double sum = -0.0;  // a sum of nothing is negative zero
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    uint64_t count = 0;

    void take(double x) {
        sum += x;
        if (x < min) min = x;
        if (x > max) max = x;
        ++count;
    }
};

// The cell lookup: optional sheet name (absent: the formula's own), row,
// column to the cell's value in the current recalculation.
using CellLookup = std::function<Value(const std::optional<std::string>&, uint32_t, uint32_t)>;

// The cell a reference names when the unanchored parts of every reference
// are moved by the shifts (a tree shared by formulas that differ only in
// where they stand); positions stop at 0 and at the largest index.
[[nodiscard]] Coord place(const reference::CellRef& r, int64_t row_shift, int64_t col_shift);

// How the evaluator reads cells. Besides single cells it can walk the cells
// of a rectangle that hold something, so that a range as large as the grid
// costs what its stored cells cost; every coordinate not visited is empty.
class CellReader {
  public:
    virtual ~CellReader() = default;
    [[nodiscard]] virtual Value get(const std::optional<std::string>& sheet, uint32_t row,
                                    uint32_t col) = 0;
    // Calls visit(row, col, value) in row-major order for the cells inside
    // [lo, hi] that may hold a value; a false return stops the walk. A row
    // for which `take_row` (when given) answers false is passed over before
    // any of its cells is read, and with `skip_subtotals` so is every cell
    // that holds_subtotal. The default visits every coordinate.
    virtual void walk(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                      const std::function<bool(uint32_t, uint32_t, const Value&)>& visit,
                      const std::function<bool(uint32_t)>& take_row = {},
                      bool skip_subtotals = false);
    // Whether the cell holds a formula that calls SUBTOTAL: SUBTOTAL passes
    // over such cells, so nested subtotals are not counted twice. The
    // default knows no formulas.
    [[nodiscard]] virtual bool holds_subtotal(const std::optional<std::string>& sheet, uint32_t row,
                                              uint32_t col);
    // The numbers among the cells `walk` visits, appended to `out` in its
    // order; the first error cell ends the walk and is returned. Texts,
    // booleans and empty cells are passed over. The default goes through
    // walk; readers that hold numbers in bulk answer without a call per cell.
    virtual std::optional<Value> walk_numbers(const std::optional<std::string>& sheet, Coord lo,
                                              Coord hi, std::vector<double>& out);
    // Takes the numbers of the cells walk visits into `totals`, in its
    // order. With `errors_end` the first error cell ends the walk and is
    // returned (SUM, AVERAGE, MIN, MAX); without, error cells are passed
    // over (COUNT). Texts, booleans and empty cells are passed over. The
    // default walks; recalculation carries on the totals of a range read
    // earlier in the pass from the same start.
    virtual std::optional<Value> total(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                                       Totals& totals, bool errors_end);
    // One step of walk_numbers: appends a number, or keeps an error and
    // answers false so the walk ends there.
    static bool take_number(const Value& v, std::vector<double>& out, std::optional<Value>& error);
    // Whether the sheet a reference names exists; the default cannot tell
    // and answers yes (its cells then read what the lookup gives).
    [[nodiscard]] virtual bool sheet_exists(const std::optional<std::string>& sheet);
    // True while a recalculation unwinds an evaluation it will redo; the
    // evaluator then makes no further calls to the host.
    [[nodiscard]] virtual bool abandoning() const { return false; }

    // Added to the relative (unanchored) parts of every reference: one tree
    // serves all the formulas that differ only in where they stand.
    int64_t row_shift = 0;
    int64_t col_shift = 0;
    // The cell a reference names under the shift.
    [[nodiscard]] Coord place(const reference::CellRef& r) const;
};

// A reader over a plain lookup function.
class LookupReader : public CellReader {
  public:
    explicit LookupReader(CellLookup lookup) : lookup_(std::move(lookup)) {}
    Value get(const std::optional<std::string>& sheet, uint32_t row, uint32_t col) override {
        return lookup_(sheet, row, col);
    }

  private:
    CellLookup lookup_;
};

// A number as a value: a result that is infinite or not a number is the
// error "#NUM!", so no such number ever reaches a cell.
[[nodiscard]] Value finite(double x);

// ---- conversions ----
[[nodiscard]] std::expected<double, Value> to_number(const Value& v);
// A value as text; a number as the 15-digit General text a cell shows.
[[nodiscard]] std::string to_text(const Value& v);
// Whether a UTF-8 text has more characters than a cell holds. A text of more
// than four bytes for each character a cell holds is over without counting,
// so a huge text costs no walk; only one between the two is counted.
[[nodiscard]] bool too_long_for_cell(std::string_view text);
// One of Eq, Ne, Lt, Le, Gt, Ge; never meets an error.
[[nodiscard]] Value compare(BinOp op, const Value& a, const Value& b);

// ---- argument reading ----
[[nodiscard]] std::expected<double, Value> arg_num(const std::vector<Expr>& args, size_t i,
                                                   CellReader& cells, const UserFns& host);
// Every argument as a flat list of values (cells of ranges and names in
// row-major order). `gaps`, when given, receives the number of coordinates
// of ranges that hold nothing and were therefore not listed (each is an
// empty value in the full list).
[[nodiscard]] std::vector<Value> flatten_args(const std::vector<Expr>& args, CellReader& cells,
                                              const UserFns& host, uint64_t* gaps = nullptr);
// The numbers of the arguments; the first error ends the walk.
[[nodiscard]] std::expected<std::vector<double>, Value> numbers(const std::vector<Expr>& args,
                                                                CellReader& cells,
                                                                const UserFns& host);
// A range handed to a user function holds at most this many cells; a larger
// one makes the call's result "#VALUE!" without calling the host.
inline constexpr uint64_t MAX_HOST_RANGE_CELLS = 1'000'000;

// A rectangle as rows of values, corners sorted; "#VALUE!" (and no cell
// read) when it holds more than MAX_HOST_RANGE_CELLS cells.
[[nodiscard]] std::expected<Rows, Value> collect_range(const std::optional<std::string>& sheet,
                                                       Coord a, Coord b, CellReader& cells);

// ---- evaluation ----
[[nodiscard]] Value eval(const Expr& expr, CellReader& cells, const UserFns& host);
[[nodiscard]] Value eval(const Expr& expr, const CellLookup& lookup, const UserFns& host);
[[nodiscard]] Value eval_func(std::string_view name, const std::vector<Expr>& args,
                              CellReader& cells, const UserFns& host);

}  // namespace formula::eval
