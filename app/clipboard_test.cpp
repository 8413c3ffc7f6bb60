/*
 * Pins down the clipboard's text form in both directions, the transposed copy and the behaviour
 * without a display. Most checks compare whole grids of edit strings, so a wrong size fails as
 * well as a wrong value. The last test changes the process environment and puts it back.
 */
#include "app/clipboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/clipboard_os.hpp"

namespace app::clipboard {
namespace {

using sheet_model::Cell;
using sheet_model::format::NumberFormat;
using sheet_model::value::CellValue;

Cell cell(CellValue v) {
    Cell c;
    c.value = std::move(v);
    return c;
}

// The value at each position, as edit text ("" for no cell).
std::vector<std::vector<std::string>> grid(const Clip& clip) {
    // Sized from the clip's own rows and cols, so comparing two grids also compares their
    // dimensions.
    std::vector<std::vector<std::string>> out(clip.rows, std::vector<std::string>(clip.cols));
    for (uint32_t r = 0; r < clip.rows; ++r) {
        for (uint32_t c = 0; c < clip.cols; ++c) {
            if (const Cell* at = clip.at(r, c)) out[r][c] = at->value.edit_string();
        }
    }
    return out;
}

TEST(ToTsv, FieldsAndQuoting) {
    Clip clip;
    clip.rows = 3;
    clip.cols = 2;
    clip.cells.set({0, 0}, cell(CellValue::text("a")));
    clip.cells.set({1, 0}, cell(CellValue::boolean(true)));
    // The formula carries a stored result, and that result is what the text must show, not "1/0".
    clip.cells.set({1, 1}, cell(CellValue::formula("1/0", CellValue::error("#DIV/0!"))));
    clip.cells.set({2, 0}, cell(CellValue::text("say \"hi\"")));
    clip.cells.set({2, 1}, cell(CellValue::text("two\nlines\tand tab")));
    // Position (0, 1) has no cell, yet its tab is written, so the first row reads "a" and an empty
    // field. Only the last two fields hold characters that call for quotes.
    EXPECT_EQ(to_tsv(clip), "a\t\nTRUE\t#DIV/0!\n\"say \"\"hi\"\"\"\t\"two\nlines\tand tab\"");
}

TEST(ToTsv, NumbersShowAsTheirFormatRendersThem) {
    Clip clip;
    clip.rows = 1;
    clip.cols = 4;
    Cell percent = cell(CellValue::number(0.5));
    percent.format.edit().number_format = NumberFormat{NumberFormat::Percent{0}};
    Cell formula = cell(CellValue::formula("A1*2", CellValue::number(1234.5)));
    formula.format.edit().number_format = NumberFormat{NumberFormat::Number{true, 2}};
    clip.cells.set({0, 0}, percent);
    clip.cells.set({0, 1}, formula);
    // As doubles the sum is 0.30000000000000004; the text must carry the displayed 0.3.
    clip.cells.set({0, 2}, cell(CellValue::number(0.1 + 0.2)));
    // A text result that starts with "=" goes out as it shows, without quotes, since "=" is not
    // among the characters that need them.
    clip.cells.set({0, 3}, cell(CellValue::formula("A1", CellValue::text("=x"))));
    EXPECT_EQ(to_tsv(clip), "50%\t1,234.50\t0.3\t=x");
}

TEST(ToTsv, EmptyContentIsEmptyText) {
    EXPECT_EQ(to_tsv(Clip{}), "");
    Clip blank;
    blank.rows = 2;
    blank.cols = 2;
    // Two empty rows of two fields: one tab in each and one line feed between them.
    EXPECT_EQ(to_tsv(blank), "\t\n\t");
}

TEST(FromTsv, Parsing) {
    struct Case {
        std::string text;
        std::vector<std::vector<std::string>> want;
    };
    // The expected strings are edit text after parsing, so "false" comes back as FALSE and "-3e2"
    // as -300. In "x\n\n" the second line feed ends an empty row, which counts, while nothing is
    // added after it. An unclosed quote takes tabs and line feeds into its field up to the end of
    // the text. A short row, as in "1\t2\t3\n4", is padded to the widest.
    const std::vector<Case> cases{
        {"a\tb\r\nc\r\n", {{"a", "b"}, {"c", ""}}},
        {"", {}},
        {"\n", {{""}}},
        {"x\n\n", {{"x"}, {""}}},
        {"=A1+1", {{"=A1+1"}}},
        {"TRUE\t12.5\tfalse\t-3e2", {{"TRUE", "12.5", "FALSE", "-300"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"\"two\nlines\"\tx", {{"two\nlines", "x"}}},
        {"\"a\"b\"c", {{"ab\"c"}}},
        {"\"unclosed\tstill\nin", {{"unclosed\tstill\nin"}}},
        {"\"\"\tq", {{"", "q"}}},
        {"a\t\t", {{"a", "", ""}}},
        {"1\t2\t3\n4", {{"1", "2", "3"}, {"4", "", ""}}},
        {"in\r\"side", {{"in\"side"}}},
    };
    for (const auto& c : cases) {
        const Clip clip = from_tsv(c.text);
        EXPECT_EQ(grid(clip), c.want) << c.text;
        EXPECT_FALSE(clip.source);
        EXPECT_FALSE(clip.cut);
    }
}

TEST(FromTsv, ParsedCellsHoldTheirValueOnly) {
    const Clip clip = from_tsv("=A1+1\tx");
    ASSERT_TRUE(clip.at(0, 0));
    // The leading "=" marks a formula and is not part of its stored source.
    EXPECT_EQ(clip.at(0, 0)->value, CellValue::formula("A1+1"));
    EXPECT_TRUE(clip.at(0, 0)->format.is_default());
    EXPECT_TRUE(clip.at(0, 0)->runs.empty());
}

TEST(FromTsv, RoundTripsWhatToTsvWrites) {
    Clip clip;
    clip.rows = 2;
    clip.cols = 2;
    clip.cells.set({0, 0}, cell(CellValue::text("quote \" and\ttab")));
    clip.cells.set({0, 1}, cell(CellValue::text("line\nfeed")));
    clip.cells.set({1, 1}, cell(CellValue::text("\"leading")));
    // The cell left out at (1, 0) is written as an empty field and must come back as no cell, or
    // as one with empty edit text, for the grids to match.
    const Clip back = from_tsv(to_tsv(clip));
    EXPECT_EQ(grid(back), grid(clip));
}

// Text wider or longer than the grid is cut at the grid's edge, and only the
// fields that hold something become cells, so a hostile text costs what it
// holds.
TEST(FromTsv, ClipsToTheGrid) {
    // "first" lands in column 0 and "far" in column 20,000, past the 16,384 that fit. The width
    // stops at the limit and only "first" is stored.
    std::string wide(20'000, '\t');
    wide += "far";
    wide.insert(0, "first");
    Clip clip = from_tsv(wide);
    EXPECT_EQ(clip.rows, 1u);
    EXPECT_EQ(clip.cols, sheet_model::coord::MAX_COLS);
    EXPECT_EQ(clip.cells.size(), 1u);

    // The same for rows: 1,100,000 line feeds put "below" past row 1,048,576, where parsing has
    // already stopped.
    std::string tall(1'100'000, '\n');
    tall += "below";
    // Eleven tabs after "top" make twelve fields, so the width comes from the first row although
    // eleven of its fields are empty.
    tall.insert(0, "top\t\t\t\t\t\t\t\t\t\t\t");
    clip = from_tsv(tall);
    EXPECT_EQ(clip.rows, sheet_model::coord::MAX_ROWS);
    EXPECT_EQ(clip.cols, 12u);
    EXPECT_EQ(clip.cells.size(), 1u);
}

TEST(Transposed, SwapsRowsAndColumns) {
    // Three rows by two columns, with nothing at (1, 1) and (2, 0).
    const Clip clip = from_tsv("a\tb\nc\t\n\tf");
    Clip source_clip = clip;
    // Source and cut are set so that the checks below show them being dropped, not merely left at
    // their defaults.
    source_clip.source = Source{0, 1, 1, 3, 2, 0};
    source_clip.cut = true;
    const Clip t = source_clip.transposed();
    EXPECT_EQ(t.rows, 2u);
    EXPECT_EQ(t.cols, 3u);
    // For example, f moves from (2, 1) to (1, 2), and the gaps move with the cells.
    EXPECT_EQ(grid(t), (std::vector<std::vector<std::string>>{{"a", "c", ""}, {"b", "", "f"}}));
    EXPECT_FALSE(t.source);
    EXPECT_FALSE(t.cut);
}

// Without a display there is no system clipboard: said once on standard
// error when copy or paste first reaches for it, and not before, so that a
// run that never copies (a screenshot) says nothing.
TEST(SystemClipboard, WithoutADisplayItsAbsenceIsSaidOnFirstUse) {
    // An optional tells a variable that was not set from one set to an empty string, so each can
    // be restored as it was.
    std::optional<std::string> saved[2];
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
    for (int i = 0; i < 2; ++i) {
        if (const char* v = std::getenv(names[i])) saved[i] = v;
        ::unsetenv(names[i]);
    }
    ::testing::internal::CaptureStderr();
    // Made after both variables are removed, because the display is looked for at this call.
    auto system = default_system_clipboard();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    system->set_text("copied");
    // The second use must add nothing: the captured text below holds the notice once.
    EXPECT_EQ(system->get_text(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "clipboard unavailable (no display: neither DISPLAY nor WAYLAND_DISPLAY is set); "
              "copy/paste will work within Ledgra only\n");
    // Later tests in this process see the same environment. The checks above are EXPECTs, which do
    // not leave the test early, so a failed one still reaches this loop.
    for (int i = 0; i < 2; ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    }
}

}  // namespace
}  // namespace app::clipboard
