/*
 * Evaluates parsed formula expressions to single Values, reading cells through a CellReader and
 * asking a UserFns host for names, hidden rows and user functions. eval recurses over the tree;
 * calls go to eval_func, which gets its arguments unevaluated so that each function decides what
 * to evaluate and how to read ranges. Failures travel as error Values, or as the unexpected side
 * of std::expected in helpers. Functions over cells turn arguments into spans with span_of and
 * walk them through the reader, which may leave blank cells out. Results of binary arithmetic pass
 * through finite, so an overflow becomes #NUM!.
 */
#include "formula/eval.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace formula::eval {

namespace {

const std::string kValue = "#VALUE!";
const std::string kName = "#NAME?";
const std::string kDiv0 = "#DIV/0!";
const std::string kNum = "#NUM!";

Value value_error() {
    return Value::err(kValue);
}

Coord lower_corner(Coord a, Coord b) {
    return {std::min(a.row, b.row), std::min(a.col, b.col)};
}
Coord upper_corner(Coord a, Coord b) {
    return {std::max(a.row, b.row), std::max(a.col, b.col)};
}

// Both corners are included, so rows 0 to 2 and columns 0 to 1 give 3 * 2 = 6. The subtraction is
// unsigned: lo must not lie after hi on either axis, or the count wraps to a huge number.
uint64_t area(Coord lo, Coord hi) {
    return (uint64_t{hi.row} - lo.row + 1) * (uint64_t{hi.col} - lo.col + 1);
}

// Works in signed 64 bits so that a negative shift cannot wrap, then stops at the ends of the
// 32-bit range: index 2 shifted by -5 gives 0. An anchored index stays where it is.
uint32_t shifted(uint32_t index, bool anchored, int64_t by) {
    if (anchored || by == 0) return index;
    const int64_t n = int64_t{index} + by;
    return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, UINT32_MAX));
}

}  // namespace

// Moves the relative parts of a reference and leaves the anchored ones: with a row shift of 3, A1
// becomes A4 while A$1 stays A1.
Coord place(const reference::CellRef& r, int64_t row_shift, int64_t col_shift) {
    return {shifted(r.row, r.row_abs, row_shift), shifted(r.col, r.col_abs, col_shift)};
}

Coord CellReader::place(const reference::CellRef& r) const {
    return eval::place(r, row_shift, col_shift);
}

// Strict equality by kind, unlike compare: the number 1 and TRUE differ here. Two NaNs count as
// equal, which plain == on doubles would deny, so a value is equal to its own copy.
bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Empty:
            return true;
        case Value::Kind::Num:
            return a.number_ == b.number_ || (std::isnan(a.number_) && std::isnan(b.number_));
        case Value::Kind::Bool:
            return a.boolean_ == b.boolean_;
        default:
            return a.text_ == b.text_;
    }
}

// The gate for computed numbers: an infinity or a NaN, as from an overflow or the root of a
// negative number, becomes #NUM! instead of reaching a cell.
Value finite(double x) {
    return std::isfinite(x) ? Value::num(x) : Value::err(kNum);
}

RowHidden UserFns::row_hidden(const std::optional<std::string>&, uint32_t) const {
    return {};
}

// Goes row by row, left to right, and reads every coordinate, blank ones included. take_row is
// asked once per row before its cells are read; a false from visit ends the whole walk, not just
// the row.
void CellReader::walk(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                      const std::function<bool(uint32_t, uint32_t, const Value&)>& visit,
                      const std::function<bool(uint32_t)>& take_row, bool skip_subtotals) {
    // The counters are 64-bit because hi may be UINT32_MAX: a 32-bit counter would wrap to 0 and
    // the loop would not end.
    for (uint64_t r = lo.row; r <= hi.row; ++r) {
        if (take_row && !take_row(static_cast<uint32_t>(r))) continue;
        for (uint64_t c = lo.col; c <= hi.col; ++c) {
            const auto row = static_cast<uint32_t>(r);
            const auto col = static_cast<uint32_t>(c);
            // Tested before get, so a skipped subtotal cell is not even read.
            if (skip_subtotals && holds_subtotal(sheet, row, col)) continue;
            if (!visit(row, col, get(sheet, row, col))) return;
        }
    }
}

// With this answer walk_args reports no #REF! of its own; that takes a reader that answers
// otherwise.
bool CellReader::sheet_exists(const std::optional<std::string>&) {
    return true;
}

