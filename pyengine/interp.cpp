/*
 * Runs parsed scripts by walking their syntax trees. A Resolver first gives a scope's variables
 * numbered slots and writes slot, callee and built-in numbers into the tree; a Machine then
 * executes the tree on frames taken from a SlotStack, so resolving must come before running.
 * Module::load lifts out the functions, runs the top level once and keeps its variables as
 * globals, which later calls and lines can read but not change. Failure travels as false or
 * Flow::Error with the PyError held in the Machine, until an entry point returns it as
 * std::unexpected.
 */
#include "pyengine/interp.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "pyengine/host.hpp"
#include "pyengine/lexer.hpp"
#include "pyengine/parser.hpp"

namespace pyengine::interp {

using ast::Expr;
using ast::Stmt;
using value::PyErrorKind;
using value::Tag;

namespace {

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '\'';
    out += s;
    out += '\'';
    return out;
}

PyError name_error(std::string_view name) {
    return PyError{PyErrorKind::NameError, "name " + quote(name) + " is not defined"};
}

// Native stack one evaluation may use before it fails with RecursionError.
// The deepest honest nesting (500 calls, each with modest expressions) needs
// far less; sanitizer builds have much larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uintptr_t stack_budget = 6u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::uintptr_t stack_budget = 6u << 20;
#else
constexpr std::uintptr_t stack_budget = 2u << 20;
#endif
#else
constexpr std::uintptr_t stack_budget = 2u << 20;
#endif

// The address of the current frame. On a stack that grows downwards, an earlier position minus
// this one is the number of bytes used since.
std::uintptr_t stack_position() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Gives every variable that a scope assigns a slot, and ties its name
// expressions to slots and its calls to functions and built-ins.
class Resolver {
  public:
    explicit Resolver(const FunctionMap& functions) : functions_(functions) {}

    // Slots are numbered in the order names first appear, and a repeated name keeps its number:
    // declaring a, b, a gives 0, 1, 0. names_ is the way back from slot to name, so its size is
    // the frame size the scope needs.
    std::int32_t declare(const std::string& name) {
        auto [it, inserted] = slots_.try_emplace(name, static_cast<std::int32_t>(names_.size()));
        if (inserted) names_.push_back(name);
        return it->second;
    }

    // Must have seen the whole scope before resolve() runs, so a name read above its first
    // assignment already has its slot. Blocks share the slots of the scope around them; a nested
    // def is left out.
    void collect(std::span<const Stmt> body) {
        for (const auto& s : body) {
            switch (s.kind) {
                case Stmt::Kind::Assign:
                case Stmt::Kind::AugAssign:
                    // x[0] = 1 declares nothing: it changes a list that x must already hold.
                    if (s.target.kind == ast::Target::Kind::Name) declare(s.target.name);
                    break;
                case Stmt::Kind::For:
                    declare(s.var);
                    collect(s.body);
                    break;
                case Stmt::Kind::While:
                    collect(s.body);
                    break;
                case Stmt::Kind::If:
                    for (const auto& b : s.branches) collect(b.body);
                    if (s.orelse) collect(*s.orelse);
                    break;
                default:
                    break;
            }
        }
    }

    void resolve(std::vector<Stmt>& body) {
        for (auto& s : body) resolve(s);
    }

    void resolve(Stmt& s) {
        if (s.value) resolve(*s.value);
        switch (s.kind) {
            case Stmt::Kind::Assign:
            case Stmt::Kind::AugAssign:
                if (s.target.kind == ast::Target::Kind::Name) {
                    // collect() has declared this name, so the slot is not -1, and exec() indexes
                    // the frame with it unchecked.
                    s.target.slot = slot_of(s.target.name);
                } else {
                    resolve(*s.target.object);
                    resolve(*s.target.index);
                }
                break;
            case Stmt::Kind::If:
                for (auto& b : s.branches) {
                    resolve(b.cond);
                    resolve(b.body);
                }
                if (s.orelse) resolve(*s.orelse);
                break;
            case Stmt::Kind::While:
                resolve(s.body);
                break;
            case Stmt::Kind::For:
                s.slot = slot_of(s.var);
                resolve(s.body);
                break;
            default:
                break;  // a nested def never runs: reaching it is an error
        }
    }

    void resolve(Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Name:
                e.slot = slot_of(e.text);
                break;
            case Expr::Kind::Str:
                e.literal = PyValue::str(e.text);
                break;
            case Expr::Kind::Call: {
                auto it = functions_.find(e.text);
                // The pointer is to the FuncDef the map owns, so the map must hold its final
                // functions before any tree is resolved against it. A null callee leaves the name
                // to cell access and the built-ins when the call runs.
                e.callee = it == functions_.end() ? nullptr : it->second.get();
                e.builtin = static_cast<std::int16_t>(detail::builtin_id(e.text));
                break;
            }
            default:
                break;
        }
        for (auto& k : e.kids) resolve(k);
    }

    std::int32_t slot_of(const std::string& name) const {
        auto it = slots_.find(name);
        // -1 sends the name to the globals at run time; whether they have it shows only when the
        // expression is evaluated.
        return it == slots_.end() ? -1 : it->second;
    }

    const std::vector<std::string>& names() const { return names_; }

  private:
    const FunctionMap& functions_;
    std::unordered_map<std::string, std::int32_t> slots_;
    std::vector<std::string> names_;
};

