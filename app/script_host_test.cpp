// The module editor's commands on the application object: Run with its
// cell access, one undo step and failures that change nothing; Load… and
// Save… of module files through the file dialogs (a stub zenity first on
// PATH, or scripted answers); and the frame step that shows the editor and
// carries out its result.
#include "app/script_host.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/app.hpp"
#include "app/test_driver.hpp"
#include "app/test_platform.hpp"
#include "formula/formula.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using pyengine::value::PyValue;
using sheet_model::Coord;
using sheet_model::value::CellValue;
using testing::FakePlatform;
using testing::StubZenity;
using testing::TempDir;

// An application on the fake platform. `platform` points into the object that `app` owns, so it
// stays valid just as long as `app` keeps that object, and a copied fixture would still point at
// the first one's platform.
struct TestApp {
    App app = testing::test_app();
    // Members are initialised in declaration order, so `app` must stay declared before this line.
    // The reference cast throws std::bad_cast when the platform is of another type, instead of
    // leaving a null pointer for the tests to trip over.
    FakePlatform* platform = &dynamic_cast<FakePlatform&>(*app.platform);

    Document& doc() { return app.doc(); }
    sheet_model::Sheet& sheet(std::size_t i = 0) { return doc().workbook.sheets[i]; }
    // Replaces the modules by one module with this source.
    void source(std::string text) { doc().scripts.modules = {{"Module1", std::move(text)}}; }
    // Collects the texts of the message boxes so far and checks their title on the way. The list
    // on the platform is not emptied, so a later call returns the earlier errors again, in order.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& m : platform->messages) {
            EXPECT_EQ(m.title, "Ledgra");
            out.push_back(m.text);
        }
        return out;
    }
};

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before the caller opens or resizes it. Binary mode writes them without line-end
// translation.
void spit(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// ---- Run ----

TEST(ScriptRun, WritesAreOneUndoStepAndUndoRestoresEveryCell) {
    TestApp t;
    t.doc().workbook.insert_sheet(1, sheet_model::Sheet("Data"));
    t.sheet().set_value({0, 0}, CellValue::number(5));
    t.sheet().set_value({2, 0}, CellValue::formula("A1*2"));
    sheet_model::format::CellFormat bold;
    bold.bold = true;
    t.sheet().set_format({1, 1}, bold);
    // Recalculating first puts the result 10 (5 * 2) into the formula cell, so that the copy taken
    // next also covers cached results.
    t.doc().recalc();
    const sheet_model::Workbook before = t.doc().workbook;

    // Five writes to four cells on two sheets. A1 becomes 5 + 1 = 6, and "data!D4" has to find the
    // sheet named "Data" although the case differs.
    t.source(
        "def main():\n"
        "    set_cell(\"A1\", get_cell(\"A1\") + 1)\n"
        "    set_cell(\"B2\", 42)\n"
        "    set_cell(\"Data!C3\", \"text\")\n"
        "    set_cell(\"data!D4\", True)\n"
        "    set_cell(\"B2\", 43)\n");
    t.app.run_modules();

    EXPECT_EQ(t.sheet().value({0, 0}), CellValue::number(6));
    EXPECT_EQ(t.sheet().value({1, 1}), CellValue::number(43));  // the later write wins
    EXPECT_TRUE(t.sheet().format({1, 1}).bold);                 // the format stays
    // The formula cell was not written by `main`; its new result 12 (6 * 2) shows that the
    // recalculation after the writes saw the new A1.
    EXPECT_EQ(t.sheet().value({2, 0}), CellValue::formula("A1*2", CellValue::number(12)));
    EXPECT_EQ(t.sheet(1).value({2, 2}), CellValue::text("text"));
    EXPECT_EQ(t.sheet(1).value({3, 3}), CellValue::boolean(true));
    // All five set_cell calls share one undo entry, so the single undo below has to take back both
    // sheets together.
    EXPECT_EQ(t.doc().history.undo_stack.size(), 1u);
    EXPECT_TRUE(t.doc().modified);

    t.doc().undo();
    // Compares whole workbooks, so the cells that did not exist before, the bold B2 and the
    // formula's old result must all be back, not just the written values.
    EXPECT_EQ(t.doc().workbook, before);
}

// Covers how set_cell matches addresses and which writes it passes over. "Case" and "CASE" differ
// only in case, so they compete for the same normalized sheet name.
TEST(ScriptRun, AddressesAndValues) {
    TestApp t;
    auto& wb = t.doc().workbook;
    wb.sheets[0].name = "It's";
    wb.insert_sheet(1, sheet_model::Sheet("Case"));
    wb.insert_sheet(2, sheet_model::Sheet("CASE"));
    // Makes "Case" the active sheet, so a bare address must land on index 1 and not on the first
    // sheet.
    wb.active_index = 1;
    // Nine writes: three are skipped, the None clears a cell, and five leave a stored value. In
    // the quoted form 'IT''S' the outer quotes go and the doubled apostrophe becomes one, which
    // matches "It's" when case is ignored.
    t.source(
        "def main():\n"
        "    set_cell(\" b2 \", 1)\n"           // bare: the active sheet
        "    set_cell(\"'IT''S'!C3\", 2)\n"     // quoted, doubled apostrophe, any case
        "    set_cell(\"it's ! $D$4\", 3.5)\n"  // unquoted, blanks around the parts
        "    set_cell(\"case!A1\", None)\n"     // two sheets differ in case: the later
        "    set_cell(\"case!A2\", 'x')\n"
        "    set_cell(\"Nowhere!A1\", 9)\n"  // skipped: no such sheet
        "    set_cell(\"A0\", 9)\n"          // skipped: no such cell
        "    set_cell(\"E5\", [1, 2])\n"     // skipped: a list
        "    set_cell(\"F6\", float(\"inf\"))\n");
    // Gives the None write something to remove; without this value the null check on CASE!A1 would
    // pass even if the write did nothing.
    wb.sheets[2].set_value({0, 0}, CellValue::number(7));
    // A failing `main` reports into the open panel, so the panel must exist for the check on
    // `run_error` to mean anything.
    t.app.script_panel.emplace();
    t.app.run_modules();
    // Skipped addresses and values are not script errors: `main` runs to its end and the other
    // writes still reach the workbook.
    EXPECT_EQ(t.app.script_panel->run_error, std::nullopt);
    EXPECT_EQ(t.doc().scripts.error, std::nullopt);

    EXPECT_EQ(wb.sheets[1].value({1, 1}), CellValue::number(1));
    EXPECT_EQ(wb.sheets[0].value({2, 2}), CellValue::number(2));
    EXPECT_EQ(wb.sheets[0].value({3, 3}), CellValue::number(3.5));
    EXPECT_EQ(wb.sheets[2].cell({0, 0}), nullptr);  // None empties the cell
    EXPECT_EQ(wb.sheets[2].value({1, 0}), CellValue::text("x"));
    EXPECT_EQ(wb.sheets[1].cell({4, 4}), nullptr);
    // A number no cell can hold becomes the error a formula would give.
    EXPECT_EQ(wb.sheets[1].value({5, 5}), CellValue::error("#NUM!"));
    std::size_t stored = 0;
    for (const auto& s : wb.sheets) stored += s.cells.size();
    // The five are C3 and D4 on "It's", B2 and F6 on "Case", and A2 on "CASE". A skipped write
    // that landed in some unexpected cell would raise the count.
    EXPECT_EQ(stored, 5u);
}

TEST(ScriptRun, WhatMainReads) {
    TestApp t;
    auto& s = t.sheet();
    s.set_value({0, 0}, CellValue::number(3.0));
    s.set_value({0, 1}, CellValue::number(0.5));
    // Integral, but above the 9.007e15 bound of value_to_py, so it must arrive as a float. The
    // next value, one below 9.007e15 in magnitude, still becomes an int.
    s.set_value({0, 2}, CellValue::number(1e16));
    s.set_value({0, 3}, CellValue::number(-9006999999999999.0));
    s.set_value({0, 4}, CellValue::formula("1+1"));
    s.set_value({0, 5}, CellValue::text("t"));
    s.set_value({0, 6}, CellValue::error("#DIV/0!"));
    s.set_value({0, 7}, CellValue::boolean(false));
    sheet_model::format::CellFormat f;
    f.italic = true;
    s.set_format({0, 8}, f);  // stored, no value
    t.doc().recalc();

    // The snapshot borrows the workbook and reads cells on demand, so it is built after the last
    // change and the recalculation.
    const script_host::CellSnapshot cells(t.doc().workbook);
    // CellSnapshot::read expects a normalized key, with the A1 part in lower case; a raw "A1"
    // would find nothing, so the helper normalizes as the expected keys require.
    const auto read = [&](std::string_view a) { return cells.read(pyengine::host::normalize(a)); };
    EXPECT_EQ(read("A1"), PyValue::integer(3));
    EXPECT_EQ(read("B1"), PyValue::floating(0.5));
    EXPECT_EQ(read("C1"), PyValue::floating(1e16));
    EXPECT_EQ(read("D1"), PyValue::integer(-9006999999999999));
    EXPECT_EQ(read("E1"), PyValue::integer(2));  // the formula's last result
    EXPECT_EQ(read("F1"), PyValue::str("t"));
    EXPECT_EQ(read("G1"), PyValue::str("#DIV/0!"));
    EXPECT_EQ(read("H1"), PyValue::boolean(false));
    // A cell stored for its format alone reads as an empty value, while J1, which is not stored at
    // all, gives no value. The pair keeps these two outcomes apart.
    EXPECT_EQ(read("I1"), PyValue());
    EXPECT_EQ(read("J1"), std::nullopt);
}

// Reading on demand gives what a copy of every cell, keyed as the script
// engine matches addresses, would give.
TEST(ScriptRun, SnapshotReadsAsACopyOfEveryCellWould) {
    // Builds the full key-to-value map that CellSnapshot avoids building, then looks up many
    // spellings in both. The sheet names are picked to strain the key splitting: a clash after
    // normalizing, an inner "!", a non-ASCII letter and literal quotes.
    sheet_model::Workbook wb;
    wb.sheets[0].name = "Sheet1";
    wb.insert_sheet(1, sheet_model::Sheet("It's"));
    wb.insert_sheet(2, sheet_model::Sheet(" SHEET1 "));  // normalizes like Sheet1
    // The key for this sheet has two "!" signs, so the reader must split at the last one;
    // splitting at the first would look for a sheet "a" and a cell "b!a1".
    wb.insert_sheet(3, sheet_model::Sheet("a!b"));
    wb.insert_sheet(4, sheet_model::Sheet("Äb"));
    wb.insert_sheet(5, sheet_model::Sheet("'q'"));
    wb.active_index = 1;
    double n = 0;
    for (auto& sheet : wb.sheets) {
        // Coordinates are row, then column, both from zero: A1, B2, AB42 and XFD1048576, the last
        // cell of a sheet. AB is column 27 because Z is 25 and AA is 26.
        for (const Coord c : {Coord{0, 0}, Coord{1, 1}, Coord{41, 27}, Coord{1048575, 16383}}) {
            // The counter gives each cell its own number, so a value read from the wrong sheet or
            // cell cannot match by chance.
            sheet.set_value(c, CellValue::number(++n));
        }
    }

    // Filled in sheet order with insert_or_assign, so where "Sheet1" and " SHEET1 " yield the same
    // key the later sheet's cell replaces the earlier one, as the index in CellSnapshot does.
    pyengine::host::CellMap copy;
    for (const auto& sheet : wb.sheets) {
        for (const auto& [coord, cell] : sheet.cells) {
            const std::string a1 = sheet_model::coord::to_a1(coord);
            const PyValue v = script::value_to_py(formula::to_eval(cell.value));
            copy.insert_or_assign(pyengine::host::normalize(sheet.name + "!" + a1), v);
            // Compares addresses rather than names, since names can clash after normalizing; the
            // bare keys then come from the active sheet alone.
            if (&sheet == &wb.sheets[wb.active_index]) {
                copy.insert_or_assign(pyengine::host::normalize(a1), v);
            }
        }
    }

    const script_host::CellSnapshot cells(wb);
    std::vector<std::string> addresses;
    // 17 sheet prefixes times 13 cell texts give 221 addresses. The empty prefix makes bare
    // addresses, and "Nope!" and "!" name no sheet of the workbook.
    for (const std::string sheet :
         {"", "Sheet1!", "sheet1!", " SHEET1 !", "It's!", "'It''s'!", "IT'S!", "a!b!", "A!B!",
          "Äb!", "äb!", "ÄB!", "q!", "'q'!", "''q''!", "Nope!", "!"}) {
        // Mixes plain spellings with ones that may not be a cell's own key: "B02" has a leading
        // zero, XFE is one column past the last, and row 0 does not exist.
        for (const std::string cell : {"A1", "a1", "B2", "$B$2", "B02", " b2 ", "AB42", "ab42",
                                       "XFD1048576", "XFE1", "A0", "", "A"}) {
            addresses.push_back(sheet + cell);
        }
    }
    for (const auto& address : addresses) {
        const std::string key = pyengine::host::normalize(address);
        const auto found = copy.find(key);
        const PyValue want = found == copy.end() ? PyValue() : found->second;
        // A missing cell and an empty value count as equal here. That hides nothing, because the
        // stored cells all hold numbers, so a key found on just one side still differs.
        EXPECT_EQ(cells.read(key).value_or(PyValue()), want) << address;
    }
}

TEST(ScriptRun, MainWritingNothingOnlyRecalculates) {
    TestApp t;
    t.source("def f():\n    return 1\n");
    // The formula calls F while the module defines f: function names from cells match with ASCII
    // case ignored.
    t.sheet().set_value({0, 0}, CellValue::formula("F()"));
    // Nothing has been compiled yet, and the result 1 checked next shows that this first
    // recalculation compiles the modules.
    t.doc().recalc();
    ASSERT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(1));

    // Edited but not compiled until Run.
    t.source("def f():\n    return 2\ndef main():\n    x = get_cell(\"A1\")\n");
    // A module that is already compiled is not compiled again by a recalculation, so the cell
    // keeps answering with the old function although the source has changed.
    t.doc().recalc();
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(1));
    // Run compiles first and recalculates afterwards, which takes A1 from 1 to 2. As `main` only
    // reads, there is no edit to undo and the document does not count as modified.
    t.app.run_modules();
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(2));
    EXPECT_TRUE(t.doc().history.undo_stack.empty());
    EXPECT_FALSE(t.doc().modified);

    // Without main: recompiled and recalculated as well.
    t.source("def f():\n    return 3\n");
    t.app.run_modules();
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(3));
    EXPECT_FALSE(t.doc().modified);
}