bool CellReader::holds_subtotal(const std::optional<std::string>&, uint32_t, uint32_t) {
    return false;
}

// Appends to `out` without clearing it, so numbers() can gather several ranges in one list. On an
// error the numbers met before it stay in `out`.
std::optional<Value> CellReader::walk_numbers(const std::optional<std::string>& sheet, Coord lo,
                                              Coord hi, std::vector<double>& out) {
    std::optional<Value> error;
    walk(sheet, lo, hi,
         [&](uint32_t, uint32_t, const Value& v) { return take_number(v, out, error); });
    return error;
}

// With errors_end the walk stops at the first error and returns it; without it errors are passed
// over like texts, which is what COUNT needs.
std::optional<Value> CellReader::total(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                                       Totals& totals, bool errors_end) {
    std::optional<Value> error;
    walk(sheet, lo, hi, [&](uint32_t, uint32_t, const Value& v) {
        if (v.is_num()) totals.take(v.number());
        if (!v.is_err() || !errors_end) return true;
        error = v;
        return false;
    });
    return error;
}

// Returns whether the walk should go on. Texts, booleans and blanks in cells are passed over
// without a number: TRUE in a cell adds nothing to a SUM, though SUM(TRUE) is 1.
bool CellReader::take_number(const Value& v, std::vector<double>& out,
                             std::optional<Value>& error) {
    if (v.is_num()) out.push_back(v.number());
    if (!v.is_err()) return true;
    error = v;
    return false;
}

// ---- conversions ----

std::expected<double, Value> to_number(const Value& v) {
    // A blank is 0 and TRUE is 1. An error comes back unchanged, so the caller reports the
    // original cause rather than #VALUE!.
    switch (v.kind()) {
        case Value::Kind::Empty:
            return 0.0;
        case Value::Kind::Num:
            return v.number();
        case Value::Kind::Bool:
            return v.boolean_value() ? 1.0 : 0.0;
        case Value::Kind::Err:
            return std::unexpected(v);
        case Value::Kind::Text: {
            // "inf", "nan" and numbers too large for a float are no numbers.
            const auto x = sheet_model::value::parse_decimal(sheet_model::unicode::trim(v.str()));
            if (!x || !std::isfinite(*x)) return std::unexpected(value_error());
            return *x;
        }
    }
    // Reached only by a kind outside the enum, since each case above returns.
    return std::unexpected(value_error());
}

bool too_long_for_cell(std::string_view text) {
    constexpr size_t limit = sheet_model::value::kMaxTextChars;
    // A character takes at least one byte, so a text with no more bytes than the limit fits
    // without counting. Were the limit 10, 10 bytes would pass here, 41 would fail below, and only
    // 11 to 40 would need the count.
    if (text.size() <= limit) return false;
    // No character of UTF-8 takes more than four bytes.
    if (text.size() > 4 * limit) return true;
    return sheet_model::unicode::char_count(text) > limit;
}

std::string to_text(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return {};
        case Value::Kind::Num:
            // The text a cell shows: 0.1+0.2 joins as 0.3, not as the
            // float's 17 digits.
            return sheet_model::value::general_text(v.number());
        case Value::Kind::Bool:
            return v.boolean_value() ? "TRUE" : "FALSE";
        // Covers texts and errors; for an error the text is its code.
        default:
            return v.str();
    }
}

