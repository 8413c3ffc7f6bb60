// The worksheet reader: cell values and formulas, formats and runs, sizes,
// hidden rows and columns, panes, tab colour and merges.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "formula/offset.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/test_room.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/shared_formula.hpp"
#include "xlsx-core/read/test_zip.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using sheet_model::CellValue;
using sheet_model::Sheet;
using sheet_model::format::NumberFormat;

Coord at(const char* a1) {
    return *Coord::parse_a1(a1);
}

struct Fixture {
    std::vector<RichString> strings = {
        {"zero", {}}, {"ab", {TextRun{.text = "a"}, TextRun{.text = "b", .bold = true}}}};
    std::vector<CellFormat> formats = [] {
        CellFormat bold;
        bold.bold = true;
        CellFormat date;
        date.number_format = NumberFormat::parse_code("m/d/yyyy");
        CellFormat duration;
        duration.number_format = NumberFormat::parse_code("[h]:mm");
        return std::vector<CellFormat>{CellFormat{}, bold, date, duration};
    }();

    Sheet read(const std::string& rows, const std::string& after = "",
               const std::string& before = "", bool date1904 = false) const {
        const SheetContext ctx(strings, formats, date1904);
        auto got = parse_worksheet(testing::sheet_xml(rows, after, before), "S", ctx);
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().display());
        return got.value_or(Sheet());
    }
};

