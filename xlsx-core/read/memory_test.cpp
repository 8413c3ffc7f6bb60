// What a read may take: when memory runs out part way the read ends with
// its error whichever of its threads met the failure, and the next read,
// with memory enough, reads the workbook whole; hostile shapes are refused
// or read in little memory; real content opens whatever it compresses to,
// beside files whose records multiply, which are refused. Memory is what
// the program's allocator counts (sheet_model::memory): a test bounds a
// read by a room of its own, under which the read's own bound runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "sheet-model/memory.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "sheet-model/test_room.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using sheet_model::CellValue;
using sheet_model::memory::Bound;
using sheet_model::memory::testing::room_for_growth;

constexpr uint64_t MiB = uint64_t{1} << 20;

// `piece` n times over.
std::string repeat(const std::string& piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t k = 0; k < n; ++k) out += piece;
    return out;
}

// A sheet's relationships part naming one part of `type` ("comments").
std::string sheet_rels(const std::string& type, const std::string& target) {
    return std::string(testing::DECL) + "<Relationships xmlns=\"" + testing::NS_PKG_REL +
           "\"><Relationship Id=\"rId1\" Type=\"" + testing::REL_TYPE + type + "\" Target=\"" +
           target + "\"/></Relationships>";
}

// A sheet large enough to be read on the reader's threads: numbers,
// texts of the shared-string part and formulas.
sheet_model::Workbook large_workbook(uint32_t rows) {
    sheet_model::Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < rows; ++r) {
        sheet.set_value({r, 0}, CellValue::number(r / 7.0));
        sheet.set_value({r, 1}, CellValue::text("label " + std::to_string(r % 5000)));
        sheet.set_value({r, 2}, CellValue::from_input("=A" + std::to_string(r + 1) + "*2"));
    }
    return wb;
}

TEST(ReadOutOfMemory, EndsTheReadWithAnError) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-memory-" + std::to_string(::getpid()) + ".xlsx");
    constexpr uint32_t ROWS = 60'000;
    ASSERT_TRUE(write::write_package(large_workbook(ROWS), file));
    // From a failure at the first requests to one while the cells are
    // stored, on whichever thread asks at that moment.
    size_t refused = 0;
    for (const uint64_t growth : {uint64_t{4} << 10, uint64_t{64} << 10, uint64_t{256} << 10,
                                  MiB, 2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB}) {
        const auto room = room_for_growth(growth);
        const Bound bound(room);
        auto got = read(file);
        if (got) continue;
        ++refused;
        EXPECT_EQ(got.error().display(), "i/o error: not enough memory to open the workbook")
            << growth;
        EXPECT_TRUE(bound.refused()) << growth;
    }
    EXPECT_GE(refused, 6u);
    auto whole = read(file);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->sheets[0].cells.size(), size_t{3} * ROWS);
    std::filesystem::remove(file);
}

// The table of an archive's central directory is taken under the read's
// memory bound like all the read holds: 200,000 entries (some 27 MB of
// table) end the read for want of memory where the heap may grow by 8 MiB,
// and open where it may grow by 256 MiB.
TEST(ReadOutOfMemory, CountsTheArchivesDirectory) {
    const std::string zip = testing::padded(
        testing::Package::standard(
            {{"S", testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}})
            .zip(),
        {.entries = 200'000, .name_bytes = 70});
    {
        const auto room = room_for_growth(8 * MiB);
        const Bound bound(room);
        const auto got = read_memory(zip);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().display(), "i/o error: not enough memory to open the workbook");
        EXPECT_TRUE(bound.refused());
    }
    const auto room = room_for_growth(256 * MiB);
    const Bound bound(room);
    const auto got = read_memory(zip);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->sheets[0].value({0, 0}), CellValue::number(1));
}