// Numbers come first: if both sides convert, they are compared as numbers, so the text "10" is
// greater than "9" and a blank equals 0 and FALSE. Otherwise both are compared as lowercased
// texts, so "Apple" equals "apple". Errors are expected to be handled by the caller, as apply_bin
// does.
Value compare(BinOp op, const Value& a, const Value& b) {
    int order = 0;
    const auto x = to_number(a);
    const auto y = to_number(b);
    if (x && y) {
        // A NaN makes every comparison false, <> included; without this line order would stay 0
        // and a NaN would count as equal to anything.
        if (std::isnan(*x) || std::isnan(*y)) return Value::boolean(false);
        order = *x < *y ? -1 : (*x > *y ? 1 : 0);
    } else {
        const std::string s = sheet_model::unicode::to_lower(to_text(a));
        const std::string t = sheet_model::unicode::to_lower(to_text(b));
        const int c = s.compare(t);  // byte order: std::string compares as unsigned char
        order = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    switch (op) {
        case BinOp::Eq:
            return Value::boolean(order == 0);
        case BinOp::Ne:
            return Value::boolean(order != 0);
        case BinOp::Lt:
            return Value::boolean(order == -1);
        case BinOp::Le:
            return Value::boolean(order != 1);
        case BinOp::Gt:
            return Value::boolean(order == 1);
        case BinOp::Ge:
            return Value::boolean(order != -1);
        default:
            return value_error();
    }
}

// ---- argument reading ----

std::expected<double, Value> arg_num(const std::vector<Expr>& args, size_t i, CellReader& cells,
                                     const UserFns& host) {
    // A missing argument is #VALUE!. A range given where one number is wanted ends the same way,
    // because eval has no single value for it.
    if (i >= args.size()) return std::unexpected(value_error());
    return to_number(eval(args[i], cells, host));
}

namespace {

// The cells an argument names, if it names cells: a reference, a range or a
// resolved name. `unknown_name` is set for a name the host does not know.
struct CellSpan {
    std::optional<std::string> sheet;
    // Both corners are included, and hi lies at or after lo on both axes unless `empty` is set;
    // area and the walks rely on this.
    Coord lo;
    Coord hi;
    bool empty = false;  // a name whose end lies before its start
};

// No span has two meanings, told apart by unknown_name: an expression to be evaluated as a value,
// or a name that must become #NAME?. Callers that report #NAME? themselves test the flag before
// the span.
std::optional<CellSpan> span_of(const Expr& e, const CellReader& cells, const UserFns& host,
                                bool& unknown_name) {
    unknown_name = false;
    if (const auto* r = e.get_if<parser::Ref>()) {
        return CellSpan{r->sheet, cells.place(r->ref), cells.place(r->ref)};
    }
    if (const auto* r = e.get_if<parser::Range>()) {
        const Coord a = cells.place(r->start);
        const Coord b = cells.place(r->end);
        // The corners are sorted after placing, because a shift can swap them: A1:A$5 moved down 6
        // rows has ends A7 and A5, and spans A5:A7.
        return CellSpan{r->sheet, lower_corner(a, b), upper_corner(a, b)};
    }
    if (const auto* n = e.get_if<parser::Name>()) {
        const auto target = host.resolve_name(n->text);
        if (!target) {
            unknown_name = true;
            return std::nullopt;
        }
        // Corners as the host gives them: an end before its start is no cells.
        const bool none =
            target->end.row < target->start.row || target->end.col < target->start.col;
        return CellSpan{target->sheet, target->start, target->end, none};
    }
    return std::nullopt;
}

// Walks the arguments in order: cell(v) for the value of every cell of a
// reference, a range or a resolved name, value(v) for every other argument
// evaluated (a name the host does not know is the value "#NAME?"). Returns
// the number of coordinates of ranges that hold nothing and were therefore
// not visited (each an empty value).
template <class OnCell, class OnValue>
uint64_t walk_args(const std::vector<Expr>& args, CellReader& cells, const UserFns& host,
                   OnCell&& cell, OnValue&& value) {
    uint64_t missing = 0;
    for (const Expr& e : args) {
        bool unknown = false;
        const auto span = span_of(e, cells, host, unknown);
        if (unknown) {
            value(Value::err(kName));
            continue;
        }
        if (!span) {
            value(eval(e, cells, host));
            continue;
        }
        // Must come before area(), whose unsigned subtraction would wrap for an end before its
        // start.
        if (span->empty) continue;
        // A range on a sheet that does not exist is that error, once.
        if (span->sheet && !cells.sheet_exists(span->sheet)) {
            value(Value::err("#REF!"));
            continue;
        }
        // A reader may leave blank cells out of its walk, so the gap is found by difference:
        // A1:A10 with 3 cells visited adds 7.
        uint64_t seen = 0;
        cells.walk(span->sheet, span->lo, span->hi, [&](uint32_t, uint32_t, const Value& v) {
            cell(v);
            ++seen;
            return true;
        });
        missing += area(span->lo, span->hi) - seen;
    }
    return missing;
}

}  // namespace

// Flattens cells and direct values into one list in argument order, errors included as ordinary
// items. Blanks the reader left out are not in the list; their number goes to `gaps`, which may be
// null when the caller does not need it.
std::vector<Value> flatten_args(const std::vector<Expr>& args, CellReader& cells,
                                const UserFns& host, uint64_t* gaps) {
    std::vector<Value> out;
    const auto add = [&](const Value& v) { out.push_back(v); };
    const uint64_t missing = walk_args(args, cells, host, add, add);
    if (gaps) *gaps = missing;
    return out;
}

std::expected<std::vector<double>, Value> numbers(const std::vector<Expr>& args, CellReader& cells,
                                                  const UserFns& host) {
    // The first error ends the gathering, so the arguments after it are not evaluated. Cells
    // follow take_number; direct values are stricter, since a text among them is #VALUE!, but a
    // boolean counts as 1 or 0.
    std::vector<double> out;
    for (const Expr& e : args) {
        bool unknown = false;
        const auto span = span_of(e, cells, host, unknown);
        if (unknown) return std::unexpected(Value::err(kName));
        if (span) {
            if (span->empty) continue;
            if (auto error = cells.walk_numbers(span->sheet, span->lo, span->hi, out))
                return std::unexpected(std::move(*error));
            continue;
        }
        const Value v = eval(e, cells, host);
        switch (v.kind()) {
            case Value::Kind::Num:
                out.push_back(v.number());
                break;
            case Value::Kind::Bool:
                out.push_back(v.boolean_value() ? 1.0 : 0.0);
                break;
            case Value::Kind::Text:
                return std::unexpected(value_error());
            case Value::Kind::Err:
                return std::unexpected(v);
            case Value::Kind::Empty:
                break;
        }
    }
    return out;
}

std::expected<Rows, Value> collect_range(const std::optional<std::string>& sheet, Coord a, Coord b,
                                         CellReader& cells) {
    // The corners may come in any order; sorting them first keeps the sizes below from wrapping.
    const Coord lo = lower_corner(a, b);
    const Coord hi = upper_corner(a, b);
    // Tested before anything is allocated, so a reference to whole columns cannot demand memory
    // for all their cells.
    if (area(lo, hi) > MAX_HOST_RANGE_CELLS) return std::unexpected(value_error());
    // Every position exists from the start, so cells the walk leaves out keep the default Value
    // and the rows stay rectangular.
    Rows rows(size_t{hi.row} - lo.row + 1, std::vector<Value>(size_t{hi.col} - lo.col + 1));
    cells.walk(sheet, lo, hi, [&](uint32_t r, uint32_t c, const Value& v) {
        rows[r - lo.row][c - lo.col] = v;
        return true;
    });
    return rows;
}

// ---- evaluation ----

namespace {

// a^b; zero to a negative power is a division by zero.
Value power(double a, double b) {
    // pow(-4, 0.5) is NaN and 10^400 is infinite, and finite makes both #NUM!. Zero to the power
    // zero is 1, as std::pow gives it.
    return a == 0 && b < 0 ? Value::err(kDiv0) : finite(std::pow(a, b));
}

Value apply_bin(BinOp op, const Value& left, const Value& right) {
    // Errors are settled before any operator looks at its operands, the left one first: #DIV/0! +
    // #NAME? is #DIV/0!. Without this a comparison or a join would treat an error code as ordinary
    // text.
    if (left.is_err()) return left;
    if (right.is_err()) return right;
    switch (op) {
        case BinOp::Eq:
        case BinOp::Ne:
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge:
            return compare(op, left, right);
        case BinOp::Concat: {
            // A text longer than a cell holds is an error, so that a chain
            // of cells that each double a text stops at the limit.
            std::string joined = to_text(left) + to_text(right);
            if (too_long_for_cell(joined)) return Value::err("#VALUE!");
            return Value::text(std::move(joined));
        }
        default:
            break;
    }
    // Only arithmetic gets here, since comparisons and joins returned above with their operands
    // unconverted.
    const auto x = to_number(left);
    if (!x) return x.error();
    const auto y = to_number(right);
    if (!y) return y.error();
    switch (op) {
        case BinOp::Add:
            return finite(*x + *y);
        case BinOp::Sub:
            return finite(*x - *y);
        case BinOp::Mul:
            return finite(*x * *y);
        case BinOp::Div:
            return *y == 0 ? Value::err(kDiv0) : finite(*x / *y);
        case BinOp::Pow:
            return power(*x, *y);
        default:
            return value_error();
    }
}

// The left operand first, then the right. A chain such as 1+2+...+n nests
// down its left side as deep as it is long (thousands of links): its links
// are gathered and applied in a loop instead of on the stack.
Value eval_bin(const parser::Bin& b, CellReader& cells, const UserFns& host) {
    // A chain of one or two links recurses, which costs little stack and no vector; three links or
    // more take the loop below.
    const auto* inner = b.lhs->get_if<parser::Bin>();
    if (!inner || !inner->lhs->get_if<parser::Bin>()) {
        const Value left = eval(*b.lhs, cells, host);
        const Value right = eval(*b.rhs, cells, host);
        return apply_bin(b.op, left, right);
    }
    // For 1+2+3+4 the links run from the outermost + to the innermost. The loop starts with the
    // innermost left operand, 1, and goes back outwards: 3, then 6, then 10.
    std::vector<const parser::Bin*> links{&b};
    while (const auto* next = links.back()->lhs->get_if<parser::Bin>()) links.push_back(next);
    Value left = eval(*links.back()->lhs, cells, host);
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        // Evaluated even when `left` is already an error, as on the short path, so the cells read
        // do not depend on the length of the chain.
        const Value right = eval(*(*it)->rhs, cells, host);
        left = apply_bin((*it)->op, left, right);
    }
    return left;
}

Value eval_name(const parser::Name& n, CellReader& cells, const UserFns& host) {
    const auto target = host.resolve_name(n.text);
    if (!target) return Value::err(kName);
    // A name for one cell has that cell's value; one for several cells is #VALUE! here, as a range
    // is. Functions that take ranges look at the name through span_of first and do not come this
    // way.
    if (target->start == target->end)
        return cells.get(target->sheet, target->start.row, target->start.col);
    return value_error();
}

}  // namespace

