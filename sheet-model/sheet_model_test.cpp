/*
 * Exercises the sheet and workbook model through its public methods and fields and compares the
 * resulting state with expected values. The usual path is to build a small sheet, apply one edit,
 * then check cells, notes, sizes, tables and merges. Where an edit can be refused, a copy taken
 * beforehand shows that nothing changed. Batch writes and row edits are checked against a slower
 * reference, either the same writes made one by one or a plain map keyed by row. Positions in code
 * are zero-based, so row 1 is the second row, while A1-style references go through a small parsing
 * helper.
 */
#include "sheet-model/sheet_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace sheet_model {
namespace {

using format::NumberFormat;

// Dereferences the parse result without testing it, so callers must pass a well-formed reference.
Coord at(const char* a1) {
    return *Coord::parse_a1(a1);
}

CellFormat bold_format() {
    CellFormat f;
    f.bold = true;
    return f;
}

// Sets just the text and the bold flag; the other font attributes keep their defaults, which
// matters where runs are compared with the cell's font.
TextRun run(const char* text, bool bold) {
    TextRun r;
    r.text = text;
    r.bold = bold;
    return r;
}

// ---- records ----

TEST(Workbook, NewWorkbookAndSheet) {
    const Workbook wb;
    ASSERT_EQ(wb.sheets.size(), 1u);
    EXPECT_EQ(wb.sheets[0].name, "Sheet1");
    EXPECT_EQ(wb.active_index, 0u);
    EXPECT_TRUE(wb.names.empty());
    // The count covers the styles a new workbook starts with; adding one custom style later makes
    // it 48.
    EXPECT_EQ(wb.styles.size(), 47u);
    const Sheet& s = wb.sheets[0];
    EXPECT_FLOAT_EQ(s.default_col_width, 8.43f);
    EXPECT_FLOAT_EQ(s.default_row_height, 15.0f);
    EXPECT_EQ(s.frozen_rows + s.frozen_cols, 0u);
    EXPECT_FALSE(s.tab_color);
}

// Changes one item of each kind in the copy (value, note, table filter, merge) and then reads the
// original. Copies may share storage internally, so a write that skipped separating them would
// show up here.
TEST(Sheet, CopyIsIndependent) {
    Sheet a("A");
    a.set_value(at("A1"), CellValue::number(1));
    a.set_note(at("B2"), Note{"me", "hi"});
    a.tables.push_back(
        Table{"T", at("A1"), at("B3"), {{0, ColumnFilter{{"x"}}}}, true, false, false});
    a.add_merge({at("C1"), at("D1")});
    Sheet b = a;
    b.set_value(at("A1"), CellValue::number(2));
    b.set_note(at("B2"), Note{"me", "changed"});
    b.tables[0].filters[0].hidden_values.insert("y");
    b.merges.clear();
    EXPECT_EQ(a.value(at("A1")), CellValue::number(1));
    EXPECT_EQ(a.note(at("B2"))->text, "hi");
    EXPECT_EQ(a.tables[0].filters.at(0).hidden_values.size(), 1u);
    EXPECT_EQ(a.merges.size(), 1u);
}

// A table of two rows that spends one on the header and one on the totals has no data rows, so the
// result is empty. A1:A5 with a header alone gives rows 1 to 4, counted from zero with both ends
// included.
TEST(Table, DataRows) {
    const Table both{"T", at("A1"), at("A2"), {}, true, false, true};
    EXPECT_FALSE(both.data_rows());
    const Table plain{"T", at("A1"), at("A5"), {}, true, false, false};
    EXPECT_EQ(plain.data_rows(), std::pair(1u, 4u));
}

// ---- cell access ----

TEST(CellAccess, BlankCellsAreNotStored) {
    Sheet s("S");
    s.set(at("A1"), Cell{CellValue::number(1), {}, {}});
    // Storing a blank cell over an existing one erases the entry, which keeps the rule that the
    // map holds no blank cells.
    s.set(at("A1"), Cell{});
    EXPECT_TRUE(s.cells.empty());
    s.set(at("A1"), Cell{{}, bold_format(), {}});
    EXPECT_EQ(s.cells.size(), 1u);
    // Clearing the value goes through the same rule, but the bold format still makes the cell
    // worth storing. It goes once the format is reset to the default as well.
    s.set_value(at("A1"), CellValue{});
    EXPECT_EQ(s.cells.size(), 1u) << "the format keeps the cell";
    s.set_format(at("A1"), CellFormat{});
    EXPECT_TRUE(s.cells.empty());
}

TEST(CellAccess, ValueChangesDropRuns) {
    Sheet s("S");
    s.set_format(at("A1"), bold_format());
    // The runs are kept because their texts joined, "ab" and "cd", spell the cell's value "abcd".
    s.set_value_rich(at("A1"), CellValue::text("abcd"), {run("ab", true), run("cd", false)});
    EXPECT_EQ(s.cell(at("A1"))->runs.size(), 2u);
    // A plain value write drops the runs but leaves the cell's own format, so bold survives.
    s.set_value(at("A1"), CellValue::text("new"));
    EXPECT_TRUE(s.cell(at("A1"))->runs.empty());
    EXPECT_TRUE(s.format(at("A1")).bold);
    // Runs belong to text values, so a number takes none of them.
    s.set_value_rich(at("A2"), CellValue::number(3), {run("3", true)});
    EXPECT_TRUE(s.cell(at("A2"))->runs.empty());
    // The runs spell "abcd" while the value is "abc". The mismatch costs the runs, not the value.
    s.set_value_rich(at("A3"), CellValue::text("abc"), {run("ab", true), run("cd", false)});
    EXPECT_TRUE(s.cell(at("A3"))->runs.empty());
    EXPECT_EQ(s.value(at("A3")), CellValue::text("abc"));
}

TEST(CellAccess, FormatChangesFollowIntoRuns) {
    Sheet s("S");
    s.set_value_rich(at("A1"), CellValue::text("abcd"), {run("ab", true), run("cd", false)});
    // Turning the cell bold writes bold into both runs. The second run then no longer differs from
    // the cell's font, and runs that all match it carry no information and are dropped.
    s.set_format(at("A1"), bold_format());
    EXPECT_TRUE(s.cell(at("A1"))->runs.empty()) << "both runs bold = the cell font";

    s.set_value_rich(at("B1"), CellValue::text("abcd"), {run("ab", true), run("cd", false)});
    CellFormat filled;
    filled.fill = Rgb{1, 2, 3};
    // A fill is not a font attribute, so the runs keep their difference in bold and both stay.
    s.set_format(at("B1"), filled);
    EXPECT_EQ(s.cell(at("B1"))->runs.size(), 2u);
    CellFormat sized = filled;
    sized.size = 14;
    s.set_format(at("B1"), sized);
    // The size is what changed between the two formats, so it is carried into the runs.
    for (const auto& r : s.cell(at("B1"))->runs) EXPECT_EQ(r.size, 14);
}

TEST(CellAccess, UpdateFormatsIsSetFormatOfEachCellWithSharedResults) {
    Sheet s("S");
    CellFormat italic;
    italic.italic = true;
    s.set_value(at("A1"), CellValue::number(1));
    s.set_value(at("A2"), CellValue::number(2));
    s.set_format(at("A3"), bold_format());  // a format alone
    s.set_value_rich(at("A4"), CellValue::text("abcd"), {run("ab", true), run("cd", false)});
    s.set(at("A5"), Cell{CellValue::number(5), bold_format(), {}});
    // The reference copy is taken before the batch call and receives the same change through
    // format and set_format, cell by cell. A6 is not stored at this point, so the list also covers
    // a cell that the change has to create.
    Sheet expected = s;
    const std::vector<Coord> cells = {at("A1"), at("A2"), at("A3"), at("A4"), at("A5"), at("A6")};
    const auto unbold_italic = [](CellFormat& f) {
        f.bold = false;
        f.italic = true;
    };
    for (const Coord c : cells) {
        CellFormat f = expected.format(c);
        unbold_italic(f);
        expected.set_format(c, f);
    }
    s.update_formats(cells, unbold_italic);
    EXPECT_EQ(s, expected);
    // A1 and A2 both start from the default format, so the changed result is made once and shared.
    // A6 started without a stored cell, which counts as the default too, and shares the same
    // result.
    EXPECT_TRUE(s.cell(at("A1"))->format.shares_with(s.cell(at("A2"))->format));
    EXPECT_TRUE(s.cell(at("A1"))->format.shares_with(s.cell(at("A6"))->format));

    // Back to the default: a cell left without value or format is not stored.
    s.update_formats(cells, [](CellFormat& f) { f.italic = false; });
    // A3 held only a format and A6 came into being only through the italic change. With italic off
    // both are blank and leave the map, while A1 stays because of its number.
    EXPECT_FALSE(s.cell(at("A3")));
    EXPECT_FALSE(s.cell(at("A6")));
    EXPECT_TRUE(s.cell(at("A1"))->format.is_default());

    // A change that changes nothing leaves the stored cells' storage shared.
    const Sheet before = s;
    s.update_formats(cells, [](CellFormat&) {});
    EXPECT_TRUE(s.cell(at("A5"))->format.shares_with(before.cell(at("A5"))->format));
    EXPECT_EQ(s, before);
}

TEST(CellAccess, UpdateFormatsInARectangleTouchesItsStoredCellsOnly) {
    Sheet s("S");
    for (const char* a1 : {"A1", "B2", "C3", "B9", "D2"}) s.set_value(at(a1), CellValue::number(1));
    const auto bold = [](CellFormat& f) { f.bold = true; };
    // The rectangle covers columns B and C down to row 9. B2, C3 and B9 lie inside it, A1 and D2
    // outside, so the count is 3.
    EXPECT_EQ(s.update_formats_in(at("B1"), at("C9"), bold), 3u);
    std::vector<std::string> bolded;
    for (const auto& [c, cell] : s.cells) {
        if (cell.format->bold) bolded.push_back(coord::to_a1(c));
    }
    // Cells iterate by row first and then by column, which puts C3 ahead of B9.
    EXPECT_EQ(bolded, (std::vector<std::string>{"B2", "C3", "B9"}));
    EXPECT_EQ(s.cells.size(), 5u);
    // An area without stored cells gives 0 and creates none, unlike a list of coordinates, which
    // does create cells.
    EXPECT_EQ(s.update_formats_in(at("E1"), at("F9"), bold), 0u);
}

// Writes gathered by fill, paste and scripts, in any order: the sheet is
// the one that writing them one by one in that order leaves, clearing
// writes and formats kept by set_value included.
TEST(CellAccess, ManyWritesAtOnceAreEachWriteInTurn) {
    // The fixed seed makes each run draw the same writes, so a mismatch can be reproduced.
    std::mt19937 rng(41);
    const std::vector<CellValue> values{CellValue{}, CellValue::number(1), CellValue::text("x"),
                                        CellValue::number(2)};
    // There are 60 × 7 = 420 positions to write to. The counts of 3000 and 9000 therefore must hit
    // some cells repeatedly, and the last write has to win; 0 covers the empty batch.
    for (const uint32_t count : {0u, 1u, 50u, 3000u, 9000u}) {
        Sheet base;
        // Places cells with a format and no value at rows 0, 3, 6 and so on. A value write must
        // keep their bold format, and a clearing write must not remove them.
        for (uint32_t r = 0; r < 60; r += 3) base.set(Coord{r, r % 7}, Cell{{}, bold_format(), {}});
        base.set_value(at("B2"), CellValue::number(5));
        std::vector<std::pair<Coord, CellValue>> value_writes;
        std::vector<std::pair<Coord, Cell>> cell_writes;
        for (uint32_t k = 0; k < count; ++k) {
            const Coord c{static_cast<uint32_t>(rng() % 60), static_cast<uint32_t>(rng() % 7)};
            const CellValue& v = values[rng() % values.size()];
            value_writes.emplace_back(c, v);
            // An empty value with the default format makes a blank cell, so some of these writes
            // erase whatever is stored at the position.
            cell_writes.emplace_back(
                c, Cell{v, rng() % 2 ? FormatRef(bold_format()) : FormatRef{}, {}});
        }
        if (count == 3000) {
            // Writes already in key order, repeats side by side, as a paste
            // gives them.
            const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
            // A stable sort leaves repeated writes to one cell in the order they were drawn.
            // Sorting happens before either sheet is written, so both see the same sequence.
            std::stable_sort(value_writes.begin(), value_writes.end(), by_key);
            std::stable_sort(cell_writes.begin(), cell_writes.end(), by_key);
        }
        Sheet one_by_one = base;
        Sheet batched = base;
        for (const auto& [c, v] : value_writes) one_by_one.set_value(c, v);
        batched.set_values(value_writes);
        EXPECT_EQ(batched, one_by_one) << count;
        // Continues from the state the value writes left, so whole-cell writes are also tested
        // over cells that already hold values and formats.
        for (const auto& [c, cell] : cell_writes) one_by_one.set(c, cell);
        batched.set_many(cell_writes);
        EXPECT_EQ(batched, one_by_one) << count;
        EXPECT_TRUE(
            std::ranges::none_of(batched.cells, [](const auto& e) { return e.second.is_blank(); }));
    }
}

TEST(CellAccess, FormulaCache) {
    Sheet s("S");
    s.set_value(at("A1"), CellValue::text("t"));
    // A cached result is accepted only by a cell that holds a formula. On the text in A1 the call
    // does nothing, and on the empty Z9 it creates no cell.
    s.set_formula_cache(at("A1"), CellValue::number(1));
    s.set_formula_cache(at("Z9"), CellValue::number(1));
    EXPECT_EQ(s.value(at("A1")), CellValue::text("t"));
    EXPECT_EQ(s.cells.size(), 1u);
    s.set_value(at("B1"), CellValue::formula("1+1"));
    // Taken before the result arrives: storing a result changes an existing formula cell, and that
    // must not reach a copy which shares its storage.
    const Sheet before = s;
    s.set_formula_cache(at("B1"), CellValue::number(2));
    EXPECT_EQ(s.value(at("B1")).last_result(), CellValue::number(2));
    EXPECT_TRUE(before.value(at("B1")).last_result().is_empty()) << "copies stay apart";
}

TEST(CellAccess, DisplayText) {
    Cell half{CellValue::number(0.5), {}, {}};
    // The second part of the pair is an optional colour, empty here because the default number
    // format supplies none.
    EXPECT_EQ(half.display_formatted(), std::pair(std::string("0.5"), std::optional<Rgb>()));
    Cell text{CellValue::text("abc"), {}, {}};
    // The percent format applies to numbers; a text is displayed unchanged.
    text.format.edit().number_format = NumberFormat::Percent{0};
    EXPECT_EQ(text.display_string(), "abc");
    // A formula cell displays its last result, not the formula's own text.
    Cell formula{CellValue::formula("x", CellValue::text("ok")), {}, {}};
    EXPECT_EQ(formula.display_string(), "ok");
}

TEST(Notes, BlankTextRemoves) {
    Sheet s("S");
    // Spaces around a word are stored as given. Only a note whose whole text is whitespace counts
    // as blank, and setting one removes the note already there.
    s.set_note(at("A1"), Note{"a", "  word  "});
    EXPECT_EQ(s.note(at("A1"))->text, "  word  ");
    s.set_note(at("A1"), Note{"a", " \n\t "});
    EXPECT_EQ(s.note(at("A1")), nullptr);
}

TEST(Tables, FirstMatchWins) {
    Sheet s("S");
    s.tables.push_back(Table{"One", at("A1"), at("C3"), {}, true, false, false});
    s.tables.push_back(Table{"Two", at("B2"), at("D4"), {}, true, false, false});
    // B2 lies in both A1:C3 and B2:D4, so the order of the table list decides. D4 is in the second
    // table alone.
    EXPECT_EQ(s.table_at(at("B2"))->name, "One");
    EXPECT_EQ(s.table_at(at("D4"))->name, "Two");
    EXPECT_EQ(s.table_at(at("E5")), nullptr);
}

TEST(Merges, OverlapsAreReplaced) {
    Sheet s("S");
    s.merges = {{at("B2"), at("C3")}, {at("D1"), at("E1")}};
    // A1:B2 meets B2:C3 at B2, so the older merge is removed. D1:E1 keeps its place, and the new
    // merge goes to the end of the list.
    s.add_merge({at("A1"), at("B2")});
    const std::vector<std::pair<Coord, Coord>> want = {{at("D1"), at("E1")}, {at("A1"), at("B2")}};
    EXPECT_EQ(s.merges, want);
    // A merge of one cell merges nothing and is ignored. It also leaves A1:B2 in place, although
    // the two overlap.
    s.add_merge({at("A1"), at("A1")});
    EXPECT_EQ(s.merges, want);
}

// ---- sheet list, names, tables ----

Workbook five_sheets() {
    Workbook wb;
    // Drops the sheet a new workbook starts with, so that index i and the name "S" plus i agree
    // until a test moves something.
    wb.sheets.clear();
    for (int i = 0; i < 5; ++i) wb.sheets.emplace_back("S" + std::to_string(i));
    return wb;
}

TEST(SheetList, HideMovesTheActiveSheet) {
    Workbook wb = five_sheets();
    wb.sheets[1].hidden = wb.sheets[3].hidden = true;
    wb.active_index = 2;
    Workbook copy = wb;
    // Sheet 3 is hidden, so the search for a new active sheet goes forward past it to 4.
    EXPECT_TRUE(wb.hide_sheet(2));
    EXPECT_EQ(wb.active_index, 4u);
    copy.sheets[4].hidden = true;
    // With 1, 3 and 4 hidden nothing visible follows sheet 2, so the search turns back and ends at
    // 0.
    EXPECT_TRUE(copy.hide_sheet(2));
    EXPECT_EQ(copy.active_index, 0u);
    EXPECT_FALSE(copy.hide_sheet(0)) << "the last visible sheet stays";
    // An index past the end is refused.
    EXPECT_FALSE(copy.hide_sheet(9));
    EXPECT_FALSE(copy.sheets[0].hidden);
}

TEST(SheetList, MoveAndInsertKeepTheActiveSheet) {
    // The active index has to follow its sheet. Moving S0 to 2 gives S1 S2 S0, so an active S1
    // goes from index 1 to 0, and an active S0 goes to 2. A target of 9 is outside the list and
    // moves nothing; clamping it to the end would have made the active index 4.
    const struct {
        size_t from, to, active, want;
    } moves[] = {{0, 2, 1, 0}, {0, 2, 0, 2}, {2, 0, 0, 1}, {1, 1, 1, 1}, {0, 9, 0, 0}};
    for (const auto& m : moves) {
        Workbook wb = five_sheets();
        wb.active_index = m.active;
        wb.move_sheet(m.from, m.to);
        EXPECT_EQ(wb.active_index, m.want) << m.from << "->" << m.to;
    }
    Workbook wb = five_sheets();
    wb.move_sheet(0, 2);
    EXPECT_EQ(wb.sheets[2].name, "S0");
    wb.active_index = 0;
    wb.insert_sheet(0, Sheet("New"));
    EXPECT_EQ(wb.active_index, 1u);
    // Unlike a move, an insert with an index past the end appends. The active index stays at 1
    // because the new sheet comes after it.
    wb.insert_sheet(99, Sheet("Last"));
    EXPECT_EQ(wb.sheets.back().name, "Last");
    EXPECT_EQ(wb.active_index, 1u);
    EXPECT_EQ(wb.active().name, wb.sheets[1].name);
}

// The sheet each defined name points at, by name.
std::map<std::string, size_t> name_sheets(const Workbook& wb) {
    std::map<std::string, size_t> out;
    // Uses the name as it was spelled, because the map's own key is the upper-case form.
    for (const auto& [key, n] : wb.names) out[n.name] = n.sheet;
    return out;
}

// Five sheets with a name on each, Name_0 on S0 to Name_4 on S4.
Workbook five_named_sheets() {
    Workbook wb = five_sheets();
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(wb.define_name("Name_" + std::to_string(i), i, at("A1"), at("B2")));
    }
    return wb;
}

