// The archive's central directory is weighed before the archive library
// parses it: the bound found for the library's heap holds for the shapes
// that cost it most, and a directory that passes the room, or carries more
// extra fields than programs write, ends the read with a message.
#include <gtest/gtest.h>
#include <zip.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace xlsx_core::read {
namespace {

using testing::Package;
using testing::Padding;

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The C heap the process holds now, in bytes.
uint64_t c_heap() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

ReadAt reader_of(const std::string& bytes) {
    return [&bytes](uint64_t offset, size_t n) {
        return offset < bytes.size() ? bytes.substr(static_cast<size_t>(offset), n) : std::string();
    };
}

std::string one_sheet() {
    return Package::standard(
               {{"Sheet1", testing::sheet_xml(R"(<row r="1"><c r="A1"><v>7</v></c></row>)")}})
        .zip();
}

// The archive with `copies` more end records in its comment, the k-th
// giving the directory from the k-th record on: each one a directory the
// library may parse.
std::string with_end_records(const std::string& zip, size_t copies) {
    const auto get = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes; k-- > 0;) v = v << 8 | static_cast<unsigned char>(zip[at + k]);
        return v;
    };
    const auto set = [](std::string& s, size_t at, uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>(v >> (8 * k) & 0xFF);
    };
    const size_t eocd = zip.size() - 22;
    const uint64_t count = get(eocd + 10, 2), cd = get(eocd + 16, 4), cd_end = eocd;
    std::string comment;
    uint64_t at = cd;
    for (size_t k = 0; k < copies && k < count; ++k) {
        std::string record = zip.substr(eocd, 22);
        set(record, 8, count - k, 2);
        set(record, 10, count - k, 2);
        set(record, 12, cd_end - at, 4);
        set(record, 16, at, 4);
        comment += record;
        at += 46 + get(at + 28, 2) + get(at + 30, 2) + get(at + 32, 2);
    }
    std::string out = zip;
    set(out, eocd + 20, comment.size(), 2);
    return out + comment;
}

// What the library holds once it has opened each shape is within the
// bound found for it, and the bound is not far above it: the shapes that
// cost it most per byte and per entry (tiny extra fields, the most an entry
// may carry; names it converts; many empty entries behind 64-bit records;
// one large field; comments; several end records).
TEST(ZipDirectory, TheLibrarysHeapIsWithinTheBoundFoundForIt) {
    const std::string base = one_sheet();
    struct Case {
        std::string what;
        std::string zip;
    };
    const Case cases[] = {
        {"64 one-byte fields an entry",
         testing::padded(base, {.entries = 2'000, .fields = 64, .field_bytes = 1})},
        {"64 empty fields an entry", testing::padded(base, {.entries = 2'000, .fields = 64})},
        {"names of code page 437",
         testing::padded(base, {.entries = 2'000, .name_bytes = 200, .name_char = '\xB0'})},
        {"names with control characters",
         testing::padded(base, {.entries = 2'000, .name_bytes = 200, .name_char = '\x01'})},
        {"short names and comments",
         testing::padded(base, {.entries = 5'000, .name_bytes = 6, .comment_bytes = 100})},
        {"70,000 empty entries", testing::padded(base, {.entries = 70'000})},
        {"one field of 60,000 bytes",
         testing::padded(base, {.entries = 500, .fields = 1, .field_bytes = 60'000})},
        {"the directory given by 8 end records",
         with_end_records(testing::padded(base, {.entries = 2'000, .fields = 8, .field_bytes = 4}),
                          8)},
    };
    for (const Case& c : cases) {
        const auto bound = detail::directory_heap(reader_of(c.zip), c.zip.size());
        ASSERT_TRUE(bound.has_value()) << c.what << ": " << bound.error().display();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(c.zip.data(), c.zip.size(), 0, &error);
        ASSERT_NE(source, nullptr);
        const uint64_t before = c_heap();
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        const uint64_t after = c_heap();
        ASSERT_NE(archive, nullptr) << c.what << ": " << zip_error_strerror(&error);
        zip_discard(archive);
        zip_error_fini(&error);
        const uint64_t held = after - std::min(after, before);
        EXPECT_GE(*bound, held) << c.what;
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizer counts the bytes asked for, not the blocks given.
        EXPECT_LE(*bound, 3 * held) << c.what;
#endif
    }
}

// An entry of more extra fields than programs write, and an archive that
// ends with more end records than one and what a comment may hold, end the
// read with the directory's message, from memory and from a file alike;
// one fewer opens. So does a directory larger than the room.
TEST(ZipDirectory, DirectoriesBeyondWhatProgramsWriteOrTheRoomAreRefused) {
    const std::string base = one_sheet();
    const auto fields = [&](uint32_t n) {
        return testing::padded(base,
                               {.entries = 3, .name_bytes = 8, .fields = n, .field_bytes = 1});
    };
    const std::string records = testing::padded(base, {.entries = 40});
    struct Case {
        std::string bytes;
        std::string message;  // empty: the workbook opens
    };
    const Case cases[] = {
        {fields(detail::MAX_EXTRA_FIELDS), ""},
        {fields(detail::MAX_EXTRA_FIELDS + 1),
         "zip container error: the archive's directory is damaged: entry \"0xxxxxxx\" carries 65 "
         "extra fields, where programs write a few"},
        {with_end_records(records, detail::MAX_END_RECORDS), ""},
        {with_end_records(records, detail::MAX_END_RECORDS + 1),
         "zip container error: the archive's directory is damaged: it ends with more than 16 end "
         "records"},
    };
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-directory-" + std::to_string(::getpid()) + ".xlsx");
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        for (const auto& got : {read_memory(c.bytes), read(file)}) {
            if (c.message.empty()) {
                ASSERT_TRUE(got.has_value()) << got.error().display();
                EXPECT_EQ(got->sheets[0].value(*Coord::parse_a1("A1")),
                          sheet_model::CellValue::number(7));
            } else {
                ASSERT_FALSE(got.has_value()) << c.message;
                EXPECT_EQ(got.error().kind, XlsxError::Kind::Zip);
                EXPECT_EQ(got.error().display(), c.message);
            }
        }
    }
    std::filesystem::remove(file);

    const std::string large = testing::padded(base, {.entries = 10'000});
    const auto heap = detail::directory_heap(reader_of(large), large.size());
    ASSERT_TRUE(heap.has_value());
    EXPECT_EQ(detail::check_directory(reader_of(large), large.size(), *heap), std::nullopt);
    const auto refused = detail::check_directory(reader_of(large), large.size(), 1'500'000);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(
        refused->display(),
        "zip container error: the archive's directory is too large to read: it would take " +
            [&] {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", double(*heap) / 1e6);
                return std::string(text);
            }() +
            " MB of memory, more than the 1.5 MB there is");
}

// The workbooks other programs wrote open with directories that cost the
// library a few kilobytes: far within any room.
TEST(ZipDirectory, WorkbooksOfOtherProgramsCostTheLibraryLittle) {
    size_t seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("fixtures")) {
        const auto ext = entry.path().extension();
        if (ext != ".xlsx" && ext != ".xlsm") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        const auto heap = detail::directory_heap(reader_of(bytes), bytes.size());
        ASSERT_TRUE(heap.has_value()) << entry.path() << ": " << heap.error().display();
        EXPECT_LE(*heap, uint64_t{1} << 20) << entry.path();
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace xlsx_core::read
