// Saving and reading back: whatever the sheet model holds comes back from
// read(write(workbook)) unchanged (rich-text runs drawn as they were), for
// workbooks built here and for every fixture package, and saving twice
// gives the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/richtext_test_support.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/sample_workbook.hpp"

namespace xlsx_core {
namespace {

namespace fs = std::filesystem;
using sheet_model::Cell;
using sheet_model::Coord;
using sheet_model::Sheet;
using sheet_model::Workbook;
using sheet_model::coord::to_a1;
using sheet_model::format::CellFormat;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Names the first differences between two sheets, so a failure says what
// was lost rather than only that the workbooks differ.
void expect_same_sheet(const Sheet& want, const Sheet& got) {
    const std::string at = "sheet " + want.name + ": ";
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.cells.size(), got.cells.size()) << at << "cell count";
    int reported = 0;
    for (const auto& [c, cell] : want.cells) {
        const Cell* other = got.cell(c);
        if (other && *other == cell) continue;
        ADD_FAILURE() << at << to_a1(c) << " differs: want " << cell.value.edit_string() << ", got "
                      << (other ? other->value.edit_string() : "<nothing>")
                      << (other && !(other->format == cell.format) ? " (format differs)" : "")
                      << (other && !(other->runs == cell.runs) ? " (runs differ)" : "");
        if (++reported == 5) break;
    }
    for (const auto& [c, cell] : got.cells) {
        if (!want.cell(c))
            ADD_FAILURE() << at << to_a1(c) << " appeared: " << cell.value.edit_string();
    }
    EXPECT_TRUE(want.notes == got.notes) << at << "notes";
    EXPECT_EQ(want.col_widths, got.col_widths) << at << "column widths";
    EXPECT_EQ(want.row_heights, got.row_heights) << at << "row heights";
    EXPECT_EQ(want.custom_row_heights, got.custom_row_heights) << at << "custom row heights";
    EXPECT_EQ(want.hidden_cols, got.hidden_cols) << at << "hidden columns";
    EXPECT_EQ(want.hidden_rows, got.hidden_rows) << at << "hidden rows";
    EXPECT_EQ(want.filter_hidden_rows, got.filter_hidden_rows) << at << "filter-hidden rows";
    EXPECT_TRUE(want.tables == got.tables) << at << "tables";
    EXPECT_EQ(want.merges, got.merges) << at << "merges";
    EXPECT_EQ(want.tab_color, got.tab_color) << at << "tab colour";
    EXPECT_EQ(want.default_col_width, got.default_col_width) << at << "default width";
    EXPECT_EQ(want.default_row_height, got.default_row_height) << at << "default height";
    EXPECT_EQ(want.frozen_rows, got.frozen_rows) << at << "frozen rows";
    EXPECT_EQ(want.frozen_cols, got.frozen_cols) << at << "frozen columns";
    EXPECT_EQ(want.hidden, got.hidden) << at << "hidden flag";
}

// The workbooks hold the same, their runs compared as they are drawn.
void expect_same_workbook(const Workbook& want_stored, const Workbook& got_stored) {
    const Workbook want = sheet_model::testing::with_runs_as_drawn(want_stored);
    const Workbook got = sheet_model::testing::with_runs_as_drawn(got_stored);
    ASSERT_EQ(want.sheets.size(), got.sheets.size());
    for (size_t i = 0; i < want.sheets.size(); ++i)
        expect_same_sheet(want.sheets[i], got.sheets[i]);
    EXPECT_EQ(want.active_index, got.active_index);
    EXPECT_TRUE(want.names == got.names) << "defined names";
    for (const auto& [name, style] : want.styles) {
        const auto it = got.styles.find(name);
        EXPECT_TRUE(it != got.styles.end() && it->second == style) << "style " << name;
    }
    EXPECT_EQ(want.styles.size(), got.styles.size()) << "named styles";
    EXPECT_TRUE(want == got);
}

class RoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ledgra-roundtrip-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Saves, reads back and checks that nothing changed; saving the read
    // workbook again gives the same bytes.
    Workbook round_trip(const Workbook& wb) {
        const fs::path first = dir_ / "first.xlsx";
        const fs::path second = dir_ / "second.xlsx";
        const auto written = write::write_package(wb, first);
        EXPECT_TRUE(written) << written.error().display();
        auto back = read::read(first);
        EXPECT_TRUE(back) << back.error().display();
        if (!back) return {};
        EXPECT_TRUE(write::write_package(*back, second));
        EXPECT_EQ(slurp(first), slurp(second)) << "a second save differs";
        return std::move(*back);
    }

    fs::path dir_;
};

TEST_F(RoundTrip, SampleWorkbook) {
    const Workbook wb = write::sample::sample_workbook();
    // A note saved without an author is saved under the program's name.
    Workbook want = wb;
    for (auto& sheet : want.sheets) {
        sheet.notes.update_all([](auto, sheet_model::Note& n) {
            if (n.author.empty()) n.author = "Ledgra";
        });
    }
    expect_same_workbook(want, round_trip(wb));
}

TEST_F(RoundTrip, DefaultWorkbook) {
    const Workbook wb;
    expect_same_workbook(wb, round_trip(wb));
}

TEST_F(RoundTrip, ValuesOfEveryKindAndNumberFormat) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    const double numbers[] = {
        0.1, 1e-7, 1e21, -0.0, 123456789.123456789, 5e-324, 1.7976931348623157e308, -3};
    uint32_t row = 0;
    for (const double x : numbers) s.set_value({row++, 0}, CellValue::number(x));
    const NumberFormat formats[] = {
        NumberFormat::Number{false, 3}, NumberFormat::Number{true, 0},
        NumberFormat::Currency{2},      NumberFormat::Accounting{2},
        NumberFormat::Percent{0},       NumberFormat::Scientific{2},
        NumberFormat::Fraction{2},      NumberFormat::LongDate{},
        NumberFormat::Time{},           NumberFormat::DateTime{},
        NumberFormat::Text{},           NumberFormat::Custom{"0.0\" units\";[Red]-0.0"},
    };
    row = 0;
    for (const auto& f : formats) {
        CellFormat cf;
        cf.number_format = f;
        s.set_value({row, 1}, CellValue::number(row + 0.5));
        s.set_format({row++, 1}, cf);
    }
    s.set_value({0, 2}, CellValue::text("  blanks kept  "));
    s.set_value({1, 2}, CellValue::text("_x0041_ stays literal"));
    s.set_value({2, 2}, CellValue::text("control \x01\x1F and tab\t"));
    s.set_value({3, 2}, CellValue::text("Grüße, 東京, 𝄞"));
    s.set_value({4, 2}, CellValue::text(""));
    s.set_value({5, 2}, CellValue::boolean(false));
    s.set_value({6, 2}, CellValue::error("#REF!"));
    s.set_value({7, 2}, CellValue::formula("C1&C2", CellValue::text("<&>_x0041_")));
    s.set_value({8, 2}, CellValue::formula("NOW()"));
    s.set_value({9, 2}, CellValue::formula("1=1", CellValue::boolean(true)));
    s.set_value({10, 2}, CellValue::formula("1/0", CellValue::error("#DIV/0!")));
    expect_same_workbook(wb, round_trip(wb));
}

