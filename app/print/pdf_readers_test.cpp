// Printed files read back by real PDF tools: qpdf checks the structure,
// pdftotext gives back the texts page by page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/print.hpp"

namespace app::print {
namespace {

using sheet_model::Sheet;
using sheet_model::format::CellFormat;
using sheet_model::format::Rgb;
using sheet_model::value::CellValue;

// The name must differ between files that are needed together, as a second write replaces the
// first. The stream is a temporary that closes at the end of its statement, so the bytes are on
// file before a tool opens the path.
std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + "ledgra_print_" + name + ".pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

struct Run {
    // Stays -1 when the command could not be started, and is also -1 when it did not exit
    // normally, so no such case passes for success.
    int status = -1;
    std::string output;
};

// Runs a shell command, collecting its standard output and error.
Run run(const std::string& command) {
    Run out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    // Reads to the end before pclose(), since closing the pipe early could stop a command that is
    // still writing. Appending by length keeps the output whole even if it holds zero bytes.
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.output.append(buf, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

void expect_qpdf_accepts(const std::string& path) {
    const Run check = run("qpdf --check '" + path + "'");
    // Also fails when the tool is not installed: the shell then reports 127, and its message
    // appears in the printed output.
    EXPECT_EQ(check.status, 0) << path << ":\n" << check.output;
    EXPECT_THAT(check.output, testing::HasSubstr("No syntax or stream encoding errors found"));
}

std::string page_text(const std::string& path, size_t page) {
    const std::string n = std::to_string(page);
    // Pages count from 1 here. Equal -f and -l select a single page, and the final "-" sends the
    // text to standard output, where run() collects it.
    const Run text = run("pdftotext -enc UTF-8 -f " + n + " -l " + n + " '" + path + "' -");
    EXPECT_EQ(text.status, 0) << text.output;
    return text.output;
}

// One name can be the start of another, as r1c1 is of r1c10, so a search must include the blanks
// around it.
std::string cell_name(uint32_t row, uint32_t col) {
    return "r" + std::to_string(row) + "c" + std::to_string(col);
}

// A sheet that shows every kind of entry: fills, every border style, rich
// runs, alignment, number and formula cells, hidden rows and columns.
Sheet styled_sheet() {
    Sheet sheet("S");
    const auto fmt = [&](uint32_t r, uint32_t c, auto change) {
        // Starts from the cell's present format and stores it back whole, so a change leaves the
        // other settings as they were.
        CellFormat f = sheet.format({r, c});
        change(f);
        sheet.set_format({r, c}, f);
    };
    sheet.set_value({0, 0}, CellValue::text("Heading (total)"));
    fmt(0, 0, [](CellFormat& f) {
        f.bold = true;
        f.fill = Rgb{0xDD, 0xEE, 0xFF};
        f.h_align = sheet_model::format::HAlign::Center;
    });
    sheet.set_value({1, 0}, CellValue::number(1234.5));
    sheet.set_value({1, 1}, CellValue::formula("A2*2", CellValue::number(2469)));
    // The three runs together spell the cell's plain text, "H2O".
    std::vector<sheet_model::format::TextRun> runs(3);
    runs[0].text = "H";
    runs[1].text = "2";
    runs[1].script = sheet_model::format::ScriptPos::Subscript;
    runs[2].text = "O";
    runs[2].italic = runs[2].underline = true;
    sheet.set_value_rich({2, 0}, CellValue::text("H2O"), runs);
    using sheet_model::format::BorderStyle;
    // s is both the column and the style number, so six neighbouring cells each show one style on
    // their bottom edge.
    for (uint8_t s = 0; s < 6; ++s) {
        fmt(4, s, [&](CellFormat& f) {
            f.borders.bottom = {{static_cast<BorderStyle>(s), Rgb{0, 0, 0}}};
            f.strike = true;
        });
        sheet.set_value({4, s}, CellValue::text("edge"));
    }
    sheet.set_value({5, 0}, CellValue::text("hidden row"));
    // Row 5 and column 7 keep their stored cells and stay in the used range, so rendering has to
    // pass over entries that take no space.
    sheet.hidden_rows.insert(5);
    sheet.hidden_cols.insert(7);
    sheet.set_value({6, 7}, CellValue::text("hidden column"));
    return sheet;
}

TEST(PdfReaders, QpdfAcceptsEveryKindOfFile) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    Sheet grid("S");
    for (uint32_t r = 0; r < 120; ++r) {
        for (uint32_t c = 0; c < 14; ++c) grid.set_value({r, c}, CellValue::text(cell_name(r, c)));
    }
    // The cases run from a document without pages to several pages. The grid gives six pages on
    // A4, three row bands by two column bands, and two on Legal when fitted to the width.
    const Case cases[] = {
        {"no_pages", pdf::Pdf{}.to_bytes()},
        {"empty_sheet", render_pdf(Sheet("S"), {})},
        {"styled", render_pdf(styled_sheet(), {})},
        {"styled_fit_landscape",
         render_pdf(styled_sheet(), {.landscape = true, .fit_to_width = true})},
        {"grid_a4", render_pdf(grid, {.paper = 1})},
        {"grid_legal_fit", render_pdf(grid, {.fit_to_width = true, .paper = 2})},
    };
    for (const Case& c : cases) expect_qpdf_accepts(write_temp(c.name, c.bytes));
}

TEST(PdfReaders, TextsComeBackPageByPage) {
    // 100 rows x 14 columns on Letter: columns 0-10 and 11-13, rows 0-47,
    // 48-95 and 96-99, six pages across then down.
    Sheet sheet("S");
    for (uint32_t r = 0; r < 100; ++r) {
        for (uint32_t c = 0; c < 14; ++c) sheet.set_value({r, c}, CellValue::text(cell_name(r, c)));
    }
    // The same default options go to paginate() and render_pdf(), so these bands tell which cells
    // each page of the file must show.
    const Pagination pagination = paginate(sheet, {});
    ASSERT_EQ(pagination.page_count(), 6u);
    const std::string path = write_temp("pages", render_pdf(sheet, {}));
    expect_qpdf_accepts(path);
    for (size_t k = 0; k < pagination.page_count(); ++k) {
        const PrintPage page = pagination.page(k);
        // Words separated by blanks on both sides, whatever the layout.
        std::string text = " " + page_text(path, k + 1) + " ";
        // Line and page breaks become blanks, so a name at the end of a line or page is also found
        // with a blank on each side.
        for (char& ch : text) {
            if (ch == '\n' || ch == '\f') ch = ' ';
        }
        for (uint32_t r = 0; r < 100; ++r) {
            for (uint32_t c = 0; c < 14; ++c) {
                const bool on_page = r >= page.rows.first && r < page.rows.end &&
                                     c >= page.cols.first && c < page.cols.end;
                const std::string word = " " + cell_name(r, c) + " ";
                // Checks both ways: a cell's text must be on its own page and must be missing from
                // the other five.
                EXPECT_EQ(text.find(word) != std::string::npos, on_page)
                    << "page " << k + 1 << " " << cell_name(r, c);
            }
        }
    }
}

TEST(PdfReaders, AccentedAndWinAnsiCharactersComeBack) {
    Sheet sheet("S");
    const std::string texts[] = {
        "Café crème à la façon",
        "€ 5 – “quoted” … ‘single’ — • † ‡ ‰ ™",
        "Œuvre œ Š š Ž ž Ÿ ƒ ˆ ˜ ‹ › ‚ „",
        "ÀÉÎÕÜ ñ ß ø å æ ¿ ¡ © ® ° ± ² ½ ×",
    };
    for (uint32_t r = 0; r < std::size(texts); ++r)
        sheet.set_value({r, 0}, CellValue::text(texts[r]));
    // Characters WinAnsi lacks, and controls at 128 to 159, print as "?".
    sheet.set_value({4, 0}, CellValue::text("a中b\u0081c\u009dd"));
    const std::string path = write_temp("winansi", render_pdf(sheet, {}));
    expect_qpdf_accepts(path);
    const std::string text = page_text(path, 1);
    for (const std::string& t : texts) EXPECT_THAT(text, testing::HasSubstr(t));
    // The letters in between show that each character gives exactly one "?", though in UTF-8 the
    // first takes three bytes and the two controls two each.
    EXPECT_THAT(text, testing::HasSubstr("a?b?c?d"));
}

}  // namespace
}  // namespace app::print