// Gives one value for one expression, recursing through the operands. Arguments of a call are
// handed on as expressions, not evaluated here.
Value eval(const Expr& expr, CellReader& cells, const UserFns& host) {
    switch (expr.kind()) {
        case Expr::Kind::Num:
            return finite(expr.get_if<parser::Num>()->value);
        case Expr::Kind::Str:
            return Value::text(expr.get_if<parser::Str>()->value);
        case Expr::Kind::Bool:
            return Value::boolean(expr.get_if<parser::Bool>()->value);
        case Expr::Kind::ErrLit:
            return Value::err(expr.get_if<parser::ErrLit>()->text);
        case Expr::Kind::Ref: {
            const auto* r = expr.get_if<parser::Ref>();
            const Coord c = cells.place(r->ref);
            return cells.get(r->sheet, c.row, c.col);
        }
        case Expr::Kind::Range:
            // Only a range used as a single value arrives here, as in =A1:A3+1; functions that
            // accept ranges take the cells from the expression without evaluating it.
            return value_error();
        case Expr::Kind::Name:
            return eval_name(*expr.get_if<parser::Name>(), cells, host);
        case Expr::Kind::Neg: {
            // The operand is converted first, so an error in it is returned unchanged and a text
            // that reads as a number is negated as one.
            const auto x = to_number(eval(*expr.get_if<parser::Neg>()->operand, cells, host));
            return x ? Value::num(-*x) : x.error();
        }
        case Expr::Kind::Percent: {
            const auto x = to_number(eval(*expr.get_if<parser::Percent>()->operand, cells, host));
            return x ? Value::num(*x / 100) : x.error();
        }
        case Expr::Kind::Bin:
            return eval_bin(*expr.get_if<parser::Bin>(), cells, host);
        case Expr::Kind::Func: {
            const auto* f = expr.get_if<parser::Func>();
            return eval_func(f->name, f->args, cells, host);
        }
    }
    return value_error();
}