// Repeated and overlapping merged ranges: the first of each overlap stays,
// the rest go with one line on standard error. A hundred thousand copies
// of the whole-grid range leave one.
TEST(Worksheet, OverlappingMergesKeepTheFirst) {
    struct Case {
        std::string cells;
        std::vector<std::pair<Coord, Coord>> kept;
        std::string told;
    };
    std::string copies;
    for (int k = 0; k < 100'000; ++k) copies += R"(<mergeCell ref="A1:XFD1048576"/>)";
    const Case cases[] = {
        {R"(<mergeCell ref="A1:B2"/><mergeCell ref="C1:D2"/>)",
         {{at("A1"), at("B2")}, {at("C1"), at("D2")}},
         ""},
        {R"(<mergeCell ref="B2:C3"/><mergeCell ref="A1:B2"/><mergeCell ref="C3:D4"/>)"
         R"(<mergeCell ref="B2:C3"/><mergeCell ref="E5:F5"/>)",
         {{at("B2"), at("C3")}, {at("E5"), at("F5")}},
         "sheet S: 3 merged ranges dropped that repeat or overlap an earlier one\n"},
        {R"(<mergeCell ref="A1:B2"/><mergeCell ref="A1:B2"/>)",
         {{at("A1"), at("B2")}},
         "sheet S: 1 merged range dropped that repeats or overlaps an earlier one\n"},
        {copies + R"(<mergeCell ref="C3:D4"/>)",
         {{at("A1"), at("XFD1048576")}},
         "sheet S: 100000 merged ranges dropped that repeat or overlap an earlier one\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const Sheet s = Fixture().read("", "<mergeCells>" + c.cells + "</mergeCells>");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.told);
        EXPECT_EQ(s.merges, c.kept) << c.told;
    }
}

// Cell texts longer than a cell holds, inline or a formula's text result,
// are cut to the limit at a character boundary, with one line on standard
// error for the sheet.
TEST(Worksheet, LongTextsAreCut) {
    using sheet_model::value::kMaxTextChars;
    std::string long_text;
    for (size_t k = 0; k < kMaxTextChars; ++k) long_text += "\xE2\x82\xAC";  // the euro sign
    const std::string cut = long_text;
    long_text += "tail";
    ::testing::internal::CaptureStderr();
    const Sheet s =
        Fixture().read(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + long_text +
                       R"(</t></is></c><c r="B1" t="str"><f>REPT("x",2)</f><v>)" + long_text +
                       R"(</v></c><c r="C1" t="inlineStr"><is><t>short</t></is></c></row>)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "sheet S: 2 texts longer than 32767 characters cut to that length\n");
    EXPECT_EQ(s.value(at("A1")), CellValue::text(cut));
    EXPECT_EQ(s.value(at("B1")).last_result(), CellValue::text(cut));
    EXPECT_EQ(s.value(at("C1")), CellValue::text("short"));
}

TEST(Worksheet, EmptyPartGivesNewSheet) {
    const Sheet s = Fixture().read("");
    EXPECT_EQ(s, Sheet("S"));
}

TEST(Worksheet, CellValues) {
    struct Case {
        std::string cell;
        CellValue expected;
    };
    const Case cases[] = {
        {R"(<c r="B2"><v>42</v></c>)", CellValue::number(42)},
        {R"(<c r="B2" t="n"><v> 42 </v></c>)", CellValue::number(42)},
        {R"(<c r="B2"><v>-007</v></c>)", CellValue::number(-7)},
        {R"(<c r="B2"><v>999999999999999</v></c>)", CellValue::number(999999999999999.0)},
        {R"(<c r="B2"><v>12345678901234567890</v></c>)", CellValue::number(1.2345678901234567e19)},
        {R"(<c r="B2"><v>-</v></c>)", CellValue::text("-")},
        {R"(<c r="B2"><v>1.25e2</v></c>)", CellValue::number(125)},
        {R"(<c r="B2" t="d"><v>2024-01-01</v></c>)", CellValue::text("2024-01-01")},
        {R"(<c r="B2"><v>nan</v></c>)", CellValue::text("nan")},
        {R"(<c r="B2" t="s"><v>0</v></c>)", CellValue::text("zero")},
        {R"(<c r="B2" t="s"><v>7</v></c>)", CellValue::text("")},
        {R"(<c r="B2" t="b"><v>true</v></c>)", CellValue::boolean(false)},
        {R"(<c r="B2" t="b"><v> 1 </v></c>)", CellValue::boolean(true)},
        {R"(<c r="B2" t="e"><v>#N/A</v></c>)", CellValue::error("#N/A")},
        {R"(<c r="B2" t="inlineStr"><is><r><t>a_x000D_</t></r><r><rPr><b/></rPr><t>b</t></r></is></c>)",
         CellValue::text("a\rb")},
        {R"(<c r="B2" t="inlineStr"><is><t>kanji</t><rPh sb="0" eb="1"><t>kana</t></rPh></is></c>)",
         CellValue::text("kanji")},
        {R"(<c r="B2" t="str"><f>A1&amp;"x"</f><v>yx</v></c>)",
         CellValue::formula("A1&\"x\"", CellValue::text("yx"))},
        {R"(<c r="B2"><f>1/0</f><v>#DIV/0!</v></c>)",
         CellValue::formula("1/0", CellValue::text("#DIV/0!"))},
        {R"(<c r="B2" t="e"><f>1/0</f><v>#DIV/0!</v></c>)",
         CellValue::formula("1/0", CellValue::error("#DIV/0!"))},
        {R"(<c r="B2"><f></f><v>3</v></c>)", CellValue::number(3)},
        {R"(<c r="B2" t="str"><v><![CDATA[x]]></v></c>)", CellValue::text("")},
    };
    for (const auto& c : cases) {
        const Sheet s = Fixture().read("<row r=\"2\">" + c.cell + "</row>");
        ASSERT_EQ(s.cells.size(), 1u) << c.cell;
        EXPECT_EQ(s.value(at("B2")), c.expected) << c.cell;
    }
}

TEST(Worksheet, BuildValueMatchesTheReader) {
    const std::vector<RichString> shared = {{"x", {}}};
    EXPECT_EQ(build_value(ValueKind::SharedString, "0", "", "", shared), CellValue::text("x"));
    EXPECT_EQ(build_value(ValueKind::Numeric, " ", "", "", shared), CellValue());
    EXPECT_EQ(build_value(ValueKind::Numeric, "2", "A1+1", "", shared),
              CellValue::formula("A1+1", CellValue::number(2)));
    EXPECT_EQ(build_value(ValueKind::InlineString, "", "", "in", shared), CellValue::text("in"));
}

TEST(Worksheet, FormatsAndRuns) {
    const Sheet s = Fixture().read(
        R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="9"><v>2</v></c><c r="C1" s="1"/><c r="D1" s="0"/>)"
        R"(<c r="E1" t="s"><v>1</v></c><c r="F1" t="s" s="1"><v>0</v></c></row>)");
    EXPECT_TRUE(s.cell(at("A1"))->format->bold);
    EXPECT_TRUE(s.cell(at("B1"))->format.is_default());  // index past the list
    ASSERT_NE(s.cell(at("C1")), nullptr);                // blank but formatted
    EXPECT_TRUE(s.cell(at("C1"))->value.is_empty());
    EXPECT_EQ(s.cell(at("D1")), nullptr);  // blank and default: not stored
    EXPECT_EQ(s.cell(at("E1"))->runs.size(), 2u);
    EXPECT_TRUE(s.cell(at("F1"))->runs.empty());
    // Cells of one format share it.
    const Sheet t = Fixture().read(
        R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="1"><v>2</v></c></row>)");
    EXPECT_TRUE(t.cell(at("A1"))->format.shares_with(t.cell(at("B1"))->format));
}

// A cell without a style index has the file's first cell format, as every
// program writing one means it: where that format is not the default (a
// workbook in Arial 10, centred vertically) the cell shows it, as one with
// s="0" does. A blank cell without an index is still not kept, and
// neither index points past a list the file does not give.
TEST(Worksheet, MissingStyleIndexIsTheFirstCellFormat) {
    CellFormat arial;
    arial.font = "Arial";
    arial.size = 10;
    arial.v_align = sheet_model::format::VAlign::Center;
    CellFormat bold;
    bold.bold = true;
    const std::string rows =
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" s="0"><v>1</v></c><c r="C1" t="s"><v>1</v></c>)"
        R"(<c r="D1" t="inlineStr"><is><t>x</t></is></c><c r="E1" s="x"><v>2</v></c><c r="F1" s="1"><v>3</v></c>)"
        R"(<c r="G1"/><c r="H1" s="0"/><c r="I1" s="9"><v>4</v></c></row>)";
    struct Case {
        const char* what;
        std::vector<CellFormat> formats;
        CellFormat first;  // what cells without an index show
    };
    const Case cases[] = {
        {"first format Arial", {arial, bold}, arial},
        {"first format the default", {CellFormat{}, bold}, CellFormat{}},
        {"no cell formats", {}, CellFormat{}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.formats = c.formats;
        for (const bool scan : {true, false}) {
            const SheetContext ctx(f.strings, f.formats, false);
            const auto got = detail::parse_worksheet(testing::sheet_xml(rows), "S", ctx, scan);
            ASSERT_TRUE(got.has_value()) << c.what;
            const Sheet& s = *got;
            for (const char* ref : {"A1", "B1", "C1", "D1", "E1"}) {
                ASSERT_NE(s.cell(at(ref)), nullptr) << c.what << " " << ref;
                EXPECT_EQ(*s.cell(at(ref))->format, c.first) << c.what << " " << ref;
            }
            EXPECT_EQ(*s.cell(at("F1"))->format, c.formats.size() > 1 ? bold : CellFormat{})
                << c.what;
            EXPECT_EQ(*s.cell(at("I1"))->format, CellFormat{}) << c.what;  // index past the list
            EXPECT_EQ(s.cell(at("G1")), nullptr) << c.what;
            EXPECT_EQ(s.cell(at("H1")) != nullptr, !c.first.is_default()) << c.what;
        }
    }
}

// A literal carriage return and line feed, or a carriage return alone, is
// one line feed, as XML reads them, in every text of a cell; a carriage
// return written "&#13;" or "_x000D_" is one and stays.
TEST(Worksheet, LineBreaksReadAsXmlReadsThem) {
    const Fixture f;
    const SheetContext ctx(f.strings, f.formats, false);
    struct Case {
        const char* cell;
        CellValue expected;
    };
    const Case cases[] = {
        {"<c r=\"B1\" t=\"inlineStr\"><is><t>a\r\nb\rc\n\r\nd</t></is></c>",
         CellValue::text("a\nb\nc\n\nd")},
        {"<c r=\"B1\" t=\"inlineStr\"><is><t>a&#13;\r\nb_x000D_c&#xD;</t></is></c>",
         CellValue::text("a\r\nb\rc\r")},
        {"<c r=\"B1\" "
         "t=\"inlineStr\"><is><r><t>a\r\n</t></r><r><rPr><b/></rPr><t>b&#13;</t></r></is></c>",
         CellValue::text("a\nb\r")},
        {"<c r=\"B1\" t=\"str\"><f>\"a\"&amp;\"\r\n\"</f><v>a\r\n</v></c>",
         CellValue::formula("\"a\"&\"\n\"", CellValue::text("a\n"))},
        {"<c r=\"B1\" t=\"str\"><v>x\ry</v></c>", CellValue::text("x\ny")},
    };
    for (const auto& c : cases) {
        const std::string text =
            testing::sheet_xml(std::string("<row r=\"1\">") + c.cell + "</row>");
        for (const bool scan : {true, false}) {
            const auto got = detail::parse_worksheet(text, "S", ctx, scan);
            ASSERT_TRUE(got.has_value()) << c.cell;
            EXPECT_EQ(got->value(at("B1")), c.expected) << c.cell << (scan ? " scanned" : "");
        }
    }
}

// An inline string of runs reads as a shared string of the same runs: the
// same text and runs, under the same rules (two runs at least, joining to
// the text); a cell of one plain run stays plain either way.
TEST(Worksheet, InlineRichTextReadsAsSharedRichText) {
    const std::vector<std::string> items = {
        R"(<r><t>red </t></r><r><rPr><b/><i/><sz val="14"/><color rgb="FFFF0000"/><rFont val="Arial"/></rPr><t>bold</t></r>)",
        R"(<r><rPr><u/><vertAlign val="superscript"/></rPr><t xml:space="preserve">x </t></r><r><rPr><strike/></rPr><t>y_x000D_</t></r><r><t>z</t></r>)",
        R"(<r><rPr><b/></rPr><t>one bold run</t></r>)",
        R"(<t>plain</t>)",
        R"(<r><t>a</t></r><r><t>b</t></r><rPh sb="0" eb="1"><t>reading</t></rPh>)",
        R"(<t>stray </t><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r>)",
    };
    Fixture f;
    f.strings.clear();
    std::string shared_rows, inline_rows;
    for (size_t k = 0; k < items.size(); ++k) {
        auto entry = read_shared_strings("<sst><si>" + items[k] + "</si></sst>");
        ASSERT_TRUE(entry.has_value()) << items[k];
        f.strings.push_back(entry->at(0));
        const std::string r = std::to_string(k + 1);
        shared_rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(k) +
                       "</v></c></row>";
        inline_rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is>" + items[k] +
                       "</is></c></row>";
    }
    const Sheet shared = f.read(shared_rows);
    const Sheet inlined = f.read(inline_rows);
    ASSERT_EQ(inlined.cells.size(), items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const Coord c{static_cast<uint32_t>(k), 0};
        EXPECT_EQ(inlined.cell(c)->value, shared.cell(c)->value) << items[k];
        EXPECT_EQ(inlined.cell(c)->runs, shared.cell(c)->runs) << items[k];
    }
    // The first two keep their runs, with what each run says.
    ASSERT_EQ(inlined.cell({0, 0})->runs.size(), 2u);
    const TextRun& bold = inlined.cell({0, 0})->runs[1];
    EXPECT_EQ(bold.text, "bold");
    EXPECT_TRUE(bold.bold && bold.italic);
    EXPECT_EQ(bold.size, 14);
    EXPECT_EQ(bold.font, "Arial");
    EXPECT_EQ(bold.color->to_hex(), "FF0000");
    ASSERT_EQ(inlined.cell({1, 0})->runs.size(), 3u);
    EXPECT_EQ(inlined.cell({1, 0})->runs[1].text, "y\r");
    for (const uint32_t k : {2u, 3u, 5u})
        EXPECT_TRUE(inlined.cell({k, 0})->runs.empty()) << items[k];
    // A rich inline string after a plain one, and before it, leaves it plain.
    const Sheet mixed = f.read(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>p</t></is></c>)"
        R"(<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>q</t></is></c><c r="D1"><v>1</v></c></row>)");
    EXPECT_TRUE(mixed.cell(at("A1"))->runs.empty());
    EXPECT_EQ(mixed.cell(at("B1"))->runs.size(), 2u);
    EXPECT_TRUE(mixed.cell(at("C1"))->runs.empty());
    EXPECT_TRUE(mixed.cell(at("D1"))->runs.empty());
}

TEST(Worksheet, CellPositions) {
    const Sheet s = Fixture().read(
        R"(<row r="3"><c><v>1</v></c><c><v>2</v></c><c r="E3"><v>3</v></c><c><v>4</v></c></row>)"
        R"(<row><c><v>5</v></c></row><row r="0"><c><v>6</v></c></row>)"
        R"(<row r="9"><c r="B"><v>7</v></c><c r="XFE9"><v>8</v></c><c r="A1048577"><v>9</v></c><c r="C9"><v>10</v></c></row>)");
    std::vector<std::pair<std::string, double>> got;
    for (const auto& [c, cell] : s.cells)
        got.emplace_back(sheet_model::coord::to_a1(c), cell.value.number_value());
    const std::vector<std::pair<std::string, double>> expected = {{"A3", 1}, {"B3", 2}, {"E3", 3},
                                                                  {"F3", 4}, {"A4", 5}, {"C9", 10}};
    EXPECT_EQ(got, expected);
}

// Inline texts that repeat share one text block a text, as shared strings
// do; among thousands of distinct texts every cell still reads its own.
TEST(Worksheet, RepeatedInlineTextsShareTheirText) {
    const auto inline_cell = [](const std::string& ref, const std::string& text) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    std::string repeated, mixed;
    for (int r = 1; r <= 3000; ++r) {
        const std::string n = std::to_string(r);
        const std::string label = "item_x0041_" + std::to_string(r % 7);
        repeated += "<row r=\"" + n + "\">" + inline_cell("A" + n, label) + "</row>";
        mixed += "<row r=\"" + n + "\">" + inline_cell("A" + n, label) +
                 inline_cell("B" + n, "only " + n) + "</row>";
    }
    const Sheet s = Fixture().read(repeated);
    std::set<const std::string*> blocks;
    for (const auto& [c, cell] : s.cells) {
        EXPECT_EQ(cell.value, CellValue::text("itemA" + std::to_string((c.row + 1) % 7)));
        blocks.insert(&cell.value.text_value());
    }
    EXPECT_EQ(blocks.size(), 7u);

    const Sheet m = Fixture().read(mixed);
    ASSERT_EQ(m.cells.size(), 6000u);
    for (const auto& [c, cell] : m.cells) {
        const std::string n = std::to_string(c.row + 1);
        EXPECT_EQ(cell.value, CellValue::text(c.col == 0 ? "itemA" + std::to_string((c.row + 1) % 7)
                                                         : "only " + n));
    }
}

// A sheet read from its archive is parsed on one thread while its cells
// are stored on another: the sheet is the same as one read from the text
// in place, with cells written twice, out of order, without references,
// styled, rich and shared-formula cells among far more cells than the two
// threads hold between them; a fault after many cells fails both reads alike.
TEST(Worksheet, ReadFromArchiveAsInPlace) {
    std::string rows;
    for (int r = 1; r <= 6000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"" + std::to_string(r % 4) + "\"><v>" +
                n + "</v></c><c><v>-" + n + ".25e-1</v></c><c r=\"D" + n + "\" t=\"s\"><v>" +
                std::to_string(r % 2) + "</v></c>";
        if (r > 1) rows += "<c r=\"E" + n + "\"><f t=\"shared\" si=\"0\"/><v>1</v></c>";
        if (r == 1) rows += R"(<c r="E1"><f t="shared" ref="E1:E6000" si="0">A1*2</f></c>)";
        rows += "</row>";
    }
    rows += R"(<row r="3" hidden="1"><c r="A3" t="s"><v>1</v></c><c r="B3"><v>0.5</v></c></row>)";
    const std::string after = R"(<mergeCells count="1"><mergeCell ref="F1:G2"/></mergeCells>)";

    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    ctx.small_part_bytes = 0;  // every part on the threads
    const auto read_both = [&](const std::string& text) {
        const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", text}});
        auto archive = Archive::open_memory(bytes);
        EXPECT_TRUE(archive.has_value());
        return std::pair{parse_worksheet(text, "S", ctx),
                         read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx)};
    };

    const auto [in_place, threaded] = read_both(testing::sheet_xml(rows, after));
    ASSERT_TRUE(in_place.has_value()) << in_place.error().display();
    ASSERT_TRUE(threaded.has_value()) << threaded.error().display();
    EXPECT_TRUE(*threaded == *in_place);
    const Sheet& s = *threaded;
    EXPECT_EQ(s.cells.size(), 24000u);
    EXPECT_EQ(s.cell(at("A3"))->value, CellValue::text("ab"));
    EXPECT_EQ(s.cell(at("B3"))->value, CellValue::number(0.5));
    EXPECT_EQ(s.cell(at("B5999"))->value, CellValue::number(-599.925));
    EXPECT_EQ(*s.cell(at("A5999"))->format, f.formats[3]);
    EXPECT_EQ(s.cell(at("D6000"))->value, CellValue::text("zero"));
    EXPECT_EQ(s.cell(at("E6000"))->value, CellValue::formula("A6000*2", CellValue::number(1)));
    EXPECT_TRUE(s.hidden_rows.contains(2));
    EXPECT_EQ(s.merges.size(), 1u);
    const std::vector<Coord> expected_order = {at("A2"), at("B2"), at("D2"), at("E2"),
                                               at("A3"), at("B3"), at("D3"), at("E3")};
    std::vector<Coord> order;
    for (const auto& [c, cell] : s.cells.rows(1, 2)) order.push_back(c);
    EXPECT_EQ(order, expected_order);

    const auto [broken_in_place, broken_threaded] =
        read_both(testing::sheet_xml(rows + "<row r=\"7000\"></wrong>"));
    ASSERT_FALSE(broken_in_place.has_value());
    ASSERT_FALSE(broken_threaded.has_value());
    EXPECT_EQ(broken_threaded.error().kind, XlsxError::Kind::Xml);
    EXPECT_EQ(broken_threaded.error().display(), broken_in_place.error().display());
}

// Cells after every cell before them are appended as they come, the rest
// stored one by one afterwards: whatever the order of rows and cells, and
// with keys written again (the later value wins), the sheet is the one read
// cell by cell in place.
TEST(Worksheet, CellsInAnyOrderReadAsInPlace) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    ctx.small_part_bytes = 0;
    // Mostly ascending rows with runs broken now and then, ascending only,
    // descending only, and keys drawn at random from a small square.
    for (const int order : {0, 1, 2, 3}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            std::mt19937 rng(seed);
            const auto draw = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
            std::string rows;
            for (int k = 0; k < 1500; ++k) {
                uint32_t row = order == 2   ? 3000 - 2 * static_cast<uint32_t>(k)
                               : order == 3 ? draw(40) + 1
                                            : static_cast<uint32_t>(k) + 1;
                if (order == 0 && draw(10) == 0) row = draw(static_cast<uint32_t>(k) + 1) + 1;
                rows += "<row r=\"" + std::to_string(row) + "\">";
                const uint32_t cells = draw(4) + 1;
                for (uint32_t c = 0; c < cells; ++c) {
                    const uint32_t col = order == 3 ? draw(6) : c * 2 + draw(2);
                    const Coord key{row - 1, col};
                    const std::string ref =
                        draw(8) == 0 ? "" : " r=\"" + sheet_model::coord::to_a1(key) + "\"";
                    rows += "<c" + ref + " s=\"" + std::to_string(draw(4)) + "\"><v>" +
                            std::to_string(k * 10 + static_cast<int>(c)) + "</v></c>";
                }
                rows += "</row>";
            }
            const std::string text = testing::sheet_xml(rows);
            const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", text}});
            auto archive = Archive::open_memory(bytes);
            ASSERT_TRUE(archive.has_value());
            const auto in_place = parse_worksheet(text, "S", ctx);
            const auto stored = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
            ASSERT_TRUE(in_place.has_value()) << in_place.error().display();
            ASSERT_TRUE(stored.has_value()) << stored.error().display();
            EXPECT_TRUE(*stored == *in_place) << "order " << order << " seed " << seed;
            EXPECT_GT(stored->cells.size(), 0u);
        }
    }
}