// The cell gets a good result before the source is broken, so the test can tell a result that was
// kept from one computed without a compiled module.
TEST(ScriptRun, CompileErrorRunsNothing) {
    TestApp t;
    t.source("def f():\n    return 1\n");
    t.sheet().set_value({0, 0}, CellValue::formula("F()"));
    t.doc().recalc();
    t.app.script_panel.emplace();
    t.source("def main(:\n    set_cell(\"B1\", 1)\n");
    // The failed compile drops the module compiled before. A recalculation at this point would
    // turn F() into "#NAME?", which is why Run has to stop before that step.
    t.app.run_modules();
    ASSERT_TRUE(t.doc().scripts.error);
    EXPECT_TRUE(t.doc().scripts.error->starts_with("SyntaxError: "));
    // Compile errors belong to `scripts.error`; `run_error` is for a `main` that started and
    // failed.
    EXPECT_FALSE(t.app.script_panel->run_error);
    EXPECT_EQ(t.sheet().cell({0, 1}), nullptr);
    // Not recalculated: the formula keeps its result from before.
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(1));
    EXPECT_TRUE(t.errors().empty());
}

// Run keeps the interpreter's own size limits, larger than those of a call
// made from a cell: main makes a text a cell call may not, while the same
// expression in a cell gives "#VALUE!" at once.
TEST(ScriptRun, MainKeepsTheLargerSizeLimitsOfModules) {
    TestApp t;
    // Ten million characters pass the 4,000,000 bytes that RunLimits allows a text made by a cell
    // call, yet stay under the interpreter's own limit. The same length is used in `main` below,
    // so only the caller differs.
    t.sheet().set_value({0, 0}, CellValue::formula("PY(\"len('x' * 10000000)\")"));
    t.source("def main():\n    set_cell(\"B1\", len('x' * 10000000))\n");
    t.app.run_modules();
    EXPECT_EQ(t.sheet().value({0, 1}), CellValue::number(10'000'000));
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::error("#VALUE!"));
}

