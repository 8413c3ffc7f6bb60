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
#include "xlsx-core/write.hpp"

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

}  // namespace
}  // namespace xlsx_core::read