// A part smaller than the context's threshold is read whole on the calling
// thread, a larger one on threads piece by piece, the first piece read
// before the threads start: parts just below, at and above the threshold
// read alike, and an entry that is damaged or not UTF-8 fails alike,
// wherever in the part the fault lies.
TEST(Worksheet, SmallPartsReadWholeAsInPieces) {
    const Fixture f;
    std::string rows;
    for (int r = 1; r <= 400; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>1</v></c><c r=\"B" + n +
                "\"><v>" + n + "</v></c></row>";
    }
    const std::string text = testing::sheet_xml(rows);
    SheetContext ctx(f.strings, f.formats, false);
    const auto expected = parse_worksheet(text, "S", ctx);
    ASSERT_TRUE(expected.has_value());
    std::string bad_utf8 = text;
    bad_utf8.insert(bad_utf8.size() - 40, "\xff");
    const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", text}});
    // The central directory's checksum of the entry, 16 bytes into it.
    std::string damaged = bytes;
    const size_t dir = damaged.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(dir, std::string::npos);
    damaged[dir + 16] = static_cast<char>(damaged[dir + 16] ^ 1);
    const std::string not_utf8 = testing::make_zip({{"xl/worksheets/sheet1.xml", bad_utf8}});
    for (const uint64_t threshold :
         {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{text.size() - 1}, uint64_t{text.size()},
          uint64_t{text.size() + 1}, SMALL_WORKSHEET_BYTES}) {
        ctx.small_part_bytes = threshold;
        const auto read = [&](const std::string& zip) {
            auto archive = Archive::open_memory(zip);
            EXPECT_TRUE(archive.has_value());
            return read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
        };
        const auto got = read(bytes);
        ASSERT_TRUE(got.has_value()) << got.error().display();
        EXPECT_TRUE(*got == *expected) << threshold;
        const auto crc = read(damaged);
        ASSERT_FALSE(crc.has_value());
        EXPECT_EQ(crc.error().display(), "i/o error: CRC error") << threshold;
        const auto utf8 = read(not_utf8);
        ASSERT_FALSE(utf8.has_value());
        EXPECT_EQ(utf8.error().display(),
                  "i/o error: stream did not contain valid UTF-8 in entry xl/worksheets/sheet1.xml")
            << threshold;
    }
}

TEST(Worksheet, SharedFormulas) {
    const Sheet s = Fixture().read(
        R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>)"
        R"(<row r="2"><c r="B2"><f t="shared" si="0"/><v>4</v></c><c r="C2"><f t="shared" si="0"/><v>4</v></c></row>)"
        R"(<row r="3"><c r="B3"><f t="shared" si="7"/><v>6</v></c>)"
        R"(<c r="D3"><f t="shared" si="1" ref="D3:D4">SUM((</f><v>1</v></c></row>)"
        R"(<row r="4"><c r="D4"><f t="shared" si="1"/><v>2</v></c></row>)");
    EXPECT_EQ(s.value(at("B1")), CellValue::formula("A1*2", CellValue::number(2)));
    EXPECT_EQ(s.value(at("B2")), CellValue::formula("A2*2", CellValue::number(4)));
    EXPECT_EQ(s.value(at("C2")), CellValue::formula("B2*2", CellValue::number(4)));
    EXPECT_EQ(s.value(at("B3")), CellValue::number(6));  // no master: the cached value stays
    // A formula the engine cannot read is moved as text: every cell of the
    // group stays a formula, with its cached result.
    EXPECT_EQ(s.value(at("D3")), CellValue::formula("SUM((", CellValue::number(1)));
    EXPECT_EQ(s.value(at("D4")), CellValue::formula("SUM((", CellValue::number(2)));
}

