/*
 * Checks the scripting layer between spreadsheet formulas and user-written modules, using
 * GoogleTest. Scripts holds module sources, compiles them together and reads or writes them as one
 * text file; SheetFns is then built from sheet names, defined names, table specs and a pointer to
 * the compiled module, and answers function calls and name lookups. Most tests run a table of
 * cases through one such host, with formula values converted on the way into a script and its
 * result converted on the way out. Recompiling must follow a change of sources, and the compiled
 * module is dereferenced only where compiling succeeded. A host also carries state from call to
 * call: the steps, bytes and runaway calls spent so far, so the order of calls in the budget tests
 * matters.
 */
#include "app/script.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace formula::eval {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// Value and not in the test's own. It prints kind, number and text together because two values
// that differ only in kind would otherwise look the same in a failure message.
void PrintTo(const Value& v, std::ostream* os) {
    *os << "kind " << static_cast<int>(v.kind()) << " " << v.number() << " \"" << v.str() << "\"";
}
}  // namespace formula::eval

namespace app::script {
namespace {

using formula::eval::FnArg;
using formula::eval::NameTarget;
using formula::eval::Value;
using pyengine::value::PyValue;
using sheet_model::Coord;
using sheet_model::value::CellValue;

FnArg num(double x) {
    return FnArg{Value::num(x)};
}
FnArg text(std::string s) {
    return FnArg{Value::text(std::move(s))};
}
// The outer list holds rows and the inner ones the cells of a row: {{1}, {2}, {4}} is one column
// of three cells, while {{1, 2, 3}} is a single row.
FnArg range(formula::eval::Rows rows) {
    return FnArg{std::move(rows)};
}

// Returns the Scripts whether or not compiling worked, so a caller has to know that the sources
// are valid, or test s.compiled, before dereferencing it. Hosts receive a pointer into the
// returned object, which is why each test keeps it in a local declared before the host.
Scripts compiled(std::vector<ModuleSource> modules) {
    Scripts s;
    s.modules = std::move(modules);
    s.recompile();
    return s;
}

// ---- compiling ----

TEST(Scripts, ModulesCompileTogether) {
    // Function f in module B reads x, which only module A defines, with no import between them.
    // That works only if the sources share one set of global names.
    Scripts s = compiled({{"A", "x = 1\n"}, {"B", "def f():\n    return x\n"}});
    ASSERT_TRUE(s.compiled) << s.error.value_or("");
    EXPECT_FALSE(s.error);
    const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled);
    // The call uses "F" for a function written as f, since formulas may spell a function name in
    // another case.
    EXPECT_EQ(host.call("F", {}), Value::num(1));
}

TEST(Scripts, AFailedCompileDropsTheCompiledModule) {
    Scripts s = compiled({{"A", "def f():\n    return 1\n"}});
    ASSERT_TRUE(s.compiled);
    // The first compile succeeded, so a result exists that could wrongly survive. After the broken
    // module is added, the functions of the valid module A must be gone too, not just those of B.
    s.modules.push_back({"B", "def (:\n"});
    s.recompile();
    EXPECT_FALSE(s.compiled);
    ASSERT_TRUE(s.error);
    EXPECT_TRUE(s.error->starts_with("SyntaxError: ")) << *s.error;
    EXPECT_TRUE(s.function_names().empty());
}

TEST(Scripts, NoModulesCompileToAModuleWithoutFunctions) {
    Scripts s;
    // Having no modules is a valid state, distinct from a failed compile: the compiled module
    // exists and merely has no functions, so a host can still be given a pointer to it.
    s.recompile();
    ASSERT_TRUE(s.compiled);
    EXPECT_TRUE(s.function_names().empty());
}

TEST(Scripts, FunctionNamesInByteOrder) {
    Scripts s = compiled({{"M",
                           "def zeta():\n    pass\ndef Alpha():\n    pass\ndef beta():\n    "
                           "pass\n"}});
    // Capital letters have lower byte values than small ones, so "Alpha" comes before "beta" and
    // "zeta", whatever order the definitions had in the source.
    EXPECT_EQ(s.function_names(), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
}

// ---- module files ----

TEST(ModuleFile, WritesHeaderMarkersAndSources) {
    Scripts s;
    // The three sources cover the ways a text can end: with a line feed, without one, and empty.
    // The writer closes each source with a line feed, so the empty module becomes one blank line
    // in the file.
    s.modules = {{"A", "x = 1\n"}, {"B", "def f():\n    return x"}, {"Empty", ""}};
    EXPECT_EQ(s.to_module_file(),
              "# Ledgra modules v1\n#>>> module: A\nx = 1\n#>>> module: B\ndef f():\n    return "
              "x\n#>>> module: Empty\n\n");
    // Reading back is therefore not an exact inverse: B gains a final line feed and the empty
    // source returns as "\n". Loading also compiles, since nothing here calls recompile() before
    // compiled is checked.
    Scripts back;
    back.load_from_file_text(s.to_module_file());
    EXPECT_EQ(back.modules,
              (std::vector<ModuleSource>{
                  {"A", "x = 1\n"}, {"B", "def f():\n    return x\n"}, {"Empty", "\n"}}));
    EXPECT_TRUE(back.compiled);
}

TEST(ModuleFile, Reading) {
    struct Case {
        std::string text;
        std::vector<ModuleSource> want;
    };
    // Text without a marker becomes one module named Module1 and keeps its CR LF breaks; blank
    // text gives no modules. Once a marker appears, the text before it is dropped, lines end in a
    // plain line feed, names are trimmed and an indented marker counts as well. A marker without a
    // name takes its position, so the second module becomes Module2.
    const std::vector<Case> cases{
        {"x = 1\r\nprint(x)", {{"Module1", "x = 1\r\nprint(x)"}}},
        {"  \n\t\n", {}},
        {"", {}},
        {"ignored\n#>>> module:  Spaced  \r\na\r\n   #>>> module:\nb\n",
         {{"Spaced", "a\n"}, {"Module2", "b\n"}}},
        {"#>>> module: A\n#>>> module: B\n", {{"A", ""}, {"B", ""}}},
        {"#>>> module: A\nlast line", {{"A", "last line\n"}}},
    };
    for (const auto& c : cases) {
        Scripts s;
        // An old module is present beforehand to show that loading replaces the list instead of
        // adding to it, even when the text is blank and nothing takes its place.
        s.modules = {{"Old", "pass\n"}};
        s.load_from_file_text(c.text);
        EXPECT_EQ(s.modules, c.want) << c.text;
    }
}

// A source may hold lines that look like the file's own marker lines; they
// come back as they were instead of splitting the module.
TEST(ModuleFile, MarkerLikeSourceLinesSurviveARoundTrip) {
    Scripts s;
    // The sources hold both marker lines and lines that already carry the escape prefix "#>>>
    // line: ". The line "#>>> line: #>>> module: q" needs an escape of its own when written,
    // because reading it unescaped would strip its prefix and return "#>>> module: q".
    s.modules = {
        {"Tricky", "#>>> module: not a module\n  #>>> module:\n#>>> line: x\n#>>> line:y\nz = 1"},
        {"Next", "#>>> line: #>>> module: q\n"}};
    Scripts back;
    back.load_from_file_text(s.to_module_file());
    ASSERT_EQ(back.modules.size(), 2u);
    EXPECT_EQ(back.modules[0].name, "Tricky");
    // The first source has no final line feed and gains one on the way; the second already ends
    // with one and must come back exactly equal.
    EXPECT_EQ(back.modules[0].source, s.modules[0].source + "\n");
    EXPECT_EQ(back.modules[1], s.modules[1]);
}

// Only marker lines are markers: a body line of a file that merely starts
// like the writer's escape reads back byte for byte.
TEST(ModuleFile, BodyLinesAreKeptByteForByte) {
    Scripts s;
    // Reading removes the escape prefix only where it guards a marker. "#>>> line: #>>> module: m"
    // loses it and becomes "#>>> module: m", while "#>>> line: x = 1" and the doubled "#>>> line:
    // #>>> line: y" keep all their bytes.
    s.load_from_file_text(
        "# Ledgra modules v1\n#>>> module: A\n#>>> line: x = 1\n#>>> line: #>>> line: y\n"
        "  #>>> line: z\n#>>> line: #>>> module: m\n");
    EXPECT_EQ(s.modules,
              (std::vector<ModuleSource>{
                  {"A", "#>>> line: x = 1\n#>>> line: #>>> line: y\n  #>>> line: z\n"
                        "#>>> module: m\n"}}));
}

// Saving then loading gives back the same modules, whatever their lines:
// random sources built from marker-like, escape-like and ordinary lines.
TEST(ModuleFile, AnySetOfModulesRoundTrips) {
    const std::vector<std::string> pieces = {
        "#>>> module: m", "  #>>> module:", "\t#>>> module: x", "#>>> line: ", "#>>> line: a",
        "#>>> line:b",    "#>>> line:",     "#>>> modul",       "# Ledgra modules v1", "",
        "x = 1",          "  return y",     "\u00a0#>>> module: nb", "#>>>", "#>>> line: #>>> module:"};
    // The fixed seed makes a failing round come back on each run. Taking remainders of the raw
    // generator output keeps the sequence the same across standard libraries, which the standard
    // distributions would not guarantee.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Scripts s;
        const int count = static_cast<int>(rng() % 4) + 1;
        for (int m = 0; m < count; ++m) {
            std::string source;
            // Zero lines is a possible draw, so empty sources take part as well. Any other source
            // ends with a line feed, which is why only the empty ones need adjusting in the
            // expected result.
            const int lines = static_cast<int>(rng() % 6);
            for (int l = 0; l < lines; ++l) {
                // A line is one to three pieces run together.
                const int parts = static_cast<int>(rng() % 3) + 1;
                // Joining pieces puts markers and escapes in the middle of a line too, such as "x
                // = 1#>>> module: m", which is ordinary text because the marker does not start the
                // line.
                for (int k = 0; k < parts; ++k) source += pieces[rng() % pieces.size()];
                source += '\n';
            }
            s.modules.push_back({"M" + std::to_string(m), source});
        }
        Scripts back;
        back.load_from_file_text(s.to_module_file());
        // A source comes back ending with a line feed (an empty one as one).
        std::vector<ModuleSource> want = s.modules;
        for (auto& m : want)
            if (m.source.empty()) m.source = "\n";
        ASSERT_EQ(back.modules, want) << s.to_module_file();
        // And what was read writes out the same again.
        EXPECT_EQ(back.to_module_file(), s.to_module_file());
    }
}

TEST(ModuleFile, LineBreaksInANameBecomeBlanks) {
    Scripts s;
    // A marker occupies one line, so a line feed inside the name would push the rest of the name
    // into the module's source. The name is changed for good: it reads back with a blank in that
    // place.
    s.modules = {{"two\nlines", "pass\n"}};
    Scripts back;
    back.load_from_file_text(s.to_module_file());
    EXPECT_EQ(back.modules, (std::vector<ModuleSource>{{"two lines", "pass\n"}}));
}

// ---- unsaved module text ----

// What closing a document would lose of its modules: text that no module
// file holds as it stands, whether typed into new modules or into loaded ones.
TEST(UnsavedModules, TextThatNoModuleFileHolds) {
    // Both loaded modules have text, so the cases can alter either one. They address Tools as
    // modules[0] and Note as modules[1], which ties them to the order here.
    const std::string file =
        "# Ledgra modules v1\n#>>> module: Tools\ndef f():\n    return 1\n"
        "#>>> module: Note\n# kept\n";
    struct Case {
        const char* name;
        bool loaded;  // the modules read from `file` first
        // A plain function pointer is enough because the lambdas capture nothing; each one changes
        // only the Scripts it is handed.
        void (*change)(Scripts&);
        bool unsaved;
    };
    const Case cases[] = {
        {"a new document", false, [](Scripts&) {}, false},
        {"the editor's empty first module", false,
         [](Scripts& s) {
             s.modules = {{"Module1", ""}};
         },
         false},
        {"code typed into it", false,
         [](Scripts& s) {
             s.modules = {{"Module1", "x"}};
         },
         true},
        {"typed, then deleted again", false,
         [](Scripts& s) {
             s.modules = {{"Module1", "x"}};
             s.modules[0].source.clear();
         },
         false},
        {"as loaded", true, [](Scripts&) {}, false},
        {"loaded and compiled, run", true, [](Scripts& s) { s.recompile(); }, false},
        {"a line typed into a loaded module", true,
         [](Scripts& s) { s.modules[0].source += "x = 2\n"; }, true},
        {"typed and taken out again", true,
         [](Scripts& s) {
             // Adding a character and removing it restores the loaded text, and the answer is
             // again "nothing unsaved". The result depends on the text as it stands, not on
             // whether an edit ever took place.
             s.modules[1].source += "#";
             s.modules[1].source.pop_back();
         },
         false},
        {"all of a loaded module's text deleted", true,
         [](Scripts& s) { s.modules[1].source.clear(); }, true},
        {"an empty new module beside the loaded ones", true,
         [](Scripts& s) {
             // An empty module that no file knows has nothing to lose, whereas clearing a loaded
             // module, as in the case above, does count, because its text then differs from what
             // the file holds.
             s.modules.push_back({"Module3", ""});
         },
         false},
        {"a new module with text", true,
         [](Scripts& s) {
             s.modules.push_back({"Module3", "y = 1"});
         },
         true},
        {"loaded over typed text", false,
         [](Scripts& s) {
             s.modules = {{"Module1", "typed"}};
             s.load_from_file_text("#>>> module: Other\nz = 3\n");
         },
         false},
        {"a plain script loaded", false, [](Scripts& s) { s.load_from_file_text("print(1)"); },
         false},
        {"a blank file loaded over typed text", false,
         [](Scripts& s) {
             s.modules = {{"Module1", "typed"}};
             s.load_from_file_text("\n");
         },
         false},
    };
    for (const Case& c : cases) {
        Scripts s;
        // Loading has to come before the change, since it replaces the module list and would wipe
        // out the edit under test.
        if (c.loaded) s.load_from_file_text(file);
        c.change(s);
        EXPECT_EQ(s.unsaved(), c.unsaved) << c.name;
    }
}

// ---- values ----

TEST(Values, FormulaValuesAsScriptValues) {
    struct Case {
        Value in;
        PyValue want;
    };
    // Whole numbers arrive as integers only up to a certain size: -9.006e15 still does, while
    // 9.007e15 stays floating although it lies just below 2^53 = 9,007,199,254,740,992. An error
    // value reaches the script as ordinary text such as "#N/A".
    const std::vector<Case> cases{
        {Value(), PyValue()},
        {Value::num(3), PyValue::integer(3)},
        {Value::num(-9.006e15), PyValue::integer(-9'006'000'000'000'000)},
        {Value::num(9.007e15), PyValue::floating(9.007e15)},
        {Value::num(3.5), PyValue::floating(3.5)},
        {Value::num(1e16), PyValue::floating(1e16)},
        {Value::text("hi"), PyValue::str("hi")},
        {Value::err("#N/A"), PyValue::str("#N/A")},
        {Value::boolean(true), PyValue::boolean(true)},
    };
    for (const auto& c : cases) EXPECT_EQ(value_to_py(c.in), c.want) << c.in.str();
}

// Repeats by bytes, so s may be one multi-byte character: a four-byte character with n = 10 gives
// 40 bytes but 10 characters.
std::string repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Values, ScriptResultsAsFormulaValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        PyValue in;
        Value want;
    };
    // Results that a cell cannot hold turn into errors: infinities and NaN become "#NUM!", lists
    // and overlong texts "#VALUE!". The text limit is tried exactly at kMaxTextChars and one above
    // it, with characters of one, two and four bytes, so that a check on byte length would fail
    // here.
    const std::vector<Case> cases{
        {PyValue(), Value()},
        {PyValue::boolean(false), Value::boolean(false)},
        {PyValue::integer(7), Value::num(7)},
        {PyValue::floating(0.5), Value::num(0.5)},
        {PyValue::floating(inf), Value::err("#NUM!")},
        {PyValue::floating(-inf), Value::err("#NUM!")},
        {PyValue::floating(std::nan("")), Value::err("#NUM!")},
        {PyValue::str("s"), Value::text("s")},
        {PyValue::str(std::string(sheet_model::value::kMaxTextChars, 'x')),
         Value::text(std::string(sheet_model::value::kMaxTextChars, 'x'))},
        {PyValue::str(std::string(sheet_model::value::kMaxTextChars + 1, 'x')),
         Value::err("#VALUE!")},
        // Counted in characters: four bytes each fit, one more does not.
        {PyValue::str(repeat("\xF0\x9F\x98\x80", sheet_model::value::kMaxTextChars)),
         Value::text(repeat("\xF0\x9F\x98\x80", sheet_model::value::kMaxTextChars))},
        {PyValue::str(repeat("\xF0\x9F\x98\x80", sheet_model::value::kMaxTextChars + 1)),
         Value::err("#VALUE!")},
        {PyValue::str(repeat("\xC3\xA9", sheet_model::value::kMaxTextChars + 1)),
         Value::err("#VALUE!")},
        {PyValue::str(std::string(50'000'000, 'x')), Value::err("#VALUE!")},
        {PyValue::list({PyValue::integer(1)}), Value::err("#VALUE!")},
    };
    for (const auto& c : cases) EXPECT_EQ(py_to_value(c.in), c.want) << c.in.text();
}

// ---- calls from formulas ----

TEST(ScriptCalls, PyFunction) {
    Scripts s = compiled({{"M", "def twice(v):\n    return v * 2\n"}});
    const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled);
    struct Case {
        std::vector<FnArg> args;
        Value want;
    };
    // The first argument is the expression and the others are bound to a, b, c and so on, and
    // together to the list args. A range of one row or one column arrives as a flat list, a larger
    // block as a list of rows: 2 rows of 2 cells give 2 * 10 + 2 = 22. Even a single-cell range is
    // a list, so returning it gives "#VALUE!". With 27 values from 0 to 26, z is the 26th, 25; the
    // last has no letter.
    const std::vector<Case> cases{
        {{text("a+b"), num(1), num(2)}, Value::num(3)},
        {{text("args")}, Value::err("#VALUE!")},
        {{text("1/0")}, Value::err("#PY!")},
        {{}, Value::err("#VALUE!")},
        {{range({{Value::text("a")}})}, Value::err("#VALUE!")},
        {{text("sum(a)"), range({{Value::num(1)}, {Value::num(2)}, {Value::num(4)}})},
         Value::num(7)},
        {{text("len(a) * 10 + len(a[1])"),
          range({{Value::num(1), Value::num(2)}, {Value::num(3), Value::num(4)}})},
         Value::num(22)},
        {{text("len(a)"), range({{Value::num(1), Value::num(2), Value::num(3)}})}, Value::num(3)},
        {{text("a"), range({{Value::num(5)}})}, Value::err("#VALUE!")},
        {{text("str(a) + str(b)"), num(3), num(3.5)}, Value::text("33.5")},
        {{text("twice(a)"), num(4)}, Value::num(8)},
        {{FnArg{Value::num(0.25)}}, Value::num(0.25)},
        {{FnArg{Value::boolean(true)}}, Value::boolean(true)},
        {{FnArg{Value()}}, Value()},
        {{text("float('inf')")}, Value::err("#NUM!")},
        {{text("2.0 ** 5000")}, Value::err("#NUM!")},
        {{text("float('nan')")}, Value::err("#NUM!")},
        {{text("z"), num(0),  num(1),  num(2),  num(3),  num(4),  num(5),
          num(6),    num(7),  num(8),  num(9),  num(10), num(11), num(12),
          num(13),   num(14), num(15), num(16), num(17), num(18), num(19),
          num(20),   num(21), num(22), num(23), num(24), num(25), num(26)},
         Value::num(25)},
        {{text("len(args)"), num(1), text("x")}, Value::num(2)},
        {{text("'x' * 40000")}, Value::err("#VALUE!")},
    };
    // The whole table runs under three spellings, because the built-in name has to match without
    // regard to case just like module functions.
    for (const auto& name : {"PY", "py", "Py"}) {
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(host.call(name, cases[i].args), cases[i].want) << name << " case " << i;
    }
}

