// Packages the writer saves, opened by other programs: every part passes
// xmllint, and openpyxl reads back what the workbook holds
// (tests/check_openpyxl.py holds its side of the checks).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/sample_workbook.hpp"

namespace xlsx_core::write {
namespace {

namespace fs = std::filesystem;
using sample::sample_workbook;
using sheet_model::Workbook;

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

// Every text the model can hold, in every place a part writes one, made of
// what XML cannot carry as it is: control characters, the five specials,
// bytes that are not UTF-8, a non-character and a literal escape form.
Workbook hostile_workbook() {
    using sheet_model::ColumnFilter;
    using sheet_model::Note;
    using sheet_model::Table;
    using sheet_model::format::CellFormat;
    using sheet_model::format::NumberFormat;
    using sheet_model::format::TextRun;
    using sheet_model::value::CellValue;
    static constexpr char RAW[] = "a\x01<&\"'>\x00\x1F\r\n\t\xFF\xEF\xBF\xBF_x0041_]]>";
    const std::string nasty(RAW, sizeof RAW - 1);

    Workbook wb;
    sheet_model::Sheet& s = wb.sheets[0];
    s.name = nasty;
    CellFormat f;
    f.font = nasty;
    f.number_format = NumberFormat::Custom{nasty};
    f.style = nasty;
    wb.styles[nasty] = sheet_model::style::CellStyle{nasty, f, std::nullopt, {}};
    s.set_value({0, 0}, CellValue::text(nasty));  // header, so a column name
    s.set_format({0, 0}, f);
    s.set_value({1, 0}, CellValue::text(nasty));  // a visible filter value
    TextRun run;
    run.text = nasty;
    run.font = nasty;
    s.set_value_rich({1, 1}, CellValue::text(nasty), {run});
    s.set_value({2, 0}, CellValue::error(nasty));
    s.set_value({2, 1}, CellValue::formula(nasty, CellValue::text(nasty)));
    s.set_value({3, 0}, CellValue::text(nasty));  // a totals label
    s.set_note({0, 0}, Note{nasty, nasty});
    Table t;
    t.name = nasty;
    t.start = {0, 0};
    t.end = {3, 1};
    t.header_row = t.totals_row = true;
    t.filters[0] = ColumnFilter{};
    s.tables.push_back(t);
    wb.names["N"] = sheet_model::NamedRange{nasty, 0, {0, 0}, {1, 1}};
    return wb;
}

TEST_F(Interop, EveryPartIsWellFormed) {
    const std::pair<const char*, Workbook> workbooks[] = {{"sample", sample_workbook()},
                                                          {"hostile", hostile_workbook()}};
    for (const auto& [label, wb] : workbooks) {
        const auto strings = SharedStrings::build(wb.sheets);
        const auto styles = Styles::build(wb);
        std::string files;
        for (const auto& entry : package_entries(wb, strings, styles)) {
            std::string name = std::string(label) + "_" + entry.name;
            for (char& c : name) {
                if (c == '/') c = '_';
            }
            const fs::path file = dir_ / name;
            std::ofstream(file, std::ios::binary) << entry.text();
            files += " '" + file.string() + "'";
        }
        const auto [status, output] = run("xmllint --noout" + files);
        EXPECT_EQ(status, 0) << label << "\n" << output;
        EXPECT_EQ(output, "") << label;
    }
}

TEST_F(Interop, OpenpyxlReadsWhatWasWritten) {
    const fs::path path = dir_ / "interop.xlsx";
    ASSERT_TRUE(write_package(sample_workbook(), path));
    const auto [status, output] =
        run(python() + " tests/check_openpyxl.py '" + path.string() + "'");
    EXPECT_EQ(status, 0) << output;
}

// Another program reads every run at the size and in the family Ledgra
// draws it in: its own where it names them, its cell's where it does not.
// openpyxl here keeps a cell's value as plain text, so the runs are read
// with its own model of a shared-string entry.
TEST_F(Interop, OpenpyxlReadsTheSizeAndFamilyOfEveryRun) {
    using sheet_model::Cell;
    using sheet_model::format::CellFormat;
    using sheet_model::format::TextRun;
    using sheet_model::value::CellValue;
    const auto rich = [](const CellFormat& f, std::vector<TextRun> runs) {
        Cell cell;
        std::string text;
        for (const TextRun& r : runs) text += r.text;
        cell.value = CellValue::text(text);
        cell.format = f;
        cell.runs = std::move(runs);
        return cell;
    };
    // A run of the text, bold or not, naming a size and a family or not.
    const auto text_run = [](const char* text, bool bold, std::optional<uint8_t> size = {},
                             std::optional<std::string> font = {}) {
        TextRun r;
        r.text = text;
        r.bold = bold;
        r.size = size;
        r.font = std::move(font);
        return r;
    };
    CellFormat dejavu20;
    dejavu20.font = "DejaVu Sans";
    dejavu20.size = 20;
    dejavu20.bold = true;
    CellFormat serif16;
    serif16.font = "Liberation Serif";
    serif16.size = 16;
    TextRun blue = text_run("Calibri 16 blue", false, 16, "Calibri");
    blue.color = sheet_model::format::Rgb{0, 0, 255};
    Workbook wb;
    wb.sheets[0].set(
        {0, 0}, rich(dejavu20, {text_run("Budget ", true), text_run("(in USD, 11 pt)", true, 11)}));
    wb.sheets[0].set({1, 0}, rich(serif16, {text_run("Serif ", false), blue}));
    wb.sheets[0].set({2, 0}, rich({}, {text_run("bold", true), text_run(" plain", false)}));
    const fs::path path = dir_ / "runs.xlsx";
    ASSERT_TRUE(write_package(wb, path));
    const fs::path script = dir_ / "runs.py";
    std::ofstream(script) << R"(import sys, zipfile
from openpyxl import load_workbook
from openpyxl.cell.text import Text
from openpyxl.xml.functions import fromstring
path = sys.argv[1]
sheet = load_workbook(path).active
entries = [Text.from_tree(si) for si in fromstring(zipfile.ZipFile(path).read("xl/sharedStrings.xml"))]
by_text = {t.content: t for t in entries}
for ref in ("A1", "A2", "A3"):
    runs = by_text[sheet[ref].value].r
    print(ref, " | ".join("%s: %s %g%s" % (r.t, r.rPr.rFont, r.rPr.sz, " bold" if r.rPr.b else "")
                          for r in runs))
)";
    const auto [status, output] =
        run(python() + " '" + script.string() + "' '" + path.string() + "'");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output,
              "A1 Budget : DejaVu Sans 20 bold | (in USD, 11 pt): DejaVu Sans 11 bold\n"
              "A2 Serif : Liberation Serif 16 | Calibri 16 blue: Calibri 16\n"
              "A3 bold: Calibri 11 bold |  plain: Calibri 11\n");
}

// Another program reads an array formula back as one, over its range.
TEST_F(Interop, OpenpyxlSeesArrayFormulas) {
    using sheet_model::value::CellValue;
    Workbook wb;
    for (uint32_t r = 0; r < 3; ++r) wb.sheets[0].set_value({r, 0}, CellValue::number(r + 1));
    wb.sheets[0].set_value({0, 1}, CellValue::array_formula("A1:A3*2", 3, 1, CellValue::number(2)));
    const fs::path path = dir_ / "array.xlsx";
    ASSERT_TRUE(write_package(wb, path));
    const auto [status, output] =
        run(python() +
            " -c \"import openpyxl,sys; ws = openpyxl.load_workbook(sys.argv[1]).active; "
            "print(ws['B1'].value, ws.formula_attributes.get('B1'))\" '" +
            path.string() + "'");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "=A1:A3*2 {'t': 'array', 'ref': 'B1:B3'}\n");
}

}  // namespace
}  // namespace xlsx_core::write
