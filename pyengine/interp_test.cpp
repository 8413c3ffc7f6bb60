/*
 * Runs small scripts through the interpreter and compares each outcome, as one line of text, with
 * the expected value or error. Most tests are tables of code and wanted text that go through
 * `run`, which loads a module and evaluates one piece of code against it; the others drive
 * `Module`, `Ctx` and the free operator functions directly. Budgets and usage counts belong to a
 * context or an evaluation, so tests that measure them choose with care when to start a fresh one.
 * Tests that use cells open access with `host::begin` before the call and close it with
 * `host::end`, which hands back the writes.
 */
#include "pyengine/interp.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "pyengine/host.hpp"
#include "pyengine/lexer.hpp"
#include "pyengine/parser.hpp"

namespace pyengine::interp {
namespace {

// "type text" of a result, or "Kind: message" of a failure.
std::string shown(const std::expected<PyValue, PyError>& r) {
    // Failures and results share one string form, so a table can mix both. The type name in front
    // of a result keeps `int 2`, `float 2.0` and `bool True` apart, which a comparison by value
    // alone would treat as equal.
    if (!r) return r.error().display();
    // Only a text at the top level is quoted here, without escaping. The quotes make an empty
    // result visible as `str ''`; texts inside a list get theirs from `text()`.
    if (r->is(value::Tag::Str)) return "str '" + r->text() + "'";
    return std::string(r->type_name()) + " " + r->text();
}

// Evaluates code against a module compiled from module_src.
std::string run(const std::string& code, const std::string& module_src = "",
                std::int64_t budget = default_step_budget) {
    // The module loads under the default limits. The `budget` argument bounds only the evaluation
    // that follows, so a tiny budget can't make the load fail.
    auto m = Module::compile(module_src);
    // The `load ` prefix keeps an error of the module source from passing for the same error
    // raised by the evaluated code.
    if (!m) return "load " + m.error().display();
    return shown(m->eval_line_with(code, {}, Limits{.steps = budget}));
}

// One row of a table: the code to evaluate and the exact string `shown` must give for it.
struct Case {
    std::string code;
    std::string want;
};

// Each row compiles the module source again and evaluates in a run of its own, so rows can't
// influence each other and their order is free. The budget applies to each row, not to the table
// as a whole.
void check(const std::vector<Case>& cases, const std::string& module_src = "",
           std::int64_t budget = default_step_budget) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed code names the row
    // that failed.
    for (const auto& c : cases) EXPECT_EQ(run(c.code, module_src, budget), c.want) << c.code;
}

// Division and remainder follow the floor: 7 // -2 is -3.5 rounded down to -4, and 7 % -3 is 7 -
// (-3 * -3) = -2, with the divisor's sign. Integers turn into floats only past the 64-bit range: 2
// ** 63 is one more than the largest integer, while (-2) ** 63 is exactly the smallest and stays
// an int.
TEST(Operators, Arithmetic) {
    // A Bool counts as a number in `True + True` but is refused as a repetition count, so `'ab' *
    // True` is a TypeError where Python would repeat once. `-2 ** 2` gives -4 because the power
    // binds tighter than the minus. An exponent as large as 5000000000 gives a float even for base
    // 1, whose result would fit an integer. Very large floats are shown as their shortest digits
    // padded with zeros and without `.0`, hence 2 ** 64 as 18446744073709552000.
    check({
        {"'ab' + 'cd'", "str 'abcd'"},
        {"[1] + [2, 3]", "list [1, 2, 3]"},
        {"'ab' * 3", "str 'ababab'"},
        {"3 * 'ab'", "str 'ababab'"},
        {"'ab' * 0", "str ''"},
        {"'ab' * -2", "str ''"},
        {"[0] * 3", "list [0, 0, 0]"},
        {"'ab' * True", "TypeError: unsupported operand type(s) for *: 'str' and 'bool'"},
        {"'a' + 1", "TypeError: unsupported operand type(s) for +: 'str' and 'int'"},
        {"None - None", "TypeError: unsupported operand type(s) for -: 'NoneType' and 'NoneType'"},
        {"[1] * 1.5", "TypeError: unsupported operand type(s) for *: 'list' and 'float'"},
        {"True + True", "int 2"},
        {"9223372036854775807 + 1", "float 9223372036854776000"},
        {"-9223372036854775807 - 2", "float -9223372036854776000"},
        {"4611686018427387904 * 4", "float 18446744073709552000"},
        {"1 / 0", "ZeroDivisionError: division or modulo by zero"},
        {"1 // 0.0", "ZeroDivisionError: division or modulo by zero"},
        {"5 % False", "ZeroDivisionError: division or modulo by zero"},
        {"1.5 / -0.0", "ZeroDivisionError: division or modulo by zero"},
        {"1 / 3", "float 0.3333333333333333"},
        {"4 / 2", "float 2.0"},
        {"7 // 2", "int 3"},
        {"-7 // 2", "int -4"},
        {"7 // -2", "int -4"},
        {"7.5 // 2", "float 3.0"},
        {"-7.5 // 2", "float -4.0"},
        {"7 % 3", "int 1"},
        {"-7 % 3", "int 2"},
        {"7 % -3", "int -2"},
        {"-7.5 % 2", "float 0.5"},
        {"-4.0 % 2", "float -0.0"},
        {"2 ** 62", "int 4611686018427387904"},
        {"2 ** 63", "float 9223372036854776000"},
        {"(-2) ** 63", "int -9223372036854775808"},
        {"2 ** -2", "float 0.25"},
        {"0 ** 0", "int 1"},
        {"1 ** 5000000000", "float 1.0"},
        {"(-8) ** 0.5", "float nan"},
        {"0.0 ** -1", "float inf"},
        {"-2 ** 2", "int -4"},
    });
}

// The smallest integer is written as -9223372036854775807 - 1, because 9223372036854775808 itself
// is past the largest 64-bit value. Negating it, taking its `abs` or dividing it by -1 all lead to
// that unrepresentable number and so to a float. Its remainder by -1 is plainly 0, yet C++ leaves
// that operation undefined and `imod` excludes the pair, so the operator has to answer it
// separately.
TEST(Operators, OverflowNeverWraps) {
    check({
        {"-(-9223372036854775807 - 1)", "float 9223372036854776000"},
        {"abs(-9223372036854775807 - 1)", "float 9223372036854776000"},
        {"(-9223372036854775807 - 1) // -1", "float 9223372036854776000"},
        {"(-9223372036854775807 - 1) % -1", "int 0"},
        {"sum([9223372036854775807, 1])", "float 9223372036854776000"},
        {"3 ** 40", "float 12157665459056929000"},
    });
}

// Numbers compare by float value, so 9007199254740993 (2 ** 53 + 1) rounds to 9007199254740992 and
// the two count as equal. A chain compares neighbours: `3 > 2 > 2` is `3 > 2` and `2 > 2`, thus
// False. `None[1.5]` complains about the index and not about None, which fixes the order of the
// two checks: the index type comes first.
TEST(Operators, ComparisonAndIndexing) {
    check({
        {"1 == 1.0", "bool True"},
        {"True == 1", "bool True"},
        {"'a' == 'a'", "bool True"},
        {"[1, [2]] == [1.0, [2]]", "bool True"},
        {"None == 0", "bool False"},
        {"1 == '1'", "bool False"},
        {"float('nan') == float('nan')", "bool False"},
        {"9007199254740993 == 9007199254740992", "bool True"},
        {"'a' < 'b'", "bool True"},
        {"'Z' < 'a'", "bool True"},
        {"'ab' < 'abc'", "bool True"},
        {"1 < 'a'", "TypeError: '<' not supported between instances of 'int' and 'str'"},
        {"[1] < [2]", "TypeError: '<' not supported between instances of 'list' and 'list'"},
        {"1 < float('nan')", "ValueError: cannot order NaN"},
        {"'héllo'[1]", "str 'é'"},
        {"'abc'[-1]", "str 'c'"},
        {"'abc'[3]", "IndexError: index out of range"},
        {"[][0]", "IndexError: index out of range"},
        {"[1, 2][True]", "int 2"},
        {"[1][1.0]", "TypeError: indices must be integers, not 'float'"},
        {"5[0]", "TypeError: 'int' object is not subscriptable"},
        {"None[1.5]", "TypeError: indices must be integers, not 'float'"},
        {"1 < 2 < 3", "bool True"},
        {"3 > 2 > 2", "bool False"},
        {"2 >= 2 <= 3 != 4", "bool True"},
    });
}

// These functions are called without a module or context, so they run with no step budget and
// under the default size limits.
TEST(Operators, DirectEntryPoints) {
    // C++ division would cut -3.5 to -3; the floor is -4.
    EXPECT_EQ(ifloordiv(-7, 2), -4);
    // -7 is -3 * 3 + 2, so the remainder takes the sign of the divisor 3, where the C++ operator
    // would give -1.
    EXPECT_EQ(imod(-7, 3), 2);
    EXPECT_EQ(*as_index(PyValue::boolean(true)), 1);
    auto r = binop(ast::BinOp::Add, PyValue::integer(1), PyValue::floating(0.5));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, PyValue::floating(1.5));
    // Both sides become the float 1.0, so a Bool equals the Int of the same value.
    EXPECT_TRUE(py_eq(PyValue::integer(1), PyValue::boolean(true)));
    EXPECT_EQ(*py_order(PyValue::str("b"), PyValue::str("a")), Ordering::Greater);
    auto items = iter_items(PyValue::str("hé"));
    ASSERT_TRUE(items);
    // The text is three bytes long, since é takes two, but iterating gives characters.
    EXPECT_EQ(items->size(), 2u);
    // A default-constructed `PyValue` is None, as the type name in the message shows.
    EXPECT_EQ(iter_items(PyValue()).error().message, "'NoneType' object is not iterable");
    EXPECT_EQ(*call_builtin("len", {PyValue::str("ab")}), PyValue::integer(2));
}

