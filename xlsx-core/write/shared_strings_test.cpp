/*
 * Builds small workbooks in memory, turns them into a shared-string table and checks what comes
 * out: the XML text, the entries, the index kept for each text cell and what a lookup returns.
 * Expected indices follow from the order of building: sheets as listed, cells in coordinate order,
 * and a new number when a text with its runs is first met. The table's entries point into the
 * sheets' own texts, runs and formats, so the sheets have to stay alive and unchanged while a
 * table is read.
 */
#include <gtest/gtest.h>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::Cell;
using sheet_model::Sheet;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

// With the opening tag below, this is the exact head the writer puts out. The tests compare whole
// strings, so a change to one character of the head breaks each XML comparison here.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string SST = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" ";

// Sets nothing but the text. With no size or family named, the run is drawn in those of its cell,
// which in a default cell come out as Calibri 11.
TextRun run(std::string text) {
    TextRun r;
    r.text = std::move(text);
    return r;
}

// A text cell with these runs as they stand, in the format given.
void put_rich(Sheet& s, uint32_t row, uint32_t col, std::string text, std::vector<TextRun> runs,
              const sheet_model::format::CellFormat& format = {}) {
    Cell cell;
    cell.value = CellValue::text(std::move(text));
    cell.format = format;
    // Nothing checks here that the runs spell the text. That happens in the build, which lets
    // tests pass runs that do not fit.
    cell.runs = std::move(runs);
    s.set({row, col}, cell);
}

// Both attributes are written from the number of entries, so two cells holding one text still give
// a count of 1.
TEST(SharedStringsTable, SameTextOnTwoSheetsIsOneEntry) {
    std::vector<Sheet> sheets{Sheet("A"), Sheet("B")};
    sheets[0].set_value({0, 0}, CellValue::text("x"));
    sheets[1].set_value({1, 1}, CellValue::text("x"));
    const auto table = SharedStrings::build(sheets);
    EXPECT_EQ(table.to_xml(),
              DECL + SST +
                  "count=\"1\" uniqueCount=\"1\"><si><t xml:space=\"preserve\">x</t></si></sst>");
}