TEST_F(RoundTrip, StylesFontsAndRuns) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    CellFormat f;
    f.font = "Georgia";
    f.size = 14;
    f.bold = f.italic = f.underline = f.strike = true;
    f.script = sheet_model::format::ScriptPos::Subscript;
    f.font_color = Rgb{1, 2, 3};
    f.fill = Rgb{200, 100, 50};
    f.borders.left = {{sheet_model::format::BorderStyle::Dashed, Rgb{9, 8, 7}}};
    f.borders.right = {{sheet_model::format::BorderStyle::Medium, Rgb{0, 0, 0}}};
    f.h_align = sheet_model::format::HAlign::Right;
    f.wrap = true;
    s.set_value({0, 0}, CellValue::number(1));
    s.set_format({0, 0}, f);

    // Cells stamped with a built-in and with a custom style.
    CellFormat good;
    wb.styles.at("Good").stamp(good);
    s.set_value({1, 0}, CellValue::text("good"));
    s.set_format({1, 0}, good);
    sheet_model::style::CellStyle mine{"Mine", f, std::nullopt, {true, true, false, false, true}};
    wb.styles["Mine"] = mine;
    CellFormat mined;
    mine.stamp(mined);
    s.set_value({2, 0}, CellValue::number(2));
    s.set_format({2, 0}, mined);

    TextRun a;
    a.text = "Bold";
    a.bold = true;
    TextRun b;
    b.text = " then red";
    b.color = Rgb{255, 0, 0};
    b.size = 9;
    b.font = "Courier New";
    TextRun c;
    c.text = "²";
    c.script = sheet_model::format::ScriptPos::Superscript;
    s.set_value_rich({3, 0}, CellValue::text("Bold then red²"), {a, b, c});
    expect_same_workbook(wb, round_trip(wb));
}

TEST_F(RoundTrip, SheetSettingsNamesAndTables) {
    Workbook wb;
    wb.sheets.push_back(Sheet("2024"));
    wb.sheets.push_back(Sheet("AB12"));
    wb.sheets.push_back(Sheet("It's here"));
    Sheet& s = wb.sheets[1];
    s.default_col_width = 11.5f;
    s.default_row_height = 18.75f;
    s.col_widths = {{0, 3.14f}, {1, 3.14f}, {5, 40}};
    s.hidden_cols = {5, 6};
    s.row_heights = {{3, 3, 44.4f}, {100, 100, 9}};
    s.custom_row_heights = {100};
    s.hidden_rows = {100, 200};
    s.frozen_rows = 2;
    s.tab_color = Rgb{0xAB, 0xCD, 0xEF};
    s.set_value({0, 0}, CellValue::text("Key"));
    s.set_value({0, 1}, CellValue::text("Value"));
    for (uint32_t r = 1; r <= 6; ++r) {
        s.set_value({r, 0}, CellValue::text(r % 2 ? "odd" : "even"));
        s.set_value({r, 1}, CellValue::number(r));
    }
    s.set_value({7, 0}, CellValue::text("Total"));
    s.set_value({7, 1}, CellValue::formula("SUBTOTAL(109,B2:B7)", CellValue::number(21)));
    sheet_model::Table t;
    t.name = "Pairs";
    t.start = {0, 0};
    t.end = {7, 1};
    t.header_row = t.totals_row = t.banded_rows = true;
    t.filters[0] = sheet_model::ColumnFilter{{"even"}};
    s.tables.push_back(t);
    s.apply_filters();
    s.add_merge({{10, 0}, {11, 3}});
    s.set_note({10, 0}, sheet_model::Note{"Zed", "merged"});
    wb.sheets[3].hidden = true;
    wb.active_index = 2;
    ASSERT_TRUE(wb.define_name("Numbers", 0, {0, 0}, {9, 0}));
    ASSERT_TRUE(wb.define_name("Pairs_Keys", 2, {1, 0}, {6, 0}));
    ASSERT_TRUE(wb.define_name("Quote", 3, {0, 0}, {0, 0}));
    expect_same_workbook(wb, round_trip(wb));
}

TEST_F(RoundTrip, TextsInEverySlotComeBackExactly) {
    // Control characters (written in the "_xHHHH_" form), literal escape
    // forms, line ends, tabs, quotes and the XML specials, in element content
    // and in attribute values alike: sheet, table, style, font and run font
    // names, cell, note, author, filter and result texts, formulas and
    // number-format codes. Defined names hold no control character.
    const std::string tricky = "_x0041_\x01\x1F\r\n\t'\"<&>";
    const std::string control = "_x0041_\x01\x1F\x7F";
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.name = "S" + control;
    s.set_value({0, 0}, CellValue::text("Head" + tricky));  // a table column name
    s.set_value({1, 0}, CellValue::text("kept" + tricky));  // a visible filter value
    s.set_value({2, 0}, CellValue::text("hidden"));
    s.set_value({3, 0}, CellValue::formula("\"f" + control + "\"&\"\x02\"",
                                           CellValue::text("result" + tricky)));
    s.set_value({4, 0}, CellValue::text("Total" + tricky));  // a totals label
    s.set_note({0, 0}, sheet_model::Note{"author" + tricky, "note" + tricky});
    TextRun plain, styled;
    plain.text = "ab";
    styled.text = "cd";
    styled.font = "Run" + control;
    s.set_value_rich({5, 1}, CellValue::text("abcd"), {plain, styled});
    CellFormat f;
    f.font = "Font" + control;
    f.number_format = NumberFormat::Custom{"0\"" + control + "\""};
    s.set_value({0, 1}, CellValue::number(1));
    s.set_format({0, 1}, f);
    wb.styles["Style" + control] = sheet_model::style::CellStyle{
        "Style" + control, f, std::nullopt, {true, true, true, true, true}};
    sheet_model::Table t;
    t.name = "Table" + control;
    t.start = {0, 0};
    t.end = {4, 0};
    t.header_row = t.totals_row = true;
    t.filters[0] = sheet_model::ColumnFilter{{"hidden"}};
    s.tables.push_back(t);
    s.apply_filters();
    ASSERT_TRUE(wb.define_name("Name_x0041_", 0, {0, 0}, {1, 1}));
    expect_same_workbook(wb, round_trip(wb));
}