// Lists behave as values here: after `y = x`, writing `y[0]` leaves `x` alone, unlike Python's
// shared lists. A loop also keeps the items it started with, so replacing `x` in its body still
// gives three rounds.
TEST(Statements, Execution) {
    // Several rows call an undefined `f` or compare mismatched types to show what is not
    // evaluated: `'' and f()` stops at the empty text, and `1 < 'a' < f()` fails at its first
    // comparison before `f` is looked up. A final assignment yields None, a `return` ends the code
    // early, and a stray `break` is skipped so that the 7 after it is the result. Only a name or
    // one index on a name can be assigned, hence the error for `x[0][0]`.
    check({
        {"x = [1, 2]\ny = x\ny[0] = 9\nx", "list [1, 2]"},
        {"x = [1, 2]\ny = x\ny[0] = 9\ny", "list [9, 2]"},
        {"s = ''\nfor c in 'abc':\n    s += c + '.'\ns", "str 'a.b.c.'"},
        {"for i in 5:\n    pass", "TypeError: 'int' object is not iterable"},
        {"for i in range(3):\n    pass\ni", "int 2"},
        {"i = 7\nfor i in []:\n    pass\ni", "int 7"},
        {"x = [1, 2, 3]\nn = 0\nfor v in x:\n    x = [0]\n    n += 1\nn", "int 3"},
        {"n = 0\nwhile True:\n    n += 1\n    if n == 3:\n        break\nn", "int 3"},
        {"n = 0\nwhile 0:\n    n = 1\nn", "int 0"},
        {"if 0:\n    r = 1\nelif '':\n    r = 2\nelif [0]:\n    r = 3\nr", "int 3"},
        {"if 0:\n    r = 1\nelse:\n    r = 4\nr", "int 4"},
        {"0 or 'x'", "str 'x'"},
        {"'' and f()", "str ''"},
        {"not []", "bool True"},
        {"1 < 'a' < f()", "TypeError: '<' not supported between instances of 'int' and 'str'"},
        {"-True", "int -1"},
        {"+True", "int 1"},
        {"-'a'", "TypeError: bad operand type for unary -: 'str'"},
        {"+None", "TypeError: bad operand type for unary +: 'NoneType'"},
        {"x = [5]\nx[0] += 1\nx", "list [6]"},
        {"x = [5]\nx[5] = 1", "IndexError: index out of range"},
        {"x = [1, 2]\nx[-1] = 0\nx", "list [1, 0]"},
        {"s = 'ab'\ns[0] = 'c'", "TypeError: 'str' object does not support item assignment"},
        {"x = [[1]]\nx[0][0] = 5", "TypeError: unsupported assignment target"},
        {"x = [1]\nx[0.0] = 5", "TypeError: indices must be integers, not 'float'"},
        {"y[0] = 1", "NameError: name 'y' is not defined"},
        {"undefined + 1", "NameError: name 'undefined' is not defined"},
        {"len", "NameError: name 'len' is not defined"},
        {"n = 0\nfor i in range(10):\n    if i % 2:\n        continue\n    n += i\nn", "int 20"},
        {"x = 5", "NoneType None"},
        {"x = 5\nx * 2", "int 10"},
        {"return 4\n5", "int 4"},
        {"break\n7", "int 7"},
        {"if True:\n    def g():\n        pass",
         "RuntimeError: nested function 'g' is not supported"},
        {"x = [1, 'a', [2.5, None]]\nstr(x)", "str '[1, 'a', [2.5, None]]'"},
    });
}

// Parses source that is known to be valid.
std::vector<ast::Stmt> parsed(const std::string& src) {
    // The checks in this helper are EXPECTs because a gtest ASSERT returns without a value and so
    // compiles only in functions returning void. The source must lex and parse, as both results
    // are dereferenced right after their check.
    auto toks = lexer::lex(src);
    EXPECT_TRUE(toks);
    auto stmts = parser::parse(std::move(*toks));
    EXPECT_TRUE(stmts) << stmts.error().display();
    return std::move(*stmts);
}

