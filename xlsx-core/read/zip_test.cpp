// The archive's central directory is read by the reader itself: one end
// record chosen by its rule, exactly the records it states, a name index
// no choice of names slows, and a message for every directory that is not
// what its end record says. Archives written by libzip serve as the
// reference for what a directory holds.
#include "xlsx-core/read/zip_directory.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/test_zip.hpp"

namespace xlsx_core::read {
namespace {

using detail::ZipDirectory;
using detail::ZipSource;
using testing::Package;
using testing::Padding;

std::string one_sheet() {
    return Package::standard(
               {{"Sheet1", testing::sheet_xml(R"(<row r="1"><c r="A1"><v>7</v></c></row>)")}})
        .zip();
}

uint64_t get(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = bytes; k-- > 0;) v = v << 8 | static_cast<unsigned char>(s[at + k]);
    return v;
}

void set(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) s[at + k] = static_cast<char>(v >> (8 * k) & 0xFF);
}

// The archive with `copies` more end records in its comment, the k-th
// giving the directory from the k-th record on.
std::string with_end_records(const std::string& zip, size_t copies) {
    const size_t eocd = zip.size() - 22;
    const uint64_t count = get(zip, eocd + 10, 2), cd = get(zip, eocd + 16, 4), cd_end = eocd;
    std::string comment;
    uint64_t at = cd;
    for (size_t k = 0; k < copies && k < count; ++k) {
        std::string record = zip.substr(eocd, 22);
        set(record, 8, count - k, 2);
        set(record, 10, count - k, 2);
        set(record, 12, cd_end - at, 4);
        set(record, 16, at, 4);
        comment += record;
        at += 46 + get(zip, at + 28, 2) + get(zip, at + 30, 2) + get(zip, at + 32, 2);
    }
    std::string out = zip;
    set(out, eocd + 20, comment.size(), 2);
    return out + comment;
}

// Where the central directory of an archive make_zip wrote starts.
size_t directory_of(const std::string& zip) {
    return static_cast<size_t>(get(zip, zip.size() - 22 + 16, 4));
}

// `zip` with `edit` applied to a copy.
template <class Edit>
std::string edited(std::string zip, Edit edit) {
    edit(zip);
    return zip;
}

// Reads `bytes` from memory and from a file alike: the same error text for
// both, or A1 of the first sheet.
std::vector<std::string> outcomes(const std::string& bytes) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-directory-" + std::to_string(::getpid()) + ".xlsx");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::vector<std::string> out;
    for (const auto& got : {read_memory(bytes), read(file)}) {
        if (!got) {
            out.push_back(got.error().display());
        } else {
            const auto v = got->sheets[0].value(*Coord::parse_a1("A1"));
            out.push_back(v == sheet_model::CellValue::number(7) ? "opens" : "opens wrongly");
        }
    }
    std::filesystem::remove(file);
    return out;
}

