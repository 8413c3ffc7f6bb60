#include "formula/rename.hpp"

#include <gtest/gtest.h>

#include "sheet-model/unicode.hpp"

namespace formula::rename {
namespace {

using sheet_model::CellValue;

// "Old" (in any ASCII case) becomes "New Name", "x" becomes "y", "Q1:Q2"
// becomes "Q1_Q2".
std::optional<std::string> sample(std::string_view name) {
    if (sheet_model::unicode::ascii_iequal(name, "Old")) return "New Name";
    if (name == "x") return "y";
    if (name == "Q1:Q2") return "Q1_Q2";
    return std::nullopt;
}

TEST(RenameSheets, QualifiersFollowAndEverythingElseStays) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Old!A1", "'New Name'!A1"},
        {"SUM(Old!B2:C3) + old!A1", "SUM('New Name'!B2:C3) + 'New Name'!A1"},
        {"'Old'!A1+'OLD'!$B$2", "'New Name'!A1+'New Name'!$B$2"},
        {"x!A1&ax!A1&x.y!A1", "y!A1&ax!A1&x.y!A1"},
        // Strings, other workbooks, error values, names and tables stay.
        {"\"Old!A1\"&[1]Old!A1&#REF!", "\"Old!A1\"&[1]Old!A1&#REF!"},
        {"SUM(Old)+Old+Table1[Old]", "SUM(Old)+Old+Table1[Old]"},
        {"'It''s'!A1+'Old'!A1", "'It''s'!A1+'New Name'!A1"},
        {"'unterminated", "'unterminated"},
        // Spans of sheets rename either end.
        {"SUM(Old:x!A1)+SUM('Old:Other'!B2)", "SUM('New Name:y'!A1)+SUM('New Name:Other'!B2)"},
        {"SUM(Other:x!A1)+A1:B2", "SUM('Other:y'!A1)+A1:B2"},
        // A name against the rule, from a file, is one name.
        {"'Q1:Q2'!A1+'Q1:Old'!A1", "Q1_Q2!A1+'Q1:New Name'!A1"},
        // Names that merely contain the old one, and texts that spell it.
        {"Older!A1+BOld!A1+\"it's Old!A1\"", "Older!A1+BOld!A1+\"it's Old!A1\""},
        {"CONCAT(\"'Old'!A1\", Old!A1)", "CONCAT(\"'Old'!A1\", 'New Name'!A1)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rename_sheets(c.in, sample), c.out) << c.in;
}

TEST(RenameSheets, NewNamesAreQuotedOnlyWhereNeeded) {
    struct Case {
        std::string to, out;
    };
    const Case cases[] = {
        {"Data", "Data!A1"},
        {"Q1 2024", "'Q1 2024'!A1"},
        {"It's", "'It''s'!A1"},
        {"B7", "'B7'!A1"},  // would read as a cell
        {"\xC3\xA9t\xC3\xA9", "'\xC3\xA9t\xC3\xA9'!A1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rename_sheets("Old!A1", [&](std::string_view) { return c.to; }), c.out) << c.to;
    }
}

TEST(RenameInWorkbook, EveryFormulaOfEverySheetButPythonCells) {
    sheet_model::Workbook wb;
    wb.sheets.emplace_back("Old");
    auto& first = wb.sheets[0];
    first.set_value({0, 0}, CellValue::formula("Old!A1*2", CellValue::number(6)));
    first.set_value({0, 1}, CellValue::array_formula("Old!A1:B2", 2, 2, CellValue::number(1)));
    first.set_value({0, 2}, CellValue::formula("py x!=1"));
    first.set_value({0, 3}, CellValue::text("Old!A1"));
    first.set_value({0, 4}, CellValue::formula("A1+1"));
    wb.sheets[1].set_value({5, 5}, CellValue::formula("'OLD'!C3"));

    const sheet_model::Workbook before = wb;
    EXPECT_EQ(rename_in_workbook(wb, sample), 3u);
    EXPECT_EQ(first.value({0, 0}), CellValue::formula("'New Name'!A1*2", CellValue::number(6)));
    EXPECT_EQ(first.value({0, 1}),
              CellValue::array_formula("'New Name'!A1:B2", 2, 2, CellValue::number(1)));
    EXPECT_EQ(first.value({0, 2}), CellValue::formula("py x!=1"));
    EXPECT_EQ(first.value({0, 3}), CellValue::text("Old!A1"));
    EXPECT_EQ(first.value({0, 4}), CellValue::formula("A1+1"));
    EXPECT_EQ(wb.sheets[1].value({5, 5}), CellValue::formula("'New Name'!C3"));
    // The copy taken before is untouched.
    EXPECT_EQ(before.sheets[0].value({0, 0}), CellValue::formula("Old!A1*2", CellValue::number(6)));
}

}  // namespace
}  // namespace formula::rename