// A break or continue that is in no loop of the top level.
std::optional<PyError> stray_jump(const std::vector<Stmt>& body) {
    // While and for bodies are not searched, since a break or continue in them is legal; an if
    // passes the question on to its blocks.
    for (const auto& s : body) {
        if (s.kind == Stmt::Kind::Break)
            return PyError{PyErrorKind::SyntaxError, "'break' outside loop"};
        if (s.kind == Stmt::Kind::Continue) {
            return PyError{PyErrorKind::SyntaxError, "'continue' not properly in loop"};
        }
        if (s.kind == Stmt::Kind::If) {
            for (const auto& b : s.branches) {
                if (auto e = stray_jump(b.body)) return e;
            }
            if (s.orelse) {
                if (auto e = stray_jump(*s.orelse)) return e;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

namespace detail {

// How a statement ended. Return comes with its value in ret, Error with the PyError stored by
// Machine::fail.
enum class Flow : std::uint8_t { Normal, Return, Break, Continue, Error };

// The variable slots from which every call takes its frame. Frames live in
// chunks that never move, so a frame stays put while calls above it come
// and go. Allocating and clearing the first chunk would be most of the cost
// of a context that makes one small call, as a formula calling a script
// function does, so a finished stack goes back to its thread, emptied, for
// the next context there.
class SlotStack {
  public:
    // The stack the last context on this thread left, else a new one.
    static SlotStack take() {
        SlotStack out;
        if (spare().has_value()) {
            out = std::move(*spare());
            // A moved-from optional still has a value, so without this reset the next context
            // would take a hollow stack and give_back() would find the place occupied.
            spare().reset();
        }
        return out;
    }

    // Leaves the stack to this thread's next context, when it holds no
    // frame (so every slot is clear) and no other stack is waiting.
    void give_back() {
        if (chunks_.empty() || !marks_.empty() || spare().has_value()) return;
        std::size_t kept = 0, total = 0;
        // Keeps leading chunks while their slots sum to at most 16384. With sizes 4096, 4096 and
        // 10000 the third would make 18192, so two stay; a first chunk above the limit leaves
        // nothing to keep.
        while (kept < chunks_.size() && total + chunks_[kept].size <= max_spare_slots) {
            total += chunks_[kept++].size;
        }
        if (kept == 0) return;
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(kept), chunks_.end());
        current_ = 0;
        used_ = 0;
        spare().emplace(std::move(*this));
    }

    // Takes n cleared slots off the stack.
    Slot* push(std::size_t n) {
        marks_.push_back({current_, used_});
        // A frame is never split. With 4090 of 4096 slots used, a push of 10 leaves the last 6
        // alone and starts the next chunk at 0; popping it returns to 4090 in the old one.
        if (chunks_.empty() || used_ + n > chunks_[current_].size) {
            std::size_t next = chunks_.empty() ? 0 : current_ + 1;
            if (next == chunks_.size()) {
                // Growing the vector may move the Chunk objects, but the slot arrays they own stay
                // where they are, so frame pointers held by running calls remain valid.
                chunks_.push_back(Chunk::make(n));
            } else if (chunks_[next].size < n) {
                chunks_[next] = Chunk::make(n);  // unused since frames pop in order
            }
            current_ = next;
            used_ = 0;
        }
        Slot* frame = chunks_[current_].slots.get() + used_;
        used_ += n;
        return frame;
    }

    // Clears and gives up the n slots of the frame pushed last.
    void pop(Slot* frame, std::size_t n) {
        // push() hands out slots without touching them, so they have to be cleared here; this also
        // releases the frame's hold on its texts and lists at once. n must be the count given to
        // push().
        for (std::size_t i = 0; i < n; ++i) {
            frame[i].v = PyValue();
            frame[i].set = false;
        }
        current_ = marks_.back().chunk;
        used_ = marks_.back().used;
        marks_.pop_back();
    }

  private:
    static constexpr std::size_t chunk_slots = 4096;
    // A thread keeps at most this many slots for its next context, so one
    // deep recursion does not hold its memory for the thread's lifetime.
    static constexpr std::size_t max_spare_slots = 4 * chunk_slots;

    struct Mark {
        std::size_t chunk;
        std::size_t used;
    };
    struct Chunk {
        std::unique_ptr<Slot[]> slots;
        std::size_t size;
        static Chunk make(std::size_t n) {
            std::size_t size = std::max(chunk_slots, n);
            return Chunk{std::make_unique<Slot[]>(size), size};
        }
    };

    static std::optional<SlotStack>& spare() {
        static thread_local std::optional<SlotStack> stack;
        return stack;
    }

    std::vector<Chunk> chunks_;
    std::vector<Mark> marks_;
    std::size_t current_ = 0;
    std::size_t used_ = 0;
};

// The running state of one Ctx: budgets, the first error, and a stack of
// variable slots from which every call takes its frame.
class Machine {
  public:
    Machine(const FunctionMap& functions, const VarMap& globals, const Limits& limits)
        : functions_(&functions),
          globals_(&globals),
          budget_(limits),
          stack_top_(stack_position()) {}
    // The stack is accepted for reuse only if no frame is left on it, which is why the code below
    // pops its frames on failing paths too.
    ~Machine() { slots_.give_back(); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Returns false so that a caller can fail and leave in one statement. There is one place for
    // an error: code that gets a false must stop and pass it on, or a later failure would replace
    // it.
    bool fail(PyError e) {
        error_ = std::move(e);
        return false;
    }
    bool fail(PyErrorKind kind, std::string message) {
        return fail(PyError{kind, std::move(message)});
    }
    PyError take_error() { return std::move(error_); }

    Slot* push_frame(std::size_t n) { return slots_.push(n); }
    void pop_frame(Slot* frame, std::size_t n) { slots_.pop(frame, n); }

    bool step() {
        // A budget of 1 allows one step: the first leaves 0 and passes, the next leaves -1 and
        // fails, as does each one after it.
        if (--budget_.steps_left < 0) return fail(step_limit_error());
        return true;
    }
    // For helpers that charge the budget as they work but have no error result of their own.
    bool budget_ok() { return budget_.steps_left >= 0 || fail(step_limit_error()); }
    bool stack_ok() {
        if (stack_top_ - stack_position() > stack_budget) {
            return fail(PyErrorKind::RecursionError, "maximum recursion depth exceeded");
        }
        return true;
    }

    bool lookup(const Expr& e, const Slot* frame, PyValue& out) {
        // A slot not yet set falls back to the globals: a function that reads x above its own x =
        // 1 sees the module's x, where Python would raise UnboundLocalError.
        if (e.slot >= 0 && frame[e.slot].set) {
            out = frame[e.slot].v;
            return true;
        }
        auto it = globals_->find(e.text);
        if (it == globals_->end()) return fail(name_error(e.text));
        out = it->second;
        return true;
    }

    // The value a name currently holds, without copying it.
    const PyValue* peek(const Expr& e, const Slot* frame) {
        if (e.slot >= 0 && frame[e.slot].set) return &frame[e.slot].v;
        auto it = globals_->find(e.text);
        if (it == globals_->end()) {
            fail(name_error(e.text));
            return nullptr;
        }
        return &it->second;
    }

    // On false the error is stored and out must not be used. depth counts script calls, not
    // nesting of expressions; nesting is bounded by stack_ok().
    bool eval(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth);
    bool eval_binop(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth);
    bool eval_compare(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth);
    bool eval_call(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth);
    // Applies an operator; a is taken only on success (see binop_impl).
    bool apply(ast::BinOp op, PyValue& a, const PyValue& b, PyValue& out);

    Flow exec(const Stmt& s, Slot* frame, std::uint32_t depth, PyValue& ret);
    Flow exec_body(const std::vector<Stmt>& body, Slot* frame, std::uint32_t depth, PyValue& ret) {
        for (const auto& s : body) {
            Flow f = exec(s, frame, depth, ret);
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }
    bool assign_index(const ast::Target& t, PyValue v, Slot* frame, std::uint32_t depth);
    // x = x op e and x op= e for a local x that is set: its old value is
    // dropped anyway, so the operator gets it unshared and a text or list
    // grows in place. A failing operator leaves x as it was.
    Flow update_in_place(Slot& slot, ast::BinOp op, const Expr& operand, Slot* frame,
                         std::uint32_t depth) {
        PyValue right;
        // Must come before the variable is emptied, since the operand may read it, as in x = x +
        // x.
        if (!eval(operand, frame, right, depth)) return Flow::Error;
        PyValue left = std::move(slot.v);
        PyValue result;
        if (!apply(op, left, right, result)) {
            // apply() has left the old value whole, so the variable is intact after the failure
            // and can still be handed back to a caller's locals.
            slot.v = std::move(left);
            return Flow::Error;
        }
        slot.v = std::move(result);
        return Flow::Normal;
    }

    // Runs a module function whose arguments are already in its frame.
    bool run_function(const ast::FuncDef& fn, Slot* callee, std::uint32_t depth, PyValue& out) {
        PyValue ret;
        // Only here does depth grow, so it counts the script functions now running on top of the
        // depth the entry point was given.
        Flow f = exec_body(fn.body, callee, depth + 1, ret);
        // Popped before the result is looked at, so failing calls give their frame back too; ret
        // is outside the frame and survives.
        pop_frame(callee, fn.slot_count);
        if (f == Flow::Error) return false;
        // Falling off the end gives None, as in Python.
        out = f == Flow::Return ? std::move(ret) : PyValue();
        return true;
    }

    bool call_by_name(std::string_view name, const ast::FuncDef* fn, int builtin,
                      std::span<PyValue> args, std::uint32_t depth, PyValue& out);

    const FunctionMap* functions_;
    const VarMap* globals_;
    Budget budget_;
    PyError error_;
    std::uintptr_t stack_top_;

  private:
    SlotStack slots_ = SlotStack::take();
};

bool Machine::apply(ast::BinOp op, PyValue& a, const PyValue& b, PyValue& out) {
    if (a.is(Tag::Int) && b.is(Tag::Int)) {
        std::int64_t x = a.as_int(), y = b.as_int(), r = 0;
        switch (op) {
            case ast::BinOp::Add:
                // On overflow r holds a wrapped number and is not used; the break leads to
                // binop_impl with a and b untouched. 9223372036854775807 + 1 takes that way.
                if (!__builtin_add_overflow(x, y, &r)) {
                    out = PyValue::integer(r);
                    return true;
                }
                break;
            case ast::BinOp::Sub:
                if (!__builtin_sub_overflow(x, y, &r)) {
                    out = PyValue::integer(r);
                    return true;
                }
                break;
            case ast::BinOp::Mul:
                if (!__builtin_mul_overflow(x, y, &r)) {
                    out = PyValue::integer(r);
                    return true;
                }
                break;
            default:
                break;
        }
    }
    auto r = binop_impl(op, a, b, &budget_);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
}

bool Machine::eval_binop(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth) {
    PyValue a, b;
    if (!eval(e.kids[0], frame, a, depth) || !eval(e.kids[1], frame, b, depth)) return false;
    return apply(e.bin_op(), a, b, out);
}

// Works along a chain such as a < b < c, with one more operand than operators. Each pair takes
// over the right value of the pair before, so b is evaluated once; the first pair that does not
// hold gives False and leaves the rest unevaluated: in 3 < 2 < f() f is not called.
bool Machine::eval_compare(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth) {
    PyValue prev;
    if (!eval(e.kids[0], frame, prev, depth)) return false;
    for (std::size_t i = 0; i < e.cmp_ops.size(); ++i) {
        PyValue next;
        if (!eval(e.kids[i + 1], frame, next, depth)) return false;
        bool holds = false;
        ast::CmpOp op = e.cmp_ops[i];
        if (prev.is(Tag::Int) && next.is(Tag::Int)) {
            std::int64_t x = prev.as_int(), y = next.as_int();
            // Integers compare by their float values, like every number pair.
            if (x != y && static_cast<double>(x) == static_cast<double>(y)) {
                // 9007199254740992 and 9007199254740993 both convert to 9007199254740992.0, so ==
                // holds between them and < does not. Setting x to y lets the switch below treat
                // such a pair as equal.
                x = y;
            }
            switch (op) {
                case ast::CmpOp::Eq:
                    holds = x == y;
                    break;
                case ast::CmpOp::NotEq:
                    holds = x != y;
                    break;
                case ast::CmpOp::Lt:
                    holds = x < y;
                    break;
                case ast::CmpOp::LtEq:
                    holds = x <= y;
                    break;
                case ast::CmpOp::Gt:
                    holds = x > y;
                    break;
                case ast::CmpOp::GtEq:
                    holds = x >= y;
                    break;
            }
        } else if (op == ast::CmpOp::Eq || op == ast::CmpOp::NotEq) {
            // py_eq_impl gives a plain bool, so the budget is checked right after it: a comparison
            // that ran the budget out must not pass as an answer. Comparing with op == Eq turns
            // the bool round for !=.
            holds = py_eq_impl(prev, next, &budget_) == (op == ast::CmpOp::Eq);
            if (!budget_ok()) return false;
        } else {
            auto ord = py_order_impl(prev, next, &budget_);
            if (!ord) return fail(std::move(ord.error()));
            switch (op) {
                case ast::CmpOp::Lt:
                    holds = *ord == Ordering::Less;
                    break;
                case ast::CmpOp::LtEq:
                    holds = *ord != Ordering::Greater;
                    break;
                case ast::CmpOp::Gt:
                    holds = *ord == Ordering::Greater;
                    break;
                default:
                    holds = *ord != Ordering::Less;
                    break;
            }
        }
        if (!holds) {
            out = PyValue::boolean(false);
            return true;
        }
        prev = std::move(next);
    }
    out = PyValue::boolean(true);
    return true;
}

bool Machine::call_by_name(std::string_view name, const ast::FuncDef* fn, int builtin,
                           std::span<PyValue> args, std::uint32_t depth, PyValue& out) {
    if (depth >= max_call_depth) {
        return fail(PyErrorKind::RecursionError, "maximum recursion depth exceeded");
    }
    if (!step()) return false;
    if (fn != nullptr) {
        if (args.size() != fn->params.size()) {
            return fail(PyErrorKind::TypeError, std::string(name) + "() takes " +
                                                    std::to_string(fn->params.size()) +
                                                    " positional argument(s) but " +
                                                    std::to_string(args.size()) + " were given");
        }
        Slot* callee = push_frame(fn->slot_count);
        for (std::size_t i = 0; i < args.size(); ++i) {
            Slot& slot = callee[fn->param_slots[i]];
            slot.v = std::move(args[i]);
            slot.set = true;
        }
        return run_function(*fn, callee, depth, out);
    }
    // The order decides which name wins: a function of the module hides get_cell and set_cell, and
    // these, while access is open on this thread, come before the built-ins.
    if (host::active() && host::is_function(name)) {
        if (!budget_.charge(host::call_cost(args))) return fail(step_limit_error());
        if (auto r = host::call(name, args)) {
            if (!*r) return fail(std::move(r->error()));
            out = std::move(**r);
            return true;
        }
    }
    if (builtin < 0) return fail(name_error(name));
    auto r = run_builtin(builtin, args, &budget_);
    if (!r) return fail(std::move(r.error()));
    out = std::move(*r);
    return true;
}

bool Machine::eval_call(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth) {
    const ast::FuncDef* fn = e.callee;
    std::size_t n = e.kids.size();
    // The shortcut is taken only when the call cannot be refused for its count or depth. Otherwise
    // the general way below evaluates the arguments first and then lets call_by_name report, so a
    // failing argument shows before a wrong count.
    if (fn != nullptr && n == fn->params.size() && depth < max_call_depth) {
        // Evaluate the arguments straight into the callee's parameter slots.
        Slot* callee = push_frame(fn->slot_count);
        for (std::size_t i = 0; i < n; ++i) {
            PyValue v;
            if (!eval(e.kids[i], frame, v, depth)) {
                pop_frame(callee, fn->slot_count);
                return false;
            }
            Slot& slot = callee[fn->param_slots[i]];
            slot.v = std::move(v);
            slot.set = true;
        }
        // Charged after the arguments, as on the general way, so both cost the same.
        if (!step()) {
            pop_frame(callee, fn->slot_count);
            return false;
        }
        return run_function(*fn, callee, depth, out);
    }
    PyValue small[4];
    std::vector<PyValue> large;
    std::span<PyValue> args;
    if (n <= 4) {
        args = std::span<PyValue>(small, n);
    } else {
        large.resize(n);
        args = large;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!eval(e.kids[i], frame, args[i], depth)) return false;
    }
    return call_by_name(e.text, fn, e.builtin, args, depth, out);
}

bool Machine::eval(const Expr& e, Slot* frame, PyValue& out, std::uint32_t depth) {
    // Constants and names are answered first: they do not recurse, so they skip the stack check
    // below, and evaluating one costs no step.
    switch (e.kind) {
        case Expr::Kind::None:
            out = PyValue();
            return true;
        case Expr::Kind::Bool:
            out = PyValue::boolean(e.flag);
            return true;
        case Expr::Kind::Int:
            out = PyValue::integer(e.int_value);
            return true;
        case Expr::Kind::Float:
            out = PyValue::floating(e.float_value);
            return true;
        case Expr::Kind::Str:
            out = e.literal;
            return true;
        case Expr::Kind::Name:
            return lookup(e, frame, out);
        default:
            break;
    }
    if (!stack_ok()) return false;
    switch (e.kind) {
        case Expr::Kind::List: {
            value::List items(e.kids.size());
            std::size_t weight = items.size();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!eval(e.kids[i], frame, items[i], depth)) return false;
                weight += items[i].weight();
                // A list counts one level more than its deepest item, and the check comes as soon
                // as that item is known.
                if (items[i].depth() + 1 > value::max_list_depth) return fail(too_large_error());
            }
            if (weight > budget_.list_weight || !budget_.make(items.size() * element_bytes))
                return fail(too_large_error());
            // Building a list costs a step for every 8 items: 20 items cost 2, fewer than 8
            // nothing.
            if (!budget_.charge(items.size() / 8)) return fail(step_limit_error());
            out = PyValue::list(std::move(items));
            return true;
        }
        case Expr::Kind::Unary: {
            PyValue v;
            if (!eval(e.kids[0], frame, v, depth)) return false;
            ast::UnaryOp op = e.unary_op();
            if (op == ast::UnaryOp::Not) {
                out = PyValue::boolean(!v.truthy());
                return true;
            }
            bool neg = op == ast::UnaryOp::Neg;
            switch (v.tag()) {
                case Tag::Bool:
                    // A bool becomes an integer under either sign: -True is -1 and +True is 1.
                    out = PyValue::integer(neg ? -int{v.as_bool()} : int{v.as_bool()});
                    return true;
                case Tag::Int:
                    if (!neg) {
                        out = v;
                    } else if (v.as_int() == std::numeric_limits<std::int64_t>::min()) {
                        // Its negation does not fit: like every overflow, a float.
                        out = PyValue::floating(-static_cast<double>(v.as_int()));
                    } else {
                        out = PyValue::integer(-v.as_int());
                    }
                    return true;
                case Tag::Float:
                    // Multiplying keeps the sign of zero right: 0.0 times -1.0 gives -0.0, where 0
                    // - 0.0 would give 0.0.
                    out = PyValue::floating(v.as_float() * (neg ? -1.0 : 1.0));
                    return true;
                default:
                    return fail(PyErrorKind::TypeError, std::string("bad operand type for unary ") +
                                                            (neg ? "-" : "+") + ": " +
                                                            quote(v.type_name()));
            }
        }
        case Expr::Kind::BinOp:
            return eval_binop(e, frame, out, depth);
        case Expr::Kind::BoolOp: {
            PyValue left;
            if (!eval(e.kids[0], frame, left, depth)) return false;
            // flag is the truth value of the left side that settles the matter: true makes this
            // or, false makes it and. 0 or 5 goes on and gives 5; 0 and f() gives 0 without
            // calling f. The result is the operand itself, not a bool made from it.
            if (left.truthy() == e.flag) {
                out = std::move(left);
                return true;
            }
            return eval(e.kids[1], frame, out, depth);
        }
        case Expr::Kind::Compare:
            return eval_compare(e, frame, out, depth);
        case Expr::Kind::Call:
            return eval_call(e, frame, out, depth);
        case Expr::Kind::Index: {
            const Expr& obj = e.kids[0];
            PyValue held;
            const PyValue* object = nullptr;
            if (obj.kind == Expr::Kind::Name) {
                // Index a variable in place instead of copying it first.
                object = peek(obj, frame);
                if (object == nullptr) return false;
            } else {
                if (!eval(obj, frame, held, depth)) return false;
                object = &held;
            }
            PyValue index;
            // object may point into the frame or the globals here. Evaluating the index cannot
            // disturb it: expressions assign no variable of this frame, and the frames of calls in
            // them come from chunks that do not move.
            if (!eval(e.kids[1], frame, index, depth)) return false;
            if (object->is(Tag::List) && index.is(Tag::Int)) {
                const auto& items = object->as_list();
                std::int64_t k = index.as_int();
                auto n = static_cast<std::int64_t>(items.size());
                // Negative indexes count from the end: with 3 items -1 becomes 2. -4 becomes -1,
                // misses the range and goes to index_get_impl with the index as the script gave
                // it.
                if (k < 0) k += n;
                if (k >= 0 && k < n) {
                    out = items[static_cast<std::size_t>(k)];
                    return true;
                }
            }
            auto r = index_get_impl(*object, index, &budget_);
            if (!r) return fail(std::move(r.error()));
            out = std::move(*r);
            return true;
        }
        default:
            return true;
    }
}

bool Machine::assign_index(const ast::Target& t, PyValue v, Slot* frame, std::uint32_t depth) {
    // Only a plain variable can be indexed for assignment; a[0][1] = v has an index expression as
    // its object and fails.
    if (t.object->kind != Expr::Kind::Name) {
        return fail(PyErrorKind::TypeError, "unsupported assignment target");
    }
    PyValue index;
    if (!eval(*t.index, frame, index, depth)) return false;
    auto k = as_index(index);
    if (!k) return fail(std::move(k.error()));
    const Expr& name = *t.object;
    // Only variables of this frame can be changed. A list held by the globals alone is reported as
    // not defined, since the globals are read-only here.
    if (name.slot < 0 || !frame[name.slot].set) return fail(name_error(name.text));
    PyValue& list = frame[name.slot].v;
    if (!list.is(Tag::List)) {
        return fail(PyErrorKind::TypeError,
                    quote(list.type_name()) + " object does not support item assignment");
    }
    auto n = static_cast<std::int64_t>(list.as_list().size());
    std::int64_t i = *k < 0 ? *k + n : *k;
    if (i < 0 || i >= n) return fail(PyErrorKind::IndexError, "index out of range");
    // A list held elsewhere too (a copy in another variable, or the items a
    // for loop walks) is copied before it changes.
    if (list.shared() && !budget_.charge(list.as_list().size())) return fail(step_limit_error());
    const PyValue& old = list.as_list()[static_cast<std::size_t>(i)];
    // The replaced item's weight leaves the list as the new one's comes in, so a full list can
    // still swap items of equal weight.
    if (list.weight() - old.weight() + v.weight() > budget_.list_weight ||
        v.depth() + 1 > value::max_list_depth) {
        return fail(too_large_error());
    }
    if (list.shared() && !budget_.make(list.as_list().size() * element_bytes))
        return fail(too_large_error());
    // The change comes last, after each check that can fail, so a refused assignment leaves the
    // list as it was. In a[0] = a the value shares the list, so a copy is changed and the list
    // never contains itself.
    list.set_list_item(static_cast<std::size_t>(i), std::move(v));
    return true;
}

Flow Machine::exec(const Stmt& s, Slot* frame, std::uint32_t depth, PyValue& ret) {
    if (!step()) return Flow::Error;
    switch (s.kind) {
        case Stmt::Kind::Assign: {
            const Expr& value = *s.value;
            if (s.target.kind == ast::Target::Kind::Name) {
                Slot& slot = frame[s.target.slot];
                // x = x + e: reading x has no side effects and e cannot change
                // x, so evaluating e first is the same.
                if (value.kind == Expr::Kind::BinOp && value.kids[0].kind == Expr::Kind::Name &&
                    value.kids[0].slot == s.target.slot && slot.set) {
                    // slot.set is part of the test because an unset x would be read from the
                    // globals, which must not be emptied.
                    return update_in_place(slot, value.bin_op(), value.kids[1], frame, depth);
                }
                PyValue v;
                if (!eval(value, frame, v, depth)) return Flow::Error;
                slot.v = std::move(v);
                slot.set = true;
                return Flow::Normal;
            }
            PyValue v;
            if (!eval(value, frame, v, depth)) return Flow::Error;
            return assign_index(s.target, std::move(v), frame, depth) ? Flow::Normal : Flow::Error;
        }
        case Stmt::Kind::AugAssign: {
            if (s.target.kind == ast::Target::Kind::Name) {
                Slot& slot = frame[s.target.slot];
                if (slot.set) return update_in_place(slot, s.op, *s.value, frame, depth);
                auto it = globals_->find(s.target.name);
                if (it == globals_->end()) return fail(name_error(s.target.name)), Flow::Error;
                // This is x += 1 on a name that so far only the globals hold: with a global x of 5
                // the local x becomes 6 and the global stays 5, so a copy is taken here.
                PyValue current = it->second;
                PyValue right, result;
                if (!eval(*s.value, frame, right, depth)) return Flow::Error;
                if (!apply(s.op, current, right, result)) return Flow::Error;
                slot.v = std::move(result);
                slot.set = true;
                return Flow::Normal;
            }
            PyValue object, index, right, result;
            if (!eval(*s.target.object, frame, object, depth) ||
                !eval(*s.target.index, frame, index, depth)) {
                return Flow::Error;
            }
            // The item is read before the right side is evaluated, as Python does, so a bad index
            // fails before the right side has any effect.
            auto current = index_get_impl(object, index, &budget_);
            if (!current) return fail(std::move(current.error())), Flow::Error;
            // Let go of the copy read for the operator, so the assignment
            // below changes the variable's list without copying it.
            object = PyValue();
            if (!eval(*s.value, frame, right, depth)) return Flow::Error;
            if (!apply(s.op, *current, right, result)) return Flow::Error;
            return assign_index(s.target, std::move(result), frame, depth) ? Flow::Normal
                                                                           : Flow::Error;
        }
        case Stmt::Kind::Expr: {
            PyValue v;
            return eval(*s.value, frame, v, depth) ? Flow::Normal : Flow::Error;
        }
        case Stmt::Kind::Return:
            if (s.value) {
                if (!eval(*s.value, frame, ret, depth)) return Flow::Error;
            } else {
                ret = PyValue();
            }
            return Flow::Return;
        case Stmt::Kind::If:
            // Blocks nest through exec() and exec_body(), so they use native stack just as
            // expressions do.
            if (!stack_ok()) return Flow::Error;
            for (const auto& b : s.branches) {
                PyValue cond;
                if (!eval(b.cond, frame, cond, depth)) return Flow::Error;
                // Hands on whatever flow the block ended with, so a break inside an if reaches the
                // loop around it.
                if (cond.truthy()) return exec_body(b.body, frame, depth, ret);
            }
            if (s.orelse) return exec_body(*s.orelse, frame, depth, ret);
            return Flow::Normal;
        case Stmt::Kind::While:
            if (!stack_ok()) return Flow::Error;
            while (true) {
                PyValue cond;
                if (!eval(*s.value, frame, cond, depth)) return Flow::Error;
                if (!cond.truthy()) return Flow::Normal;
                Flow f = exec_body(s.body, frame, depth, ret);
                if (f == Flow::Break) return Flow::Normal;
                if (f == Flow::Return || f == Flow::Error) return f;
                // A round costs a step besides those of its body. With i at 0, while i < 3: i += 1
                // costs 7: one for the statement and two for each of three rounds. continue
                // arrives here too.
                if (!step()) return Flow::Error;
            }
        case Stmt::Kind::For: {
            if (!stack_ok()) return Flow::Error;
            PyValue iterable;
            if (!eval(*s.value, frame, iterable, depth)) return Flow::Error;
            // The loop variable is an ordinary slot: after the loop it keeps the item it had last,
            // and an empty iterable leaves it as it was.
            Slot& var = frame[s.slot];
            auto run = [&](PyValue item) {
                var.v = std::move(item);
                var.set = true;
                return exec_body(s.body, frame, depth, ret);
            };
            if (iterable.is(Tag::List)) {
                // The held copy keeps the items as they were when the loop began.
                for (const auto& item : iterable.as_list()) {
                    // Rounds cost no step of their own here; the statements in the body pay.
                    Flow f = run(item);
                    if (f == Flow::Break) return Flow::Normal;
                    if (f == Flow::Return || f == Flow::Error) return f;
                }
                return Flow::Normal;
            }
            if (iterable.is(Tag::Str)) {
                const std::string& text = iterable.as_str();
                std::size_t i = 0;
                while (i < text.size()) {
                    // decode_utf8 moves i past one character, so each item is the bytes from start
                    // to i: for é€ first bytes 0 to 2, then 2 to 5.
                    std::size_t start = i;
                    lexer::detail::decode_utf8(text, i);
                    Flow f = run(PyValue::str(text.substr(start, i - start)));
                    if (f == Flow::Break) return Flow::Normal;
                    if (f == Flow::Return || f == Flow::Error) return f;
                }
                return Flow::Normal;
            }
            fail(PyErrorKind::TypeError, quote(iterable.type_name()) + " object is not iterable");
            return Flow::Error;
        }
        // load() takes the defs of a module's top level out before running it, so a def that
        // arrives here stands in a block, in a function body or in a line given to another entry
        // point.
        case Stmt::Kind::Def:
            fail(PyErrorKind::RuntimeError,
                 "nested function " + quote(s.def->name) + " is not supported");
            return Flow::Error;
        case Stmt::Kind::Break:
            return Flow::Break;
        case Stmt::Kind::Continue:
            return Flow::Continue;
        case Stmt::Kind::Pass:
            return Flow::Normal;
    }
    return Flow::Normal;
}

}  // namespace detail

Ctx::Ctx(const FunctionMap& functions, const VarMap& globals, const Limits& limits)
    : m_(std::make_unique<detail::Machine>(functions, globals, limits)) {}

// Defined here, where Machine is a complete type, as the unique_ptr has to delete it.
Ctx::~Ctx() = default;

Usage Ctx::usage() const {
    return m_->budget_.usage();
}

std::expected<PyValue, PyError> Ctx::call_function(std::string_view name, std::vector<PyValue> args,
                                                   std::uint32_t depth) {
    // Set anew at each entry: the Ctx may have been made at another stack depth than the one it is
    // now called from.
    m_->stack_top_ = stack_position();
    const ast::FuncDef* fn = nullptr;
    if (auto it = m_->functions_->find(std::string(name)); it != m_->functions_->end()) {
        fn = it->second.get();
    }
    PyValue out;
    if (!m_->call_by_name(name, fn, detail::builtin_id(name), args, depth, out)) {
        return std::unexpected(m_->take_error());
    }
    return out;
}

// Runs something with locals as its variables. tie declares and resolves names, which fixes the
// frame size, and run works on the frame; then each set slot goes back into locals, new names
// included. The values are moved, not copied, so during run locals holds hollow values and must
// not be read.
template <typename Tie, typename Run>
bool Ctx::with_locals(VarMap& locals, Tie&& tie, Run&& run) {
    detail::Machine& m = *m_;
    m.stack_top_ = stack_position();
    Resolver r(*m.functions_);
    for (const auto& [name, v] : locals) r.declare(name);
    tie(r);
    std::size_t n = r.names().size();
    detail::Slot* frame = m.push_frame(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto it = locals.find(r.names()[i]); it != locals.end()) {
            frame[i].v = std::move(it->second);
            frame[i].set = true;
        }
    }
    bool ok = run(frame);
    // Done after a failure too, or the caller would lose the values moved into the frame.
    for (std::size_t i = 0; i < n; ++i) {
        if (frame[i].set) locals[r.names()[i]] = std::move(frame[i].v);
    }
    m.pop_frame(frame, n);
    return ok;
}

std::expected<Flow, PyError> Ctx::exec_stmt(Stmt& stmt, VarMap& locals, std::uint32_t depth) {
    Flow out;
    detail::Flow f = detail::Flow::Normal;
    bool ok = with_locals(
        locals,
        [&](Resolver& r) {
            r.collect(std::span<Stmt>(&stmt, 1));
            // Writes slot numbers that fit only this set of locals into the statement, so they are
            // worked out again on each call.
            r.resolve(stmt);
        },
        [&](detail::Slot* frame) {
            f = m_->exec(stmt, frame, depth, out.value);
            return f != detail::Flow::Error;
        });
    if (!ok) return std::unexpected(m_->take_error());
    switch (f) {
        case detail::Flow::Return:
            out.kind = Flow::Kind::Return;
            break;
        case detail::Flow::Break:
            out.kind = Flow::Kind::Break;
            break;
        case detail::Flow::Continue:
            out.kind = Flow::Kind::Continue;
            break;
        default:
            out.kind = Flow::Kind::Normal;
            break;
    }
    if (out.kind != Flow::Kind::Return) out.value = PyValue();
    return out;
}

std::expected<PyValue, PyError> Ctx::eval(Expr& expr, VarMap& locals, std::uint32_t depth) {
    PyValue out;
    bool ok = with_locals(
        locals, [&](Resolver& r) { r.resolve(expr); },
        [&](detail::Slot* frame) { return m_->eval(expr, frame, out, depth); });
    if (!ok) return std::unexpected(m_->take_error());
    return out;
}

std::expected<void, PyError> Ctx::assign(ast::Target& target, PyValue value, VarMap& locals,
                                         std::uint32_t depth) {
    bool ok = with_locals(
        locals,
        [&](Resolver& r) {
            if (target.kind == ast::Target::Kind::Name) {
                target.slot = r.declare(target.name);
            } else {
                r.resolve(*target.object);
                r.resolve(*target.index);
            }
        },
        [&](detail::Slot* frame) {
            if (target.kind == ast::Target::Kind::Name) {
                frame[target.slot].v = std::move(value);
                frame[target.slot].set = true;
                return true;
            }
            return m_->assign_index(target, std::move(value), frame, depth);
        });
    if (!ok) return std::unexpected(m_->take_error());
    return {};
}

std::expected<PyValue, PyError> Ctx::lookup(const VarMap& globals, std::string_view name,
                                            const VarMap& locals) {
    std::string key(name);
    if (auto it = locals.find(key); it != locals.end()) return it->second;
    if (auto it = globals.find(key); it != globals.end()) return it->second;
    return std::unexpected(name_error(name));
}

std::expected<Module, PyError> Module::load(std::vector<Stmt> stmts, const Limits& limits) {
    Module module;
    std::vector<Stmt> top;
    for (auto& s : stmts) {
        if (s.kind == Stmt::Kind::Def) {
            std::string name = s.def->name;
            // A later def of the same name replaces the earlier one before anything runs, and a
            // top-level statement can call a function defined below it.
            module.functions_[name] = std::move(s.def);
        } else {
            top.push_back(std::move(s));
        }
    }
    if (auto e = stray_jump(top)) return std::unexpected(std::move(*e));
    // By now every function is in the map, so calls to later functions, and to the function
    // itself, get their callee.
    for (auto& [name, fn] : module.functions_) {
        Resolver r(module.functions_);
        // param_slots maps an argument's position to its slot; declaring parameters before the
        // body gives them the first slots.
        for (const auto& p : fn->params) fn->param_slots.push_back(r.declare(p));
        r.collect(fn->body);
        r.resolve(fn->body);
        fn->slot_count = static_cast<std::uint32_t>(r.names().size());
    }
    Resolver r(module.functions_);
    r.collect(top);
    r.resolve(top);

    // Functions called while loading see no module variables: an empty globals map.
    VarMap no_globals;
    Ctx ctx(module.functions_, no_globals, limits);
    detail::Machine& m = *ctx.m_;
    std::size_t n = r.names().size();
    detail::Slot* frame = m.push_frame(n);
    PyValue ret;
    for (const auto& s : top) {
        detail::Flow f = m.exec(s, frame, 0, ret);
        if (f == detail::Flow::Error) {
            m.pop_frame(frame, n);
            return std::unexpected(m.take_error());
        }
        if (f == detail::Flow::Return) {
            m.pop_frame(frame, n);
            return std::unexpected(PyError{PyErrorKind::SyntaxError, "'return' outside function"});
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // A name assigned only in a branch that did not run has no value and becomes no global.
        if (frame[i].set) module.globals_[r.names()[i]] = std::move(frame[i].v);
    }
    m.pop_frame(frame, n);
    // Moving the module out keeps the FuncDef objects in place, so the callee pointers in the
    // trees stay valid.
    return module;
}

std::expected<Module, PyError> Module::compile(std::string_view source) {
    auto toks = lexer::lex(source);
    if (!toks) return std::unexpected(std::move(toks.error()));
    auto stmts = parser::parse(std::move(*toks));
    if (!stmts) return std::unexpected(std::move(stmts.error()));
    return load(std::move(*stmts));
}

bool Module::has_function(std::string_view name) const {
    return functions_.contains(std::string(name));
}

std::vector<std::string> Module::function_names() const {
    std::vector<std::string> out;
    out.reserve(functions_.size());
    for (const auto& [name, fn] : functions_) out.push_back(name);
    return out;
}

std::expected<PyValue, PyError> Module::eval_line_with(std::string_view source, Bindings bindings,
                                                       const Limits& limits, Usage* usage) const {
    // Cleared first, so a line that fails to lex or parse reports no use.
    if (usage != nullptr) *usage = {};
    auto toks = lexer::lex(source);
    if (!toks) return std::unexpected(std::move(toks.error()));
    auto parsed = parser::parse(std::move(*toks));
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::vector<Stmt>& stmts = *parsed;

    Resolver r(functions_);
    std::vector<std::int32_t> binding_slots;
    // binding_slots runs parallel to bindings. A name bound twice gets one slot, and the later
    // value wins below. A binding hides a global of the same name, as its slot is set before the
    // line runs.
    for (const auto& [name, v] : bindings) binding_slots.push_back(r.declare(name));
    r.collect(stmts);
    r.resolve(stmts);

    Ctx ctx(functions_, globals_, limits);
    detail::Machine& m = *ctx.m_;
    std::size_t n = r.names().size();
    detail::Slot* frame = m.push_frame(n);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        frame[binding_slots[i]].v = std::move(bindings[i].second);
        frame[binding_slots[i]].set = true;
    }
    // None stands unless a last expression, a return or an error replaces it.
    std::expected<PyValue, PyError> result = PyValue();
    PyValue ret;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        const Stmt& s = stmts[i];
        // Only an expression in last place gives its value as the result: x = 2 followed by x * 3
        // gives 6, x = 2 alone gives None. exec() would drop the value, so the expression is
        // evaluated here, with the step exec() would have charged.
        if (i + 1 == stmts.size() && s.kind == Stmt::Kind::Expr) {
            PyValue v;
            if (m.step() && m.eval(*s.value, frame, v, 0)) {
                result = std::move(v);
            } else {
                result = std::unexpected(m.take_error());
            }
            break;
        }
        detail::Flow f = m.exec(s, frame, 0, ret);
        if (f == detail::Flow::Error) {
            result = std::unexpected(m.take_error());
            break;
        }
        // Unlike at a module's top level, return is allowed here and ends the line with its value.
        if (f == detail::Flow::Return) {
            result = std::move(ret);
            break;
        }
    }
    // Variables the line assigned vanish with the frame; the module's globals are not touched.
    m.pop_frame(frame, n);
    if (usage != nullptr) *usage = m.budget_.usage();
    return result;
}

}  // namespace pyengine::interp