// The writer lists a filter's visible values as their own display texts
// ("0.25", a date's serial), which a number-formatted column never shows:
// the reader takes those as well as the formatted texts other programs
// write, so the same rows stay hidden after a save.
TEST_F(RoundTrip, FiltersOnFormattedColumnsKeepTheirHiddenRows) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    CellFormat percent, date;
    percent.number_format = NumberFormat::parse_code("0%");
    date.number_format = NumberFormat::parse_code("m/d/yyyy");
    s.set_value({0, 0}, CellValue::text("Share"));
    s.set_value({0, 1}, CellValue::text("When"));
    const double shares[] = {0.25, 0.5, 0.25, 0.75, 0.5};
    for (uint32_t r = 1; r <= 5; ++r) {
        s.set_value({r, 0}, CellValue::number(shares[r - 1]));
        s.set_format({r, 0}, percent);
        s.set_value({r, 1}, CellValue::number(45000 + r % 3));
        s.set_format({r, 1}, date);
    }
    sheet_model::Table t;
    t.name = "Shares";
    t.start = {0, 0};
    t.end = {5, 1};
    t.header_row = true;
    t.filters[0] = sheet_model::ColumnFilter{{"0.5"}};
    t.filters[1] = sheet_model::ColumnFilter{{"45001"}};
    s.tables.push_back(t);
    s.apply_filters();
    ASSERT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{1, 2, 4, 5}));
    expect_same_workbook(wb, round_trip(wb));
}

// Every row of the grid at one custom height, a band of them hidden: the
// file gets a row element for each, written in pieces of 32,768 rows (a
// megabyte or two each, whatever the sheet's height), and reading it back
// gives the same runs.
TEST_F(RoundTrip, RowsOfTheWholeGridAtOneHeightSaveRowByRowAndReadAsRuns) {
    constexpr uint32_t last = sheet_model::coord::MAX_ROWS - 1;
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.row_heights.set(0, last, 20.0f);
    s.custom_row_heights.insert(0, last);
    s.hidden_rows.insert(99, 198);
    s.set_value({4, 0}, CellValue::number(5));
    const write::SharedStrings strings = write::SharedStrings::build(wb.sheets);
    const write::Styles styles = write::Styles::build(wb);
    const write::PartText part = write::worksheet_part(s, strings, styles, false, 0);
    ASSERT_EQ(part.count, 32u);
    for (const size_t k : {size_t{0}, part.count - 1}) {
        std::string piece;
        part.write(k, piece);
        EXPECT_LT(piece.size(), size_t{2} << 20) << k;
        size_t rows = 0;
        for (size_t at = piece.find("<row "); at != std::string::npos;
             at = piece.find("<row ", at + 1)) {
            ++rows;
        }
        EXPECT_EQ(rows, 32'768u) << k;
    }
    const Workbook back = round_trip(wb);
    expect_same_workbook(wb, back);
    EXPECT_EQ(back.sheets[0].row_heights.run_count(), 1u);
    EXPECT_EQ(back.sheets[0].hidden_rows, (sheet_model::RowMarks{{99, 198, {}}}));
}

// Other programs compute an array formula over its whole range at once (a
// plain formula gives them another result, or an error): the kind and the
// range's size come back from a save.
TEST_F(RoundTrip, ArrayFormulasKeepTheirKindAndRange) {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    for (uint32_t r = 0; r < 3; ++r) {
        s.set_value({r, 0}, CellValue::number(r + 1));
        s.set_value({r, 1}, CellValue::number(10 * (r + 2)));
    }
    s.set_value({0, 2}, CellValue::array_formula("A1:A3*B1:B3", 3, 1, CellValue::number(20)));
    s.set_value({1, 2}, CellValue::number(60));
    s.set_value({2, 2}, CellValue::number(120));
    s.set_value({0, 3}, CellValue::array_formula("SUM(A1:A3*B1:B3)", 1, 1, CellValue::number(200)));
    s.set_value({4, 0}, CellValue::array_formula("TRANSPOSE(A1:A3)", 1, 3));
    expect_same_workbook(wb, round_trip(wb));
    const std::string sheet_xml = write::worksheet_xml(s, write::SharedStrings::build(wb.sheets),
                                                       write::Styles::build(wb), false, 0);
    EXPECT_NE(
        sheet_xml.find("<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3*B1:B3</f><v>20</v></c>"),
        std::string::npos);
    EXPECT_NE(sheet_xml.find("<f t=\"array\" ref=\"D1:D1\">SUM(A1:A3*B1:B3)</f>"),
              std::string::npos);
    EXPECT_NE(sheet_xml.find("<c r=\"A5\"><f t=\"array\" ref=\"A5:C5\">TRANSPOSE(A1:A3)</f></c>"),
              std::string::npos);
}

// A worksheet part may inflate beyond the reader's bound by what its cells
// allow: each cell the writer makes, the largest it can make included, is
// within what the reader allows for that cell, and what a part holds
// besides cells, for a sheet of the whole grid, is within the bound.
TEST_F(RoundTrip, TheWriterStaysWithinWhatTheReaderAllows) {
    const Coord last{sheet_model::coord::MAX_ROWS - 1, sheet_model::coord::MAX_COLS - 1};
    const std::string controls(sheet_model::value::kMaxTextChars, '\x01');  // "_x0001_" each
    const std::string markup(8192, '&');                                     // "&amp;" each
    const std::string bad(8192, '\xFF');  // a replacement character each
    struct Case {
        std::string what;
        CellValue value;
        size_t text_bytes;  // the formula's and the unshared text's
    };
    const Case cases[] = {
        {"number", CellValue::number(-5e-324), 0},  // some 330 characters
        {"array formula with a number result",
         CellValue::array_formula("1", sheet_model::coord::MAX_ROWS, sheet_model::coord::MAX_COLS,
                                  CellValue::number(-5e-324)),
         1},
        {"flag", CellValue::boolean(true), 0},
        {"error", CellValue::error("#DIV/0!"), 0},
        {"shared text", CellValue::text(controls), 0},
        {"array formula with a text result",
         CellValue::array_formula(controls.substr(0, 8192), sheet_model::coord::MAX_ROWS,
                                  sheet_model::coord::MAX_COLS, CellValue::text(controls)),
         8192 + controls.size()},
        {"formula of markup", CellValue::formula(markup, CellValue::number(1.0 / 3)), 8192},
        {"formula of bad bytes", CellValue::formula(bad, CellValue::error("#N/A")), 3 * 8192},
        {"formula whose result is not finite",
         CellValue::formula("1/0", CellValue::number(std::numeric_limits<double>::infinity())), 3},
    };
    CellFormat styled;
    styled.bold = true;
    for (const auto& c : cases) {
        Workbook wb;
        Sheet& s = wb.sheets[0];
        s.set_value(last, c.value);
        s.set_format(last, styled);
        const std::string xml = write::worksheet_xml(s, write::SharedStrings::build(wb.sheets),
                                                     write::Styles::build(wb), false, 0);
        const size_t start = xml.find("<c r=\"XFD1048576\"");
        const size_t end = xml.find("</row>", start);
        ASSERT_NE(end, std::string::npos) << c.what;
        EXPECT_LE(end - start, read::cell_allowance(c.text_bytes)) << c.what;
    }

    // Every row of the grid hidden at the largest height, every column set
    // apart from its neighbours, a tab colour and panes: what the part holds
    // besides cells and merged ranges.
    Workbook wb;
    Sheet& s = wb.sheets[0];
    const auto part = [&] {
        return write::worksheet_xml(s, write::SharedStrings::build(wb.sheets),
                                    write::Styles::build(wb), true, 1000)
            .size();
    };
    const size_t empty = part();
    s.row_heights.set(last.row, 409.5f);
    s.custom_row_heights.insert(last.row);
    s.hidden_rows.insert(last.row);
    const size_t row = part() - empty;
    s.col_widths.insert_or_assign(last.col, 255.0f);
    s.col_widths.insert_or_assign(last.col - 2, 254.0f);
    s.hidden_cols.insert(last.col);
    const size_t col = (part() - empty - row) / 2;
    s.tab_color = Rgb{1, 2, 3};
    s.frozen_rows = last.row;
    s.frozen_cols = last.col;
    const size_t whole = part() + (size_t{sheet_model::coord::MAX_ROWS} - 1) * row +
                         (size_t{sheet_model::coord::MAX_COLS} - 1) * col;
    EXPECT_LT(whole, read::MAX_PART_BYTES / 8);
}

TEST_F(RoundTrip, InvalidUtf8ComesBackAsReplacementCharacter) {
    Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::text(std::string("bad \xFF byte")));
    const Workbook back = round_trip(wb);
    ASSERT_EQ(back.sheets.size(), 1u);
    EXPECT_EQ(back.sheets[0].value({0, 0}), CellValue::text("bad \xEF\xBF\xBD byte"));
}