// A failing main, runaway ones included, ends at the interpreter's limits:
// no cell changes, no undo step, and its error goes to the status line.
TEST(ScriptRun, FailingMainChangesNothing) {
    // `body` is the indented text put below "def main():", and `error` is the start of the
    // expected message, as its remaining words are not fixed by this test.
    struct Case {
        const char* body;
        const char* error;
    };
    // The first three cases write A1 before they fail and the fourth writes until it hits the
    // limit on writes, so writes are already collected when the run ends and must be dropped.
    const Case cases[] = {
        {"    set_cell(\"A1\", 1)\n    return 1 / 0\n", "ZeroDivisionError: "},
        {"    set_cell(\"A1\", 1)\n    while True:\n        pass\n",
         "RuntimeError: script ran too long (step limit exceeded)"},
        {"    set_cell(\"A1\", 1)\n    s = 'x' * 200000000\n", "RuntimeError: result too large"},
        {"    i = 0\n    while True:\n        set_cell(\"A1\", i)\n        i = i + 1\n",
         "RuntimeError: too many cell writes"},
        {"    return main()\n", "RecursionError: "},
    };
    for (const auto& c : cases) {
        // A new application per case, so that no undo step, error or compiled module carries over
        // from the case before.
        TestApp t;
        // -1 is a value none of the scripts writes: they write 1 or count up from 0, so a write
        // that slipped through would show.
        t.sheet().set_value({0, 0}, CellValue::number(-1));
        t.app.script_panel.emplace();
        // An old message is planted so that the check below proves the failing run replaced it.
        t.app.script_panel->run_error = "from before";
        t.source(std::string("def main():\n") + c.body);
        t.app.run_modules();
        EXPECT_EQ(t.sheet().value({0, 0}), CellValue::number(-1)) << c.body;
        EXPECT_EQ(t.sheet().cells.size(), 1u);
        EXPECT_TRUE(t.doc().history.undo_stack.empty());
        EXPECT_FALSE(t.doc().modified);
        ASSERT_TRUE(t.app.script_panel->run_error) << c.body;
        EXPECT_TRUE(t.app.script_panel->run_error->starts_with(c.error))
            << *t.app.script_panel->run_error;
        EXPECT_TRUE(t.errors().empty());
        // The access to cells is installed just for the run of `main`; it has to be taken down
        // when `main` fails as well, or later script calls could still reach it.
        EXPECT_FALSE(pyengine::host::active());

        // The next Run that succeeds clears it.
        t.source("def main():\n    pass\n");
        t.app.run_modules();
        EXPECT_FALSE(t.app.script_panel->run_error);
    }
}