// A shared group of Python cells: each copy's code is the first cell's
// moved as a copy of that cell alone is moved. Variables that look like
// references, strings and comments stay; a reference moved off the grid
// becomes code that fails when run, not "#REF!", which would start a comment.
TEST(Worksheet, SharedPythonCells) {
    const std::string master = "py b1 = A1 * 2; b1 + sum(A1:A3) + len('C1') + A2 # A1";
    const struct {
        const char* cell;
        const char* code;
    } copies[] = {
        {"C2", "py b1 = B2 * 2; b1 + sum(B2:B4) + len('C1') + B3 # A1"},
        {"B4", "py b1 = A4 * 2; b1 + sum(A4:A6) + len('C1') + A5 # A1"},
        {"A2", "py b1 = (1/0) * 2; b1 + sum((1/0)) + len('C1') + (1/0) # A1"},
    };
    std::string rows = R"(<row r="1"><c r="B1"><f t="shared" ref="B1:C4" si="2">)" + master +
                       "</f><v>0</v></c></row>";
    rows += R"(<row r="2"><c r="A2"><f t="shared" si="2"/><v>0</v></c>)"
            R"(<c r="C2"><f t="shared" si="2"/><v>0</v></c></row>)"
            R"(<row r="4"><c r="B4"><f t="shared" si="2"/><v>0</v></c></row>)";
    const Sheet s = Fixture().read(rows);
    EXPECT_EQ(s.value(at("B1")), CellValue::formula(master, CellValue::number(0)));
    for (const auto& c : copies) {
        const auto cell = at(c.cell);
        EXPECT_EQ(
            formula::offset::offset_formula(master, int64_t{cell.row} - 0, int64_t{cell.col} - 1),
            c.code)
            << c.cell;
        EXPECT_EQ(s.value(cell), CellValue::formula(c.code, CellValue::number(0))) << c.cell;
    }
}

// Masters the formula engine rejects, each shared with the cell one row down
// and one column right of it (C3 from B2): references move token by token,
// everything else stays as written.
TEST(Worksheet, SharedFormulasTheEngineCannotRead) {
    struct Case {
        std::string master, moved;
    };
    // Nested deeper than the parser follows.
    const auto deep = [](const char* ref) {
        return "SUM(" + std::string(300, '(') + ref + std::string(300, ')') + ")";
    };
    const std::string long_sum = deep("A1"), long_moved = deep("B2");
    const Case cases[] = {
        {"SUM(B:B)", "SUM(C:C)"},
        {"SUM($B:B)*COUNT(3:$4)", "SUM($B:C)*COUNT(4:$4)"},
        {"SUM(A1:C3 B2:D4)", "SUM(B2:D4 C3:E5)"},
        {"SUM(A1*{1,2;3,4})", "SUM(B2*{1,2;3,4})"},
        {"Sheet2!A1+'My Sheet'!$A1+'It''s'!A$1+B:B", "Sheet2!B2+'My Sheet'!$A2+'It''s'!B$1+C:C"},
        {"LOG10(A1)&\"A1 \"\"B2\"\"\"&T1[[#This Row],[A1]]&B:B",
         "LOG10(B2)&\"A1 \"\"B2\"\"\"&T1[[#This Row],[A1]]&C:C"},
        {"NEWFN(A1,1E+5,2.5E3,TRUE,#N/A,#DIV/0!,B,{1})",
         "NEWFN(B2,1E+5,2.5E3,TRUE,#N/A,#DIV/0!,B,{1})"},
        {"XFD1+A1048576+XFD:XFD", "#REF!+#REF!+#REF!"},
        {"SUM(A1:XFD1)+$A$1:$B$2+B:B", "SUM(#REF!)+$A$1:$B$2+C:C"},
        {long_sum, long_moved},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(formula::offset::CopyPattern::of(c.master)) << c.master;
        std::string escaped;
        for (const char ch : c.master) escaped += ch == '&' ? "&amp;" : std::string(1, ch);
        const Sheet s = Fixture().read(
            R"(<row r="2"><c r="B2"><f t="shared" ref="B2:C3" si="4">)" + escaped +
            R"(</f><v>1</v></c></row><row r="3"><c r="C3"><f t="shared" si="4"/><v>2</v></c></row>)");
        EXPECT_EQ(s.value(at("B2")), CellValue::formula(c.master, CellValue::number(1)));
        EXPECT_EQ(s.value(at("C3")), CellValue::formula(c.moved, CellValue::number(2)))
            << c.master << " became " << s.value(at("C3")).edit_string();
    }
}

// An array formula keeps its kind and the size of its range; the other
// cells of the range keep their values.
TEST(Worksheet, ArrayFormulas) {
    const Sheet s = Fixture().read(
        R"(<row r="1"><c r="C1"><f t="array" ref="C1:C3">A1:A3*B1:B3</f><v>10</v></c>)"
        R"(<c r="D1"><f t="array" ref="D1">SUM(A1:A3*B1:B3)</f><v>110</v></c>)"
        R"(<c r="E1"><f t="array">SUM(A1:A3)</f><v>6</v></c></row>)"
        R"(<row r="2"><c r="C2"><v>40</v></c></row><row r="3"><c r="C3"><v>60</v></c></row>)");
    EXPECT_EQ(s.value(at("C1")),
              CellValue::array_formula("A1:A3*B1:B3", 3, 1, CellValue::number(10)));
    EXPECT_EQ(s.value(at("C2")), CellValue::number(40));
    EXPECT_EQ(s.value(at("D1")),
              CellValue::array_formula("SUM(A1:A3*B1:B3)", 1, 1, CellValue::number(110)));
    EXPECT_EQ(s.value(at("E1")),
              CellValue::array_formula("SUM(A1:A3)", 1, 1, CellValue::number(6)));
}

TEST(Worksheet, SharedFormulaExpansionHasABudget) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    // The budget holds the group's pattern, made for its first copy, and the
    // copies.
    const uint64_t pattern = formula::offset::CopyPattern::of("B1+C1")->bytes();
    ctx.shared_formula_bytes = pattern + 20;
    const std::string master = R"(<c r="A1"><f t="shared" ref="A1:A9" si="0">B1+C1</f></c>)";
    std::string rows = "<row r=\"1\">" + master + "</row>";
    for (int r = 2; r <= 6; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><f t=\"shared\" si=\"0\"/></c></row>";
    }
    // Four moved copies of five bytes fit; the fifth does not.
    const auto got = parse_worksheet(testing::sheet_xml(rows), "S", ctx);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(),
              "malformed workbook: shared formulas expand beyond the size this reader accepts");
    ctx.shared_formula_bytes = pattern + 25;
    EXPECT_TRUE(parse_worksheet(testing::sheet_xml(rows), "S", ctx).has_value());
}

TEST(Worksheet, RowsAndColumns) {
    const Sheet s = Fixture().read(
        R"(<row r="2" ht="15.75" customHeight="1" hidden="1"/><row r="3" ht="-4"/><row r="4" ht="nan" hidden="true"/>)"
        R"(<row r="0" ht="20"/><row ht="30"/>)",
        "",
        R"(<sheetFormatPr defaultRowHeight="14.4" defaultColWidth="inf"/><cols><col min="2" max="3" width="12.5" hidden="1"/>)"
        R"(<col min="5" max="1029" width="4"/><col min="1" max="16384" width="9" hidden="1"/>)"
        R"(<col min="0" max="2" width="1"/><col min="4" max="3" width="1"/><col min="7000" max="20000" width="-1" hidden="1"/></cols>)");
    EXPECT_EQ(s.row_heights, (sheet_model::RowRuns<float>{{1, 1, 15.75f}, {4, 4, 30.0f}}));
    // Only the row the file marks custom keeps its height whatever its
    // wrapped text needs; the others carry their writer's automatic height.
    EXPECT_EQ(s.custom_row_heights, (sheet_model::RowMarks{1}));
    EXPECT_EQ(s.hidden_rows, (sheet_model::RowMarks{1, 3}));
    EXPECT_FLOAT_EQ(s.default_row_height, 14.4f);
    EXPECT_FLOAT_EQ(s.default_col_width, 9.0f);  // the all-columns range
    EXPECT_EQ(s.col_widths.size(), 2u + 1025u);
    EXPECT_FLOAT_EQ(s.col_widths.at(1), 12.5f);
    EXPECT_FLOAT_EQ(s.col_widths.at(1028), 4.0f);
    EXPECT_EQ(s.col_widths.count(1029), 0u);
    std::set<uint32_t> hidden = {1, 2};
    for (uint32_t c = 6999; c < 16384; ++c) hidden.insert(c);  // clamped to XFD, so not too wide
    EXPECT_EQ(s.hidden_cols.size(), 2u);
    EXPECT_EQ(s.hidden_cols, (std::set<uint32_t>{1, 2}));
}