// All steps run on one context and one map of locals, so each relies on what the earlier ones left
// there and their order matters.
TEST(Statements, SingleStepsOverAMapOfLocals) {
    auto m = Module::compile("g = 7\ndef twice(v):\n    return v * 2\n");
    ASSERT_TRUE(m);
    Ctx ctx(*m);
    VarMap locals{{"x", PyValue::list({PyValue::integer(1), PyValue::integer(2)})}};

    // One statement to execute and the text built from its `Flow` or its error.
    struct StepCase {
        std::string src;
        std::string want;  // the outcome, or the failure
    };
    // The values build up: `twice(g) + x[1]` is 14 + 2 = 16, `x[0] = y` makes the list [16, 2],
    // and `g += 1` turns the global 7 into a local 8. That gives [[16, 2], 16, 8] at the return.
    // The `while` row is Normal because the loop consumes its own `break`, whereas the `if` passes
    // its `continue` on to the caller.
    const StepCase steps[] = {
        {"y = twice(g) + x[1]", "Normal"},
        {"x[0] = y", "Normal"},
        {"g += 1", "Normal"},  // reads the global, writes a local
        {"return [x, y, g]", "Return [[16, 2], 16, 8]"},
        {"return", "Return None"},
        {"break", "Break"},
        {"if y:\n    continue", "Continue"},
        {"while True:\n    break", "Normal"},
        {"x[5] = 0", "IndexError: index out of range"},
        {"if True:\n    def h():\n        pass",
         "RuntimeError: nested function 'h' is not supported"},
        {"z = nosuch", "NameError: name 'nosuch' is not defined"},
    };
    for (const auto& c : steps) {
        auto stmts = parsed(c.src);
        // `exec_stmt` takes a single statement, so a source that parsed into more would be tested
        // only in part.
        ASSERT_EQ(stmts.size(), 1u) << c.src;
        // The statement is passed as a modifiable node because running it first ties its names to
        // slots for the current locals.
        auto r = ctx.exec_stmt(stmts[0], locals, 0);
        std::string got;
        if (!r) {
            got = r.error().display();
        } else {
            // The names must stay in the order of the enumerators of `Flow::Kind`, whose value is
            // the index.
            const char* kinds[] = {"Normal", "Return", "Break", "Continue"};
            got = kinds[static_cast<int>(r->kind)];
            // Only a Return carries a value, so the other kinds are shown by name alone.
            if (r->kind == Flow::Kind::Return) got += " " + r->value.text();
        }
        EXPECT_EQ(got, c.want) << c.src;
    }
    EXPECT_EQ(locals.at("y"), PyValue::integer(16));
    EXPECT_EQ(locals.at("g"), PyValue::integer(8));
    // The lookup of `nosuch` failed before anything was stored, so the target name must not appear
    // in the map.
    EXPECT_FALSE(locals.contains("z"));
    // Writes land in the locals even when the name was read from the globals; the module keeps its
    // 7.
    EXPECT_EQ(m->globals().at("g"), PyValue::integer(7));

    auto expr = parsed("x[0] * g + len(x)");
    // Uses the state left by the steps: 16 * 8 + 2 = 130. The expression is borrowed from the
    // expression statement it was parsed as.
    EXPECT_EQ(shown(ctx.eval(*expr[0].value, locals, 0)), "int 130");
    auto bad = parsed("x + 1");
    EXPECT_EQ(shown(ctx.eval(*bad[0].value, locals, 0)),
              "TypeError: unsupported operand type(s) for +: 'list' and 'int'");

    // Only the target of this statement is used. Its right-hand 0 is never evaluated; the value
    // stored is the one passed to `assign`.
    auto to_name = parsed("w = 0");
    ASSERT_TRUE(ctx.assign(to_name[0].target, PyValue::str("new"), locals, 0));
    EXPECT_EQ(locals.at("w"), PyValue::str("new"));
    auto to_item = parsed("x[-1] = 0");
    ASSERT_TRUE(ctx.assign(to_item[0].target, PyValue::integer(5), locals, 0));
    // Index -1 counts from the end, so the second element changes from 2 to 5 and the 16 stays.
    EXPECT_EQ(locals.at("x").text(), "[16, 5]");
    VarMap no_locals;
    // The same target node was just tied to locals that held `x`. Using it again with an empty map
    // must tie it afresh and fail, not reach a slot of the earlier map.
    EXPECT_EQ(ctx.assign(to_item[0].target, PyValue::integer(5), no_locals, 0).error().display(),
              "NameError: name 'x' is not defined");

    // The same name gives 8 with the locals and 7 without them, since the locals are searched
    // first.
    EXPECT_EQ(shown(Ctx::lookup(m->globals(), "g", locals)), "int 8");
    EXPECT_EQ(shown(Ctx::lookup(m->globals(), "g", no_locals)), "int 7");
    // Functions are kept apart from variables, so the name of one is not found by a variable
    // lookup.
    EXPECT_EQ(shown(Ctx::lookup(m->globals(), "twice", locals)),
              "NameError: name 'twice' is not defined");
}

// An update such as `s += ...` may take the value out of its variable to grow it in place. When
// the operator then fails, the old value has to be put back, or the variable would be left empty
// or half changed.
TEST(Statements, FailedUpdateLeavesTheVariable) {
    auto m = Module::compile("");
    ASSERT_TRUE(m);
    // One update, the steps it may use and the error it must end with.
    struct UpdateCase {
        std::string src;
        std::int64_t budget;
        std::string want;
    };
    // The full text of the step limit error, shared by the rows whose budget runs out.
    const std::string limit = "RuntimeError: script ran too long (step limit exceeded)";
    const UpdateCase cases[] = {
        {"s = s + 1", default_step_budget,
         "TypeError: unsupported operand type(s) for +: 'str' and 'int'"},
        {"s += 1", default_step_budget,
         "TypeError: unsupported operand type(s) for +: 'str' and 'int'"},
        {"s -= 'a'", default_step_budget,
         "TypeError: unsupported operand type(s) for -: 'str' and 'str'"},
        {"xs = xs + 'a'", default_step_budget,
         "TypeError: unsupported operand type(s) for +: 'list' and 'str'"},
        {"xs *= 1.5", default_step_budget,
         "TypeError: unsupported operand type(s) for *: 'list' and 'float'"},
        // The statement's own step is the whole budget: the operator fails.
        {"s = s + 'c'", 1, limit},
        {"xs += [3]", 1, limit},
    };
    for (const auto& c : cases) {
        // Both variables are made anew for each row, so damage done by one failing update can't
        // hide in or spoil the next.
        VarMap locals{{"s", PyValue::str("ab")},
                      {"xs", PyValue::list({PyValue::integer(1), PyValue::integer(2)})}};
        // A context's budget is not refilled between calls, so each row needs a context of its own
        // for its step count to hold.
        Ctx ctx(*m, Limits{.steps = c.budget});
        auto stmts = parsed(c.src);
        auto r = ctx.exec_stmt(stmts[0], locals, 0);
        ASSERT_FALSE(r) << c.src;
        EXPECT_EQ(r.error().display(), c.want) << c.src;
        // Both variables are checked on every row, whichever one the statement updates.
        EXPECT_EQ(locals.at("s").text(), "ab") << c.src;
        EXPECT_EQ(locals.at("xs").text(), "[1, 2]") << c.src;
    }
}