// A defined name stores its sheet as an index, so a change in the order of sheets must renumber
// the names. Otherwise a name would silently point at the cells of another sheet.
TEST(SheetList, NamesFollowTheirSheetsWhenSheetsMoveOrArrive) {
    Workbook moved = five_named_sheets();
    moved.move_sheet(0, 3);  // S1 S2 S3 S0 S4
    EXPECT_EQ(name_sheets(moved),
              (std::map<std::string, size_t>{
                  {"Name_0", 3}, {"Name_1", 0}, {"Name_2", 1}, {"Name_3", 2}, {"Name_4", 4}}));
    moved.move_sheet(4, 1);  // S1 S4 S2 S3 S0
    EXPECT_EQ(name_sheets(moved),
              (std::map<std::string, size_t>{
                  {"Name_0", 4}, {"Name_1", 0}, {"Name_2", 2}, {"Name_3", 3}, {"Name_4", 1}}));
    for (const auto& [key, n] : moved.names) {
        // Skips the five characters of "Name_", which leaves the number that the name shares with
        // its original sheet.
        EXPECT_EQ(moved.sheets[n.sheet].name, "S" + n.name.substr(5));
    }
    Workbook inserted = five_named_sheets();
    // Names on sheets 0 and 1 keep their index; those on 2 to 4 go up by one to make room.
    inserted.insert_sheet(2, Sheet("New"));
    EXPECT_EQ(name_sheets(inserted),
              (std::map<std::string, size_t>{
                  {"Name_0", 0}, {"Name_1", 1}, {"Name_2", 3}, {"Name_3", 4}, {"Name_4", 5}}));
}

