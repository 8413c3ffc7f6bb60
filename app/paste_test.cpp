// Copy, Cut and Paste in the four modes, inside a sheet, between sheets and
// between documents, through a stand-in system clipboard.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/commands_test_support.hpp"
#include "app/clipboard_os.hpp"
#include "app/test_platform.hpp"

namespace app {
namespace {

using sheet_model::Cell;
using sheet_model::CellValue;
using sheet_model::Coord;
using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::TextRun;

// An application whose dialogs and system clipboard are stand-ins.
struct PasteApp {
    App app;
    testing::FakeClipboard* system;

    PasteApp() : system(new testing::FakeClipboard) {
        app.platform = std::make_unique<testing::FakePlatform>();
        app.system_clipboard.reset(system);
    }
    Document& doc() { return app.doc(); }
    Sheet& sheet() { return app.doc().workbook.active(); }
    void select(Coord a, Coord b) {
        auto& g = app.doc().grid;
        g.anchor = a;
        g.cursor = b;
        g.kind = grid::SelKind::Cells;
        g.extra_ranges.clear();
    }
    void select(Coord a) { select(a, a); }
    void add_sheet(const char* name) { app.doc().workbook.sheets.emplace_back(name); }
};

CellValue num(double x) {
    return CellValue::number(x);
}
CellValue text(std::string s) {
    return CellValue::text(std::move(s));
}

// How a cell reads: "=" and the source for a formula, else its display
// text; "-" for no cell.
std::string at(const Sheet& s, Coord c) {
    const Cell* cell = s.cell(c);
    if (!cell) return "-";
    return cell->value.is_formula() ? "=" + cell->value.formula_source()
                                    : cell->value.display_string();
}

TEST(Copy, PutsTheRangeOnBothClipboards) {
    PasteApp t;
    t.sheet().set_value({0, 0}, text("a"));
    t.sheet().set_value({0, 1}, text("x\ty"));
    t.sheet().set_value({1, 0}, CellValue::boolean(true));
    t.sheet().set_value({1, 1}, num(0.5));
    CellFormat percent;
    percent.number_format = NumberFormat::Percent{0};
    t.sheet().set_format({1, 1}, percent);
    t.select({1, 1}, {0, 0});
    t.app.copy(false);
    ASSERT_TRUE(t.app.clipboard);
    EXPECT_EQ(t.app.clipboard->rows, 2u);
    EXPECT_EQ(t.app.clipboard->cols, 2u);
    EXPECT_EQ(t.app.clipboard->source, (clipboard::Source{0, 0, 0, 1, 1, t.app.doc().serial}));
    EXPECT_FALSE(t.app.clipboard->cut);
    EXPECT_EQ(t.system->text, "a\t\"x\ty\"\nTRUE\t50%");
    // Nothing else changes.
    EXPECT_FALSE(t.doc().modified);
    EXPECT_TRUE(t.doc().history.undo_stack.empty());
    EXPECT_EQ(t.doc().grid.anchor, (Coord{1, 1}));
}

TEST(Copy, TextOfAHugeRangeCostsItsCells) {
    PasteApp t;
    t.sheet().set_value({0, 0}, text("a"));
    t.sheet().set_value({2, 1}, num(3));
    CellFormat fill;
    fill.fill = Rgb{1, 2, 3};
    t.sheet().set_format({5, 7}, fill);  // formatted, no value: adds no text
    t.select({0, 0}, {grid::kLastRow, grid::kLastCol});
    t.app.copy(false);
    EXPECT_EQ(t.app.clipboard->rows, sheet_model::coord::MAX_ROWS);
    EXPECT_EQ(t.app.clipboard->cols, sheet_model::coord::MAX_COLS);
    EXPECT_EQ(t.app.clipboard->cells.size(), 3u);
    // Trailing empty rows and columns are not written.
    EXPECT_EQ(t.system->text, "a\t\n\t\n\t3");
}

TEST(Copy, WholeRowsColumnsOrSheetCopyNothing) {
    for (auto kind : {grid::SelKind::Columns, grid::SelKind::Rows, grid::SelKind::All}) {
        PasteApp t;
        t.sheet().set_value({0, 0}, text("a"));
        t.system->text = "before";
        t.doc().grid.kind = kind;
        t.app.copy(false);
        EXPECT_FALSE(t.app.clipboard);
        EXPECT_EQ(t.system->text, "before");
    }
}

TEST(Paste, CopyMovesRelativeReferencesAndSelectsTheBlock) {
    PasteApp t;
    t.sheet().set_value({1, 1}, CellValue::formula("A1", num(0)));
    TextRun bold;
    bold.text = "Bo";
    bold.bold = true;
    TextRun plain;
    plain.text = "ld";
    t.sheet().set_value_rich({1, 2}, text("Bold"), {bold, plain});
    t.select({1, 1}, {1, 2});
    t.app.copy(false);
    t.select({4, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {4, 2}), "=B4");
    EXPECT_EQ(t.sheet().cell({4, 3})->runs.size(), 2u);
    EXPECT_EQ(t.doc().grid.anchor, (Coord{4, 2}));
    EXPECT_EQ(t.doc().grid.cursor, (Coord{4, 3}));
    EXPECT_TRUE(t.doc().modified);
    EXPECT_EQ(t.doc().history.undo_stack.size(), 1u);
    // A copy pastes again and again; the source stays.
    t.select({6, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {6, 2}), "=B6");
    EXPECT_EQ(at(t.sheet(), {1, 1}), "=A1");
    ASSERT_TRUE(t.app.clipboard);
    // One undo takes the last paste back.
    t.doc().undo();
    EXPECT_EQ(at(t.sheet(), {6, 2}), "-");
    EXPECT_EQ(at(t.sheet(), {4, 2}), "=B4");
}

TEST(Paste, CutMovesOnceAndKeepsFormulas) {
    PasteApp t;
    t.sheet().set_value({1, 1}, CellValue::formula("A1", num(5)));
    t.select({1, 1});
    t.app.copy(true);
    t.select({4, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {4, 2}), "=A1");
    EXPECT_EQ(at(t.sheet(), {1, 1}), "-");
    EXPECT_FALSE(t.app.clipboard);
    EXPECT_FALSE(t.app.cut_origin);
    // The second paste has only the system clipboard's text: values.
    t.select({8, 0});
    t.app.paste(0);
    EXPECT_FALSE(t.sheet().cell({8, 0})->value.is_formula());
}

TEST(Paste, CutOverItsOwnSourceKeepsThePastedCells) {
    PasteApp t;
    t.sheet().set_value({0, 0}, text("one"));
    t.sheet().set_value({1, 0}, text("two"));
    t.select({0, 0}, {1, 0});
    t.app.copy(true);
    t.select({1, 0});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {0, 0}), "-");
    EXPECT_EQ(at(t.sheet(), {1, 0}), "one");
    EXPECT_EQ(at(t.sheet(), {2, 0}), "two");
}