// Column records that overlap: each column takes the width of the last
// record naming it with one, and is hidden when any record hides it; a
// record repeated a hundred thousand times reads as once.
TEST(Worksheet, OverlappingColumnRecordsLeaveTheLastWidth) {
    std::string repeated;
    for (int k = 0; k < 100'000; ++k) repeated += R"(<col min="3" max="1027" width="2"/>)";
    const Sheet s = Fixture().read(
        "", "",
        R"(<cols><col min="1" max="5" width="3"/><col min="3" max="4" width="7" hidden="1"/>)"
        R"(<col min="4" max="10" width="2"/><col min="9" max="9" hidden="1"/>)"
        R"(<col min="2" max="2" width="6"/><col min="20" max="22" width="5"/>)"
        R"(<col min="21" max="21" width="8"/>)" +
            repeated + R"(<col min="1000" max="1030" width="4"/></cols>)");
    std::map<uint32_t, float> widths = {{0, 3}, {1, 6}};
    for (uint32_t c = 2; c < 999; ++c) widths[c] = 2;
    for (uint32_t c = 999; c < 1030; ++c) widths[c] = 4;
    EXPECT_EQ(s.col_widths, widths);
    EXPECT_EQ(s.hidden_cols, (std::set<uint32_t>{2, 3, 8}));
}

// Sizes beyond what the format allows are cut to its limits when read, so
// that a save writes back sizes other programs open: widths up to 255
// characters, heights up to 409.5 points. Sizes within them are kept.
TEST(Worksheet, SizesClampedToTheFormatsLimits) {
    struct Case {
        std::string rows, before;
        std::map<uint32_t, float> widths;
        sheet_model::RowRuns<float> heights;
        float default_width, default_height;
    };
    const Case cases[] = {
        {R"(<row r="1" ht="409.5"/><row r="2" ht="1e30"/><row r="3" ht="409"/>)"
         R"(<row r="4" ht="409.51"/>)",
         R"(<cols><col min="1" max="1" width="300"/><col min="2" max="2" width="255"/></cols>)",
         {{0, 255.0f}, {1, 255.0f}},
         {{0, 1, 409.5f}, {2, 2, 409.0f}, {3, 3, 409.5f}},
         8.43f,
         15.0f},
        {"",
         R"(<sheetFormatPr defaultColWidth="1e9" defaultRowHeight="3.4e38"/>)",
         {},
         {},
         255.0f,
         409.5f},
        {"", R"(<sheetFormatPr defaultRowHeight="409.25"/>)", {}, {}, 8.43f, 409.25f},
        {"", R"(<cols><col min="1" max="16384" width="999"/></cols>)", {}, {}, 255.0f, 15.0f},
    };
    for (const auto& c : cases) {
        const Sheet s = Fixture().read(c.rows, "", c.before);
        EXPECT_EQ(s.col_widths, c.widths) << c.before;
        EXPECT_EQ(s.row_heights, c.heights) << c.rows;
        EXPECT_FLOAT_EQ(s.default_col_width, c.default_width) << c.before;
        EXPECT_FLOAT_EQ(s.default_row_height, c.default_height) << c.before;
    }
}

TEST(Worksheet, PanesTabColourAndMerges) {
    struct Case {
        std::string views;
        uint32_t rows, cols;
    };
    const Case cases[] = {
        {R"(<pane ySplit="1" topLeftCell="A2" state="frozen"/>)", 1, 0},
        {R"(<pane xSplit="2" ySplit="3" state="frozenSplit"/>)", 3, 2},
        {R"(<pane xSplit="2000" ySplit="3" state="split"/>)", 0, 0},
        {R"(<pane xSplit="99999" ySplit="4294967295" state="frozen"/>)", 1048575, 16383},
        {R"(<pane xSplit="-1" ySplit="x" state="frozen"/>)", 0, 0},
    };
    for (const auto& c : cases) {
        const Sheet s = Fixture().read(
            "", "", "<sheetViews><sheetView>" + c.views + "</sheetView></sheetViews>");
        EXPECT_EQ(s.frozen_rows, c.rows) << c.views;
        EXPECT_EQ(s.frozen_cols, c.cols) << c.views;
    }
    const Sheet s = Fixture().read(
        "",
        R"(<mergeCells><mergeCell ref="C3:A1"/><mergeCell ref="B2"/><mergeCell ref="B2:B2"/><mergeCell ref="x"/>)"
        R"(<mergeCell ref="D1:E1"/></mergeCells>)",
        R"(<sheetPr><tabColor rgb="FF1F4E79"/></sheetPr>)");
    const std::vector<std::pair<Coord, Coord>> merges = {{at("A1"), at("C3")},
                                                         {at("D1"), at("E1")}};
    EXPECT_EQ(s.merges, merges);
    EXPECT_EQ(s.tab_color, (Rgb{0x1F, 0x4E, 0x79}));
    EXPECT_EQ(Fixture().read("", "", R"(<sheetPr><tabColor theme="4"/></sheetPr>)").tab_color,
              std::nullopt);
}

TEST(Worksheet, Date1904ShiftsDateSerials) {
    const std::string rows =
        R"(<row r="1"><c r="A1" s="2"><v>0</v></c><c r="B1" s="3"><v>1.5</v></c><c r="C1"><v>5</v></c>)"
        R"(<c r="D1" s="2"><f>A1+1</f><v>1</v></c></row>)";
    const Sheet s = Fixture().read(rows, "", "", true);
    EXPECT_EQ(s.value(at("A1")), CellValue::number(1462));
    EXPECT_EQ(s.value(at("B1")), CellValue::number(1.5));  // a duration stays
    EXPECT_EQ(s.value(at("C1")), CellValue::number(5));
    EXPECT_EQ(s.value(at("D1")), CellValue::formula("A1+1", CellValue::number(1463)));
    EXPECT_EQ(Fixture().read(rows).value(at("A1")), CellValue::number(0));
}

TEST(Worksheet, Failures) {
    const Fixture f;
    const SheetContext ctx(f.strings, f.formats, false);
    struct Case {
        std::string part;
        XlsxError::Kind kind;
    };
    const Case cases[] = {
        {"<worksheet><sheetData><row r='1'><c "
         "r='A1'><v>&nbsp;</v></c></row></sheetData></worksheet>",
         XlsxError::Kind::Xml},
        {"<worksheet><sheetData><row r='1'><c r='A1' "
         "r='B1'><v>1</v></c></row></sheetData></worksheet>",
         XlsxError::Kind::XmlAttr},
        {"<worksheet><sheetData><row r='1'></sheetData></worksheet>", XlsxError::Kind::Xml},
        {"<worksheet><sheetData><row r='1'><c s='&nbsp;' "
         "r='A1'><v>1</v></c></row></sheetData></worksheet>",
         XlsxError::Kind::Xml},
        {"<worksheet><cols><col min='1' min='2'/></cols></worksheet>", XlsxError::Kind::XmlAttr},
    };
    for (const auto& c : cases) {
        const auto got = parse_worksheet(c.part, "S", ctx);
        ASSERT_FALSE(got.has_value()) << c.part;
        EXPECT_EQ(got.error().kind, c.kind) << c.part;
    }
    // Faults outside what the reader looks at do not matter.
    EXPECT_TRUE(parse_worksheet(
        "<worksheet><dimension ref='A1' ref='A2'/><x>&nbsp;</x></worksheet>", "S", ctx));
    // Attributes the reader does not use are never resolved, and once every
    // used one is found the rest of the tag is not walked.
    const auto got = parse_worksheet(
        "<worksheet><sheetData><row r='1' spans='&nbsp;'><c r='A1' x='&bad;'><v>1</v></c>"
        "<c r='B1' s='0' t='n' y='1' y='2'><v>2</v></c></row></sheetData></worksheet>",
        "S", ctx);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(got->cells.size(), 2u);
}

// An extension of 300 nested elements after the cells, as another program
// may keep its own data there, is passed over: the sheet opens with every
// value, read in place and from a package. The same nesting where the
// reader reads (among the cells, in the sheet's views) still fails.
TEST(Worksheet, DeepNestingIsRefusedOnlyWhereItIsRead) {
    const auto nested = [](const std::string& name) {
        std::string open, close;
        for (int k = 0; k < 300; ++k) {
            open += "<" + name + ">";
            close += "</" + name + ">";
        }
        return open + close;
    };
    std::string rows;
    for (int r = 1; r <= 3000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>t" + n + "</t></is></c></row>";
    }
    const std::string extension =
        R"(<extLst><ext uri="{00000000-0000-0000-0000-000000000001}" xmlns:o="urn:other">)" +
        nested("o:data") + "</ext></extLst>";
    const auto every_value = [&](const Sheet& s) {
        EXPECT_EQ(s.cells.size(), 6000u);
        for (int r = 1; r <= 3000; ++r) {
            const std::string n = std::to_string(r);
            ASSERT_EQ(s.value(at(("A" + n).c_str())), CellValue::number(r));
            ASSERT_EQ(s.value(at(("B" + n).c_str())), CellValue::text("t" + n));
        }
    };
    every_value(Fixture().read(rows, extension));
    const auto read =
        read_memory(testing::Package::standard({{"S", testing::sheet_xml(rows, extension)}}).zip());
    ASSERT_TRUE(read.has_value()) << read.error().display();
    every_value(read->sheets[0]);

    const Fixture f;
    const SheetContext ctx(f.strings, f.formats, false);
    for (const std::string& part :
         {testing::sheet_xml(rows + "<row r=\"3001\">" + nested("x") + "</row>"),
          testing::sheet_xml(rows, "", "<sheetViews>" + nested("sheetView") + "</sheetViews>")}) {
        const auto got = parse_worksheet(part, "S", ctx);
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().display().find("nested more than 256 deep") != std::string::npos)
            << got.error().display();
        const auto from_package = read_memory(testing::Package::standard({{"S", part}}).zip());
        ASSERT_FALSE(from_package.has_value());
        EXPECT_EQ(from_package.error().kind, XlsxError::Kind::Xml);
    }
}