// ---- module files ----

TEST(ModuleFiles, SavedAndLoadedBackIdentical) {
    StubZenity zenity;
    TempDir dir("modfiles");
    TestApp t;
    // Sends the file dialogs to the stub program instead of the scripted answers, so the real
    // command-line arguments can be checked.
    t.platform->use_zenity = true;
    // The sources test the file format: the second holds a line that looks like a marker and must
    // be escaped, and the last ends in several line feeds that must survive. One name contains
    // non-ASCII letters.
    t.doc().scripts.modules = {
        {"Module1", "def main():\n    set_cell(\"B2\", 42)\n"},
        {"Helpers — ü", "x = 'naïve'\n#>>> module: not a marker\n\n"},
        {"Last", "def f():\n    return 1\n\n\n"},
    };
    // Kept as a copy to compare with what a second application reads back.
    const auto modules = t.doc().scripts.modules;
    ASSERT_TRUE(t.doc().scripts.unsaved());

    zenity.choose(dir.path() / "mine.txt");  // another extension is replaced
    t.app.save_modules();
    EXPECT_TRUE(t.errors().empty());
    EXPECT_FALSE(t.doc().scripts.unsaved());  // the file holds them
    const auto args = zenity.args();
    EXPECT_NE(std::ranges::find(args, "--save"), args.end());
    EXPECT_NE(std::ranges::find(args, "--filename=modules.ledmod"), args.end());
    // Matches the filter's name up to the " | " separator and leaves the patterns after it
    // unchecked.
    const auto has_filter = [](const std::vector<std::string>& args, std::string_view name) {
        return std::ranges::any_of(args, [&](const std::string& a) {
            return a.starts_with("--file-filter=" + std::string(name) + " | ");
        });
    };
    EXPECT_TRUE(has_filter(args, "Ledgra Modules"));
    EXPECT_FALSE(fs::exists(dir.path() / "mine.txt"));
    const fs::path saved = dir.path() / "mine.ledmod";
    EXPECT_EQ(testing::read_file(saved), t.doc().scripts.to_module_file());
    EXPECT_TRUE(
        testing::read_file(saved).starts_with("# Ledgra modules v1\n#>>> module: Module1\n"));
    // Modules are not part of the workbook, so saving them leaves the document's own modified flag
    // alone.
    EXPECT_FALSE(t.doc().modified);

    TestApp u;
    u.platform->use_zenity = true;
    // The module present before loading must be gone afterwards: loading replaces the list and
    // does not add to it.
    u.doc().scripts.modules = {{"Old", "y = 1"}};
    zenity.choose(saved);
    u.app.load_modules();
    EXPECT_TRUE(u.errors().empty());
    EXPECT_EQ(u.doc().scripts.modules, modules);
    EXPECT_TRUE(u.doc().scripts.compiled);  // recompiled
    EXPECT_FALSE(u.doc().scripts.unsaved());
    EXPECT_EQ(u.doc().scripts.to_module_file(), testing::read_file(saved));
    // Read again after loading; these are the arguments of the open dialog, which offers plain
    // script files next to module files.
    const auto load_args = zenity.args();
    EXPECT_TRUE(has_filter(load_args, "Ledgra Modules"));
    EXPECT_TRUE(has_filter(load_args, "Python"));
    EXPECT_FALSE(u.doc().modified);
    EXPECT_TRUE(u.doc().history.undo_stack.empty());
}