TEST_F(RoundTrip, NonFiniteNumbersBecomeNumErrors) {
    Workbook wb;
    wb.sheets[0].set_value({0, 0}, CellValue::number(std::nan("")));
    wb.sheets[0].set_value({0, 1}, CellValue::formula("A1", CellValue::number(INFINITY)));
    wb.sheets[0].set_value({0, 2}, CellValue::formula("A2", CellValue::error("#CIRC!")));
    const Workbook back = round_trip(wb);
    ASSERT_EQ(back.sheets.size(), 1u);
    EXPECT_EQ(back.sheets[0].value({0, 0}), CellValue::error("#NUM!"));
    EXPECT_EQ(back.sheets[0].value({0, 1}), CellValue::formula("A1", CellValue::error("#NUM!")));
    EXPECT_EQ(back.sheets[0].value({0, 2}), CellValue::formula("A2"));
}

// Each attribute of two formats on its own, so that a failure names what was
// lost or changed.
void expect_same_format(const CellFormat& want, const CellFormat& got, const std::string& where) {
    const auto at = [&](const char* attribute) { return where + ": " + attribute; };
    EXPECT_EQ(want.bold, got.bold) << at("bold");
    EXPECT_EQ(want.italic, got.italic) << at("italic");
    EXPECT_EQ(want.underline, got.underline) << at("underline");
    EXPECT_EQ(want.underline_kind, got.underline_kind) << at("underline kind");
    EXPECT_EQ(want.strike, got.strike) << at("strike");
    EXPECT_EQ(want.script, got.script) << at("script");
    EXPECT_EQ(want.font_color, got.font_color) << at("font colour");
    EXPECT_EQ(want.size, got.size) << at("size");
    EXPECT_EQ(want.font, got.font) << at("font");
    EXPECT_EQ(want.fill, got.fill) << at("solid fill");
    EXPECT_EQ(want.pattern.has_value(), got.pattern.has_value()) << at("pattern fill");
    if (want.pattern && got.pattern) {
        EXPECT_EQ(want.pattern->pattern, got.pattern->pattern) << at("pattern");
        EXPECT_EQ(want.pattern->fg, got.pattern->fg) << at("pattern foreground");
        EXPECT_EQ(want.pattern->bg, got.pattern->bg) << at("pattern background");
    }
    EXPECT_EQ(want.borders.top, got.borders.top) << at("top edge");
    EXPECT_EQ(want.borders.right, got.borders.right) << at("right edge");
    EXPECT_EQ(want.borders.bottom, got.borders.bottom) << at("bottom edge");
    EXPECT_EQ(want.borders.left, got.borders.left) << at("left edge");
    EXPECT_EQ(want.borders.diagonal, got.borders.diagonal) << at("diagonal");
    EXPECT_EQ(want.borders.diagonal_up, got.borders.diagonal_up) << at("diagonal up");
    EXPECT_EQ(want.borders.diagonal_down, got.borders.diagonal_down) << at("diagonal down");
    EXPECT_EQ(want.h_align, got.h_align) << at("horizontal alignment");
    EXPECT_EQ(want.v_align, got.v_align) << at("vertical alignment");
    EXPECT_EQ(want.indent, got.indent) << at("indent");
    EXPECT_EQ(want.rotation, got.rotation) << at("text rotation");
    EXPECT_EQ(want.wrap, got.wrap) << at("wrap");
    EXPECT_EQ(want.shrink, got.shrink) << at("shrink to fit");
    EXPECT_EQ(want.number_format, got.number_format) << at("number format");
    EXPECT_EQ(want.style, got.style) << at("style");
}