// The source puts the call `x = f(2)` ahead of any definition of `f`, defines `f` twice, reuses
// the built-in name `len` and repeats a parameter name, so each of these rules shows in a result
// below.
TEST(Modules, LoadAndCall) {
    const std::string src =
        "total = 10\n"
        "g = [1]\n"
        "x = f(2)\n"
        "def f(a):\n"
        "    return a * 3\n"
        "def f2(a, b):\n"
        "    return a + b\n"
        "def bump():\n"
        "    total = total + 1\n"
        "    return total\n"
        "def setg():\n"
        "    g[0] = 2\n"
        "def augg():\n"
        "    g[0] += 1\n"
        "def bumpmissing():\n"
        "    missing = missing + 1\n"
        "def readg():\n"
        "    return total\n"
        "def len(x):\n"
        "    return 'mine'\n"
        "def rec(n):\n"
        "    return rec(n + 1)\n"
        "def noret():\n"
        "    y = 1\n"
        "def dup(a, a):\n"
        "    return a\n"
        "def f(a):\n"
        "    return a * 4\n";
    auto m = Module::compile(src);
    ASSERT_TRUE(m) << m.error().display();
    // Definitions are collected before the top-level statements run, so `x = f(2)` already uses
    // the last `f`: 2 * 4 = 8, not 2 * 3 = 6.
    EXPECT_EQ(m->globals().at("x"), PyValue::integer(8));  // the second f wins
    EXPECT_TRUE(m->has_function("f2"));
    EXPECT_FALSE(m->has_function("F2"));
    // The source has twelve definitions, and the two named `f` count once.
    EXPECT_EQ(m->function_names().size(), 11u);

    // A function called by name, its arguments and the shown result.
    struct CallCase {
        std::string name;
        std::vector<PyValue> args;
        std::string want;
    };
    // `bump` reads the global 10 and writes its own local, giving 11. `setg` fails because an item
    // can be assigned only in a list held by a local. In `dup(a, a)` the later argument replaces
    // the earlier one, so 1 and 2 give 2. `get_cell` is unknown here because no cell access is
    // open.
    std::vector<CallCase> cases = {
        {"f2", {PyValue::integer(1), PyValue::integer(2)}, "int 3"},
        {"f2",
         {PyValue::integer(1)},
         "TypeError: f2() takes 2 positional argument(s) but 1 were given"},
        {"bump", {}, "int 11"},
        {"setg", {}, "NameError: name 'g' is not defined"},
        // the global list is read, then the item assignment finds no local g
        {"augg", {}, "NameError: name 'g' is not defined"},
        {"bumpmissing", {}, "NameError: name 'missing' is not defined"},
        {"readg", {}, "int 10"},
        {"len", {PyValue::str("ab")}, "str 'mine'"},
        {"rec", {PyValue::integer(0)}, "RecursionError: maximum recursion depth exceeded"},
        {"noret", {}, "NoneType None"},
        {"dup", {PyValue::integer(1), PyValue::integer(2)}, "int 2"},
        {"abs", {PyValue::integer(-3)}, "int 3"},
        {"nosuch", {}, "NameError: name 'nosuch' is not defined"},
        {"get_cell", {PyValue::str("A1")}, "NameError: name 'get_cell' is not defined"},
    };
    for (auto& c : cases) {
        // Each call gets a new context, so the steps spent by the endless `rec` don't count
        // against the rows after it.
        Ctx ctx(*m);
        EXPECT_EQ(shown(ctx.call_function(c.name, c.args, 0)), c.want) << c.name;
    }
    Ctx ctx(*m);
    // The depth passed in counts as calls already active. At 500 the call is refused, although `f`
    // itself calls nothing.
    EXPECT_EQ(shown(ctx.call_function("f", {PyValue::integer(1)}, 500)),
              "RecursionError: maximum recursion depth exceeded");
    // The `bump` call changed only its own local, so the global still holds 10.
    EXPECT_EQ(m->globals().at("total"), PyValue::integer(10));
}

// Bindings act as the variables of one evaluation: they hide globals of the same name and are gone
// when it ends.
TEST(Modules, EvalLineWithBindings) {
    auto m = Module::compile("k = 100\ndef twice(v):\n    return v * 2\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(
        shown(m->eval_line_with("a + b", {{"a", PyValue::integer(1)}, {"b", PyValue::integer(2)}})),
        "int 3");
    EXPECT_EQ(
        shown(m->eval_line_with("a", {{"a", PyValue::integer(1)}, {"a", PyValue::integer(5)}})),
        "int 5");
    // `k = 1` hides the global only within this evaluation, giving 2. The next one reads the
    // global 100 again and gives 200.
    EXPECT_EQ(shown(m->eval_line_with("k = 1\ntwice(k)", {})), "int 2");
    EXPECT_EQ(shown(m->eval_line_with("twice(k)", {})), "int 200");
    EXPECT_EQ(m->globals().at("k"), PyValue::integer(100));
    // Errors of the parser, and in the next check of the lexer, come back through the same result
    // as errors at run time.
    EXPECT_EQ(shown(m->eval_line_with("1 +", {})), "SyntaxError: unexpected token Newline");
    EXPECT_EQ(shown(m->eval_line_with("'abc", {})), "SyntaxError: unterminated string literal");
}

// Functions can be called before their definition, but variables exist only once their statement
// has run: in the first row `f` is found while `y = 1` is still to come. In the `if x:` row the
// undefined `x` is not what gets reported, so the misplaced `continue` is detected before the
// condition is evaluated.
TEST(Modules, LoadFailures) {
    struct LoadCase {
        std::string src;
        std::string want;
    };
    const LoadCase cases[] = {
        {"x = f()\ndef f():\n    return y\ny = 1\n", "NameError: name 'y' is not defined"},
        {"return 1\n", "SyntaxError: 'return' outside function"},
        {"x = 1\nbreak\n", "SyntaxError: 'break' outside loop"},
        {"if x:\n    continue\n", "SyntaxError: 'continue' not properly in loop"},
        {"if True:\n    def g():\n        pass\n",
         "RuntimeError: nested function 'g' is not supported"},
        {"x = 1 / 0\n", "ZeroDivisionError: division or modulo by zero"},
    };
    for (const auto& c : cases) {
        auto m = Module::compile(c.src);
        // ASSERT is needed here because the next line reads the error, which exists only when the
        // load failed.
        ASSERT_FALSE(m) << c.src;
        EXPECT_EQ(m.error().display(), c.want) << c.src;
    }
    // A stray `break` is an error at the top level but not in a function body: the module loads,
    // and the call simply ends with None.
    auto ok = Module::compile("def f():\n    break\nfor i in [1]:\n    break\n");
    ASSERT_TRUE(ok) << ok.error().display();
    Ctx ctx(*ok);
    EXPECT_EQ(shown(ctx.call_function("f", {}, 0)), "NoneType None");
}

// `down(499)` has the calls for n = 499 to 0 active together, which is 500 at depths 0 to 499, and
// adds up 499 ones. `down(500)` needs one more call, at depth 500, and that one is refused.
TEST(Modules, RecursionDepthIsExactlyFiveHundred) {
    auto m = Module::compile(
        "def down(n):\n    if n == 0:\n        return 0\n    return 1 + down(n - 1)\n");
    ASSERT_TRUE(m);
    Ctx ok(*m);
    EXPECT_EQ(shown(ok.call_function("down", {PyValue::integer(499)}, 0)), "int 499");
    Ctx too_deep(*m);
    EXPECT_EQ(shown(too_deep.call_function("down", {PyValue::integer(500)}, 0)),
              "RecursionError: maximum recursion depth exceeded");
}