TEST(SheetList, RemovingASheetTakesItsNamesAndKeepsTheOthersOnTheirSheets) {
    Workbook wb = five_named_sheets();
    // Name_1 goes with its sheet, and the indices above 1 drop by one, so Name_2 now points at
    // index 1, where S2 stands.
    ASSERT_TRUE(wb.remove_sheet(1));
    EXPECT_EQ(name_sheets(wb), (std::map<std::string, size_t>{
                                   {"Name_0", 0}, {"Name_2", 1}, {"Name_3", 2}, {"Name_4", 3}}));
    EXPECT_EQ(wb.sheets[1].name, "S2");
}

TEST(SheetList, RemovingTheActiveSheetActivatesTheNearestVisibleOne) {
    const struct {
        std::vector<size_t> hidden;
        size_t active, removed;
        bool done;
        std::string want;  // the active sheet's name afterwards
    } cases[] = {
        {{}, 2, 2, true, "S3"},      // the sheet that followed
        {{}, 4, 4, true, "S3"},      // the last sheet: the one before
        {{3}, 2, 2, true, "S1"},     // the follower is hidden, the one before is as near
        {{1, 3}, 2, 2, true, "S4"},  // both neighbours hidden
        {{}, 3, 1, true, "S3"},      // an earlier sheet: the same sheet stays active
        {{}, 1, 3, true, "S1"},
        {{0, 1, 2, 3}, 4, 4, false, "S4"},  // the last visible sheet stays
        {{0, 1, 2, 3}, 4, 2, true, "S4"},   // a hidden sheet can go
        {{}, 0, 9, false, "S0"},
    };
    for (const auto& c : cases) {
        Workbook wb = five_sheets();
        for (const size_t h : c.hidden) wb.sheets[h].hidden = true;
        wb.active_index = c.active;
        // The checks compare the active sheet's name, since its index can change while the sheet
        // stays the same. Removing sheet 2 while S4 is active takes the index from 4 to 3.
        EXPECT_EQ(wb.remove_sheet(c.removed), c.done) << c.removed;
        EXPECT_EQ(wb.active().name, c.want) << c.removed;
        EXPECT_FALSE(wb.active().hidden);
    }
    Workbook one;
    EXPECT_FALSE(one.remove_sheet(0)) << "the only sheet stays";
}