TEST(Paste, TransposedExchangesRowsAndColumns) {
    PasteApp t;
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t c = 0; c < 2; ++c)
            t.sheet().set_value({r, c}, text(std::string(1, static_cast<char>('a' + r * 2 + c))));
    }
    t.sheet().set_value({2, 1}, CellValue::formula("C5", num(0)));
    t.select({0, 0}, {2, 1});
    t.app.copy(true);
    t.select({0, 3});
    t.app.paste(3);
    // D1:F2 holds the cells with rows and columns exchanged; the formula
    // from B3 lands in F2 and moves by that distance, cut or not.
    EXPECT_EQ(at(t.sheet(), {0, 3}), "a");
    EXPECT_EQ(at(t.sheet(), {0, 4}), "c");
    EXPECT_EQ(at(t.sheet(), {0, 5}), "e");
    EXPECT_EQ(at(t.sheet(), {1, 3}), "b");
    EXPECT_EQ(at(t.sheet(), {1, 4}), "d");
    EXPECT_EQ(at(t.sheet(), {1, 5}), "=G4");
    EXPECT_EQ(t.doc().grid.cursor, (Coord{1, 5}));
    // A transposed paste never empties the source, but a cut still pastes once.
    EXPECT_EQ(at(t.sheet(), {0, 0}), "a");
    EXPECT_FALSE(t.app.clipboard);
}