TEST(Worksheet, WideColumnRangesBeyondTheGrid) {
    struct Case {
        std::string col;
        size_t widths;
        float default_width;
    };
    const Case cases[] = {
        // As wide as the file states it: the default width changes.
        {R"(<col min="16000" max="20000" width="5"/>)", 0, 5.0f},
        // Narrow, but only the columns inside the grid exist.
        {R"(<col min="16380" max="16400" width="5"/>)", 5, 8.43f},
        {R"(<col min="16385" max="16390" width="5"/>)", 0, 8.43f},
    };
    for (const auto& c : cases) {
        const Sheet s = Fixture().read("", "", "<cols>" + c.col + "</cols>");
        EXPECT_EQ(s.col_widths.size(), c.widths) << c.col;
        EXPECT_FLOAT_EQ(s.default_col_width, c.default_width) << c.col;
    }
}

// Delivers a text a few bytes at a time, so that elements are cut at every
// place where a piece ends.
class Pieces final : public xml::Source {
  public:
    Pieces(std::string_view text, size_t size) : text_(text), size_(size) {}
    Result<bool> more(std::string& out, size_t) override {
        if (pos_ == text_.size()) return false;
        const size_t n = std::min(size_, text_.size() - pos_);
        out.append(text_.substr(pos_, n));
        pos_ += n;
        return true;
    }

  private:
    std::string_view text_;
    size_t size_;
    size_t pos_ = 0;
};

// Rows and cells written in the shapes files use and in many they rarely
// do: references, CDATA, comments, prefixes, odd quoting and spacing,
// faulty attributes, shared and array formulas, rows and cells without
// references and out of order, every value type and numbers of every size.
std::string varied_rows(unsigned seed, int rows) {
    static const char* const values[] = {"12",
                                         "1.5E-3",
                                         "-0",
                                         "1e308",
                                         "1e309",
                                         "4.9e-324",
                                         "2.2250738585072014e-308",
                                         "0.1",
                                         "123456789012345678901234",
                                         " 42 ",
                                         "",
                                         "abc",
                                         "-7.25e+2",
                                         "0x1A",
                                         "1,5",
                                         "+3",
                                         "3.14159265358979323846",
                                         "9007199254740993",
                                         ".5",
                                         "5.",
                                         "1e-400",
                                         "nan"};
    static const char* const cells[] = {
        R"(<c r="@" s="1"><v>$</v></c>)",
        R"(<c r="@"><v>$</v></c>)",
        R"(<c r="@" t="n"><v>$</v></c>)",
        R"(<c r="@" s="2" t="n" cm="1"><v>$</v></c>)",
        R"(<c r="@" t="s"><v>1</v></c>)",
        R"(<c r="@" t="s" s="3"><v>0</v></c>)",
        R"(<c r="@" t="s"><v>9</v></c>)",
        R"(<c r="@" t="b"><v>1</v></c>)",
        R"(<c r="@" t="b"><v>0</v></c>)",
        R"(<c r="@" t="e"><v>#N/A</v></c>)",
        R"(<c r="@" t="str"><f>A1&amp;"x"</f><v>yx</v></c>)",
        R"(<c r="@" t="str"><f>"a"</f><v>a_x000D_</v></c>)",
        R"(<c r="@" t="d"><v>2024-01-01</v></c>)",
        R"(<c r="@" s="1"/>)",
        R"(<c r="@"/>)",
        R"(<c r="@" s="0"></c>)",
        R"(<c s="1"><v>$</v></c>)",
        R"(<c><v>$</v></c>)",
        R"(<c r="@" t="inlineStr"><is><t>plain</t></is></c>)",
        R"(<c r="@" t="inlineStr"><is><t xml:space="preserve"> spaced </t></is></c>)",
        R"(<c r="@" t="inlineStr"><is><t>a_x000D_b</t></is></c>)",
        R"(<c r="@" t="inlineStr"><is><r><t>a</t></r><r><rPr><b/></rPr><t>b</t></r></is></c>)",
        R"(<c r="@" t="inlineStr"><is><t>kanji</t><rPh sb="0" eb="1"><t>kana</t></rPh></is></c>)",
        R"(<c r="@" t="inlineStr"><is><t>a &amp; b</t></is></c>)",
        R"(<c r="@" t="inlineStr"><is><t/></is></c>)",
        R"(<c r="@"><f>A1*2+1</f><v>$</v></c>)",
        R"(<c r="@"><f>SUM(A1:A3)</f></c>)",
        R"(<c r="@"><f t="shared" ref="A1:J9" si="0">A1+1</f><v>$</v></c>)",
        R"(<c r="@"><f t="shared" si="0"/><v>$</v></c>)",
        R"(<c r="@"><f t="shared" si="1"/><v>$</v></c>)",
        R"(<c r="@"><f t="shared" ref="B1:B3" si="1">LEN("a")+Z1</f></c>)",
        R"(<c r="@"><f t="array" ref="C1:D3">A1:B3*2</f><v>$</v></c>)",
        R"(<c r="@"><f t="array" ref="C1">1</f><v>$</v></c>)",
        R"(<c r="@"><f aca="1" ca="1">NOW()</f><v>$</v></c>)",
        R"(<c r="@"><f>IF(A1&gt;0,1,2)</f><v>$</v></c>)",
        R"(<c r="@"><v>$</v><f>1+1</f></c>)",
        R"(<c r="@"><v>1</v><v>$</v></c>)",
        R"(<c r="@"><v/></c>)",
        R"(<c r="@"><v>&#49;2</v></c>)",
        R"(<c r="@"><v>&#x31;&#50;&amp;</v></c>)",
        R"(<c r="@"><f>"&lt;_x000D_&quot;"&amp;A1</f><v>$</v></c>)",
        R"(<c r="@" t="inlineStr"><is><t xml:space="preserve">&apos;a&#10;</t></is></c>)",
        R"(<c r="@"><v><![CDATA[5]]></v></c>)",
        R"(<c r="@"><!-- note --><v>$</v></c>)",
        R"(<c r="@"><?pi x?><v>$</v></c>)",
        "<c r=\"@\">\n  <v>$</v>\n</c>",
        R"(<c r="@"><v>$</v>junk</c>)",
        R"(<x:c r="@"><x:v>$</x:v></x:c>)",
        R"(<c r='@'><v>$</v></c>)",
        R"(<c r = "@"><v>$</v></c>)",
        R"(<c  r="@"	s="1" ><v>$</v></c >)",
        R"(<c r="@" x:y="1"><v>$</v></c>)",
        R"(<c r="@" s="1" t="n" y="1" y="2"><v>$</v></c>)",
        R"(<c r="@" x="&amp;"><v>$</v></c>)",
        R"(<c r="@" s="+2"><v>$</v></c>)",
        R"(<c r="@" s="99999999999"><v>$</v></c>)",
        R"(<c r="a1"><v>$</v></c>)",
        R"(<c r="$A$1"><v>$</v></c>)",
        R"(<c r="XFE1"><v>$</v></c>)",
        R"(<c r="A1048577"><v>$</v></c>)",
        R"(<c r=""><v>$</v></c>)",
        R"(<c r="@" a="1" b="2" c="3" d="4" e="5" g="6" h="7" i="8" j="9"><v>$</v></c>)",
        R"(<x:c r="@"><c><v>$</v></c></x:c>)",
        R"(<x:c><c r="@" t="inlineStr"><is><t>in</t></is></c><c/></x:c>)",
    };
    static const char* const row_tags[] = {R"(<row r="#">)",
                                           R"(<row r="#" spans="1:10" x14ac:dyDescent="0.25">)",
                                           R"(<row r="#" ht="20.5" customHeight="1">)",
                                           R"(<row r="#" hidden="1">)",
                                           R"(<row>)",
                                           R"(<row r='#'>)",
                                           R"(<row r="#" hidden="true" ht="900">)",
                                           R"(<row r="0">)",
                                           "\n  <row r=\"#\" >\n"};
    std::mt19937 rng(seed);
    const auto draw = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const auto fill = [](std::string text, char mark, const std::string& with) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, 1, with), at += with.size();
        return text;
    };
    std::string out;
    for (int r = 0; r < rows; ++r) {
        const uint32_t row =
            draw(6) == 0 ? static_cast<uint32_t>(draw(40)) + 1 : static_cast<uint32_t>(r) + 1;
        if (draw(15) == 0) {
            out += fill(R"(<row r="#"/>)", '#', std::to_string(row));
            continue;
        }
        out += fill(row_tags[draw(std::size(row_tags))], '#', std::to_string(row));
        const size_t count = draw(8);
        for (size_t k = 0; k < count; ++k) {
            const uint32_t col =
                draw(5) == 0 ? static_cast<uint32_t>(draw(12)) : static_cast<uint32_t>(k);
            const std::string ref = sheet_model::coord::to_a1(Coord{row - 1, col});
            // Mostly the common shapes, as in files.
            const size_t shape = draw(3) == 0 ? draw(std::size(cells)) : draw(6);
            std::string cell = fill(cells[shape], '@', ref);
            out += fill(cell, '$', values[draw(std::size(values))]);
            if (draw(10) == 0) out += "\n    ";
        }
        out += draw(10) == 0 ? "</row >" : "</row>";
    }
    return out;
}

