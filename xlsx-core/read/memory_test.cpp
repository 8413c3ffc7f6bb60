// Reading a workbook when memory runs out part way: the read ends with its
// error whichever of its threads met the failure, and the next read, with
// memory enough, reads the workbook whole. The program's allocator is
// replaced here (a test executable of its own), so that any request can be
// refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_alloc.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using sheet_model::CellValue;
using xlsx_core::testing::allocations;

// A sheet large enough to be read on the reader's threads: numbers,
// texts of the shared-string part and formulas.
sheet_model::Workbook large_workbook(uint32_t rows) {
    sheet_model::Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < rows; ++r) {
        sheet.set_value({r, 0}, CellValue::number(r / 7.0));
        sheet.set_value({r, 1}, CellValue::text("label " + std::to_string(r % 5000)));
        sheet.set_value({r, 2}, CellValue::from_input("=A" + std::to_string(r + 1) + "*2"));
    }
    return wb;
}

TEST(ReadOutOfMemory, EndsTheReadWithAnError) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-memory-" + std::to_string(::getpid()) + ".xlsx");
    constexpr uint32_t ROWS = 60'000;
    ASSERT_TRUE(write::write_package(large_workbook(ROWS), file));
    // From a failure at the first requests to one while the cells are
    // stored, on whichever thread asks at that moment.
    size_t refused = 0;
    for (const int64_t room : {4 << 10, 64 << 10, 256 << 10, 1 << 20, 2 << 20, 4 << 20,
                               8 << 20, 16 << 20}) {
        allocations.fail_beyond(room);
        auto got = read(file);
        allocations.unlimited();
        if (got) continue;
        ++refused;
        EXPECT_EQ(got.error().display(), "i/o error: not enough memory to open the workbook")
            << room;
        EXPECT_GT(allocations.failed.load(), 0) << room;
    }
    EXPECT_GE(refused, 6u);
    auto whole = read(file);
    ASSERT_TRUE(whole) << whole.error().display();
    EXPECT_EQ(whole->sheets[0].cells.size(), size_t{3} * ROWS);
    std::filesystem::remove(file);
}

// Worksheet parts made to hold much for what they keep: each is refused as
// too big, or read, within little memory, read ahead or not. Bounds scaled
// down: parts inflate to a mebibyte on their own (well above what is
// inflated ahead of the reader), and may run 64 KiB past what they last
// kept beyond that; a block of rows read ahead holds at most 64 KiB.
TEST(HostileParts, AreRefusedOrReadInLittleMemory) {
    const auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        out.reserve(piece.size() * n);
        for (size_t k = 0; k < n; ++k) out += piece;
        return out;
    };
    std::string long_row = "<row r=\"1\">";
    for (uint32_t c = 0; c < sheet_model::coord::MAX_COLS; ++c)
        long_row += "<c r=\"" + sheet_model::coord::to_a1({0, c}) + "\"><v>1</v></c>" +
                    std::string(300, ' ');
    long_row += "</row>";
    std::string formulas = R"(<row r="1"><c r="A1"><f t="shared" ref="A1:A3000" si="0">)" +
                           repeat("A1+", 100) + "1</f><v>1</v></c></row>";
    for (int r = 2; r <= 3000; ++r)
        formulas += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                    R"("><f t="shared" si="0"/><v>1</v></c></row>)" + std::string(2000, ' ');
    std::string cells;
    for (int r = 1; r <= 6000; ++r) {
        cells += "<row r=\"" + std::to_string(r) + "\">";
        for (const char* col : {"A", "B", "C", "D", "E", "F", "G", "H"})
            cells += "<c r=\"" + std::string(col) + std::to_string(r) + "\"><v>0.25</v></c>";
        cells += "</row>";
    }
    const std::string too_big =
        "zip container error: entry xl/worksheets/sheet1.xml inflates beyond the size this "
        "reader accepts";
    struct Case {
        std::string what;
        std::string text;
        std::string failure;  // empty: read
        size_t cells = 0;     // when read
    };
    const Case cases[] = {
        {"one cell written over and over",
         testing::sheet_xml("<row r=\"1\">" + repeat(R"(<c r="A1"><v>1</v></c>)", 200'000) +
                            "</row>"),
         too_big},
        {"one merged range listed over and over",
         testing::sheet_xml(
             "", "<mergeCells>" + repeat(R"(<mergeCell ref="A1:B2"/>)", 200'000) + "</mergeCells>"),
         too_big},
        {"a row of the grid's every column, padded", testing::sheet_xml(long_row), "",
         sheet_model::coord::MAX_COLS},
        {"cells moving a long shared formula, padded", testing::sheet_xml(formulas), too_big},
        {"padding after many cells, within what they allow",
         testing::sheet_xml(cells, "<!--" + std::string(4'000'000, ' ') + "-->"), too_big},
    };
    const Limits limits{.part = 1 << 20, .total = 3 << 19};
    for (const auto& c : cases) {
        const std::string bytes = testing::make_zip({{"xl/worksheets/sheet1.xml", c.text}});
        for (const size_t threads : {0, 2}) {
            SheetContext ctx(std::vector<RichString>{}, std::vector<CellFormat>{{}}, false);
            ctx.small_part_bytes = 0;
            ctx.piece_bytes = 4096;
            ctx.read_ahead_threads = threads;
            ctx.kept_gap_bytes = 64 << 10;
            ctx.row_block_bytes = 64 << 10;
            auto archive = Archive::open_memory(bytes, limits);
            ASSERT_TRUE(archive.has_value()) << c.what;
            allocations.watch();
            const int64_t before = allocations.held.load();
            {
                const auto got = read_worksheet(*archive, "xl/worksheets/sheet1.xml", "S", ctx);
                EXPECT_EQ(got ? "" : got.error().display(), c.failure) << c.what << ", " << threads;
                if (got) {
                    EXPECT_EQ(got->cells.size(), c.cells) << c.what;
                }
            }
            EXPECT_LT(allocations.peak.load() - before, 4 << 20) << c.what << ", " << threads;
        }
    }
}

}  // namespace
}  // namespace xlsx_core::read