// Wraps a plain lookup in a reader so that both forms share one evaluator; the reader lives only
// for this call.
Value eval(const Expr& expr, const CellLookup& lookup, const UserFns& host) {
    LookupReader reader(lookup);
    return eval(expr, reader, host);
}

// ---- built-in functions ----

namespace {

// Truth value: Empty false, a number unless zero, a boolean itself; a text
// is "#VALUE!", an error itself.
std::expected<bool, Value> truth(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return false;
        case Value::Kind::Num:
            return v.number() != 0;
        case Value::Kind::Bool:
            return v.boolean_value();
        case Value::Kind::Text:
            return std::unexpected(value_error());
        case Value::Kind::Err:
            return std::unexpected(v);
    }
    return false;
}

// Only the chosen branch is evaluated, so IF(A1=0,0,1/A1) does not divide when A1 is 0. A missing
// branch gives the condition itself: IF(FALSE,1) is FALSE. Arguments after the third are ignored.
Value fn_if(const std::vector<Expr>& args, CellReader& cells, const UserFns& host) {
    if (args.empty()) return value_error();
    const auto cond = truth(eval(args[0], cells, host));
    if (!cond) return cond.error();
    if (*cond) return args.size() == 1 ? Value::boolean(true) : eval(args[1], cells, host);
    return args.size() <= 2 ? Value::boolean(false) : eval(args[2], cells, host);
}

