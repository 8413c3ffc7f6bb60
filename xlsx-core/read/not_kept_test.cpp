// What a package holds that the workbook does not keep: found in the
// package, told once in order, and not told for what every file carries.
#include <gtest/gtest.h>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using testing::Package;
using testing::REL_TYPE;
using testing::sheet_xml;

// One of each kind: each line once, in order, on standard error after
// whatever else the read told, and handed back with the workbook. The
// chart sheet is there as an empty sheet, and its chart is not counted
// among the drawings'.
TEST(NotKept, EachKindIsToldOnceInOrder) {
    std::vector<std::string> want;
    const Package p = testing::holding_one_of_each(want);
    ::testing::internal::CaptureStderr();
    auto loaded = load_memory(p.zip());
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->not_kept, want);
    EXPECT_TRUE(loaded->told.empty());
    std::string lines;
    for (const auto& line : want) lines += line + "\n";
    EXPECT_EQ(said, lines);
    ASSERT_EQ(loaded->workbook.sheets.size(), 3u);
    EXPECT_EQ(loaded->workbook.sheets[1].name, "Chart1");
    EXPECT_TRUE(loaded->workbook.sheets[1].cells.empty());
}

// Details every file carries, and elements that are there but say
// nothing (a conditional format without a rule, protection that is off,
// an empty header, outline level 0), are not told.
TEST(NotKept, WhatEveryFileCarriesIsNotTold) {
    const std::string sheet = sheet_xml(
        R"(<row r="1" s="2" customFormat="1" outlineLevel="0"><c r="A1"><v>1</v></c></row>)",
        R"(<sheetProtection objects="1" scenarios="1"/><conditionalFormatting sqref="A1"/>)"
        R"(<dataValidations count="0"/><hyperlinks/><pageMargins left="0.7" right="0.7" )"
        R"(top="0.75" bottom="0.75" header="0.3" footer="0.3"/><pageSetup orientation=)"
        R"("landscape"/><headerFooter><oddHeader/></headerFooter><legacyDrawing r:id="rId1"/>)",
        R"(<sheetPr><outlinePr summaryBelow="0"/></sheetPr><sheetViews><sheetView )"
        R"(showGridLines="0" zoomScale="85" workbookViewId="0"><pane xSplit="2000" )"
        R"(ySplit="1000" state="split"/></sheetView></sheetViews><sheetFormatPr )"
        R"(defaultRowHeight="15" outlineLevelRow="0"/><cols><col min="1" max="3" style="3" )"
        R"(outlineLevel="0"/></cols>)");
    Package p = Package::standard({{"Sheet1", sheet}},
                                  R"(<definedNames><definedName name="_xlnm._FilterDatabase" )"
                                  R"(localSheetId="0" hidden="1">Sheet1!$A$1:$A$1</definedName>)"
                                  R"(</definedNames>)");
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/><Relationship Id=\"rId2\" "
              "Type=\"" +
              REL_TYPE + "comments\" Target=\"../comments1.xml\"/></Relationships>");
    p.add("xl/comments1.xml",
          R"(<comments><commentList><comment ref="A1"><text><t>note</t></text></comment>)"
          R"(</commentList></comments>)");
    p.add("xl/drawings/vmlDrawing1.vml", "<xml><v:shape xmlns:v=\"v\"/></xml>");
    p.add("docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"c\"><cp:title>T</cp:title>"
          "</cp:coreProperties>");
    ::testing::internal::CaptureStderr();
    auto loaded = load_memory(p.zip());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_TRUE(loaded->not_kept.empty());
    EXPECT_EQ(loaded->workbook.sheets[0].notes.size(), 1u);
}