TEST(Paste, TransposedCopyMovesFormulasByTheirNewPlace) {
    PasteApp t;
    t.sheet().set_value({0, 1}, CellValue::formula("A1"));  // B1, entry (0, 1)
    t.select({0, 0}, {0, 1});
    t.app.copy(false);
    t.select({4, 4});
    t.app.paste(3);
    // Entry (0, 1) goes to (1, 0) of the block: E5 + (1, 0) = E6, which is
    // 5 rows and 3 columns from B1.
    EXPECT_EQ(at(t.sheet(), {5, 4}), "=D6");
}

TEST(Paste, ValuesOnlyAndFormatsOnly) {
    PasteApp t;
    CellFormat red;
    red.font_color = Rgb{255, 0, 0};
    t.sheet().set_value({0, 0}, CellValue::formula("3+4", num(7)));
    t.sheet().set_format({0, 0}, red);
    // Targets: a rich text with a format, and a plain number.
    CellFormat money;
    money.number_format = NumberFormat::Currency{2};
    TextRun bold;
    bold.text = "old";
    bold.bold = true;
    t.sheet().set_value_rich({5, 0}, text("old"), {bold});
    t.sheet().set_format({5, 0}, money);
    t.sheet().set_value({5, 1}, num(9));
    t.select({0, 0}, {0, 1});
    t.app.copy(false);

    t.select({5, 0});
    t.app.paste(1);
    EXPECT_EQ(t.sheet().value({5, 0}), num(7));
    EXPECT_EQ(t.sheet().format({5, 0}).number_format, money.number_format);
    EXPECT_TRUE(t.sheet().cell({5, 0})->runs.empty());
    // The absent entry empties the target's value.
    EXPECT_TRUE(t.sheet().value({5, 1}).is_empty());

    t.sheet().set_value({5, 1}, num(9));
    t.sheet().set_format({5, 1}, money);
    t.app.paste(2);
    EXPECT_EQ(t.sheet().format({5, 0}), red);
    EXPECT_EQ(t.sheet().value({5, 0}), num(7));
    // The absent entry gives the default format and keeps the value.
    EXPECT_EQ(t.sheet().format({5, 1}), CellFormat{});
    EXPECT_EQ(t.sheet().value({5, 1}), num(9));
}

TEST(Paste, TextFromAnotherProgramIsParsed) {
    PasteApp t;
    t.sheet().set_value({1, 1}, text("to be removed"));
    t.system->text = "1\t=A1+1\r\nTRUE\r\n";
    t.select({0, 0});
    t.app.paste(0);
    EXPECT_EQ(t.sheet().value({0, 0}), num(1));
    EXPECT_EQ(at(t.sheet(), {0, 1}), "=A1+1");  // not moved
    EXPECT_EQ(t.sheet().value({1, 0}), CellValue::boolean(true));
    EXPECT_EQ(at(t.sheet(), {1, 1}), "-");  // the absent entry removes the cell
    EXPECT_EQ(at(t.sheet(), {2, 0}), "-");  // no row for the final line break
    EXPECT_EQ(t.doc().grid.cursor, (Coord{1, 1}));
    // Pasting again does the same; nothing was a cut.
    t.select({4, 0});
    t.app.paste(0);
    EXPECT_EQ(t.sheet().value({4, 0}), num(1));
}

TEST(Paste, FormattingKeptFromAFileIsCopiedWithTheRest) {
    PasteApp t;
    t.sheet().set_value({0, 0}, text("kept"));
    t.sheet().set_format({0, 0}, testing::kept_from_a_file());
    t.select({0, 0});
    t.app.copy(false);
    t.select({4, 2});
    t.app.paste(0);
    EXPECT_EQ(t.sheet().format({4, 2}), testing::kept_from_a_file());
}

TEST(Paste, OwnTextPastesTheCellsWithTheirFormats) {
    PasteApp t;
    CellFormat bold;
    bold.bold = true;
    t.sheet().set_value({0, 0}, text("head"));
    t.sheet().set_format({0, 0}, bold);
    t.select({0, 0});
    t.app.copy(false);
    t.select({3, 0});
    t.app.paste(0);
    EXPECT_TRUE(t.sheet().format({3, 0}).bold);
    // Another program changed the text, if only by a line break: values only.
    *t.system->text += "\n";
    t.select({6, 0});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {6, 0}), "head");
    EXPECT_FALSE(t.sheet().format({6, 0}).bold);
    // An empty text counts as no text.
    t.system->text = "";
    t.select({8, 0});
    t.app.paste(0);
    EXPECT_TRUE(t.sheet().format({8, 0}).bold);
}