// The same sheet, or the same failure, as read by events alone.
void expect_as_events(const Result<Sheet>& got, const Result<Sheet>& events,
                      const std::string& text) {
    ASSERT_EQ(got.has_value(), events.has_value()) << text;
    if (events) {
        EXPECT_TRUE(*got == *events) << text;
    } else {
        EXPECT_EQ(got.error().display(), events.error().display()) << text;
    }
}

// The scanner of common rows and cells reads exactly what the events read:
// the same sheet, or the same first failure, from the whole text and from a
// source that cuts the text anywhere.
TEST(Worksheet, ScannerReadsAsEvents) {
    const Fixture f;
    for (const bool date1904 : {false, true}) {
        const SheetContext ctx(f.strings, f.formats, date1904);
        for (unsigned seed = 1; seed <= 24; ++seed) {
            const std::string text = testing::sheet_xml(varied_rows(seed, 30));
            const auto events = detail::parse_worksheet(text, "S", ctx, false);
            expect_as_events(detail::parse_worksheet(text, "S", ctx, true), events, text);
            for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
                Pieces source(text, piece);
                expect_as_events(detail::parse_worksheet(source, "S", ctx, true), events,
                                 "in pieces of " + std::to_string(piece) + ": " + text);
            }
        }
    }
}

// Rows in the common shapes, with now and then a comment or a CDATA value
// holding rows, which are no rows of the sheet.
std::string rows_with_hidden_rows(unsigned seed, int rows) {
    std::mt19937 rng(seed);
    std::string out;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        out += "<row r=\"" + n + "\">";
        out += "<c r=\"A" + n + "\" s=\"1\"><v>" + std::to_string(r * 3) + "</v></c>";
        out += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c>";
        out += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>t" + std::to_string(r % 3) +
               "</t></is></c>";
        if (rng() % 5 == 0)
            out += "<c r=\"D" + n +
                   "\"><v><![CDATA[<row r=\"9\"><c r=\"D9\"><v>1</v></c></row>]]></v></c>";
        out += "</row>";
        if (rng() % 7 == 0) out += "<!-- <row r=\"2\"><c r=\"E2\"><v>5</v></c></row> -->";
    }
    return out;
}

// A larger part read through its archive: inflated piece by piece while
// threads read blocks of rows ahead of the reader, which takes a block
// where it arrives at its start between rows.
Result<Sheet> read_ahead(const std::string& text, SheetContext& ctx, uint64_t piece) {
    ctx.small_part_bytes = 0;
    ctx.read_ahead_threads = 2;
    ctx.piece_bytes = piece;
    const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", text}});
    auto archive = Archive::open_memory(bytes);
    EXPECT_TRUE(archive.has_value());
    return read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
}

// A part larger than the archive's bound is read as far as its cells and
// merged ranges account for it, read ahead or not; bytes that give no cell
// are held to the bound wherever they lie. Bounds scaled down.
TEST(Worksheet, PartsBeyondTheBoundReadAsFarAsTheirCellsAllow) {
    const Fixture f;
    std::string rows;
    for (int r = 1; r <= 6000; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\">";
        for (const char* col : {"A", "B", "C", "D", "E", "F", "G", "H"})
            rows += "<c r=\"" + std::string(col) + std::to_string(r) +
                    "\"><v>3.4285714285714284</v></c>";
        rows += "</row>";
    }
    std::string merges;
    for (int r = 1; r <= 60'000; ++r)
        merges += "<mergeCell ref=\"J" + std::to_string(r) + ":K" + std::to_string(r) + "\"/>";
    const std::string padding(2'000'000, ' ');
    const std::string one_row = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    struct Case {
        std::string what;
        std::string text;
        std::string failure;  // empty: read
    };
    const std::string too_big =
        "zip container error: entry xl/worksheets/sheet1.xml inflates beyond the size this "
        "reader accepts";
    const Case cases[] = {
        {"cells", testing::sheet_xml(rows), ""},
        {"merged ranges", testing::sheet_xml(one_row, "<mergeCells>" + merges + "</mergeCells>"),
         ""},
        {"padding before the data", testing::sheet_xml(one_row, "", "<!--" + padding + "-->"),
         too_big},
        {"padding among the rows", testing::sheet_xml(one_row + padding + rows.substr(0, 4000)),
         too_big},
        // Beyond what every cell allows.
        {"padding after many cells",
         testing::sheet_xml(rows, "<!--" + std::string(40'000'000, ' ') + "-->"), too_big},
    };
    // Well above what is inflated ahead of the reader.
    const Limits limits{.part = 1 << 20, .total = 3 << 19};
    for (const auto& c : cases) {
        ASSERT_GT(c.text.size(), limits.total) << c.what;
        const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", c.text}});
        for (const size_t threads : {0, 2}) {
            SheetContext ctx(f.strings, f.formats, false);
            ctx.small_part_bytes = 0;
            ctx.piece_bytes = 4096;
            ctx.read_ahead_threads = threads;
            auto archive = Archive::open_memory(bytes, limits);
            ASSERT_TRUE(archive.has_value()) << c.what;
            const auto got = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
            EXPECT_EQ(got ? "" : got.error().display(), c.failure) << c.what << ", " << threads;
        }
    }
}

// Whatever the rows (the shapes above, rows without numbers, shared
// formulas whose group began blocks before, rows inside comments and CDATA)
// and wherever the pieces cut them, rows read ahead give the sheet read by
// events alone.
TEST(Worksheet, RowsReadAheadReadAsEvents) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const std::string text =
            testing::sheet_xml(rows_with_hidden_rows(seed, 40) + varied_rows(seed, 30) +
                               rows_with_hidden_rows(seed + 100, 40));
        const auto events = detail::parse_worksheet(text, "S", ctx, false);
        for (const uint64_t piece : {seed == 1 ? 7 : 64, 1000}) {
            expect_as_events(read_ahead(text, ctx, piece), events,
                             "in pieces of " + std::to_string(piece) + ": " + text);
        }
    }
}

// A column of a few inline labels read in many blocks ahead of the reader
// keeps one text block for each label on each thread that reads, not one
// for each label in each block.
TEST(Worksheet, InlineTextsReadAheadShareTheirTextAcrossBlocks) {
    std::string rows;
    for (int r = 1; r <= 3000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>label " +
                std::to_string(r % 7) + "</t></is></c><c r=\"B" + n + "\"><v>" + n +
                "</v></c></row>";
    }
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    const auto s = read_ahead(testing::sheet_xml(rows), ctx, 2048);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    std::set<const std::string*> blocks;
    for (const auto& [c, cell] : s->cells) {
        if (c.col != 0) continue;
        EXPECT_EQ(cell.value, CellValue::text("label " + std::to_string((c.row + 1) % 7)));
        blocks.insert(&cell.value.text_value());
    }
    // The reader, the blocks it reads itself, and two helpers.
    EXPECT_LE(blocks.size(), 7u * 4);
}

// A text cut short, or with a byte replaced by markup, fails with rows read
// ahead as it does read by events alone: the first failure is the same.
TEST(Worksheet, RowsReadAheadFailAsEvents) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    const std::string text = testing::sheet_xml(rows_with_hidden_rows(1, 8));
    for (size_t at = 0; at < text.size(); at += 31) {
        const std::string cut = text.substr(0, at);
        expect_as_events(read_ahead(cut, ctx, 64), detail::parse_worksheet(cut, "S", ctx, false),
                         cut);
        for (const char c : {'<', '>', '"'}) {
            std::string part = text;
            part[at] = c;
            expect_as_events(read_ahead(part, ctx, 64),
                             detail::parse_worksheet(part, "S", ctx, false), part);
        }
    }
}