TEST(ModuleFiles, SaveKeepsALedmodPathAndReplacesTheFile) {
    TempDir dir("modsave");
    TestApp t;
    t.source("a = 1\n");
    const fs::path target = dir.path() / "kept.ledmod";
    // Longer than the new text, so a save that overwrote the start without shortening the file
    // would leave a tail and fail the comparison.
    spit(target, "old contents that are longer than the new ones");
    t.platform->save_answers = {std::optional(target)};
    // The target exists, so saving asks one question before it replaces the file, and this answers
    // yes.
    t.platform->answer = true;  // replace it
    t.app.save_modules();
    EXPECT_EQ(t.platform->questions.size(), 1u);
    EXPECT_EQ(testing::read_file(target), t.doc().scripts.to_module_file());
    EXPECT_EQ(t.platform->save_defaults, std::vector<std::string>{"modules.ledmod"});
    // Cancelled: nothing written.
    t.source("b = 2\n");
    // The one scripted answer is used up, so the dialog now counts as cancelled. The source was
    // changed first, which lets the comparison below tell the old file contents from a new write.
    t.app.save_modules();
    EXPECT_NE(testing::read_file(target), t.doc().scripts.to_module_file());
    EXPECT_TRUE(t.errors().empty());
}

TEST(ModuleFiles, PlainScriptLoadsAsOneModule) {
    TempDir dir("modpy");
    TestApp t;
    const std::string text = "def f(x):\n    return x + 1\n\n# just a comment\n";
    // The text has no marker line, so the whole of it becomes the single module "Module1", comment
    // and blank line included.
    spit(dir.path() / "tool.py", text);
    // Entered before the module exists, so the result 2 can come only from the recalculation that
    // follows loading.
    t.sheet().set_value({0, 0}, CellValue::formula("F(1)"));
    t.platform->open_answers = {std::optional(dir.path() / "tool.py")};
    t.app.load_modules();
    ASSERT_EQ(t.doc().scripts.modules.size(), 1u);
    EXPECT_EQ(t.doc().scripts.modules[0].source, text);
    // Recalculated with the loaded function.
    EXPECT_EQ(t.sheet().value({0, 0}).last_result(), CellValue::number(2));
}

TEST(ModuleFiles, UnreadableFilesAreRefusedAndTheModulesKept) {
    TempDir dir("modbad");
    const fs::path latin1 = dir.path() / "latin1.ledmod";
    // A lone byte E9 followed by "t" is not a valid UTF-8 sequence, although the header and marker
    // lines are fine; the encoding is checked for the whole file.
    spit(latin1, "# Ledgra modules v1\n#>>> module: M\nx = '\xe9t\xe9'\n");
    const fs::path big = dir.path() / "big.ledmod";
    spit(big, "# Ledgra modules v1\n");
    // One byte over the limit. The file grows by zero bytes, so the size is reached without
    // building the text in memory here.
    fs::resize_file(big, script_host::kMaxModuleFile + 1);
    const fs::path at_limit = dir.path() / "limit.py";
    // resize_file needs an existing file, hence the empty one first. At exactly 16 * 1024 * 1024 =
    // 16,777,216 bytes it must still load, which fixes the limit as inclusive.
    spit(at_limit, "");
    fs::resize_file(at_limit, script_host::kMaxModuleFile);  // zero bytes: a valid text

    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {latin1, latin1.string() + ": the file is not UTF-8 text"},
        {big, big.string() + ": the file is larger than 16 MB"},
        {dir.path() / "missing.ledmod",
         (dir.path() / "missing.ledmod").string() + ": No such file or directory"},
        {dir.path(), dir.path().string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        TestApp t;
        t.source("kept = 1\n");
        t.platform->open_answers = {std::optional(c.path)};
        t.app.load_modules();
        EXPECT_EQ(t.errors(), std::vector<std::string>{"Could not read module file:\n" + c.error});
        ASSERT_EQ(t.doc().scripts.modules.size(), 1u);
        EXPECT_EQ(t.doc().scripts.modules[0].source, "kept = 1\n");
        // `filed` is untouched by a refused load, so the modules still count as work that closing
        // would lose.
        EXPECT_TRUE(t.doc().scripts.unsaved());
    }

    TestApp t;
    t.platform->open_answers = {std::optional(at_limit)};
    t.app.load_modules();
    EXPECT_TRUE(t.errors().empty());
    ASSERT_EQ(t.doc().scripts.modules.size(), 1u);
    EXPECT_EQ(t.doc().scripts.modules[0].source.size(), script_host::kMaxModuleFile);
}