// AND and OR. Every argument is evaluated first; then the first text given
// directly, or error, is the result. Texts in cells are passed over; cells
// that hold nothing count as false.
Value fn_or_and(const std::vector<Expr>& args, CellReader& cells, const UserFns& host,
                bool is_and) {
    std::optional<Value> failed;
    bool any_true = false;
    bool any_false = false;
    const auto take = [&](const Value& v, bool from_cell) {
        // The first failure stays the result; later values are still evaluated by the walk but no
        // longer change anything.
        if (failed) return;
        if (v.is_text()) {
            if (!from_cell) failed = value_error();
            return;
        }
        if (v.is_err()) {
            failed = v;
            return;
        }
        // Dereferenced without a test because truth fails only for texts and errors, and both have
        // returned above.
        const bool t = *truth(v);
        any_true = any_true || t;
        any_false = any_false || !t;
    };
    const uint64_t gaps = walk_args(
        args, cells, host, [&](const Value& v) { take(v, true); },
        [&](const Value& v) { take(v, false); });
    if (failed) return *failed;
    any_false = any_false || gaps > 0;
    // With nothing taken in, both flags are false: AND gives TRUE and OR gives FALSE.
    return Value::boolean(is_and ? !any_false : any_true);
}

// The cells of the call's one argument, when it is a reference, a range or
// a name of at least one cell.
std::optional<CellSpan> one_range(const std::vector<Expr>& args, CellReader& cells,
                                  const UserFns& host) {
    if (args.size() != 1) return std::nullopt;
    bool unknown = false;
    auto span = span_of(args[0], cells, host, unknown);
    // No span is not an error yet: eval_func then goes on to the general path, which deals with
    // unknown names, empty names and missing sheets.
    if (!span || span->empty || (span->sheet && !cells.sheet_exists(span->sheet))) {
        return std::nullopt;
    }
    return span;
}

// SUM, MIN, MAX, AVERAGE or COUNT of the cells of one range, from totals.
Value of_one_range(std::string_view name, const CellSpan& span, CellReader& cells) {
    // The short way for the commonest calls: the reader sums up the range in Totals, with no list
    // of its numbers built here. The results must match what numbers() and fn_count give for the
    // same cells.
    Totals t;
    const bool count = name == "COUNT";
    if (auto error = cells.total(span.sheet, span.lo, span.hi, t, !count)) return *error;
    if (count) return Value::num(static_cast<double>(t.count));
    if (name == "SUM") return finite(t.sum);
    if (name == "AVERAGE") {
        return t.count == 0 ? Value::err(kDiv0) : finite(t.sum / static_cast<double>(t.count));
    }
    // MIN and MAX of a range without numbers are 0, as min_of and max_of answer for an empty list.
    if (t.count == 0) return Value::num(0);
    return finite(name == "MIN" ? t.min : t.max);
}

// COUNT and COUNTA: an error in a cell is passed over by COUNT and counted
// by COUNTA; an error given directly (or an unknown name) is the result.
Value fn_count(const std::vector<Expr>& args, CellReader& cells, const UserFns& host, bool all) {
    std::optional<Value> failed;
    int64_t n = 0;
    // The number of blanks walk_args returns is dropped, since neither function counts them. COUNT
    // goes by kind and converts nothing, so a TRUE or a text "5" given directly is not counted.
    walk_args(
        args, cells, host, [&](const Value& v) { n += all ? !v.is_empty() : v.is_num(); },
        [&](const Value& v) {
            if (v.is_err()) {
                if (!failed) failed = v;
                return;
            }
            n += all ? !v.is_empty() : v.is_num();
        });
    if (failed) return *failed;
    return Value::num(static_cast<double>(n));
}

double sum_of(const std::vector<double>& xs) {
    // Negative zero is the start that changes no sum: from +0.0, a list of nothing but -0.0 would
    // add up to +0.0. An empty list therefore gives -0.0.
    double s = -0.0;
    for (double x : xs) s += x;
    return s;
}

double min_of(const std::vector<double>& xs) {
    if (xs.empty()) return 0;
    double m = std::numeric_limits<double>::infinity();
    for (double x : xs) {
        if (x < m) m = x;
    }
    return m;
}

