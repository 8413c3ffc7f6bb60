#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.hpp"

namespace app {
namespace {

std::vector<sheet_model::Sheet> sheets(const std::vector<std::string>& names) {
    std::vector<sheet_model::Sheet> out;
    for (const std::string& n : names) out.emplace_back(n);
    return out;
}

TEST(SheetNames, ANewSheetTakesTheFirstFreeNumber) {
    struct Case {
        std::vector<std::string> names;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "Sheet1"},
        {{"Sheet1", "Sheet3"}, "Sheet2"},
        {{"Data"}, "Sheet1"},
        // Formulas do not tell sheet1 from Sheet1, so neither do new names.
        {{"sheet1"}, "Sheet2"},
        {{"SHEET1", "sheet2"}, "Sheet3"},
    };
    for (const Case& c : cases) EXPECT_EQ(unique_sheet_name(sheets(c.names)), c.expected);
}

TEST(SheetNames, CopiesAndRenamesAreUniqueShortAndClean) {
    struct Case {
        std::vector<std::string> names;
        std::string base;
        std::optional<size_t> skip;
        std::string expected;
    };
    const std::string long30(30, 'x');
    const Case cases[] = {
        {{"Data"}, "Data", std::nullopt, "Data (2)"},
        {{"Data", "Data (2)"}, "Data", std::nullopt, "Data (3)"},
        {{"Data", "DATA (2)"}, "Data", std::nullopt, "Data (3)"},
        {{"Data", "Other"}, "Data", 0, "Data"},  // a sheet's own name given back
        {{"Data", "Other"}, "other", 0, "other (2)"},
        {{"Data", "Other"}, "Fresh", 1, "Fresh"},
        {{"Data"}, "a:b\\c/d?e*f[g]h", std::nullopt, "abcdefgh"},
        {{"Data"}, "[]", std::nullopt, "Sheet1"},
        {{"Sheet1"}, "?", 0, "Sheet1"},
        {{"Data"}, std::string(40, 'y'), std::nullopt, std::string(31, 'y')},
        {{long30 + "z"}, long30 + "z", std::nullopt, std::string(27, 'x') + " (2)"},
        // A stray continuation byte is no character of its own here, as in
        // every other count of a name's characters.
        {{}, long30 + "\x80zz", std::nullopt, long30 + "\x80z"},
        // Characters, not bytes: 31 two-byte letters fit, the 32nd is cut.
        {{},
         [] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "é";
             return s;
         }(),
         std::nullopt,
         [] {
             std::string s;
             for (int i = 0; i < 31; ++i) s += "é";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(unique_sheet_name_like(sheets(c.names), c.base, c.skip), c.expected);
    }
}

}  // namespace
}  // namespace app