// A workbook as another program writes it, with formatting Ledgra keeps but
// does not draw: underline kinds, patterned fills, dash and hair borders,
// diagonals, vertical alignment, indent, rotation, shrink to fit, fill,
// justify and distributed alignment, a named style holding some of them and
// a table style with its options.
std::string kept_formatting_package() {
    using read::testing::Package;
    using read::testing::REL_TYPE;
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<fonts count="5"><font><sz val="11"/><name val="Calibri"/></font>)"
        R"(<font><u val="double"/><sz val="11"/><name val="Calibri"/></font>)"
        R"(<font><u val="singleAccounting"/><sz val="11"/><name val="Calibri"/></font>)"
        R"(<font><u val="doubleAccounting"/><sz val="11"/><name val="Calibri"/></font>)"
        R"(<font><u/><sz val="11"/><name val="Calibri"/></font></fonts>)"
        R"(<fills count="5"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>)"
        R"(<fill><patternFill patternType="darkGrid"><fgColor rgb="FF112233"/><bgColor rgb="FF445566"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="lightTrellis"><fgColor rgb="FFFF0000"/></patternFill></fill>)"
        R"(<fill><patternFill patternType="gray0625"><bgColor rgb="FF00FF00"/></patternFill></fill></fills>)"
        R"(<borders count="4"><border><left/><right/><top/><bottom/><diagonal/></border>)"
        R"(<border><left style="hair"><color rgb="FF010203"/></left><right style="mediumDashed"><color rgb="FF040506"/></right>)"
        R"(<top style="dashDot"><color rgb="FF070809"/></top><bottom style="dashDotDot"><color rgb="FF0A0B0C"/></bottom><diagonal/></border>)"
        R"(<border diagonalUp="1" diagonalDown="1"><left style="mediumDashDot"><color rgb="FF111111"/></left>)"
        R"(<right style="mediumDashDotDot"><color rgb="FF222222"/></right><top style="slantDashDot"><color rgb="FF333333"/></top>)"
        R"(<bottom style="dotted"><color rgb="FF444444"/></bottom><diagonal style="hair"><color rgb="FFFF0000"/></diagonal></border>)"
        R"(<border diagonalDown="1"><left/><right/><top/><bottom/><diagonal style="thick"><color rgb="FF0000FF"/></diagonal></border></borders>)"
        R"(<cellStyleXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
        R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="2" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1">)"
        R"(<alignment vertical="center" indent="4"/></xf></cellStyleXfs>)"
        R"(<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
        R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyAlignment="1">)"
        R"(<alignment horizontal="justify" vertical="top" indent="2" textRotation="45" shrinkToFit="1"/></xf>)"
        R"(<xf numFmtId="0" fontId="2" fillId="3" borderId="2" xfId="0"><alignment horizontal="fill" vertical="center" textRotation="255"/></xf>)"
        R"(<xf numFmtId="0" fontId="3" fillId="4" borderId="3" xfId="0"><alignment horizontal="distributed" vertical="justify" indent="1" textRotation="135"/></xf>)"
        R"(<xf numFmtId="0" fontId="4" fillId="1" borderId="0" xfId="1"><alignment vertical="distributed" wrapText="1"/></xf></cellXfs>)"
        R"(<cellStyles count="2"><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Kept style" xfId="1"/></cellStyles>)"
        R"(</styleSheet>)";
    const std::string rows =
        R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>justify</t></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>Item</t></is></c><c r="D1" t="inlineStr"><is><t>Cost</t></is></c></row>)"
        R"(<row r="2"><c r="A2" s="2"><v>2</v></c><c r="C2" t="inlineStr"><is><t>Pen</t></is></c><c r="D2"><v>3</v></c></row>)"
        R"(<row r="3"><c r="A3" s="3" t="inlineStr"><is><t>spread</t></is></c>)"
        R"(<c r="C3" t="inlineStr"><is><t>Ink</t></is></c><c r="D3"><v>4</v></c></row>)"
        R"(<row r="4"><c r="A4" s="4" t="inlineStr"><is><t>styled</t></is></c></row>)";
    Package p = Package::standard(
        {{"Kept", read::testing::sheet_xml(
                      rows, R"(<tableParts count="1"><tablePart r:id="rId1"/></tableParts>)")}});
    p.add("xl/styles.xml", styles);
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          std::string(read::testing::DECL) + "<Relationships xmlns=\"" + read::testing::NS_PKG_REL +
              "\"><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    p.add(
        "xl/tables/table1.xml",
        R"(<table xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" id="1" name="Prices" )"
        R"(displayName="Prices" ref="C1:D3"><autoFilter ref="C1:D3"/><tableColumns count="2">)"
        R"(<tableColumn id="1" name="Item"/><tableColumn id="2" name="Cost"/></tableColumns>)"
        R"(<tableStyleInfo name="TableStyleLight9" showFirstColumn="1" showLastColumn="1" )"
        R"(showRowStripes="0" showColumnStripes="1"/></table>)");
    return p.zip();
}

TEST_F(RoundTrip, FormattingKeptFromAnotherProgramSurvivesSavesAndEdits) {
    using namespace sheet_model::format;
    const auto edge = [](BorderStyle s, uint32_t rgb) -> Edge {
        return std::pair{s, Rgb{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                static_cast<uint8_t>(rgb)}};
    };
    // What the file says, cell by cell.
    CellFormat a1;
    a1.underline = true;
    a1.underline_kind = UnderlineKind::Double;
    a1.pattern = PatternFill{Pattern::DarkGrid, Rgb{0x11, 0x22, 0x33}, Rgb{0x44, 0x55, 0x66}};
    a1.borders.left = edge(BorderStyle::Hair, 0x010203);
    a1.borders.right = edge(BorderStyle::MediumDashed, 0x040506);
    a1.borders.top = edge(BorderStyle::DashDot, 0x070809);
    a1.borders.bottom = edge(BorderStyle::DashDotDot, 0x0A0B0C);
    a1.h_align = HAlign::Justify;
    a1.v_align = VAlign::Top;
    a1.indent = 2;
    a1.rotation = 45;
    a1.shrink = true;

    CellFormat a2;
    a2.underline = true;
    a2.underline_kind = UnderlineKind::SingleAccounting;
    a2.pattern = PatternFill{Pattern::LightTrellis, Rgb{0xFF, 0, 0}, {}};
    a2.borders.left = edge(BorderStyle::MediumDashDot, 0x111111);
    a2.borders.right = edge(BorderStyle::MediumDashDotDot, 0x222222);
    a2.borders.top = edge(BorderStyle::SlantDashDot, 0x333333);
    a2.borders.bottom = edge(BorderStyle::Dotted, 0x444444);
    a2.borders.diagonal = edge(BorderStyle::Hair, 0xFF0000);
    a2.borders.diagonal_up = a2.borders.diagonal_down = true;
    a2.h_align = HAlign::Fill;
    a2.v_align = VAlign::Center;
    a2.rotation = 255;

    CellFormat a3;
    a3.underline = true;
    a3.underline_kind = UnderlineKind::DoubleAccounting;
    a3.pattern = PatternFill{Pattern::Gray0625, {}, Rgb{0, 0xFF, 0}};
    a3.borders.diagonal = edge(BorderStyle::Thick, 0x0000FF);
    a3.borders.diagonal_down = true;
    a3.h_align = HAlign::Distributed;
    a3.v_align = VAlign::Justify;
    a3.indent = 1;
    a3.rotation = 135;

    CellFormat a4;
    a4.underline = true;
    a4.pattern = PatternFill{Pattern::Gray125, {}, {}};
    a4.v_align = VAlign::Distributed;
    a4.wrap = true;
    a4.style = "Kept style";

    CellFormat kept_style = a2;  // font 1, fill 2, border 2 and its own alignment
    kept_style.underline_kind = UnderlineKind::Double;
    kept_style.pattern = a1.pattern;
    kept_style.h_align.reset();
    kept_style.rotation = 0;
    kept_style.indent = 4;

    const std::pair<const char*, const CellFormat*> cells[] = {
        {"A1", &a1}, {"A2", &a2}, {"A3", &a3}, {"A4", &a4}};
    const auto expect_kept = [&](const Workbook& wb, const std::string& when) {
        ASSERT_EQ(wb.sheets.size(), 1u) << when;
        const Sheet& s = wb.sheets[0];
        for (const auto& [a1_ref, want] : cells) {
            const Cell* cell = s.cell(*sheet_model::coord::Coord::parse_a1(a1_ref));
            ASSERT_NE(cell, nullptr) << when << " " << a1_ref;
            expect_same_format(*want, *cell->format, when + " " + a1_ref);
        }
        const auto style = wb.styles.find("Kept style");
        ASSERT_NE(style, wb.styles.end()) << when;
        expect_same_format(kept_style, style->second.format, when + " named style");
        EXPECT_EQ(style->second.applies,
                  (sheet_model::style::StyleApplies{true, true, true, false, true}))
            << when;
        ASSERT_EQ(s.tables.size(), 1u) << when;
        const sheet_model::Table& t = s.tables[0];
        EXPECT_EQ(t.style_name, "TableStyleLight9") << when << " table style";
        EXPECT_TRUE(t.first_column) << when << " first column";
        EXPECT_TRUE(t.last_column) << when << " last column";
        EXPECT_FALSE(t.banded_rows) << when << " row stripes";
        EXPECT_TRUE(t.banded_columns) << when << " column stripes";
    };

    auto opened = read::read_memory(kept_formatting_package());
    ASSERT_TRUE(opened) << opened.error().display();
    expect_kept(*opened, "opened");

    Workbook saved = round_trip(*opened);
    expect_kept(saved, "saved");

    // An edit elsewhere changes nothing of it.
    saved.sheets[0].set_value(*sheet_model::coord::Coord::parse_a1("B7"), CellValue::number(7));
    saved.sheets[0].set_value(*sheet_model::coord::Coord::parse_a1("D2"), CellValue::number(5));
    const Workbook edited = round_trip(saved);
    expect_kept(edited, "edited and saved");
    EXPECT_EQ(edited.sheets[0].value(*sheet_model::coord::Coord::parse_a1("B7")),
              CellValue::number(7));
}

