// The interpreter of the script language: modules, calls by name, statement
// execution, expression evaluation, operators and the built-in functions.
//
// A tree-walking interpreter over the parsed statements. When code is loaded
// every variable a function (or the top level) assigns gets a numbered slot,
// and every call is tied to the module function or built-in it names, so
// running code finds variables and functions without hashing names and
// allocates nothing for a call beyond what its values need.
//
// Script code comes from workbook files, so every run is bounded: a step
// budget per evaluation (a runaway loop ends with a RuntimeError), a call
// depth of 500 and a native stack budget (RecursionError), and size limits on
// texts and lists, each and all that a run makes together (RuntimeError
// "result too large"), tested before a value is built. The step budget and
// the size limits are the caller's choice for each run (`Limits`), and a run
// reports what it used of them (`Usage`). Integer arithmetic never wraps: a
// result that does not fit in 64 bits becomes a float. The stack budget is
// 2 MB (6 MB in sanitizer builds), so evaluate on a thread whose stack is
// larger than that, such as the main thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pyengine/ast.hpp"
#include "pyengine/value.hpp"

namespace pyengine::interp {

using value::PyError;
using value::PyValue;

// Functions by name; each definition lives on the heap so the pointers that
// loaded code keeps to it survive moves of the map.
using FunctionMap = std::unordered_map<std::string, std::unique_ptr<ast::FuncDef>>;
using VarMap = std::unordered_map<std::string, PyValue>;
using Bindings = std::vector<std::pair<std::string, PyValue>>;

// At most this many module function calls are active at once.
inline constexpr std::uint32_t max_call_depth = 500;
// Statements, loop iterations and calls one evaluation may run; bulk work
// (building, copying or comparing long lists and texts) is charged too.
inline constexpr std::int64_t default_step_budget = 20'000'000;

// Bytes a run counts for each list element it makes: the size of a value.
inline constexpr std::size_t element_bytes = sizeof(PyValue);

// How far one run (a module load, an evaluation, a context's calls) may go,
// in steps and sizes only, never in time, so a script gives the same result
// on every machine. An operation that would make a text longer than
// `text_bytes` or a list heavier than `list_weight` elements (counted through
// nested lists) fails with RuntimeError "result too large" before anything
// is built, so reaching a limit costs no more than the work below it. Sizes
// above the defaults (value::max_text_bytes, value::max_list_weight) count
// as the defaults.
//
// `made_bytes` bounds what the run makes in all, however it is spread over
// values: every text built counts its bytes (a text grown in place only
// what it gained), every list built or copied `element_bytes` an element.
// Counting what is made rather than what is still alive keeps the count
// independent of when values are let go, and bounds what the run can hold
// at any moment. Passing it fails like the other size limits, before the
// value is built. Values that cost a step each (a character taken from a
// text, a number) are bounded by the steps and not counted.
struct Limits {
    std::int64_t steps = default_step_budget;
    std::size_t text_bytes = value::max_text_bytes;
    std::size_t list_weight = value::max_list_weight;
    std::size_t made_bytes = std::numeric_limits<std::size_t>::max();
};

// What a run used of its limits: steps charged (at most its step limit) and
// bytes made, and whether it ended because the next value would have passed
// `made_bytes`.
struct Usage {
    std::int64_t steps = 0;
    std::size_t made_bytes = 0;
    bool out_of_bytes = false;
};

// A compiled set of script modules: the functions they define and the
// variables their top-level code left behind. Built once, then only read.
class Module {
  public:
    // Collects every top-level definition, then runs the other top-level
    // statements in order. Fails with the first failing statement's error, or
    // SyntaxError "'return' outside function" / "'break' outside loop" /
    // "'continue' outside loop".
    [[nodiscard]] static std::expected<Module, PyError> load(std::vector<ast::Stmt> stmts,
                                                             const Limits& limits = {});
    // Lexes, parses and loads a source text.
    [[nodiscard]] static std::expected<Module, PyError> compile(std::string_view source);

    // True when a function of exactly that name (letter case included) is defined.
    [[nodiscard]] bool has_function(std::string_view name) const;
    // The names of all defined functions, in no particular order.
    [[nodiscard]] std::vector<std::string> function_names() const;

    // Runs a piece of code against the module with the given variables bound
    // (a later binding of a name replaces an earlier one). Gives the value of
    // a final expression statement or of a return, else None. The module is
    // not changed. A break or continue outside a loop has no effect.
    // When `usage` is given, it receives what the evaluation used, whether
    // it succeeded or not.
    [[nodiscard]] std::expected<PyValue, PyError> eval_line_with(std::string_view source,
                                                                 Bindings bindings,
                                                                 const Limits& limits = {},
                                                                 Usage* usage = nullptr) const;

