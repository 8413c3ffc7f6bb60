// Whole packages: the order of the read, missing parts, errors as users see
// them, sheet assembly with notes, tables and filters, names, styles, the
// active sheet, and files made by another program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sheet-model/memory.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/test_zip.hpp"
#include "xlsx-core/write.hpp"

// Designated initializers name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace xlsx_core::read {
namespace {

using sheet_model::CellValue;
using sheet_model::Workbook;
using testing::Package;
using testing::REL_TYPE;
using testing::sheet_xml;

// The parse result is dereferenced without a check, so pass a well-formed A1 reference; the tests
// here pass literals.
Coord at(const char* a1) {
    return *Coord::parse_a1(a1);
}

// Success becomes the text "ok", so a table of cases can compare accepted and refused packages
// through one expected string.
std::string error_of(const Result<Workbook>& r) {
    return r ? "ok" : r.error().display();
}

// The check is an EXPECT because gtest's ASSERT macros return without a value and so need a void
// function. A failed read is recorded with its message and the caller goes on with an empty
// workbook.
Workbook must_read(const Package& p) {
    auto got = read_memory(p.zip());
    EXPECT_TRUE(got.has_value()) << error_of(got);
    return got ? std::move(*got) : Workbook();
}

// The bare rows are kept apart from the finished sheet so that a test can wrap the same rows
// together with other sheet content, such as merges.
const std::string ONE_CELL_ROWS = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
const std::string ONE_CELL = sheet_xml(ONE_CELL_ROWS);

// The baseline for the other cases: with no style given, the cell's format is the default one and
// the workbook holds the 47 built-in styles and nothing more. The count is checked beside the
// comparison, so a change to the built-in list itself shows here too.
TEST(Package, MinimalPackage) {
    const Workbook book = must_read(Package::standard({{"Sheet1", ONE_CELL}}));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Sheet1");
    EXPECT_EQ(book.sheets[0].value(at("A1")), CellValue::number(1));
    EXPECT_TRUE(book.sheets[0].cell(at("A1"))->format.is_default());
    EXPECT_EQ(book.styles, sheet_model::default_styles());
    EXPECT_EQ(book.styles.size(), 47u);
    EXPECT_TRUE(book.names.empty());
    EXPECT_EQ(book.active_index, 0u);
}

TEST(Package, ErrorsAsShown) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const std::string rels = Package::standard({{"S", ONE_CELL}}).entries[2].data;
    // Starts from a complete package and takes parts out, so the absence of the named parts is the
    // one difference from a package that reads.
    auto without = [](std::initializer_list<const char*> names) {
        Package p = Package::standard({{"Sheet1", ONE_CELL}});
        for (const char* n : names) p.remove(n);
        return p.zip();
    };
    // Swaps in a workbook part with the given sheet elements and leaves the relationships as they
    // were. The old part is removed first, since two entries of one name are refused before the
    // workbook is looked at.
    auto with_book = [](const std::string& sheets) {
        Package p = Package::standard({{"Sheet1", ONE_CELL}});
        p.remove("xl/workbook.xml");
        p.add("xl/workbook.xml",
              "<workbook xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>");
        return p.zip();
    };
    // One entry flagged as encrypted inside an ordinary zip is a failure of the container, told
    // differently from a whole workbook protected with a password, which the next test covers.
    Package encrypted = Package::standard({{"Sheet1", ONE_CELL}});
    encrypted.entries[0].encrypt = true;
    const Case cases[] = {
        {"not a zip at all", "zip container error: invalid Zip archive: Could not find EOCD"},
        {"", "zip container error: invalid Zip archive: Could not find EOCD"},
        {without({"xl/_rels/workbook.xml.rels"}),
         "malformed workbook: missing xl/_rels/workbook.xml.rels"},
        {without({"xl/_rels/workbook.xml.rels", "xl/workbook.xml"}),
         "malformed workbook: missing xl/_rels/workbook.xml.rels"},
        {without({"xl/workbook.xml"}), "malformed workbook: missing xl/workbook.xml"},
        {without({"xl/worksheets/sheet1.xml"}),
         "malformed workbook: missing worksheet part xl/worksheets/sheet1.xml"},
        {with_book(R"(<sheet name="A"/><sheet r:id="rId1"/>)"),
         "malformed workbook: workbook contains no sheets"},
        {with_book(R"(<sheet name="Sheet1" r:id="rId9"/>)"),
         "malformed workbook: sheet \"Sheet1\" has no matching relationship"},
        {with_book(R"(<sheet name="Say &quot;hi&quot;\" r:id="rId9"/>)"),
         "malformed workbook: sheet \"Say \\\"hi\\\"\\\\\" has no matching relationship"},
        {with_book(R"(<sheet name="A" name="B" r:id="rId1"/>)"),
         "xml attribute error: duplicated attribute `name`"},
        {encrypted.zip(),
         "zip container error: unsupported Zip archive: Password required to decrypt file"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_memory(c.bytes)), c.message) << c.message;
}

// A password-protected workbook is a compound file holding the encrypted
// package, and the read says so, from memory and from a file alike,
// wherever in the directory the package's stream is. An older binary
// workbook is a compound file too, and is no zip archive like any other.
TEST(Package, AnEncryptedWorkbookIsToldAsSuch) {
    struct Case {
        std::string bytes;
        bool encrypted;
    };
    // A compound file whose streams are not the encrypted package, standing for the older binary
    // workbook; it must fail with the ordinary text for something that is no zip.
    const std::string legacy = testing::compound_file({"Workbook", "SummaryInformation"});
    // The stream name EncryptedPackage decides, compared in full: it is enough without
    // EncryptionInfo beside it, while EncryptedPackageX does not count. The first 8 bytes of a
    // compound file alone have no directory to search, so the answer there falls back to the plain
    // zip error instead of a guess or a crash.
    const Case cases[] = {
        {testing::compound_file({"EncryptionInfo", "EncryptedPackage"}), true},
        // The stream in the directory's second sector.
        {testing::compound_file({"A", "B", "C", "D", "EncryptedPackage"}), true},
        {legacy, false},
        {legacy.substr(0, 8), false},
        {testing::compound_file({"EncryptedPackageX"}), false},
    };
    // The process id keeps test processes running at the same time from writing over one another's
    // file.
    const std::string file = ::testing::TempDir() + "encrypted_" + std::to_string(::getpid());
    for (const auto& c : cases) {
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before read opens it below. Truncating matters because a
        // later case can be shorter than the one before.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::string want =
            c.encrypted
                ? "zip container error: the workbook is encrypted (protected with a password)"
                : "zip container error: invalid Zip archive: Could not find EOCD";
        const auto from_memory = read_memory(c.bytes);
        EXPECT_EQ(error_of(from_memory), want);
        EXPECT_EQ(error_of(read(file)), want);
        // The error may be taken only from a failed result, so the test stops here if the read
        // succeeded.
        ASSERT_FALSE(from_memory);
        // The predicate works from the error alone, so a caller can ask for a password or explain
        // the failure without comparing message text or keeping the bytes.
        EXPECT_EQ(is_encrypted_workbook(from_memory.error()), c.encrypted);
    }
    std::filesystem::remove(file);
}