TEST(ScriptCalls, ModuleFunctions) {
    Scripts s = compiled({{"M",
                           "def double(x):\n    return x * 2\n"
                           "def nothing():\n    return None\n"
                           "def broken():\n    return 1 / 0\n"
                           "def pair():\n    return [1, 2]\n"
                           "def py():\n    return 5\n"}});
    const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled);
    EXPECT_EQ(host.call("DOUBLE", {num(21)}), Value::num(42));
    EXPECT_EQ(host.call("double", {num(21)}), Value::num(42));
    // None becomes the empty value, which is a real result and not the same as std::nullopt, the
    // answer for a function that the host does not know.
    EXPECT_EQ(host.call("NOTHING", {}), Value());
    // Two kinds of failure stay apart: an error raised while the script runs shows "#PY!", while a
    // script that finishes with a list, which has no cell form, shows "#VALUE!".
    EXPECT_EQ(host.call("BROKEN", {}), Value::err("#PY!"));
    EXPECT_EQ(host.call("PAIR", {}), Value::err("#VALUE!"));
    EXPECT_EQ(host.call("DOUBLE", {}), Value::err("#PY!"));  // wrong argument count
    EXPECT_EQ(host.call("MISSING", {}), std::nullopt);
    // PY is the expression function, whatever the module defines.
    EXPECT_EQ(host.call("PY", {text("2")}), Value::num(2));
}

