/*
 * Saves workbooks with write_package into real directories and checks two things: the archive it
 * makes and what is left on disk afterwards. Archive tests read the package back through libzip
 * for entry order, text, compression and repeatable bytes. The others make a save fail, kill it or
 * aim it at special targets, then compare the directory's contents with what should remain. The
 * fixture gives each test an empty directory of its own, which is what makes counting the files in
 * it meaningful. Some tests change process-wide state or start child processes, and put that back
 * or reap them before their assertions.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

namespace fs = std::filesystem;
using sheet_model::Note;
using sheet_model::Sheet;
using sheet_model::Table;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

class PackageFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time apart, and the test name keeps
        // the tests of one run apart.
        dir_ = fs::temp_directory_path() /
               ("ledgra-write-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that died before TearDown may have left a directory of
        // this name. The file counts in the tests depend on starting empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ec, so cleaning up cannot fail
        // a test that passed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// Reads the file's bytes unchanged, for byte-for-byte comparison. A missing file and an empty one
// both give an empty string, so comparing two saves means something only once both are known to
// have succeeded.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct EntryInfo {
    std::string name;
    time_t mtime;
    uint8_t opsys;
    uint32_t attributes;
    uint16_t method;
};

// Lists the entries in the order of the archive's directory. EXPECT is used because ASSERT works
// only in functions returning void. An archive that does not open therefore records a failure and
// yields an empty list.
std::vector<EntryInfo> entries_of(const fs::path& p) {
    int err = 0;
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY, &err);
    EXPECT_NE(za, nullptr);
    std::vector<EntryInfo> out;
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, i, 0, &st);
        // The name in st belongs to the open archive. Copying it into a std::string lets the entry
        // outlive zip_close.
        EntryInfo e{st.name, st.mtime, 0, 0, st.comp_method};
        zip_file_get_external_attributes(za, i, 0, &e.opsys, &e.attributes);
        out.push_back(e);
    }
    zip_close(za);
    return out;
}

// Builds a table one column wide over rows 0 to 3, with row 0 as its header. Callers place two on
// a sheet at columns 0 and 2, so that they do not overlap.
Table table(std::string name, uint32_t col) {
    Table t;
    t.name = std::move(name);
    t.start = {0, col};
    t.end = {3, col};
    t.header_row = true;
    return t;
}

// Three sheets: the second has notes, the first and third two tables each.
Workbook three_sheets() {
    // A new Workbook already holds one sheet, so the two added below bring the valid indexes to 0,
    // 1 and 2.
    Workbook wb;
    wb.sheets.push_back(Sheet("Two"));
    wb.sheets.push_back(Sheet("Three"));
    wb.sheets[0].tables = {table("T1", 0), table("T2", 2)};
    wb.sheets[1].set_note({0, 0}, Note{"", "note"});
    wb.sheets[2].tables = {table("T3", 0), table("T4", 2)};
    wb.sheets[0].set_value({0, 0}, CellValue::text("Head"));
    return wb;
}

// Pins the whole sequence of entries: the package-wide parts first, then each sheet followed by
// its relationships and the parts they lead to. Tables are numbered across the workbook, so the
// third sheet's are table3 and table4. Comments and drawings take the number of their sheet, so
// the second sheet has comments2 although there is no comments1.
TEST_F(PackageFile, EntryOrder) {
    const fs::path path = dir_ / "book.xlsx";
    ASSERT_TRUE(write_package(three_sheets(), path));
    std::vector<std::string> names;
    for (const auto& e : entries_of(path)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                         "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedStrings.xml",
                         "xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels",
                         "xl/tables/table1.xml", "xl/tables/table2.xml", "xl/worksheets/sheet2.xml",
                         "xl/worksheets/_rels/sheet2.xml.rels", "xl/comments2.xml",
                         "xl/drawings/vmlDrawing2.vml", "xl/worksheets/sheet3.xml",
                         "xl/worksheets/_rels/sheet3.xml.rels", "xl/tables/table3.xml",
                         "xl/tables/table4.xml"}));
}

// Builds the expected texts with the writer's own functions, so the loop checks that packing loses
// or alters nothing, not that the XML itself is right.
TEST_F(PackageFile, EntriesHoldTheWritersTexts) {
    const Workbook wb = three_sheets();
    const auto strings = SharedStrings::build(wb.sheets);
    const auto styles = Styles::build(wb);
    const auto expected = package_entries(wb, strings, styles);
    const fs::path path = dir_ / "book.xlsx";
    ASSERT_TRUE(write_package(wb, path));
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    for (const auto& entry : expected) {
        const std::string text = entry.text();
        zip_file_t* f = zip_fopen(za, entry.name.c_str(), 0);
        ASSERT_NE(f, nullptr) << entry.name;
        // One byte more than expected, so that an entry with extra text at its end reads back
        // longer and fails the comparison instead of being cut to a matching length.
        std::string got(text.size() + 1, '\0');
        const auto n = zip_fread(f, got.data(), got.size());
        zip_fclose(f);
        got.resize(static_cast<size_t>(n));
        EXPECT_EQ(got, text) << entry.name;
    }
    zip_close(za);
    // The indexes follow the sequence pinned in EntryOrder: 7 is the first sheet's relationships
    // and 16 is table3.xml. A part added before them shifts both numbers.
    EXPECT_NE(expected[7].text().find("../tables/table1.xml"), std::string::npos);
    EXPECT_NE(expected[16].text().find("id=\"3\" name=\"T3\""), std::string::npos);
}

// A part larger than one deflate piece is deflated in pieces on several
// threads, joined into one stream: other readers inflate it whole with its
// checksum right, the file is no larger than deflating it in one go at the
// default level would make it (plus a few bytes per piece), and a second
// save gives the same bytes.
TEST_F(PackageFile, LargePartsDeflatedInPiecesReadBackWhole) {
    // Enough cells for the sheet to be written, and deflated, in bands.
    Workbook wb;
    // Gives 520,000 cells, three numbers and one text in each row. The texts repeat after 977
    // rows, which keeps the shared strings small while the sheet grows large.
    for (uint32_t r = 0; r < 130000; ++r) {
        for (uint32_t c = 0; c < 3; ++c)
            wb.sheets[0].set_value({r, c}, sheet_model::CellValue::number(r * 1.5 + c));
        wb.sheets[0].set_value({r, 3},
                               sheet_model::CellValue::text("row " + std::to_string(r % 977)));
    }
    const auto strings = SharedStrings::build(wb.sheets);
    const auto styles = Styles::build(wb);
    const std::string sheet = worksheet_xml(wb.sheets[0], strings, styles, false, 0);
    // These two checks guard the premise of the test. If the sheet became smaller or were no
    // longer split, the rest could pass without any pieces having been joined.
    ASSERT_GT(sheet.size(), size_t{8} << 20);
    ASSERT_GT(worksheet_part(wb.sheets[0], strings, styles, false, 0).count, 2u);
    const fs::path a = dir_ / "a.xlsx", b = dir_ / "b.xlsx";
    ASSERT_TRUE(write_package(wb, a));
    ASSERT_TRUE(write_package(wb, b));
    EXPECT_EQ(slurp(a), slurp(b));
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's local headers with its central directory
    // and refuse to open it if they disagree.
    zip_t* za = zip_open(a.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(za, nullptr) << err;
    zip_stat_t st;
    ASSERT_EQ(zip_stat(za, "xl/worksheets/sheet1.xml", 0, &st), 0);
    zip_file_t* f = zip_fopen(za, "xl/worksheets/sheet1.xml", 0);
    ASSERT_NE(f, nullptr);
    // The spare byte makes the read run into the end of the entry, and reveals an entry longer
    // than the sheet's text.
    std::string got(sheet.size() + 1, '\0');
    const auto n = zip_fread(f, got.data(), got.size());
    EXPECT_EQ(zip_fclose(f), 0);  // the checksum is verified at the end
    got.resize(static_cast<size_t>(n));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, more than 8 MiB each,
    // on a mismatch.
    EXPECT_TRUE(got == sheet);
    // Against one deflate at the default level (6) of the same text.
    uLongf bound = compressBound(static_cast<uLong>(sheet.size()));
    std::string whole(bound, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(whole.data()), &bound,
                        reinterpret_cast<const Bytef*>(sheet.data()),
                        static_cast<uLong>(sheet.size()), 6),
              Z_OK);
    // By now compress2 has replaced bound with the length it really used, so the limit is ten per
    // cent above that and not above the worst-case estimate.
    EXPECT_LE(st.comp_size, static_cast<double>(bound) * 1.10);
    zip_close(za);
}

// A workbook of a few thousand rows whose cells carry many formats: every
// entry, the style part and the shared strings above all (long runs of
// repeated markup), is no more than a tenth larger than deflating its text
// at the default level (6) would make it.
TEST_F(PackageFile, OrdinaryWorkbookDeflatesAsWellAsTheDefaultLevel) {
    using sheet_model::format::BorderStyle;
    using sheet_model::format::CellFormat;
    using sheet_model::format::NumberFormat;
    using sheet_model::format::Rgb;
    const NumberFormat numbers[] = {NumberFormat::General{},   NumberFormat::Number{true, 2},
                                    NumberFormat::Currency{2}, NumberFormat::Percent{1},
                                    NumberFormat::ShortDate{}, NumberFormat::Custom{"0.000"}};
    const char* fonts[] = {"Calibri", "Arial", "Cambria"};
    Workbook wb;
    for (uint32_t r = 0; r < 3000; ++r) {
        for (uint32_t c = 0; c < 8; ++c) {
            // Numbers the cells row by row. The properties below cycle with periods such as 4, 5,
            // 6, 7 and 9, so apart from the fill's shade the pattern of formats comes round only
            // after 1260 cells. Cell 10 (row 1, column 2), for example, is plain Arial at size 12
            // with the fifth number format.
            const uint32_t k = r * 8 + c;
            CellFormat f;
            f.bold = k % 3 == 0;
            f.italic = k % 5 == 1;
            f.size = static_cast<uint8_t>(9 + k % 7);
            f.font = fonts[(k / 3) % 3];
            if (k % 4 != 0) f.font_color = Rgb{static_cast<uint8_t>(40 * (k % 5)), 0x30, 0x60};
            // The shade moves on every seven rows and takes four values, 0xE0 to 0xE3, which
            // multiplies the number of distinct formats further.
            if (k % 6 < 3) f.fill = Rgb{0xFF, static_cast<uint8_t>(0xE0 + (r / 7) % 4), 0xCC};
            f.number_format = numbers[k % 6];
            if (k % 7 < 3) f.borders.bottom = std::pair{BorderStyle::Thin, Rgb{0, 0, 0}};
            sheet_model::Cell cell;
            // Columns 1, 4 and 7 hold texts, each different because k is, so 9000 distinct strings
            // reach the shared strings. The other columns hold eighths: row 1, column 0 gives 31 /
            // 8 = 3.875.
            cell.value = c % 3 == 1 ? CellValue::text("word " + std::to_string(k))
                                    : CellValue::number((r * 31 + c * 7) % 10'000 / 8.0);
            cell.format = sheet_model::FormatRef(f);
            wb.sheets[0].cells.set({r, c}, std::move(cell));
        }
    }
    const fs::path path = dir_ / "styled.xlsx";
    ASSERT_TRUE(write_package(wb, path));
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
        std::string text(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(zip_fread(f, text.data(), text.size()), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        // compress2 takes bound as the size of the buffer and sets it to the length used. The 8
        // spare bytes in the limit matter for tiny entries, where ten per cent is next to nothing:
        // a text deflating to 300 bytes may take 338.
        uLongf bound = compressBound(static_cast<uLong>(text.size()));
        std::string whole(bound, '\0');
        ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(whole.data()), &bound,
                            reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uLong>(text.size()), 6),
                  Z_OK);
        // compress2 adds a 2-byte header and a 4-byte checksum to the stream.
        EXPECT_LE(static_cast<double>(st.comp_size), static_cast<double>(bound - 6) * 1.10 + 8)
            << st.name << ": " << st.size << " bytes";
    }
    zip_close(za);
}

TEST_F(PackageFile, FixedStampsAndIdenticalBytes) {
    const Workbook wb = three_sheets();
    const fs::path a = dir_ / "a.xlsx";
    const fs::path b = dir_ / "b.xlsx";
    ASSERT_TRUE(write_package(wb, a));
    ASSERT_TRUE(write_package(wb, b));
    EXPECT_EQ(slurp(a), slurp(b));
    ASSERT_TRUE(write_package(wb, a));  // over an existing file
    EXPECT_EQ(slurp(a), slurp(b));

    // Midnight on 1 January 1980, the earliest time a DOS stamp can hold. tm_year counts from
    // 1900, the month is left at 0 for January, and -1 lets mktime work out whether daylight
    // saving applied.
    struct tm t {};
    t.tm_year = 80;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    const time_t stamp = mktime(&t);  // libzip reads DOS times as local time
    for (const auto& e : entries_of(a)) {
        EXPECT_EQ(e.mtime, stamp) << e.name;
        EXPECT_EQ(e.opsys, ZIP_OPSYS_DOS) << e.name;
        EXPECT_EQ(e.attributes, 0u) << e.name;
        EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    }
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(PackageFile, FailedSaveLeavesTheTargetAndNoTemporaryFile) {
    // The archive is complete before the rename fails: a directory cannot be
    // replaced by a file.
    const fs::path target = dir_ / "book.xlsx";
    // The subdirectory is there to show afterwards that the failed save did not touch the target's
    // contents.
    fs::create_directories(target / "inside");
    const auto result = write_package(three_sheets(), target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, XlsxError::Kind::Io);
    EXPECT_EQ(result.error().display(), "i/o error: Is a directory");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Sorted because directory_iterator gives names in no particular order. Callers must sort the list
// they compare with.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::ranges::sort(names);
    return names;
}

// A save killed part-way leaves no temporary file: it has no name until the
// archive is complete.
TEST_F(PackageFile, KilledSaveLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "book.xlsx";
    Workbook wb;
    // Enough cells for a save to take a while, so that the kill is likely to land in the middle of
    // one.
    for (uint32_t r = 0; r < 100'000; ++r) wb.sheets[0].set_value({r, 0}, CellValue::number(r));
    for (int round = 0; round < 3; ++round) {
        fs::remove(target);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves until it is killed and never returns into the test framework, where
            // it would run the remaining tests a second time.
            for (;;) (void)write_package(wb, target);
        }
        // The first save is done: the next one is under way.
        while (!fs::exists(target)) std::this_thread::yield();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Listed only after waitpid, when the child is gone and can no longer change the
        // directory. Only the finished file from a completed save may be there.
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"book.xlsx"}) << round;
    }
}

// Temporary files that saves of processes now gone left behind are removed
// by the next save into their folder, once nothing has written them for a
// while; those of live processes, fresh ones and other files stay, also a
// user's files whose names merely begin the same way.
TEST_F(PackageFile, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process. The waitpid after it matters as well: until it is reaped, an ended child still
    // holds its process id and would not count as gone.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    // The parent of the test process serves as a live process other than the one that is saving.
    const std::string dead = std::to_string(gone), live = std::to_string(::getppid());
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        std::string name;
        bool old;
        bool stays;
    };
    // A file goes only if it is old, its process is gone and its name has exactly the expected
    // form. The cases fix that form: the last part is a number from 0 to 99 without sign or
    // leading zero, so 99 is removed while 100, 07 and +1 stay. The process id may have no leading
    // zero either, and one too large for a 64-bit integer is left alone.
    const Case cases[] = {
        {".ledgra-saving-" + dead + "-0", true, false},
        {".ledgra-saving-" + dead + "-7", true, false},
        {".ledgra-saving-" + dead + "-1", false, true},
        {".ledgra-saving-" + live + "-0", true, true},
        {".ledgra-saving-" + std::to_string(::getpid()) + "-3", true, true},
        {".ledgra-saving-" + dead + "-99", true, false},
        {".ledgra-saving-x-0", true, true},
        {".ledgra-saving-999999-report.xlsx", true, true},
        {".ledgra-saving-" + dead + "-report.xlsx", true, true},
        {".ledgra-saving-" + dead + "-100", true, true},
        {".ledgra-saving-" + dead + "-07", true, true},
        {".ledgra-saving-" + dead + "-", true, true},
        {".ledgra-saving-" + dead + "--1", true, true},
        {".ledgra-saving-" + dead + "-+1", true, true},
        {".ledgra-saving-0" + dead + "-0", true, true},
        {".ledgra-saving-" + dead, true, true},
        {".ledgra-saving-99999999999999999999-0", true, true},
        {"notes.txt", true, true},
    };
    std::vector<std::string> want{"book.xlsx"};
    for (const auto& c : cases) {
        std::ofstream(dir_ / c.name) << "partial";
        // Set after the temporary stream above has been closed at the end of its statement, since
        // writing the text would make the file fresh again.
        if (c.old) fs::last_write_time(dir_ / c.name, old);
        if (c.stays) want.push_back(c.name);
    }
    std::ranges::sort(want);
    ASSERT_TRUE(write_package(three_sheets(), dir_ / "book.xlsx"));
    EXPECT_EQ(names_in(dir_), want);
}

TEST_F(PackageFile, SaveFailingWhileWritingLeavesThePreviousFile) {
    // The file size limit makes the archive's writes fail part-way, as a
    // full disk would.
    const fs::path target = dir_ / "book.xlsx";
    { std::ofstream(target) << "previous"; }
    Workbook wb;
    // Sevenths have long decimal expansions that compress poorly, which takes the archive well
    // past the 16 KiB limit set below.
    for (uint32_t r = 0; r < 20000; ++r) {
        wb.sheets[0].set_value({r, 0}, CellValue::number(r / 7.0));
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, the error whose text is expected below.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
    // limit, but could not undo a lowered hard limit.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = write_package(wb, target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are restored before the first ASSERT, which leaves the test at
    // once on failure and would otherwise pass both on to the tests that follow.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "i/o error: File too large");
    EXPECT_EQ(slurp(target), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PackageFile, ReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "every file is writable for root";
    const fs::path target = dir_ / "book.xlsx";
    { std::ofstream(target) << "previous"; }
    ::chmod(target.c_str(), 0444);
    // Replacing a file by rename needs write permission on its directory, not on the file. The
    // directory is writable here, so the refusal has to come from the file's own mode.
    const auto result = write_package(Workbook(), target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "i/o error: Permission denied");
    EXPECT_EQ(slurp(target), "previous");
}

TEST_F(PackageFile, LongestFileNameSaves) {
    // 250 + 5 makes 255 bytes, the longest name common file systems allow. A temporary name made
    // by adding to the target's name would be too long.
    const fs::path path = dir_ / (std::string(250, 'n') + ".xlsx");
    ASSERT_TRUE(write_package(Workbook(), path));
    // An empty workbook has the six package-wide parts and one worksheet.
    EXPECT_EQ(entries_of(path).size(), 7u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(PackageFile, MissingDirectoryIsAnIoError) {
    const auto result = write_package(Workbook(), dir_ / "no" / "such" / "book.xlsx");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "i/o error: No such file or directory");
    // The save must not create the missing folders on its way to failing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}

TEST_F(PackageFile, ReplacedFileKeepsItsMode) {
    const fs::path path = dir_ / "book.xlsx";
    { std::ofstream(path) << "previous"; }
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(write_package(Workbook(), path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. 0640 differs from the 0644 or 0600 that a newly created
    // file commonly gets, so a mode that was not carried over shows.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries_of(path).size(), 7u);
}

TEST_F(PackageFile, SavingThroughASymbolicLinkUpdatesTheLinkedFile) {
    fs::create_directories(dir_ / "real");
    const fs::path real = dir_ / "real" / "book.xlsx";
    const fs::path link = dir_ / "link.xlsx";
    { std::ofstream(real) << "previous"; }
    // A relative link is resolved from the folder that holds it, not from the working directory,
    // so the save has to do the same to find the file.
    fs::create_symlink(fs::path("real") / "book.xlsx", link);
    ASSERT_TRUE(write_package(Workbook(), link));
    // Renaming over the link's own path would replace the link with a regular file and leave the
    // linked one with its previous text.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(entries_of(real).size(), 7u);
    // Nothing but the file and the link is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace xlsx_core::write