TEST(ModuleFiles, DialogAndWriteFailuresShowTheErrorBox) {
    TempDir dir("modfail");
    TestApp t;
    t.source("a = 1\n");
    // An unexpected value stands for a dialog that could not be shown and is reported; a cancelled
    // dialog, as at the end of this test, is not.
    t.platform->open_answers = {std::unexpected(std::string("no display"))};
    t.app.load_modules();
    t.platform->save_answers = {std::unexpected(std::string("no display"))};
    t.app.save_modules();
    // A path below a plain file cannot be written.
    spit(dir.path() / "file", "x");
    t.platform->save_answers = {std::optional(dir.path() / "file" / "m.ledmod")};
    t.app.save_modules();
    // Cancelled dialogs say nothing.
    t.app.load_modules();
    t.app.save_modules();
    // Exactly three messages, in the order of the calls: the two failed dialogs and the failed
    // write. The two cancelled calls add nothing.
    EXPECT_EQ(t.errors(), (std::vector<std::string>{
                              "Could not read module file:\nno display",
                              "Could not save module file:\nno display",
                              "Could not save module file:\n" +
                                  (dir.path() / "file" / "m.ledmod").string() + ": Not a directory",
                          }));
    EXPECT_EQ(t.doc().scripts.modules[0].source, "a = 1\n");
    // Nothing reached a file: the modules are still unsaved.
    EXPECT_TRUE(t.doc().scripts.unsaved());
}

// ---- the frame step ----

TEST(ScriptHostShow, ActsOnTheEditorsResultAsTheModalPanel) {
    // Drives script_host::show directly, without App::frame, so the test itself begins and ends
    // the frames and sets the blocking flag.
    TestApp t;
    ui_core::Context ctx;
    // One frame of input at a point. A press lists the button as both pressed and held, a release
    // lists it as released and no longer held.
    const auto frame = [&](float x, float y, bool press) {
        ui_core::input::Input in;
        in.pointer = {x, y};
        (press ? in.pressed : in.released).push_back(ui_core::input::kButtonLeft);
        if (press) in.held.push_back(ui_core::input::kButtonLeft);
        ctx.begin_frame(std::move(in), 1100.0f, 720.0f);
        // With this set, ordinary widgets do not respond; the buttons work below only because show
        // draws the panel through as_modal.
        ctx.modal_block = true;  // as the frame sets it while an overlay is open
        script_host::show(ctx, t.app);
        // The modal state must end together with the panel's drawing, or widgets drawn later in
        // the frame would respond as if they belonged to it.
        EXPECT_FALSE(ctx.modal_active);
        (void)ctx.end_frame();
    };
    // A click takes two frames at the same point, the press and then the release.
    const auto click = [&](float x, float y) {
        frame(x, y, true);
        frame(x, y, false);
    };
    // With no panel, show returns before it draws, so it can be called every frame.
    script_host::show(ctx, t.app);  // closed: nothing
    EXPECT_TRUE(ctx.draw.empty());

    t.app.script_panel.emplace();
    t.source("def main():\n    set_cell(\"B2\", 42)\n");
    click(850.0f, 615.0f);  // Run
    EXPECT_EQ(t.sheet().value({1, 1}), CellValue::number(42));
    EXPECT_TRUE(t.app.script_panel);

    click(700.0f, 615.0f);  // Load…, cancelled
    click(770.0f, 615.0f);  // Save…, cancelled
    // The Save click did reach its dialog: the proposed file name was recorded although the answer
    // was a cancel.
    EXPECT_EQ(t.platform->save_defaults.size(), 1u);
    EXPECT_TRUE(t.app.script_panel);

    click(930.0f, 615.0f);  // Close
    EXPECT_FALSE(t.app.script_panel);
}

// ---- in the window ----
// The editor as the frame hosts it: input frames through App::frame with the
// frame driver, whose text engine measures what each frame drew.

namespace input = ui_core::input;
using testing::FrameDriver;

// Button centres of the 1100 x 720 window.
constexpr float kButtonsY = 615.0f;
constexpr float kLoadX = 700.0f;
constexpr float kSaveX = 770.0f;
constexpr float kCloseX = 930.0f;
constexpr float kCopyX = 354.0f;
constexpr float kCutX = 330.0f;
constexpr float kPasteX = 380.0f;
constexpr float kToolsY = 135.0f;
// The x at which a line of code starts. Offsets measured within a line are added to it to get
// window positions.
constexpr float kTextLeft = 343.0f;