// Arguments are checked for count, then type, then value, and a row for each failure fixes its
// message. Conversions to int don't fail on floats out of range: 10.0 ** 30 is held at the largest
// integer and NaN becomes 0.
TEST(Builtins, Table) {
    // In the mixed `sum`, the integers total 9007199254740994 first, and adding 1.0 rounds to
    // 9007199254740996; adding from left to right in floats would stay at 9007199254740992.
    // `max(3, 7, 7.0)` keeps the first of two equal values. A variable named `len` doesn't hide
    // the built-in in a call. `round` takes halves to the even neighbour, so 0.5 gives 0 and both
    // 1.5 and 2.5 give 2. The `range` rows near the largest integer must stop without their next
    // value wrapping round.
    check({
        {"len('héllo')", "int 5"},
        {"len([1, [2, 3]])", "int 2"},
        {"len(5)", "TypeError: object of type 'int' has no len()"},
        {"len()", "TypeError: len() takes 1 argument(s) but 0 were given"},
        {"len(1, 2)", "TypeError: len() takes 1 argument(s) but 2 were given"},
        {"len = 3\nlen('ab')", "int 2"},
        {"abs(True)", "int 1"},
        {"abs(-2.5)", "float 2.5"},
        {"abs('x')", "TypeError: bad operand type for abs(): 'str'"},
        {"sum([1, 2])", "int 3"},
        {"sum([1, 2.5])", "float 3.5"},
        // integers are totalled apart from floats, which join at the end
        {"sum([1.0, 9007199254740992, 1, 1])", "float 9007199254740996.0"},
        {"sum([9223372036854775807, 1, -1])", "float 9223372036854776000"},
        {"sum([True, 2, False])", "int 3"},
        {"sum([])", "int 0"},
        {"sum('ab')", "TypeError: unsupported operand type for sum: 'str'"},
        {"sum(5)", "TypeError: 'int' object is not iterable"},
        {"max(3, 7, 7.0)", "int 7"},
        {"min('b', 'a')", "str 'a'"},
        {"max([1, 'a'])", "TypeError: '<' not supported between instances of 'str' and 'int'"},
        {"min([])", "ValueError: min() arg is an empty sequence"},
        {"max()", "TypeError: max() expected at least 1 argument"},
        {"min('cab')", "str 'a'"},
        {"int(' 42 ')", "int 42"},
        {"int('4.2')", "ValueError: invalid literal for int(): '4.2'"},
        {"int('')", "ValueError: invalid literal for int(): ''"},
        {"int('1_000')", "ValueError: invalid literal for int(): '1_000'"},
        {"int(-2.7)", "int -2"},
        {"int(10.0 ** 30)", "int 9223372036854775807"},
        {"int(float('nan'))", "int 0"},
        {"int(None)", "TypeError: int() argument must not be 'NoneType'"},
        {"int('-9223372036854775808')", "int -9223372036854775808"},
        {"float('1e3')", "float 1000.0"},
        {"float(' -inf ')", "float -inf"},
        {"float(' abc ')", "ValueError: could not convert string to float: ' abc '"},
        {"float('1e999')", "float inf"},
        {"float('.5')", "float 0.5"},
        // Beyond the float range: the magnitude decides, not the exponent's sign.
        {"float('0.' + '0' * 330 + '1')", "float 0.0"},
        {"float('-0.' + '0' * 330 + '1')", "float -0.0"},
        {"float('1' + '0' * 400 + 'e-30')", "float inf"},
        {"float('0.' + '0' * 400 + '1e-30')", "float 0.0"},
        {"float('0.' + '0' * 30 + '1e340')", "float inf"},
        {"float('1e-99999999999999999999')", "float 0.0"},
        {"float('0e999999')", "float 0.0"},
        {"float([])", "TypeError: float() argument must not be 'list'"},
        {"str(2.0)", "str '2.0'"},
        {"str(None)", "str 'None'"},
        {"bool([[]])", "bool True"},
        {"bool('')", "bool False"},
        {"range(5)", "list [0, 1, 2, 3, 4]"},
        {"range(5, 0, -2)", "list [5, 3, 1]"},
        {"range(0)", "list []"},
        {"range(3, 1)", "list []"},
        {"range(1.5)", "TypeError: indices must be integers, not 'float'"},
        {"range()", "TypeError: range() takes 1 to 3 integer arguments"},
        {"range(1, 2, 3, 4)", "TypeError: range() takes 1 to 3 integer arguments"},
        {"range(1, 2, 0)", "ValueError: range() arg 3 must not be zero"},
        {"range(9223372036854775806, 9223372036854775807, 5)", "list [9223372036854775806]"},
        {"range(0, 9223372036854775807, 4611686018427387904)", "list [0, 4611686018427387904]"},
        {"round(0.5)", "int 0"},
        {"round(1.5)", "int 2"},
        {"round(2.5)", "int 2"},
        {"round(-0.5)", "int 0"},
        {"round(2.675, 2)", "float 2.68"},
        {"round(1234, -2)", "float 1200.0"},
        // Precisions beyond every float leave the number, or zero, as it is.
        {"round(1.5, 400)", "float 1.5"},
        {"round(float('1e300'), 10)", "float 1" + std::string(300, '0')},
        {"round(1234, -400)", "float 0.0"},
        {"round(-1234.5, -400)", "float -0.0"},
        {"round(1.5, -2147483647 - 1)", "float 0.0"},
        {"round(float('inf'), 2)", "float inf"},
        {"round(float('-inf'), -400)", "float -inf"},
        {"round(float('nan'), 400)", "float nan"},
        {"round('1')", "TypeError: round() argument must be a number"},
        {"round(1, 2, 3)", "TypeError: round() takes 1 or 2 arguments"},
        {"round(1, 2.0)", "TypeError: indices must be integers, not 'float'"},
        {"print('x', 1)", "NoneType None"},
    });
}

// Each row must end with its error in moments, so the size is worked out before memory is taken.
// Nested lists count through to their leaves: `b` shows only 5000 elements but holds 5000 * 1000 =
// 5 million, so `b + b` and `[b] * 3` are refused. Two thousand lists of one element hold next to
// no data; there it is the nesting depth that is refused.
TEST(Limits, HostileScriptsFailCleanly) {
    check({
        {"while True:\n    pass", "RuntimeError: script ran too long (step limit exceeded)"},
        {"range(0, 9223372036854775807, 1)", "RuntimeError: result too large"},
        {"'x' * 200000000", "RuntimeError: result too large"},
        {"[0] * 20000000", "RuntimeError: result too large"},
        {"a = [0] * 1000\nb = [a] * 5000\n[b] * 3", "RuntimeError: result too large"},
        {"a = [0] * 1000\nb = [a] * 5000\nb + b", "RuntimeError: result too large"},
        {"s = 'x' * 60000000\ns + s", "RuntimeError: result too large"},
        {"x = []\nfor i in range(2000):\n    x = [x]", "RuntimeError: result too large"},
        {"x = [0]\nfor i in range(2000):\n    x[0] = [x[0]]", "RuntimeError: result too large"},
        {"x = 'ab'\nwhile True:\n    x = x + x", "RuntimeError: result too large"},
        {"x = [[0] * 100] * 100\nwhile True:\n    x = x * 2", "RuntimeError: result too large"},
        // Repeating nothing a huge number of times is instant, not a loop.
        {"'' * 1000000000000", "str ''"},
        {"[] * 9223372036854775807", "list []"},
        {"'ab' * 0 + 'c' * -9223372036854775807", "str ''"},
    });
}

// Each step that does work in proportion to a value's size is charged for
// it, so a loop of such steps ends at the budget instead of running for
// minutes. (A smaller budget than the default keeps the test quick; uncharged,
// each of these loops would still run for hours.)
TEST(Limits, BulkWorkInLoopsIsCharged) {
    // All rows expect this same error. A row that gave another one would have ended for a reason
    // other than the charge it tests.
    const std::string limit = "RuntimeError: script ran too long (step limit exceeded)";
    // The loops are built so that no round can reuse the work of the one before. `y = x` shares
    // the list again each time, so `y[0] = 1` has to copy it again, and `t = s + ''` builds a
    // second text with equal content, so the comparison has to read the bytes of both.
    check(
        {
            // counting the characters of a fresh non-ASCII text
            {"s = 'é' * 1000000\nwhile True:\n    c = (s + 'é')[-1]", limit},
            {"s = 'é' * 1000000\nwhile True:\n    n = len(s * 1)", limit},
            // copying a shared list before changing it
            {"x = [0] * 1000000\nwhile True:\n    y = x\n    y[0] = 1", limit},
            // copying a shared text or list to extend it
            {"s = 'a' * 5000000\nwhile True:\n    y = s + 'b'", limit},
            {"x = [0] * 1000000\nwhile True:\n    y = x + [1]", limit},
            // comparing long texts, also inside lists
            {"s = 'a' * 5000000\nt = s + ''\nwhile True:\n    y = s == t", limit},
            {"s = 'a' * 5000000\nt = s + ''\nwhile True:\n    y = s <= t", limit},
            {"s = 'a' * 5000000\nt = s + ''\nwhile True:\n    y = [s] * 1000 == [t] * 1000", limit},
            {"s = 'a' * 5000000\nt = s + ''\nwhile True:\n    y = max(s, t)", limit},
            // parsing long texts
            {"s = ' ' * 5000000 + '1'\nwhile True:\n    y = float(s) + int(s)", limit},
        },
        "", 3'000'000);
}

