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

TEST_F(Interop, EveryPartIsWellFormed) {
    const Workbook wb = sample_workbook();
    const auto strings = SharedStrings::build(wb.sheets);
    const auto styles = Styles::build(wb);
    std::string files;
    for (const auto& entry : package_entries(wb, strings, styles)) {
        std::string name = entry.name;
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << entry.text();
        files += " '" + file.string() + "'";
    }
    const auto [status, output] = run("xmllint --noout" + files);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "");
}

TEST_F(Interop, OpenpyxlReadsWhatWasWritten) {
    const fs::path path = dir_ / "interop.xlsx";
    ASSERT_TRUE(write_package(sample_workbook(), path));
    const auto [status, output] =
        run(python() + " tests/check_openpyxl.py '" + path.string() + "'");
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace xlsx_core::write