TEST(Paste, NothingToPaste) {
    PasteApp t;
    t.app.paste(0);
    EXPECT_TRUE(t.doc().history.undo_stack.empty());
    EXPECT_FALSE(t.doc().modified);
    // Content without rows or columns writes nothing.
    t.app.clipboard = clipboard::Clip{};
    t.app.paste(0);
    EXPECT_TRUE(t.doc().history.undo_stack.empty());
}

TEST(Paste, WholeRowsSelectedPastesAtTheAnchor) {
    PasteApp t;
    t.system->text = "x\ty";
    t.doc().grid.anchor = {2, 0};
    t.doc().grid.cursor = {4, 0};
    t.doc().grid.kind = grid::SelKind::Rows;
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {2, 1}), "y");
    EXPECT_EQ(t.doc().grid.kind, grid::SelKind::Cells);
    EXPECT_EQ(t.doc().grid.cursor, (Coord{2, 1}));
}

TEST(Paste, ABlockReachingPastTheGridIsClipped) {
    PasteApp t;
    t.system->text = "a\tb\nc\td";
    t.select({grid::kLastRow, grid::kLastCol});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {grid::kLastRow, grid::kLastCol}), "a");
    EXPECT_EQ(t.sheet().cells.size(), 1u);
    EXPECT_EQ(t.doc().grid.cursor, (Coord{grid::kLastRow, grid::kLastCol}));
}

TEST(Paste, BetweenSheetsAndDocuments) {
    PasteApp t;
    t.add_sheet("Sheet2");
    t.sheet().set_value({0, 0}, text("moved?"));
    t.sheet().set_value({1, 0}, CellValue::formula("A1"));
    t.select({0, 0}, {1, 0});
    t.app.copy(false);
    // Into another sheet: a copy moves its formulas.
    t.doc().workbook.active_index = 1;
    t.select({0, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {0, 2}), "moved?");
    EXPECT_EQ(at(t.sheet(), {1, 2}), "=C1");
    // Into another document.
    t.app.action_new();
    ASSERT_EQ(t.app.active, 1u);
    t.select({5, 5});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {5, 5}), "moved?");
    EXPECT_EQ(at(t.sheet(), {6, 5}), "=F6");
    EXPECT_EQ(t.app.documents[0].history.undo_stack.size(), 1u);
    EXPECT_EQ(t.doc().history.undo_stack.size(), 1u);
}

// A cut of A1:A2 of the first document's Sheet1, which also has a Sheet2
// holding cells at the same places.
struct CutApp : PasteApp {
    CutApp() {
        add_sheet("Sheet2");
        auto& sheets = doc().workbook.sheets;
        sheets[0].set_value({0, 0}, text("cut 1"));
        sheets[0].set_value({1, 0}, text("cut 2"));
        sheets[1].set_value({0, 0}, text("other 1"));
        sheets[1].set_value({1, 0}, text("other 2"));
        select({0, 0}, {1, 0});
        app.copy(true);
    }
    Sheet& sheet1() { return app.documents[0].workbook.sheets[index_of("Sheet1")]; }
    Sheet& sheet2() { return app.documents[0].workbook.sheets[index_of("Sheet2")]; }
    size_t index_of(std::string_view name) {
        auto& sheets = app.documents[0].workbook.sheets;
        for (size_t i = 0; i < sheets.size(); ++i)
            if (sheets[i].name == name) return i;
        return 0;
    }
    void paste_at_c1() {
        select({0, 2});
        app.paste(0);
    }
};

TEST(PasteCut, IntoAnotherSheetLeavesBothSourcesAlone) {
    CutApp t;
    t.doc().workbook.active_index = 1;
    t.paste_at_c1();
    EXPECT_EQ(at(t.sheet2(), {0, 2}), "cut 1");
    EXPECT_EQ(at(t.sheet2(), {0, 0}), "other 1");
    EXPECT_EQ(at(t.sheet1(), {0, 0}), "cut 1");
    EXPECT_FALSE(t.app.clipboard);
}

