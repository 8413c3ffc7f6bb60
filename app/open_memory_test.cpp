// Opening a workbook when memory runs out part way: the error box tells so,
// and the documents already open stay as they were, unsaved work included.
// The program's allocator is replaced here (a test executable of its own),
// so that the read's requests can be refused.
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/test_platform.hpp"
#include "xlsx-core/read/test_alloc.hpp"
#include "xlsx-core/write.hpp"

namespace app {
namespace {

using sheet_model::value::CellValue;
using xlsx_core::testing::allocations;

TEST(OpenOutOfMemory, ShowsTheErrorAndKeepsTheOpenDocuments) {
    testing::TempDir dir("openmemory");
    const auto file = dir.path() / "large.xlsx";
    {
        sheet_model::Workbook wb;
        for (uint32_t r = 0; r < 60'000; ++r) {
            wb.sheets[0].set_value({r, 0}, CellValue::number(r / 7.0));
            wb.sheets[0].set_value({r, 1}, CellValue::text("label " + std::to_string(r)));
        }
        ASSERT_TRUE(xlsx_core::write::write_package(wb, file));
    }
    App app;
    auto* platform = new testing::FakePlatform;
    app.platform.reset(platform);
    app.system_clipboard = std::make_unique<testing::FakeClipboard>();
    // Typed and unsaved, in two documents.
    app.doc().workbook.active().set_value({0, 0}, CellValue::from_input("typed first"));
    app.doc().modified = true;
    app.action_new();
    app.doc().workbook.active().set_value({1, 1}, CellValue::from_input("typed second"));
    app.doc().modified = true;

    platform->open_answers = {file};
    allocations.fail_beyond(1 << 20);
    app.action_open();
    allocations.unlimited();

    ASSERT_EQ(platform->messages.size(), 1u);
    EXPECT_EQ(platform->messages[0].text,
              "Could not open file:\nthere is not enough memory to open \u201c" +
                  file.filename().string() + "\u201d");
    ASSERT_EQ(app.documents.size(), 2u);
    EXPECT_EQ(app.active, 1u);
    EXPECT_EQ(app.documents[0].workbook.active().cell({0, 0})->display_string(), "typed first");
    EXPECT_EQ(app.documents[1].workbook.active().cell({1, 1})->display_string(), "typed second");
    EXPECT_TRUE(app.documents[0].modified);
    EXPECT_TRUE(app.documents[1].modified);

    // With memory enough the same file opens beside them.
    platform->open_answers = {file};
    app.action_open();
    ASSERT_EQ(app.documents.size(), 3u);
    EXPECT_EQ(app.doc().workbook.active().cells.size(), size_t{120'000});
    EXPECT_EQ(platform->messages.size(), 1u);
}

}  // namespace
}  // namespace app
