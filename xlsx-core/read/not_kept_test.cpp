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
    };
    for (const Case& c : cases) EXPECT_EQ(c.found.lines(), Told{c.line});
    EXPECT_TRUE(NotKept{}.lines().empty());
}

}  // namespace
}  // namespace xlsx_core::read