// The end record is the first one whose comment ends where the file does:
// copies in its comment, or a whole end written twice, are not read; an
// archive followed by other bytes is read by the last record whose comment
// fits. A directory past 65,535 entries is read through its 64-bit records.
TEST(ZipDirectory, TheEndRecordIsTheFirstWhoseCommentEndsTheFile) {
    const std::string base = one_sheet();
    const std::string plain = testing::padded(base, {.entries = 40});
    struct Case {
        std::string what;
        std::string zip;
    };
    const Case cases[] = {
        {"one end record", plain},
        {"16 copies in its comment", with_end_records(plain, 16)},
        {"40 copies in its comment", with_end_records(plain, 40)},
        {"bytes after the archive", plain + std::string(300, 'z')},
        {"the end written twice",
         testing::padded(base, {.entries = 40, .ends = Padding::Ends::Twice})},
        {"16 end records, the whole directory last",
         testing::padded(base, {.entries = 40, .ends = Padding::Ends::Sixteen})},
        {"a locator for every end record in the comment",
         testing::padded(base, {.entries = 40, .ends = Padding::Ends::Locators})},
        {"70,000 entries behind 64-bit records", testing::padded(base, {.entries = 70'000})},
        {"64-bit records for a few entries", testing::padded(base, {.entries = 4, .wide = true})},
    };
    for (const Case& c : cases) {
        for (const std::string& got : outcomes(c.zip)) EXPECT_EQ(got, "opens") << c.what;
    }
}

// A directory that is not what its end record states, or that no reader
// could read, ends the read with the reason, from memory and from a file
// alike; nothing past what the end record states is read.
TEST(ZipDirectory, DirectoriesNotAsTheirEndRecordStatesEndWithTheReason) {
    const std::string base = one_sheet();
    const size_t cd = directory_of(base), eocd = base.size() - 22;
    const std::string wide = testing::padded(base, {.entries = 2, .wide = true});
    const size_t locator = wide.size() - 22 - 20;
    const std::string prefix = "zip container error: invalid Zip archive: ";
    struct Case {
        std::string what;
        std::string zip;
        std::string message;
    };
    const Case cases[] = {
        {"no end record", base.substr(0, eocd), prefix + "Could not find EOCD"},
        {"records past the stated end",
         testing::padded(
             base,
             {.entries = 4, .fields = 100, .field_bytes = 1, .stated_count = 1, .stated_size = 46}),
         prefix + "record 1 of the central directory runs past the 46 bytes its end record "
                  "states"},
        {"more records than stated",
         testing::padded(base, {.entries = 2, .wide = false, .stated_count = 2}),
         prefix + "the central directory holds more than the 2 records its end record states"},
        {"fewer records than stated",
         edited(base, [&](std::string& z) { set(z, eocd + 8, 4, 2), set(z, eocd + 10, 4, 2); }),
         prefix + "the central directory holds fewer than the 4 records its end record states"},
        {"more entries stated than the size holds",
         edited(base, [&](std::string& z) { set(z, eocd + 8, 9, 2), set(z, eocd + 10, 9, 2); }),
         prefix + "the end record states 9 entries, more than a central directory of " +
             std::to_string(get(base, eocd + 12, 4)) + " bytes holds"},
        {"a directory past its end record",
         edited(base, [&](std::string& z) { set(z, eocd + 16, cd + 1, 4); }),
         prefix + "the central directory does not lie before its end record"},
        {"a damaged record", edited(base, [&](std::string& z) { z[cd + 1] = 'X'; }),
         prefix + "record 1 of the central directory is damaged"},
        {"a local header missing", edited(base, [&](std::string& z) { z[1] = 'X'; }),
         prefix + "the local header of entry \"xl/worksheets/sheet1.xml\" is missing"},
        {"data past the end of the file",
         edited(base, [&](std::string& z) { set(z, cd + 20, 0x7FFFFFF, 4); }),
         prefix + "the data of entry \"xl/worksheets/sheet1.xml\" runs past the end of the file"},
        {"a locator pointing past itself",
         edited(wide, [&](std::string& z) { set(z, locator + 8, locator, 8); }),
         prefix + "its 64-bit end record does not lie before its locator"},
        {"a locator pointing at no 64-bit record",
         edited(wide, [&](std::string& z) { set(z, locator + 8, 0, 8); }),
         prefix + "its 64-bit end record is missing"},
        {"64-bit sizes called for and missing",
         edited(base, [&](std::string& z) { set(z, cd + 24, 0xFFFFFFFF, 4); }),
         prefix + "entry \"xl/worksheets/sheet1.xml\" lacks the 64-bit sizes its record calls for"},
        {"a second disk", edited(base, [&](std::string& z) { set(z, eocd + 4, 1, 2); }),
         "zip container error: unsupported Zip archive: Multi-disk zip archives not supported"},
        {"entries sharing a local header",
         testing::padded(base, {.entries = 3, .shared_local = true}),
         prefix + "entries \"0xxxxxxxxxxx\" and \"1xxxxxxxxxxx\" share their data"},
    };
    for (const Case& c : cases) {
        for (const std::string& got : outcomes(c.zip)) EXPECT_EQ(got, c.message) << c.what;
    }
}

// What the directory holds for each entry is what libzip reads from it:
// names, sizes and checksums, for the workbooks other programs wrote and
// for archives of many entries and 64-bit records.
TEST(ZipDirectory, HoldsWhatLibzipReadsFromTheSameArchive) {
    std::vector<std::string> archives = {
        one_sheet(), testing::padded(one_sheet(), {.entries = 70'000}),
        testing::padded(one_sheet(),
                        {.entries = 30, .fields = 3, .field_bytes = 9, .comment_bytes = 5})};
    for (const auto& entry : std::filesystem::directory_iterator("fixtures")) {
        if (entry.path().extension() != ".xlsx") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        archives.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(archives.size(), 3u);
    for (const std::string& bytes : archives) {
        const auto directory = ZipDirectory::read(ZipSource::of_memory(bytes));
        ASSERT_TRUE(directory.has_value()) << directory.error().display();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr);
        const auto count = static_cast<size_t>(zip_get_num_entries(archive, 0));
        EXPECT_EQ(directory->entries(), count);
        for (zip_uint64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            ASSERT_EQ(zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st), 0);
            const auto* found = directory->find(st.name);
            ASSERT_NE(found, nullptr) << st.name;
            EXPECT_EQ(directory->name(*found), st.name);
            EXPECT_EQ(found->size, st.size) << st.name;
            EXPECT_EQ(found->stored, st.comp_size) << st.name;
            EXPECT_EQ(found->crc, st.crc) << st.name;
            EXPECT_EQ(found->method, st.comp_method) << st.name;
        }
        zip_discard(archive);
        zip_error_fini(&error);
    }
}

// Old writers keep a count past 65,535 modulo 65,536 in the end record:
// the records that fill the stated size are read, when they are as many
// as such a count hides.
TEST(ZipDirectory, ACountKeptModulo65536IsReadFromTheStatedSize) {
    const std::string zip =
        testing::padded(one_sheet(), {.entries = 70'000, .wide = false, .count_wraps = true});
    const auto directory = ZipDirectory::read(ZipSource::of_memory(zip));
    ASSERT_TRUE(directory.has_value()) << directory.error().display();
    EXPECT_EQ(directory->entries(), 70'000u + 3);
    EXPECT_NE(directory->find("xl/workbook.xml"), nullptr);
}

// Every name is found by its exact bytes, whatever names share a hash:
// 4,096 names of 12 blocks of "Aa" or "B@" (one value under h * 33 + c),
// each found, and none of the names beside them.
TEST(ZipDirectory, NamesAreFoundByTheirExactBytes) {
    const std::string zip =
        testing::padded(one_sheet(), {.entries = 4'096, .one_hash_names = true});
    const auto directory = ZipDirectory::read(ZipSource::of_memory(zip));
    ASSERT_TRUE(directory.has_value()) << directory.error().display();
    EXPECT_EQ(directory->entries(), 4'096u + 3);
    const auto name_of = [](uint64_t i) {
        std::string name;
        for (int k = 0; k < 18; ++k) name += (i >> k & 1) ? "Aa" : "B@";
        return name;
    };
    for (uint64_t i = 0; i < 4'096; ++i) {
        const std::string name = name_of(i);
        const auto* found = directory->find(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(directory->name(*found), name);
        EXPECT_EQ(directory->find(name.substr(1)), nullptr);
        EXPECT_EQ(directory->find(name + "a"), nullptr);
    }
    EXPECT_NE(directory->find("xl/workbook.xml"), nullptr);
    EXPECT_EQ(directory->find("xl/Workbook.xml"), nullptr);
    EXPECT_EQ(directory->find(""), nullptr);
}

// An entry whose record carries its name in UTF-8 beside a stored name in
// another code is known by the UTF-8 name when the field states the stored
// name's checksum, and by the stored name when it does not.
TEST(ZipDirectory, AUnicodeNameFieldNamesItsEntry) {
    const std::string base = one_sheet();
    const auto with_field = [&](uint32_t crc) {
        // The record of xl/workbook.xml given a field naming it "xl/wörkbook.xml".
        const std::string utf8 = "xl/w\xC3\xB6rkbook.xml";
        std::string field;
        const auto put = [&](uint64_t v, int bytes) {
            for (int k = 0; k < bytes; ++k) field += static_cast<char>(v >> (8 * k) & 0xFF);
        };
        put(0x7075, 2);
        put(5 + utf8.size(), 2);
        put(1, 1);
        put(crc, 4);
        field += utf8;
        std::string zip = base;
        const size_t eocd = zip.size() - 22;
        size_t at = directory_of(zip);
        while (zip.compare(at + 46, 15, "xl/workbook.xml") != 0)
            at += 46 + get(zip, at + 28, 2) + get(zip, at + 30, 2) + get(zip, at + 32, 2);
        const size_t fields_at = at + 46 + 15 + get(zip, at + 30, 2);
        set(zip, at + 30, get(zip, at + 30, 2) + field.size(), 2);
        zip.insert(fields_at, field);
        set(zip, eocd + field.size() + 12, get(zip, eocd + field.size() + 12, 4) + field.size(), 4);
        return zip;
    };
    const uint32_t stored_crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("xl/workbook.xml"), 15));
    const auto renamed = with_field(stored_crc);
    const auto directory = ZipDirectory::read(ZipSource::of_memory(renamed));
    ASSERT_TRUE(directory.has_value()) << directory.error().display();
    EXPECT_NE(directory->find("xl/w\xC3\xB6rkbook.xml"), nullptr);
    EXPECT_EQ(directory->find("xl/workbook.xml"), nullptr);
    EXPECT_EQ(read_memory(renamed).error().display(),
              "malformed workbook: missing xl/workbook.xml");

    const auto kept = with_field(stored_crc ^ 1);
    const auto other = ZipDirectory::read(ZipSource::of_memory(kept));
    ASSERT_TRUE(other.has_value()) << other.error().display();
    EXPECT_NE(other->find("xl/workbook.xml"), nullptr);
    for (const std::string& got : outcomes(kept)) EXPECT_EQ(got, "opens");
}

// Entries are read as they are stored: deflated or stored, each checked
// against its checksum; an entry compressed another way is refused by
// name.
TEST(ZipDirectory, EntriesOfOtherMethodsAreRefusedByName) {
    std::string zip = one_sheet();
    const size_t cd = directory_of(zip);
    // The first entry is xl/worksheets/sheet1.xml; method 12 in its header
    // and its record.
    set(zip, 8, 12, 2);
    set(zip, cd + 10, 12, 2);
    for (const std::string& got : outcomes(zip)) {
        EXPECT_EQ(got,
                  "zip container error: unsupported Zip archive: entry xl/worksheets/sheet1.xml "
                  "is compressed with method 12, which this reader does not read");
    }
}

}  // namespace
}  // namespace xlsx_core::read
