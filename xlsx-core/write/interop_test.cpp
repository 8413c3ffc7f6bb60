// Packages the writer saves, opened by other programs: every part passes
// xmllint, and openpyxl reads back what the workbook holds
// (tests/check_openpyxl.py holds its side of the checks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

namespace fs = std::filesystem;
using sheet_model::ColumnFilter;
using sheet_model::Note;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::Workbook;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::NumberFormat;
using sheet_model::format::Rgb;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

Workbook interop_workbook() {
    Workbook wb;
    Sheet& s = wb.sheets[0];
    s.name = "Data";
    s.set_value({0, 0}, CellValue::text("Name"));
    s.set_value({0, 1}, CellValue::text("Amount"));
    s.set_value({0, 2}, CellValue::text("Date"));
    CellFormat header_fill;
    header_fill.fill = Rgb{255, 255, 0};
    s.set_format({0, 0}, header_fill);
    CellFormat bordered;
    bordered.borders.top = {{BorderStyle::Thin, Rgb{0, 0, 255}}};
    bordered.borders.bottom = {{BorderStyle::Double, Rgb{0x11, 0x22, 0x33}}};
    s.set_format({0, 1}, bordered);
    CellFormat centred;
    centred.h_align = HAlign::Center;
    centred.wrap = true;
    s.set_format({0, 2}, centred);

    CellFormat loud;
    loud.font = "Arial";
    loud.size = 12;
    loud.bold = loud.italic = loud.underline = true;
    loud.font_color = Rgb{255, 0, 0};
    s.set_value({1, 0}, CellValue::text("Alpha & <Beta>"));
    s.set_format({1, 0}, loud);
    CellFormat money;
    money.number_format = NumberFormat::Number{true, 2};
    s.set_value({1, 1}, CellValue::number(1234.5));
    s.set_format({1, 1}, money);
    CellFormat date;
    date.number_format = NumberFormat::ShortDate{};
    s.set_value({1, 2}, CellValue::number(45000));
    s.set_format({1, 2}, date);

    TextRun rich;
    rich.text = "Rich";
    rich.bold = true;
    TextRun rest;
    rest.text = " text";
    rest.color = Rgb{0, 128, 0};
    s.set_value_rich({2, 0}, CellValue::text("Rich text"), {rich, rest});
    s.set_value({2, 1}, CellValue::formula("SUM(B2:B2)", CellValue::number(1234.5)));
    s.set_value({2, 2}, CellValue::boolean(true));
    s.set_value({3, 0}, CellValue::error("#N/A"));
    s.set_value({3, 1}, CellValue::formula("A1&\"!\"", CellValue::text("Name!")));
    CellFormat percent;
    percent.number_format = NumberFormat::Percent{2};
    s.set_value({3, 2}, CellValue::number(-0.000001));
    s.set_format({3, 2}, percent);
    s.set_value({4, 0}, CellValue::text("line one\nline two"));

    s.add_merge({{0, 3}, {1, 4}});
    s.add_merge({{6, 6}, {8, 7}});
    s.frozen_rows = 1;
    s.frozen_cols = 1;
    s.tab_color = Rgb{0, 0xB0, 0x50};
    s.col_widths[1] = 15;
    s.hidden_cols = {5};
    s.row_heights[6] = 30;
    s.hidden_rows = {7};
    s.set_note({1, 0}, Note{"Ann", "Check <this>"});
    s.set_note({2, 1}, Note{"", "Second"});

    Table t;
    t.name = "Sales";
    t.start = {0, 0};
    t.end = {4, 2};
    t.header_row = true;
    t.banded_rows = true;
    t.filters[0] = ColumnFilter{{"Alpha & <Beta>", "line one\nline two"}};
    s.tables.push_back(t);
    s.apply_filters();

    Sheet q1("2024 Q1");
    q1.set_value({0, 0}, CellValue::number(42));
    q1.set_value({0, 1}, CellValue::text(std::string("bell\x07 _x0041_ \xFF", 15)));
    wb.sheets.push_back(q1);
    Sheet hidden("Hidden");
    hidden.hidden = true;
    wb.sheets.push_back(hidden);
    wb.active_index = 1;
    EXPECT_TRUE(wb.define_name("Total", 0, {1, 1}, {2, 1}));
    EXPECT_TRUE(wb.define_name("First", 1, {0, 0}, {0, 0}));
    return wb;
}

// Runs a shell command; its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The Debian interpreter carries the packaged openpyxl even where another
// python3 comes first on the path.
std::string python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

class Interop : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ledgra-interop-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(Interop, EveryPartIsWellFormed) {
    const Workbook wb = interop_workbook();
    const auto strings = SharedStrings::build(wb.sheets);
    const auto styles = Styles::build(wb);
    std::string files;
    for (const auto& entry : package_entries(wb, strings, styles)) {
        std::string name = entry.name;
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << entry.text();
        files += " '" + file.string() + "'";
    }
    const auto [status, output] = run("xmllint --noout" + files);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

TEST_F(Interop, OpenpyxlReadsWhatWasWritten) {
    const fs::path path = dir_ / "interop.xlsx";
    ASSERT_TRUE(write_package(interop_workbook(), path));
    const auto [status, output] =
        run(python() + " tests/check_openpyxl.py '" + path.string() + "'");
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace xlsx_core::write