// A workbook as other programs write it: cells without a style index that
// mean the first cell format (Arial 10, centred vertically), texts and a
// note with line breaks written as CR LF, a rich inline string, and a table
// whose column names differ from what its header cells would give, with an
// extension of another program. It reads as it shows, and a save keeps it.
std::string other_program_package() {
    using read::testing::Package;
    using read::testing::REL_TYPE;
    const std::string main = read::testing::NS_MAIN;
    const std::string styles =
        "<styleSheet xmlns=\"" + main + "\"><fonts count=\"2\"><font><sz val=\"10\"/>" +
        R"(<name val="Arial"/></font><font><b/><sz val="10"/><name val="Arial"/></font></fonts>)"
        R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
        R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
        R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"><alignment vertical="center"/></xf></cellStyleXfs>)"
        R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"><alignment vertical="center"/></xf>)"
        R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"><alignment vertical="center"/></xf></cellXfs>)"
        R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
    const std::string strings = "<sst xmlns=\"" + main +
                                "\" count=\"4\" uniqueCount=\"4\"><si><t>Region</t></si>"
                                "<si><t xml:space=\"preserve\"> Sales </t></si>"
                                "<si><t>two\r\nlines</t></si><si><t>kept_x000D_cr&#13;</t></si></sst>";
    const std::string rows =
        R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="C1"><v>2024</v></c>)"
        R"(<c r="D1" t="inlineStr"><is><t>Notes</t></is></c></row>)"
        R"(<row r="2"><c r="A2"><v>5</v></c><c r="B2" s="0" t="s"><v>0</v></c><c r="C2" t="s"><v>2</v></c>)"
        "<c r=\"D2\" t=\"inlineStr\"><is><r><t>x\r\n</t></r><r><rPr><b/><sz val=\"10\"/>"
        "<rFont val=\"Arial\"/></rPr><t>y</t></r></is></c><c r=\"E2\" s=\"1\"><v>6</v></c></row>"
        R"(<row r="3"><c r="A3" t="s"><v>3</v></c><c r="D3" t="inlineStr"><is><t>a)"
        "\rb</t></is></c></row>";
    Package p = Package::standard(
        {{"Data", read::testing::sheet_xml(
                      rows, R"(<tableParts count="1"><tablePart r:id="rId2"/></tableParts>)")}});
    p.add("xl/styles.xml", styles);
    p.add("xl/sharedStrings.xml", strings);
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          std::string(read::testing::DECL) + "<Relationships xmlns=\"" + read::testing::NS_PKG_REL +
              "\"><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "comments\" Target=\"../comments1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
              REL_TYPE + "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    p.add("xl/comments1.xml", "<comments xmlns=\"" + main +
                                  "\"><authors><author>Ann</author></authors><commentList>"
                                  "<comment ref=\"A2\" authorId=\"0\"><text><r><t>line one\r\n"
                                  "line two</t></r></text></comment></commentList></comments>");
    p.add("xl/tables/table1.xml",
          "<table xmlns=\"" + main +
              R"(" id="1" name="Sales" displayName="Sales" ref="A1:D3"><autoFilter ref="A1:D3"/>)"
              R"(<tableColumns count="4"><tableColumn id="1" name=" Sales "/><tableColumn id="2" name="Region"/>)"
              R"(<tableColumn id="3" name="2024"/><tableColumn id="4" name="Notes"/></tableColumns>)"
              R"(<tableStyleInfo name="TableStyleMedium2" showRowStripes="1"/><extLst>)"
              R"(<ext uri="{504A1905}" xmlns:x14="http://example.com/2009/9/main">)"
              R"(<x14:table altText="Sales by month"/></ext></extLst></table>)");
    return p.zip();
}

// Rows as tall as the format allows, 409.5 points, and just below, read
// from a file come back from a save as they were written, each row and the
// sheet's default.
TEST_F(RoundTrip, TheTallestRowHeightsAreKeptAsWritten) {
    const std::string rows =
        R"(<row r="1" ht="409.5" customHeight="1"><c r="A1"><v>1</v></c></row>)"
        R"(<row r="2" ht="409.25" customHeight="1"/>)"
        R"(<row r="3" ht="409" customHeight="1"/>)";
    const std::string format = R"(<sheetFormatPr defaultRowHeight="409.5"/>)";
    auto opened = read::read_memory(
        read::testing::Package::standard({{"S", read::testing::sheet_xml(rows, "", format)}})
            .zip());
    ASSERT_TRUE(opened) << opened.error().display();
    const auto check = [](const Workbook& wb, const std::string& when) {
        const Sheet& s = wb.sheets[0];
        for (const auto& [row, height] :
             {std::pair{0u, 409.5f}, std::pair{1u, 409.25f}, std::pair{2u, 409.0f}}) {
            const float* got = s.row_heights.find(row);
            ASSERT_NE(got, nullptr) << when << " row " << row;
            EXPECT_EQ(*got, height) << when << " row " << row;
        }
        EXPECT_EQ(s.default_row_height, 409.5f) << when;
    };
    check(*opened, "opened");
    check(round_trip(*opened), "saved");
    const std::string part =
        write::worksheet_xml(opened->sheets[0], write::SharedStrings::build(opened->sheets),
                             write::Styles::build(*opened), false, 0);
    EXPECT_NE(part.find(R"(<row r="1" ht="409.5" customHeight="1">)"), std::string::npos) << part;
    EXPECT_NE(part.find(R"(defaultRowHeight="409.5")"), std::string::npos) << part;
}