    [[nodiscard]] const FunctionMap& functions() const { return functions_; }
    [[nodiscard]] const VarMap& globals() const { return globals_; }

  private:
    FunctionMap functions_;
    VarMap globals_;
};

namespace detail {
struct Slot {
    PyValue v;
    bool set = false;
};
class Machine;
}  // namespace detail

// The outcome of a statement that did not fail.
struct Flow {
    enum class Kind : std::uint8_t { Normal, Return, Break, Continue };
    Kind kind = Kind::Normal;
    PyValue value;  // Return: the value returned (None without one)
};

// One call or evaluation against a module's functions and globals. The step
// budget is the context's: make a fresh context for each evaluation. The
// maps must be those of the module whose code the context runs.
class Ctx {
  public:
    Ctx(const FunctionMap& functions, const VarMap& globals, const Limits& limits = {});
    explicit Ctx(const Module& module, const Limits& limits = {})
        : Ctx(module.functions(), module.globals(), limits) {}
    ~Ctx();
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;

    // Calls a function by name at the given depth: a module function first,
    // then (while cell access is open on this thread) get_cell and set_cell,
    // then the built-ins. Fails with RecursionError "maximum recursion depth
    // exceeded" at depth 500 or more, TypeError on a wrong argument count,
    // NameError "name '{}' is not defined" for an unknown name.
    [[nodiscard]] std::expected<PyValue, PyError> call_function(std::string_view name,
                                                                std::vector<PyValue> args,
                                                                std::uint32_t depth);

    // Running single statements and expressions against a map of locals, for
    // callers that hold code outside a module. The node is first tied to the
    // context's functions and to the names of the locals (hence writable);
    // reads try the locals, then the globals, and every write lands in the
    // locals, which hold the result afterwards. Each failure is the first
    // failing step's error; effects made before it stay in the locals.
    //
    // One statement: a body's Break and Continue come back as outcomes, a
    // nested definition fails with RuntimeError "nested function '{}' is not
    // supported".
    [[nodiscard]] std::expected<Flow, PyError> exec_stmt(ast::Stmt& stmt, VarMap& locals,
                                                         std::uint32_t depth);
    // One expression; calls made from it get their own locals.
    [[nodiscard]] std::expected<PyValue, PyError> eval(ast::Expr& expr, VarMap& locals,
                                                       std::uint32_t depth);
    // Stores a value into a name or a list element of the locals: TypeError
    // "unsupported assignment target", "indices must be integers, not '{}'",
    // "'{}' object does not support item assignment"; IndexError "index out
    // of range"; NameError when the indexed name is no local.
    [[nodiscard]] std::expected<void, PyError> assign(ast::Target& target, PyValue value,
                                                      VarMap& locals, std::uint32_t depth);
    // What the context's runs have used so far.
    [[nodiscard]] Usage usage() const;

    // A copy of the variable's value, from the locals, else the globals, else
    // NameError "name '{}' is not defined".
    [[nodiscard]] static std::expected<PyValue, PyError> lookup(const VarMap& globals,
                                                                std::string_view name,
                                                                const VarMap& locals);

  private:
    friend class Module;
    // Ties a node to slots for the locals' names, runs it on a frame holding
    // them and writes the frame back into the locals.
    template <typename Tie, typename Run>
    bool with_locals(VarMap& locals, Tie&& tie, Run&& run);
    std::unique_ptr<detail::Machine> m_;
};

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1 };

// Applies an arithmetic operator: concatenation and repetition of texts and
// lists, else numbers with Python's rules on 64-bit integers (an overflowing
// integer result becomes a float). Fails with TypeError "unsupported operand
// type(s) for {}: '{}' and '{}'", ZeroDivisionError "division or modulo by
// zero", or RuntimeError "result too large".
[[nodiscard]] std::expected<PyValue, PyError> binop(ast::BinOp op, PyValue left, PyValue right);
// Equality for == and !=: numbers by float value (NaN equals nothing), texts
// byte for byte, lists element by element; other pairs are unequal.
[[nodiscard]] bool py_eq(const PyValue& a, const PyValue& b);
// Ordering for <, <=, >, >=, min and max: numbers by float value (ValueError
// "cannot order NaN"), texts byte-wise; other pairs fail with TypeError
// "'<' not supported between instances of '{}' and '{}'".
[[nodiscard]] std::expected<Ordering, PyError> py_order(const PyValue& a, const PyValue& b);
// A Bool or Int as an index, else TypeError "indices must be integers, not '{}'".
[[nodiscard]] std::expected<std::int64_t, PyError> as_index(const PyValue& v);
// x[i] for a text (by character) or a list; a negative index counts from the
// end. IndexError "index out of range"; TypeError "'{}' object is not subscriptable".
[[nodiscard]] std::expected<PyValue, PyError> index_get(const PyValue& object,
                                                        const PyValue& index);