double max_of(const std::vector<double>& xs) {
    if (xs.empty()) return 0;
    double m = -std::numeric_limits<double>::infinity();
    for (double x : xs) {
        if (x > m) m = x;
    }
    return m;
}

// x rounded to d places, halves away from zero, on its 15-digit decimal
// value (the same rounding a shown number gets): ROUND(1.005,2) is 1.01.
// The places are cut to the range of a 32-bit integer, then truncated.
double round_places(double x, double d) {
    // std::clamp does not bring a NaN into range, and converting one to int is undefined, so it
    // becomes 0 places first. 2.9 places are cut to 2, and -2 rounds to hundreds.
    const double places = std::isnan(d) ? 0 : std::clamp(d, -2147483648.0, 2147483647.0);
    return sheet_model::value::round_decimal(x, static_cast<int>(std::trunc(places)));
}

Value unary_num(const std::vector<Expr>& args, CellReader& cells, const UserFns& host,
                double (*fn)(double)) {
    const auto x = arg_num(args, 0, cells, host);
    return x ? finite(fn(*x)) : x.error();
}

Value binary_num(const std::vector<Expr>& args, CellReader& cells, const UserFns& host,
                 Value (*fn)(double, double)) {
    // Both arguments are evaluated before either error is returned; when both fail, the first
    // one's error is the result.
    const auto a = arg_num(args, 0, cells, host);
    const auto b = arg_num(args, 1, cells, host);
    if (!a) return a.error();
    if (!b) return b.error();
    return fn(*a, *b);
}

// Gathers every value first, then looks for errors, then applies the function the code chooses.
// Unlike COUNT, codes 2 and 3 therefore give an error found in the cells instead of passing over
// it or counting it.
Value fn_subtotal(const std::vector<Expr>& args, CellReader& cells, const UserFns& host) {
    if (args.empty()) return value_error();
    const Value code_value = eval(args[0], cells, host);
    if (code_value.is_err()) return code_value;
    if (!code_value.is_num()) return value_error();
    const double c = code_value.number();
    if (!std::isfinite(c) || std::trunc(c) != c) return value_error();
    // Converting a double beyond the range of int64_t is undefined, so codes near its ends are
    // pinned; they match no function below and end as #VALUE!.
    const int64_t code =
        c >= 9.2e18 ? INT64_MAX : (c <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(c));
    // 109 is function 9, a sum, that also leaves out rows the user hid. Rows hidden by a filter
    // are left out with either form.
    const int64_t function = code >= 101 ? code - 100 : code;
    const bool skip_user_hidden = code >= 101;
    auto skipped = [&](const std::optional<std::string>& sheet, uint32_t row) {
        const RowHidden h = host.row_hidden(sheet, row);
        return h.by_filter || (skip_user_hidden && h.by_user);
    };

    std::vector<Value> collected;
    for (size_t i = 1; i < args.size(); ++i) {
        const Expr& e = args[i];
        bool unknown = false;
        const auto span = span_of(e, cells, host, unknown);
        if (unknown) return Value::err(kName);
        if (!span) {
            collected.push_back(eval(e, cells, host));
            continue;
        }
        if (span->empty) continue;
        // Each row is tested once, before any of its cells is read.
        cells.walk(
            span->sheet, span->lo, span->hi,
            [&](uint32_t, uint32_t, const Value& v) {
                collected.push_back(v);
                return true;
            },
            [&](uint32_t r) { return !skipped(span->sheet, r); }, true);
    }
    // The first error in argument order is the result, even when the code names no function.
    for (const Value& v : collected) {
        if (v.is_err()) return v;
    }
    std::vector<double> nums;
    int64_t non_empty = 0;
    for (const Value& v : collected) {
        if (v.is_num()) nums.push_back(v.number());
        if (!v.is_empty()) ++non_empty;
    }
    switch (function) {
        case 1:
            return nums.empty() ? Value::err(kDiv0)
                                : finite(sum_of(nums) / static_cast<double>(nums.size()));
        case 2:
            return Value::num(static_cast<double>(nums.size()));
        case 3:
            return Value::num(static_cast<double>(non_empty));
        case 4:
            return Value::num(max_of(nums));
        case 5:
            return Value::num(min_of(nums));
        case 9:
            // The empty case is apart because sum_of would give -0.0 for it.
            return finite(nums.empty() ? 0 : sum_of(nums));
        default:
            return value_error();
    }
}