// The editor opened as the ribbon's command opens it, one frame drawn.
void open_editor(FrameDriver& d) {
    d.app.open_module_editor();
    d.frame();
}

// The command key is held for the Enter alone and let go afterwards, so that text typed next is
// not taken for shortcuts.
void run_shortcut(FrameDriver& d) {
    d.command = true;
    d.key(input::kKeyEnter);
    d.command = false;
}

// The source of the module selected in the panel, by reference, so tests can also replace it
// without typing. The panel must be open, since its module index is read.
std::string& edited(FrameDriver& d) {
    return d.app.doc().scripts.modules[d.app.script_panel->module].source;
}

// The status line's text as last drawn: the 12-point text at its place.
std::string status_line(const FrameDriver& d) {
    // Finds the text by its exact rectangle, so a change in the panel's layout makes this return
    // "(none)" and the callers' comparisons fail.
    for (const auto* t : d.all<ui_core::draw::TextCmd>()) {
        if (t->rect == ui_core::Rect{134.0f, 604.0f, 546.0f, 28.0f}) return t->text;
    }
    return "(none)";
}

// The x at which byte `at` of a line of code was measured in the last frame.
float measured_x(const FrameDriver& d, std::string_view line, std::size_t at) {
    // The lookup key must equal the one used for drawing, so `line` has to be the complete line
    // and the size the editor's 13 points. If that text was not drawn, the test fails and the
    // line's start is used.
    const auto x = d.ctx.text_boundary_x(
        ui_core::draw::text_key_rich(line, false, false, std::nullopt, 13.0f, {}), at);
    EXPECT_TRUE(x) << line;
    return kTextLeft + x.value_or(0.0f);
}

TEST(ModuleEditorWindow, TypedMainRunsAsOneUndoStep) {
    FrameDriver d;
    d.app.doc().workbook.active().set_value({0, 0}, CellValue::number(1));
    open_editor(d);
    ASSERT_TRUE(d.text("Developer — Python Modules"));
    d.type("def main():");
    d.key(input::kKeyEnter);
    // The four blanks are typed by hand after Enter, and the text checked next has exactly four,
    // so they are the only indentation.
    d.type("    set_cell(\"B2\", get_cell(\"A1\") + 41)");
    EXPECT_EQ(edited(d), "def main():\n    set_cell(\"B2\", get_cell(\"A1\") + 41)");
    // The grid behind the editor took none of the keys.
    EXPECT_FALSE(d.app.doc().grid.editing);
    EXPECT_EQ(d.app.doc().workbook.active().cell({0, 1}), nullptr);

    run_shortcut(d);
    // The status line and the grid's texts are read from the last frame drawn, so one more frame
    // is needed to show what Run changed.
    d.frame();
    EXPECT_EQ(d.app.doc().workbook.active().value({1, 1}), CellValue::number(42));
    EXPECT_TRUE(d.text("42"));  // drawn by the grid under the editor
    EXPECT_EQ(status_line(d), "Functions: main");
    EXPECT_EQ(d.app.doc().history.undo_stack.size(), 1u);
    EXPECT_TRUE(d.app.doc().modified);

    d.click(kCloseX, kButtonsY);
    EXPECT_FALSE(d.app.script_panel);
    d.app.doc().undo();
    EXPECT_EQ(d.app.doc().workbook.active().cell({1, 1}), nullptr);
    EXPECT_EQ(d.app.doc().workbook.active().value({0, 0}), CellValue::number(1));
}

TEST(ModuleEditorWindow, StatusLineAfterACompileErrorAndAFailingMain) {
    FrameDriver d;
    open_editor(d);
    d.type("def main(:");
    run_shortcut(d);
    d.frame();
    ASSERT_TRUE(d.app.doc().scripts.error);
    EXPECT_EQ(status_line(d), "● " + *d.app.doc().scripts.error);

    // Replaces the text behind the editor's back, which leaves the caret where typing had put it.
    edited(d) = "def main():\n    set_cell(\"A1\", 5)\n    return 1 / 0\n";
    run_shortcut(d);
    d.frame();
    EXPECT_TRUE(status_line(d).starts_with("● ZeroDivisionError: ")) << status_line(d);
    EXPECT_EQ(d.app.doc().workbook.active().cell({0, 0}), nullptr);
    EXPECT_TRUE(d.app.doc().history.undo_stack.empty());
    EXPECT_FALSE(d.app.doc().modified);

    // A runaway main ends at the step limit, and the window goes on.
    edited(d) = "def main():\n    set_cell(\"A1\", 5)\n    while True:\n        pass\n";
    run_shortcut(d);
    d.frame();
    EXPECT_EQ(status_line(d), "● RuntimeError: script ran too long (step limit exceeded)");
    EXPECT_EQ(d.app.doc().workbook.active().cell({0, 0}), nullptr);
    // The caret still belongs to the first text typed, so it is moved to the end before typing
    // goes on; otherwise "#" would land inside the script.
    d.app.script_panel->caret = edited(d).size();
    d.type("#");
    EXPECT_TRUE(edited(d).ends_with("#"));
}