TEST_F(RoundTrip, FileFromAnotherProgramReadsAsItShowsAndSavesSo) {
    using sheet_model::format::VAlign;
    CellFormat first;  // the file's first cell format
    first.font = "Arial";
    first.size = 10;
    first.v_align = VAlign::Center;
    CellFormat bold = first;
    bold.bold = true;
    const auto check = [&](const Workbook& wb, const std::string& when) {
        ASSERT_EQ(wb.sheets.size(), 1u) << when;
        const Sheet& s = wb.sheets[0];
        const auto cell = [&](const char* a1) {
            return s.cell(*sheet_model::coord::Coord::parse_a1(a1));
        };
        for (const char* a1 : {"A1", "C1", "D1", "A2", "B2", "C2", "D2", "A3", "D3"}) {
            ASSERT_NE(cell(a1), nullptr) << when << " " << a1;
            EXPECT_EQ(*cell(a1)->format, first) << when << " " << a1;
        }
        EXPECT_EQ(*cell("E2")->format, bold) << when;
        EXPECT_EQ(cell("B1"), nullptr) << when;
        EXPECT_EQ(cell("C2")->value, CellValue::text("two\nlines")) << when;
        EXPECT_EQ(cell("A3")->value, CellValue::text("kept\rcr\r")) << when;
        EXPECT_EQ(cell("D3")->value, CellValue::text("a\nb")) << when;
        EXPECT_EQ(cell("D2")->value, CellValue::text("x\ny")) << when;
        ASSERT_EQ(cell("D2")->runs.size(), 2u) << when;
        EXPECT_TRUE(cell("D2")->runs[1].bold) << when;
        const auto* note = s.note(*sheet_model::coord::Coord::parse_a1("A2"));
        ASSERT_NE(note, nullptr) << when;
        EXPECT_EQ(note->text, "line one\nline two") << when;
        ASSERT_EQ(s.tables.size(), 1u) << when;
        EXPECT_EQ(s.tables[0].name, "Sales") << when;
        EXPECT_TRUE(s.tables[0].banded_rows) << when;
        EXPECT_EQ(s.table_column_names(s.tables[0]),
                  (std::vector<std::string>{" Sales ", "Region", "2024", "Notes"}))
            << when;
    };
    auto opened = read::read_memory(other_program_package());
    ASSERT_TRUE(opened) << opened.error().display();
    check(*opened, "opened");
    const Workbook saved = round_trip(*opened);
    check(saved, "saved");

    // A header typed here names its column as header cells do.
    Workbook typed = saved;
    typed.sheets[0].set_value(*sheet_model::coord::Coord::parse_a1("B1"),
                              CellValue::text(" Area "));
    const Workbook retyped = round_trip(typed);
    EXPECT_EQ(retyped.sheets[0].table_column_names(retyped.sheets[0].tables[0]),
              (std::vector<std::string>{" Sales ", "Area", "2024", "Notes"}));
}

// A table whose columns a file names by texts longer than any program
// accepts for a name: the header cells name the columns, and neither the
// read nor the save carries the file's texts.
TEST_F(RoundTrip, TableColumnNamesLongerThanANameMayBe) {
    constexpr uint32_t WIDTH = 64;
    std::string headers, columns;
    std::vector<std::string> expected;
    for (uint32_t c = 0; c < WIDTH; ++c) {
        const std::string a1 = sheet_model::coord::col_to_letters(c) + "1";
        expected.push_back("H" + std::to_string(c));
        headers += "<c r=\"" + a1 + "\" t=\"inlineStr\"><is><t>" + expected.back() + "</t></is></c>";
        columns += "<tableColumn id=\"" + std::to_string(c + 1) + "\" name=\"" +
                   std::to_string(c) + std::string(60000, 'x') + "\"/>";
    }
    const std::string ref = "A1:" + sheet_model::coord::col_to_letters(WIDTH - 1) + "2";
    read::testing::Package p = read::testing::Package::standard(
        {{"Data", read::testing::sheet_xml("<row r=\"1\">" + headers + "</row>",
                                           R"(<tableParts count="1"><tablePart r:id="rId1"/></tableParts>)")}});
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          std::string(read::testing::DECL) + "<Relationships xmlns=\"" + read::testing::NS_PKG_REL +
              "\"><Relationship Id=\"rId1\" Type=\"" + read::testing::REL_TYPE +
              "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    p.add("xl/tables/table1.xml", "<table xmlns=\"" + std::string(read::testing::NS_MAIN) +
                                      "\" id=\"1\" name=\"T\" ref=\"" + ref +
                                      "\"><tableColumns count=\"" + std::to_string(WIDTH) + "\">" +
                                      columns + "</tableColumns></table>");
    auto opened = read::read_memory(p.zip());
    ASSERT_TRUE(opened) << opened.error().display();
    const Sheet& s = opened->sheets[0];
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_TRUE(s.tables[0].column_names.empty());
    EXPECT_EQ(s.table_column_names(s.tables[0]), expected);
    const Workbook saved = round_trip(*opened);
    EXPECT_EQ(saved.sheets[0].table_column_names(saved.sheets[0].tables[0]), expected);
    EXPECT_LT(fs::file_size(dir_ / "first.xlsx"), 64u << 10);
}

// A workbook of one sheet "Styled" whose cells A1, A2, ... hold `value`
// under the cell formats 0, 1, ... of the given styles part.
std::string styled_package(const std::string& styles, size_t cells, double value) {
    std::string rows;
    for (size_t i = 0; i < cells; ++i) {
        const std::string r = std::to_string(i + 1);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"" + std::to_string(i) + "\"><v>" +
                std::to_string(value) + "</v></c></row>";
    }
    auto p = read::testing::Package::standard({{"Styled", read::testing::sheet_xml(rows)}});
    p.add("xl/styles.xml", std::string(read::testing::DECL) + "<styleSheet xmlns=\"" +
                               read::testing::NS_MAIN + "\">" + styles + "</styleSheet>");
    return p.zip();
}