// Ranges and names of several cells are passed to the host as rows of values, everything else as
// one evaluated value. An error in a single value ends the call before the host is asked, while
// errors inside a range are handed over within its rows.
Value fn_user(std::string_view name, const std::vector<Expr>& args, CellReader& cells,
              const UserFns& host) {
    std::vector<FnArg> built;
    built.reserve(args.size());
    for (const Expr& e : args) {
        std::optional<std::pair<std::optional<std::string>, std::pair<Coord, Coord>>> range;
        if (const auto* r = e.get_if<parser::Range>()) {
            range = {r->sheet, {cells.place(r->start), cells.place(r->end)}};
        } else if (const auto* n = e.get_if<parser::Name>()) {
            const auto target = host.resolve_name(n->text);
            // A name for one cell is left to eval below, so the function gets a plain value and
            // not a table of one cell.
            if (target && target->start != target->end)
                range = {target->sheet, {target->start, target->end}};
        }
        if (range) {
            auto rows =
                collect_range(range->first, range->second.first, range->second.second, cells);
            if (!rows) return rows.error();
            built.push_back(FnArg{std::move(*rows)});
            continue;
        }
        Value v = eval(e, cells, host);
        if (v.is_err()) return v;
        built.push_back(FnArg{std::move(v)});
    }
    // An evaluation being unwound for a redo must not run user code.
    if (cells.abandoning()) return Value{};
    auto result = host.call(name, built);
    // No result from the host means the function is not known, hence #NAME?, the same as for an
    // unknown name.
    if (!result) return Value::err(kName);
    if (result->is_num()) return finite(result->number());
    return std::move(*result);
}

}  // namespace

// Names are compared exactly as given, in capitals. Built-ins are tried first and the host last,
// so a user function with the name of a built-in is not reached.
Value eval_func(std::string_view name, const std::vector<Expr>& args, CellReader& cells,
                const UserFns& host) {
    if (name == "IF") return fn_if(args, cells, host);
    if (name == "TRUE" || name == "FALSE") return Value::boolean(name == "TRUE");
    if (name == "OR") return fn_or_and(args, cells, host, false);
    if (name == "AND") return fn_or_and(args, cells, host, true);
    if (name == "NOT") {
        if (args.empty()) return value_error();
        const auto t = truth(eval(args[0], cells, host));
        return t ? Value::boolean(!*t) : t.error();
    }
    if (name == "SUM" || name == "MIN" || name == "MAX" || name == "AVERAGE" || name == "COUNT") {
        // COUNT belongs here but not to the list below: with several arguments it passes over
        // errors in cells, where numbers() would end at the first one, so it goes to fn_count.
        if (auto one = one_range(args, cells, host)) {
            return of_one_range(name, *one, cells);
        }
    }
    if (name == "SUM" || name == "MIN" || name == "MAX" || name == "AVERAGE") {
        const auto xs = numbers(args, cells, host);
        if (!xs) return xs.error();
        if (name == "SUM") return finite(sum_of(*xs));
        if (name == "MIN") return finite(min_of(*xs));
        if (name == "MAX") return finite(max_of(*xs));
        if (xs->empty()) return Value::err(kDiv0);
        return finite(sum_of(*xs) / static_cast<double>(xs->size()));
    }
    if (name == "COUNT" || name == "COUNTA") return fn_count(args, cells, host, name == "COUNTA");
    if (name == "ABS") return unary_num(args, cells, host, [](double x) { return std::fabs(x); });
    // Floor, not truncation: INT(-2.5) is -3.
    if (name == "INT") return unary_num(args, cells, host, [](double x) { return std::floor(x); });
    if (name == "SQRT") return unary_num(args, cells, host, [](double x) { return std::sqrt(x); });
    if (name == "MOD") {
        return binary_num(args, cells, host, [](double a, double b) {
            // The result takes the sign of the divisor: for MOD(-7,3) the floor of -2.33 is -3 and
            // -7 + 9 = 2, while MOD(7,-3) is -2. std::fmod would follow the sign of the dividend
            // instead.
            return b == 0 ? Value::err(kDiv0) : finite(a - std::floor(a / b) * b);
        });
    }
    if (name == "ROUND") {
        return binary_num(args, cells, host,
                          [](double x, double d) { return finite(round_places(x, d)); });
    }
    if (name == "POWER") return binary_num(args, cells, host, power);
    if (name == "SUBTOTAL") return fn_subtotal(args, cells, host);
    return fn_user(name, args, cells, host);
}

}  // namespace formula::eval