// Values, formulas and inline texts with references read alike with and
// without the scanner, in place and with rows read ahead, and those whose
// references do not resolve fail alike.
TEST(Worksheet, TextsWithReferencesReadAsEvents) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    struct Case {
        const char* cell;
        std::optional<CellValue> b1;  // nothing where the read fails
    };
    const Case cases[] = {
        {R"(<c r="B@"><f>IF(A@&gt;0,"&lt;&amp;&quot;",A@)</f></c>)",
         CellValue::formula(R"(IF(A1>0,"<&"",A1))")},
        {R"(<c r="B@" t="str"><f>"&apos;"&amp;"_x0041_"</f><v>&apos;_x0041_</v></c>)",
         CellValue::formula(R"("'"&"A")", CellValue::text("'A"))},
        {R"(<c r="B@"><v>&#49;&#x32;</v></c>)", CellValue::number(12)},
        {R"(<c r="B@" t="inlineStr"><is><t xml:space="preserve">&#32;a&#10;&#xE9;</t></is></c>)",
         CellValue::text(" a\n\u00e9")},
        {R"(<c r="B@"><f>1&nbsp;+1</f></c>)", std::nullopt},
        {R"(<c r="B@"><f>1&amp+1</f></c>)", std::nullopt},
        {R"(<c r="B@"><v>&#0;</v></c>)", std::nullopt},
        {R"(<c r="B@" t="inlineStr"><is><t>&#xD800;</t></is></c>)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Enough rows for blocks read ahead, the cell in each.
        std::string rows;
        for (int r = 1; r <= 60; ++r) {
            std::string cell = c.cell;
            for (size_t at = cell.find('@'); at != std::string::npos; at = cell.find('@', at))
                cell.replace(at, 1, std::to_string(r));
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                    std::to_string(r) + "</v></c>" + cell + "</row>";
        }
        const std::string text = testing::sheet_xml(rows);
        const auto events = detail::parse_worksheet(text, "S", ctx, false);
        ASSERT_EQ(events.has_value(), c.b1.has_value()) << c.cell;
        if (events) {
            EXPECT_EQ(events->cell(Coord{0, 1})->value, *c.b1) << c.cell;
        }
        expect_as_events(detail::parse_worksheet(text, "S", ctx, true), events, c.cell);
        expect_as_events(read_ahead(text, ctx, 256), events, c.cell);
    }
}

// Inline texts of more runs than a text keeps are counted alike whether
// their rows are read in place or ahead on threads.
TEST(Worksheet, TextsOfTooManyRunsAreCountedWithRowsReadAhead) {
    const Fixture f;
    std::string runs;
    for (size_t k = 0; k <= sheet_model::richtext::kMaxRuns; ++k)
        runs += k % 2 ? "<r><t>y</t></r>" : "<r><rPr><b/></rPr><t>x</t></r>";
    std::string rows;
    for (int r = 1; r <= 60; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is>" + runs + "</is></c></row>";
    }
    const std::string text = testing::sheet_xml(rows);
    const Told want{
        "sheet S: 60 texts with more than 1000 runs; the runs past the last kept "
        "one take its formatting"};
    for (const uint64_t piece : {0, 256, 65536}) {
        Told told;
        SheetContext ctx(f.strings, f.formats, false);
        ctx.told = &told;
        ::testing::internal::CaptureStderr();
        const auto got = piece == 0 ? detail::parse_worksheet(text, "S", ctx, true)
                                    : read_ahead(text, ctx, piece);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(got.has_value()) << piece;
        EXPECT_EQ(got->cells.size(), 120u) << piece;
        EXPECT_EQ(told, want) << piece;
    }
}

// A text cut anywhere, or with any byte replaced by markup, fails or reads
// alike with and without the scanner.
TEST(Worksheet, ScannerFailsAsEvents) {
    const Fixture f;
    const SheetContext ctx(f.strings, f.formats, false);
    const std::string text =
        std::string("<worksheet><sheetData>") +
        R"(<row r="1" spans="1:3"><c r="A1" s="1"><v>1.5E-3</v></c><c r="B1" t="s"><v>1</v></c>)"
        R"(<c r="C1"><f t="shared" ref="C1:C2" si="0">A1*2</f><v>3</v></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c><c r="C2"><f t="shared" si="0"/>)"
        R"(<v>4</v></c><c t="b"><v>1</v></c><c r="F2"/></row></sheetData></worksheet>)";
    const auto same = [&](const std::string& part) {
        expect_as_events(detail::parse_worksheet(part, "S", ctx, true),
                         detail::parse_worksheet(part, "S", ctx, false), part);
    };
    for (size_t cut = 0; cut < text.size(); ++cut) same(text.substr(0, cut));
    for (size_t at = 0; at < text.size(); ++at) {
        for (const char c : {'<', '>', '&', '"', ' '}) {
            std::string part = text;
            part[at] = c;
            same(part);
        }
    }
}

// Where the events would not take a "c" or a "row" as a cell or a row, the
// scanner leaves them to the events too: inside a run of an inline text
// every element is a property of the run (the first input here once read
// an attribute the events never read, and failed otherwise); an element
// without a prefix in another namespace is another namespace's; runs
// outside a cell are not the next cell's; a header's text is judged where
// the events end it. Each case gives the events' cells.
TEST(Worksheet, ScannerLeavesToTheEventsWhatTheyReadOtherwise) {
    const Fixture f;
    SheetContext ctx(f.strings, f.formats, false);
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    struct Case {
        std::string text;
        std::optional<size_t> cells;  // none: the read fails
    };
    const Case cases[] = {
        {R"(<is><r><c r="A1"/><c <>)", std::nullopt},
        {R"(<is><r><c r="A1"/><c r="B1"><v>1</v></c></r></is>)", 0},
        {R"(<is><r><c r="A1" s="1"><v>1</v></c><c r="B1"/></r></is>)", 0},
        {R"(<is><r><row r="2"><c r="A2"><v>1</v></c></row></r></is>)", 0},
        {R"(<is><r><t>x</t></r><c r="A1" s="1"><v>1</v></c></is>)", 1},
        {testing::sheet_xml(R"(<row r="1"><is><r><rPr><b/></rPr><t>a</t></r><r><t>b</t></r></is>)"
                            R"(<c r="A1" t="inlineStr"><is><t>ab</t></is></c></row>)"),
         1},
        {testing::sheet_xml(R"(<row r="1"><c r="A1" xmlns="urn:x"><v>1</v></c></row>)"), 0},
        {testing::sheet_xml(R"(<row r="1" xmlns="urn:x"><c r="A1"><v>1</v></c></row>)"), 0},
        {R"(<worksheet><sheetData xmlns="urn:x"><row r="1"><c r="A1"><v>1</v></c></row>)"
         R"(</sheetData></worksheet>)",
         0},
        {R"(<worksheet xmlns=")" + main + R"("><sheetData xmlns="urn:x"><row xmlns=")" + main +
             R"(" r="1"><c r="A1"><v>1</v></c></row><c r="B1"><v>2</v></c></sheetData></worksheet>)",
         1},
        {testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
                            R"(<headerFooter><oddHeader>&amp;C<row r="2">&amp;A</row>Page)"
                            R"(</oddHeader></headerFooter>)"),
         1},
    };
    for (const Case& c : cases) {
        SheetHolds events_holds, scanned_holds;
        ctx.holds = &events_holds;
        const auto events = detail::parse_worksheet(c.text, "S", ctx, false);
        ctx.holds = &scanned_holds;
        const auto scanned = detail::parse_worksheet(c.text, "S", ctx, true);
        ctx.holds = nullptr;
        expect_as_events(scanned, events, c.text);
        EXPECT_EQ(scanned_holds.headers_footers, events_holds.headers_footers) << c.text;
        ASSERT_EQ(events.has_value(), c.cells.has_value()) << c.text;
        if (events) {
            EXPECT_EQ(events->cells.size(), *c.cells) << c.text;
            // No cell of an inline text takes runs from outside it.
            for (const auto& [at, cell] : events->cells) EXPECT_TRUE(cell.runs.empty()) << c.text;
        }
    }
}

// A sheet whose cells pass the room of the bound it is read under ends its
// read as a failure to allocate, whichever thread asks, read in place or
// on the reader's threads; with room for what it holds and what reading
// it takes besides, it reads.
TEST(Worksheet, CellsBeyondTheRoomEndTheRead) {
    const Fixture f;
    std::string rows;
    for (int r = 1; r <= 50'000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>label " + n + "</t></is></c></row>";
    }
    const std::string part = testing::sheet_xml(rows);
    const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", part}});
    for (const uint64_t small_part : {uint64_t{0}, uint64_t{part.size() + 1}}) {
        SheetContext ctx(f.strings, f.formats, false);
        ctx.small_part_bytes = small_part;
        auto archive = Archive::open_memory(bytes);
        ASSERT_TRUE(archive.has_value());
        // What the sheet holds once read.
        const uint64_t before = sheet_model::memory::allocated();
        uint64_t held = 0;
        {
            const auto sheet = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
            ASSERT_TRUE(sheet.has_value()) << small_part;
            EXPECT_EQ(sheet->cells.size(), 100'000u) << small_part;
            held = sheet_model::memory::allocated() - before;
        }
        // Room enough is the sheet's four times over: beside the cells, a
        // read holds a few megabytes of pieces and blocks of rows on their
        // way, whatever the cells take.
        for (const bool room_enough : {false, true}) {
            const auto room =
                sheet_model::memory::testing::room_for_growth(room_enough ? 4 * held : held / 2);
            const sheet_model::memory::Bound bound(room);
            bool refused = false;
            try {
                const auto sheet = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
                EXPECT_TRUE(sheet.has_value()) << small_part;
            } catch (const std::bad_alloc&) {
                refused = true;
            }
            EXPECT_EQ(refused, !room_enough) << small_part;
            EXPECT_EQ(bound.refused(), !room_enough) << small_part;
        }
    }
}

}  // namespace
}  // namespace xlsx_core::read