TEST(Names, Validity) {
    // A name must not read as a cell reference inside the grid, whose last cell is XFD1048576.
    // TAX2024 is refused because TAX is a column before XFD, while XFE1 and A1048577 lie just
    // outside and Rate1 has too many letters for a column. The length limit is 255.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"Sales.Q1", true},
        {"_x", true},
        {"R1C1", true},
        {"Größe", true},
        {"Sales2024", true},
        {"Rate1", true},
        {"XFE1", true},
        {"A1048577", true},
        {"TAX2024", false},
        {"XFD1048576", false},
        {"A1", false},
        {"Q1", false},
        {"1st", false},
        {"a b", false},
        {"", false},
        {"a$", false},
        {std::string(256, 'a'), false},
        {std::string(255, 'a'), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_name(c.text), c.valid) << c.text;
}

TEST(Names, DefineNormalisesAndKeysUpperCase) {
    Workbook wb;
    // The corners arrive in reverse order and are stored as top left and bottom right.
    EXPECT_TRUE(wb.define_name("Sales", 0, at("C5"), at("A1")));
    // The same name in another case replaces the first entry under the key SALES and brings its
    // own spelling.
    EXPECT_TRUE(wb.define_name("sales", 0, at("C5"), at("A1")));
    ASSERT_EQ(wb.names.size(), 1u);
    const NamedRange& n = wb.names.at("SALES");
    EXPECT_EQ(n.name, "sales");
    EXPECT_EQ(n.start, at("A1"));
    EXPECT_EQ(n.end, at("C5"));
    // The workbook has one sheet, so sheet index 1 does not exist and the definition is refused.
    EXPECT_FALSE(wb.define_name("Other", 1, at("A1"), at("A1")));
    // Upper-casing follows Unicode, where "ß" becomes "SS", so a key can be longer in letters than
    // its name.
    EXPECT_TRUE(wb.define_name("straße", 0, at("A1"), at("A1")));
    EXPECT_TRUE(wb.names.contains("STRASSE"));
}

// The search covers the tables of both sheets. "TABLE2" on the second sheet blocks "Table2", which
// leaves 3 as the first free number.
TEST(Tables, UniqueNameIgnoresAsciiCase) {
    Workbook wb;
    wb.sheets.emplace_back("Two");
    wb.sheets[0].tables.push_back(Table{"Table1", {}, {}, {}, true, false, false});
    wb.sheets[1].tables.push_back(Table{"TABLE2", {}, {}, {}, true, false, false});
    EXPECT_EQ(wb.unique_table_name(), "Table3");
}

// ---- structural edits ----

TEST(Structure, InsertColumns) {
    Sheet s("S");
    s.set_value(at("B1"), CellValue::number(1));
    s.col_widths[1] = 20;
    s.hidden_cols = {2};
    s.frozen_cols = 3;
    // Columns from index 1 on move by two: the value goes from B to D, the width from 1 to 3 and
    // the hidden mark from 2 to 4. The insert falls inside the frozen block, so the count grows
    // from 3 to 5.
    ASSERT_TRUE(s.shift_cols(1, 2));
    EXPECT_EQ(s.value(at("D1")), CellValue::number(1));
    EXPECT_TRUE(s.value(at("B1")).is_empty());
    EXPECT_EQ(s.col_widths, (std::map<uint32_t, float>{{3, 20.f}}));
    EXPECT_EQ(s.hidden_cols, (std::set<uint32_t>{4}));
    EXPECT_EQ(s.frozen_cols, 5u);
    Sheet t("T");
    t.frozen_cols = 3;
    // Inserting right after the last frozen column is outside the block. The comparison is strict,
    // so the count stays 3.
    ASSERT_TRUE(t.shift_cols(3, 2));
    EXPECT_EQ(t.frozen_cols, 3u);
}

TEST(Structure, ShiftPastTheGridIsRefused) {
    Sheet s("S");
    s.set_value(Coord{coord::MAX_ROWS - 2, 0}, CellValue::number(1));
    const Sheet before = s;
    // The cell is in the second to last row. Two rows down would be index MAX_ROWS, one past the
    // end, so the whole edit is refused before anything moves; one row down just fits.
    EXPECT_FALSE(s.shift_rows(5, 2));
    EXPECT_EQ(s, before);
    EXPECT_TRUE(s.shift_rows(5, 1));
    EXPECT_EQ(s.value(Coord{coord::MAX_ROWS - 1, 0}), CellValue::number(1));
    Sheet w("W");
    w.set_value(Coord{0, coord::MAX_COLS - 1}, CellValue::number(1));
    EXPECT_FALSE(w.shift_cols(0, 1));
    // The band insert is held to the same limit, but it looks only at cells in the given rows,
    // here row 0 with its cell in the last column.
    EXPECT_FALSE(w.insert_cells_shift_right(0, 1, 0, 0));
    EXPECT_TRUE(w.insert_cells_shift_right(0, 1, 1, 5)) << "other rows are not moved";
}

TEST(Structure, ItemsNearTheEdgeRefuseAnInsertWhileRowSizesGo) {
    // Being static, the constants can be read by lambdas that capture nothing. That is needed
    // because the table below stores the lambdas as plain function pointers.
    static constexpr uint32_t last_row = coord::MAX_ROWS - 1;
    static constexpr uint32_t last_col = coord::MAX_COLS - 1;
    // Heights and hidden marks of the last row do not refuse: they go, as
    // a sheet whose every row has a height must still take rows.
    const struct {
        const char* what;
        void (*place)(Sheet&);
        bool refuses;
    } cases[] = {
        {"note",
         [](Sheet& s) {
             s.set_note(Coord{last_row, 0}, Note{"", "n"});
         },
         true},
        {"row height", [](Sheet& s) { s.row_heights.set(last_row, 20); }, false},
        {"hidden row", [](Sheet& s) { s.hidden_rows.insert(last_row); }, false},
        {"custom row height", [](Sheet& s) { s.custom_row_heights.insert(last_row); }, false},
        {"frozen rows", [](Sheet& s) { s.frozen_rows = coord::MAX_ROWS; }, true},
        {"table",
         [](Sheet& s) {
             s.tables.push_back(
                 Table{"T", Coord{10, 0}, Coord{last_row, 2}, {}, true, false, false});
         },
         true},
        {"merge",
         [](Sheet& s) {
             s.merges.push_back({Coord{last_row - 1, 0}, Coord{last_row, 1}});
         },
         true},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        c.place(s);
        const Sheet before = s;
        if (!c.refuses) {
            // The mark moves to index MAX_ROWS and is then erased as lying past the grid, so the
            // sheet equals an empty one again.
            EXPECT_TRUE(s.shift_rows(1, 1)) << c.what;
            EXPECT_EQ(s, Sheet("S")) << c.what;
            continue;
        }
        EXPECT_FALSE(s.shift_rows(1, 1)) << c.what;
        // The distance is added in unsigned 64 bits, so even the largest signed value cannot wrap
        // around to a low row and pass the check.
        EXPECT_FALSE(s.shift_rows(0, INT64_MAX)) << c.what;
        EXPECT_EQ(s, before) << c.what;
    }
    // The same along columns, and items wholly before the insert point do
    // not block it.
    Sheet w("W");
    w.merges.push_back({Coord{0, last_col - 1}, Coord{0, last_col}});
    w.col_widths[last_col] = 4;
    EXPECT_FALSE(w.shift_cols(3, 1));
    w.merges.clear();
    // With the merge gone the width of the last column still refuses the insert. Column widths and
    // hidden columns count towards the limit, whereas row heights do not.
    EXPECT_FALSE(w.shift_cols(3, 1));
    w.col_widths.clear();
    w.tables.push_back(Table{"T", Coord{0, 0}, Coord{5, 2}, {}, true, false, false});
    // The table ends at column 2, before the insert point. Nothing at or beyond column 3 remains,
    // so a distance of nearly the whole grid is accepted.
    EXPECT_TRUE(w.shift_cols(3, coord::MAX_COLS - 1));
    EXPECT_TRUE(w.shift_rows(6, coord::MAX_ROWS - 1));
}