TEST(PasteCut, AfterSheetsAreReorderedFindsItsSheet) {
    // Sheet2 now stands where the cut's sheet stood: pasting there clears
    // nothing of it.
    CutApp t;
    t.doc().workbook.move_sheet(0, 1);
    t.doc().workbook.active_index = 0;
    ASSERT_EQ(t.sheet().name, "Sheet2");
    t.paste_at_c1();
    EXPECT_EQ(at(t.sheet2(), {0, 0}), "other 1");
    EXPECT_EQ(at(t.sheet2(), {1, 0}), "other 2");
    EXPECT_EQ(at(t.sheet2(), {0, 2}), "cut 1");
    EXPECT_EQ(at(t.sheet1(), {0, 0}), "cut 1");

    // The cut's own sheet, wherever it went, is still where the cut moves from.
    CutApp u;
    u.doc().workbook.move_sheet(0, 1);
    u.doc().workbook.active_index = 1;
    ASSERT_EQ(u.sheet().name, "Sheet1");
    u.paste_at_c1();
    EXPECT_EQ(at(u.sheet1(), {0, 0}), "-");
    EXPECT_EQ(at(u.sheet1(), {0, 2}), "cut 1");
    EXPECT_EQ(at(u.sheet2(), {0, 0}), "other 1");
}

TEST(PasteCut, IntoAnotherDocumentLeavesTheSourceAlone) {
    CutApp t;
    t.app.action_new();
    // The new document's first sheet has the cut's sheet index and name.
    t.sheet().set_value({0, 0}, text("cut 1"));
    t.sheet().set_value({1, 0}, text("cut 2"));
    t.paste_at_c1();
    EXPECT_EQ(at(t.sheet(), {0, 0}), "cut 1");
    EXPECT_EQ(at(t.sheet(), {0, 2}), "cut 1");
    EXPECT_EQ(at(t.sheet1(), {0, 0}), "cut 1");
    EXPECT_FALSE(t.app.clipboard);
}

TEST(PasteCut, AnEditOfTheSourceSheetTurnsTheCutIntoACopy) {
    struct Case {
        const char* what;
        void (*edit)(CutApp&);
        bool source_emptied;
    };
    const Case cases[] = {
        {"nothing", [](CutApp&) {}, true},
        {"a typed value in the range",
         [](CutApp& t) {
             t.sheet1().set_value({1, 0}, text("typed since"));
         },
         false},
        {"a value elsewhere on the sheet",
         [](CutApp& t) {
             t.sheet1().set_value({40, 9}, text("typed since"));
         },
         false},
        {"a format in the range",
         [](CutApp& t) {
             CellFormat bold;
             bold.bold = true;
             t.sheet1().set_format({0, 0}, bold);
         },
         false},
        {"a row inserted above", [](CutApp& t) { ASSERT_TRUE(t.sheet1().shift_rows(0, 1)); },
         false},
        {"the sheet renamed", [](CutApp& t) { t.sheet1().name = "Renamed"; }, false},
        {"another sheet edited and recalculated",
         [](CutApp& t) {
             t.sheet1().set_value({9, 9}, CellValue::formula("Sheet2!A1"));
             t.app.copy(true);  // cut again, with the formula in place
             t.sheet2().set_value({0, 0}, text("changed"));
             t.doc().recalc();
         },
         true},
        {"an edit undone",
         [](CutApp& t) {
             t.doc().record_undo_step();
             t.sheet1().set_value({1, 0}, text("typed since"));
             t.doc().undo();
         },
         true},
    };
    // The cells of the sheet outside column C, where the paste lands.
    auto kept = [](const Sheet& s) {
        size_t n = 0;
        for (const auto& [c, cell] : s.cells) n += c.col != 2;
        return n;
    };
    for (const auto& c : cases) {
        CutApp t;
        c.edit(t);
        t.doc().workbook.active_index = t.index_of(t.sheet1().name);
        const size_t before = kept(t.sheet1());
        t.paste_at_c1();
        EXPECT_EQ(kept(t.sheet1()) < before, c.source_emptied) << c.what;
        EXPECT_EQ(at(t.sheet1(), {0, 2}), "cut 1") << c.what;
        // A cut pastes once; one that became a copy stays, as a copy.
        EXPECT_EQ(t.app.clipboard.has_value(), !c.source_emptied) << c.what;
        if (t.app.clipboard) {
            EXPECT_FALSE(t.app.clipboard->cut) << c.what;
        }
    }
}