// A caller may give a run smaller size limits (a formula cell does). Every
// way of making a text or list meets them, before anything is built: a tiny
// step budget is not reached first. Under them a script gives what it gives
// under the defaults; above the defaults they count as the defaults.
TEST(Limits, SizeLimitsAreTheCallersAndTestedBeforeBuilding) {
    // The module loads under the default limits, so `big` may hold 3000 bytes, three times what
    // the evaluations below may build.
    auto m = Module::compile("def make(n):\n    return 'ab' * n\nbig = 'x' * 3000\n");
    ASSERT_TRUE(m);
    // The boundaries are exact: 'ab' * 500 makes 1000 bytes and passes, 'ab' * 501 makes 1002 and
    // fails. The thousand steps are far fewer than the 99999999 bytes of the first row, so work
    // done before the size test would show up as a step limit error.
    const Limits small{.steps = 1'000, .text_bytes = 1'000, .list_weight = 100};
    const std::string too_large = "RuntimeError: result too large";
    // An inner list weighs one for itself plus its elements: `[[0, 0]] * 40` is 40 * 3 = 120, over
    // 100 although it has only 80 numbers. `str` of ninety ten-letter texts counts quotes,
    // separators and brackets as well: 90 * 12 + 89 * 2 + 2 = 1260 bytes. By the same count
    // `str(range(10))` is 10 + 18 + 2 = 30.
    const Case cases[] = {
        {"'x' * 99999999", too_large},
        {"'ab' * 501", too_large},
        {"make(600)", too_large},
        {"big + ''", too_large},
        {"s = 'x' * 600\ns + s", too_large},
        {"s = 'x' * 600\ns += s", too_large},
        {"str(['x' * 400] * 3)", too_large},
        {"str(['abcdefghij'] * 90)", too_large},
        {"[0] * 101", too_large},
        {"[[0, 0]] * 40", too_large},
        {"range(101)", too_large},
        {"x = [0] * 60\nx + x", too_large},
        {"x = [0] * 99\n[x, 1]", too_large},
        {"x = [0] * 60\ny = [0, 1]\ny[0] = x\ny[1] = x", too_large},
        // Under the limits: the same results as without them.
        {"len('ab' * 500)", "int 1000"},
        {"len(make(500))", "int 1000"},
        {"len(str(range(10)))", "int 30"},
        {"len([0] * 100)", "int 100"},
        {"sum(range(100))", "int 4950"},
        // A text passed in or made under larger limits is read, not rebuilt.
        {"len(big)", "int 3000"},
        {"big[2999]", "str 'x'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(m->eval_line_with(c.code, {}, small)), c.want) << c.code;
    }
    Ctx ctx(*m, small);
    // The limits given to a context hold for functions called through it, not just for evaluated
    // lines.
    EXPECT_EQ(shown(ctx.call_function("make", {PyValue::integer(501)}, 0)), too_large);
    std::string abs;
    // Builds the 1000 bytes that `make(500)` must return, which is exactly the text limit.
    for (int i = 0; i < 500; ++i) abs += "ab";
    Ctx under(*m, small);
    EXPECT_EQ(shown(under.call_function("make", {PyValue::integer(500)}, 0)), "str '" + abs + "'");
    // The defaults hold for a run without limits of its own, and no run may
    // go past them.
    EXPECT_EQ(run("len('x' * 50000000)"), "int 50000000");
    // `Budget` takes the smaller of the caller's limit and the default, so asking for SIZE_MAX
    // doesn't lift the bound.
    EXPECT_EQ(shown(m->eval_line_with("'x' * 200000000", {}, {.text_bytes = SIZE_MAX})), too_large);
    EXPECT_EQ(shown(m->eval_line_with("[0] * 20000000", {}, {.list_weight = SIZE_MAX})), too_large);
    EXPECT_TRUE(is_size_limit(PyError{value::PyErrorKind::RuntimeError, "result too large"}));
    // The error kind alone doesn't decide: a RuntimeError with another message is not a size
    // limit.
    EXPECT_FALSE(is_size_limit(PyError{value::PyErrorKind::RuntimeError, "other"}));
}

// A run may be bounded in what it makes in all, not only in each value:
// every text counts its bytes (one grown in place only what it gains), every
// list made or copied element_bytes an element. A run making exactly its
// bound gives what it gives unbounded; one byte less fails before building,
// as the other size limits do, and says so in its usage.
TEST(Limits, WhatARunMakesInAllIsCountedAndBounded) {
    // `grow` makes one list for `range(n)` and then gains two bytes a round, so its cost is n
    // elements plus 2 * n bytes.
    auto m = Module::compile("def grow(n):\n    s = ''\n    for i in range(n):\n"
                             "        s += 'ab'\n    return s\n");
    ASSERT_TRUE(m);
    // The size of a value depends on the platform, so the expected totals are written as multiples
    // of it.
    constexpr std::size_t e = element_bytes;
    // A script, the exact number of bytes it makes and its result when it is allowed that many.
    struct MadeCase {
        std::string code;
        std::size_t made;
        std::string want;
    };
    // Literal texts and the characters a loop takes from a text cost nothing here. For `x = [0] *
    // 4` followed by `x = x + [5]` the count is one element for `[0]`, four for the repetition,
    // one for `[5]` and one for the growth in place, seven in all. In the row with `y = x`,
    // writing `x[0]` copies the three shared elements, so the list is counted twice and `y[0]` is
    // still 1.
    const MadeCase cases[] = {
        {"len('ab' * 500)", 1000, "int 1000"},
        {"str(12345)", 5, "str '12345'"},
        {"len(range(10))", 10 * e, "int 10"},
        // A copy read from a variable is shared: adding to it copies both.
        {"s = 'x' * 10\nt = s + 'yz'\nlen(t)", 10 + 12, "int 12"},
        // Grown in place after its first, shared, piece: one byte a round.
        {"s = ''\nfor c in 'abcd':\n    s = s + c\ns", 4, "str 'abcd'"},
        {"len(grow(3))", 3 * e + 6, "int 6"},
        // A list held twice is copied before it changes.
        {"x = [1, 2, 3]\ny = x\nx[0] = 9\ny[0] + x[0]", 3 * e + 3 * e, "int 10"},
        {"x = [0] * 4\nx = x + [5]\nlen(x)", e + 4 * e + e + e, "int 5"},
        // Many values, each far within the per-value limits, add up.
        {"t = []\nfor i in range(4):\n    t = t + ['x' * 100]\nlen(t)",
         4 * e + 4 * (100 + e + e), "int 4"},
        {"'x' * 0", 0, "str ''"},
    };
    for (const auto& c : cases) {
        // The first run has no bound on its total and measures the cost that the two bounded runs
        // below are set from.
        Usage free;
        EXPECT_EQ(shown(m->eval_line_with(c.code, {}, {}, &free)), c.want) << c.code;
        EXPECT_EQ(free.made_bytes, c.made) << c.code;
        Usage exact;
        EXPECT_EQ(shown(m->eval_line_with(c.code, {}, {.made_bytes = c.made}, &exact)), c.want)
            << c.code;
        // Reaching the bound exactly is allowed; the flag is set only by a value that would go
        // past it.
        EXPECT_FALSE(exact.out_of_bytes) << c.code;
        // There is no bound one below zero: the subtraction further down would wrap round to the
        // largest size and lift the limit instead.
        if (c.made == 0) continue;
        Usage under;
        EXPECT_EQ(shown(m->eval_line_with(c.code, {}, {.made_bytes = c.made - 1}, &under)),
                  "RuntimeError: result too large")
            << c.code;
        EXPECT_TRUE(under.out_of_bytes) << c.code;
        // The value that doesn't fit is not added to the count, so the reported total stays at
        // what was really made before it.
        EXPECT_LT(under.made_bytes, c.made) << c.code;
    }
    // A context counts over all its calls.
    Ctx ctx(*m, {.made_bytes = 2 * e + 4 + 2 * e + 4});
    EXPECT_EQ(shown(ctx.call_function("grow", {PyValue::integer(2)}, 0)), "str 'abab'");
    EXPECT_EQ(shown(ctx.call_function("grow", {PyValue::integer(2)}, 0)), "str 'abab'");
    EXPECT_EQ(ctx.usage().made_bytes, 2 * e + 4 + 2 * e + 4);
    // Nothing is left after the two calls, so even the single list element of `range(1)` is
    // refused.
    EXPECT_EQ(shown(ctx.call_function("grow", {PyValue::integer(1)}, 0)),
              "RuntimeError: result too large");
}

// What a run used is reported in the interpreter's own steps, the same on
// every run; a run that reaches its step limit used exactly the limit.
TEST(Limits, UsageCountsStepsUpToTheLimit) {
    auto m = Module::compile("");
    ASSERT_TRUE(m);
    // Two separate reports of the same script, compared below to show that the count doesn't vary
    // between runs.
    Usage first, again;
    const std::string loop = "t = 0\nfor i in range(100):\n    t = t + i\nt";
    EXPECT_EQ(shown(m->eval_line_with(loop, {}, {}, &first)), "int 4950");
    (void)m->eval_line_with(loop, {}, {}, &again);
    // Every loop iteration costs at least one step, and the statements in it add to that, so a
    // hundred rounds must report more than a hundred.
    EXPECT_GT(first.steps, 100);
    EXPECT_EQ(first.steps, again.steps);
    Usage runaway;
    EXPECT_EQ(shown(m->eval_line_with("while True:\n    pass", {}, {.steps = 5'000}, &runaway)),
              "RuntimeError: script ran too long (step limit exceeded)");
    // The charge that fails takes the remaining steps below zero. `usage` treats that as zero
    // left, so the report is 5000 - 0 and not a step more.
    EXPECT_EQ(runaway.steps, 5'000);
    // Filled with values that are not zero, so the zeros below prove that the report is written
    // even when the source doesn't parse and nothing has run.
    Usage broken{.steps = 7, .made_bytes = 7};
    EXPECT_FALSE(m->eval_line_with("(", {}, {}, &broken));
    EXPECT_EQ(broken.steps, 0);
    EXPECT_EQ(broken.made_bytes, 0u);
}

// The counterpart of the bulk charges: ordinary loops must not be billed for copies they don't
// need. In the second row the loop shares `x`, so the first write copies 100000 elements and later
// ones must work in place; a copy each round would come to 10 ** 10 elements. The `len` row
// likewise asks 1000 times for the length of 200000 characters, which would use up the budget if
// they were counted anew each time.
TEST(Limits, HonestWorkFitsTheBudget) {
    check({
        {"x = [0] * 100000\nfor i in range(100000):\n    x[i] += 1\nsum(x)", "int 100000"},
        {"x = [0] * 100000\nfor v in x:\n    x[0] += 1\nx[0]", "int 100000"},
        {"s = ''\nfor i in range(200000):\n    s += 'é'\nn = 0\nfor i in range(1000):\n"
         "    n += len(s)\nn",
         "int 200000000"},
        {"t = 0\ni = 0\nwhile i < 1000000:\n    t += i\n    i += 1\nt", "int 499999500000"},
        // Reading a long non-ASCII text by index, and building one while
        // reading it, cost the same per character however long it is.
        {"s = 'aé€😀' * 10000\nn = 0\ni = 0\nwhile i < len(s):\n    if s[i] == '😀':\n"
         "        n += 1\n    i += 1\nn",
         "int 10000"},
        {"s = 'é' * 40000\nn = 0\nfor i in range(40000):\n    if s[-1 - i] == s[i]:\n"
         "        n += 1\nn",
         "int 40000"},
        {"s = ''\nwhile len(s) < 40000:\n    s += '€'\n    s += s[len(s) // 2]\nlen(s)",
         "int 40000"},
    });
}

// Character indexing of texts of every width, invalid bytes included, against
// a plain walk over the text; also while the text grows by appends that keep
// its character index, some of which complete a cut-short character.
TEST(Operators, TextIndexingMatchesAWalk) {
    // The reference result: cuts the text into characters by decoding it from the start, with no
    // index or stored count.
    auto walk = [](const std::string& text) {
        std::vector<std::string> chars;
        // The loop has no step of its own because `decode_utf8` moves `i` past the character it
        // read. It relies on that moving forward on invalid bytes too.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t start = i;
            lexer::detail::decode_utf8(text, i);
            chars.push_back(text.substr(start, i - start));
        }
        return chars;
    };
    // A failed ASSERT in here leaves only the lambda, so the caller goes on with its next text.
    auto check_all = [&](const PyValue& s) {
        auto want = walk(s.as_str());
        auto n = static_cast<std::int64_t>(want.size());
        ASSERT_EQ(*call_builtin("len", {s}), PyValue::integer(n)) << s.as_str();
        // Covers every valid index from both ends. With n = 5, k runs from -5 to 4, and k = -1 is
        // compared with character -1 + 5 = 4.
        for (std::int64_t k = -n; k < n; ++k) {
            auto got = index_get(s, PyValue::integer(k));
            ASSERT_TRUE(got) << k;
            ASSERT_EQ(got->as_str(), want[static_cast<std::size_t>(k < 0 ? k + n : k)]) << k;
        }
        // n and -n - 1 are the nearest indices outside the range on either side, where an error of
        // one would show.
        EXPECT_EQ(index_get(s, PyValue::integer(n)).error().display(),
                  "IndexError: index out of range");
        EXPECT_EQ(index_get(s, PyValue::integer(-n - 1)).error().display(),
                  "IndexError: index out of range");
    };
    std::string mixed;
    // Each round adds three characters, one of one or two bytes followed by one of three and one
    // of four, so the byte offset can't be had from the character number by a fixed factor.
    for (int i = 0; i < 40; ++i) mixed += std::string(i % 3 == 0 ? "é" : "x") + "€😀";
    // The text with 31 leading letters has equal byte and character positions up to the é; after
    // it they differ by one, so character 32 starts at byte 33. The last text begins and ends with
    // a character that is cut short.
    for (std::string text :
         {std::string("\xF8\x80\x80"), std::string("é"), mixed,
          std::string(31, 'a') + "é" + std::string(64, 'b'), "\xF0\x9F" + mixed + "\xE2\x82"}) {
        check_all(PyValue::str(text));
    }

    // The order matters: `\xF0\x9F` followed by `\x98\x80` joins into one 😀, and `\xE2` followed
    // by `\x82\xAC` into one €. An append can thus change the last character already there, and an
    // index kept from before has to allow for it.
    const char* pieces[] = {"a",    "é",        "€€",           "😀", "\xF0\x9F", "\x98\x80",
                            "\xE2", "\x82\xAC", "\xF8\x80\x80", "",  "bcd"};
    PyValue s = PyValue::str("");
    for (int round = 0; round < 20; ++round) {
        for (const char* piece : pieces) {
            // Moving `s` in leaves the operator as its only holder, so the text can grow in place
            // and keep its character index. Passing a copy would build a new text each time and
            // miss that path.
            auto r = binop(ast::BinOp::Add, std::move(s), PyValue::str(piece));
            ASSERT_TRUE(r);
            s = std::move(*r);
            // Checking after every append also makes the text count its characters, so the next
            // append starts from a text whose index is already in use.
            check_all(s);
        }
    }
}

TEST(Limits, DeepestNestingAndCallDepthTogether) {
    // 500 nested calls, each evaluating a deeply nested expression: the
    // native stack budget ends it with a RecursionError, never a crash.
    std::string deep = std::string(200, '-') + "down(n - 1)";
    // Two hundred minus signs cancel out, so the function still computes 1 + down(n - 1), but each
    // call evaluates through two hundred nested operators first.
    auto m = Module::compile("def down(n):\n    if n == 0:\n        return 0\n    return 1 + " +
                             deep + "\n");
    ASSERT_TRUE(m) << m.error().display();
    // Each call nests two hundred evaluations, so the 500 calls together
    // need several times the native stack budget in any build.
    Ctx ctx(*m);
    // 499 would just fit the limit of 500 active calls, so this error comes from the native stack
    // budget, which reports itself with the same message.
    EXPECT_EQ(shown(ctx.call_function("down", {PyValue::integer(499)}, 0)),
              "RecursionError: maximum recursion depth exceeded");
    // Fewer calls fit; the failure left the context's stack usable.
    Ctx fewer(*m);
    // An even number of minus signs leaves the value unchanged, so five levels add up to 5.
    EXPECT_EQ(shown(fewer.call_function("down", {PyValue::integer(5)}, 0)), "int 5");
}

// Contexts made one after another on a thread reuse its variable slots, and
// contexts alive together or on other threads have their own.
TEST(Modules, ContextsKeepTheirOwnSlots) {
    // `peek` has a slot for `y`, because an assignment to it appears in the body, but that
    // assignment never runs. Reading `y` must therefore fail; a slot still holding the `y` of
    // `fill` or `rec` would show up as a value.
    auto m = Module::compile(
        "def fill(n):\n    y = [n]\n    return peek()\n"
        "def peek():\n    if False:\n        y = 0\n    return y\n"
        "def rec(n):\n    y = n\n    return rec(n + 1)\n"
        "def sum_to(n):\n    t = 0\n    for i in range(n + 1):\n        t += i\n    return t\n");
    ASSERT_TRUE(m);
    const std::string unset = "NameError: name 'y' is not defined";
    // From the second round on, the slots may already have been used by the context before, so a
    // leftover would be seen here.
    for (int i = 0; i < 3; ++i) {
        Ctx ctx(*m);
        EXPECT_EQ(shown(ctx.call_function("fill", {PyValue::integer(i)}, 0)), unset);
    }
    {
        // Writes `y` at every depth and then ends with an error, which leaves many used slots for
        // the contexts made after it.
        Ctx deep(*m);
        EXPECT_EQ(shown(deep.call_function("rec", {PyValue::integer(0)}, 0)),
                  "RecursionError: maximum recursion depth exceeded");
    }
    Ctx outer(*m);
    {
        Ctx inner(*m);
        // Both contexts are alive on the same thread and are used in turn, so slots shared between
        // them would let one see or disturb the other's variables.
        EXPECT_EQ(shown(inner.call_function("peek", {}, 0)), unset);
        EXPECT_EQ(shown(outer.call_function("peek", {}, 0)), unset);
    }
    EXPECT_EQ(shown(outer.call_function("fill", {PyValue::integer(1)}, 0)), unset);

    // Sized before any thread starts, so each thread writes an element of its own and the vector
    // never moves while they run.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        // `t` is captured by value because the loop variable changes while the threads run. The
        // module is shared by reference, which works because it is only read after loading.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                Ctx ctx(*m);
                results[t] = shown(ctx.call_function("sum_to", {PyValue::integer(100)}, 0));
            }
        });
    }
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    // The sum of 0 to 100 is 100 * 101 / 2 = 5050.
    for (const auto& r : results) EXPECT_EQ(r, "int 5050");
}