// Worksheet parts made to hold much for what they keep: each is refused as
// too big or beyond the memory available, or read, within little memory,
// read ahead or not. Bounds scaled down: parts inflate to a mebibyte on
// their own (well above what is inflated ahead of the reader), and may run
// 64 KiB past what they last kept beyond that; a block of rows read ahead
// holds at most 64 KiB; the heap may grow by 4 MiB.
TEST(HostileParts, AreRefusedOrReadInLittleMemory) {
    std::string long_row = "<row r=\"1\">";
    for (uint32_t c = 0; c < sheet_model::coord::MAX_COLS; ++c)
        long_row += "<c r=\"" + sheet_model::coord::to_a1({0, c}) + "\"><v>1</v></c>" +
                    std::string(300, ' ');
    long_row += "</row>";
    std::string formulas = R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3000" si="0">)" +
                           repeat("A1+", 100) + "1</f><v>1</v></c></row>";
    for (int r = 2; r <= 3000; ++r)
        formulas += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                    R"("><f t="shared" si="0"/><v>1</v></c></row>)" + std::string(2000, ' ');
    std::string cells;
    for (int r = 1; r <= 6000; ++r) {
        cells += "<row r=\"" + std::to_string(r) + "\">";
        for (const char* col : {"A", "B", "C", "D", "E", "F", "G", "H"})
            cells += "<c r=\"" + std::string(col) + std::to_string(r) + "\"><v>0.25</v></c>";
        cells += "</row>";
    }
    std::string inline_runs;
    for (int r = 1; r <= 300; ++r) {
        inline_runs += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                       "\" t=\"inlineStr\"><is>" +
                       repeat("<r><rPr><b/></rPr><t>ab</t></r><r><t>cd</t></r>", 500) +
                       "</is></c></row>";
    }
    const std::string too_big =
        "zip container error: entry xl/worksheets/sheet1.xml inflates beyond the size this "
        "reader accepts";
    struct Case {
        std::string what;
        std::string text;
        std::string failure;  // empty: read
        size_t cells = 0;     // when read
    };
    const Case cases[] = {
        {"one cell written over and over",
         testing::sheet_xml("<row r=\"1\">" + repeat(R"(<c r="A1"><v>1</v></c>)", 200'000) +
                            "</row>"),
         too_big},
        {"one merged range listed over and over",
         testing::sheet_xml(
             "", "<mergeCells>" + repeat(R"(<mergeCell ref="A1:B2"/>)", 200'000) + "</mergeCells>"),
         too_big},
        {"a row of the grid's every column, padded", testing::sheet_xml(long_row), "",
         sheet_model::coord::MAX_COLS},
        {"cells moving a long shared formula, padded", testing::sheet_xml(formulas), too_big},
        {"padding after many cells, within what they allow",
         testing::sheet_xml(cells, "<!--" + std::string(4'000'000, ' ') + "-->"), too_big},
        // Each cell's thousand runs hold some 90 KB for 2 KB of text.
        {"inline strings of 1,000 runs", testing::sheet_xml(inline_runs),
         out_of_memory().display()},
    };
    const Limits limits{.part = 1 << 20, .total = 3 << 19};
    for (const auto& c : cases) {
        const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", c.text}});
        for (const size_t threads : {0, 2}) {
            SheetContext ctx(std::vector<RichString>{}, std::vector<CellFormat>{{}}, false);
            ctx.small_part_bytes = 0;
            ctx.piece_bytes = 4096;
            ctx.read_ahead_threads = threads;
            ctx.kept_gap_bytes = 64 << 10;
            ctx.row_block_bytes = 64 << 10;
            auto archive = Archive::open_memory(bytes, limits);
            ASSERT_TRUE(archive.has_value()) << c.what;
            const auto room = room_for_growth(4 * MiB);
            const Bound bound(room);
            try {
                const auto got = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
                EXPECT_EQ(got ? "" : got.error().display(), c.failure) << c.what << ", " << threads;
                if (got) {
                    EXPECT_EQ(got->cells.size(), c.cells) << c.what;
                }
            } catch (const std::bad_alloc&) {
                EXPECT_EQ(out_of_memory().display(), c.failure) << c.what << ", " << threads;
            }
        }
    }
}

// Workbooks whose parts other than the worksheets are made to hold much
// for a small file: shared strings of many runs, millions
// of empty shared strings, defined names, fonts and filter values, and one
// cell's note written over and over. Each is refused as beyond the memory
// available, or read within little memory, as is a workbook that keeps a
// little of each. Scaled down: the heap may grow by 4 MiB, where the same
// parts held whole take from 10 to 60 MiB.
TEST(HostileWorkbooks, AreRefusedOrReadInLittleMemory) {
    using testing::Package;
    const std::string main_ns = testing::NS_MAIN;
    const std::string one_cell = testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    const std::string runs = repeat("<r><rPr><b/></rPr><t>ab</t></r><r><t>cd</t></r>", 500);

    Package shared_runs = Package::standard({{"S", one_cell}});
    shared_runs.add("xl/sharedStrings.xml", "<sst xmlns=\"" + main_ns + "\">" +
                                                repeat("<si>" + runs + "</si>", 300) + "</sst>");
    Package empty_strings = Package::standard({{"S", one_cell}});
    empty_strings.add("xl/sharedStrings.xml",
                      "<sst xmlns=\"" + main_ns + "\">" + repeat("<si/>", 2'000'000) + "</sst>");
    std::string names;
    for (int k = 0; k < 300'000; ++k)
        names += "<definedName name=\"N" + std::to_string(k) + "\">S!$A$1</definedName>";
    const Package defined_names =
        Package::standard({{"S", one_cell}}, "<definedNames>" + names + "</definedNames>");
    Package fonts = Package::standard({{"S", one_cell}});
    fonts.add("xl/styles.xml", "<styleSheet xmlns=\"" + main_ns + "\"><fonts>" +
                                   repeat("<font/>", 1'000'000) + "</fonts></styleSheet>");
    Package notes = Package::standard({{"S", one_cell}});
    notes.add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels("comments", "../comments1.xml"))
        .add("xl/comments1.xml",
             "<comments xmlns=\"" + main_ns + "\"><authors><author>Ann</author></authors>" +
                 "<commentList>" +
                 repeat(R"(<comment ref="A1" authorId="0"><text><t>note</t></text></comment>)",
                        300'000) +
                 R"(<comment ref="A1" authorId="0"><text><t>last</t></text></comment>)" +
                 "</commentList></comments>");
    Package filters = Package::standard({{"S", one_cell}});
    std::string values;
    for (int k = 0; k < 150'000; ++k)
        values += "<filter val=\"a shown value " + std::to_string(100'000 + k) + "\"/>";
    const std::string table_part =
        "<table xmlns=\"" + main_ns +
        R"(" name="T" ref="A1:A2"><autoFilter ref="A1:A2"><filterColumn colId="0"><filters>)" +
        values + "</filters></filterColumn></autoFilter></table>";
    filters.add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels("table", "../tables/table1.xml"))
        .add("xl/tables/table1.xml", table_part);
    // A little of each, as workbooks hold them.
    std::string rows;
    for (int r = 1; r <= 2'000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"s\"><v>" + std::to_string(r % 100) + "</v></c></row>";
    }
    Package modest = Package::standard(
        {{"S", testing::sheet_xml(rows)}},
        "<definedNames>" + repeat(R"(<definedName name="Total">S!$A$1:$A$2000</definedName>)", 10) +
            "</definedNames>");
    modest
        .add("xl/sharedStrings.xml",
             "<sst xmlns=\"" + main_ns + "\">" +
                 repeat("<si><r><t>a</t></r><r><t>b</t></r></si>", 100) + "</sst>")
        .add("xl/styles.xml", "<styleSheet xmlns=\"" + main_ns + "\"><fonts>" +
                                  repeat("<font><b/></font>", 50) + "</fonts></styleSheet>")
        .add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels("comments", "../comments1.xml"))
        .add("xl/comments1.xml",
             "<comments xmlns=\"" + main_ns + "\"><commentList>" +
                 repeat(R"(<comment ref="B2"><text><t>note</t></text></comment>)", 100) +
                 "</commentList></comments>");

    const std::string refused = "i/o error: not enough memory to open the workbook";
    struct Case {
        std::string what;
        std::string zip;
        std::string failure;  // empty: read
    };
    const Case cases[] = {
        {"shared strings of 1,000 runs", shared_runs.zip(), refused},
        {"two million empty shared strings", empty_strings.zip(), refused},
        {"300,000 defined names", defined_names.zip(), refused},
        {"a million fonts", fonts.zip(), refused},
        {"150,000 filter values", filters.zip(), refused},
        {"300,000 notes on one cell", notes.zip(), ""},
        {"a little of each", modest.zip(), ""},
    };
    const Limits limits{.part = 64 << 20, .total = 256 << 20};
    for (const auto& c : cases) {
        const auto room = room_for_growth(4 * MiB);
        const Bound bound(room);
        {
            const auto got = detail::load_memory(c.zip, limits);
            EXPECT_EQ(got ? "" : got.error().display(), c.failure) << c.what;
            if (got && c.what.starts_with("300,000 notes")) {
                const auto& sheet = got->workbook.sheets[0];
                EXPECT_EQ(sheet.notes.size(), 1u);
                const auto* note = sheet.notes.find({0, 0});
                ASSERT_NE(note, nullptr);
                EXPECT_EQ(note->text, "last");
                EXPECT_EQ(note->author, "Ann");
            }
            if (got && c.what == "a little of each") {
                const auto& book = got->workbook;
                EXPECT_EQ(book.sheets[0].cells.size(), 4'000u);
                EXPECT_EQ(book.sheets[0].cell({1, 1})->runs.size(), 2u);
                EXPECT_EQ(book.sheets[0].notes.size(), 1u);
                EXPECT_EQ(book.names.size(), 1u);
            }
        }
    }
}

}  // namespace
}  // namespace xlsx_core::read

namespace xlsx_core::read {
namespace {

// Shapes of records that a small file can state by the million, each
// refused as soon as it passes what any program writes, or read in little
// memory; and the workbooks beside them that real programs write, read
// whole. Each is read with room to grow by its peak, which a read that
// held more would meet as out of memory. At full scale
// (bench/hostile_workbooks.py) the same shapes are files of a few
// megabytes that inflate to gigabytes.
TEST(HostileShapes, AreRefusedOrReadInLittleMemoryWhateverTheMachineHas) {
    using testing::Package;
    const std::string ns = testing::NS_MAIN;
    const std::string one_cell = testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
    const auto with_styles = [&](const std::string& inner) {
        Package p = Package::standard({{"S", one_cell}});
        p.add("xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\">" + inner + "</styleSheet>");
        return p.zip();
    };
    const auto with_names = [&](const std::string& names) {
        return Package::standard({{"S", one_cell}}, "<definedNames>" + names + "</definedNames>")
            .zip();
    };
    const auto with_comments = [&](const std::string& part, const std::string& sheet) {
        Package p = Package::standard({{"S", sheet}});
        p.add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels("comments", "../comments1.xml"))
            .add("xl/comments1.xml", part);
        return p.zip();
    };
    const auto comments = [&](const std::string& authors, const std::string& list) {
        return "<comments xmlns=\"" + ns + "\"><authors>" + authors + "</authors><commentList>" +
               list + "</commentList></comments>";
    };
    const std::string table_cells = testing::sheet_xml(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>H</t></is></c></row>)"
        R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3"><c r="A3"><v>2</v></c></row>)");
    const auto with_table = [&](const std::string& inner) {
        Package p = Package::standard({{"S", table_cells}});
        p.add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels("table", "../tables/table1.xml"))
            .add("xl/tables/table1.xml", "<table xmlns=\"" + ns +
                                             R"(" name="T" displayName="T" ref="A1:A3">)" + inner +
                                             "</table>");
        return p.zip();
    };
    const auto with_sheet = [&](const std::string& sheet) {
        return Package::standard({{"S", sheet}}).zip();
    };
    const auto over = [](const std::string& part, uint64_t cap, const std::string& records) {
        return "malformed workbook: " + part + " holds more than " + std::to_string(cap) + " " +
               records;
    };
    const std::string styles = "xl/styles.xml";
    // A thousand runs a cell: some 90 KB held for 32 KB of markup, real
    // content however well it compresses.
    std::string runs_rows;
    for (int r = 1; r <= 750; ++r) {
        runs_rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                     "\" t=\"inlineStr\"><is>" + repeat("<r><rPr><b/></rPr><t>ab</t></r>", 1000) +
                     "</is></c></row>";
    }
    const std::string one_note = R"(<comment ref="A1" authorId="0"><text><t>n</t></text></comment>)";
    std::string author_notes;
    for (int r = 1; r <= 3'000; ++r)
        author_notes += "<comment ref=\"A" + std::to_string(r) +
                        R"(" authorId="0"><text><t>note</t></text></comment>)";
    const std::string blanks(12 << 20, ' ');
    const std::string padded_note = with_comments(
        comments("<author>Ann</author>", R"(<comment ref="A1"><text><t>)" +
                                             std::string(72 << 20, ' ') + "</t></text></comment>"),
        one_cell);
    const std::string names_over =
        with_names(repeat(R"(<definedName name="Total">S!$A$1</definedName>)", 250'000));
    const std::string filters_over =
        with_table(R"(<autoFilter ref="A1:A3"><filterColumn colId="0"><filters>)" +
                   repeat(R"(<filter val="x"/>)", RecordCaps::filter_values + 1) + "</filters></filterColumn></autoFilter>");

    // The neighbours real programs write.
    std::string style_tables = "<numFmts>";
    for (int k = 0; k < 10'000; ++k)
        style_tables += "<numFmt numFmtId=\"" + std::to_string(164 + k) + "\" formatCode=\"0." +
                        std::string(size_t(k % 8), '0') + "\"/>";
    style_tables += "</numFmts><fonts>";
    for (int k = 0; k < 10'000; ++k)
        style_tables += "<font><sz val=\"" + std::to_string(8 + k % 20) + "\"/><name val=\"F" +
                        std::to_string(k) + "\"/></font>";
    style_tables += "</fonts><fills>" +
                    repeat(R"(<fill><patternFill patternType="solid"><fgColor rgb="FF00FF00"/></patternFill></fill>)",
                           10'000) +
                    "</fills><borders>" + repeat(R"(<border><left style="thin"/></border>)", 10'000) +
                    "</borders><cellStyleXfs>" + repeat(R"(<xf fontId="1"/>)", 10'000) +
                    "</cellStyleXfs><cellXfs>";
    for (int k = 0; k < 10'000; ++k) {
        const std::string n = std::to_string(k);
        style_tables += "<xf numFmtId=\"" + std::to_string(164 + k) + "\" fontId=\"" + n +
                        "\" fillId=\"" + n + "\" borderId=\"" + n + "\" xfId=\"" + n + "\"/>";
    }
    style_tables += "</cellXfs><cellStyles>";
    for (int k = 0; k < 10'000; ++k)
        style_tables += "<cellStyle name=\"Style " + std::to_string(k) + "\" xfId=\"" +
                        std::to_string(k) + "\"/>";
    style_tables += "</cellStyles><dxfs>" + repeat("<dxf><font><b/></font></dxf>", 10'000) + "</dxfs>";
    std::string styled_rows, names, notes, strings, string_rows, wide_cols;
    for (int r = 1; r <= 10'000; ++r) {
        styled_rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                       "\" s=\"" + std::to_string(r - 1) + "\"><v>1</v></c></row>";
    }
    for (int k = 0; k < 20'000; ++k)
        names += "<definedName name=\"Name" + std::to_string(k) + "\">S!$A$" +
                 std::to_string(k + 1) + "</definedName>";
    for (int r = 1; r <= 50'000; ++r) {
        notes += "<comment ref=\"B" + std::to_string(r) + "\" authorId=\"" + std::to_string(r % 3) +
                 "\"><text><r><t>Checked row " + std::to_string(r) + "</t></r></text></comment>";
    }
    for (int k = 0; k < 20'000; ++k) {
        strings += "<si>";
        for (int j = 0; j < 5; ++j)
            strings += "<r><rPr><sz val=\"" + std::to_string(10 + j) + "\"/></rPr><t>part " +
                       std::to_string(j) + " of " + std::to_string(k) + " </t></r>";
        strings += "</si>";
        string_rows += "<row r=\"" + std::to_string(k + 1) + "\"><c r=\"A" +
                       std::to_string(k + 1) + "\" t=\"s\"><v>" + std::to_string(k) +
                       "</v></c></row>";
    }
    for (uint32_t c = 1; c <= 16'384; c += 64)
        wide_cols += "<col min=\"" + std::to_string(c) + "\" max=\"" + std::to_string(c + 63) +
                     "\" width=\"" + std::to_string(5 + c % 7) + "\"/>";
    Package shared_runs = Package::standard({{"S", testing::sheet_xml(string_rows)}});
    shared_runs.add("xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "\">" + strings + "</sst>");
    Package all_styles = Package::standard({{"S", testing::sheet_xml(styled_rows)}});
    all_styles.add("xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\">" + style_tables + "</styleSheet>");

    struct Case {
        std::string what;
        std::string zip;
        std::string failure;  // empty: read; ending in ": ", its start
        int64_t peak_mb = 160;
    };
    const Case cases[] = {
        {"fonts past the count", with_styles("<fonts>" + repeat("<font/>", 300'000) + "</fonts>"),
         over(styles, RecordCaps::fonts, "fonts")},
        {"fills past the count", with_styles("<fills>" + repeat("<fill/>", 300'000) + "</fills>"),
         over(styles, RecordCaps::fills, "fills")},
        {"borders past the count",
         with_styles("<borders>" + repeat("<border/>", 300'000) + "</borders>"),
         over(styles, RecordCaps::borders, "borders")},
        {"cell formats past the count",
         with_styles("<cellXfs>" + repeat("<xf/>", 300'000) + "</cellXfs>"),
         over(styles, RecordCaps::cell_xfs, "cell formats")},
        {"style formats past the count",
         with_styles("<cellStyleXfs>" + repeat(R"(<xf fontId="0"/>)", 300'000) + "</cellStyleXfs>"),
         over(styles, RecordCaps::style_xfs, "cell style formats")},
        {"one number format defined over and over",
         with_styles("<numFmts>" + repeat(R"(<numFmt numFmtId="200" formatCode="0.00"/>)", 300'000) +
                     "</numFmts>"),
         over(styles, RecordCaps::num_fmts, "number formats")},
        {"cell styles past the count",
         with_styles("<cellStyles>" + repeat(R"(<cellStyle name="S" xfId="0"/>)", 300'000) +
                     "</cellStyles>"),
         over(styles, RecordCaps::cell_styles, "cell styles")},
        {"differential formats past the count",
         with_styles("<dxfs>" + repeat("<dxf/>", 300'000) + "</dxfs>"),
         over(styles, RecordCaps::dxfs, "differential formats")},
        {"fonts up to the count", with_styles("<fonts>" + repeat("<font/>", RecordCaps::fonts) + "</fonts>"),
         "", 64},
        // Every name is in the part: they are what it holds.
        {"one defined name written over and over", names_over, "", 64},
        {"one filter value listed over and over", filters_over,
         "malformed workbook: a table part holds more than " +
             std::to_string(RecordCaps::filter_values) + " shown values in one column filter",
         96},
        {"empty note authors past the count",
         with_comments(comments(repeat("<author/>", RecordCaps::note_authors + 1), one_note), one_cell),
         over("a comments part", RecordCaps::note_authors, "authors")},
        {"inline strings of 1,000 runs in a small file", with_sheet(testing::sheet_xml(runs_rows)),
         ""},
        {"one author of a megabyte for 3,000 notes",
         with_comments(comments("<author>" + std::string(1 << 20, 'a') + "</author>", author_notes),
                       one_cell),
         "", 16},
        {"blanks inside a table part", with_table(blanks), "", 16},
        {"blanks inside a comments part",
         with_comments(comments("<author>Ann</author>", blanks + one_note), one_cell), "", 16},
        {"blanks inside a note's text", padded_note, "", 16},
        {"blanks inside a tag of a comments part",
         with_comments(comments("<author>Ann</author>", "<comment" + blanks + R"(ref="A1"/>)"),
                       one_cell),
         "xml error: markup longer than 4194304 bytes at position 128", 16},
        {"a wide column record over and over",
         with_sheet(testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
                                       "", "<cols>" + repeat(R"(<col min="1" max="1025" width="9" hidden="1"/>)", 100'000) + "</cols>")),
         "", 16},
        // What real programs write.
        {"10,000 of each style record", all_styles.zip(), ""},
        {"20,000 defined names", with_names(names), ""},
        {"50,000 notes",
         with_comments(comments("<author>Ann</author><author>Reviewer</author><author>Auditor</author>", notes),
                       one_cell),
         ""},
        {"20,000 shared strings of five runs", shared_runs.zip(), ""},
        {"columns of the whole grid", with_sheet(testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "",
                                       "<cols>" + wide_cols + "</cols>")), ""},
    };
    for (const auto& c : cases) {
        const auto room = room_for_growth(uint64_t(c.peak_mb) * MiB);
        const Bound bound(room);
        {
            const auto got = load_memory(c.zip);
            const std::string failure = got ? "" : got.error().display();
            if (c.failure.ends_with(": ")) {
                EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << failure;
            } else {
                EXPECT_EQ(failure, c.failure) << c.what;
            }
            if (got && c.what.starts_with("one author")) {
                // Cut to a cell's text, once for every note.
                const auto& notes_read = got->workbook.sheets[0].notes;
                ASSERT_EQ(notes_read.size(), 3'000u);
                const std::string* block = notes_read.find({0, 0})->author.block();
                EXPECT_EQ(block->size(), sheet_model::value::kMaxTextChars);
                for (const auto& [at, note] : notes_read) EXPECT_EQ(note.author.block(), block);
                EXPECT_EQ(got->told, Told{"sheet S: 1 note text longer than 32767 characters cut "
                                          "to that length"});
            }
            if (got && c.what.starts_with("blanks inside a note's")) {
                EXPECT_EQ(got->workbook.sheets[0].notes.find({0, 0})->text.size(),
                          sheet_model::value::kMaxTextChars);
            }
            if (got && c.what.starts_with("inline strings of 1,000")) {
                EXPECT_EQ(got->workbook.sheets[0].cells.size(), 750u);
                EXPECT_EQ(got->workbook.sheets[0].cell({749, 0})->runs.size(), 1000u);
            }
            if (got && c.what.starts_with("a wide column")) {
                const auto& sheet = got->workbook.sheets[0];
                EXPECT_EQ(sheet.col_widths.size(), 1025u);
                EXPECT_EQ(sheet.hidden_cols.size(), 1025u);
                EXPECT_EQ(sheet.col_widths.at(1024), 9.0f);
            }
            if (got && c.what.starts_with("columns of the whole grid")) {
                const auto& sheet = got->workbook.sheets[0];
                EXPECT_EQ(sheet.col_widths.size(), size_t{16'384});
                EXPECT_EQ(sheet.col_widths.at(64), float(5 + 65 % 7));
            }
            if (got && c.what.starts_with("10,000 of each")) {
                const auto& book = got->workbook;
                EXPECT_EQ(book.sheets[0].cells.size(), 10'000u);
                EXPECT_EQ(book.sheets[0].cell({9'999, 0})->format->font, "F9999");
                EXPECT_EQ(book.styles.size(), sheet_model::default_styles().size() + 10'000);
            }
            if (got && c.what.starts_with("20,000 defined")) {
                EXPECT_EQ(got->workbook.names.size(), 20'000u);
            }
            if (got && c.what.starts_with("50,000 notes")) {
                EXPECT_EQ(got->workbook.sheets[0].notes.size(), 50'000u);
                EXPECT_EQ(got->workbook.sheets[0].notes.find({49'999, 1})->author, "Auditor");
            }
            if (got && c.what.starts_with("20,000 shared")) {
                EXPECT_EQ(got->workbook.sheets[0].cells.size(), 20'000u);
                EXPECT_EQ(got->workbook.sheets[0].cell({19'999, 0})->runs.size(), 5u);
            }
        }
    }
}

}  // namespace
}  // namespace xlsx_core::read

namespace xlsx_core::read {
namespace {

// `chars` characters of prose, the same for the same length.
std::string prose(size_t chars) {
    static const std::string sentences =
        "We are writing to let you know that your account has been reviewed and that the "
        "changes you asked for have now been made. If anything in this letter is not as you "
        "expected, please reply to this message or call the number printed on your last "
        "statement, and one of our team will be glad to help. The new terms apply from the "
        "first day of next month; until then nothing changes for you. Thank you for staying "
        "with us, and for the patience you showed while the review took place. ";
    std::string out;
    while (out.size() < chars) out += sentences;
    out.resize(chars);
    return out;
}

// The bound by what a file's parts hold, scaled down from the program's
// floor so that records that multiply pass it soon.
constexpr uint64_t FLOOR = 32 * MiB;

// A formula of 8,000 bytes shared by a column of 8,000 cells: some 64 MB
// of copies for a part of 0.5 MB.
testing::Package long_formula_column() {
    std::string rows = R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A8000" si="0">)"
                       "A1&amp;&quot;" +
                       std::string(8'000, 'x') + "&quot;</f></c></row>";
    for (int r = 2; r <= 8'000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + R"("><f t="shared" si="0"/></c></row>)";
    }
    return testing::Package::standard({{"S", testing::sheet_xml(rows)}});
}

// Real exports of text, as ticket, mail and templated-letter exports
// write them: every row a text of its own, mostly one long paragraph,
// shared or inline, plain or in two runs. Their files compress 30 to 140
// times and their workbooks hold about what their parts inflate to, so
// they open whatever their files' sizes; scaled down, each keeps the
// compression of the file it stands for (the letters: 40,000 rows, 1.24
// MB; the tickets: 100,000 rows, 1.86 MB; 50,000 rows of 600 characters,
// 1.0 MB; 20,000 rows of one inline text of 4,000 characters, 0.57 MB),
// and is read within a heap of twice its parts. Beside them, files whose
// records multiply others are refused: a long formula shared by a column,
// and a font of a long name in every cell format, copies that no markup
// of a cell pays for. All are read with the bound by what their parts
// hold above a floor of 32 MiB rather than the program's 256 MiB, so that
// the copies pass it soon.
TEST(RealContent, OpensWhateverItCompressesToBesideRecordsThatMultiply) {
    using testing::Package;
    const std::string ns = testing::NS_MAIN;
    const auto shared_rows = [](int rows) {
        std::string out;
        for (int r = 1; r <= rows; ++r) {
            const std::string n = std::to_string(r);
            out += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
                   "</v></c></row>";
        }
        return out;
    };
    const auto with_strings = [&](const std::string& rows, const std::string& entries) {
        Package p = Package::standard({{"Export", testing::sheet_xml(rows)}});
        p.add("xl/sharedStrings.xml", std::string(testing::DECL) + "<sst xmlns=\"" + ns + "\">" +
                                          entries + "</sst>");
        return p;
    };
    std::string letters, tickets, items, inline_rows;
    for (int r = 1; r <= 4'000; ++r)
        letters += "<si><t>Dear customer " + std::to_string(r) + ", " + prose(1'200) + "</t></si>";
    for (int r = 1; r <= 10'000; ++r) {
        tickets += "<si><r><rPr><b/><sz val=\"11\"/></rPr><t>Ticket " + std::to_string(r) +
                   ":</t></r><r><t xml:space=\"preserve\"> " + prose(400) + "</t></r></si>";
    }
    for (int r = 1; r <= 5'000; ++r)
        items += "<si><t>Item " + std::to_string(r) + ": " + prose(600) + "</t></si>";
    for (int r = 1; r <= 2'000; ++r) {
        const std::string n = std::to_string(r);
        inline_rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" +
                       prose(4'000) + "</t></is></c></row>";
    }
    std::string one_text_rows;
    for (int r = 1; r <= 200'000; ++r) {
        const std::string n = std::to_string(r);
        one_text_rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c></row>";
    }

    // A formula of 8,000 bytes shared by a column (long_formula_column), and
    // a font named by a mebibyte in each of 60 cell formats (each of its own
    // alignment), one for each cell.
    std::string font_rows, xfs;
    for (int k = 0; k < 60; ++k) {
        const std::string n = std::to_string(k + 1);
        font_rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" + std::to_string(k + 1) +
                     "\"><v>1</v></c></row>";
        xfs += "<xf fontId=\"1\"><alignment indent=\"" + std::to_string(k) + "\"/></xf>";
    }
    Package long_font = Package::standard({{"S", testing::sheet_xml(font_rows)}});
    long_font.add("xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                                       "\"><fonts><font/><font><name val=\"" +
                                       std::string(1 << 20, 'F') + "\"/></font></fonts><cellXfs><xf/>" +
                                       xfs + "</cellXfs></styleSheet>");

    struct Case {
        std::string what;
        Package package;
        double compressed;  // at least this many times, as the file it stands for
        bool refused = false;
    };
    const Case cases[] = {
        {"letters of one paragraph", with_strings(shared_rows(4'000), letters), 40},
        {"tickets of a bold run and a paragraph", with_strings(shared_rows(10'000), tickets), 28},
        {"rows of 600 characters", with_strings(shared_rows(5'000), items), 30},
        {"rows of one inline text of 4,000 characters",
         Package::standard({{"Export", testing::sheet_xml(inline_rows)}}), 140},
        {"one text of 32,767 characters in 200,000 cells",
         with_strings(one_text_rows, "<si><t>" + prose(32'767) + "</t></si>"), 10},
        {"a long formula shared by a column", long_formula_column(), 0, true},
        {"a font of a long name in every cell format", long_font, 0, true},
    };
    for (const Case& c : cases) {
        uint64_t inflated = 0;
        for (const auto& e : c.package.entries) inflated += e.data.size();
        const std::string zip = c.package.zip();
        EXPECT_GE(double(inflated) / double(zip.size()), c.compressed) << c.what;
        if (c.refused) {
            const auto got = detail::load_memory(zip, {}, FLOOR);
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_TRUE(is_beyond_file_bound(got.error())) << c.what << ": "
                                                           << got.error().display();
            continue;
        }
        const auto room = room_for_growth(2 * inflated + 32 * MiB);
        const Bound bound(room);
        const auto got = detail::load_memory(zip, {}, FLOOR);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().display();
        const auto& sheet = got->workbook.sheets[0];
        if (c.what.starts_with("letters")) {
            EXPECT_EQ(sheet.cells.size(), 4'000u);
            EXPECT_EQ(sheet.cell({3'999, 0})->value.text_value(),
                      "Dear customer 4000, " + prose(1'200));
        }
        if (c.what.starts_with("tickets")) {
            EXPECT_EQ(sheet.cells.size(), 10'000u);
            const auto& runs = *sheet.cell({9'999, 0})->runs;
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[0].text, "Ticket 10000:");
            EXPECT_TRUE(runs[0].bold);
        }
        if (c.what.starts_with("rows of one inline")) {
            EXPECT_EQ(sheet.cells.size(), 2'000u);
        }
        if (c.what.starts_with("one text")) {
            // Every cell shows the entry's one block.
            ASSERT_EQ(sheet.cells.size(), 200'000u);
            const std::string& first = sheet.cell({0, 0})->value.text_value();
            EXPECT_EQ(first.size(), 32'767u);
            EXPECT_EQ(sheet.cell({199'999, 0})->value.text_value().data(), first.data());
        }
    }
}

// Markup no program writes, small in its file, costs little to read:
// elements nested past any program's depth are refused as they open, a
// value longer than a cell holds is cut as it is read, and blanks padding
// the parts read as they inflate (a header, the theme, relationships, a
// drawing, the workbook part) are passed over. Each text is 48 MiB here
// and each read has room to grow by 16 MiB: what a read takes does not
// grow with them (at full size, bench/hostile_workbooks.py, a gigabyte
// reads alike).
TEST(SmallFiles, StaySmallWhateverTheirMarkupHolds) {
    using testing::Package;
    using testing::RepeatedPart;
    constexpr uint64_t LONG = 48 * MiB;
    const std::string ns = testing::NS_MAIN;
    const std::string head = std::string(testing::DECL) + "<worksheet xmlns=\"" + ns +
                             "\" xmlns:r=\"" + testing::NS_REL + "\">";
    const std::string one_cell = R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)";
    const std::string sheet_part = "xl/worksheets/sheet1.xml";
    const auto sheet = [&](std::vector<std::pair<std::string, uint64_t>> runs) {
        return Package::standard({{"S", ""}}).zip_with({{sheet_part, std::move(runs)}});
    };
    const auto with_part = [&](const std::string& name,
                               std::vector<std::pair<std::string, uint64_t>> runs,
                               const std::string& sheet_rels = "") {
        Package p = Package::standard({{"S", head + one_cell + "<drawing r:id=\"rId1\"/></worksheet>"}});
        if (!sheet_rels.empty()) p.add("xl/worksheets/_rels/sheet1.xml.rels", sheet_rels);
        return p.zip_with({{name, std::move(runs)}});
    };
    const std::string rels_open = std::string(testing::DECL) + "<Relationships xmlns=\"" +
                                  testing::NS_PKG_REL + "\">";
    const std::string drawing_rel = "<Relationship Id=\"rId1\" Type=\"" + testing::REL_TYPE +
                                    "drawing\" Target=\"../drawings/drawing1.xml\"/>";
    const std::string sheet_rel = "<Relationship Id=\"rId1\" Type=\"" + testing::REL_TYPE +
                                  "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    const std::string too_deep = "xml error: element <a> nested more than 256 deep at position ";

    struct Case {
        std::string what;
        std::string zip;
        std::string failure;  // empty: read; else its start
    };
    const Case cases[] = {
        {"elements nested in a sheet", sheet({{head + "<sheetData>", 1}, {"<a>", LONG / 3}}),
         too_deep},
        {"rows nested in a sheet",
         sheet({{head + "<sheetData>", 1}, {"<row>", LONG / 5}}),
         "xml error: element <row> nested more than 256 deep at position "},
        {"elements nested in the styles",
         with_part("xl/styles.xml", {{"<styleSheet xmlns=\"" + ns + "\">", 1}, {"<a>", LONG / 3}}),
         too_deep},
        {"elements nested in the theme",
         with_part("xl/theme/theme1.xml", {{"<a:theme xmlns:a=\"t\">", 1}, {"<a>", LONG / 3}}),
         too_deep},
        // What cannot be read of a drawing is left uncounted.
        {"elements nested in a drawing",
         with_part("xl/drawings/drawing1.xml", {{"<xdr:wsDr>", 1}, {"<a>", LONG / 3}},
                   rels_open + drawing_rel + "</Relationships>"),
         ""},
        {"an inline value longer than a cell holds",
         sheet({{head + R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>)", 1},
                {"x", LONG},
                {"</t></is></c></row></sheetData></worksheet>", 1}}),
         ""},
        {"a value longer than a cell holds",
         sheet({{head + R"(<sheetData><row r="1"><c r="A1" t="str"><v>)", 1},
                {"&amp;", LONG / 5},
                {"</v></c></row></sheetData></worksheet>", 1}}),
         ""},
        {"a shared string longer than a cell holds",
         Package::standard(
             {{"S", head + R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row>)"
                           "</sheetData></worksheet>"}})
             .zip_with({{"xl/sharedStrings.xml",
                         {{"<sst xmlns=\"" + ns + "\"><si><r><t>", 1},
                          {"y", LONG},
                          {"</t></r></si></sst>", 1}}}}),
         ""},
        {"a formula longer than a cell holds",
         sheet({{head + R"(<sheetData><row r="1"><c r="A1"><f>)", 1},
                {"1+", LONG / 2},
                {"1</f></c></row></sheetData></worksheet>", 1}}),
         "malformed workbook: the formula of cell A1 is longer than the 524272 bytes this "
         "reader accepts"},
        // As formatting whole rows writes them: every row of the grid with a
        // height, custom and hidden, each row after the one before.
        {"every row of the grid with a height",
         sheet({{head + "<sheetData>", 1},
                {R"(<row ht="20.25" customHeight="1" hidden="1"/>)", 1'048'576},
                {"</sheetData></worksheet>", 1}}),
         ""},
        {"blanks in a header",
         sheet({{head + one_cell + "<headerFooter><oddHeader>", 1},
                {" ", LONG},
                {"&amp;CPage</oddHeader></headerFooter></worksheet>", 1}}),
         ""},
        {"blanks in the theme",
         with_part("xl/theme/theme1.xml",
                   {{"<a:theme xmlns:a=\"t\"><a:themeElements>", 1},
                    {" ", LONG},
                    {"</a:themeElements></a:theme>", 1}}),
         ""},
        {"blanks in the workbook's relationships",
         with_part("xl/_rels/workbook.xml.rels",
                   {{rels_open, 1}, {" ", LONG}, {sheet_rel + "</Relationships>", 1}}),
         ""},
        {"blanks in a sheet's relationships",
         with_part("xl/worksheets/_rels/sheet1.xml.rels",
                   {{rels_open, 1}, {"\n", LONG}, {drawing_rel + "</Relationships>", 1}}),
         ""},
        {"blanks in a drawing",
         with_part("xl/drawings/drawing1.xml",
                   {{"<xdr:wsDr>", 1}, {" ", LONG}, {"<xdr:sp/></xdr:wsDr>", 1}},
                   rels_open + drawing_rel + "</Relationships>"),
         ""},
        {"blanks in the workbook part",
         with_part("xl/workbook.xml",
                   {{"<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + testing::NS_REL + "\">", 1},
                    {" ", LONG},
                    {R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)", 1}}),
         ""},
    };
    for (const Case& c : cases) {
        const auto room = room_for_growth(16 * MiB);
        const Bound bound(room);
        const auto got = load_memory(c.zip);
        const std::string failure = got ? "" : got.error().display();
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "") << c.what;
        } else {
            EXPECT_TRUE(failure.starts_with(c.failure)) << c.what << ": " << failure;
        }
        if (!got) continue;
        const auto& first = got->workbook.sheets[0];
        if (c.what.ends_with("longer than a cell holds")) {
            ASSERT_NE(first.cell({0, 0}), nullptr) << c.what;
            EXPECT_EQ(first.cell({0, 0})->value.text_value().size(),
                      sheet_model::value::kMaxTextChars)
                << c.what;
        }
        if (c.what == "a value longer than a cell holds") {
            EXPECT_EQ(first.cell({0, 0})->value.text_value(), std::string(32'767, '&'));
        }
        if (c.what == "every row of the grid with a height") {
            for (const uint32_t row : {0u, 524'288u, 1'048'575u}) {
                ASSERT_NE(first.row_heights.find(row), nullptr) << row;
                EXPECT_EQ(*first.row_heights.find(row), 20.25f) << row;
                EXPECT_TRUE(first.custom_row_heights.contains(row)) << row;
                EXPECT_TRUE(first.hidden_rows.contains(row)) << row;
            }
        }
        if (c.what == "blanks in a drawing") {
            EXPECT_EQ(got->not_kept.size(), 1u) << c.what;
        }
    }
}

// Another thread of the program that takes `most` bytes in blocks of
// 4 MiB and gives them back, over and over until it ends, as the
// recalculation's index of an open workbook does while another is read.
// The blocks' pages are left untouched: they cost the machine nothing.
class Churn {
  public:
    explicit Churn(uint64_t most)
        : thread_([this, most] {
              std::vector<std::unique_ptr<char[]>> blocks;
              blocks.reserve(most / (4 * MiB));
              while (!stop_.load()) {
                  while (blocks.size() < blocks.capacity())
                      blocks.push_back(sheet_model::memory::testing::kept_block(4 * MiB));
                  blocks.clear();
                  ++rounds_;
              }
          }) {}
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    Churn(const Churn&) = delete;
    Churn& operator=(const Churn&) = delete;
    [[nodiscard]] uint64_t rounds() const { return rounds_.load(); }

  private:
    std::atomic<bool> stop_ = false;
    std::atomic<uint64_t> rounds_ = 0;
    std::thread thread_;
};

// A read is charged for what its own threads take: beside a thread that
// takes and gives back 400 MiB over and over, a workbook of some 140 KB
// opens each time as it does alone, with the program's own floor, and a
// column of copies of a long formula is still refused past a scaled-down
// floor, each time.
TEST(ReadBesideOtherThreads, IsChargedForWhatItTakesItself) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-beside-" + std::to_string(::getpid()) + ".xlsx");
    ASSERT_TRUE(write::write_package(large_workbook(9'000), file));
    std::string bytes(std::filesystem::file_size(file), '\0');
    {
        std::ifstream in(file, std::ios::binary);
        in.read(bytes.data(), std::streamsize(bytes.size()));
    }
    std::filesystem::remove(file);
    EXPECT_GT(bytes.size(), 100'000u);
    EXPECT_LT(bytes.size(), 200'000u);
    const auto alone = load_memory(bytes);
    ASSERT_TRUE(alone) << alone.error().display();
    const std::string hostile = long_formula_column().zip();
    ASSERT_FALSE(detail::load_memory(hostile, {}, FLOOR));

    const Churn churn(400 * MiB);
    while (churn.rounds() == 0) std::this_thread::yield();
    constexpr int READS = 5;
    int refused = 0, passed = 0;
    for (int run = 0; run < READS; ++run) {
        const auto got = load_memory(bytes);
        if (!got) {
            ++refused;
            ADD_FAILURE() << "read " << run << ": " << got.error().display();
            continue;
        }
        EXPECT_TRUE(got->workbook == alone->workbook) << run;
        EXPECT_EQ(got->told, alone->told) << run;
        const auto multiplied = detail::load_memory(hostile, {}, FLOOR);
        if (multiplied || !is_beyond_file_bound(multiplied.error())) {
            ++passed;
            ADD_FAILURE() << "hostile read " << run << ": "
                          << (multiplied ? "read" : multiplied.error().display());
        }
    }
    EXPECT_EQ(refused, 0) << "of " << READS << " reads refused";
    EXPECT_EQ(passed, 0) << "of " << READS << " hostile reads not refused as made to be large";
}

// The bound by what the parts hold counts from the lowest the read's
// threads' count was seen: blocks older than the read that its thread gives
// back do not leave a file room to multiply records by as much, and what
// other threads take is none of the file's.
TEST(FileBound, CountsTheReadsGrowthAfterItGaveBackOlderBlocks) {
    using sheet_model::memory::testing::kept_block;
    auto older = kept_block(64 * MiB);
    const auto room = room_for_growth(uint64_t{1} << 30);
    const Bound bound(room);
    const FileBound file(16 * MiB);
    std::unique_ptr<char[]> others;
    std::thread([&] { others = kept_block(256 * MiB); }).join();
    older.reset();
    EXPECT_NO_THROW(file.check());
    auto taken = kept_block(24 * MiB);
    EXPECT_THROW(file.check(), std::bad_alloc);
    EXPECT_TRUE(file.passed());
    EXPECT_EQ(file.passed_at(), 0u);
}

}  // namespace
}  // namespace xlsx_core::read
