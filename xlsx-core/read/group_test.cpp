// Reads under a real memory limit: in a child process inside a memory
// control group of the test's making, where the machine lets a test make
// one, each read ends with the workbook or with its error, never with the
// kernel ending the process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_cgroup.hpp"
#include "xlsx-core/read/test_zip.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory the address sanitizer holds back to catch late uses is the
// group's memory too, yet no part of the program's heap: kept small here,
// so that the limit is the program's.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace xlsx_core::read {
namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;

// What a child process tells by its exit: the read whole, its error for
// want of memory, another error, no way into the group, or an error of the
// archive.
enum Exit { READ = 0, NO_MEMORY = 1, OTHER = 2, NOT_ENTERED = 3, ZIP = 4 };

// Reads `bytes` in a child process inside `group`: its exit, or the
// signal that ended it as a negative number.
int read_in_group(testing::ChildGroup& group, const std::string& bytes) {
    const pid_t child = ::fork();
    if (child < 0) return -1000;
    if (child == 0) {
        if (!group.enter()) ::_exit(NOT_ENTERED);
        const auto read = read_memory(bytes);
        if (read) ::_exit(READ);
        if (read.error() == out_of_memory()) ::_exit(NO_MEMORY);
        ::_exit(read.error().kind == XlsxError::Kind::Zip ? ZIP : OTHER);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1000;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

// Reading a file that needs twice the limit of the control group it runs
// in ends with the error, and its process with status 1; the kernel never
// ends it (SIGKILL, 137 from a shell).
TEST(UnderAGroupsLimit, AReadNeedingTwiceTheLimitEndsWithTheError) {
    auto group = testing::ChildGroup::make(48 * MiB);
    if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();
    // 2,160,000 numbers, some 97 MB once read.
    const std::string bytes = testing::numbers_workbook(180'000, 12);
    const int exit = read_in_group(**group, bytes);
    if (exit == NOT_ENTERED) GTEST_SKIP() << "the kernel kept the process out";
    EXPECT_EQ(exit, NO_MEMORY);
}

// Small files that once made a read take gigabytes, each read in a group
// of 512 MiB: a value of 600 MB, elements nested 10 million deep, and 600
// MB of blanks in a header; and in a group of 64 MiB, half a million rows
// formatted whole on 8 sheets, and as many with heights on 40 sheets
// (scaled down from the grid's every row: rows cost the reader's threads
// time by the million). Each opens or ends with its error; none is ended
// by a signal.
TEST(UnderAGroupsLimit, SmallFilesMadeToBeLargeOpenOrEndWithAnError) {
    auto group = testing::ChildGroup::make(512 * MiB);
    if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();
    auto rows_group = testing::ChildGroup::make(64 * MiB);
    if (!rows_group) GTEST_SKIP() << "no control group for the test: " << rows_group.error();
    using testing::Package;
    using testing::RepeatedPart;
    const std::string head =
        std::string(testing::DECL) + "<worksheet xmlns=\"" + testing::NS_MAIN + "\"><sheetData>";
    const std::string tail = "</sheetData></worksheet>";
    // Sheets of `rows` rows each, every one `row` (without a number: each
    // follows the one before).
    const auto sheets_of_rows = [&](size_t sheets, uint64_t rows, const std::string& row) {
        std::vector<std::pair<std::string, std::string>> defs;
        std::vector<RepeatedPart> parts;
        for (size_t s = 1; s <= sheets; ++s) {
            defs.emplace_back("S" + std::to_string(s), "");
            parts.push_back({"xl/worksheets/sheet" + std::to_string(s) + ".xml",
                             {{head, 1}, {row, rows}, {tail, 1}}});
        }
        return Package::standard(defs).zip_with(parts);
    };
    const auto one_sheet = [&](std::vector<std::pair<std::string, uint64_t>> runs) {
        return Package::standard({{"S", ""}})
            .zip_with({{"xl/worksheets/sheet1.xml", std::move(runs)}});
    };
    enum class Want { Opens, Fails, Either };
    struct Case {
        std::string what;
        std::string zip;
        Want want;
        bool rows = false;  // read in the smaller group
    };
    const Case cases[] = {
        {"8 sheets of rows formatted whole",
         sheets_of_rows(8, 65'536, R"(<row s="1" customFormat="1" ht="20.25" customHeight="1"/>)"),
         Want::Either, true},
        {"40 sheets of rows with heights",
         sheets_of_rows(40, 13'108, R"(<row ht="30" customHeight="1"/>)"), Want::Either, true},
        {"a value of 600 MB",
         one_sheet({{head + R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)", 1},
                    {"x", 600'000'000},
                    {"</t></is></c></row>" + tail, 1}}),
         Want::Opens},
        {"elements nested 10 million deep", one_sheet({{head, 1}, {"<row>", 10'000'000}}),
         Want::Fails},
        {"600 MB of blanks in a header",
         one_sheet(
             {{head + tail.substr(0, tail.find("</worksheet>")) + "<headerFooter><oddHeader>", 1},
              {" ", 600'000'000},
              {"&amp;CPage</oddHeader></headerFooter></worksheet>", 1}}),
         Want::Opens},
    };
    for (const Case& c : cases) {
        const int exit = read_in_group(c.rows ? **rows_group : **group, c.zip);
        if (exit == NOT_ENTERED) GTEST_SKIP() << "the kernel kept the process out";
        ASSERT_GE(exit, 0) << c.what << ": ended by signal " << -exit;
        if (c.want == Want::Opens) {
            EXPECT_EQ(exit, READ) << c.what;
        } else if (c.want == Want::Fails) {
            EXPECT_EQ(exit, OTHER) << c.what;
        }
    }
}

// Archives whose central directory is made to cost its reader far more
// than its bytes (testing::directory_shapes: up to 89 MB of tiny extra
// fields, 400,000 entries, names of one hash, records past the stated end,
// end records written twice, sixteen times or 1,560 times), each read in
// groups of 512 MiB, 768 MiB and 1 GiB: each opens, or ends with the
// archive's message when its directory is not what its end record states;
// none is ended by a signal.
TEST(UnderAGroupsLimit, ZipDirectoriesMadeToBeCostlyOpenOrEndWithAMessage) {
    std::vector<std::unique_ptr<testing::ChildGroup>> groups;
    for (const uint64_t limit : {512 * MiB, 768 * MiB, 1024 * MiB}) {
        auto group = testing::ChildGroup::make(limit);
        if (!group) GTEST_SKIP() << "no control group for the test: " << group.error();
        groups.push_back(std::move(*group));
    }
    const std::string base =
        testing::Package::standard(
            {{"S", testing::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}})
            .zip();
    // The shapes whose directory is not what its end record states.
    const std::set<std::string> refused = {"80 MB of extra fields past the stated end",
                                           "120,000 entries of one local header, ended twice"};
    for (const testing::DirectoryShape& shape : testing::directory_shapes()) {
        const std::string zip = testing::padded(base, shape.padding);
        for (const auto& group : groups) {
            const int exit = read_in_group(*group, zip);
            if (exit == NOT_ENTERED) GTEST_SKIP() << "the kernel kept the process out";
            ASSERT_GE(exit, 0) << shape.what << ": ended by signal " << -exit;
            EXPECT_EQ(exit, refused.contains(shape.what) ? ZIP : READ) << shape.what;
        }
    }
}

}  // namespace
}  // namespace xlsx_core::read