TEST(Structure, EditsLowDownKeepTheRowsAboveSharedWithASnapshot) {
    Sheet s("S");
    for (uint32_t r = 0; r < 20000; ++r) s.set_value(Coord{r, 0}, CellValue::number(r));
    const Sheet snapshot = s;
    // The number of storage blocks shared with the snapshot before any edit, used as the base for
    // the ratio below.
    const size_t all = s.cells.shared_blocks(snapshot.cells);
    ASSERT_TRUE(s.shift_rows(19000, 5));
    s.delete_rows(15000, 2);
    s.delete_cells_shift_up(16000, 1, 0, 0);
    const size_t kept = s.cells.shared_blocks(snapshot.cells);
    EXPECT_LT(kept, all);
    // The edits start at row 15000 of 20000, so about three quarters of the cells lie above them.
    // Requiring 70 percent leaves room for blocks that straddle an edit.
    EXPECT_GE(kept * 10, all * 7);
    // Rows 15000 and 15001 were deleted, so the value that stood at 15002 is now at 15000. The
    // edits further down do not reach it.
    EXPECT_EQ(s.value(Coord{15000, 0}), CellValue::number(15002));
    EXPECT_EQ(snapshot.value(Coord{15000, 0}), CellValue::number(15000));
}

TEST(Structure, DeleteColumnsCutsTables) {
    // The wanted pairs are zero-based first and last columns. Deleting B and C from a table over C
    // to F (2 to 5) removes one of its columns, C, and one before it: the start moves left by one
    // to 1, and the end by both to 3. A table that loses all its columns is removed from the
    // sheet.
    const struct {
        const char* table_start;
        const char* table_end;
        uint32_t at, count;
        std::optional<std::pair<uint32_t, uint32_t>> want;
    } cases[] = {
        {"B1", "E5", 2, 1, std::pair(1u, 3u)}, {"C1", "F5", 1, 2, std::pair(1u, 3u)},
        {"C1", "D5", 2, 2, std::nullopt},      {"C1", "D5", 0, 1, std::pair(1u, 2u)},
        {"C1", "D5", 9, 1, std::pair(2u, 3u)},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.tables.push_back(Table{"T", at(c.table_start), at(c.table_end), {}, true, false, false});
        s.delete_cols(c.at, c.count);
        if (!c.want) {
            EXPECT_TRUE(s.tables.empty());
        } else {
            ASSERT_EQ(s.tables.size(), 1u);
            EXPECT_EQ(std::pair(s.tables[0].start.col, s.tables[0].end.col), *c.want);
        }
    }
}

TEST(Structure, DeletedColumnsTakeTheirFiltersAndTheOthersFollowTheirColumns) {
    auto filter = [](const char* text) { return ColumnFilter{{text}}; };
    Sheet s("S");
    // Columns B to F, filters on B, C, E and F.
    s.tables.push_back(
        Table{"T",
              at("B1"),
              at("F5"),
              {{0, filter("b")}, {1, filter("c")}, {3, filter("e")}, {4, filter("f")}},
              true,
              false,
              false});
    // Copied before the first delete, so that both cases start from the same five columns.
    Sheet left_part = s;
    // Filters are keyed by offset from the table's first column. E goes from column 4 to 2, and
    // with the start still at 1 its offset becomes 1; F follows with offset 2.
    s.delete_cols(2, 2);  // C and D go: B E F remain as B C D
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].filters, (std::map<uint32_t, ColumnFilter>{
                                       {0, filter("b")}, {1, filter("e")}, {2, filter("f")}}));
    // Here the start itself moves, from 1 to 0. C goes from column 2 to 0 and E from 4 to 2, so
    // their new offsets are 0 and 2. D has no filter, which leaves offset 1 out.
    left_part.delete_cols(0, 2);  // A and B go: the table starts at A with C's filter
    ASSERT_EQ(left_part.tables.size(), 1u);
    EXPECT_EQ(left_part.tables[0].start, at("A1"));
    EXPECT_EQ(
        left_part.tables[0].filters,
        (std::map<uint32_t, ColumnFilter>{{0, filter("c")}, {2, filter("e")}, {3, filter("f")}}));
}

// A table's columns keep the names a file gave them while their header
// cells show what they showed then; a header cell that shows something
// else (typed over, cleared, a new result) names its column again as
// header cells name columns, and every name stays unique.
TEST(Tables, KeptColumnNamesLastWhileTheirHeaderCellsShowTheSame) {
    Sheet s("S");
    s.set_value(at("A1"), CellValue::text(" Sales "));
    s.set_value(at("C1"), CellValue::number(2024));
    s.set_value(at("D1"), CellValue::text("Month"));
    Table t;
    t.name = "T";
    t.start = at("A1");
    t.end = at("E3");
    t.header_row = true;
    // The file's names over A1 " Sales ", an empty B1, C1 2024 and D1
    // "Month"; a name for D that its header no longer matches; none for E.
    t.column_names = {{" Sales ", " Sales "}, {"Region", ""}, {"2024", "2024"}, {"Was", "Old"}};
    // The header text is returned as displayed, with its blanks, because it is compared with the
    // text recorded beside the kept name.
    EXPECT_EQ(s.header_text(t, 0), " Sales ");
    EXPECT_EQ(s.header_text(t, 1), "");
    EXPECT_EQ(s.header_text(t, 2), "2024");
    // The first three kept names stand because their headers show the recorded text. D's entry was
    // recorded over "Old" but the cell shows "Month", so the cell names the column. E has neither
    // an entry nor a header text and is named by its position.
    EXPECT_EQ(s.table_column_names(t),
              (std::vector<std::string>{" Sales ", "Region", "2024", "Month", "Column5"}));

    struct Case {
        const char* cell;
        CellValue typed;
        std::vector<std::string> names;
    };
    // Once a header differs from its record, the cell names the column: blanks around a text are
    // trimmed, and an empty cell or a number gives the positional name, so 2025 becomes "Column3".
    // Typing the same text again changes nothing. "region" clashes with "Region" regardless of
    // case and gets a number.
    const Case cases[] = {
        {"A1", CellValue::text(" Sales "), {" Sales ", "Region", "2024", "Month", "Column5"}},
        {"A1", CellValue::text("  Costs"), {"Costs", "Region", "2024", "Month", "Column5"}},
        {"B1", CellValue::text("Area"), {" Sales ", "Area", "2024", "Month", "Column5"}},
        {"C1", CellValue(), {" Sales ", "Region", "Column3", "Month", "Column5"}},
        {"C1", CellValue::number(2025), {" Sales ", "Region", "Column3", "Month", "Column5"}},
        {"E1", CellValue::text("region"), {" Sales ", "Region", "2024", "Month", "region 2"}},
    };
    for (const auto& c : cases) {
        Sheet typed = s;
        typed.set_value(at(c.cell), c.typed);
        EXPECT_EQ(typed.table_column_names(t), c.names) << c.cell;
    }
    // Without a header row the names a file gave stand.
    Table headless = t;
    // Without a header row there is no cell to compare with, so the kept "Left" stands. An empty
    // kept name, or none at all, falls back to the positional one.
    headless.header_row = false;
    headless.column_names = {{"Left", ""}, {"", ""}};
    EXPECT_EQ(s.table_column_names(headless),
              (std::vector<std::string>{"Left", "Column2", "Column3", "Column4", "Column5"}));
    // Even a sheet without cells gives the kept name, which shows that no cell is consulted.
    EXPECT_EQ(Sheet("S").table_column_names(headless)[0], "Left");
}