// An archive comment may hold what looks like an end-of-central-directory
// record; the real record is the one whose comment reaches the end of the
// file, from memory and from a file alike.
TEST(Package, ArchiveCommentHoldingAnEndRecordSignature) {
    std::string bytes = Package::standard({{"Data", ONE_CELL}}).zip();
    // An end record without a comment is 22 bytes, and its last two bytes are the comment length
    // that is patched below.
    ASSERT_GE(bytes.size(), 22u);
    // A fake record pointing at a directory that is not there, then text.
    std::string comment("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2e\0\0\0\x10\0\0\0\0\0", 22);
    comment += "made by a tool that signs its archives";
    // Writes the real record's comment length, low byte first. The comment is 22 + 38 = 60 bytes,
    // so the two bytes become 0x3C and 0. This has to come before the comment is appended, while
    // the length field is still the last two bytes.
    bytes[bytes.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    bytes[bytes.size() - 1] = static_cast<char>(comment.size() >> 8);
    bytes += comment;
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-comment-" + std::to_string(::getpid()) + ".xlsx");
    std::ofstream(file, std::ios::binary) << bytes;
    // A search backwards from the end of the file meets the fake record first, so a reader that
    // stopped at the first signature would look for a directory in the wrong place and fail both
    // reads.
    for (const auto& got : {read_memory(bytes), read(file)}) {
        ASSERT_TRUE(got.has_value()) << error_of(got);
        EXPECT_EQ(got->sheets[0].value(at("A1")), CellValue::number(1));
    }
    std::filesystem::remove(file);
}

// Sheets that name one worksheet part, by one relationship or by several
// spelling its path differently, are refused before any part is read: the
// part here is not even UTF-8, which a read of it would tell.
TEST(Package, SheetsNamingOneWorksheetPartAreRefusedBeforeItIsRead) {
    const std::string book_head = std::string(testing::DECL) + "<workbook xmlns=\"" +
                                  testing::NS_MAIN + "\" xmlns:r=\"" + testing::NS_REL +
                                  "\"><sheets>";
    // Builds a package of just the three parts the check concerns. The worksheet holds the byte
    // 0xC0, which cannot occur in UTF-8, so reading it gives a different error from the one for a
    // shared part; which error comes back shows whether the part was read.
    const auto package = [&](const std::string& sheets, const std::string& rels) {
        return Package()
            .add("xl/workbook.xml", book_head + sheets + "</sheets></workbook>")
            .add("xl/_rels/workbook.xml.rels",
                 std::string(testing::DECL) + "<Relationships xmlns=\"" + testing::NS_PKG_REL +
                     "\">" + rels + "</Relationships>")
            .add("xl/worksheets/sheet1.xml", "<a>\xC0 is no UTF-8</a>")
            .zip();
    };
    const auto rel = [](int id, const std::string& target) {
        return "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + REL_TYPE +
               "worksheet\" Target=\"" + target + "\"/>";
    };
    // The sheets share one sheetId on purpose or not, the expected messages concern the part they
    // lead to: what identifies a sheet's data is the target of its r:id.
    const auto sheet = [](const std::string& name, int id) {
        return "<sheet name=\"" + name + "\" sheetId=\"1\" r:id=\"rId" + std::to_string(id) +
               "\"/>";
    };
    std::string eight;
    // Eight sheets through the single relationship rId1. The message names the first two that
    // meet, S1 and S2, and not the other six.
    for (int i = 1; i <= 8; ++i) eight += sheet("S" + std::to_string(i), 1);
    struct Case {
        std::string bytes;
        std::string message;
    };
    // In the second case sheet A points at sheet9.xml, which the package does not hold, yet the
    // clash of B and C is what is told, so the check for shared parts runs over the whole list
    // before parts are looked up. The targets with and without a leading slash both come out as
    // xl/worksheets/sheet1.xml, so the comparison has to be made on resolved paths and not on the
    // text of the target.
    const Case cases[] = {
        {package(eight, rel(1, "worksheets/sheet1.xml")),
         "malformed workbook: sheets \"S1\" and \"S2\" name one worksheet part "
         "xl/worksheets/sheet1.xml"},
        {package(sheet("A", 1) + sheet("B", 2) + sheet("C", 3),
                 rel(1, "worksheets/sheet9.xml") + rel(2, "/xl/worksheets/sheet1.xml") +
                     rel(3, "xl/worksheets/sheet1.xml")),
         "malformed workbook: sheets \"B\" and \"C\" name one worksheet part "
         "xl/worksheets/sheet1.xml"},
        // One sheet naming it reads it, and meets what is wrong with it.
        {package(sheet("A", 1), rel(1, "worksheets/sheet1.xml")),
         "i/o error: stream did not contain valid UTF-8 in entry xl/worksheets/sheet1.xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(read_memory(c.bytes)), c.message);
}

// Entries that point at another entry's data, or share its name, are
// refused from memory and from a file alike: a few kilobytes of directory
// would otherwise inflate one large record once per entry.
TEST(Package, EntriesSharingDataOrNamesAreRefused) {
    // The second sheet is still listed in the workbook but its entry is taken out, which leaves
    // the name free for an alias to claim.
    const std::string two = Package::standard({{"A", ONE_CELL}, {"B", ONE_CELL}})
                                .remove("xl/worksheets/sheet2.xml")
                                .zip();
    struct Case {
        std::string bytes;
        std::string message;
    };
    // In the first case the added name is new and the data is sheet1's, so sharing of data is
    // told. In the second the added entry points at the workbook's data under a name that exists
    // already, so both rules are broken and the repeated name is the one told.
    const Case cases[] = {
        {testing::alias_entries(two, "xl/worksheets/sheet1.xml", {"xl/worksheets/sheet2.xml"}),
         "zip container error: invalid Zip archive: entries \"xl/worksheets/sheet1.xml\" and "
         "\"xl/worksheets/sheet2.xml\" share their data"},
        {testing::alias_entries(two, "xl/workbook.xml", {"xl/worksheets/sheet1.xml"}),
         "zip container error: invalid Zip archive: more than one entry named "
         "\"xl/worksheets/sheet1.xml\""},
    };
    const auto file = std::filesystem::temp_directory_path() /
                      ("ledgra-shared-" + std::to_string(::getpid()) + ".xlsx");
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(read_memory(c.bytes)), c.message);
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(error_of(read(file)), c.message);
    }
    std::filesystem::remove(file);
    // Without the alias the package is an ordinary one, but for its missing
    // sheet.
    EXPECT_EQ(error_of(read_memory(two)),
              "malformed workbook: missing worksheet part xl/worksheets/sheet2.xml");
}

// A damaged part must fail the read: opened as an empty sheet or with blank
// texts, the workbook would be saved over the file with its data gone.
TEST(Package, EmptyOrNonXmlPartsFail) {
    struct Case {
        const char* part;
        std::string text;
        std::string message;
    };
    // Shared strings, styles, theme and sheet relationships may be absent from a package, but one
    // that is present and empty fails. Positions are byte offsets: three blanks are skipped and
    // the missing root is told at 3, the end of the text, while a second root is told at the
    // length of the first sheet's text, where it begins.
    const Case cases[] = {
        {"xl/worksheets/sheet1.xml", "", "xml error: no root element at position 0"},
        {"xl/worksheets/sheet1.xml", "\x1F\x0B garbage",
         "xml error: text outside the root element at position 0"},
        {"xl/sharedStrings.xml", "", "xml error: no root element at position 0"},
        {"xl/sharedStrings.xml", "not xml",
         "xml error: text outside the root element at position 0"},
        {"xl/styles.xml", "", "xml error: no root element at position 0"},
        {"xl/theme/theme1.xml", "   ", "xml error: no root element at position 3"},
        {"xl/workbook.xml", "", "xml error: no root element at position 0"},
        {"xl/_rels/workbook.xml.rels", "", "xml error: no root element at position 0"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "", "xml error: no root element at position 0"},
        {"xl/worksheets/sheet1.xml", ONE_CELL + "<worksheet/>",
         "xml error: a second root element at position " + std::to_string(ONE_CELL.size())},
    };
    for (const auto& c : cases) {
        Package p = Package::standard({{"Sheet1", ONE_CELL}});
        // Removing before adding replaces the part; adding alone would leave two entries of one
        // name, which is a container error and would hide the one tested.
        p.remove(c.part);
        p.add(c.part, c.text);
        EXPECT_EQ(error_of(read_memory(p.zip())), c.message) << c.part;
    }
}

TEST(Package, ErrorDebugText) {
    struct Case {
        XlsxError error;
        std::string display, debug;
    };
    const Case cases[] = {
        {XlsxError::malformed("sheet \"A\\B\" has no matching relationship"),
         "malformed workbook: sheet \"A\\B\" has no matching relationship",
         R"(Malformed("sheet \"A\\B\" has no matching relationship"))"},
        {XlsxError::malformed("line\nbreak\x01"), "malformed workbook: line\nbreak\x01",
         R"(Malformed("line\nbreak\u{1}"))"},
        {XlsxError::io("stream did not contain valid UTF-8"),
         "i/o error: stream did not contain valid UTF-8", "Io(stream did not contain valid UTF-8)"},
        {XlsxError::zip("invalid Zip archive: Could not find EOCD"),
         "zip container error: invalid Zip archive: Could not find EOCD",
         "Zip(invalid Zip archive: Could not find EOCD)"},
        {XlsxError::xml("x"), "xml error: x", "Xml(x)"},
        {XlsxError::xml_attr("y"), "xml attribute error: y", "XmlAttr(y)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// A file that cannot be opened is an i/o error, of which the kind alone is compared. A file that
// opens but holds nothing gets past that and fails as a container, with the text an empty buffer
// gives from memory.
TEST(Package, ErrorsFromFiles) {
    const auto missing = read("/nonexistent/book.xlsx");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, XlsxError::Kind::Io);
    const std::string path = ::testing::TempDir() + "/empty.xlsx";
    // Opening for output and closing at once creates the file with zero bytes.
    std::ofstream(path).close();
    EXPECT_EQ(error_of(read(path)),
              "zip container error: invalid Zip archive: Could not find EOCD");
    std::remove(path.c_str());
}

TEST(Package, EntriesBeyondTheLimitsFail) {
    // A run of one letter deflates to very little, so it is the inflated size, 1,048,576 bytes an
    // entry, that runs into the limits.
    const std::string big(1 << 20, 'x');
    const std::string bytes = testing::make_zip({{"a.xml", big}, {"b.xml", big}});
    // The part limit is 524,288 bytes, half of what a.xml inflates to, while the total is far out
    // of reach; a failure here is down to the part limit.
    auto archive = Archive::open_memory(bytes, Limits{.part = 1 << 19, .total = 1 << 30});
    ASSERT_TRUE(archive.has_value());
    const auto part = archive->read_part("a.xml");
    ASSERT_FALSE(part.has_value());
    EXPECT_EQ(part.error().kind, XlsxError::Kind::Zip);
    // Now the part limit of 2 MiB lets either entry through, and the total of 1,048,676 is used up
    // across reads of one archive: a.xml takes 1,048,576 and leaves 100, too little for b.xml. The
    // order of the two reads below therefore matters.
    auto total = Archive::open_memory(bytes, Limits{.part = 1 << 21, .total = (1 << 20) + 100});
    EXPECT_TRUE(total->read_part("a.xml").has_value());
    EXPECT_FALSE(total->read_part("b.xml").has_value());
    // A name the archive lacks is a success holding nothing, not an error, and this stays so after
    // the total has run out.
    EXPECT_EQ(total->read_part("c.xml").value(), std::nullopt);
}

// A streamed entry gives the text a whole read gives, however small its
// pieces, with characters cut between pieces joined again; and the same
// failures.
TEST(Package, StreamedEntriesReadAsWhole) {
    // Characters of two, three and four bytes come first, and a three-byte one ends the text, so a
    // small piece can cut a character anywhere, including at the very end.
    const std::string text = "<a>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</a>" +
                             std::string(100'000, 'x') + "\xE2\x82\xAC";
    // In bad.xml a three-byte character loses its last byte to a following "<", which shows as
    // soon as that byte arrives. In cut.xml the text simply stops after two of the three bytes, so
    // the fault can be known only when the stream ends with bytes still waiting. In big.xml the
    // size limit is passed.
    const std::string bytes = testing::make_zip({{"ok.xml", text},
                                                 {"bad.xml", "<a>\xE2\x82</a>" + text},
                                                 {"cut.xml", text + "\xE2\x82"},
                                                 {"big.xml", std::string(1 << 20, 'x')}});
    struct Case {
        const char* entry;
        std::string expected;  // the text, or the error as shown
    };
    const Case cases[] = {
        {"ok.xml", text},
        {"bad.xml", "i/o error: stream did not contain valid UTF-8 in entry bad.xml"},
        {"cut.xml", "i/o error: stream did not contain valid UTF-8 in entry cut.xml"},
        {"big.xml",
         "zip container error: entry big.xml inflates beyond the size this reader accepts"},
    };
    // Pieces of one byte cut each longer character at every place, pieces of three cut them at
    // shifting places, and 65,536 takes the short beginning in one go but still needs several
    // calls for the whole.
    for (const size_t want : {1, 3, 1 << 16}) {
        for (const auto& c : cases) {
            // A fresh archive for each case, because the bytes read so far count towards the total
            // limit.
            auto archive = Archive::open_memory(bytes, Limits{.part = 1 << 19, .total = 1 << 30});
            ASSERT_TRUE(archive.has_value());
            auto whole = archive->read_part(c.entry);
            EXPECT_EQ(whole ? **whole : whole.error().display(), c.expected) << c.entry;
            auto stream = archive->open_part(c.entry);
            // Opening may fail with an error, but an entry that is in the archive must not come
            // back as absent.
            ASSERT_TRUE(!stream || stream->has_value()) << c.entry;
            std::string got = stream ? "" : stream.error().display();
            // Entered only if the stream opened, and left through the breaks. Pieces are appended
            // to the same string; a result of false marks the end.
            while (stream) {
                auto more = (*stream)->more(got, want);
                if (!more) {
                    // The text gathered before the fault is thrown away in favour of the error, so
                    // the comparison is the same as for a whole read, which gives either the text
                    // or the error.
                    got = more.error().display();
                    break;
                }
                if (!*more) break;
            }
            EXPECT_EQ(got, c.expected) << c.entry << " in pieces of " << want;
        }
    }
    auto archive = Archive::open_memory(bytes);
    EXPECT_EQ(archive->open_part("none.xml").value(), std::nullopt);
}

// Text is checked as UTF-8 wherever a character lies in a long run of
// ASCII: a sound one reads, as does ASCII alone of any length; a stray
// continuation byte or a sequence broken by an ASCII byte fails, at every
// offset a step of the check can start.
TEST(Package, Utf8CheckedAtEveryOffset) {
    // Eighty letters leave at least ten after the last tested offset, 70, so the inserted bytes
    // have ASCII on their right in each round, and on their left from offset 1 on. A check that
    // takes several bytes in one step thus meets them at each place within a step.
    const std::string ascii(80, 'a');
    for (size_t at = 0; at <= 70; ++at) {
        const std::string sound = ascii.substr(0, at) + "\xC3\xA9" + ascii.substr(at);
        // The byte 0x80 can only continue a character, and here nothing has begun one. The line
        // below begins a three-byte character and gives it two bytes before the next letter.
        const std::string stray = ascii.substr(0, at) + "\x80" + ascii.substr(at);
        const std::string broken = ascii.substr(0, at) + "\xE2\x82" + ascii.substr(at);
        const std::string plain = ascii.substr(0, at);
        const std::string bytes = testing::make_zip({{"sound.xml", sound},
                                                     {"plain.xml", plain},
                                                     {"stray.xml", stray},
                                                     {"broken.xml", broken}});
        auto archive = Archive::open_memory(bytes);
        ASSERT_TRUE(archive.has_value());
        for (const auto& [entry, text] : {std::pair{"sound.xml", sound}, {"plain.xml", plain}}) {
            auto read = archive->read_part(entry);
            // The second test asks whether the entry is there, not whether it holds text: at
            // offset 0 plain.xml is empty and must still read as a present, empty part.
            ASSERT_TRUE(read && *read) << entry << " at " << at;
            EXPECT_EQ(**read, text) << entry << " at " << at;
        }
        for (const char* entry : {"stray.xml", "broken.xml"}) {
            auto bad = archive->read_part(entry);
            ASSERT_FALSE(bad.has_value()) << entry << " at " << at;
            EXPECT_EQ(bad.error().kind, XlsxError::Kind::Io) << entry << " at " << at;
        }
    }
}

// Deflated entries are inflated by the reader itself: damaged data and a
// checksum that does not match fail the read as i/o errors, whole or
// streamed, and a sound entry reads the same either way.
TEST(Package, DamagedDeflateDataAndChecksumsFail) {
    std::string text = "<a>";
    // The changing numbers keep the deflated data long enough to hold the stretch overwritten
    // below; one repeated letter would shrink to almost nothing. The largest product, 19,999 *
    // 7,919 = 158,372,081, fits an int.
    for (int k = 0; k < 20'000; ++k) text += "<b>" + std::to_string(k * 7919 % 10007) + "</b>";
    text += "</a>";
    const std::string bytes = testing::make_zip({{"x.xml", text}});
    // The central directory entry, its checksum 16 bytes in; the data after
    // the local header's 30 bytes and the name.
    const size_t dir = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(dir, std::string::npos);
    std::string bad_crc = bytes;
    // Flipping one bit makes the recorded checksum differ from the true one whatever it was. The
    // local header is left alone, so the failure also shows that the checksum is taken from the
    // directory.
    bad_crc[dir + 16] = static_cast<char>(bad_crc[dir + 16] ^ 1);
    std::string bad_data = bytes;
    // Overwrites bytes 75 to 114: 30 of local header, 5 for the name x.xml, then 40 bytes into the
    // data, so inflating starts well and goes wrong on the way.
    for (size_t k = 30 + 5 + 40; k < 30 + 5 + 80; ++k) bad_data[k] = static_cast<char>(0xFF);
    struct Case {
        const std::string* zip;
        std::string expected;
    };
    // Results are compared up to the length of the expected text. For the damaged data that is
    // just the kind of error, since the rest of the message may depend on how the decoder trips
    // over the bytes.
    const Case cases[] = {
        {&bytes, text},
        {&bad_crc, "i/o error: CRC error"},
        {&bad_data, "i/o error"},
    };
    for (const auto& c : cases) {
        auto archive = Archive::open_memory(*c.zip);
        ASSERT_TRUE(archive.has_value());
        auto whole = archive->read_part("x.xml");
        const std::string got = whole ? **whole : whole.error().display();
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
        auto stream = archive->open_part("x.xml");
        // Opening succeeds for the damaged entries too; the damage comes to light while the pieces
        // are drawn, and a wrong checksum not before the last one, so text already handed out is
        // not proof of a sound entry.
        ASSERT_TRUE(stream && *stream);
        std::string streamed;
        while (true) {
            auto more = (*stream)->more(streamed, 1000);
            if (!more) {
                streamed = more.error().display();
                break;
            }
            if (!*more) break;
        }
        EXPECT_EQ(streamed.substr(0, c.expected.size()), c.expected);
    }
}

// A sheet far larger than one piece of inflated text, with a value longer
// than a piece and characters of several bytes everywhere, reads as its
// whole text does.
TEST(Package, LargeSheetReadsAsItsWholeText) {
    // Two cells a row for 20,000 rows and one cell in the row after them give the 40,001 cells
    // counted below.
    std::string rows;
    for (int r = 1; r <= 20'000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + ".5</v></c><c r=\"B" + n +
                "\" t=\"inlineStr\"><is><t>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" + n +
                "</t></is></c></row>";
    }
    // A single text of 700,000 letters cannot lie within one piece, and the entity and the
    // four-byte character after it have to be joined to it correctly.
    rows += "<row r=\"20001\"><c r=\"A20001\" t=\"inlineStr\"><is><t>" + std::string(700'000, 'x') +
            "&amp;\xF0\x9F\x98\x80</t></is></c></row>";
    const std::string text = sheet_xml(rows);
    // An empty context will do for the direct parse, because the sheet refers to no shared string
    // and no style.
    const SheetContext none(SharedStringList{}, {}, false);
    const auto whole = parse_worksheet(text, "Sheet1", none);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->cells.size(), 40'001u);
    const Workbook book = must_read(Package::standard({{"Sheet1", text}}));
    ASSERT_EQ(book.sheets.size(), 1u);
    // Compares the sheet built piece by piece from the package with the one parsed from a text
    // held whole. Plain equality under EXPECT_TRUE keeps a mismatch from printing both sheets of
    // 40,001 cells.
    EXPECT_TRUE(book.sheets[0] == *whole);
}

// The UTF-8 text as UTF-16 with its byte-order mark.
std::string utf16(std::string_view text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    const auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    // The loop has no step of its own: next_code_point moves the position past the character it
    // returns.
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = sheet_model::unicode::next_code_point(text, pos);
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Parts in UTF-16 (with their byte-order mark) and parts declared
// ISO-8859-1 read as their text, whole or streamed; text in no encoding the
// part states fails naming the part.
TEST(Package, Utf16AndLatin1Parts) {
    const std::string word = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";  // été € and an emoji
    const std::string sst = R"(<?xml version="1.0" encoding="UTF-16"?><sst><si><t>)" + word +
                            "</t></si></sst>";
    std::string rows;
    for (int r = 1; r <= 3000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>" + word + "</t></is></c></row>";
    std::string sheet = sheet_xml(rows);
    // The sheet's declaration must agree with the bytes it is about to be turned into, since a
    // part whose mark and declaration differ is refused, as the first case further down shows. The
    // 16 is the length of the text replaced.
    sheet.replace(sheet.find("encoding=\"UTF-8\""), 16, "encoding=\"utf-16\"");
    // The sheet name carries the single byte 0xE9, which is é in ISO-8859-1 and not valid UTF-8
    // here; it ends up in the workbook part, relabelled below. The sheet goes in big-endian and
    // the shared strings little-endian, so both byte orders are read.
    Package p = Package::standard({{"Caf\xE9", utf16(sheet, false)}});
    // The workbook part is picked by its place, second from the end, so this line depends on the
    // order in which Package::standard adds its parts.
    std::string book = p.entries[p.entries.size() - 2].data;
    book.replace(book.find("encoding=\"UTF-8\""), 16, "encoding=\"ISO-8859-1\"");
    p.remove("xl/workbook.xml").add("xl/workbook.xml", book);
    p.add("xl/sharedStrings.xml", utf16(sst, true));
    const Workbook got = must_read(p);
    ASSERT_EQ(got.sheets.size(), 1u);
    // The one Latin-1 byte has become the two bytes of é in UTF-8, the form in which the model
    // holds text.
    EXPECT_EQ(got.sheets[0].name, "Caf\xC3\xA9");
    EXPECT_EQ(got.sheets[0].cells.size(), 3000u);
    EXPECT_EQ(got.sheets[0].value(at("A3000")), CellValue::text(word));

    struct Case {
        std::string strings;
        std::string message;
    };
    // In turn: a byte-order mark for UTF-16 against a declaration of UTF-8; a first half of a
    // surrogate pair with no second half, at the end of the text; a lone Latin-1 byte with no
    // declaration, which is then read as UTF-8; and UTF-16 with a mark but no declaration, which
    // is enough and reads.
    const Case cases[] = {
        {utf16(R"(<?xml version="1.0" encoding="UTF-8"?><sst/>)", true),
         "i/o error: stream did not contain valid UTF-8 in entry xl/sharedStrings.xml"},
        {utf16("<sst/>", true) + std::string("\x00\xD8", 2),
         "i/o error: stream did not contain valid UTF-8 in entry xl/sharedStrings.xml"},
        {"<sst><si><t>\xE9</t></si></sst>",
         "i/o error: stream did not contain valid UTF-8 in entry xl/sharedStrings.xml"},
        {utf16("<sst/>", false), "ok"},
    };
    for (const auto& c : cases) {
        Package q = Package::standard({{"Sheet1", ONE_CELL}});
        q.add("xl/sharedStrings.xml", c.strings);
        EXPECT_EQ(error_of(read_memory(q.zip())), c.message);
    }
}

// A sheet whose markup breaks before text that is not UTF-8 fails as it did
// when the part was read whole before its markup: for the text.
TEST(Package, FaultOfTheEntryToldBeforeFaultOfItsMarkup) {
    const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    struct Case {
        std::string sheet;
        std::string message;
    };
    // In the first case a megabyte of blanks lies between the broken tag and the bad byte, so the
    // reader must go on checking the rest of the entry after the markup has failed. The second has
    // sound text, so its markup error is told. In the third the bad byte comes first anyway.
    const Case cases[] = {
        {sheet_xml("<row></wrong>" + std::string(1 << 20, ' ') + rows + "\xFF"),
         "i/o error: stream did not contain valid UTF-8"},
        {sheet_xml("<row></wrong>" + rows),
         "xml error: mismatched end tag: expected </row>, found </wrong> at position "},
        {sheet_xml(rows + "\xFF</wrong>"), "i/o error: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        Package p = Package::standard({{"Sheet1", c.sheet}});
        // Only the beginning is compared: the position that ends the markup error and the entry
        // named in the text error are left open.
        EXPECT_TRUE(error_of(read_memory(p.zip())).starts_with(c.message)) << c.message;
    }
}

// Rows of the grid that a file gives one height hold one run, however many
// sheets have them: sheets of 1,048,576 such rows, read row by row, leave
// the workbook holding less than a megabyte more than before the read
// (kept row by row they held some 110 bytes a row).
TEST(Package, SheetsOfRowsOfOneHeightHoldOneRunEach) {
    std::string rows;
    // One row element is 31 characters, so this reserves the full 32,505,856 bytes at once for the
    // 1,048,576 rows.
    rows.reserve(size_t{sheet_model::coord::MAX_ROWS} * 31);
    // The rows carry no r attribute, so the reader has to number them by their order, and the last
    // one lands on the last row of the grid.
    for (uint32_t r = 0; r < sheet_model::coord::MAX_ROWS; ++r)
        rows += R"(<row ht="20" customHeight="1"/>)";
    const std::string text = sheet_xml(rows);
    // The large strings are let go before the count is taken, here and after the zip is made, so
    // that memory freed later does not offset what the workbook holds.
    rows = {};
    std::vector<std::pair<std::string, std::string>> sheets;
    for (const char* name : {"A", "B"}) sheets.emplace_back(name, text);
    const std::string zip = Package::standard(sheets).zip();
    sheets.clear();
    const uint64_t before = sheet_model::memory::allocated();
    {
        const auto book = read_memory(zip);
        ASSERT_TRUE(book.has_value()) << error_of(book);
        // The smaller of the two counts is subtracted because they are unsigned: if less is
        // allocated now than before, the result is 0 and not a huge number.
        const uint64_t held =
            sheet_model::memory::allocated() - std::min(before, sheet_model::memory::allocated());
        EXPECT_LT(held, uint64_t{1} << 20);
        ASSERT_EQ(book->sheets.size(), 2u);
        for (const auto& sheet : book->sheets) {
            const uint32_t last = sheet_model::coord::MAX_ROWS - 1;
            // One run from row 0 to row 1,048,575 at height 20; a second run, even an equal one
            // beside it, would make the comparison fail.
            EXPECT_EQ(sheet.row_heights, (sheet_model::RowRuns<float>{{0, last, 20.0f}}))
                << sheet.name;
            EXPECT_EQ(sheet.custom_row_heights, (sheet_model::RowMarks{{0, last, {}}}))
                << sheet.name;
        }
    }
}

TEST(Package, SheetStatesAndActiveTab) {
    struct Case {
        std::string book_view;
        std::vector<std::string> states;
        size_t active;
        std::vector<bool> hidden;
    };
    // An index past the end, 7 of three sheets, falls back to the last sheet, 2. Text that is no
    // plain number, a negative number or a leading blank gives 0, while "+2" is taken as 2. With
    // two views the later one decides. Sheet 2 there stays both active and hidden because sheet A
    // is visible; in the last case no sheet is, so the active one, 1, is shown and the others stay
    // hidden.
    const Case cases[] = {
        {R"(<bookViews><workbookView activeTab="7"/></bookViews>)",
         {"", "", ""},
         2,
         {false, false, false}},
        {R"(<bookViews><workbookView activeTab="x"/></bookViews>)",
         {"", "", ""},
         0,
         {false, false, false}},
        {R"(<bookViews><workbookView activeTab="-1"/></bookViews>)",
         {"", "", ""},
         0,
         {false, false, false}},
        {R"(<bookViews><workbookView activeTab=" 1"/></bookViews>)",
         {"", "", ""},
         0,
         {false, false, false}},
        {R"(<bookViews><workbookView activeTab="1"/><workbookView activeTab="+2"/></bookViews>)",
         {"visible", "veryHidden", "hidden"},
         2,
         {false, true, true}},
        // A workbook that shows nothing gets its active sheet back.
        {R"(<bookViews><workbookView activeTab="1"/></bookViews>)",
         {"hidden", "veryHidden", "hidden"},
         1,
         {true, false, true}},
    };
    for (const auto& c : cases) {
        Package p = Package::standard({{"A", ONE_CELL}, {"B", ONE_CELL}, {"C", ONE_CELL}});
        std::string sheets;
        for (size_t i = 0; i < 3; ++i) {
            const std::string n = std::to_string(i + 1);
            sheets += "<sheet name=\"" + std::string(1, static_cast<char>('A' + i)) +
                      "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                      (c.states[i].empty() ? "" : " state=\"" + c.states[i] + "\"") + "/>";
        }
        p.remove("xl/workbook.xml");
        // Some elements carry a prefix and others do not, and the namespaces are placeholders, so
        // this also holds the reader to matching elements by their local names.
        p.add("xl/workbook.xml", "<x:workbook xmlns:x=\"m\" xmlns:r=\"r\">" + c.book_view +
                                     "<x:sheets>" + sheets + "</x:sheets></x:workbook>");
        const Workbook book = must_read(p);
        ASSERT_EQ(book.sheets.size(), 3u);
        EXPECT_EQ(book.active_index, c.active) << c.book_view;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(book.sheets[i].hidden, c.hidden[i]) << c.book_view << i;
    }
}

TEST(Package, DefinedNames) {
    // Of these, five do not come through: Gone refers to a sheet the workbook lacks, Broken to no
    // cell, the print area is a reserved name, Empty has no content and 1bad begins with a digit.
    const std::string names =
        R"(<definedNames><definedName name="Total">Sheet1!$B$2:$B$9</definedName>)"
        R"(<definedName name="Local" localSheetId="0">'It''s'!$A$1</definedName>)"
        R"(<definedName name="Gone">Missing!$A$1</definedName><definedName name="Broken">#REF!</definedName>)"
        R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Sheet1!$A$1:$C$3</definedName>)"
        R"(<definedName name="Shared" localSheetId="1">Sheet1!$C$1</definedName>)"
        R"(<definedName name="shared">Sheet1!$D$1</definedName><definedName name="Empty"/>)"
        R"(<definedName name="Twice" localSheetId="0">Sheet1!$E$1</definedName>)"
        R"(<definedName name="Twice" localSheetId="1">Sheet1!$E$2</definedName>)"
        R"(<definedName name="1bad">Sheet1!$A$1</definedName></definedNames>)";
    const Workbook book =
        must_read(Package::standard({{"Sheet1", ONE_CELL}, {"It&apos;s", ONE_CELL}}, names));
    std::vector<std::string> keys;
    for (const auto& [key, n] : book.names) keys.push_back(key);
    // Keys are the names in upper case, which is what makes Shared and shared one name. The stored
    // range keeps the spelling of the file.
    EXPECT_EQ(keys, (std::vector<std::string>{"LOCAL", "SHARED", "TOTAL", "TWICE"}));
    EXPECT_EQ(book.names.at("TOTAL"), (sheet_model::NamedRange{"Total", 0, at("B2"), at("B9")}));
    // The sheet index is 1, from the sheet the reference names, and not the 0 of localSheetId,
    // which says where the name applies. The doubled quote in 'It''s' stands for a single one.
    EXPECT_EQ(book.names.at("LOCAL"), (sheet_model::NamedRange{"Local", 1, at("A1"), at("A1")}));
    // The workbook-wide name wins over the sheet-scoped one, wherever it stands.
    EXPECT_EQ(book.names.at("SHARED"), (sheet_model::NamedRange{"shared", 0, at("D1"), at("D1")}));
    // Among sheet-scoped names the later one stands, as for any repeated name.
    EXPECT_EQ(book.names.at("TWICE").start, at("E2"));
}

// Names other programs cannot open a sheet under are made valid and unique
// on reading; formulas and defined names follow the new names.
TEST(Package, InvalidAndDuplicateSheetNames) {
    const std::string long_name(40, 'L');
    // Mixes references that must follow a renamed sheet with text that merely looks like one: a
    // sheet of another workbook, a string literal and an error value.
    const std::string formulas = sheet_xml(
        R"(<row r="1"><c r="A1"><f>'a/b'!A1+'Q1:Q2'!B2+DATA!C3+data!C3+'Data'!C4</f><v>1</v></c>)"
        R"(<c r="B1"><f>SUM([1]data!A1,"data!A1",#REF!)+)" +
        long_name + R"(!A1</f></c><c r="C1"><f t="array" ref="C1:C2">'a/b'!A1:A2</f></c></row>)");
    const std::string names =
        R"(<definedNames><definedName name="Part">'a/b'!$A$1:$B$2</definedName>)"
        R"(<definedName name="Dup">DATA!$C$3</definedName></definedNames>)";
    // The order of the sheets matters to the result: a_b stands last with a valid name, and Data
    // stands before DATA.
    const Workbook book = must_read(Package::standard({{"Data", formulas},
                                                       {"a/b", ONE_CELL},
                                                       {"Q1:Q2", ONE_CELL},
                                                       {"DATA", ONE_CELL},
                                                       {"", ONE_CELL},
                                                       {long_name, ONE_CELL},
                                                       {"a_b", ONE_CELL}},
                                                      names));
    std::vector<std::string> got;
    for (const auto& s : book.sheets) got.push_back(s.name);
    // Characters that are not allowed become underscores. The repaired a/b would be a_b, which the
    // last sheet already has by right, so the repaired one gives way and becomes "a_b (2)". DATA
    // differs from Data by case alone and is numbered for that reason, the empty name is made from
    // its place, fifth, and the 40 letters are cut to 31.
    EXPECT_EQ(got, (std::vector<std::string>{"Data", "a_b (2)", "Q1_Q2", "DATA (2)", "Sheet5",
                                             std::string(31, 'L'), "a_b"}));
    const sheet_model::Sheet& data = book.sheets[0];
    // An exact match of case decides between the two similar sheets: DATA!C3 follows the sheet
    // renamed to "DATA (2)", while data!C3 and 'Data'!C4 stay with the first sheet. Quotes are put
    // around the new names that hold a blank or parentheses and dropped where Q1_Q2 does not need
    // them.
    EXPECT_EQ(data.value(at("A1")),
              CellValue::formula("'a_b (2)'!A1+Q1_Q2!B2+'DATA (2)'!C3+data!C3+'Data'!C4",
                                 CellValue::number(1)));
    EXPECT_EQ(data.value(at("B1")).formula_source(),
              "SUM([1]data!A1,\"data!A1\",#REF!)+" + std::string(31, 'L') + "!A1");
    // The reference C1:C2 makes an array two rows high and one column wide.
    EXPECT_EQ(data.value(at("C1")), CellValue::array_formula("'a_b (2)'!A1:A2", 2, 1));
    EXPECT_EQ(book.names.at("PART"), (sheet_model::NamedRange{"Part", 1, at("A1"), at("B2")}));
    EXPECT_EQ(book.names.at("DUP").sheet, 3u);
}

// Sheets named with a quote at either end: their defined names and the
// formulas naming them follow the repaired names, and a save writes them.
TEST(Package, SheetNamesWithQuotesAtTheirEnds) {
    // Inside a quoted sheet name a quote is written twice. '''lead' is thus the name 'lead, and
    // six quotes in a row are an outer pair around two doubled ones, the name made of two quotes.
    // Code that stripped quotes from the ends without undoubling them would look for the wrong
    // sheet.
    const std::string formulas =
        sheet_xml(R"(<row r="1"><c r="A1"><f>'''lead'!A1+'trail'''!A1+''''''!A1</f></c></row>)");
    const std::string names =
        R"(<definedNames><definedName name="Lead">'''lead'!$A$1</definedName>)"
        R"(<definedName name="Trail">'trail'''!$B$2</definedName>)"
        R"(<definedName name="Quotes">''''''!$C$3:$D$4</definedName></definedNames>)";
    const Workbook book = must_read(Package::standard(
        {{"&apos;lead", formulas}, {"trail&apos;", ONE_CELL}, {"&apos;&apos;", ONE_CELL}}, names));
    std::vector<std::string> got;
    for (const auto& s : book.sheets) got.push_back(s.name);
    EXPECT_EQ(got, (std::vector<std::string>{"_lead", "trail_", "__"}));
    EXPECT_EQ(book.sheets[0].value(at("A1")).formula_source(), "_lead!A1+trail_!A1+__!A1");
    EXPECT_EQ(book.names.at("LEAD"), (sheet_model::NamedRange{"Lead", 0, at("A1"), at("A1")}));
    EXPECT_EQ(book.names.at("TRAIL"), (sheet_model::NamedRange{"Trail", 1, at("B2"), at("B2")}));
    EXPECT_EQ(book.names.at("QUOTES"), (sheet_model::NamedRange{"Quotes", 2, at("C3"), at("D4")}));
    const std::string saved = write::workbook_xml(book);
    // The repaired names need no quotes, so the saved references have none, and each still points
    // at the sheet it was read for.
    for (const char* name : {R"(<definedName name="Lead">_lead!$A$1</definedName>)",
                             R"(<definedName name="Trail">trail_!$B$2</definedName>)",
                             R"(<definedName name="Quotes">__!$C$3:$D$4</definedName>)"})
        EXPECT_NE(saved.find(name), std::string::npos) << name << "\n" << saved;
}

// Named styles no cell uses are kept up to a cap, in file order; those
// cells use and those that replace a built-in style are kept whatever their
// number, and the rest are dropped with one line on standard error.
TEST(Package, UnusedNamedStylesAreCapped) {
    // Style number i uses xf number i, since the plain xf at 0 is taken by Normal. Of the 1,500
    // styles one is Good, which replaces a built-in, and one is used by a cell; that leaves 1,498
    // unused, of which 1,000 are kept and 498 dropped.
    constexpr int COUNT = 1500;
    std::string styles =
        R"(<styleSheet><fonts><font/><font><b/></font></fonts><cellStyleXfs><xf/>)";
    for (int i = 1; i <= COUNT; ++i) styles += R"(<xf fontId="1" applyFont="1"/>)";
    styles += R"(</cellStyleXfs><cellXfs><xf/><xf xfId="1400"/></cellXfs><cellStyles>)";
    styles += R"(<cellStyle name="Normal" xfId="0" builtinId="0"/>)";
    for (int i = 1; i <= COUNT; ++i) {
        const std::string name = i == 1300 ? "Good" : "Style " + std::to_string(i);
        styles += "<cellStyle name=\"" + name + "\" xfId=\"" + std::to_string(i) + "\"/>";
    }
    styles += "</cellStyles></styleSheet>";
    // The cell reaches its style in two steps: s="1" picks the second entry of cellXfs, whose xfId
    // of 1400 picks the style. It lies well past the cap, so it survives only by being used.
    const std::string cells = sheet_xml(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)");
    ::testing::internal::CaptureStderr();
    const Workbook book =
        must_read(Package::standard({{"Sheet1", cells}}).add("xl/styles.xml", styles));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "498 cell styles that no cell uses were dropped (a workbook keeps 1000)\n");
    // 47 built-in ones ("Normal" and "Good" replaced), 1,000 unused, the used one.
    EXPECT_EQ(book.styles.size(), 47u + 1000u + 1u);
    EXPECT_TRUE(book.styles.contains("Style 1000"));
    EXPECT_FALSE(book.styles.contains("Style 1001"));
    EXPECT_TRUE(book.styles.contains("Style 1400"));
    EXPECT_TRUE(book.styles.at("Good").format.bold);
    EXPECT_EQ(book.sheets[0].cell(at("A1"))->format->style, "Style 1400");
}

// A table whose range lies beyond the grid cannot be kept: the read goes
// on without it and says so in one line, naming the table and its range.
TEST(Package, ATableBeyondTheGridIsReported) {
    // The last row number is 2 to the power of 32, one more than 32 bits hold. A parser that let
    // it wrap would arrive at a small row and take the range for a valid one.
    Package p = Package::standard({{"Data", sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}});
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    p.add("xl/tables/table1.xml", R"(<table name="Big" ref="A1:C4294967296"/>)");
    ::testing::internal::CaptureStderr();
    const Workbook book = must_read(p);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(book.sheets[0].tables.empty());
    EXPECT_EQ(said,
              "table \"Big\" on sheet \"Data\" left out: its range A1:C4294967296 lies outside "
              "the grid\n");
}

// Every line that tells what the read changed comes back with the workbook,
// in the order it went to standard error: shared strings, each sheet's
// merges and texts (a large sheet's read on threads of its own), tables
// beyond the grid, unused named styles. A file that needs nothing changed
// tells nothing.
TEST(Package, WhatTheReadChangedComesBackWithTheWorkbook) {
    using sheet_model::richtext::kMaxRuns;
    using sheet_model::value::kMaxTextChars;
    // One character too many for a text and, in the loop below, one run too many, so each limit is
    // passed by the least that should be told.
    const std::string long_text(kMaxTextChars + 1, 'x');
    std::string many_runs;
    for (size_t k = 0; k <= kMaxRuns; ++k) many_runs += "<r><t>r</t></r>";
    // Past the size that is read on threads of their own.
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + long_text +
                       R"(</t></is></c><c r="B1" t="s"><v>0</v></c></row>)";
    // Grows the sheet to twice the size that counts as small, whatever that constant is set to, so
    // the large sheet and the small one are read by different routes.
    for (int r = 2; rows.size() < 2 * SMALL_WORKSHEET_BYTES; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><v>1</v></c></row>";
    }
    // Both ranges cover B2, so the second is dropped. Both sheets get them, which shows that lines
    // from the two are kept apart and in order.
    const std::string merges = R"(<mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/>)"
                               R"(</mergeCells>)";
    std::string styles = R"(<styleSheet><cellStyleXfs><xf/></cellStyleXfs><cellStyles>)";
    // None of the styles is used, and 1,001 is one past the cap.
    for (int i = 1; i <= 1001; ++i) {
        styles += "<cellStyle name=\"Style " + std::to_string(i) + "\" xfId=\"0\"/>";
    }
    styles += "</cellStyles></styleSheet>";
    Package p = Package::standard(
        {{"Large", sheet_xml(rows, merges)}, {"Small", sheet_xml(ONE_CELL_ROWS, merges)}});
    p.add("xl/sharedStrings.xml",
          "<sst><si><t>" + long_text + "</t></si><si>" + many_runs + "</si></sst>");
    p.add("xl/styles.xml", styles);
    p.add("xl/worksheets/_rels/sheet2.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "table\" Target=\"../tables/table1.xml\"/></Relationships>");
    p.add("xl/tables/table1.xml", R"(<table name="Big" ref="A1:C4294967296"/>)");

    ::testing::internal::CaptureStderr();
    auto loaded = load_memory(p.zip());
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Lines come in the order of the workbook and not in the order in which threads finish: Large
    // stands before Small although it takes longer to read. The too-long shared text is told for
    // the shared strings part, and not again for the cell in Large that uses it.
    const Told want{
        "xl/sharedStrings.xml: 1 text longer than 32767 characters cut to that length",
        "xl/sharedStrings.xml: 1 text with more than 1000 runs; the runs past the last kept one "
        "take its formatting",
        "sheet Large: 1 merged range dropped that repeats or overlaps an earlier one",
        "sheet Large: 1 text longer than 32767 characters cut to that length",
        "sheet Small: 1 merged range dropped that repeats or overlaps an earlier one",
        "table \"Big\" on sheet \"Small\" left out: its range A1:C4294967296 lies outside the grid",
        "1 cell style that no cell uses was dropped (a workbook keeps 1000)",
    };
    EXPECT_EQ(loaded->told, want);
    // Standard error gets the same lines and nothing else, each ended by a line feed, so the two
    // reports cannot drift apart.
    std::string lines;
    for (const auto& line : want) lines += line + "\n";
    EXPECT_EQ(said, lines);
    EXPECT_EQ(loaded->workbook.sheets.size(), 2u);

    const auto clean = load_memory(Package::standard({{"Sheet1", ONE_CELL}}).zip());
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->told.empty());
}

TEST(Package, NotesTablesAndFilters) {
    // Shared strings 0 to 3 are Region, Value, East and West. Column B below its heading thus
    // reads East, West, East and, in row 5, nothing.
    const std::string rows =
        R"(<row r="1"><c r="B1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="B2" t="s"><v>2</v></c><c r="C2"><v>5</v></c></row>)"
        R"(<row r="3" hidden="1"><c r="B3" t="s"><v>3</v></c><c r="C3"><v>1</v></c></row>)"
        R"(<row r="4" hidden="1"><c r="B4" t="s"><v>2</v></c><c r="C4"><v>7</v></c></row>)"
        R"(<row r="5"><c r="C5"><v>2</v></c></row><row r="7" hidden="1"/>)"
        R"(<row r="9" hidden="1"><c r="E9" t="s"><v>2</v></c><c r="F9"><v>0</v></c></row>)"
        R"(<row r="10"><c r="E10" t="s"><v>3</v></c><c r="F10"><v>9</v></c></row>)";
    Package p = Package::standard({{"Data", sheet_xml(rows)}});
    p.add(
        "xl/sharedStrings.xml",
        R"(<sst xmlns="x" count="4" uniqueCount="4"><si><t>Region</t></si><si><t>Value</t></si><si><t>East</t></si>)"
        R"(<si><t>West</t></si></sst>)");
    // Targets appear both relative to the worksheet's folder and absolute from the package root.
    // The listing of missing.xml has no part behind it and must neither fail the read nor leave an
    // empty table.
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"" + REL_TYPE +
              "table\" Target=\"../tables/table1.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"" +
              REL_TYPE +
              "comments\" Target=\"/xl/comments1.xml\"/>"
              "<Relationship Id=\"rId3\" Type=\"" +
              REL_TYPE +
              "table\" Target=\"../tables/missing.xml\"/>"
              "<Relationship Id=\"rId4\" Type=\"" +
              REL_TYPE + "table\" Target=\"../tables/table2.xml\"/></Relationships>");
    p.add(
        "xl/tables/table1.xml",
        R"(<table name="T1" displayName="Sales" ref="B1:C5"><autoFilter ref="B1:C5"><filterColumn colId="0">)"
        R"(<filters><filter val="East"/></filters></filterColumn></autoFilter></table>)");
    p.add(
        "xl/tables/table2.xml",
        R"(<table name="T2" ref="E8:F10"><autoFilter ref="E8:F10"><filterColumn colId="1"><customFilters>)"
        R"(<customFilter operator="greaterThan" val="5"/></customFilters></filterColumn></autoFilter></table>)");
    p.add(
        "xl/comments1.xml",
        R"(<comments><authors><author>Ann</author></authors><commentList><comment ref="B2" authorId="0"><text><t>first</t></text></comment>)"
        R"(<comment ref="B2" authorId="0"><text><t>second</t></text></comment><comment ref="C3"><text><t>other</t></text></comment></commentList></comments>)");
    const Workbook book = must_read(p);
    const auto& s = book.sheets[0];
    ASSERT_EQ(s.tables.size(), 2u);
    EXPECT_EQ(s.tables[0].name, "Sales");
    // The file lists the values a filter shows, while the model keeps those it hides: the column
    // holds East, West and a blank, East is shown, so the other two are hidden. The first table's
    // name is its displayName; the second has none and falls back to name.
    EXPECT_EQ(s.tables[0].filters.at(0).hidden_values, (std::set<std::string>{"", "West"}));
    EXPECT_EQ(s.tables[1].name, "T2");
    EXPECT_TRUE(s.tables[1].filters.empty());
    // Row indices count from 0, so these are rows 3 (West) and 5 (blank). Row 5 is there although
    // the file does not mark it hidden, because the set is worked out from the filter. Row 3 is
    // left out of hidden_rows below, as the filter accounts for it.
    EXPECT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{2, 4}));
    // Row 4 (index 3) shows East and stays as the file hid it; rows the custom
    // filter hid stay hidden too.
    EXPECT_EQ(s.hidden_rows, (sheet_model::RowMarks{3, 6, 8}));
    // Of three comments two share B2, where the later one stands. The one on C3 names no author
    // and is kept all the same.
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(*s.note(at("B2")), (sheet_model::Note{"Ann", "second"}));
}