// A cut that became a copy pastes exactly as a copy: its formulas move by
// the distance pasted, and it can be pasted again.
TEST(PasteCut, OneThatBecameACopyMovesItsFormulasLikeACopy) {
    PasteApp t;
    t.sheet().set_value({1, 1}, CellValue::formula("A1"));
    t.select({1, 1});
    t.app.copy(true);
    t.sheet().set_value({20, 20}, text("typed since"));
    t.select({4, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {4, 2}), "=B4");
    EXPECT_EQ(at(t.sheet(), {1, 1}), "=A1");
    t.select({6, 2});
    t.app.paste(0);
    EXPECT_EQ(at(t.sheet(), {6, 2}), "=B6");

    // Untouched, the cut moves the formula unchanged and pastes once.
    PasteApp u;
    u.sheet().set_value({1, 1}, CellValue::formula("A1"));
    u.select({1, 1});
    u.app.copy(true);
    u.select({4, 2});
    u.app.paste(0);
    EXPECT_EQ(at(u.sheet(), {4, 2}), "=A1");
    EXPECT_EQ(at(u.sheet(), {1, 1}), "-");
    EXPECT_FALSE(u.app.clipboard);
}

// ---------------------------------------------------------------------------
// Through the real system clipboard: SDL's, on a virtual X server, checked
// with xclip. CTest runs these under xvfb-run with LEDGRA_CLIPBOARD_TESTS
// set (see edit.cmake); elsewhere they skip.

bool clipboard_tests() {
    const char* on = std::getenv("LEDGRA_CLIPBOARD_TESTS");
    const char* display = std::getenv("DISPLAY");
    return on && *on == '1' && display && *display;
}

// Runs a shell command and returns its output. SDL hands out the clipboard
// it owns only while it handles its events, so they are pumped while the
// command runs; nothing is read after `limit`.
std::optional<std::string> run_pumping(const char* command) {
    FILE* pipe = ::popen(command, "r");
    if (!pipe) return std::nullopt;
    const int fd = ::fileno(pipe);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        SDL_PumpEvents();
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || std::chrono::steady_clock::now() > limit) {
            break;
        } else {
            SDL_Delay(5);
        }
    }
    const int status = ::pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

TEST(PasteSdl, CopyAndPasteThroughTheSystemClipboard) {
    if (!clipboard_tests()) GTEST_SKIP() << "needs LEDGRA_CLIPBOARD_TESTS=1 and an X display";
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    {
        App app;
        app.platform = std::make_unique<testing::FakePlatform>();
        ASSERT_TRUE(app.system_clipboard);
        auto& sheet = app.doc().workbook.active();
        sheet.set_value({0, 0}, text("north"));
        sheet.set_value({0, 1}, num(3));
        sheet.set_value({1, 0}, text("tab\there"));
        sheet.set_value({1, 1}, CellValue::formula("B1*2", num(6)));
        app.doc().grid.anchor = {0, 0};
        app.doc().grid.cursor = {1, 1};
        app.copy(false);
        // Another program sees the cells as tab-separated text.
        EXPECT_EQ(run_pumping("xclip -o -selection clipboard"), "north\t3\n\"tab\there\"\t6");

        // The program's own text comes back with the formulas, moved.
        app.doc().grid.anchor = app.doc().grid.cursor = {4, 0};
        app.paste(0);
        EXPECT_EQ(at(sheet, {5, 1}), "=B5*2");

        // Text another program put there is parsed, values only.
        ASSERT_TRUE(run_pumping(
            "printf 'a\\tb\\n=1+1\\t2' | xclip -i -selection clipboard >/dev/null 2>&1"));
        // xclip serves the text from a process of its own that it starts in
        // the background: wait until that process answers before pasting.
        const auto served = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (run_pumping("xclip -o -selection clipboard") != "a\tb\n=1+1\t2" &&
               std::chrono::steady_clock::now() < served) {
            SDL_Delay(20);
        }
        app.doc().grid.anchor = app.doc().grid.cursor = {9, 3};
        app.paste(0);
        EXPECT_EQ(at(sheet, {9, 3}), "a");
        EXPECT_EQ(at(sheet, {10, 3}), "=1+1");
        EXPECT_EQ(sheet.value({10, 4}), num(2));
    }
    SDL_Quit();
}

}  // namespace
}  // namespace app