// Inserted and deleted columns move the names kept from a file with their
// columns, as they move filters: a deleted column's name goes, an inserted
// column has none.
TEST(Structure, KeptColumnNamesFollowTheirColumns) {
    const auto names = [](const Table& t) {
        std::vector<std::string> out;
        for (const auto& kept : t.column_names) out.push_back(kept.name);
        return out;
    };
    Table t;
    t.name = "T";
    t.start = at("B1");
    t.end = at("E5");
    t.column_names = {{"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}};
    struct Case {
        uint32_t at, count;
        bool deleted;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {2, 1, false, {"b", "", "c", "d", "e"}},  // one column before C
        {0, 2, false, {"b", "c", "d", "e"}},      // before the table: it moves whole
        {5, 1, false, {"b", "c", "d", "e"}},      // after it
        {2, 2, true, {"b", "e"}},                 // C and D go
        {0, 2, true, {"c", "d", "e"}},            // A and B go: the table starts at A
    };
    for (const auto& c : cases) {
        Sheet s("S");
        s.tables.push_back(t);
        if (c.deleted) {
            s.delete_cols(c.at, c.count);
        } else {
            // Inserting cells moves cells and notes but leaves the tables alone. The test
            // therefore does the caller's part and moves the table's names itself.
            ASSERT_TRUE(s.insert_cells_shift_right(c.at, c.count, 0, 4));
            Table& moved = s.tables[0];
            // An insert at or before the first column moves the table along. For an insert of 2 at
            // column 0 the start goes from 1 to 3, so "b" keeps offset 0.
            const uint32_t start =
                c.at <= moved.start.col ? moved.start.col + c.count : moved.start.col;
            // The table's start must still be the old one at this call, since current columns are
            // worked out from it; the new start is passed separately. For an insert at column 2,
            // "c" goes from column 2 to 3 and its offset from 1 to 2, which leaves an empty name
            // at offset 1.
            moved.move_filters(c.at, c.count, false, start);
        }
        ASSERT_EQ(s.tables.size(), 1u);
        EXPECT_EQ(names(s.tables[0]), c.names) << c.at << " " << c.count;
    }
}

TEST(Structure, DeleteColumnsMergesFrozenAndSizes) {
    Sheet s("S");
    s.merges = {{at("A1"), at("B1")}, {at("A3"), at("B4")}};
    // Without column B, A1:B1 shrinks to the single cell A1 and is dropped as no longer a merge.
    // A3:B4 still spans two rows and stays as A3:A4.
    s.delete_cols(1, 1);
    const std::vector<std::pair<Coord, Coord>> want = {{at("A3"), at("A4")}};
    EXPECT_EQ(s.merges, want);

    // The frozen count loses the deleted columns (or rows) it held, and
    // only those: no column that scrolled becomes frozen.
    const struct { uint32_t at, count, want; } frozen[] = {
        {0, 1, 2}, {2, 1, 2}, {1, 3, 1}, {1, 2, 1}, {0, 5, 0}, {3, 2, 3}, {7, 1, 3},
        {2, coord::MAX_COLS, 2}};
    // With three frozen, deleting 3 from index 1 takes the two held at 1 and 2 and leaves 1.
    // Deleting from index 3 starts after the block and changes nothing. A count of MAX_COLS runs
    // past the grid, yet from index 2 it takes just one frozen column.
    for (const auto& f : frozen) {
        Sheet t("T");
        t.frozen_cols = 3;
        t.frozen_rows = 3;
        t.delete_cols(f.at, f.count);
        EXPECT_EQ(t.frozen_cols, f.want) << f.at << "+" << f.count;
        t.delete_rows(f.at, f.count);
        EXPECT_EQ(t.frozen_rows, f.want) << f.at << "+" << f.count;
    }

    Sheet w("W");
    w.col_widths[1] = 30;
    w.hidden_cols = {1};
    w.set_value(at("C1"), CellValue::number(3));
    // Column B goes with its width and hidden mark, and C takes its place. C had neither, so B
    // must not inherit them.
    w.delete_cols(1, 1);
    EXPECT_TRUE(w.col_widths.empty());
    EXPECT_TRUE(w.hidden_cols.empty());
    EXPECT_EQ(w.value(at("B1")), CellValue::number(3));
}

TEST(Structure, DeleteRowsMovesNotesAndDropsHeights) {
    Sheet s("S");
    s.set_note(Coord{4, 0}, Note{"", "five"});
    s.set_note(Coord{1, 0}, Note{"", "two"});
    s.row_heights.set(1, 40);
    s.row_heights.set(5, 30);
    s.custom_row_heights = {1, 5};
    // Rows 1 and 2 go. The note in row 4 and the height in row 5 move up by two, while the note,
    // height and custom mark of row 1 disappear with it.
    s.delete_rows(1, 2);
    EXPECT_EQ(s.note(Coord{2, 0})->text, "five");
    EXPECT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.row_heights, (RowRuns<float>{{3, 3, 30.0f}}));
    EXPECT_EQ(s.custom_row_heights, (RowMarks{3}));
}

// Inserting and deleting rows moves each row's height, custom mark and
// hidden mark with the row, as a value kept by row would move: the rows
// of a run inside the edit go, those after it move, and the inserted ones
// have none. A run down to the grid's last row refuses an insert, as a
// height kept there does.
TEST(Structure, InsertedAndDeletedRowsMoveHeightsWithTheirRows) {
    using Rows = std::map<uint32_t, float>;
    const auto by_row = [](const auto& runs) {
        Rows out;
        for (const auto& r : runs) {
            // The counter is 64 bits wide because a run's last row is included. A 32-bit counter
            // could not get past a run ending at the largest index, and the loop would not end.
            for (uint64_t row = r.first; row <= r.last; ++row) {
                // Height runs carry a number, while runs of marks carry none that converts to
                // float; a mark is recorded as 1 so that one comparison serves both.
                if constexpr (requires { float{r.value}; }) {
                    out[static_cast<uint32_t>(row)] = r.value;
                } else {
                    out[static_cast<uint32_t>(row)] = 1;
                }
            }
        }
        return out;
    };
    // What the edit does to a value kept by row.
    const auto edited = [](const Rows& rows, bool insert, uint32_t at, uint32_t count) {
        Rows out;
        for (const auto& [row, v] : rows) {
            if (row < at) {
                out[row] = v;
            } else if (insert) {
                out[row + count] = v;
            } else if (row >= at + count) {
                // Rows between the edit's start and its end match no branch and are left out,
                // which is how a deletion drops them.
                out[row - count] = v;
            }
        }
        return out;
    };
    struct Case {
        const char* name;
        bool insert;
        uint32_t at;
        uint32_t count;
    };
    const Case cases[] = {
        {"insert inside a run", true, 5, 3},
        {"insert where a run starts", true, 10, 2},
        {"insert above every run", true, 0, 4},
        {"insert below every run", true, 60, 10},
        {"delete inside a run", false, 3, 4},
        {"delete a whole run and part of the next", false, 9, 3},
        {"delete across runs and gaps", false, 12, 30},
        {"delete below every run", false, 60, 10},
    };
    for (const Case& c : cases) {
        Sheet s("S");
        // Neighbouring runs, a run of a single row and the gap from 20 to 29 are all present.
        // Deleting rows 9 to 11 thus takes the end of one run, the whole next one and the start of
        // a third.
        s.row_heights = {{0, 9, 20.0f}, {10, 10, 30.0f}, {11, 19, 20.0f}, {30, 49, 12.0f}};
        s.custom_row_heights.insert(8, 10);
        s.hidden_rows = {11, 12, 13, 40};
        // The plain maps are filled before the edit, as the expected result is worked out from
        // them afterwards.
        const Rows heights = by_row(s.row_heights);
        const Rows custom = by_row(s.custom_row_heights);
        const Rows hidden = by_row(s.hidden_rows);
        if (c.insert) {
            ASSERT_TRUE(s.shift_rows(c.at, c.count)) << c.name;
        } else {
            s.delete_rows(c.at, c.count);
        }
        // Comparing row by row makes the check independent of how equal neighbouring rows are
        // split into runs.
        EXPECT_EQ(by_row(s.row_heights), edited(heights, c.insert, c.at, c.count)) << c.name;
        EXPECT_EQ(by_row(s.custom_row_heights), edited(custom, c.insert, c.at, c.count)) << c.name;
        EXPECT_EQ(by_row(s.hidden_rows), edited(hidden, c.insert, c.at, c.count)) << c.name;
    }

    // Every row of the grid with a height (and hidden or custom below some
    // row) still takes rows: what is pushed past the last row goes.
    Sheet whole("S");
    whole.row_heights.set(0, coord::MAX_ROWS - 1, 20.0f);
    whole.custom_row_heights.insert(0, coord::MAX_ROWS - 1);
    whole.hidden_rows.insert(coord::MAX_ROWS - 2, coord::MAX_ROWS - 1);
    // The run splits at the insert: rows 0 to 6 stay, row 7 is new and has no height, and the rest
    // moves down, with the last row falling off the grid.
    ASSERT_TRUE(whole.shift_rows(7, 1));
    EXPECT_EQ(whole.row_heights,
              (RowRuns<float>{{0, 6, 20.0f}, {8, coord::MAX_ROWS - 1, 20.0f}}));
    EXPECT_EQ(whole.custom_row_heights,
              (RowMarks{{0, 6, {}}, {8, coord::MAX_ROWS - 1, {}}}));
    // The two hidden rows were the last two. One moves into the last row and the other is pushed
    // out.
    EXPECT_EQ(whole.hidden_rows, (RowMarks{{coord::MAX_ROWS - 1, coord::MAX_ROWS - 1, {}}}));
    // Deletes the row without a height and the two after it. The remaining parts now touch and
    // have the same height, so they must join into one run, which ends three rows short of the
    // grid's last.
    whole.delete_rows(7, 3);
    EXPECT_EQ(whole.row_heights, (RowRuns<float>{{0, coord::MAX_ROWS - 4, 20.0f}}));
    EXPECT_EQ(whole.custom_row_heights, (RowMarks{{0, coord::MAX_ROWS - 4, {}}}));
    // A cell in the last row still refuses it.
    whole.set_value({coord::MAX_ROWS - 1, 0}, CellValue::number(1));
    EXPECT_FALSE(whole.shift_rows(7, 1));
}

TEST(Structure, PartialShifts) {
    Sheet s("S");
    for (const char* a : {"A2", "A3", "A4", "B3", "C6"}) s.set_value(at(a), CellValue::text(a));
    // Removes row index 2 of columns A and B, that is A3 and B3, and pulls A4 up. C6 lies outside
    // the band and stays.
    s.delete_cells_shift_up(2, 1, 0, 1);
    EXPECT_EQ(s.value(at("A3")), CellValue::text("A4"));
    EXPECT_TRUE(s.value(at("B3")).is_empty());
    EXPECT_EQ(s.value(at("A2")), CellValue::text("A2"));
    EXPECT_EQ(s.value(at("C6")), CellValue::text("C6"));
    // Column A alone moves down by two, so A2 arrives at A4. Index 0 means the insert happens
    // above the first row.
    EXPECT_TRUE(s.insert_cells_shift_down(0, 2, 0, 0));
    EXPECT_EQ(s.value(at("A4")), CellValue::text("A2"));
    EXPECT_EQ(s.value(at("C6")), CellValue::text("C6"));
    // Rows are limited to index 5, the sixth row. Its cell in column A is removed, though none is
    // stored there, and C6 moves one to the left.
    s.delete_cells_shift_left(0, 1, 5, 5);
    EXPECT_EQ(s.value(at("B6")), CellValue::text("C6"));
}

TEST(Structure, ClearAndUnhide) {
    Sheet s("S");
    s.set_value(at("A1"), CellValue::number(1));
    s.set_value(at("B1"), CellValue::number(2));
    s.set_value(at("B2"), CellValue::number(3));
    s.set_note(at("A1"), Note{"", "kept"});
    s.col_widths[0] = 3;
    // Clearing removes cells only. The note on A1 and the width of column A remain.
    s.clear_row(0);
    EXPECT_EQ(s.cells.size(), 1u);
    EXPECT_NE(s.note(at("A1")), nullptr);
    s.clear_column(1);
    EXPECT_TRUE(s.cells.empty());
    s.set_value(at("C3"), CellValue::number(1));
    s.clear_all();
    EXPECT_TRUE(s.cells.empty());
    EXPECT_EQ(s.col_widths.size(), 1u);

    s.hidden_cols = {1, 4, 5};
    // The span 2 to 3 is widened by one on each side to 1 to 4, so the marks at 1 and 4 go while 5
    // is just outside. Asking for the columns around a hidden one therefore reveals it.
    EXPECT_EQ(s.unhide_cols(2, 3), 2u);
    EXPECT_EQ(s.hidden_cols, (std::set<uint32_t>{5}));
    s.hidden_rows = {0, UINT32_MAX};
    // Both ends of the span are already at the limits of 32 bits, where widening has to stop.
    // Adding one to the upper end would wrap it to 0 and leave an empty span.
    EXPECT_EQ(s.unhide_rows(0, UINT32_MAX), 2u);
}

// ---- filters ----

Sheet filtered_sheet() {
    Sheet s("S");
    const char* texts[] = {"x", "x", "y", "", "x"};
    for (uint32_t r = 0; r < 5; ++r) {
        // An empty text writes no cell, so row 3 tests a blank that is not stored at all.
        if (*texts[r]) s.set_value(Coord{r, 0}, CellValue::text(texts[r]));
    }
    s.tables.push_back(Table{"T", Coord{0, 0}, Coord{4, 1}, {}, true, false, false});
    return s;
}

// Row 0 is the header and stays although it shows "x". With a totals row, row 4 is left out too,
// so only row 1 remains. An empty filter hides nothing, and the comparison respects case.
TEST(Filters, Cases) {
    const struct {
        std::set<std::string> hidden;
        bool totals;
        std::set<uint32_t> want;
    } cases[] = {
        {{"x"}, false, {1, 4}}, {{"x"}, true, {1}}, {{""}, false, {3}},
        {{}, false, {}},        {{"X"}, false, {}},
    };
    for (const auto& c : cases) {
        Sheet s = filtered_sheet();
        s.tables[0].totals_row = c.totals;
        s.tables[0].filters[0] = ColumnFilter{c.hidden};
        s.apply_filters();
        EXPECT_EQ(s.filter_hidden_rows, c.want);
    }
}

TEST(Filters, DisplayStringsAndUnion) {
    Sheet s("S");
    Cell one{CellValue::number(1), {}, {}};
    one.format.edit().number_format = NumberFormat::Percent{0};
    s.set(Coord{1, 0}, one);
    s.set_value(Coord{2, 0}, CellValue::formula("x", CellValue::text("ok")));
    s.set_value(Coord{3, 1}, CellValue::text("z"));
    // The filter matches the 1 in row 1 by its plain text, not as the percentage its format would
    // show. The formula in row 2 matches by its result.
    s.tables.push_back(
        Table{"A", Coord{0, 0}, Coord{3, 0}, {{0, ColumnFilter{{"1", "ok"}}}}, true, false, false});
    s.tables.push_back(
        Table{"B", Coord{0, 1}, Coord{3, 1}, {{0, ColumnFilter{{"z"}}}}, true, false, false});
    // Rows hidden by hand are kept apart from those hidden by filters, so applying or removing
    // filters must leave this mark alone.
    s.hidden_rows = {2};
    s.apply_filters();
    EXPECT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{1, 2, 3}));
    s.tables[0].filters.clear();
    s.tables[1].filters.clear();
    // The filtered rows are computed anew on each call, so clearing the filters and applying again
    // empties the set.
    s.apply_filters();
    EXPECT_TRUE(s.filter_hidden_rows.empty());
    EXPECT_EQ(s.hidden_rows, (RowMarks{2}));
}

