/*
 * Checks page rendering by comparing the PDF content it writes, character for character, so the
 * order of drawing is tested along with positions, colours and widths. The table tests build a new
 * sheet for each case, render a small band of it and compare the content string. Other tests cover
 * the split into text runs, hidden rows and columns, a huge used range and the bytes of a whole
 * file. Expected heights count up from the bottom of a 792-point page, as PDF does, while the
 * renderer counts down from the top.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/pdf_test_file.hpp"
#include "app/print.hpp"

namespace app::print {
namespace {

using sheet_model::Coord;
using sheet_model::Sheet;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::HAlign;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;
using sheet_model::format::TextRun;
using sheet_model::value::CellValue;

// The default options give a portrait page of 612 x 792 points, which the expected coordinates
// below depend on.
constexpr PrintOptions kLetter{};
constexpr Rgb kBlack{0, 0, 0};

// Default cells are 48.0075 x 15 points; at scale 1 cell A1 spans
// x 36..84.0075 and y 36..51 from the page's top-left corner.
const std::string kGrey = "0.067 0.067 0.067 rg\n";

// Builds a run with default formatting; the optional callback then changes what a case needs. An
// empty callback is skipped, since calling one would throw.
TextRun text_run(std::string text, const std::function<void(TextRun&)>& change = {}) {
    TextRun run;
    run.text = std::move(text);
    if (change) change(run);
    return run;
}

// Reads the cell's format, changes it and writes it back, so several calls on one cell add up
// instead of replacing each other.
void set_format(Sheet& sheet, Coord at, const std::function<void(CellFormat&)>& change) {
    CellFormat format = sheet.format(at);
    change(format);
    sheet.set_format(at, format);
}

// In a default row, 11-point text starts (15 - 11) / 2 = 2 points below the cell's top. Its
// baseline is one font size lower, 36 + 2 + 11 = 49 from the top of the page, which is written as
// 792 - 49 = 743.
TEST(RenderPage, CellTextPlacement) {
    struct Case {
        const char* name;
        std::function<void(Sheet&)> setup;
        float scale;
        std::string content;
    };
    const auto currency = [](CellFormat& f) {
        f.number_format = sheet_model::format::NumberFormat::Currency{2};
    };
    const Case cases[] = {
        {"a number ignores its format and ends 2 points before the right edge",
         [&](Sheet& s) {
             // Six characters at 5.5 points make 33, so the text starts at 84.0075 - 33 - 2 =
             // 49.01. A currency text with a symbol or a second decimal would be longer and start
             // elsewhere.
             s.set_value({0, 0}, CellValue::number(1234.5));
             set_format(s, {0, 0}, currency);
         },
         1, kGrey + "BT /F1 11.00 Tf 49.01 743.00 Td (1234.5) Tj ET\n"},
        {"a formula's number result prints the same way",
         [](Sheet& s) {
             // The stored result decides the alignment and the text; the formula itself does not
             // show.
             s.set_value({0, 0}, CellValue::formula("A2*2", CellValue::number(1234.5)));
         },
         1, kGrey + "BT /F1 11.00 Tf 49.01 743.00 Td (1234.5) Tj ET\n"},
        {"a formula's text result starts 2 points in",
         [](Sheet& s) {
             // A text result gives no number, so the general alignment puts it on the left at 36 +
             // 2 = 38.
             s.set_value({0, 0}, CellValue::formula("B1", CellValue::text("abc")));
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (abc) Tj ET\n"},
        {"booleans print TRUE or FALSE, left-aligned",
         [](Sheet& s) {
             s.set_value({0, 0}, CellValue::boolean(true));
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (TRUE) Tj ET\n"},
        {"errors print as stored",
         [](Sheet& s) {
             s.set_value({0, 0}, CellValue::error("#DIV/0!"));
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (#DIV/0!) Tj ET\n"},
        {"a centred text wider than its cell starts 2 points in",
         [](Sheet& s) {
             // 21 characters are taken as 115.5 points. Half the spare room would be negative, so
             // the 2-point inset takes over.
             s.set_value({0, 0}, CellValue::text("a rather long heading"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.h_align = HAlign::Center; });
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (a rather long heading) Tj ET\n"},
        {"a short centred text",
         [](Sheet& s) {
             // The text is 11 points wide, which leaves (48.0075 - 11) / 2 = 18.50 on each side
             // and a start at 54.50.
             s.set_value({0, 0}, CellValue::text("ab"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.h_align = HAlign::CenterContinuous; });
         },
         1, kGrey + "BT /F1 11.00 Tf 54.50 743.00 Td (ab) Tj ET\n"},
        {"right-aligned text, bold italic, coloured, 20 points",
         [](Sheet& s) {
             // At 20 points the text is 20 wide and starts at 84.0075 - 20 - 2 = 62.01. It is
             // taller than the 15-point row, so its top lies 2.5 points above the cell and its
             // baseline at 36 - 2.5 + 20 = 53.5, written as 738.50.
             s.set_value({0, 0}, CellValue::text("ab"));
             set_format(s, {0, 0}, [](CellFormat& f) {
                 f.h_align = HAlign::Right;
                 f.bold = f.italic = true;
                 f.font_color = Rgb{255, 0, 0};
                 f.size = 20;
             });
         },
         1, "1.000 0.000 0.000 rg\nBT /F4 20.00 Tf 62.01 738.50 Td (ab) Tj ET\n"},
        {"a left-aligned number",
         [](Sheet& s) {
             // An explicit alignment wins over the rule that numbers go to the right.
             s.set_value({0, 0}, CellValue::number(-0.5));
             set_format(s, {0, 0}, [](CellFormat& f) { f.h_align = HAlign::Left; });
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (-0.5) Tj ET\n"},
        {"a 20-point row: text top 4.5 and baseline 15.5 below the cell's top",
         [](Sheet& s) {
             s.set_value({0, 0}, CellValue::text("x"));
             s.row_heights.set(0, 20);
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 740.50 Td (x) Tj ET\n"},
        {"at scale 0.5 an 11-point text is 5.5 points",
         [](Sheet& s) {
             // The row shrinks to 7.5 points, so the text top is 1 point down and the baseline at
             // 36 + 1 + 5.5 = 42.5. The margin and the 2-point inset keep their size, hence x
             // stays 38.
             s.set_value({0, 0}, CellValue::text("x"));
         },
         0.5f, kGrey + "BT /F1 5.50 Tf 38.00 749.50 Td (x) Tj ET\n"},
        {"at scale 0.5 a 6-point text is 4 points, the least",
         [](Sheet& s) {
             // The scaled size of 3 is raised to 4, and centring uses the raised size: (7.5 - 4) /
             // 2 = 1.75, which puts the baseline at 41.75.
             s.set_value({0, 0}, CellValue::text("x"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.size = 6; });
         },
         0.5f, kGrey + "BT /F1 4.00 Tf 38.00 750.25 Td (x) Tj ET\n"},
        {"strikethrough, then underline, in the text colour",
         [](Sheet& s) {
             // Both bars are 11 / 14 = 0.79 thick and as wide as the text. Rectangles are given by
             // their lower-left corner: the strike starts 38 + 7.48 = 45.48 from the top, so its
             // lower side is at 792 - 45.48 - 0.79 = 745.73.
             s.set_value({0, 0}, CellValue::text("ab"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.underline = f.strike = true; });
         },
         1,
         kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (ab) Tj ET\n" + kGrey +
             "38.00 745.73 11.00 0.79 re f\n" + kGrey + "38.00 741.11 11.00 0.79 re f\n"},
        {"a whole cell in superscript keeps its size and rises 0.3 of it",
         [](Sheet& s) {
             // The rise is 0.3 x 11 = 3.3 points, which lifts the baseline from 743.00 to 746.30.
             s.set_value({0, 0}, CellValue::text("x"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.script = ScriptPos::Superscript; });
         },
         1, kGrey + "BT /F1 11.00 Tf 38.00 746.30 Td (x) Tj ET\n"},
        {"a subscript run: 0.66 of its size, 0.18 of the full size below the baseline",
         [](Sheet& s) {
             // Each run starts where the estimated width of the one before ends: 38 + 5.5 = 43.50,
             // then 43.50 + 3.63 = 47.13. The subscript's baseline is 0.18 x 11 = 1.98 lower, and
             // the last run returns to 743.00 because a shift does not carry over.
             s.set_value_rich(
                 {0, 0}, CellValue::text("H2O"),
                 {text_run("H"), text_run("2", [](TextRun& r) { r.script = ScriptPos::Subscript; }),
                  text_run("O", [](TextRun& r) {
                      r.bold = true;
                      r.color = Rgb{0, 0, 255};
                  })});
         },
         1,
         kGrey + "BT /F1 11.00 Tf 38.00 743.00 Td (H) Tj ET\n" + kGrey +
             "BT /F1 7.26 Tf 43.50 741.02 Td (2) Tj ET\n" +
             "0.000 0.000 1.000 rg\nBT /F2 11.00 Tf 47.13 743.00 Td (O) Tj ET\n"},
        {"a fill without a value draws no text",
         [](Sheet& s) {
             // Formatting alone stores a cell with an empty display text, so drawing stops after
             // the fill. The rectangle's lower side is at 792 - 36 - 15 = 741.
             set_format(s, {0, 0}, [](CellFormat& f) { f.fill = Rgb{255, 255, 0}; });
         },
         1, "1.000 1.000 0.000 rg\n36.00 741.00 48.01 15.00 re f\n"},
        {"the fill comes before the text",
         [](Sheet& s) {
             // The other way round, the fill would cover the text.
             s.set_value({0, 0}, CellValue::text("on"));
             set_format(s, {0, 0}, [](CellFormat& f) { f.fill = Rgb{0, 0, 0}; });
         },
         1,
         "0.000 0.000 0.000 rg\n36.00 741.00 48.01 15.00 re f\n" + kGrey +
             "BT /F1 11.00 Tf 38.00 743.00 Td (on) Tj ET\n"},
    };
    for (const Case& c : cases) {
        Sheet sheet("S");
        c.setup(sheet);
        // The bands are columns first, then rows, each half-open, so this page holds cell A1
        // alone.
        const pdf::Page page = render_page(sheet, {{0, 1}, {0, 1}}, c.scale, kLetter);
        EXPECT_EQ(page.content, c.content) << c.name;
        EXPECT_EQ(page.width, 612.0f);
        EXPECT_EQ(page.height, 792.0f);
    }
}

// Calls print_runs directly to see sizes and shifts before they turn into coordinates. The cell's
// font differs from the defaults in size, colour and underline, so it shows which of these a run
// takes over.
TEST(PrintRuns, RichRunsApplyOnlyWhileTheySpellTheText) {
    sheet_model::Cell cell;
    cell.value = CellValue::text("ab");
    CellFormat format;
    format.size = 20;
    format.font_color = Rgb{1, 2, 3};
    format.underline = true;
    cell.format = format;
    // The first run sets no size and must take the cell's; the second brings its own and is a
    // superscript, which tests the order of scaling, shift and reduction.
    cell.runs = std::vector<TextRun>{text_run("a", [](TextRun& r) { r.bold = true; }),
                                     text_run("b", [](TextRun& r) {
                                         r.italic = true;
                                         r.script = ScriptPos::Superscript;
                                         r.size = 10;
                                     })};

    // At half scale the sizes become 10 and 5 points, both above the 4-point floor.
    const std::vector<PrintRun> rich = print_runs(cell, "ab", 0.5f);
    ASSERT_EQ(rich.size(), 2u);
    EXPECT_EQ(rich[0].text, "a");
    EXPECT_FLOAT_EQ(rich[0].size, 10.0f);  // the cell's 20 points, halved
    EXPECT_EQ(rich[0].shift, 0.0f);
    EXPECT_EQ(rich[0].style, pdf::kBold);
    EXPECT_FALSE(rich[0].underline);  // a run's own flags, not the cell's
    EXPECT_EQ(rich[0].color, (Rgb{1, 2, 3}));
    // The result, 3.3 points, is below the floor because the reduction comes after it.
    EXPECT_FLOAT_EQ(rich[1].size, 5.0f * 0.66f);
    EXPECT_FLOAT_EQ(rich[1].shift, -1.5f);  // from the size before reduction
    EXPECT_EQ(rich[1].style, pdf::kItalic);

    // A value the runs no longer spell prints as one run in the cell's font.
    const std::vector<PrintRun> whole = print_runs(cell, "abc", 1.0f);
    ASSERT_EQ(whole.size(), 1u);
    // The text passed in is what prints, not the value stored in the cell, which is still "ab"
    // here.
    EXPECT_EQ(whole[0].text, "abc");
    EXPECT_FLOAT_EQ(whole[0].size, 20.0f);
    EXPECT_TRUE(whole[0].underline);
    // The bold and italic flags belonged to the runs and go with them; the cell itself sets
    // neither.
    EXPECT_EQ(whole[0].style, 0);
}

// The content of one black stroke: colour, width, then the path from start to end. The operator RG
// sets the stroke colour, while the fills and text above use rg.
std::string black_line(const char* width, const char* ends) {
    return std::string("0.000 0.000 0.000 RG\n") + width + " w\n" + ends + " l S\n";
}

// Places each border on one side of an edge and checks which cell draws it. An edge inside the
// page must give a single line, so a second stroke by the other cell would fail the comparison.
TEST(RenderPage, BordersAndTheirNeighbours) {
    using Edges = sheet_model::format::Borders;
    using sheet_model::format::Edge;
    // Sets black explicitly, because an edge without a colour prints in the grid's grey.
    const auto edge = [](BorderStyle style) { return sheet_model::format::Edge{{style, kBlack}}; };
    // The side is passed as a pointer to member, so one helper serves all four sides.
    const auto border = [&](Sheet& s, Coord at, Edge Edges::*side, BorderStyle style) {
        set_format(s, at, [&](CellFormat& f) { f.borders.*side = edge(style); });
    };
    struct Case {
        const char* name;
        std::function<void(Sheet&)> setup;
        PrintPage page;
        float scale;
        std::string content;
    };
    const Case cases[] = {
        {"a bottom border above a cell without a top border: the lower cell's top edge",
         [&](Sheet& s) {
             // A1 is not in the last row and leaves its bottom edge alone. A2 stores no cell, yet
             // takes the edge from the row above and draws it at 792 - 36 - 15 = 741.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Thin);
         },
         {{0, 1}, {0, 2}},
         1,
         black_line("0.60", "36.00 741.00 m 84.01 741.00")},
        {"on the last row of a page it is the cell's own bottom edge",
         [&](Sheet& s) {
             // With no row below on the page, A1 has to draw the edge itself, at the same place.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Thin);
         },
         {{0, 1}, {0, 1}},
         1,
         black_line("0.60", "36.00 741.00 m 84.01 741.00")},
        {"and the first row of the next page repeats it as its top edge",
         [&](Sheet& s) {
             // Row 0 is outside the band but is still loaded as the row above. The second row now
             // starts the page, so the line is at the margin, 792 - 36 = 756.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Thin);
         },
         {{0, 1}, {1, 2}},
         1,
         black_line("0.60", "36.00 756.00 m 84.01 756.00")},
        {"a right border is the next cell's left edge",
         [&](Sheet& s) {
             // B1 draws the line at its left side, x = 36 + 48.0075. Vertical lines run from top
             // to bottom, hence 756 before 741.
             border(s, {0, 0}, &Edges::right, BorderStyle::Thin);
         },
         {{0, 2}, {0, 1}},
         1,
         black_line("0.60", "84.01 756.00 m 84.01 741.00")},
        {"a left border on the next page is the last column's right edge",
         [&](Sheet& s) {
             // Column 1 is outside the band and is read as the printed column to the right, since
             // A1 has no right border of its own.
             border(s, {0, 1}, &Edges::left, BorderStyle::Thin);
         },
         {{0, 1}, {0, 1}},
         1,
         black_line("0.60", "84.01 756.00 m 84.01 741.00")},
        {"a box: top, left, bottom, right",
         [&](Sheet& s) {
             // Dashed and dotted sides come out as plain 0.60-point lines, with no dash pattern in
             // the content.
             set_format(s, {0, 0}, [&](CellFormat& f) {
                 f.borders = {edge(BorderStyle::Medium), edge(BorderStyle::Dashed),
                              edge(BorderStyle::Thick), edge(BorderStyle::Dotted)};
             });
         },
         {{0, 1}, {0, 1}},
         1,
         black_line("1.40", "36.00 756.00 m 84.01 756.00") +
             black_line("0.60", "36.00 756.00 m 36.00 741.00") +
             black_line("2.20", "36.00 741.00 m 84.01 741.00") +
             black_line("0.60", "84.01 756.00 m 84.01 741.00")},
        {"a double bottom: 2.2 points and a 0.5-point line 1.5 points below",
         [&](Sheet& s) {
             // The second line lies 1.5 points further down, at 741 - 1.5 = 739.50.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Double);
         },
         {{0, 1}, {0, 1}},
         1,
         black_line("2.20", "36.00 741.00 m 84.01 741.00") +
             black_line("0.50", "36.00 739.50 m 84.01 739.50")},
        {"a double right edge: the second line to the right",
         [&](Sheet& s) {
             // A vertical edge moves its second line sideways instead: 84.0075 + 1.5 = 85.51.
             border(s, {0, 0}, &Edges::right, BorderStyle::Double);
         },
         {{0, 1}, {0, 1}},
         1,
         black_line("2.20", "84.01 756.00 m 84.01 741.00") +
             black_line("0.50", "85.51 756.00 m 85.51 741.00")},
        {"a thin border at scale 0.5 is 0.3 points wide",
         [&](Sheet& s) {
             // The cell shrinks to 24.00 x 7.50 points, so the line ends at x = 60.00 and lies at
             // 792 - 43.5 = 748.50.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Thin);
         },
         {{0, 1}, {0, 1}},
         0.5f,
         black_line("0.30", "36.00 748.50 m 60.00 748.50")},
        {"at scale 0.25 it stays 0.24 points wide",
         [&](Sheet& s) {
             // Line widths stop shrinking at a factor of 0.4, so 0.6 gives 0.24 and not 0.15. The
             // geometry still follows the scale: 15 x 0.25 = 3.75 points down from 756.
             border(s, {0, 0}, &Edges::bottom, BorderStyle::Thin);
         },
         {{0, 1}, {0, 1}},
         0.25f,
         black_line("0.24", "36.00 752.25 m 48.00 752.25")},
        {"the colour of the edge",
         [&](Sheet& s) {
             // Each channel is divided by 255: 0x44 is 68 / 255 = 0.267.
             set_format(s, {0, 0}, [&](CellFormat& f) {
                 f.borders.top = Edge{{BorderStyle::Thin, Rgb{0x44, 0x4A, 0x55}}};
             });
         },
         {{0, 1}, {0, 1}},
         1,
         "0.267 0.290 0.333 RG\n0.60 w\n36.00 756.00 m 84.01 756.00 l S\n"},
        {"an automatic edge in the grey of the grid",
         [&](Sheet& s) {
             // An edge without a colour still counts as set and is drawn; its colour resolves to
             // the same grey as in the case before.
             set_format(s, {0, 0}, [&](CellFormat& f) {
                 f.borders.top = Edge{{BorderStyle::Thin, std::nullopt}};
             });
         },
         {{0, 1}, {0, 1}},
         1,
         "0.267 0.290 0.333 RG\n0.60 w\n36.00 756.00 m 84.01 756.00 l S\n"},
    };
    for (const Case& c : cases) {
        Sheet sheet("S");
        c.setup(sheet);
        EXPECT_EQ(render_page(sheet, c.page, c.scale, kLetter).content, c.content) << c.name;
    }
}

TEST(RenderPage, HiddenRowsAndColumnsPrintNothingAndPassTheirEdgesOn) {
    const auto thin = sheet_model::format::Edge{{BorderStyle::Thin, kBlack}};
    Sheet sheet("S");
    // The second call keeps the bottom border set by the first, so A1 ends up with both.
    set_format(sheet, {0, 0}, [&](CellFormat& f) { f.borders.bottom = thin; });
    set_format(sheet, {0, 0}, [&](CellFormat& f) { f.borders.right = thin; });
    // Coordinates are row, then column, so these are A2 and B1. Their text and red fill would show
    // up in the content if a hidden cell were drawn.
    for (const Coord at : {Coord{1, 0}, Coord{0, 1}}) {
        sheet.set_value(at, CellValue::text("hidden"));
        set_format(sheet, at, [](CellFormat& f) { f.fill = Rgb{255, 0, 0}; });
    }
    sheet.hidden_rows.insert(1);
    sheet.hidden_cols.insert(1);

    // Rows 0-2 and columns 0-2 with row 1 and column 1 hidden: the shown
    // cells meet where the hidden ones were, and share the edges of A1.
    const std::string lines = render_page(sheet, {{0, 3}, {0, 3}}, 1, kLetter).content;
    EXPECT_THAT(lines, testing::Not(testing::HasSubstr("hidden")));
    EXPECT_THAT(lines, testing::Not(testing::HasSubstr("1.000 0.000 0.000 rg")));
    // C1 takes A1's right border as its left edge, and A3 takes A1's bottom border as its top
    // edge. Hidden items add no offset, so both lines touch A1's box. The vertical one comes first
    // because row 0 is drawn before row 2.
    EXPECT_EQ(lines, black_line("0.60", "84.01 756.00 m 84.01 741.00") +
                         black_line("0.60", "36.00 741.00 m 84.01 741.00"));

    // A band that ends in a hidden row still closes the last shown one.
    EXPECT_EQ(render_page(sheet, {{0, 1}, {0, 2}}, 1, kLetter).content,
              black_line("0.60", "36.00 741.00 m 84.01 741.00") +
                  black_line("0.60", "84.01 756.00 m 84.01 741.00"));
}

// Pagination gives a sheet without cells one page, so the file has a page object and a content
// stream of length 0. The object numbers 7 and 8 are part of the expectation.
TEST(RenderPdf, EmptySheetIsOneEmptyPage) {
    const std::string file = render_pdf(Sheet("S"), kLetter);
    EXPECT_THAT(file, testing::HasSubstr("<< /Type /Pages /Count 1 /Kids [7 0 R] >>"));
    EXPECT_THAT(file, testing::HasSubstr("/MediaBox [0 0 612.00 792.00]"));
    EXPECT_THAT(file, testing::HasSubstr("8 0 obj\n<< /Length 0 >>\nstream\nendstream\nendobj\n"));
    // Landscape puts the longer side first; this paper number gives 842 x 595 points.
    EXPECT_THAT(render_pdf(Sheet("S"), {.landscape = true, .paper = 1}),
                testing::HasSubstr("/MediaBox [0 0 842.00 595.00]"));
}

// A stray cell far down and right: its page is found by index and drawn
// from that page's cells alone.
TEST(RenderPage, LastPageOfAHugeUsedRange) {
    Sheet sheet("S");
    sheet.set_value({0, 0}, CellValue::text("first"));
    // Indexes count from 0, so this is the last of 1,000,000 rows and 16,384 columns.
    sheet.set_value({999'999, 16'383}, CellValue::text("stray"));
    const Pagination p = paginate(sheet, kLetter);
    // A page fits 48 rows of 15 points and 11 columns of 48.0075. That makes 1,000,000 / 48 =
    // 20,834 pages down and 16,384 / 11 = 1,490 across, both rounded up.
    ASSERT_EQ(p.page_count(), 20'834u * 1'490u);
    const pdf::Page last = render_page(sheet, p.page(p.page_count() - 1), p.scale, kLetter);
    // The last page starts at column 1,489 x 11 = 16,379 and row 20,833 x 48 = 999,984. The cell
    // is thus 4 columns and 15 rows in: x = 36 + 4 x 48.0075 + 2 = 230.03, and the baseline is 36
    // + 225 + 13 = 274 from the top, written as 518.00.
    EXPECT_EQ(last.content, kGrey + "BT /F1 11.00 Tf 230.03 518.00 Td (stray) Tj ET\n");
    // A page from the middle of the range has no stored cells and must come out blank.
    EXPECT_EQ(render_page(sheet, p.page(p.page_count() / 2), p.scale, kLetter).content, "");
}

// A small sheet's whole file: every object, offset and content entry.
TEST(RenderPdf, SmallSheetByteForByte) {
    Sheet sheet("S");
    sheet.set_value({0, 0}, CellValue::text("Item"));
    sheet.set_value({0, 1}, CellValue::text("Price"));
    for (const uint32_t col : {0u, 1u}) {
        set_format(sheet, {0, col}, [](CellFormat& f) {
            f.bold = true;
            f.fill = Rgb{0xDD, 0xEB, 0xF7};
        });
    }
    // The accented letter and the euro sign each become one byte in the content, E9 and 80, and
    // the parentheses are escaped because they delimit PDF strings.
    sheet.set_value({1, 0}, CellValue::text("Caf\u00e9 (\u20ac)"));
    sheet.set_value({1, 1}, CellValue::number(4.5));
    set_format(sheet, {1, 1}, [](CellFormat& f) {
        // B3 draws this as its top edge, so the line comes last in the content, after the 9.
        f.borders.bottom = sheet_model::format::Edge{{BorderStyle::Thin, Rgb{0x44, 0x4A, 0x55}}};
    });
    sheet.set_value({2, 1}, CellValue::formula("B2*2", CellValue::number(9)));
    // Cells follow row by row, from left to right. The 4.5 is 16.5 points wide and ends 2 points
    // before 132.015, hence x = 113.51.
    const std::string content =
        "0.867 0.922 0.969 rg\n36.00 741.00 48.01 15.00 re f\n"
        "0.067 0.067 0.067 rg\nBT /F2 11.00 Tf 38.00 743.00 Td (Item) Tj ET\n"
        "0.867 0.922 0.969 rg\n84.01 741.00 48.01 15.00 re f\n"
        "0.067 0.067 0.067 rg\nBT /F2 11.00 Tf 86.01 743.00 Td (Price) Tj ET\n"
        "0.067 0.067 0.067 rg\nBT /F1 11.00 Tf 38.00 728.00 Td (Caf\xE9 \\(\x80\\)) Tj ET\n"
        "0.067 0.067 0.067 rg\nBT /F1 11.00 Tf 113.51 728.00 Td (4.5) Tj ET\n"
        "0.067 0.067 0.067 rg\nBT /F1 11.00 Tf 124.51 713.00 Td (9) Tj ET\n"
        "0.267 0.290 0.333 RG\n0.60 w\n84.01 726.00 m 132.01 726.00 l S\n";
    // The length and the startxref offset both depend on the content's size, so a change in the
    // content means updating them together.
    const std::string file = pdf::test::kOnePageStart + "<< /Length 498 >>\nstream\n" + content +
                             "endstream\nendobj\n" + pdf::test::kOnePageXref +
                             "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n1248\n%%EOF\n";
    // Ties the expected text to the length written into the stream header above, so a slip in the
    // literal is reported on its own.
    EXPECT_EQ(content.size(), 498u);
    EXPECT_EQ(render_pdf(sheet, kLetter), file);
}

}  // namespace
}  // namespace app::print