// A sheet's relationships listing `target` `times` times as `type`.
std::string listing(const std::string& type, const std::string& target, size_t times) {
    std::string out = "<Relationships>";
    for (size_t k = 1; k <= times; ++k) {
        out += "<Relationship Id=\"rId" + std::to_string(k) + "\" Type=\"" + REL_TYPE + type +
               "\" Target=\"" + target + "\"/>";
    }
    return out + "</Relationships>";
}

// A part listed again and again, by one sheet or by several, is read once:
// one table (two of one name could not be saved; seventy thousand made a
// package too large to write), one drawing's objects counted once. The
// repeats are told as not kept, and the save reopens with the one table.
// Notes and tables belong to the sheet that lists them first. Listings of
// a part that is not there are passed over as before.
TEST(Package, APartListedManyTimesIsReadOnce) {
    const std::string table = R"(<table name="T" displayName="T" ref="A1:B2">)"
                              R"(<tableColumns count="2"><tableColumn id="1" name="a"/>)"
                              R"(<tableColumn id="2" name="b"/></tableColumns></table>)";
    const std::string notes = R"(<comments><authors><author>Ann</author></authors><commentList>)"
                              R"(<comment ref="A1" authorId="0"><text><t>hi</t></text></comment>)"
                              R"(</commentList></comments>)";
    const std::string drawing =
        R"(<xdr:wsDr xmlns:xdr="x"><xdr:twoCellAnchor><xdr:sp/></xdr:twoCellAnchor></xdr:wsDr>)";
    const std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c>)"
                             R"(<c r="B1" t="inlineStr"><is><t>b</t></is></c></row>)";
    const auto dir =
        std::filesystem::temp_directory_path() / ("ledgra-listed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Two is the smallest repetition; 70,000 shows that the result and the message keep the same
    // form at a large count.
    for (const size_t times : {size_t{2}, size_t{70'000}}) {
        Package p = Package::standard({{"Data", sheet_xml(rows)}, {"More", sheet_xml(rows)}});
        p.add("xl/worksheets/_rels/sheet1.xml.rels",
              listing("table", "../tables/table1.xml", times));
        p.add("xl/worksheets/_rels/sheet2.xml.rels",
              listing("drawing", "/xl/drawings/drawing1.xml", times));
        p.add("xl/tables/table1.xml", table);
        p.add("xl/drawings/drawing1.xml", drawing);
        ::testing::internal::CaptureStderr();
        auto loaded = load_memory(p.zip());
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error().display();
        // The table is listed on one sheet and the drawing on the other, and one listing of each
        // is read, so the repeats are times - 1 for each: 2 in the first round and 139,998 in the
        // second.
        const std::string repeats = std::to_string(2 * (times - 1)) +
                                    " repeated listings of drawings and tables on sheets "
                                    "\"Data\" and \"More\" (each read once) are not kept; "
                                    "saving drops them";
        // What a save would lose is kept in a list of its own, apart from told, which holds what
        // the read changed. The drawing holds one shape and is counted once, however often it is
        // listed.
        EXPECT_EQ(loaded->not_kept, (Told{"1 shape is not kept; saving drops it", repeats}));
        EXPECT_EQ(said, "1 shape is not kept; saving drops it\n" + repeats + "\n");
        const Workbook& book = loaded->workbook;
        ASSERT_EQ(book.sheets[0].tables.size(), 1u) << times;
        EXPECT_EQ(book.sheets[0].tables[0].name, "T");

        const auto path = dir / ("listed-" + std::to_string(times) + ".xlsx");
        // Goes through a real save and a second read, since the damage done by repeated tables
        // would show in the written package and not in the workbook in memory.
        const auto saved = write::write_package(book, path);
        ASSERT_TRUE(saved) << saved.error().display();
        auto back = read::read(path);
        ASSERT_TRUE(back) << back.error().display();
        ASSERT_EQ(back->sheets[0].tables.size(), 1u);
        EXPECT_EQ(back->sheets[0].tables[0].name, "T");
    }
    std::filesystem::remove_all(dir);

    // Both sheets list the table, the notes and a missing part, twice
    // each: the first sheet has the table and the notes, the second
    // neither.
    std::string both = "<Relationships>";
    // The id runs on across both rounds. A repeated id would be a different matter, since a later
    // relationship of the same id replaces the earlier one.
    int id = 0;
    for (int k = 0; k < 2; ++k) {
        for (const auto& [type, target] :
             {std::pair{"table", "../tables/table1.xml"}, std::pair{"comments", "../comments1.xml"},
              std::pair{"table", "../tables/missing.xml"}}) {
            both += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + REL_TYPE +
                    type + "\" Target=\"" + target + "\"/>";
        }
    }
    both += "</Relationships>";
    Package p = Package::standard({{"Data", sheet_xml(rows)}, {"More", sheet_xml(rows)}});
    p.add("xl/worksheets/_rels/sheet1.xml.rels", both);
    p.add("xl/worksheets/_rels/sheet2.xml.rels", both);
    p.add("xl/tables/table1.xml", table);
    p.add("xl/comments1.xml", notes);
    ::testing::internal::CaptureStderr();
    auto loaded = load_memory(p.zip());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().display();
    const Workbook& book = loaded->workbook;
    EXPECT_EQ(book.sheets[0].tables.size(), 1u);
    EXPECT_EQ(book.sheets[0].notes.size(), 1u);
    EXPECT_TRUE(book.sheets[1].tables.empty());
    EXPECT_TRUE(book.sheets[1].notes.empty());
    // The first sheet's second table listing, the second sheet's two table
    // listings and its notes (the first comments listing is the one read).
    EXPECT_EQ(loaded->not_kept,
              Told{"4 repeated listings of notes and tables on sheets \"Data\" and \"More\" "
                   "(each read once) are not kept; saving drops them"});
}

// Follows the indices from cell to format. A1 uses cellXfs entry 1, with bold font 1 whose theme
// colour 4 is the theme's accent1, 1F4E79. B1 uses entry 2, with no fontId and so font 0, and
// number format 10, which is 0.00%. Its xfId of 2 is past the two entries of cellStyleXfs and does
// not fail the read.
TEST(Package, StylesThemeAndRichText) {
    Package p =
        Package::standard({{"S", sheet_xml(R"(<row r="1"><c r="A1" s="1" t="s"><v>0</v></c>)"
                                           R"(<c r="B1" s="2"><v>3</v></c></row>)")}});
    p.add(
        "xl/theme/theme1.xml",
        R"(<a:theme xmlns:a="d"><a:themeElements><a:clrScheme name="x"><a:accent1><a:srgbClr val="1F4E79"/></a:accent1>)"
        R"(</a:clrScheme><a:fontScheme name="f"><a:minorFont><a:latin typeface="Aptos"/></a:minorFont></a:fontScheme>)"
        R"(</a:themeElements></a:theme>)");
    p.add(
        "xl/styles.xml",
        R"(<styleSheet><fonts><font><sz val="11"/><scheme val="minor"/></font><font><b/><color theme="4"/></font></fonts>)"
        R"(<fills><fill/><fill/></fills><borders><border/></borders>)"
        R"(<cellStyleXfs><xf/><xf fontId="1" applyFont="1"/></cellStyleXfs>)"
        R"(<cellXfs><xf xfId="0"/><xf fontId="1" xfId="1"/><xf numFmtId="10" xfId="2"/></cellXfs>)"
        R"(<cellStyles><cellStyle name="Normal" xfId="0" builtinId="0"/><cellStyle name="Good" xfId="1" builtinId="26"/>)"
        R"(<cellStyle name="House" xfId="1"/></cellStyles></styleSheet>)");
    p.add(
        "xl/sharedStrings.xml",
        R"(<sst><si><r><t>plain </t></r><r><rPr><b/><color theme="4"/><color rgb="FF00B050"/></rPr><t>green</t></r></si></sst>)");
    const Workbook book = must_read(p);
    const auto* a1 = book.sheets[0].cell(at("A1"));
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->value, CellValue::text("plain green"));
    EXPECT_TRUE(a1->format->bold);
    EXPECT_EQ(a1->format->font_color->to_hex(), "1F4E79");
    EXPECT_EQ(a1->format->font, std::nullopt);  // font 1 names no family
    EXPECT_EQ(book.sheets[0].cell(at("B1"))->format->font,
              "Aptos");  // font 0 takes the theme's minor font
    // The second run has two colour elements and the later one counts; of its eight hex digits the
    // first two, the alpha, do not show in the colour.
    ASSERT_EQ(a1->runs.size(), 2u);
    EXPECT_EQ(a1->runs[1].color->to_hex(), "00B050");
    EXPECT_EQ(a1->format->style, "House");  // the later style of the same xf names it
    EXPECT_EQ(book.sheets[0].cell(at("B1"))->format->number_format.code(), "0.00%");
    // House is the one addition to the 47 built-in styles; Normal and Good take the place of the
    // built-in ones of those names.
    EXPECT_EQ(book.styles.size(), 48u);
    EXPECT_TRUE(book.styles.at("Good").format.bold);
    EXPECT_TRUE(book.styles.contains("House"));
}

TEST(Package, DuplicateRelationshipIdsTakeTheLaterTarget) {
    Package p = Package::standard({{"S", ONE_CELL}});
    p.remove("xl/_rels/workbook.xml.rels");
    // The relationship without an Id is passed over. Taking the first rId1 would lead to a
    // worksheet part the package does not have, so the read would fail outright. None of them
    // states a type, so the sheet is found by the id alone.
    p.add(
        "xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Target="worksheets/nothing.xml"/><Relationship Target="x"/>)"
        R"(<Relationship Id="rId1" Target="/xl/worksheets/sheet1.xml"/></Relationships>)");
    EXPECT_EQ(must_read(p).sheets[0].value(at("A1")), CellValue::number(1));
}

TEST(Package, FileMadeByAnotherProgram) {
    // The path is relative, so the test has to run from the directory that holds fixtures; the
    // same goes for the two tests below.
    const auto got = read("fixtures/openpyxl_basic.xlsx");
    ASSERT_TRUE(got.has_value()) << error_of(got);
    const Workbook& book = *got;
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.active_index, 1u);
    EXPECT_EQ(book.sheets[1].name, "Other Sheet");
    EXPECT_TRUE(book.sheets[2].hidden);

    const auto& s = book.sheets[0];
    EXPECT_EQ(s.value(at("A1")), CellValue::text("Region"));
    EXPECT_EQ(s.value(at("B2")), CellValue::number(10.5));
    EXPECT_EQ(s.value(at("B4")), CellValue::number(1e-7));
    // The date is held as its day count and turns into 2024-01-31 only through the cell's number
    // format when it is displayed.
    EXPECT_EQ(s.value(at("C2")), CellValue::number(45322));
    EXPECT_EQ(s.cell(at("C2"))->display_string(), "2024-01-31");
    EXPECT_EQ(s.cell(at("B5"))->display_string(), "12,345,678.90");
    // No cached result is expected with the formula, so a formula cell without a value must read
    // as such and not fail.
    EXPECT_EQ(s.value(at("B6")), CellValue::formula("SUM(B2:B5)"));
    EXPECT_EQ(s.value(at("D1")), CellValue::boolean(true));
    EXPECT_EQ(s.value(at("D2")), CellValue::text("line one\nline two"));
    const auto& e1 = *s.cell(at("E1"))->format;
    EXPECT_TRUE(e1.bold && e1.italic && e1.underline);
    EXPECT_EQ(e1.font, "Arial");
    EXPECT_EQ(e1.size, 14);
    EXPECT_EQ(e1.font_color->to_hex(), "FF0000");
    EXPECT_EQ(s.cell(at("E2"))->format->fill->to_hex(), "FFFF00");
    EXPECT_EQ(s.cell(at("E3"))->display_string(), "25%");
    EXPECT_EQ(s.cell(at("E4"))->format->borders.left->second->to_hex(), "0000FF");
    EXPECT_EQ(s.cell(at("E5"))->format->h_align, sheet_model::format::HAlign::Center);
    EXPECT_TRUE(s.cell(at("E5"))->format->wrap);
    EXPECT_EQ(s.cell(at("E6"))->format->style, "Highlight");
    EXPECT_TRUE(book.styles.contains("Highlight"));

    // Columns and rows count from 0 in the model: the width belongs to column A, the hidden column
    // 5 is F, the height belongs to row 3, and the hidden rows are 3 and 8. Row 3 has both a
    // height and a hidden mark, and neither may displace the other.
    EXPECT_FLOAT_EQ(s.col_widths.at(0), 18.5f);
    EXPECT_TRUE(s.hidden_cols.contains(5));
    EXPECT_FLOAT_EQ(s.row_heights.at(2), 30.0f);
    EXPECT_EQ(s.hidden_rows, (sheet_model::RowMarks{2, 7}));
    EXPECT_EQ(s.frozen_rows, 1u);
    EXPECT_EQ(s.frozen_cols, 1u);
    EXPECT_EQ(s.merges, (std::vector<std::pair<Coord, Coord>>{{at("G1"), at("H2")}}));
    EXPECT_EQ(s.tab_color->to_hex(), "1F4E79");
    ASSERT_EQ(s.tables.size(), 1u);  // found through a package-absolute target
    EXPECT_EQ(s.tables[0].name, "Sales");
    EXPECT_TRUE(s.tables[0].banded_rows);
    ASSERT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.note(at("A1"))->author, "Ann");
    EXPECT_EQ(s.note(at("B6"))->text, "Sum of the amounts");

    EXPECT_EQ(book.names.size(), 2u);
    EXPECT_EQ(book.names.at("OTHERCELL").sheet, 1u);
    EXPECT_EQ(book.sheets[1].value(at("A1")), CellValue::formula("Data!B6*2"));
}

