/*
 * Checks how a sheet is cut into printed pages and where cells land on them. Sheets are built in
 * memory, passed to paginate(), and the resulting row and column bands, scale and page order are
 * compared with values worked out by hand. bands() is also tested alone on plain lists of sizes,
 * and then serves as the row-by-row reference for the faster counting that paginate() does over
 * runs of equal rows. cell_box() takes its page from an earlier paginate() result, so a test that
 * changes the sheet in between still uses the old bands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "app/print.hpp"

namespace app::print {
namespace {

using sheet_model::Coord;
using sheet_model::Sheet;
using sheet_model::value::CellValue;

// In page_size(), paper 1 is A4, 2 is Legal and other values give Letter. Designated initializers
// must follow the order in which the fields are declared: landscape, fit_to_width, paper.
constexpr PrintOptions kLetter{};
constexpr PrintOptions kLetterLandscape{.landscape = true};
constexpr PrintOptions kA4{.paper = 1};
constexpr PrintOptions kA4Landscape{.landscape = true, .paper = 1};
constexpr PrintOptions kLegal{.paper = 2};
constexpr PrintOptions kLegalLandscape{.landscape = true, .paper = 2};
constexpr PrintOptions kLetterFit{.fit_to_width = true};

// A sheet whose used range is rows x cols: one number at its far corner.
Sheet used(uint32_t rows, uint32_t cols) {
    Sheet sheet("S");
    // paginate() takes the extent from the last stored row and the largest stored column, so one
    // cell is enough. Both counts must be at least 1, because 0 - 1 wraps round in unsigned
    // arithmetic.
    sheet.set_value({rows - 1, cols - 1}, CellValue::number(1));
    return sheet;
}

// Each pair holds the first item and one past the last, so neighbouring bands share a number: {0,
// 11} and {11, 20} cover items 0 to 19 without a gap.
std::vector<Band> spans(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    std::vector<Band> out;
    for (const auto& [first, end] : list) out.push_back({first, end});
    return out;
}

TEST(Paginate, PaperSizesAndPrintableAreas) {
    struct Case {
        PrintOptions options;
        PageSize page;
    };
    // Landscape swaps width and height after the paper is chosen. Paper 9 matches no known size
    // and keeps the Letter default.
    const Case cases[] = {
        {kLetter, {612, 792}},      {kLetterLandscape, {792, 612}}, {kA4, {595, 842}},
        {kA4Landscape, {842, 595}}, {kLegal, {612, 1008}},          {kLegalLandscape, {1008, 612}},
        {{.paper = 9}, {612, 792}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_size(c.options), c.page) << int(c.options.paper) << c.options.landscape;
    }
    // Printable areas: Letter landscape 720 x 540, A4 portrait 523 x 770,
    // Legal portrait 540 x 936, seen through where bands of 1-point items end.
    const std::vector<float> points(1000, 1.0f);
    // Whole numbers of this size add up exactly in a float, so item 720 brings the sum to 720 and
    // still fits, while the next one would pass the limit and opens a new band.
    EXPECT_EQ(bands(points, 720).front().end, 720u);
    EXPECT_EQ(bands(points, 523).front().end, 523u);
}

TEST(Paginate, BandsOfLetterA4AndLegalInBothOrientations) {
    // 20 default columns (48.0075 points each) and 100 default rows (15 points).
    const Sheet sheet = used(100, 20);
    struct Case {
        const char* name;
        PrintOptions options;
        std::vector<Band> cols;
        std::vector<Band> rows;
    };
    // The column limit is the page width less 72, the row limit the height less 72. Letter
    // landscape allows 720 points across: fifteen columns make 720.11, so only fourteen fit. A4
    // allows 770 points down, and 770 / 15 is 51.3, which gives 51 rows.
    const Case cases[] = {
        // Eleven columns make 528.08 points; a twelfth would pass 540.
        {"Letter", kLetter, spans({{0, 11}, {11, 20}}), spans({{0, 48}, {48, 96}, {96, 100}})},
        {"Letter landscape", kLetterLandscape, spans({{0, 14}, {14, 20}}),
         spans({{0, 36}, {36, 72}, {72, 100}})},
        {"A4", kA4, spans({{0, 10}, {10, 20}}), spans({{0, 51}, {51, 100}})},
        {"A4 landscape", kA4Landscape, spans({{0, 16}, {16, 20}}),
         spans({{0, 34}, {34, 68}, {68, 100}})},
        {"Legal", kLegal, spans({{0, 11}, {11, 20}}), spans({{0, 62}, {62, 100}})},
        {"Legal landscape", kLegalLandscape, spans({{0, 19}, {19, 20}}),
         spans({{0, 36}, {36, 72}, {72, 100}})},
    };
    for (const Case& c : cases) {
        const Pagination p = paginate(sheet, c.options);
        EXPECT_EQ(p.col_bands, c.cols) << c.name;
        EXPECT_EQ(p.row_bands, c.rows) << c.name;
        EXPECT_EQ(p.scale, 1.0f) << c.name;
        EXPECT_EQ(p.page_count(), c.cols.size() * c.rows.size()) << c.name;
    }
}

TEST(Paginate, EmptySheetAndTheUsedRange) {
    // With no stored cell the extent falls back to one row by one column, so even an empty sheet
    // has a page to show.
    const Sheet empty("S");
    const Pagination p = paginate(empty, kLetter);
    EXPECT_EQ(p.col_bands, spans({{0, 1}}));
    EXPECT_EQ(p.row_bands, spans({{0, 1}}));
    EXPECT_EQ(p.scale, 1.0f);
    EXPECT_EQ(p.page_count(), 1u);

    // A formatted empty cell is stored and counts; notes, merges and sizes do not.
    Sheet sheet("S");
    // Cell (40, 3) alone sets the extent of 41 rows by 4 columns. The note, merge, row height and
    // column width below all reach past it, so counting one of them would lengthen a band.
    auto format = sheet.format({40, 3});
    format.bold = true;
    sheet.set_format({40, 3}, format);
    sheet.set_note({90, 9}, {"", "note"});
    sheet.add_merge({{0, 0}, {60, 12}});
    sheet.row_heights.set(80, 30);
    sheet.col_widths[15] = 20;
    const Pagination q = paginate(sheet, kLetter);
    EXPECT_EQ(q.col_bands, spans({{0, 4}}));
    EXPECT_EQ(q.row_bands, spans({{0, 41}}));

    // Rows and columns count separately: the widest row and the lowest column.
    Sheet corners("S");
    // The last stored cell is (70, 0), whose column is 0. Taking both extents from that cell would
    // lose columns 1 to 30.
    corners.set_value({0, 30}, CellValue::text("wide"));
    corners.set_value({70, 0}, CellValue::text("low"));
    const Pagination r = paginate(corners, kLetter);
    EXPECT_EQ(r.col_bands.back().end, 31u);
    EXPECT_EQ(r.row_bands.back().end, 71u);
}

TEST(Paginate, FitToWidthShrinksOnlyAndScalesHeightsToo) {
    // 480.075 is below the printable 540, so the scale stays at 1 instead of growing to fill the
    // page.
    const Pagination ten = paginate(used(100, 10), kLetterFit);  // 480.075 points wide
    EXPECT_EQ(ten.scale, 1.0f);
    EXPECT_EQ(ten.col_bands, spans({{0, 10}}));
    EXPECT_EQ(ten.row_bands, spans({{0, 48}, {48, 96}, {96, 100}}));

    const Pagination twenty = paginate(used(100, 20), kLetterFit);  // 960.15 points wide
    // 540 / 960.15 is about 0.5624. The same factor applies to the rows: 15 becomes about 8.436,
    // 85 rows make about 717 points and an 86th would pass 720.
    EXPECT_NEAR(twenty.scale, 540.0 / 960.15, 1e-6);
    EXPECT_EQ(twenty.col_bands, spans({{0, 20}}));
    // Rows shrink to 8.44 points: 85 of them fill 720.
    EXPECT_EQ(twenty.row_bands, spans({{0, 85}, {85, 100}}));

    // Landscape fits more, so the same twenty columns shrink less.
    const Pagination wide = paginate(used(1, 20), {.landscape = true, .fit_to_width = true});
    EXPECT_NEAR(wide.scale, 720.0 / 960.15, 1e-6);
}

TEST(Paginate, WideColumnsGetBandsOfTheirOwn) {
    Sheet sheet = used(1, 4);
    sheet.col_widths[1] = 200;  // 1053.75 points
    const Pagination p = paginate(sheet, kLetter);
    // Column 0 holds 48.0075 points, so the wide column would pass 540 and opens a band. That band
    // is then already over the limit, so column 2 opens the next one, where column 3 still fits.
    EXPECT_EQ(p.col_bands, spans({{0, 1}, {1, 2}, {2, 4}}));
    ASSERT_TRUE(cell_box(sheet, p.page(1), 0, 1, p.scale));
    EXPECT_FLOAT_EQ(cell_box(sheet, p.page(1), 0, 1, p.scale)->width, 1053.75f);

    const Pagination fit = paginate(sheet, kLetterFit);
    EXPECT_EQ(fit.col_bands, spans({{0, 4}}));
    EXPECT_NEAR(fit.scale, 540.0 / (1053.75 + 3 * 48.0075), 1e-6);
}

TEST(Paginate, HiddenRowsAndColumnsNeverOpenAPage) {
    Sheet sheet = used(60, 14);
    // Ten rows hidden by hand and two by the filter leave 48 of 60, and 48 x 15 is exactly 720.
    // Three hidden columns leave 11 of 14.
    for (uint32_t r = 10; r < 20; ++r) sheet.hidden_rows.insert(r);
    sheet.filter_hidden_rows = {30, 31};
    sheet.hidden_cols = {2, 3, 4};
    const Pagination p = paginate(sheet, kLetter);
    // The 48 shown rows fill one page exactly, the 11 shown columns another.
    EXPECT_EQ(p.row_bands, spans({{0, 60}}));
    EXPECT_EQ(p.col_bands, spans({{0, 14}}));
    EXPECT_EQ(row_pt(sheet, 9), 15.0f);
    EXPECT_EQ(row_pt(sheet, 10), 0.0f);
    EXPECT_EQ(row_pt(sheet, 30), 0.0f);
    sheet.row_heights.set(5, 40);
    // Hiding wins over a height set by hand: row 12 still measures 0, while the shown row 5 takes
    // its 40 points.
    sheet.row_heights.set(12, 40);
    EXPECT_EQ(row_pt(sheet, 5), 40.0f);
    EXPECT_EQ(row_pt(sheet, 12), 0.0f);
    // A hidden cell inside the page's bands gets a box of zero size, not nullopt. cell_box()
    // returns nullopt only for cells outside the bands.
    const std::optional<Box> hidden = cell_box(sheet, p.page(0), 12, 3, 1.0f);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->width, 0.0f);
    EXPECT_EQ(hidden->height, 0.0f);

    Sheet tall = used(120, 1);
    for (uint32_t r = 10; r < 20; ++r) tall.hidden_rows.insert(r);
    tall.filter_hidden_rows = {30, 31};
    // 48 shown rows: 0-9, 20-29 and 32-59; the hidden ones join the band.
    EXPECT_EQ(paginate(tall, kLetter).row_bands, spans({{0, 60}, {60, 108}, {108, 120}}));
}

TEST(Paginate, ColumnsPrintAsWideAsTheyShow) {
    Sheet sheet = used(1, 4);
    sheet.col_widths[1] = 10;  // 75 points on screen
    sheet.col_widths[2] = -3;  // no width, as on screen
    const Pagination p = paginate(sheet, kLetter);
    // Dereferences without a check, so it may only be asked for columns on page 0. All four are
    // there, as their widths add up to far less than 540.
    const auto width = [&](uint32_t col) {
        return cell_box(sheet, p.page(0), 0, col, 1.0f)->width;
    };
    ASSERT_TRUE(cell_box(sheet, p.page(0), 0, 3, 1.0f));
    EXPECT_FLOAT_EQ(width(0), 64.01f * 0.75f);
    EXPECT_FLOAT_EQ(width(1), 75 * 0.75f);
    EXPECT_EQ(width(2), 0.0f);
    // The distance from column 1 to column 3 is the width of column 1 plus that of column 2. It
    // shows that the negative width counts as 0 and does not pull later columns to the left.
    EXPECT_FLOAT_EQ(
        cell_box(sheet, p.page(0), 0, 3, 1.0f)->x - cell_box(sheet, p.page(0), 0, 1, 1.0f)->x,
        75 * 0.75f);
}

TEST(Paginate, BandsTakeItemsGreedilyWithoutSplittingThem) {
    struct Case {
        const char* name;
        std::vector<float> sizes;
        float limit;
        std::vector<Band> expected;
    };
    // An empty band takes an item of any size, which is why a first item of 600 opens nothing.
    // After it the sum is 600, so even 600 + 0 exceeds 540 and the zero starts a band; that band's
    // sum is still 0, so the 10 joins it. With no sizes, finish() still returns one empty band.
    const Case cases[] = {
        {"no sizes", {}, 100, spans({{0, 0}})},
        {"a band may fill the limit exactly", {10, 20, 30}, 30, spans({{0, 2}, {2, 3}})},
        {"an oversized item stands alone", {10, 600, 10}, 540, spans({{0, 1}, {1, 2}, {2, 3}})},
        {"zero sizes join the band", {0, 0, 300, 0, 240, 0, 1}, 540, spans({{0, 6}, {6, 7}})},
        {"after an oversized item even a zero opens a band",
         {600, 0, 10},
         540,
         spans({{0, 1}, {1, 3}})},
        {"an oversized first item", {600}, 540, spans({{0, 1}})},
    };
    for (const Case& c : cases) EXPECT_EQ(bands(c.sizes, c.limit), c.expected) << c.name;
}

TEST(Paginate, PagesRunAcrossThenDown) {
    // Three column bands by two row bands give six pages. The column band is index % 3 and the row
    // band index / 3, so page 3 is back at the first columns with the second rows.
    const Pagination p = paginate(used(60, 25), kLetter);
    ASSERT_EQ(p.row_bands.size(), 2u);
    ASSERT_EQ(p.col_bands.size(), 3u);
    const std::vector<PrintPage> expected = {
        {{0, 11}, {0, 48}},  {{11, 22}, {0, 48}},  {{22, 25}, {0, 48}},
        {{0, 11}, {48, 60}}, {{11, 22}, {48, 60}}, {{22, 25}, {48, 60}},
    };
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(p.page(i), expected[i]) << i;
}

TEST(Paginate, CellBoxesWithinTheirPage) {
    Sheet sheet = used(60, 25);
    // The band still holds eleven columns: ten of 48.0075 and one of 56.25 make 536.3, within 540.
    // Page 4 is therefore column band 4 % 3 = 1 and row band 4 / 3 = 1.
    sheet.col_widths[12] = 10;  // 56.25 points
    sheet.row_heights.set(49, 30);
    const Pagination p = paginate(sheet, kLetter);
    const PrintPage second_row = p.page(4);  // columns 11-21, rows 48-59
    ASSERT_EQ(second_row, (PrintPage{{11, 22}, {48, 60}}));
    struct Case {
        uint32_t row;
        uint32_t col;
        std::optional<Box> box;
    };
    // Offsets count from the page's first row and column, not the sheet's: row 50 lies at 15 + 30
    // = 45. The last four cases each step just outside one edge; 22 and 60 are the bands' ends and
    // no longer belong to the page.
    const Case cases[] = {
        {48, 11, Box{0, 0, 48.0075f, 15}},
        {49, 12, Box{48.0075f, 15, 56.25f, 30}},
        {50, 13, Box{48.0075f + 56.25f, 45, 48.0075f, 15}},
        {47, 11, std::nullopt},
        {48, 10, std::nullopt},
        {48, 22, std::nullopt},
        {60, 11, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cell_box(sheet, second_row, c.row, c.col, 1.0f), c.box) << c.row << "," << c.col;
    }
    const std::optional<Box> half = cell_box(sheet, second_row, 50, 13, 0.5f);
    ASSERT_TRUE(half);
    EXPECT_FLOAT_EQ(half->x, (48.0075f + 56.25f) * 0.5f);
    EXPECT_FLOAT_EQ(half->y, 22.5f);
    EXPECT_FLOAT_EQ(half->height, 7.5f);
}

// Paginating a sheet in runs of equal rows must give what paginating the
// rows one by one gives: a reference built from every row's height.
TEST(Paginate, RunsOfRowsAgreeWithRowByRowBands) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        Sheet sheet = used(3000, 1);
        std::uniform_int_distribution<uint32_t> row(0, 2999);
        std::uniform_real_distribution<float> height(0.0f, 900.0f);
        // Round 0 changes no row and so tests one unbroken run; later rounds break the runs up
        // more and more. Heights up to 900 include rows taller than a page.
        for (int k = 0; k < round * 3; ++k) sheet.row_heights.set(row(rng), height(rng));
        for (int k = 0; k < round * 5; ++k) sheet.hidden_rows.insert(row(rng));
        for (int k = 0; k < round; ++k) sheet.filter_hidden_rows.insert(row(rng));
        // The defaults stress different paths: 0.37 puts over a thousand rows in a band with
        // rounded sums, 0 adds rows that take no space, and 719.99 falls on landscape rounds,
        // where the limit is 540 or 523, so each such row exceeds it alone.
        if (round % 4 == 1) sheet.default_row_height = 0.37f;
        if (round % 4 == 2) sheet.default_row_height = 0.0f;
        if (round % 4 == 3) sheet.default_row_height = 719.99f;
        const PrintOptions options{.landscape = round % 2 == 1, .paper = uint8_t(round % 3)};
        std::vector<float> heights;
        for (uint32_t r = 0; r < 3000; ++r) heights.push_back(row_pt(sheet, r));
        // 72 stands for the two margins that paginate() takes off the height. The limits must be
        // equal, or the two sides would differ for reasons unrelated to runs.
        const float limit = page_size(options).height - 72;
        EXPECT_EQ(paginate(sheet, options).row_bands, bands(heights, limit)) << round;
    }
}

// A stray cell at the sheet's far corner: tens of millions of pages, held
// as bands, with the last page reachable by index.
TEST(Paginate, HugeUsedRangeIsBandsNotPages) {
    Sheet sheet("S");
    sheet.set_value({999'999, 16'383}, CellValue::text("far"));
    const Pagination p = paginate(sheet, kLetter);
    EXPECT_EQ(p.row_bands.size(), 20'834u);  // 48 rows a page
    EXPECT_EQ(p.col_bands.size(), 1'490u);   // 11 columns a page
    EXPECT_EQ(p.page_count(), 20'834u * 1'490u);
    // 1,489 full column bands end at 16,379 and 20,833 full row bands at 999,984, so the last page
    // holds the remaining 5 columns and 16 rows.
    EXPECT_EQ(p.page(p.page_count() - 1), (PrintPage{{16'379, 16'384}, {999'984, 1'000'000}}));
    EXPECT_EQ(p.page(1'490), (PrintPage{{0, 11}, {48, 96}}));
    const std::optional<Box> far = cell_box(sheet, p.page(p.page_count() - 1), 999'999, 16'383, 1);
    ASSERT_TRUE(far);
    EXPECT_FLOAT_EQ(far->x, 4 * 48.0075f);
    EXPECT_FLOAT_EQ(far->y, 15 * 15.0f);

    // All 16,384 columns on one page give a scale of about 0.0007. A row is then about 0.01 points
    // high, yet a million of them still need about 10,300 points, more than one page.
    const Pagination fit = paginate(sheet, kLetterFit);
    EXPECT_EQ(fit.col_bands.size(), 1u);
    EXPECT_GT(fit.row_bands.size(), 1u);
}

}  // namespace
}  // namespace app::print