// The code as a styles part's attribute holds it.
std::string escaped_quotes(std::string_view code) {
    std::string out;
    for (const char c : code) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

// The built-in currency formats each read as their own code, show a
// negative amount in parentheses (in red where the code says so) and are
// saved with that code. Another program states the default bottom alignment
// on every format: that is no alignment, and none is saved.
TEST_F(RoundTrip, BuiltInCurrencyFormatsKeepTheirOwnCodes) {
    struct Case {
        int id;
        std::string code;
        std::string shown;
        std::optional<Rgb> colour;
    };
    const Rgb red{0xFF, 0, 0};
    const Case cases[] = {
        {5, R"("$"#,##0_);("$"#,##0))", "($1,235)", std::nullopt},
        {6, R"("$"#,##0_);[Red]("$"#,##0))", "($1,235)", red},
        {7, R"("$"#,##0.00_);("$"#,##0.00))", "($1,234.50)", std::nullopt},
        {8, R"("$"#,##0.00_);[Red]("$"#,##0.00))", "($1,234.50)", red},
    };
    std::string xfs;
    for (const auto& c : cases) {
        xfs +=
            "<xf numFmtId=\"" + std::to_string(c.id) +
            "\" applyNumberFormat=\"1\" applyAlignment=\"1\"><alignment vertical=\"bottom\"/></xf>";
    }
    const double value = -1234.5;
    auto opened = read::read_memory(
        styled_package("<cellXfs count=\"4\">" + xfs + "</cellXfs>", std::size(cases), value));
    ASSERT_TRUE(opened) << opened.error().display();
    const std::string part = write::Styles::build(*opened).to_xml();
    EXPECT_EQ(part.find("vertical="), std::string::npos) << part;
    EXPECT_EQ(part.find("applyAlignment"), part.rfind("applyAlignment")) << "Normal's alone";
    const Workbook saved = round_trip(*opened);
    ASSERT_EQ(saved.sheets.size(), 1u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("built-in format " + std::to_string(c.id));
        const Coord at{static_cast<uint32_t>(i), 0};
        CellFormat want;
        want.number_format = NumberFormat::Custom{c.code};
        EXPECT_EQ(*opened->sheets[0].cell(at)->format, want);
        const auto [shown, colour] = sheet_model::numfmt::format_value(c.code, value);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(colour, c.colour);
        EXPECT_NE(part.find("formatCode=\"" + escaped_quotes(c.code) + "\""), std::string::npos);
        EXPECT_EQ(*saved.sheets[0].cell(at)->format, want);
    }
}

// Edges without a colour (none given, "auto", or the system foreground of
// the indexed palette) are automatic and are saved without one; an edge
// coloured the grey automatic edges are drawn in keeps that colour.
TEST_F(RoundTrip, AutomaticBorderEdgesAreSavedWithoutAColour) {
    using sheet_model::format::BorderStyle;
    using sheet_model::format::Edge;
    const std::string styles =
        R"(<borders count="2"><border/><border><left style="thin"/>)"
        R"(<right style="thin"><color rgb="FF444A55"/></right>)"
        R"(<top style="dashed"><color indexed="64"/></top>)"
        R"(<bottom style="medium"><color auto="1"/></bottom><diagonal/></border></borders>)"
        R"(<cellXfs count="2"><xf/><xf borderId="1" applyBorder="1"/></cellXfs>)";
    auto opened = read::read_memory(styled_package(styles, 2, 1));
    ASSERT_TRUE(opened) << opened.error().display();
    const auto& b = opened->sheets[0].cell({1, 0})->format->borders;
    EXPECT_EQ(b.left, Edge(std::pair{BorderStyle::Thin, std::nullopt}));
    EXPECT_EQ(b.right, Edge(std::pair{BorderStyle::Thin, Rgb{0x44, 0x4A, 0x55}}));
    EXPECT_EQ(b.top, Edge(std::pair{BorderStyle::Dashed, std::nullopt}));
    EXPECT_EQ(b.bottom, Edge(std::pair{BorderStyle::Medium, std::nullopt}));
    EXPECT_NE(write::Styles::build(*opened).to_xml().find(
                  R"(<border><left style="thin"/><right style="thin"><color rgb="FF444A55"/>)"
                  R"(</right><top style="dashed"/><bottom style="medium"/><diagonal/></border>)"),
              std::string::npos);
    expect_same_workbook(*opened, round_trip(*opened));
}

// Named styles a file names in its own language, with their built-in ids,
// come back from a save whether or not a cell uses them; the file's Normal
// under its own name is saved as the one Normal.
TEST_F(RoundTrip, NamedStylesUnderLocalNamesAreKept) {
    const std::string styles =
        R"(<fonts count="2"><font><sz val="10"/><name val="Arial"/></font><font><b/></font></fonts>)"
        R"(<fills count="3"><fill/><fill/><fill><patternFill patternType="solid">)"
        R"(<fgColor rgb="FFDDEBF7"/></patternFill></fill></fills>)"
        R"(<cellStyleXfs count="4"><xf/><xf fontId="1" applyFont="1"/>)"
        R"(<xf fillId="2" applyFill="1"/><xf numFmtId="43" applyNumberFormat="1"/></cellStyleXfs>)"
        R"(<cellXfs count="2"><xf xfId="0"/><xf fillId="2" xfId="2"/></cellXfs>)"
        R"(<cellStyles count="5"><cellStyle name="Standard" xfId="0" builtinId="0"/>)"
        R"(<cellStyle name="Gut" xfId="1" builtinId="26"/>)"
        R"(<cellStyle name="20% - Cor1" xfId="2" builtinId="30"/>)"
        R"(<cellStyle name="千位分隔" xfId="3" builtinId="3"/>)"
        R"(<cellStyle name="Eigene" xfId="1"/></cellStyles>)";
    auto opened = read::read_memory(styled_package(styles, 2, 1));
    ASSERT_TRUE(opened) << opened.error().display();
    const std::pair<const char*, std::optional<uint32_t>> kept[] = {{"Standard", 0},
                                                                    {"Gut", 26},
                                                                    {"20% - Cor1", 30},
                                                                    {"千位分隔", 3},
                                                                    {"Eigene", std::nullopt}};
    for (const auto& [name, id] : kept) {
        const auto it = opened->styles.find(name);
        ASSERT_NE(it, opened->styles.end()) << name;
        EXPECT_EQ(it->second.builtin_id, id) << name;
    }
    const std::string part = write::Styles::build(*opened).to_xml();
    EXPECT_NE(part.find(R"(<cellStyle name="Standard" xfId="0" builtinId="0"/>)"),
              std::string::npos)
        << part;
    EXPECT_EQ(part.find(R"(builtinId="0")"), part.rfind(R"(builtinId="0")")) << part;
    const Workbook saved = round_trip(*opened);
    expect_same_workbook(*opened, saved);
    EXPECT_EQ(saved.sheets[0].cell({1, 0})->format->style, "20% - Cor1");
}

TEST_F(RoundTrip, EveryFixture) {
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator("fixtures")) {
        if (entry.path().extension() != ".xlsx") continue;
        ++seen;
        SCOPED_TRACE(entry.path().string());
        auto wb = read::read(entry.path());
        ASSERT_TRUE(wb) << wb.error().display();
        expect_same_workbook(*wb, round_trip(*wb));
    }
    EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace xlsx_core