TEST(ScriptCalls, WithoutACompiledModuleNothingIsKnown) {
    const SheetFns host({}, {"Sheet1"}, {}, nullptr);
    // With a null module even the built-in PY is unknown, so the caller gets no value at all
    // rather than an error value.
    EXPECT_EQ(host.call("PY", {text("1")}), std::nullopt);
    EXPECT_EQ(host.call("DOUBLE", {num(1)}), std::nullopt);
}

// A runaway script ends at its step budget; once enough calls of one
// recalculation have ended that way, further calls fail without running,
// and the host says so. A script that finishes within its steps always
// gives its result, however many calls come before it and however long
// they take.
TEST(ScriptCalls, RunawayScriptsAreCutByStepsNotTime) {
    Scripts s = compiled({{"M",
                           "def spin():\n    while True:\n        pass\n"
                           "def work(n):\n    t = 0\n    for i in range(n):\n        t = t + i\n"
                           "    return t\n"}});
    // A call may take 10,000 steps, and two runaway calls are tolerated before the host starts
    // refusing.
    const RunLimits limits{10'000, 2};
    const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled, limits);
    // Each call adds 0 to 1,999, giving 1999 * 2000 / 2 = 1,999,000. The 200 calls loop 400,000
    // times in all, far past 10,000, so the step limit has to apply to each call separately.
    for (int k = 0; k < 200; ++k) EXPECT_EQ(host.call("WORK", {num(2'000)}), Value::num(1999000));
    EXPECT_FALSE(host.refused_calls());
    EXPECT_EQ(host.call("SPIN", {}), Value::err("#PY!"));
    // A script error of its own is no runaway.
    EXPECT_EQ(host.call("PY", {text("1 / 0")}), Value::err("#PY!"));
    EXPECT_EQ(host.call("PY", {text("1 + 1")}), Value::num(2));
    EXPECT_FALSE(host.refused_calls());
    // This is the second runaway and uses up the allowance. The trivial expression after it worked
    // before and now shows "#PY!" without being run.
    EXPECT_EQ(host.call("SPIN", {}), Value::err("#PY!"));
    EXPECT_EQ(host.call("PY", {text("1 + 1")}), Value::err("#PY!"));
    EXPECT_TRUE(host.refused_calls());

    // The count of runaways belongs to the host, not to the compiled module: a new host over the
    // same module starts from zero.
    const SheetFns fresh({}, {"Sheet1"}, {}, &*s.compiled, limits);
    EXPECT_EQ(fresh.call("SPIN", {}), Value::err("#PY!"));
    EXPECT_EQ(fresh.call("PY", {text("1 + 1")}), Value::num(2));
    EXPECT_FALSE(fresh.refused_calls());
}

// A call made from a cell fails at once, before building anything, when it
// would make a text or list beyond the sizes such a call may make; it shows
// "#VALUE!", as a text too long for a cell does, and is no runaway. Under the
// sizes a script gives what it always gave; values made by the module's own
// code under the larger limits of modules are read, not rebuilt.
TEST(ScriptCalls, HugeValuesFailAtOnceAsValueErrors) {
    Scripts s = compiled({{"M",
                           "big = 'x' * 5000000\n"
                           "made = len('y' * 20000000)\n"
                           "def grow(n):\n    return 'ab' * n\n"}});
    ASSERT_TRUE(s.compiled) << s.error.value_or("");
    // The step limit is set high so that the failures below come from the size of values and not
    // from running out of steps.
    const RunLimits limits{10'000'000, 2};
    const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled, limits);
    const Value value_error = Value::err("#VALUE!");
    // The limits apply to making a value, not just to returning it, so len('x' * 99999999) fails
    // although its result is a small number. The text of range(100000) is written out as a list:
    // 488,890 digits, 199,998 characters of separators and 2 brackets give 688,890. The variable
    // big can be measured, but returning it exceeds what a cell holds.
    const std::vector<std::pair<std::vector<FnArg>, Value>> cases{
        {{text("'x' * 99999999")}, value_error},
        {{text("len('x' * 99999999)")}, value_error},
        {{text("len('x' * 100000)")}, Value::num(100'000)},
        {{text("'x' * 100000")}, value_error},  // over the cell's limit
        {{text("len(big + big)")}, value_error},
        {{text("str(range(1000000))")}, value_error},
        {{text("len(str(range(100000)))")}, Value::num(688'890)},
        {{text("[0] * 2000000")}, value_error},
        {{text("len([0] * 1000000)")}, Value::num(1'000'000)},
        {{text("len(range(2000000))")}, value_error},
        {{text("big")}, value_error},
        {{text("len(big)")}, Value::num(5'000'000)},
        {{text("made")}, Value::num(20'000'000)},
    };
    // Each round has nine calls that end in "#VALUE!", 27 in total. If they counted as runaways,
    // the allowance of two would be used up in the first round and the later calls would show
    // "#PY!".
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(host.call("PY", cases[i].first), cases[i].second) << "case " << i;
        EXPECT_EQ(host.call("GROW", {num(3'000'000)}), value_error);
        EXPECT_EQ(host.call("GROW", {num(3)}), Value::text("ababab"));
    }
    EXPECT_FALSE(host.refused_calls());
}

// All calls of one recalculation share one budget of steps and bytes made,
// spent in the order the calls come. Calls fit until one would pass it: that
// one and every later one show "#PY!", as runaway ones do, and the host says
// the budget ran out. Work counted as kept from before is spent already. A
// call making more in all than one call may, though each of its values is
// within the limits, shows "#VALUE!" and leaves the budget to the others.
TEST(ScriptCalls, OneRecalculationSharesOneBudget) {
    Scripts s = compiled({{"M",
                           "def work(n):\n    t = 0\n    for i in range(n):\n        t = t + i\n"
                           "    return t\n"}});
    ASSERT_TRUE(s.compiled) << s.error.value_or("");
    // What one call costs, measured by the host itself.
    const std::vector<FnArg> work_args{num(1'000)};
    const Value worked = Value::num(499'500);
    // The probe runs under default limits and reports the steps of its single call. Deriving the
    // limits below from that figure keeps the test valid if the step cost of the loop changes.
    const SheetFns probe({}, {"Sheet1"}, {}, &*s.compiled);
    ASSERT_EQ(probe.call("WORK", work_args), worked);
    const std::int64_t one_call = probe.work().steps;
    ASSERT_GT(one_call, 1'000);

    const FnArg make = text("len('x' * 400000)");  // 400,000 bytes made
    // Each string of 300,000 bytes fits, but five of them make 1,500,000, more than the 1,000,000
    // that one call may make in the scenario using this.
    const FnArg many = text("t = []\nfor i in range(5):\n    t = t + ['x' * 300000]\nlen(t)");
    const Value ran_out = Value::err("#PY!");
    struct Call {
        std::string name;
        std::vector<FnArg> args;
        Value want;
    };
    struct Scenario {
        std::string what;
        RunLimits limits;
        // The work already spent before the host's first call, in the order steps, bytes,
        // runaways.
        ScriptWork kept;
        std::vector<Call> calls;
        bool refused;
    };
    RunLimits steps;
    // Room for three and a half calls: three fit and the fourth would pass the limit. The small
    // expression after it is refused as well, even though about half a call's steps were left.
    steps.steps_per_recalc = 3 * one_call + one_call / 2;
    RunLimits bytes;
    bytes.bytes_per_call = 1'000'000;
    // Two calls of 400,000 bytes come to 800,000 and fit; a third would reach 1,200,000. A later
    // call that needs mostly steps is refused too, since running out of either one closes the
    // budget for both.
    bytes.bytes_per_recalc = 1'000'000;
    RunLimits per_call = bytes;
    // Raising only the shared limit lets one call fail on its own allowance while enough remains
    // for the calls after it.
    per_call.bytes_per_recalc = 3'000'000;
    // The kept amounts are chosen so that the first call already fails: three calls' steps leave
    // half a call, and 700,000 kept bytes plus 400,000 make 1,100,000, over the limit of
    // 1,000,000.
    const std::vector<Scenario> scenarios{
        {"steps",
         steps,
         {},
         {{"WORK", work_args, worked},
          {"WORK", work_args, worked},
          {"WORK", work_args, worked},
          {"WORK", work_args, ran_out},
          {"PY", {text("1 + 1")}, ran_out}},
         true},
        {"bytes",
         bytes,
         {},
         {{"PY", {make}, Value::num(400'000)},
          {"PY", {make}, Value::num(400'000)},
          {"PY", {make}, ran_out},
          {"WORK", work_args, ran_out}},
         true},
        // What the failing call made is spent all the same.
        {"too much in one call",
         per_call,
         {},
         {{"PY", {many}, Value::err("#VALUE!")},
          {"PY", {text("len(range(3))")}, Value::num(3)},
          {"PY", {make}, Value::num(400'000)}},
         false},
        {"kept steps", steps, {3 * one_call, 0, 0}, {{"WORK", work_args, ran_out}}, true},
        {"kept bytes", bytes, {0, 700'000, 0}, {{"PY", {make}, ran_out}}, true},
        {"kept runaways", {}, {0, 0, 4}, {{"PY", {text("1")}, ran_out}}, true},
        {"under the defaults", {}, {}, {{"WORK", work_args, worked}, {"PY", {make}, Value::num(400'000)}},
         false},
    };
    for (const auto& sc : scenarios) {
        const SheetFns host({}, {"Sheet1"}, {}, &*s.compiled, sc.limits, sc.kept);
        for (size_t i = 0; i < sc.calls.size(); ++i)
            EXPECT_EQ(host.call(sc.calls[i].name, sc.calls[i].args), sc.calls[i].want)
                << sc.what << ", call " << i;
        EXPECT_EQ(host.refused_calls(), sc.refused) << sc.what;
        // work() reports only what this host spent, so the kept part is added before comparing.
        // The sum must stay within the limit even after a refusal, which means a call cannot
        // overdraw the budget.
        EXPECT_LE(host.work().steps + sc.kept.steps, sc.limits.steps_per_recalc) << sc.what;
        EXPECT_LE(host.work().bytes + sc.kept.bytes, sc.limits.bytes_per_recalc) << sc.what;
    }
}

// ---- names ----

// Sales over A1:C10 with a header row and a totals row, "Amount" in C1.
sheet_model::Workbook sales_workbook(bool header, bool totals) {
    sheet_model::Workbook wb;
    wb.sheets.emplace_back("Data");
    // A new workbook already has one sheet, so the added one is at index 1.
    auto& sheet = wb.sheets[1];
    sheet.set_value({0, 0}, CellValue::text("Region"));
    // A number as header is deliberate: it does not name its column, which then gets a generated
    // name. The blanks around "Amount" show that header text is trimmed.
    sheet.set_value({0, 1}, CellValue::number(2024));
    sheet.set_value({0, 2}, CellValue::text("  Amount "));
    sheet_model::Table t;
    t.name = "Sales";
    t.start = {0, 0};
    t.end = {9, 2};
    t.header_row = header;
    t.totals_row = totals;
    sheet.tables.push_back(t);
    return wb;
}

TEST(Names, TableColumns) {
    struct Case {
        bool header;
        bool totals;
        std::string name;
        std::optional<NameTarget> want;
    };
    // Rows 1 to 8 of the third column: row 0 is the header and row 9 the totals, and neither
    // belongs to the data a column name stands for.
    const NameTarget amount{"Data", {1, 2}, {8, 2}};
    // Case and blanks inside the brackets are ignored, but a blank before the bracket, a missing
    // table name or an empty column name resolves to nothing. Without a header row the columns
    // answer only to generated names such as Column3, and the data then starts at row 0.
    const std::vector<Case> cases{
        {true, true, "Sales[Amount]", amount},
        {true, true, "SALES[ amount ]", amount},
        {true, true, "sales[AMOUNT]", amount},
        {true, true, "Sales [Amount]", std::nullopt},
        {true, true, "[Amount]", std::nullopt},
        {true, true, "Sales[]", std::nullopt},
        {true, true, "Sales[  ]", std::nullopt},
        {true, true, "Sales[[Amount]]", std::nullopt},
        {true, true, "Sales[Column2]", NameTarget{"Data", {1, 1}, {8, 1}}},  // a number header
        {true, true, "Sales[Region]", NameTarget{"Data", {1, 0}, {8, 0}}},
        {true, true, "Other[Amount]", std::nullopt},
        {false, false, "Sales[Column3]", NameTarget{"Data", {0, 2}, {9, 2}}},
        {false, true, "Sales[Column3]", NameTarget{"Data", {0, 2}, {8, 2}}},
        {false, true, "Sales[Amount]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto wb = sales_workbook(c.header, c.totals);
        // Name lookup needs no compiled module, so the host is built with a null one.
        const SheetFns host(wb.names, {"Sheet1", "Data"}, table_specs(wb), nullptr);
        const auto got = host.resolve_name(c.name);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->sheet, c.want->sheet) << c.name;
        EXPECT_EQ(got->start, c.want->start) << c.name;
        EXPECT_EQ(got->end, c.want->end) << c.name;
    }
}

TEST(Names, HeaderCellsThatAreNoTextGetGeneratedNames) {
    auto wb = sales_workbook(true, false);
    // The formula's stored result is the text "Amount", yet the column becomes Column3: only text
    // entered directly in the header cell names a column.
    wb.sheets[1].set_value({0, 2}, CellValue::formula("\"Amount\"", CellValue::text("Amount")));
    EXPECT_EQ(table_specs(wb)[0].columns,
              (std::vector<std::string>{"Region", "Column2", "Column3"}));
}

// A table read from a file answers to the names the file gave its columns
// while their header cells show what they did then.
TEST(Names, TableColumnsKeepTheNamesAFileGaveThem) {
    auto wb = sales_workbook(true, false);
    auto& sheet = wb.sheets[1];
    // Each pair holds the name from the file and the text its header cell showed at that time. The
    // second text must match the cell exactly, blanks included, for the name to stay in use.
    sheet.tables[0].column_names = {
        {"Region", "Region"}, {"2024", "2024"}, {" Amount ", "  Amount "}};
    // The host and the table specs are rebuilt on each call, so a change to a header cell between
    // two lookups is seen.
    const auto resolves = [&](const char* name) {
        const SheetFns host(wb.names, {"Sheet1", "Data"}, table_specs(wb), nullptr);
        const auto got = host.resolve_name(name);
        return got ? std::optional<uint32_t>(got->start.col) : std::nullopt;
    };
    EXPECT_EQ(resolves("Sales[2024]"), 1u);
    EXPECT_EQ(resolves("Sales[Column2]"), std::nullopt);
    EXPECT_EQ(resolves("Sales[Amount]"), 2u);
    // Typed over, the header cell names its column again.
    sheet.set_value({0, 1}, CellValue::text("Y24"));
    EXPECT_EQ(resolves("Sales[Y24]"), 1u);
    EXPECT_EQ(resolves("Sales[2024]"), std::nullopt);
}

TEST(Names, ATableWithoutDataRowsResolvesNothing) {
    auto wb = sales_workbook(true, true);
    // With the table ending at row 1, the header and totals rows take up both of its rows. The
    // data would start at row 1 and end at row 0, so there is no range to return.
    wb.sheets[1].tables[0].end = {1, 2};
    const SheetFns host(wb.names, {"Sheet1", "Data"}, table_specs(wb), nullptr);
    EXPECT_FALSE(host.resolve_name("Sales[Amount]"));
}

TEST(Names, DefinedNames) {
    sheet_model::Workbook wb;
    ASSERT_TRUE(wb.define_name("MyRange", 0, {0, 0}, {2, 1}));
    ASSERT_TRUE(wb.define_name("Gone", 0, {0, 0}, {0, 0}));
    // The name is entered as "Gone" but stored under its upper-case key, which is how lookups in
    // any case find it. Sheet index 5 lies beyond the single sheet name given to the host, so the
    // name exists but cannot be resolved.
    wb.names.at("GONE").sheet = 5;
    const SheetFns host(wb.names, {"Sheet1"}, {}, nullptr);
    for (const auto* name : {"MyRange", "myrange", "MYRANGE"}) {
        const auto got = host.resolve_name(name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(got->sheet, "Sheet1");
        EXPECT_EQ(got->start, (Coord{0, 0}));
        EXPECT_EQ(got->end, (Coord{2, 1}));
    }
    EXPECT_FALSE(host.resolve_name("Gone"));
    EXPECT_FALSE(host.resolve_name("Other"));
}

}  // namespace
}  // namespace app::script