TEST(ModuleEditorWindow, SelectionByKeysAndPointerWithTheClipboardButtons) {
    FrameDriver d;
    open_editor(d);
    d.type("alpha beta");
    d.shift = true;
    // Shift with Home extends the selection from the caret at the end back to the line's start, so
    // the copy takes all ten characters.
    d.key(input::kKeyHome);
    d.shift = false;
    d.click(kCopyX, kToolsY);
    EXPECT_EQ(d.clipboard().text, "alpha beta");

    // Drag from the line's start to the end of "alpha", where it was drawn.
    const float line_y = 156.0f + 9.0f;
    d.press(kTextLeft, line_y);
    // Boundary 5 lies right after "alpha". Using the measured x instead of a fixed number keeps
    // the drag correct whatever font the machine has.
    d.move(measured_x(d, "alpha beta", 5), line_y);
    d.release(measured_x(d, "alpha beta", 5), line_y);
    // The anchor stays where the press was and the caret follows the pointer. Cutting 0 to 5
    // leaves " beta" with the caret at the start, where the paste then puts "gamma".
    EXPECT_EQ(d.app.script_panel->anchor, 0u);
    EXPECT_EQ(d.app.script_panel->caret, 5u);
    d.click(kCutX, kToolsY);
    EXPECT_EQ(d.clipboard().text, "alpha");
    EXPECT_EQ(edited(d), " beta");
    d.clipboard().text = "gamma";
    d.click(kPasteX, kToolsY);
    EXPECT_EQ(edited(d), "gamma beta");
    // Nothing reached the grid's clipboard.
    EXPECT_FALSE(d.app.clipboard);
}

TEST(ModuleEditorWindow, CompletionAndColouring) {
    FrameDriver d;
    open_editor(d);
    d.type("pri");
    ASSERT_TRUE(d.text("print"));
    // Tab accepts the offered "print" and adds the opening bracket. The two backspaces then take
    // off the bracket and the "t", which leaves "prin".
    d.key(input::kKeyTab);
    EXPECT_EQ(edited(d), "print(");
    d.key(input::kKeyBackspace);
    d.key(input::kKeyBackspace);
    EXPECT_EQ(edited(d), "prin");
    d.key(input::kKeyEscape);  // hides the popup
    EXPECT_TRUE(d.app.script_panel);
    // With the popup hidden, Enter starts a new line instead of accepting a completion, so the
    // code typed next stands on a line of its own.
    d.key(input::kKeyEnter);
    d.type("def f(): return len(\"s\") + 1 # c");
    d.frame();
    const std::pair<std::string_view, std::uint32_t> colours[] = {
        {"def", 0xC592F0},   {"return", 0xC592F0}, {"len", 0x56C7D6},
        {"\"s\"", 0x9CCB6B}, {"1", 0xE4A05C},      {"# c", 0x768090}};
    for (const auto& [token, colour] : colours) {
        const auto found = d.texts(token);
        // The same text may be drawn in other places of the window too, so one match in the
        // expected colour is enough. The lookup is by whole text, so a token must be drawn as a
        // piece of its own.
        EXPECT_TRUE(std::ranges::any_of(found, [&](const auto* t) {
            return t->color == ui_core::rgba(colour);
        })) << token;
    }
}

TEST(ModuleEditorWindow, EscapeOrAPressBesideThePanelCloses) {
    FrameDriver d;
    open_editor(d);
    d.key(input::kKeyEscape);
    EXPECT_FALSE(d.app.script_panel);
    open_editor(d);
    // A point left of the panel, over the grid. The check of the grid's anchor below shows that
    // the press was used up by closing the editor.
    d.click(40.0f, 400.0f);
    EXPECT_FALSE(d.app.script_panel);
    // The press that closed it did not reach the grid.
    EXPECT_EQ(d.app.doc().grid.anchor, (Coord{0, 0}));
}

TEST(ModuleEditorWindow, ModuleFilesThroughTheButtons) {
    StubZenity zenity;
    TempDir dir("modwindow");
    FrameDriver d;
    d.platform().use_zenity = true;
    open_editor(d);
    d.type("def main():");
    d.key(input::kKeyEnter);
    d.type("    set_cell(\"B2\", 42)");
    // The new module becomes the edited one, so the text typed next goes into it and not into
    // `main`.
    d.click(200.0f, 580.0f);  // "+ New Module"
    d.type("x = 'naïve'");
    // The chosen path has no extension, so saving must add ".ledmod".
    zenity.choose(dir.path() / "two");
    d.click(kSaveX, kButtonsY);
    const fs::path saved = dir.path() / "two.ledmod";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_TRUE(d.platform().messages.empty());

    // A second window with its own document, so the modules it shows can come only from the file.
    FrameDriver e;
    e.platform().use_zenity = true;
    open_editor(e);
    zenity.choose(saved);
    e.click(kLoadX, kButtonsY);
    e.frame();
    ASSERT_EQ(e.app.doc().scripts.modules.size(), 2u);
    EXPECT_EQ(e.app.doc().scripts.to_module_file(), testing::read_file(saved));
    EXPECT_EQ(e.app.doc().scripts.modules[1].name, "Module2");
    EXPECT_TRUE(e.text("Module2"));
    // Just "main" is listed, because the second module defines a variable and no function. The
    // list comes from the compiled module, so it also shows that loading compiled the text.
    EXPECT_EQ(status_line(e), "Functions: main");
}

}  // namespace
}  // namespace app
