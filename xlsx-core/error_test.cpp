#include "xlsx-core/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xlsx_core::error {
namespace {

// Names from a file are quoted escaped, and cut to a line's worth however
// long the file made them.
TEST(Quoted, EscapesAndCutsLongNames) {
    const std::string hundred(kQuotedChars, 'N');
    const std::string hundred_wide = [] {
        std::string s;
        for (size_t i = 0; i < kQuotedChars; ++i) s += "\u00C5";
        return s;
    }();
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"Data", "\"Data\""},
        {"A\"B\\C\n\x01", R"("A\"B\\C\n\u{1}")"},
        {"", "\"\""},
        {hundred, "\"" + hundred + "\""},
        {hundred + "N", "\"" + hundred + "\u2026\""},
        {std::string(200000, 'N'), "\"" + hundred + "\u2026\""},
        // Characters, not bytes, and never half of one.
        {hundred_wide, "\"" + hundred_wide + "\""},
        {hundred_wide + "\u00C5", "\"" + hundred_wide + "\u2026\""},
    };
    for (const auto& c : cases) EXPECT_EQ(error::quoted(c.text), c.want) << c.text.substr(0, 20);
}

// A malformed workbook's debug text shows its whole message.
TEST(Quoted, DebugTextIsWhole) {
    const std::string long_message(300, 'm');
    EXPECT_EQ(XlsxError::malformed(long_message).debug(), "Malformed(\"" + long_message + "\")");
}

}  // namespace
}  // namespace xlsx_core::error
