// Opening a workbook when memory runs out part way, or would pass the
// limit of the program's control group: the error box tells so, and the
// documents already open stay as they were, unsaved work included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/test_platform.hpp"
#include "sheet-model/test_room.hpp"
#include "xlsx-core/read/test_cgroup.hpp"
#include "xlsx-core/write.hpp"

namespace app {
namespace {

using sheet_model::value::CellValue;

// An application with two workbooks open, each with an unsaved edit.
struct TwoEditedWorkbooks {
    App app;
    testing::FakePlatform* platform = new testing::FakePlatform;

    TwoEditedWorkbooks() {
        app.platform.reset(platform);
        app.system_clipboard = std::make_unique<testing::FakeClipboard>();
        app.doc().workbook.active().set_value({0, 0}, CellValue::from_input("typed first"));
        app.doc().modified = true;
        app.action_new();
        app.doc().workbook.active().set_value({1, 1}, CellValue::from_input("typed second"));
        app.doc().modified = true;
    }

    // Opens `file` as the user would pick it.
    void open(const std::filesystem::path& file) {
        platform->open_answers = {file};
        app.action_open();
    }

    // The one box told the want of memory, and both workbooks are as they
    // were, unsaved edits included.
    void expect_refused_and_kept(const std::filesystem::path& file) const {
        ASSERT_EQ(platform->messages.size(), 1u);
        EXPECT_EQ(platform->messages[0].text,
                  "Could not open file:\nthere is not enough memory to open \u201c" +
                      file.filename().string() + "\u201d");
        ASSERT_EQ(app.documents.size(), 2u);
        EXPECT_EQ(app.active, 1u);
        EXPECT_EQ(app.documents[0].workbook.active().cell({0, 0})->display_string(),
                  "typed first");
        EXPECT_EQ(app.documents[1].workbook.active().cell({1, 1})->display_string(),
                  "typed second");
        EXPECT_TRUE(app.documents[0].modified);
        EXPECT_TRUE(app.documents[1].modified);
    }
};

// The first calculation of the workbook read runs out: 60,000 formulas to
// compute with a mebibyte to grow by.
TEST(OpenOutOfMemory, ShowsTheErrorAndKeepsTheOpenDocuments) {
    testing::TempDir dir("openmemory");
    const auto file = dir.path() / "large.xlsx";
    {
        sheet_model::Workbook wb;
        for (uint32_t r = 0; r < 60'000; ++r) {
            wb.sheets[0].set_value({r, 0}, CellValue::number(r / 7.0));
            wb.sheets[0].set_value({r, 1},
                                   CellValue::formula("A" + std::to_string(r + 1) + "*2"));
        }
        ASSERT_TRUE(xlsx_core::write::write_package(wb, file));
    }
    TwoEditedWorkbooks t;
    {
        const auto room = sheet_model::memory::testing::room_for_growth(uint64_t{1} << 20);
        set_memory_room(&room);
        t.open(file);
        set_memory_room(nullptr);
    }
    t.expect_refused_and_kept(file);

    // With memory enough the same file opens beside them.
    t.open(file);
    ASSERT_EQ(t.app.documents.size(), 3u);
    EXPECT_EQ(t.app.doc().workbook.active().cells.size(), size_t{120'000});
    EXPECT_EQ(t.app.doc().workbook.active().cell({59'999, 1})->display_string(),
              CellValue::number(59'999 / 7.0 * 2).display_string());
    EXPECT_EQ(t.platform->messages.size(), 1u);
}

// In a control group of 48 MiB, a workbook that needs some 97 MB is
// refused before the kernel would end the program with every workbook in
// it: the box tells why, the other workbooks keep their unsaved edits, and
// the program goes on working in the group.
TEST(OpenOutOfMemory, UnderAControlGroupsLimitTheOpenIsRefusedNotKilled) {
    testing::TempDir dir("openlimit");
    const auto file = dir.path() / "large.xlsx";
    std::ofstream(file, std::ios::binary)
        << xlsx_core::read::testing::numbers_workbook(180'000, 12);
    auto group = xlsx_core::read::testing::ChildGroup::make(uint64_t{48} << 20);
    if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();

    TwoEditedWorkbooks t;
    if (!(*group)->enter()) GTEST_SKIP() << "the kernel kept the test out of its group";
    t.open(file);
    // Still in the group: the other workbooks go on being edited.
    t.app.documents[0].workbook.active().set_value({2, 0}, CellValue::from_input("typed after"));
    (*group)->leave();

    t.expect_refused_and_kept(file);
    EXPECT_EQ(t.app.documents[0].workbook.active().cell({2, 0})->display_string(), "typed after");
}

}  // namespace
}  // namespace app