// Cell functions resolve by the state of the thread when the call is made, not when the module is
// compiled: the same `main` works between `begin` and `end` and finds no `get_cell` afterwards.
TEST(Host, CellAccessDuringRun) {
    auto m = Module::compile(
        "def main():\n"
        "    set_cell('B2', get_cell('A1') + 1)\n"
        "    set_cell('b2', get_cell(' Sheet1!A1 '))\n"
        "    return get_cell('B2')\n"
        "def get_cell(a):\n"
        "    return 'shadowed'\n");
    ASSERT_TRUE(m);
    // A module function named get_cell hides the host function.
    host::CellMap cells{{"a1", PyValue::integer(41)}, {"sheet1!a1", PyValue::str("s")}};
    // Access is opened so that the host's `get_cell` is available too; the module's own function
    // must still win. It returns a text, and adding 1 to that is the expected TypeError.
    host::begin(cells);
    Ctx ctx(*m);
    EXPECT_EQ(shown(ctx.call_function("main", {}, 0)),
              "TypeError: unsupported operand type(s) for +: 'str' and 'int'");
    (void)host::end();

    auto plain = Module::compile(
        "def main():\n"
        "    set_cell('B2', get_cell('A1') + 1)\n"
        "    set_cell('b2', get_cell(' Sheet1!A1 '))\n"
        "    return [get_cell('B2'), get_cell('Z99')]\n");
    ASSERT_TRUE(plain);
    host::begin(cells);
    Ctx run(*plain);
    // `main` writes 41 + 1 = 42 to B2 and then the text 's' to b2. Reading B2 gives 's', so reads
    // see pending writes, the later one wins, and letter case and surrounding spaces don't matter
    // in an address. A cell without a value reads as None.
    EXPECT_EQ(shown(run.call_function("main", {}, 0)), "list ['s', None]");
    auto writes = host::end();
    // Both writes are kept in order, with the address spelled as the script gave it, although they
    // name the same cell.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, "B2");
    EXPECT_EQ(writes[0].second, PyValue::integer(42));
    EXPECT_EQ(writes[1].first, "b2");
    EXPECT_FALSE(host::active());
    Ctx after(*plain);
    EXPECT_EQ(shown(after.call_function("main", {}, 0)),
              "NameError: name 'get_cell' is not defined");
}