TEST(Filters, BlankFiltersHideRowsWithoutCells) {
    // A wide table whose filter hides blanks: every data row without a
    // shown text in that column goes, including columns past the grid.
    const struct {
        // With the largest offset, adding it to the table's first column 3 in 32 bits would wrap
        // to column 2. It has to count as a column without cells instead: a filter on blanks hides
        // all 999 data rows, one on "a" none.
        uint32_t offset;
        std::set<std::string> hidden;
        size_t want_hidden;
    } cases[] = {
        {0, {""}, 999 - 2},
        {0, {"", "a"}, 999 - 1},
        {UINT32_MAX, {""}, 999},
        {UINT32_MAX, {"a"}, 0},
    };
    for (const auto& c : cases) {
        Sheet s("S");
        // Rows 5 and 700 are the only data rows that show something in column 3. The empty text in
        // row 800 counts as blank, and the cell in row 900 is in another column, which gives 999 -
        // 2 hidden rows.
        s.set_value(Coord{5, 3}, CellValue::text("a"));
        s.set_value(Coord{700, 3}, CellValue::number(7));
        s.set_value(Coord{800, 3}, CellValue::text(""));
        s.set_value(Coord{900, 4}, CellValue::text("other column"));
        s.tables.push_back(Table{"T",
                                 Coord{0, 3},
                                 Coord{999, coord::MAX_COLS - 1},
                                 {{c.offset, ColumnFilter{c.hidden}}},
                                 true,
                                 false,
                                 false});
        s.apply_filters();
        EXPECT_EQ(s.filter_hidden_rows.size(), c.want_hidden) << c.offset;
        EXPECT_FALSE(s.filter_hidden_rows.contains(0)) << "the header row is never hidden";
        if (c.offset == 0) {
            EXPECT_FALSE(s.filter_hidden_rows.contains(700));
        }
    }
}

