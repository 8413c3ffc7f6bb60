// Whole-file reading with a size limit, and replacing a file's contents
// without losing the old file on failure.
#include "app/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/test_platform.hpp"

namespace app::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ReadWhole, UpToTheLimit) {
    TempDir dir("read");
    const fs::path p = dir.path() / "f";
    std::ofstream(p, std::ios::binary) << std::string(3 * 1024 * 1024, 'x');
    const auto whole = read_whole(p, 3 * 1024 * 1024);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 3u * 1024 * 1024);
    EXPECT_EQ(read_whole(p, 2 * 1024 * 1024).error(),
              p.string() + ": the file is larger than 2 MB");
    EXPECT_EQ(read_whole(p, 3 * 1024 * 1024 - 1).error(),
              p.string() + ": the file is larger than 3145727 bytes");
    // Files that report no size are read until their end, within the limit.
    const auto status = read_whole("/proc/self/status", 1024 * 1024);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
    EXPECT_EQ(read_whole("/proc/self/status", 8).error(),
              "/proc/self/status: the file is larger than 8 bytes");
}

TEST(ReplaceContents, WritesBesideAndRenames) {
    TempDir dir("replace");
    const fs::path p = dir.path() / "f.txt";
    ASSERT_TRUE(replace_contents(p, "new file"));
    EXPECT_EQ(testing::read_file(p), "new file");

    // A replaced file keeps its permissions; no temporary file stays behind.
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(replace_contents(p, "second"));
    EXPECT_EQ(testing::read_file(p), "second");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Through a link: the file it names is written, the link stays.
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(p, link);
    ASSERT_TRUE(replace_contents(link, "via link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testing::read_file(p), "via link");
}

TEST(ReplaceContents, FailureLeavesTheOldFile) {
    TempDir dir("replacefail");
    const fs::path p = dir.path() / "f.txt";
    std::ofstream(p) << "old";
    // The rename cannot replace a directory: the old entry stays as it was.
    const fs::path d = dir.path() / "sub";
    fs::create_directory(d);
    std::ofstream(d / "inside") << "kept";
    const auto replaced = replace_contents(d, "data");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), d.string() + ": Is a directory");
    EXPECT_EQ(testing::read_file(d / "inside"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(testing::read_file(p), "old");
}

}  // namespace
}  // namespace app::files