// Cell access is charged by what matching an address costs, and the pending
// writes are bounded, so runaway loops over cells end with their error.
TEST(Host, RunawayCellAccessEndsWithItsError) {
    const std::string limit = "RuntimeError: script ran too long (step limit exceeded)";
    // A function body that loops forever, the error that must end it and the number of writes
    // still handed over.
    struct RunawayCase {
        std::string body;
        std::string want;
        std::size_t writes;  // made before the error
    };
    // The writes have two bounds. Small values stop at `max_pending_writes`, whereas texts of 40
    // million bytes stop after two, long before that number, so their size is counted as well. The
    // long addresses in the other rows use up the step budget instead.
    const RunawayCase cases[] = {
        {"    while True:\n        get_cell('Ä' * 1000000)\n", limit, 0},
        {"    while True:\n        set_cell('Ä' * 1000000, 0)\n", limit, 3},
        {"    while True:\n        get_cell(' ' * 2000000 + 'A1')\n", limit, 0},
        {"    n = 0\n    while True:\n        set_cell('A1', n)\n        n += 1\n",
         "RuntimeError: too many cell writes", host::max_pending_writes},
        {"    while True:\n        set_cell('A1', 'x' * 40000000)\n",
         "RuntimeError: too many cell writes", 2},
    };
    for (const auto& c : cases) {
        // The bodies are stored already indented, so they can follow the `def` line directly.
        auto m = Module::compile("def main():\n" + c.body);
        ASSERT_TRUE(m) << m.error().display();
        host::begin({});
        Ctx ctx(*m);
        EXPECT_EQ(shown(ctx.call_function("main", {}, 0)), c.want) << c.body;
        // `end` has to be called after a failed run too: it closes the access for the next row and
        // returns the writes made before the error.
        auto writes = host::end();
        EXPECT_EQ(writes.size(), c.writes) << c.body;
    }
}

}  // namespace
}  // namespace pyengine::interp