// A workbook in the 1904 system counts days from a start 1,462 days later than the usual one.
// Taking its counts as they stand would show dates about four years too early, while the plain
// number in A2 must not be shifted.
TEST(Package, Date1904FileShowsItsDates) {
    const auto got = read("fixtures/openpyxl_1904.xlsx");
    ASSERT_TRUE(got.has_value()) << error_of(got);
    EXPECT_EQ(got->sheets[0].cell(at("A1"))->display_string(), "2024-05-17");
    EXPECT_EQ(got->sheets[0].value(at("A2")), CellValue::number(7));
}

TEST(Package, HandmadeRichPackage) {
    const auto got = read("fixtures/handmade_rich.xlsx");
    ASSERT_TRUE(got.has_value()) << error_of(got);
    const auto& s = got->sheets[0];
    EXPECT_EQ(s.value(at("A1")), CellValue::text("Name"));
    EXPECT_EQ(s.cell(at("A1"))->format->font_color->to_hex(),
              "C55A11");  // accent2 darkened a quarter
    ASSERT_EQ(s.cell(at("B1"))->runs.size(), 2u);
    EXPECT_TRUE(s.cell(at("B1"))->runs[1].bold);
    // The carriage return has to survive the read. XML parsing turns a bare one into a line feed,
    // so a text that passes through an ordinary newline clean-up would come back as two lines
    // joined by \n.
    EXPECT_EQ(s.value(at("A4")), CellValue::text("A\rB"));
    // Here the cached results, 20 and 30, come back beside the formulas, unlike the formula cells
    // in the first fixture.
    EXPECT_EQ(s.value(at("C3")), CellValue::formula("B3*10", CellValue::number(20)));
    EXPECT_EQ(s.value(at("C4")), CellValue::formula("B4*10", CellValue::number(30)));
    ASSERT_EQ(s.tables.size(), 1u);
    // Row 3, index 2, is hidden by the filter on West and so is missing from hidden_rows: clearing
    // the filter can bring it back, which a row hidden by hand would not allow.
    EXPECT_EQ(s.tables[0].filters.at(0).hidden_values, (std::set<std::string>{"West"}));
    EXPECT_EQ(s.filter_hidden_rows, (std::set<uint32_t>{2}));
    EXPECT_TRUE(s.hidden_rows.empty());
    EXPECT_EQ(got->names.at("VALUES").end, at("B4"));
}

}  // namespace
}  // namespace xlsx_core::read