// The wording by number: one thing or many, the first three sheets by
// name and the rest counted, protection of the workbook, its sheets or
// both.
TEST(NotKept, LinesCountAndNameSheets) {
    struct Case {
        NotKept found;
        std::string line;
    };
    const std::vector<std::string> five{"A", "B", "C", "D", "E"};
    const Case cases[] = {
        {{.images = 1}, "1 image is not kept; saving drops it"},
        {{.charts = 3, .images = 2}, "3 charts and 2 images are not kept; saving drops them"},
        {{.shapes = 4}, "4 shapes are not kept; saving drops them"},
        {{.chart_sheets = {"C1", "C2"}},
         "chart sheets \"C1\" and \"C2\" are kept as empty sheets; saving drops their charts"},
        {{.conditional_formats = five},
         "conditional formats on sheets \"A\", \"B\", \"C\" and 2 more are not kept; saving drops "
         "them"},
        {{.validations = {"A", "B", "C"}},
         "data validation on sheets \"A\", \"B\" and \"C\" is not kept; saving drops it"},
        {{.filters = {"A", "B"}},
         "the filters of sheets \"A\" and \"B\" are not kept; saving drops them"},
        {{.hyperlinks = 1}, "1 hyperlink is not kept; saving drops it"},
        {{.sheet_order = {"A", "B"}, .print_titles = {"B"}},
         "page setup (print titles) of sheet \"B\" is not kept; saving drops it"},
        {{.sheet_order = {"A", "B"}, .headers_footers = {"A"}, .print_areas = {"B", "A"}},
         "page setup (headers and footers, print areas) of sheets \"A\" and \"B\" is not kept; "
         "saving drops it"},
        {{.workbook_protection = true}, "protection of the workbook is not kept; saving drops it"},
        {{.protected_sheets = {"Say \"hi\""}},
         "protection of sheet \"Say \\\"hi\\\"\" is not kept; saving drops it"},
        {{.pivot_tables = 3}, "3 pivot tables are not kept; saving drops them"},
        {{.external_links = 1},
         "1 link to another workbook is not kept; saving drops it, and formulas that use it name "
         "[1], which no longer exists"},
        {{.external_links = 12},
         "12 links to other workbooks are not kept; saving drops them, and formulas that use "
         "them name [1] to [12], which no longer exist"},
        {{.outlines = {"A"}}, "outline groups on sheet \"A\" are not kept; saving drops them"},
        {{.repeated_listings = 1, .repeated_kinds = {"drawing"}, .repeated_sheets = {"A"}},
         "1 repeated listing of drawings on sheet \"A\" (each read once) is not kept; saving "
         "drops it"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found.lines(), Told{c.line});
    EXPECT_TRUE(NotKept{}.lines().empty());
}

// What other programs write into every workbook they save is told of
// nothing: a converted workbook's header and footer elements without a
// text, a program's own default page style (the sheet's name above, the
// page number below, in whatever language), and a print area of "#REF!"
// for every sheet. With a header of the user's own words, or a print area
// that covers cells, each tells its one line.
TEST(NotKept, WhatOtherProgramsWriteIntoEveryFileIsNotTold) {
    const std::string setup =
        R"(<printOptions headings="false" gridLines="false" gridLinesSet="true"/><pageMargins )"
        R"(left="0.75" right="0.75" top="1" bottom="1" header="0.5" footer="0.5"/><pageSetup )"
        R"(paperSize="9" orientation="portrait"/><headerFooter differentFirst="false" )"
        R"(differentOddEven="false">)";
    const auto sheet = [&](const std::string& header, const std::string& footer) {
        return sheet_xml(R"(<row r="1"><c r="A1" t="n"><v>1</v></c></row>)",
                         setup + "<oddHeader>" + header + "</oddHeader><oddFooter>" + footer +
                             "</oddFooter></headerFooter>");
    };
    const std::string default_header =
        "&amp;C&amp;&quot;Times New Roman,Regular&quot;&amp;12&amp;A";
    const std::string default_footer = "&amp;C&amp;&quot;Times New Roman,Regular&quot;&amp;12";
    const auto print_areas = [](const std::string& first) {
        return "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">" + first +
               "</definedName><definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">#REF!"
               "</definedName></definedNames>";
    };
    struct Case {
        const char* made;
        std::string header, footer, names;
        std::vector<std::string> lines;
    };
    const std::string custom_line =
        "page setup (headers and footers) of sheet \"Sheet1\" is not kept; saving drops it";
    const Case cases[] = {
        {"converted", "", "", ""},
        {"its own", default_header, default_footer + "Page &amp;P", ""},
        {"its own, in German", default_header, default_footer + "Seite &amp;P", ""},
        {"its own, CDATA", "<![CDATA[&C&A]]>", "<![CDATA[&CPage &P]]>", ""},
        {"Gnumeric's shape", "&amp;C&amp;A", "&amp;CPage &amp;P", print_areas("#REF!")},
        {"a print area gone with its sheet", "", "", print_areas("'Sheet1'!#REF!")},
        {"a header of the user's",
         "&amp;LBudget 2024&amp;R&amp;D",
         default_footer + "Page &amp;P",
         "",
         {custom_line}},
        {"a header in CDATA", "<![CDATA[&CBudget]]>", "", "", {custom_line}},
        // Judged no further than any default runs: the user's.
        {"a header longer than any default",
         "&amp;C" + std::string(2000, ' ') + "&amp;A",
         "",
         "",
         {custom_line}},
        {"a real print area",
         "&amp;C&amp;A",
         "&amp;CPage &amp;P",
         print_areas("Sheet1!$A$1:$C$20"),
         {"page setup (print areas) of sheet \"Sheet1\" is not kept; saving drops it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        // Sheet2 is as a converted workbook has it, with a print area of
        // "#REF!" in every case that has print areas.
        const Package p = Package::standard(
            {{"Sheet1", sheet(c.header, c.footer)}, {"Sheet2", sheet("", "")}}, c.names);
        ::testing::internal::CaptureStderr();
        auto loaded = load_memory(p.zip());
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error().display();
        EXPECT_EQ(loaded->not_kept, c.lines);
        EXPECT_EQ(said, c.lines.empty() ? "" : c.lines[0] + "\n");
    }
}

// A header or footer of fields and codes, with at most the word for "page"
// directly before the page number, is a program's default; any other text
// is the user's. A word ends at any code, and a code is read only in its
// legal form.
TEST(NotKept, DefaultHeadersAreFieldsAndThePageWordBeforeThePage) {
    const char* const defaults[] = {
        "",
        "   ",
        "&C&\"Times New Roman,Regular\"&12&A",
        "&C&\"Times New Roman,Regular\"&12Page &P",
        "&LSeite &P&R&D &T",
        "&CPage&P+1",
        "&C&B&K01+000&F &Z&N",
        "&C&Kff0000&A&K03-050",
        "Страница &P",
        "&C\nPág. &P",
        "ページ&P",
        "&P",
        "&C&P-1&",
    };
    const char* const users[] = {
        "Budget",
        "&CPage &P of &N",
        "&CMy page &P",
        "&LPage&A",
        "&LDraft &P&R&A draft",
        "&CSmith && Sons",
        "&C&G",
        "&C&\"Arial",
        "&CConfidential &P",
        "Page  &P",
        "page &P",
        "Page\xC2\xA0&P",
        "&BPage&B&P",
        "&P+",
        "&122026 &P",
        "&KSecret&P",
        "&K12+34",
        "&O&P",
    };
    for (const char* text : defaults) EXPECT_TRUE(producer_default_header(text)) << text;
    for (const char* text : users) EXPECT_FALSE(producer_default_header(text)) << text;
}

// A header or footer the user wrote before the page number is told once,
// returned and on standard error, wherever it is written (the first page's,
// CDATA, a character reference); the shapes other programs write by default
// tell nothing.
TEST(NotKept, AHeaderTheUserWroteBeforeThePageIsTold) {
    const auto element = [](const char* name) {
        return [name](const std::string& text) {
            return "<" + std::string(name) + ">" + text + "</" + name + ">";
        };
    };
    const auto header = element("oddHeader"), footer = element("oddFooter"),
               first = element("firstHeader"), even_footer = element("evenFooter");
    struct Case {
        std::string written;
        bool told;
    };
    const Case cases[] = {
        {header("Confidential &amp;P"), true},
        {header("DRAFT &amp;P"), true},
        {footer("Invoice#&amp;P"), true},
        {footer("2026 &amp;P"), true},
        {header("社外秘&amp;P"), true},
        {first("Confidential &amp;P"), true},
        {header("<![CDATA[Secret &P]]>"), true},
        {header("Top&amp;BSecret &amp;P"), true},
        {even_footer("Do&amp;12Not&amp;12Copy &amp;P"), true},
        {header("Top&#160;Secret &amp;P"), true},
        {header("この書類は社外秘です&amp;P"), true},
        {header("&amp;KSecret&amp;P"), true},
        {header("&amp;C&amp;&quot;Times New Roman,Regular&quot;&amp;12&amp;A"), false},
        {footer("&amp;C&amp;&quot;Times New Roman,Regular&quot;&amp;12Page &amp;P"), false},
        {footer("&amp;CSeite &amp;P"), false},
        {footer("&amp;C&amp;P"), false},
        {header("&amp;L&amp;D&amp;R&amp;T"), false},
        {header("&amp;C&amp;F"), false},
        {header("&amp;C&amp;Z&amp;F"), false},
        {footer("&amp;C&amp;P+1"), false},
        {footer("&amp;C&amp;A&amp;RPage &amp;P"), false},
        {header("&amp;C&amp;KFF0000&amp;A"), false},
        // Gnumeric's shape, header and footer.
        {header("&amp;C&amp;A") + footer("&amp;CPage &amp;P"), false},
    };
    const std::string line =
        "page setup (headers and footers) of sheet \"Sheet1\" is not kept; saving drops it";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const Package p = Package::standard(
            {{"Sheet1", sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
                                  R"(<headerFooter differentFirst="1" differentOddEven="1">)" +
                                      c.written + "</headerFooter>")}});
        ::testing::internal::CaptureStderr();
        auto loaded = load_memory(p.zip());
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error().display();
        EXPECT_EQ(loaded->not_kept, c.told ? Told{line} : Told{});
        EXPECT_EQ(said, c.told ? line + "\n" : "");
    }
}

// A drawn object is counted once however many forms it is written in: the
// first branch of an alternate content, be it a newer form or the
// fallback, and none of the others, nested ones too.
TEST(NotKept, DrawnObjectsInAlternateFormsAreCountedOnce) {
    struct Case {
        std::string body;
        std::string line;
    };
    const std::string sp = "<xdr:twoCellAnchor><xdr:sp/></xdr:twoCellAnchor>";
    const std::string pic = "<xdr:twoCellAnchor><xdr:pic/></xdr:twoCellAnchor>";
    const auto alt = [](const std::vector<std::string>& choices, const std::string& fallback) {
        std::string out = "<mc:AlternateContent>";
        for (const auto& c : choices) out += "<mc:Choice Requires=\"a14\">" + c + "</mc:Choice>";
        if (!fallback.empty()) out += "<mc:Fallback>" + fallback + "</mc:Fallback>";
        return out + "</mc:AlternateContent>";
    };
    const Case cases[] = {
        {alt({sp, sp}, pic), "1 shape is not kept; saving drops it"},
        {alt({}, pic), "1 image is not kept; saving drops it"},
        {alt({alt({sp, pic}, pic) + alt({pic}, sp), sp}, sp) + pic,
         "2 images and 1 shape are not kept; saving drops them"},
    };
    for (const Case& c : cases) {
        Package p = Package::standard({{"Sheet1", sheet_xml("", R"(<drawing r:id="rId1"/>)")}});
        p.add("xl/worksheets/_rels/sheet1.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
                  "drawing\" Target=\"../drawings/drawing1.xml\"/></Relationships>");
        p.add("xl/drawings/drawing1.xml",
              R"(<xdr:wsDr xmlns:xdr="x" xmlns:mc="m">)" + c.body + "</xdr:wsDr>");
        ::testing::internal::CaptureStderr();
        auto loaded = load_memory(p.zip());
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error().display();
        EXPECT_EQ(loaded->not_kept, Told{c.line}) << c.body;
    }
}

}  // namespace
}  // namespace xlsx_core::read