TEST(Filters, FiltersOfOneTableHideTheUnionOfTheirRows) {
    // Columns B and C of a table over A1:D6; a filter on B hides "b", one on
    // D hides blanks, an empty one on C hides nothing.
    Sheet s("S");
    const char* grid[5][3] = {
        {"b", "x", "d"}, {"k", "x", ""}, {"k", "b", "d"}, {"b", "", ""}, {"k", "x", "d"}};
    for (uint32_t r = 0; r < 5; ++r) {
        for (uint32_t c = 0; c < 3; ++c) {
            if (*grid[r][c]) s.set_value(Coord{r + 1, c + 1}, CellValue::text(grid[r][c]));
        }
    }
    s.tables.push_back(
        Table{"T",
              at("A1"),
              at("D6"),
              {{1, ColumnFilter{{"b"}}}, {2, ColumnFilter{}}, {3, ColumnFilter{{""}}}},
              true,
              false,
              false});
    s.apply_filters();
    // B hides rows 1 and 4, and D hides 2 and 4, so row 4 is matched twice but appears once. Row 3
    // shows "b" in column C, where B's filter must not look.
    EXPECT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{1, 2, 4}));
}

TEST(Filters, WholeGridTableCostsItsCells) {
    Sheet s("S");
    // One stored cell in a table of the grid's full size. The filter does not hide blanks, so the
    // rows without cells stay shown.
    s.set_value(Coord{500000, 3}, CellValue::text("hide"));
    s.tables.push_back(Table{"Big",
                             Coord{0, 0},
                             Coord{coord::MAX_ROWS - 1, coord::MAX_COLS - 1},
                             {{3, ColumnFilter{{"hide"}}}},
                             true,
                             false,
                             false});
    s.apply_filters();
    EXPECT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{500000}));
}

// A table over the whole grid whose 2,000 filters each hide blanks: a row
// stays shown only where every one of those columns shows a text. The rows
// without cells are not visited once per column (that took minutes and
// gigabytes); the walk costs the stored cells.
TEST(Filters, ManyBlankHidingColumnsOverTheWholeGrid) {
    Sheet s("S");
    constexpr uint32_t COLUMNS = 2000;
    Table t{"Big", Coord{0, 0}, Coord{coord::MAX_ROWS - 1, coord::MAX_COLS - 1}, {}, true,
            false, false};
    for (uint32_t c = 0; c < COLUMNS; ++c) t.filters[c] = ColumnFilter{{"", "no"}};
    s.tables.push_back(std::move(t));
    for (uint32_t c = 0; c < COLUMNS; ++c) {
        s.set_value(Coord{10, c}, CellValue::text("x"));
        s.set_value(Coord{20, c}, CellValue::number(c));
        // Row 30 lacks a single cell, in column 1234. That one blank is enough to hide it, so
        // counting a row's texts must involve each filtered column.
        if (c != 1234) s.set_value(Coord{30, c}, CellValue::text("x"));
        s.set_value(Coord{40, c}, CellValue::text(c == 7 ? "no" : "x"));
    }
    // Row 50 has a cell, but in the first column after the filtered ones, so it counts as blank in
    // all of them and is hidden.
    s.set_value(Coord{50, COLUMNS}, CellValue::text("outside every filter"));
    s.apply_filters();
    // Of the rows below the header, only 10 and 20 show an allowed text in every filtered column.
    EXPECT_EQ(s.filter_hidden_rows.size(), coord::MAX_ROWS - 1 - 2);
    for (const uint32_t shown : {0u, 10u, 20u}) EXPECT_FALSE(s.filter_hidden_rows.contains(shown));
    for (const uint32_t hidden : {1u, 30u, 40u, 50u, coord::MAX_ROWS - 1})
        EXPECT_TRUE(s.filter_hidden_rows.contains(hidden)) << hidden;
}

// ---- cell styles ----

TEST(StyleOps, UniqueName) {
    Workbook wb;
    EXPECT_EQ(wb.unique_style_name("Mine"), "Mine");
    // "Good" is taken by a built-in style, so the numbering starts at 2 and goes on to the first
    // free number.
    EXPECT_EQ(wb.unique_style_name("Good"), "Good 2");
    wb.styles["Good 2"] = style::CellStyle{"Good 2", {}, std::nullopt, {}};
    EXPECT_EQ(wb.unique_style_name("Good"), "Good 3");
    // A name that differs from a built-in one only in case or blanks is a
    // custom style; the list follows the map's byte order.
    wb.styles["good"] = style::CellStyle{"good", {}, std::nullopt, {}};
    // Upper-case letters come before lower-case ones in byte order, so "Good 2" precedes "good".
    EXPECT_EQ(wb.custom_style_names(), (std::vector<std::string>{"Good 2", "good"}));
}

TEST(StyleOps, SetRestyleRemove) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    style::CellStyle mine{"Mine", bold_format(), std::nullopt,
                          style::StyleApplies{true, false, false, false, false}};
    // The return value counts restamped cells. No cell names the style yet, so it is 0 although
    // the style was added.
    EXPECT_EQ(wb.set_style(mine), 0u);
    EXPECT_EQ(wb.styles.size(), 48u);
    EXPECT_EQ(wb.custom_style_names(), (std::vector<std::string>{"Mine"}));
    for (const char* a : {"A1", "A2", "A3"}) {
        CellFormat f;
        // Stamping writes the style's attributes and its name into the format. The name is what
        // later links the cell to the style.
        mine.stamp(f);
        s.set_format(at(a), f);
    }
    CellFormat good;
    wb.style("Good")->stamp(good);
    s.set_format(at("B1"), good);

    mine.format.italic = true;
    // Redefining the style restamps the three cells that name it. B1 names another style and is
    // left as it was.
    EXPECT_EQ(wb.set_style(mine), 3u);
    EXPECT_TRUE(s.format(at("A2")).italic);
    EXPECT_FALSE(s.format(at("B1")).italic);

    // Works on a copy, since the lookup returns a pointer to the stored style that does not allow
    // changes.
    style::CellStyle red_good = *wb.style("Good");
    red_good.format.fill = Rgb{255, 0, 0};
    EXPECT_EQ(wb.set_style(red_good), 1u);
    EXPECT_EQ(s.format(at("B1")).fill, (Rgb{255, 0, 0}));

    // Built-in styles can be redefined, as above, but not removed; an unknown name is refused the
    // same way.
    EXPECT_FALSE(wb.remove_style("Bad"));
    EXPECT_FALSE(wb.remove_style("Nope"));
    EXPECT_EQ(wb.restyle("Nope"), 0u);
    EXPECT_TRUE(wb.remove_style("Mine"));
    // The cells let go of the style's name but keep the attributes it stamped.
    EXPECT_TRUE(s.format(at("A1")).bold);
    EXPECT_FALSE(s.format(at("A1")).style);
    EXPECT_EQ(wb.restyle("Mine"), 0u);
}

TEST(StyleOps, RemovingTheLastAttributeUnstoresTheCell) {
    Workbook wb;
    // The style has an empty format, so stamping it changes nothing in a cell except the name.
    style::CellStyle only_name{"OnlyName", {}, std::nullopt, {}};
    wb.set_style(only_name);
    CellFormat f;
    only_name.stamp(f);
    wb.sheets[0].set_format(at("A1"), f);
    ASSERT_EQ(wb.sheets[0].cells.size(), 1u);
    // Removing the name leaves the default format and no value, so writing the format back erases
    // the cell. The style code collects the coordinates first, which allows cells to vanish while
    // it works through them.
    EXPECT_TRUE(wb.remove_style("OnlyName"));
    EXPECT_TRUE(wb.sheets[0].cells.empty());
}

}  // namespace
}  // namespace sheet_model
