// The document: the edit pattern, undo and redo across every kind of
// change, recalculation with script functions, defined names and table
// columns, and the view changes that are not edits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "formula/formula.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/test_room.hpp"

namespace app {
namespace {

using sheet_model::Coord;
using sheet_model::Sheet;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

// One command written the way every command is: record, change, mark, recalc.
template <class Change>
void edit(Document& doc, Change&& change) {
    doc.record_undo_step();
    change(doc.workbook);
    doc.modified = true;
    doc.recalc();
}

void put(Document& doc, Coord at, std::string_view typed) {
    edit(doc, [&](Workbook& wb) { wb.active().set_value(at, CellValue::from_input(typed)); });
}

// What a cell shows.
std::string shown(const Document& doc, Coord at, size_t sheet = 0) {
    const auto* cell = doc.workbook.sheets.at(sheet).cell(at);
    return cell ? cell->display_string() : "";
}

TEST(Document, BlankDocument) {
    const Document doc = Document::blank();
    ASSERT_EQ(doc.workbook.sheets.size(), 1u);
    EXPECT_EQ(doc.workbook.sheets[0].name, "Sheet1");
    EXPECT_EQ(doc.grid.anchor, (Coord{0, 0}));
    EXPECT_EQ(doc.grid.zoom, 1.0f);
    EXPECT_EQ(doc.grid.completions, complete::catalog({}, {}));
    EXPECT_FALSE(doc.path);
    EXPECT_FALSE(doc.scripts.compiled);
    EXPECT_FALSE(doc.scripts.error);
    EXPECT_TRUE(doc.history.undo_stack.empty());
    EXPECT_FALSE(doc.modified);
    EXPECT_TRUE(doc.untouched());
    EXPECT_EQ(doc.display_name(), "Untitled");
}

TEST(Document, EditPattern) {
    Document doc = Document::blank();
    doc.pending = doc.snapshot();
    put(doc, {0, 0}, "2");
    put(doc, {0, 1}, "=A1*21");
    EXPECT_FALSE(doc.pending);
    EXPECT_TRUE(doc.modified);
    EXPECT_FALSE(doc.untouched());
    EXPECT_EQ(shown(doc, {0, 1}), "42");
    EXPECT_EQ(doc.history.undo_stack.size(), 2u);
    doc.undo();
    EXPECT_EQ(doc.history.redo_stack.size(), 1u);
    put(doc, {0, 2}, "x");
    EXPECT_TRUE(doc.history.redo_stack.empty());
}

// Closing a document loses its workbook's unsaved changes and the module
// text that no module file holds.
TEST(Document, UnsavedWorkIsWorkbookChangesOrModuleText) {
    struct Case {
        const char* name;
        bool modified;
        std::vector<script::ModuleSource> modules;
        bool unsaved;
        bool untouched;
    };
    const Case cases[] = {
        {"nothing", false, {}, false, true},
        {"an empty module", false, {{"Module1", ""}}, false, true},
        {"module text", false, {{"Module1", "x = 1"}}, true, false},
        {"workbook changes", true, {}, true, false},
        {"both", true, {{"Module1", ""}, {"Module2", "x = 1"}}, true, false},
    };
    for (const Case& c : cases) {
        Document doc = Document::blank();
        doc.modified = c.modified;
        doc.scripts.modules = c.modules;
        EXPECT_EQ(doc.unsaved_work(), c.unsaved) << c.name;
        EXPECT_EQ(doc.untouched(), c.untouched) << c.name;
    }
    // Module text read from a module file is not unsaved, but the document
    // holding it is no longer untouched.
    Document doc = Document::blank();
    doc.scripts.load_from_file_text("x = 1\n");
    EXPECT_FALSE(doc.unsaved_work());
    EXPECT_FALSE(doc.untouched());
}

TEST(Document, FrameRecordsThePendingSnapshot) {
    Document doc = Document::blank();
    doc.record_pending();  // nothing pending: nothing recorded
    EXPECT_TRUE(doc.history.undo_stack.empty());
    doc.pending = doc.snapshot();
    doc.workbook.active().set_value({3, 3}, CellValue::number(1));
    doc.record_pending();
    EXPECT_FALSE(doc.pending);
    ASSERT_EQ(doc.history.undo_stack.size(), 1u);
    EXPECT_TRUE(doc.history.undo_stack[0].workbook.sheets[0].cells.empty());
}

TEST(Undo, NothingToUndoChangesNothing) {
    Document doc = Document::blank();
    doc.undo();
    doc.redo();
    EXPECT_FALSE(doc.modified);
    EXPECT_TRUE(doc.workbook == Workbook{});
}

// Every kind of change comes back: cells, sheets, names, styles, sizes,
// hidden rows and columns, frozen panes, merges, tables and notes.
TEST(Undo, RestoresEveryKindOfChange) {
    using Change = std::function<void(Workbook&)>;
    const std::vector<std::pair<std::string, Change>> changes{
        {"value",
         [](Workbook& wb) {
             wb.active().set_value({1, 1}, CellValue::number(5));
         }},
        {"format",
         [](Workbook& wb) {
             auto f = wb.active().format({0, 0});
             f.bold = true;
             wb.active().set_format({0, 0}, f);
         }},
        {"insert sheet", [](Workbook& wb) { wb.insert_sheet(0, Sheet("New")); }},
        {"delete rows", [](Workbook& wb) { wb.active().delete_rows(0, 2); }},
        {"shift columns", [](Workbook& wb) { wb.active().shift_cols(0, 3); }},
        {"defined name",
         [](Workbook& wb) {
             wb.define_name("Later", 0, {0, 0}, {1, 1});
         }},
        {"named style", [](Workbook& wb) { wb.styles.erase("Good"); }},
        {"hidden rows and columns",
         [](Workbook& wb) {
             wb.active().hidden_rows.insert(4);
             wb.active().hidden_cols.insert(2);
         }},
        {"sizes",
         [](Workbook& wb) {
             wb.active().row_heights.set(0, 40);
             wb.active().col_widths[1] = 3;
         }},
        {"frozen panes", [](Workbook& wb) { wb.active().frozen_rows = 2; }},
        {"merge",
         [](Workbook& wb) {
             wb.active().add_merge({{5, 0}, {6, 1}});
         }},
        {"table",
         [](Workbook& wb) {
             sheet_model::Table t;
             t.name = "T";
             t.start = {0, 0};
             t.end = {3, 1};
             wb.active().tables.push_back(t);
         }},
        {"note",
         [](Workbook& wb) {
             wb.active().set_note({0, 0}, {"me", "hello"});
         }},
        {"active sheet", [](Workbook& wb) { wb.active_index = 1; }},
    };
    for (const auto& [what, change] : changes) {
        Document doc = Document::blank();
        doc.workbook.sheets.emplace_back("Second");
        doc.workbook.active().set_value({0, 0}, CellValue::text("a"));
        doc.workbook.active().set_value({1, 0}, CellValue::formula("A1&\"!\""));
        doc.recalc();
        const Workbook before = doc.workbook;
        edit(doc, change);
        ASSERT_FALSE(doc.workbook == before) << what;
        const Workbook after = doc.workbook;
        doc.undo();
        EXPECT_TRUE(doc.workbook == before) << what;
        doc.redo();
        EXPECT_TRUE(doc.workbook == after) << what;
    }
}

TEST(Undo, TheHundredStepLimit) {
    Document doc = Document::blank();
    for (int n = 1; n <= 101; ++n) put(doc, {0, 0}, std::to_string(n));
    for (int n = 0; n < 100; ++n) doc.undo();
    EXPECT_EQ(shown(doc, {0, 0}), "1");
    doc.undo();
    EXPECT_EQ(shown(doc, {0, 0}), "1");
    EXPECT_EQ(doc.history.redo_stack.size(), 100u);
    for (int n = 0; n < 100; ++n) doc.redo();
    EXPECT_EQ(shown(doc, {0, 0}), "101");
}

TEST(Undo, ResetsTheSelectionAndTheDrags) {
    Document doc = Document::blank();
    doc.grid.anchor = {4, 2};
    put(doc, {4, 2}, "x");
    doc.grid.anchor = {9, 9};
    doc.grid.cursor = {12, 12};
    doc.grid.kind = grid::SelKind::Rows;
    doc.grid.extra_ranges.push_back({{1, 1}, {2, 2}, grid::SelKind::Cells});
    doc.grid.resize = grid::ResizeDrag{grid::Axis::Row, 3, 10, 20, 15.0f, false};
    doc.pending = doc.snapshot();
    doc.undo();
    EXPECT_EQ(doc.grid.anchor, (Coord{4, 2}));
    EXPECT_EQ(doc.grid.cursor, (Coord{4, 2}));
    EXPECT_EQ(doc.grid.kind, grid::SelKind::Cells);
    EXPECT_TRUE(doc.grid.extra_ranges.empty());
    EXPECT_FALSE(doc.grid.resize);
    EXPECT_FALSE(doc.pending);
    EXPECT_TRUE(doc.modified);
}

TEST(Undo, RestoresTheSheetActiveWhenTheStepWasTaken) {
    Document doc = Document::blank();
    doc.workbook.sheets.emplace_back("Second");
    put(doc, {0, 0}, "on the first");
    doc.step_sheet(+1);  // a view change: not recorded
    EXPECT_EQ(doc.workbook.active_index, 1u);
    doc.undo();
    EXPECT_EQ(doc.workbook.active_index, 0u);
    EXPECT_EQ(shown(doc, {0, 0}), "");
}

// Modules are not part of an undo step; the recalculation after the undo
// already uses the module as it is now.
TEST(Undo, LeavesScriptModulesAlone) {
    Document doc = Document::blank();
    doc.scripts.modules = {{"M", "def f():\n    return 1\n"}};
    doc.scripts.recompile();
    put(doc, {0, 0}, "=F()");
    put(doc, {0, 1}, "x");
    doc.scripts.modules[0].source = "def f():\n    return 2\n";
    doc.scripts.recompile();
    doc.undo();
    EXPECT_EQ(doc.scripts.modules[0].source, "def f():\n    return 2\n");
    EXPECT_EQ(shown(doc, {0, 0}), "2");
}

TEST(Recalc, FirstRecalculationCompilesTheEmptyModules) {
    Document doc = Document::blank();
    put(doc, {0, 0}, "=PY(\"1+1\")");
    EXPECT_TRUE(doc.scripts.compiled);
    EXPECT_EQ(shown(doc, {0, 0}), "2");
}

TEST(Recalc, ScriptFunctionsNamesAndTableColumns) {
    Document doc = Document::blank();
    doc.scripts.modules = {{"M",
                            "def double(x):\n    return x * 2\n"
                            "def total(xs):\n    return sum(xs)\n"
                            "def bad():\n    return float('nan')\n"}};
    doc.scripts.recompile();
    auto& sheet = doc.workbook.active();
    const std::vector<std::pair<Coord, std::string>> cells{
        {{0, 0}, "Item"}, {{0, 1}, "Amount"}, {{1, 0}, "a"},  {{1, 1}, "10"},
        {{2, 0}, "b"},    {{2, 1}, "32"},     {{3, 1}, "99"},  // the totals row
    };
    for (const auto& [at, typed] : cells) sheet.set_value(at, CellValue::from_input(typed));
    sheet_model::Table t;
    t.name = "Sales";
    t.start = {0, 0};
    t.end = {3, 1};
    t.header_row = true;
    t.totals_row = true;
    sheet.tables.push_back(t);
    ASSERT_TRUE(doc.workbook.define_name("Amounts", 0, {1, 1}, {2, 1}));
    ASSERT_TRUE(doc.workbook.define_name("Rate", 0, {1, 1}, {1, 1}));

    struct Case {
        std::string formula;
        std::string want;
    };
    const std::vector<Case> cases{
        {"=DOUBLE(21)", "42"},
        {"=double(B2)", "20"},
        {"=SUM(Sales[Amount])", "42"},
        {"=TOTAL(Sales[amount])", "42"},
        {"=SUM(Amounts)+rate", "52"},
        {"=PY(\"double(a) + b\", B2, 1)", "21"},
        {"=py B2 * 3 + double(B3)", "94"},
        {"=NOPE(1)", "#NAME?"},
        {"=BAD()", "#NUM!"},
        {"=SUM(Sales[Missing])", "#NAME?"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        sheet.set_value({10 + static_cast<uint32_t>(i), 0},
                        CellValue::from_input(cases[i].formula));
    doc.recalc();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(shown(doc, {10 + static_cast<uint32_t>(i), 0}), cases[i].want)
            << cases[i].formula;

    // The catalogue now lists the script functions and the names.
    auto listed = [&](std::string_view name) -> std::string {
        for (const auto& e : doc.grid.completions) {
            if (e.name == name) return e.detail;
        }
        return "<none>";
    };
    EXPECT_EQ(listed("DOUBLE"), "  \u2014  Your Python function");
    EXPECT_EQ(listed("Amounts"), "  \u2014  Named range B2:B3");
    EXPECT_EQ(listed("Rate"), "  \u2014  Named range B2");
}

TEST(Recalc, ModulesThatDoNotCompileLeaveScriptCallsUnknown) {
    Document doc = Document::blank();
    doc.scripts.modules = {{"M", "def double(x):\n    return x * 2\n"}, {"Broken", "def (\n"}};
    doc.scripts.recompile();
    ASSERT_TRUE(doc.scripts.error);
    put(doc, {0, 0}, "=DOUBLE(2)");
    put(doc, {0, 1}, "=PY(\"1\")");
    put(doc, {0, 2}, "=py 1 + 1");
    EXPECT_EQ(shown(doc, {0, 0}), "#NAME?");
    EXPECT_EQ(shown(doc, {0, 1}), "#NAME?");
    EXPECT_EQ(shown(doc, {0, 2}), "#NAME?");
    EXPECT_FALSE(doc.scripts.compiled);  // a failed compile is not retried by recalculation
}

// The workbook as recalculating every formula leaves it, with the
// document's modules, names and tables; the document is left as it was.
Workbook recalculated_whole(Document& doc) {
    formula::Recalculator learnt = std::exchange(doc.recalculator, formula::Recalculator{});
    const script::KeptWork kept = std::exchange(doc.script_work, {});
    const Workbook now = doc.workbook;
    doc.recalc();
    EXPECT_TRUE(doc.recalculator.last_report().whole);
    Workbook whole = std::exchange(doc.workbook, now);
    doc.recalculator = std::move(learnt);
    doc.script_work = kept;
    return whole;
}

// The cells whose stored results differ, as "sheet!A1: here / there".
std::string differing_results(const Workbook& here, const Workbook& there) {
    std::string out;
    for (size_t s = 0; s < here.sheets.size() && s < there.sheets.size(); ++s) {
        for (const auto& [at, cell] : here.sheets[s].cells) {
            const auto* other = there.sheets[s].cell(at);
            if (other && *other == cell) continue;
            out += here.sheets[s].name + "!" + sheet_model::coord::to_a1(at) + ": " +
                   cell.display_string() + " / " + (other ? other->display_string() : "-") + "\n";
        }
    }
    return out;
}

// After every kind of change the results are those of recalculating every
// formula, and a change of a few cells recomputes only what they reach.
TEST(Recalc, EachEditGivesTheResultsOfRecalculatingEverything) {
    Document doc = Document::blank();
    doc.scripts.modules = {{"M", "def double(x):\n    return x * 2\n"}};
    doc.scripts.recompile();
    doc.workbook.sheets.emplace_back("Data");
    auto& sheet = doc.workbook.sheets[0];
    for (uint32_t r = 0; r < 40; ++r) {
        const std::string n = std::to_string(r + 1);
        sheet.set_value({r, 0}, CellValue::number(r + 1));
        sheet.set_value({r, 1}, CellValue::formula("A" + n + "*2"));
        sheet.set_value({r, 2}, CellValue::formula("SUM($A$1:A" + n + ")"));
    }
    const std::vector<std::pair<Coord, std::string>> formulas{
        {{0, 4}, "=SUM(A1:A40)"},
        {{1, 4}, "=Data!A1+E1"},
        {{2, 4}, "=DOUBLE(A2)"},
        {{3, 4}, "=SUM(Amounts)"},
        {{4, 4}, "=SUBTOTAL(109,A1:A40)"},
        {{5, 4}, "=SUM(Sales[Amount])"},
        {{6, 4}, "=IF(A3>10,\"big\",\"small\")&E1"},
    };
    for (const auto& [at, typed] : formulas) sheet.set_value(at, CellValue::from_input(typed));
    auto& data = doc.workbook.sheets[1];
    data.set_value({0, 0}, CellValue::formula("Sheet1!E1*10"));
    data.set_value({1, 0}, CellValue::formula("A1+Sheet1!C40"));
    data.set_value({0, 2}, CellValue::text("Item"));
    data.set_value({0, 3}, CellValue::text("Amount"));
    for (uint32_t r = 1; r <= 3; ++r) {
        data.set_value({r, 2}, CellValue::text("i" + std::to_string(r)));
        data.set_value({r, 3}, CellValue::formula("Sheet1!A" + std::to_string(r) + "*3"));
    }
    sheet_model::Table table;
    table.name = "Sales";
    table.start = {0, 2};
    table.end = {3, 3};
    table.header_row = true;
    data.tables.push_back(table);
    ASSERT_TRUE(doc.workbook.define_name("Amounts", 0, {0, 0}, {9, 0}));
    doc.recalc();

    const auto set = [](Coord at, std::string typed) {
        return [at, typed](Document& d) {
            edit(d,
                 [&](Workbook& wb) { wb.sheets[0].set_value(at, CellValue::from_input(typed)); });
        };
    };
    struct Step {
        std::string what;
        std::function<void(Document&)> change;
        bool incremental = false;  // must recompute only what the change reaches
    };
    const std::vector<Step> steps{
        {"a number read by most formulas", set({0, 0}, "100"), true},
        {"a number read by a few", set({39, 0}, "7"), true},
        {"a formula typed", set({7, 4}, "=E1+Data!A2"), true},
        {"a text where a number was", set({2, 0}, "x"), true},
        {"a cell cleared", set({3, 0}, ""), true},
        {"a number on the other sheet",
         [](Document& d) {
             edit(d, [](Workbook& wb) { wb.sheets[1].set_value({2, 3}, CellValue::number(5)); });
         },
         true},
        {"a cycle made", set({8, 4}, "=E10+1")},
        {"the cycle closed", set({9, 4}, "=E9")},
        {"the cycle broken", set({9, 4}, "3")},
        {"rows inserted above everything",
         [](Document& d) { d.apply_shift({.sheet = {}, .at = 0, .count = 2}); }},
        {"a column deleted",
         [](Document& d) {
             d.apply_shift({.sheet = {}, .at = 1, .count = 1, .columns = true, .delete_ = true});
         }},
        {"undo", [](Document& d) { d.undo(); }},
        {"undo again", [](Document& d) { d.undo(); }},
        {"redo", [](Document& d) { d.redo(); }},
        {"a number after undo and redo", set({5, 0}, "-4"), true},
        {"rows hidden",
         [](Document& d) { edit(d, [](Workbook& wb) { wb.sheets[0].hidden_rows.insert(4); }); }},
        {"the defined name moved",
         [](Document& d) {
             edit(d, [](Workbook& wb) { wb.define_name("Amounts", 0, {10, 0}, {20, 0}); });
         }},
        {"the other sheet renamed",
         [](Document& d) { edit(d, [](Workbook& wb) { wb.sheets[1].name = "Facts"; }); }},
        {"the module changed",
         [](Document& d) {
             d.scripts.modules[0].source = "def double(x):\n    return x * 3\n";
             d.scripts.recompile();
             d.recalc();
         }},
        {"the module broken",
         [](Document& d) {
             d.scripts.modules[0].source = "def double(x:\n";
             d.scripts.recompile();
             d.recalc();
         }},
        {"a number with the module broken", set({6, 0}, "8"), true},
    };
    for (const auto& step : steps) {
        step.change(doc);
        EXPECT_TRUE(!step.incremental || !doc.recalculator.last_report().whole) << step.what;
        const Workbook whole = recalculated_whole(doc);
        EXPECT_TRUE(doc.workbook == whole) << step.what << "\n"
                                           << differing_results(doc.workbook, whole);
    }
    // The steps changed what the formulas show.
    EXPECT_EQ(shown(doc, {4, 4}), "#NAME?");
}

// Script results depend on the interpreter's steps, never on time: many
// long-running calls all give their results, and the same workbook gives the
// same results whether recalculated whole or after an unrelated edit. Calls
// refused after too many runaway ones are computed again by the next
// recalculation, so none is left stale.
TEST(Recalc, ScriptResultsAreTheSameWholeAndAfterAnEdit) {
    Document doc = Document::blank();
    doc.scripts.modules = {
        {"M",
         "def work(n):\n    t = 0\n    for i in range(n):\n        t = t + i\n    return t\n"
         "def spin(x):\n    while x == x:\n        pass\n"}};
    doc.scripts.limits = {20'000, 3};
    doc.scripts.recompile();
    auto& sheet = doc.workbook.active();
    sheet.set_value({0, 0}, CellValue::number(2'000));
    for (uint32_t r = 0; r < 80; ++r)
        sheet.set_value({r, 1}, CellValue::formula("WORK($A$1+" + std::to_string(r) + ")"));
    doc.recalc();
    for (uint32_t r = 0; r < 80; ++r) {
        const double n = 2'000 + r;
        EXPECT_EQ(shown(doc, {r, 1}), CellValue::number(n * (n - 1) / 2).display_string()) << r;
    }
    put(doc, {0, 3}, "unrelated");
    EXPECT_FALSE(doc.recalculator.last_report().whole);
    EXPECT_TRUE(doc.workbook == recalculated_whole(doc));

    // Runaway cells: three may run to their step limit, then calls are
    // refused. A pass that refused calls is followed by a whole one, so a
    // refused cell is computed again by the next recalculation.
    edit(doc, [](Workbook& wb) {
        for (uint32_t r = 100; r < 104; ++r)
            wb.active().set_value({r, 2}, CellValue::from_input("=SPIN(" + std::to_string(r) + ")"));
        wb.active().set_value({110, 2}, CellValue::from_input("=WORK(B1*0+3)"));
    });
    EXPECT_EQ(shown(doc, {110, 2}), "#PY!");
    put(doc, {0, 3}, "edit");
    EXPECT_TRUE(doc.recalculator.last_report().whole);
    EXPECT_TRUE(doc.workbook == recalculated_whole(doc));
    edit(doc, [](Workbook& wb) {
        wb.active().set_value({102, 2}, CellValue{});
        wb.active().set_value({103, 2}, CellValue{});
    });
    EXPECT_TRUE(doc.recalculator.last_report().whole);
    EXPECT_EQ(shown(doc, {110, 2}), "3");
    EXPECT_EQ(shown(doc, {79, 1}), CellValue::number(2079.0 * 2078 / 2).display_string());
    put(doc, {1, 3}, "edit");
    EXPECT_FALSE(doc.recalculator.last_report().whole);
    EXPECT_TRUE(doc.workbook == recalculated_whole(doc));
}

// One recalculation has one budget for script work, whatever it computes:
// cells whose calls each stay within their own limits but together do too
// much show their results until the budget runs out and "#PY!" after. The
// cells of a recalculation that computes only what an edit reaches show
// what a whole recalculation would show, when the edit adds work past the
// budget and when it takes work away again.
TEST(Recalc, OneBudgetForTheScriptWorkOfARecalculation) {
    const std::string module =
        "def work(n):\n    t = 0\n    for i in range(n):\n        t = t + i\n    return t\n"
        "def hold(n):\n    t = []\n    for i in range(n):\n"
        "        t = t + ['x' * 100000 + str(i)]\n    return len(t)\n";
    script::Scripts probe;
    probe.modules = {{"M", module}};
    probe.recompile();
    ASSERT_TRUE(probe.compiled) << probe.error.value_or("");
    const script::SheetFns host({}, {"Sheet1"}, {}, &*probe.compiled);
    ASSERT_EQ(host.call("WORK", {formula::eval::FnArg{formula::eval::Value::num(1'000)}}),
              formula::eval::Value::num(499'500));
    const std::int64_t one_call = host.work().steps;

    // Scaled-down forms of workbooks that would each take a minute without
    // the budget: 40 cells keeping many texts, 100 long loops.
    script::RunLimits limits;
    limits.bytes_per_call = 1'000'000;
    limits.bytes_per_recalc = 4'000'000;
    limits.steps_per_recalc = 30 * one_call;
    struct Case {
        std::string what;
        uint32_t cells;
        std::string (*formula)(uint32_t r);
        std::string (*result)(uint32_t r);
    };
    const Case cases[] = {
        {"holding", 40, [](uint32_t r) { return "=HOLD(" + std::to_string(r % 4 + 6) + ")"; },
         [](uint32_t r) { return std::to_string(r % 4 + 6); }},
        {"loops", 100, [](uint32_t r) { return "=WORK(" + std::to_string(1'000 + r) + ")"; },
         [](uint32_t r) {
             const double n = 1'000 + r;
             return CellValue::number(n * (n - 1) / 2).display_string();
         }},
    };
    for (const auto& c : cases) {
        Document doc = Document::blank();
        doc.scripts.modules = {{"M", module}};
        doc.scripts.limits = limits;
        doc.scripts.recompile();
        for (uint32_t r = 0; r < c.cells; ++r)
            doc.workbook.active().set_value({r, 0}, CellValue::from_input(c.formula(r)));
        doc.recalc();
        uint32_t results = 0;
        while (results < c.cells && shown(doc, {results, 0}) == c.result(results)) ++results;
        EXPECT_GT(results, 0u) << c.what;
        EXPECT_LT(results, c.cells / 2) << c.what;
        for (uint32_t r = results + 1; r < c.cells; ++r)
            EXPECT_EQ(shown(doc, {r, 0}), "#PY!") << c.what << " row " << r;
        EXPECT_TRUE(shown(doc, {results, 0}) == "#PY!" || shown(doc, {results, 0}) == "#VALUE!")
            << c.what;
        put(doc, {0, 3}, "unrelated");
        EXPECT_TRUE(doc.workbook == recalculated_whole(doc)) << c.what;
    }

    // Ten calls of about one_call steps each within a budget of twelve; C1
    // drives the first one. A partial recalculation gives its calls what the
    // last whole one and the partial ones since may have used leaves; past
    // that, everything is computed again with the whole budget.
    Document doc = Document::blank();
    doc.scripts.modules = {{"M", module}};
    doc.scripts.limits.steps_per_recalc = 12 * one_call;
    doc.scripts.recompile();
    doc.workbook.active().set_value({0, 2}, CellValue::number(1'000));
    doc.workbook.active().set_value({0, 0}, CellValue::from_input("=WORK(C1)"));
    for (uint32_t r = 1; r < 10; ++r)
        doc.workbook.active().set_value({r, 0},
                                        CellValue::from_input("=WORK(" + std::to_string(1'000 + r) + ")"));
    doc.recalc();
    const std::string last_result = CellValue::number(1009.0 * 1008 / 2).display_string();
    EXPECT_EQ(shown(doc, {9, 0}), last_result);
    struct Edit {
        std::string what;
        std::string c1;
        bool whole;
        std::string last;
    };
    const Edit edits[] = {
        {"the first call does five times the work", "5000", true, "#PY!"},
        {"and less again", "1000", true, last_result},
        {"an unrelated cell", "", false, last_result},
        {"a little more", "1001", false, last_result},
        {"more than the partial one may use, but it fits", "2500", true, last_result},
        {"more than fits", "4000", true, "#PY!"},
    };
    // An edit whose first pass runs out computes everything again: its
    // calls run more than one recalculation's budget, never twice as much.
    const std::int64_t budget = doc.scripts.limits.steps_per_recalc;
    bool over_one_budget = false;
    for (const auto& e : edits) {
        put(doc, e.c1.empty() ? Coord{5, 5} : Coord{0, 2}, e.c1.empty() ? "x" : e.c1);
        EXPECT_LE(doc.recalc_work.steps, 2 * budget) << e.what;
        over_one_budget = over_one_budget || doc.recalc_work.steps > budget;
        EXPECT_EQ(doc.recalculator.last_report().whole, e.whole) << e.what;
        EXPECT_EQ(shown(doc, {9, 0}), e.last) << e.what;
        EXPECT_NE(shown(doc, {0, 0}), "#PY!") << e.what;
        EXPECT_TRUE(doc.workbook == recalculated_whole(doc))
            << e.what << "\n" << differing_results(doc.workbook, recalculated_whole(doc));
    }
    EXPECT_TRUE(over_one_budget);
}

// ---- work under a memory bound ----

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Takes a block of `bytes` and gives it back; a bound refuses it before it
// is taken when it would pass the room.
void take_block(size_t bytes) {
    static std::vector<std::unique_ptr<char[]>> held;
    held.push_back(std::make_unique<char[]>(bytes));
    held.clear();
}

// The room of a bounded change: 1 MiB to grow by, while it lives.
class SmallRoom {
  public:
    SmallRoom() { set_memory_room(&room_); }
    ~SmallRoom() { set_memory_room(nullptr); }
    SmallRoom(const SmallRoom&) = delete;
    SmallRoom& operator=(const SmallRoom&) = delete;

  private:
    sheet_model::memory::testing::FixedRoom room_ =
        sheet_model::memory::testing::room_for_growth(kMiB);
};

// What a failed change must leave as it was.
struct Kept {
    Workbook workbook;
    std::vector<Workbook> undo;
    std::vector<Workbook> redo;
    bool modified = false;
    bool pending = false;
    Coord anchor;
    Coord cursor;

    explicit Kept(const Document& doc)
        : workbook(doc.workbook),
          modified(doc.modified),
          pending(doc.pending.has_value()),
          anchor(doc.grid.anchor),
          cursor(doc.grid.cursor) {
        for (const auto& step : doc.history.undo_stack) undo.push_back(step.workbook);
        for (const auto& step : doc.history.redo_stack) redo.push_back(step.workbook);
    }
    void expect_same(const Document& doc, const char* what) const {
        EXPECT_EQ(doc.workbook, workbook) << what;
        EXPECT_EQ(Kept(doc).undo, undo) << what;
        EXPECT_EQ(Kept(doc).redo, redo) << what;
        EXPECT_EQ(doc.modified, modified) << what;
        EXPECT_EQ(doc.pending.has_value(), pending) << what;
        EXPECT_EQ(doc.grid.anchor, anchor) << what;
        EXPECT_EQ(doc.grid.cursor, cursor) << what;
    }
};

// A document with an undo list one short of full and a step to redo: what
// recording drops (the oldest step past the limit, the redo step) must come
// back too.
Document with_steps() {
    Document doc = Document::blank();
    for (size_t i = 0; i <= history::kMaxSteps; ++i) put(doc, {0, 0}, std::to_string(i));
    doc.undo();
    doc.modified = false;
    doc.grid.anchor = doc.grid.cursor = {3, 1};
    return doc;
}

// A change that fails part way, wherever it was, leaves the document as it
// was: the workbook, both lists of steps, the pending snapshot, the flag
// and the selection. The kinds of steps: one that records (and a second
// step on top), one that records the frame's pending snapshot after the
// grid changed a cell, one that trades steps.
TEST(Bounded, AChangeThatRunsOutOfMemoryLeavesTheDocumentAsItWas) {
    struct Case {
        const char* what;
        Document::Steps steps;
        std::function<void(Document&)> change;
    };
    const auto write = [](Document& doc) {
        doc.workbook.active().set_value({5, 5}, CellValue::from_input("changed"));
        doc.grid.anchor = doc.grid.cursor = {5, 5};
    };
    const Case cases[] = {
        {"before recording", Document::Steps::Record,
         [&](Document& doc) {
             take_block(64 * kMiB);
             write(doc);
         }},
        {"after recording", Document::Steps::Record,
         [&](Document& doc) {
             doc.record_undo_step();
             write(doc);
             doc.modified = true;
             take_block(64 * kMiB);
         }},
        {"after two steps", Document::Steps::Record,
         [&](Document& doc) {
             put(doc, {6, 6}, "one");
             doc.record_undo_step();
             write(doc);
             take_block(64 * kMiB);
         }},
        {"the frame's snapshot recorded", Document::Steps::FromPending,
         [&](Document& doc) {
             doc.record_pending();
             take_block(64 * kMiB);
         }},
        {"an undo", Document::Steps::Trade,
         [&](Document& doc) {
             doc.undo();
             take_block(64 * kMiB);
         }},
        {"a redo", Document::Steps::Trade,
         [&](Document& doc) {
             doc.redo();
             take_block(64 * kMiB);
         }},
    };
    for (const Case& c : cases) {
        Document doc = with_steps();
        const bool grid_changed = c.steps == Document::Steps::FromPending;
        if (grid_changed) doc.pending = doc.snapshot();
        const Kept kept(doc);
        // The grid changes a cell before the frame records its snapshot.
        const auto grid_write = [](Document& d) {
            d.workbook.active().set_value({5, 5}, CellValue::from_input("typed"));
        };
        if (grid_changed) grid_write(doc);
        bool done = true;
        {
            const SmallRoom room;
            done = doc.bounded([&] { c.change(doc); }, c.steps);
        }
        EXPECT_FALSE(done) << c.what;
        kept.expect_same(doc, c.what);
        // With the machine's room the same change runs to its end.
        if (grid_changed) grid_write(doc);
        EXPECT_TRUE(doc.bounded([&] { c.change(doc); }, c.steps)) << c.what;
        EXPECT_NE(doc.workbook, kept.workbook) << c.what;
    }
}

// What a change records joins the steps there were as recording there
// would have put it: the oldest step beyond the limit goes, the redo steps
// go. A change that records nothing leaves both lists, redo included.
TEST(Bounded, StepsRecordedUnderABoundJoinTheHistory) {
    Document doc = with_steps();
    const Kept kept(doc);
    ASSERT_TRUE(doc.bounded([&] { doc.grid.anchor = {1, 1}; }));
    EXPECT_EQ(Kept(doc).undo, kept.undo);
    EXPECT_EQ(Kept(doc).redo, kept.redo);

    ASSERT_EQ(kept.undo.size(), history::kMaxSteps - 1);
    ASSERT_TRUE(doc.bounded([&] {
        put(doc, {2, 2}, "new");
        put(doc, {2, 3}, "newer");
    }));
    const Kept after(doc);
    ASSERT_EQ(after.undo.size(), history::kMaxSteps);
    EXPECT_EQ(after.undo[after.undo.size() - 2], kept.workbook);
    EXPECT_EQ(std::vector<Workbook>(after.undo.begin(), after.undo.end() - 2),
              std::vector<Workbook>(kept.undo.begin() + 1, kept.undo.end()));
    EXPECT_TRUE(after.redo.empty());
}

TEST(StepSheet, AmongVisibleSheets) {
    Document doc = Document::blank();
    for (const char* name : {"Hidden", "Third", "Fourth"}) doc.workbook.sheets.emplace_back(name);
    doc.workbook.sheets[1].hidden = true;
    doc.workbook.active_index = 2;
    struct Case {
        std::ptrdiff_t delta;
        size_t want;
    };
    for (const Case& c : std::vector<Case>{
             {+1, 3}, {+1, 3}, {-5, 0}, {+1, 2}, {PTRDIFF_MIN, 0}, {PTRDIFF_MAX, 3}}) {
        doc.step_sheet(c.delta);
        EXPECT_EQ(doc.workbook.active_index, c.want) << c.delta;
    }
    doc.workbook.active_index = 1;  // hidden: stepping starts from the first visible
    doc.step_sheet(+1);
    EXPECT_EQ(doc.workbook.active_index, 2u);
    EXPECT_FALSE(doc.modified);
    EXPECT_TRUE(doc.history.undo_stack.empty());
}

TEST(DisplayName, FromThePath) {
    struct Case {
        std::optional<std::filesystem::path> path;
        std::string want;
    };
    const std::vector<Case> cases{
        {std::nullopt, "Untitled"},
        {"/tmp/q1 report.xlsx", "q1 report.xlsx"},
        {"/tmp/..", "Untitled"},
        {"/", "Untitled"},
        {"/tmp/a\xff.xlsx", "a\uFFFD.xlsx"},
    };
    for (const auto& c : cases) {
        Document doc = Document::blank();
        doc.path = c.path;
        EXPECT_EQ(doc.display_name(), c.want);
    }
}

}  // namespace
}  // namespace app