// Long texts are found by their storage first: cells sharing one text are
// one entry, equal texts in separate storage too, and runs still count.
TEST(SharedStringsTable, LongTextsSharedOrEqual) {
    // Well past the 256 characters from which the build looks a text up by its storage before
    // hashing it.
    const std::string long_a(100'000, 'a');
    const CellValue shared = CellValue::text(long_a);
    std::vector<Sheet> sheets{Sheet("A"), Sheet("B")};
    for (uint32_t r = 0; r < 50; ++r) {
        Cell cell;
        cell.value = shared;
        sheets[0].set({r, 0}, cell);
    }
    // Another storage means another key in the long-text map, so this cell goes on to the hashed
    // lookup, where comparing the characters finds entry 0.
    sheets[0].set_value({0, 1}, CellValue::text(long_a));               // equal, stored apart
    sheets[0].set_value({0, 2}, CellValue::text(long_a + "b"));         // longer
    // At 300 characters this is still a long text, so it takes the same path as the others.
    sheets[1].set_value({0, 0}, CellValue::text(std::string(300, 'a')));  // shorter
    // The two runs join to 100,000 characters, so they are kept and make an entry of their own.
    // They are written alike, but merging happens only when the XML is written, so the entry still
    // holds two runs.
    put_rich(sheets[1], 1, 0, long_a, {run(std::string(50'000, 'a')), run(std::string(50'000, 'a'))});
    put_rich(sheets[1], 2, 0, long_a, {run("a")});  // runs that do not spell it: plain
    sheets[1].set_value({3, 0}, CellValue::text("a"));
    const auto table = SharedStrings::build(sheets);
    ASSERT_EQ(table.entries().size(), 5u);
    // Cells come row by row: A1, B1, C1, A2 and so on. That gives 51 zeros, with the index of C1
    // put in at position 2.
    std::vector<uint32_t> first(51, 0);  // B1 and the 50 copies in column A
    first.insert(first.begin() + 2, 1);  // C1
    EXPECT_EQ(*table.cell_indices(sheets[0]), first);
    EXPECT_EQ(table.entries()[0].text.size(), 100'000u);
    EXPECT_EQ(table.entries()[1].text.size(), 100'001u);
    EXPECT_EQ(*table.cell_indices(sheets[1]), (std::vector<uint32_t>{2, 3, 0, 4}));
    EXPECT_EQ(table.entries()[3].runs->size(), 2u);
    EXPECT_EQ(table.find(long_a, {}, {}), 0u);
}

// The cells are set out of order: B1 comes before A2, so "a" is 0 and "b" is 1. A formula with a
// text result and an error are not text cells and get no entry.
TEST(SharedStringsTable, NumberedInCoordinateOrderAndOnlyTextCells) {
    std::vector<Sheet> sheets{Sheet("A")};
    sheets[0].set_value({1, 0}, CellValue::text("b"));
    sheets[0].set_value({0, 1}, CellValue::text("a"));
    sheets[0].set_value({0, 0}, CellValue::number(3));
    sheets[0].set_value({2, 0}, CellValue::formula("\"t\"", CellValue::text("t")));
    sheets[0].set_value({3, 0}, CellValue::error("#N/A"));
    const auto table = SharedStrings::build(sheets);
    ASSERT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.entries()[0].text, "a");
    EXPECT_EQ(table.entries()[1].text, "b");
    EXPECT_EQ(table.find("b", {}, {}), 1u);
    EXPECT_EQ(table.find("t", {}, {}), std::nullopt);
}

// The order of elements inside the run properties is fixed by the writer, whatever order the
// fields are set in. The five texts must join to the cell's text exactly, or the cell would be
// written plain, and no two neighbours are alike, so none merge.
TEST(SharedStringsTable, RunsWriteOneRunElementEach) {
    TextRun bold = run("Big");
    bold.bold = true;
    bold.size = 14;
    TextRun red = run(" red");
    red.color = Rgb{255, 0, 0};
    TextRun all = run(" all");
    all.font = "Noto & Co";
    all.bold = all.italic = all.strike = all.underline = true;
    all.color = Rgb{0x1F, 0x4E, 0x79};
    all.size = 9;
    all.script = ScriptPos::Subscript;
    TextRun sup = run("2");
    sup.script = ScriptPos::Superscript;
    std::vector<Sheet> sheets{Sheet("A")};
    put_rich(sheets[0], 0, 0, "Big red all2 plain", {bold, red, all, sup, run(" plain")});
    EXPECT_EQ(
        SharedStrings::build(sheets).to_xml(),
        DECL + SST +
            "count=\"1\" uniqueCount=\"1\"><si>"
            "<r><rPr><rFont val=\"Calibri\"/><b/><sz val=\"14\"/></rPr>"
            "<t xml:space=\"preserve\">Big</t></r>"
            "<r><rPr><rFont val=\"Calibri\"/><color rgb=\"FFFF0000\"/><sz val=\"11\"/></rPr>"
            "<t xml:space=\"preserve\"> red</t></r>"
            "<r><rPr><rFont val=\"Noto &amp; Co\"/><b/><i/><strike/><color rgb=\"FF1F4E79\"/>"
            "<sz val=\"9\"/><u/><vertAlign val=\"subscript\"/></rPr><t xml:space=\"preserve\"> "
            "all</t></r>"
            "<r><rPr><rFont val=\"Calibri\"/><sz val=\"11\"/><vertAlign val=\"superscript\"/>"
            "</rPr><t xml:space=\"preserve\">2</t></r>"
            "<r><rPr><rFont val=\"Calibri\"/><sz val=\"11\"/></rPr>"
            "<t xml:space=\"preserve\"> plain</t></r>"
            "</si></sst>");
}

// Every run names the size and family it is drawn in: its own, or its
// cell's where it names none, so that other programs draw it alike.
// Neighbours that come out alike are written as one run.
TEST(SharedStringsTable, RunsNameTheSizeAndFamilyTheyAreDrawnIn) {
    sheet_model::format::CellFormat serif16;
    serif16.size = 16;
    serif16.font = "Liberation Serif";
    TextRun calibri = run("Calibri 16 blue");
    calibri.font = "Calibri";
    calibri.size = 16;
    calibri.color = Rgb{0, 0, 255};
    TextRun named = run("named ");
    named.font = "Liberation Serif";
    named.size = 16;
    TextRun small = run(" 11");
    small.size = 11;
    std::vector<Sheet> sheets{Sheet("A")};
    // Four runs give three elements. The first takes Liberation Serif 16 from the cell, just what
    // the second names, so they merge; the third differs in family and colour, the fourth in size.
    put_rich(sheets[0], 0, 0, "none named Calibri 16 blue 11",
             {run("none "), named, calibri, small}, serif16);
    EXPECT_EQ(SharedStrings::build(sheets).to_xml(),
              DECL + SST +
                  "count=\"1\" uniqueCount=\"1\"><si>"
                  "<r><rPr><rFont val=\"Liberation Serif\"/><sz val=\"16\"/></rPr>"
                  "<t xml:space=\"preserve\">none named </t></r>"
                  "<r><rPr><rFont val=\"Calibri\"/><color rgb=\"FF0000FF\"/><sz val=\"16\"/>"
                  "</rPr><t xml:space=\"preserve\">Calibri 16 blue</t></r>"
                  "<r><rPr><rFont val=\"Liberation Serif\"/><sz val=\"11\"/></rPr>"
                  "<t xml:space=\"preserve\"> 11</t></r>"
                  "</si></sst>");
}

// Cells share an entry when their texts and runs are written alike: runs
// naming no size share only with cells of the same size, runs naming
// theirs share across formats, and naming the cell's size or the default
// family is the same as naming none in a default cell.
TEST(SharedStringsTable, CellsWhoseRunsAreWrittenAlikeShareAnEntry) {
    sheet_model::format::CellFormat big;
    big.size = 16;
    TextRun bold = run("a");
    bold.bold = true;
    TextRun named_bold = bold;
    named_bold.size = 11;
    named_bold.font = "Calibri";
    TextRun named_plain = run("b");
    named_plain.size = 11;
    named_plain.font = "Calibri";
    std::vector<Sheet> sheets{Sheet("A")};
    put_rich(sheets[0], 0, 0, "ab", {bold, run("b")});
    put_rich(sheets[0], 1, 0, "ab", {bold, run("b")}, big);
    put_rich(sheets[0], 2, 0, "ab", {named_bold, named_plain});
    put_rich(sheets[0], 3, 0, "ab", {named_bold, named_plain}, big);
    put_rich(sheets[0], 4, 0, "ab", {bold, run("b")}, big);
    const auto table = SharedStrings::build(sheets);
    // Rows 0, 2 and 3 are all written in size 11, row 3 because its runs name it despite the
    // cell's 16. Rows 1 and 4 name no size and take 16. Hash and comparison both use the written
    // size, so equal ones meet in the same slot.
    EXPECT_EQ(*table.cell_indices(sheets[0]), (std::vector<uint32_t>{0, 1, 0, 0, 1}));
    for (uint32_t row = 0; row < 5; ++row) {
        const Cell& cell = *sheets[0].cell({row, 0});
        EXPECT_EQ(table.find("ab", cell.runs.get(), *cell.format),
                  (*table.cell_indices(sheets[0]))[row])
            << row;
    }
}

// The number of runs is part of the comparison, so an entry without runs never matches one with a
// run, even where the texts are equal.
TEST(SharedStringsTable, PlainAndRichSameTextAreTwoEntries) {
    TextRun bold = run("ab");
    bold.bold = true;
    std::vector<Sheet> sheets{Sheet("A")};
    sheets[0].set_value({0, 0}, CellValue::text("ab"));
    put_rich(sheets[0], 0, 1, "ab", {bold});
    const auto table = SharedStrings::build(sheets);
    EXPECT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.find("ab", {bold}, {}), 1u);
}

TEST(SharedStringsTable, RunsThatDoNotSpellTheTextAreDropped) {
    TextRun bold = run("other");
    bold.bold = true;
    std::vector<Sheet> sheets{Sheet("A")};
    put_rich(sheets[0], 0, 0, "text", {bold});
    const auto table = SharedStrings::build(sheets);
    EXPECT_EQ(
        table.to_xml(),
        DECL + SST +
            "count=\"1\" uniqueCount=\"1\"><si><t xml:space=\"preserve\">text</t></si></sst>");
    // A lookup drops unfitting runs by the same rule as the build, so it finds the plain entry.
    EXPECT_EQ(table.find("text", {bold}, {}), 0u);
}

// In element content a line feed stays as it is; only attribute values have it replaced.
TEST(SharedStringsTable, BlanksAndLineBreaksKept) {
    std::vector<Sheet> sheets{Sheet("A")};
    sheets[0].set_value({0, 0}, CellValue::text("  two\nlines <&> "));
    EXPECT_EQ(SharedStrings::build(sheets).to_xml(),
              DECL + SST +
                  "count=\"1\" uniqueCount=\"1\"><si><t xml:space=\"preserve\">  two\nlines "
                  "&lt;&amp;&gt; </t></si></sst>");
}

// A large table is built texts ahead of its additions; it is the one
// interning cell by cell gives, and each text cell's kept index is the one
// looked up for it.
TEST(SharedStringsTable, LargeWorkbookMatchesCellByCell) {
    // Sheet A gives 7 + 40,000 + 40,000 + 1 = 80,008 entries, sheet B repeats texts of A, and the
    // plain "rich" on C adds one more. At 80,009 the slots have been regrown several times and the
    // XML is put together from three pieces of up to 32,768 entries.
    TextRun bold = run("rich");
    bold.bold = true;
    std::vector<Sheet> sheets{Sheet("A"), Sheet("B"), Sheet("C")};
    for (uint32_t r = 0; r < 40'000; ++r) {
        sheets[0].set_value({r, 0}, CellValue::text("r" + std::to_string(r % 7)));
        sheets[0].set_value({r, 1}, CellValue::text("u" + std::to_string(r)));
        sheets[0].set_value({r, 2}, CellValue::number(r));
        // Texts first met late in the sheet and again on the next sheets.
        sheets[0].set_value({r, 3}, CellValue::text("w" + std::to_string(39'999 - r)));
        if (r % 5 == 0) put_rich(sheets[0], r, 4, "rich", {bold});
        if (r % 3 == 0) sheets[1].set_value({r, 0}, CellValue::text("w" + std::to_string(r)));
    }
    sheets[2].set_value({0, 0}, CellValue::text("rich"));
    const auto table = SharedStrings::build(sheets);

    // Interning takes the runs as given, without the check the build makes. The two agree here
    // because the bold run spells its cell's text.
    SharedStrings want;
    for (const auto& sheet : sheets) {
        for (const auto& [coord, cell] : sheet.cells) {
            if (cell.value.is_text())
                want.intern(cell.value.text_value(), cell.runs.get(), *cell.format);
        }
    }
    ASSERT_EQ(table.entries().size(), want.entries().size());
    // Compared as a truth value, so that a failure does not print two texts of megabytes.
    EXPECT_TRUE(table.to_xml() == want.to_xml());
    for (const auto& sheet : sheets) {
        const auto* kept = table.cell_indices(sheet);
        ASSERT_NE(kept, nullptr);
        // Kept indices have no coordinates: the nth belongs to the nth text cell, so other cells
        // must be skipped without counting. The check after the loop catches surplus indices.
        size_t n = 0;
        for (const auto& [coord, cell] : sheet.cells) {
            if (!cell.value.is_text()) continue;
            ASSERT_LT(n, kept->size());
            ASSERT_EQ((*kept)[n++],
                      table.find(cell.value.text_value(), cell.runs.get(), *cell.format));
        }
        EXPECT_EQ(n, kept->size());
    }
    // Sheets are told apart by address, not by name or content, so a sheet the table was not built
    // from gives null.
    EXPECT_EQ(table.cell_indices(Sheet("D")), nullptr);
}

// Even with no entries one piece is written, which carries both the head and the closing tag.
TEST(SharedStringsTable, NoTextCells) {
    EXPECT_EQ(SharedStrings::build({Sheet("A")}).to_xml(),
              DECL + SST + "count=\"0\" uniqueCount=\"0\"></sst>");
}

}  // namespace
}  // namespace xlsx_core::write