// Floor quotient and remainder with the divisor's sign; the divisor is not 0
// and the pair is not (most negative integer, -1).
[[nodiscard]] std::int64_t ifloordiv(std::int64_t a, std::int64_t b);
[[nodiscard]] std::int64_t imod(std::int64_t a, std::int64_t b);
// The characters of a text or the elements of a list; TypeError "'{}' object
// is not iterable" for anything else.
[[nodiscard]] std::expected<value::List, PyError> iter_items(const PyValue& v);
// Runs one of the twelve built-ins (len, abs, sum, min, max, int, float, str,
// bool, range, round, print) by name. NameError for any other name.
[[nodiscard]] std::expected<PyValue, PyError> call_builtin(std::string_view name,
                                                           std::vector<PyValue> args);

// Whether an error is the one a run ends with when it has used up its step
// budget (a runaway script, as opposed to one that failed on its own).
[[nodiscard]] bool is_step_limit(const PyError& error);
// Whether an error is the one an operation fails with when its result would
// pass the run's size limits.
[[nodiscard]] bool is_size_limit(const PyError& error);

namespace detail {
// What is left of a run's step budget, and its size limits; a null budget
// means unlimited steps and the default sizes. Work whose cost grows with a
// value's size (copying a shared list before changing it, comparing or
// scanning long texts) is charged by that size, so no single step can take
// long.
struct Budget {
    std::int64_t steps_left = default_step_budget;
    std::size_t text_bytes = value::max_text_bytes;
    std::size_t list_weight = value::max_list_weight;
    std::int64_t step_limit = default_step_budget;
    std::size_t made_limit = std::numeric_limits<std::size_t>::max();
    std::size_t made = 0;
    bool out_of_bytes = false;
    Budget() = default;
    explicit Budget(const Limits& limits)
        : steps_left(limits.steps),
          text_bytes(std::min(limits.text_bytes, value::max_text_bytes)),
          list_weight(std::min(limits.list_weight, value::max_list_weight)),
          step_limit(limits.steps),
          made_limit(limits.made_bytes) {}
    // Charges n units; false once the budget is spent.
    bool charge(std::size_t n) {
        steps_left -= static_cast<std::int64_t>(n);
        return steps_left >= 0;
    }
    // Counts n bytes about to be made; false (counting nothing) when they
    // would take the run past what it may make in all.
    bool make(std::size_t n) {
        if (n > made_limit - made) {
            out_of_bytes = true;
            return false;
        }
        made += n;
        return true;
    }
    [[nodiscard]] Usage usage() const {
        const std::int64_t used = step_limit - std::max<std::int64_t>(steps_left, 0);
        return {std::clamp<std::int64_t>(used, 0, std::max<std::int64_t>(step_limit, 0)), made,
                out_of_bytes};
    }
};
inline std::size_t text_limit(const Budget* budget) {
    return budget == nullptr ? value::max_text_bytes : budget->text_bytes;
}
inline std::size_t list_limit(const Budget* budget) {
    return budget == nullptr ? value::max_list_weight : budget->list_weight;
}
// Counts bytes about to be made against a run's budget; a null budget
// counts nothing.
inline bool make_bytes(Budget* budget, std::size_t n) {
    return budget == nullptr || budget->make(n);
}
PyError step_limit_error();
PyError too_large_error();
// Built-in by number (-1 when the name is none); the order of builtin_names.
int builtin_id(std::string_view name);
std::expected<PyValue, PyError> run_builtin(int id, std::span<PyValue> args, Budget* budget);
// binop; left is taken only when the operation succeeds (a text or list
// not shared with another value then grows in place), and after a failure
// holds what it held, so an update in place can put it back.
std::expected<PyValue, PyError> binop_impl(ast::BinOp op, PyValue& left, const PyValue& right,
                                           Budget* budget);
bool py_eq_impl(const PyValue& a, const PyValue& b, Budget* budget);
std::expected<Ordering, PyError> py_order_impl(const PyValue& a, const PyValue& b, Budget* budget);
std::expected<PyValue, PyError> index_get_impl(const PyValue& object, const PyValue& index,
                                               Budget* budget);
}  // namespace detail

}  // namespace pyengine::interp
