/*
 * Pins the PDF writer's output as exact strings, from whole files down to single drawing calls.
 * Whole-file checks build a document, serialise it, then read the cross-reference table back out
 * of the bytes and follow its offsets to the objects. Content checks skip the file and compare
 * what a drawing call appends to a page's stream. The character encoding is also swept against the
 * C library's converter, so the expected bytes there do not come from the code under test.
 */
#include "app/pdf.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <charconv>
#include <string>

#include "app/pdf_test_file.hpp"

namespace app::pdf {
namespace {

// The cross-reference offsets, as listed after "xref".
std::vector<size_t> xref_offsets(const std::string& file) {
    // The "0 " after the newline keeps the search off "startxref", which is followed by the
    // table's offset. From here at + 5 is the subsection header, such as "0 9", and the entries
    // begin after its newline.
    const size_t at = file.rfind("xref\n0 ");
    EXPECT_NE(at, std::string::npos);
    size_t pos = file.find('\n', at + 5) + 1;
    EXPECT_EQ(file.substr(pos, 20), "0000000000 65535 f \n");
    pos += 20;
    std::vector<size_t> out;
    // Entries are exactly 20 bytes: ten digits, " 00000 n " and a newline. Stepping by 20
    // therefore lands on "trailer" only if no entry is longer or shorter.
    while (file.compare(pos, 7, "trailer") != 0) {
        EXPECT_EQ(file.substr(pos + 10, 10), " 00000 n \n");
        size_t offset = 0;
        std::from_chars(file.data() + pos, file.data() + pos + 10, offset);
        out.push_back(offset);
        pos += 20;
    }
    return out;
}

// Every offset names the first byte of its object's line, objects in order.
void expect_offsets_point_at_objects(const std::string& file) {
    const std::vector<size_t> offsets = xref_offsets(file);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The free entry 0 was left out of the list, so index i holds object i + 1.
        const std::string line = std::to_string(i + 1) + " 0 obj\n";
        EXPECT_EQ(file.substr(offsets[i], line.size()), line) << "object " << i + 1;
        // Without this, an offset one byte into "12 0 obj" would pass for object 2.
        EXPECT_EQ(file[offsets[i] - 1], '\n');
    }
    // The leading newline rules out "startxref", where a "t" comes before "xref"; adding 1 steps
    // over it to the "x".
    const size_t xref_at = file.rfind("\nxref\n") + 1;
    EXPECT_TRUE(file.ends_with("startxref\n" + std::to_string(xref_at) + "\n%%EOF\n"));
}

// Object 8 starts at 700 and takes 48 bytes when its stream is empty, which puts the table at 748.
// Size 9 is the eight objects plus the free entry 0.
const std::string kOneEmptyPage =
    test::kOnePageStart + "<< /Length 0 >>\nstream\nendstream\nendobj\n" + test::kOnePageXref +
    "trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n748\n%%EOF\n";

TEST(PdfFile, OneEmptyPageIsTheWholeFileByteForByte) {
    Pdf doc;
    doc.pages.emplace_back();
    const std::string file = doc.to_bytes();
    EXPECT_EQ(file, kOneEmptyPage);
    // These 19 bytes are why object 1 has offset 19 in the table.
    EXPECT_EQ(file.substr(0, 19), "%PDF-1.4\n%\xC3\xA2\xC3\xA3\xC3\x8F\xC3\x93\n");
    expect_offsets_point_at_objects(file);
}

TEST(PdfFile, NoPagesGiveOneBlankLetterPage) {
    EXPECT_EQ(Pdf{}.to_bytes(), kOneEmptyPage);
}

// Six fixed objects come first, so page i (from 0) is object 7 + 2i and its content 8 + 2i. Three
// pages end at object 12, hence Size 13.
TEST(PdfFile, PagesAreObjectPairsFromSevenWithTheirOwnSizes) {
    Pdf doc;
    for (const float width : {612.0f, 595.0f, 1008.5f}) {
        Page page;
        page.width = width;
        // 400.125 is exact in binary, so it shows ties going to the even digit: 400.12. The
        // rectangle's bottom, 400.125 - 2 - 4 = 394.125, likewise prints as 394.12.
        page.height = 400.125f;
        page.fill_rect(0xFF0000, 1, 2, 3, 4);
        doc.pages.push_back(page);
    }
    const std::string file = doc.to_bytes();
    EXPECT_THAT(file, testing::HasSubstr("<< /Type /Pages /Count 3 /Kids [7 0 R 9 0 R 11 0 R] >>"));
    EXPECT_THAT(file, testing::HasSubstr("/MediaBox [0 0 1008.50 400.12]"));
    // Length 48 is 21 bytes for the colour line and 27 for the rectangle, both counted with their
    // newlines.
    const std::string stream =
        "<< /Length 48 >>\nstream\n0.000 0.000 1.000 rg\n1.00 394.12 3.00 4.00 re f\nendstream";
    EXPECT_THAT(file, testing::HasSubstr("8 0 obj\n" + stream));
    EXPECT_THAT(file, testing::HasSubstr("10 0 obj\n" + stream));
    EXPECT_THAT(file, testing::HasSubstr("12 0 obj\n" + stream));
    for (const char* contents : {"/Contents 8 0 R", "/Contents 10 0 R", "/Contents 12 0 R"}) {
        EXPECT_THAT(file, testing::HasSubstr(contents));
    }
    EXPECT_THAT(file, testing::HasSubstr("trailer\n<< /Size 13 /Root 1 0 R >>"));
    EXPECT_EQ(xref_offsets(file).size(), 12u);
    expect_offsets_point_at_objects(file);
}

TEST(PdfContent, EntriesInTheirExactForms) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*draw)(Page&);
        std::string content;
    };
    const Case cases[] = {
        {"text at top 100, size 10: baseline 682",
         [](Page& p) { p.text_styled("x", 0, 0, 0, 100, 10); },
         "0.000 0.000 0.000 rg\nBT /F1 10.00 Tf 0.00 682.00 Td (x) Tj ET\n"},
        {"blue is the third byte", [](Page& p) { p.text_styled("b", 0xFF0000, 1, 12.5f, 0, 11); },
         "0.000 0.000 1.000 rg\nBT /F2 11.00 Tf 12.50 781.00 Td (b) Tj ET\n"},
        {"the top byte is ignored; italic and bold italic",
         [](Page& p) {
             // Red is the low byte: 0xFF gives 1.000 here, and in the next colour 0x33 is 51 / 255
             // = 0.200.
             p.text_styled("i", 0xAB0000FF, 2, 1, 2, 3);
             p.text_styled("j", 0x112233, 3, 1, 2, 3);
         },
         "1.000 0.000 0.000 rg\nBT /F3 3.00 Tf 1.00 787.00 Td (i) Tj ET\n"
         "0.200 0.133 0.067 rg\nBT /F4 3.00 Tf 1.00 787.00 Td (j) Tj ET\n"},
        {"empty text appends nothing", [](Page& p) { p.text_styled("", 0x123456, 0, 1, 2, 3); },
         ""},
        {"two decimals, ties to even, negatives keep their sign",
         [](Page& p) { p.text_styled("t", 0, 0, 0.125f, 792.0f, 0.375f); },
         "0.000 0.000 0.000 rg\nBT /F1 0.38 Tf 0.12 -0.38 Td (t) Tj ET\n"},
        {"filled rectangle: bottom is height - top - h",
         [](Page& p) { p.fill_rect(0x00FF00, 36, 50, 48.0075f, 15); },
         "0.000 1.000 0.000 rg\n36.00 727.00 48.01 15.00 re f\n"},
        {"line: stroke colour, width, then the two ends",
         [](Page& p) { p.line(0x554A44, 0.6f, 36, 51, 84.25f, 51); },
         "0.267 0.290 0.333 RG\n0.60 w\n36.00 741.00 m 84.25 741.00 l S\n"},
    };
    for (const Case& c : cases) {
        // Drawing appends to the content, so a page shared between cases would carry over earlier
        // output.
        Page page;
        c.draw(page);
        EXPECT_EQ(page.content, c.content) << c.name;
    }
}

TEST(PdfContent, TextEscapingAndEncoding) {
    struct Case {
        std::string text;
        std::string body;
    };
    const Case cases[] = {
        {"a(b)\\c", "a\\(b\\)\\\\c"},
        {"line\nfeed\rreturn", "line\\nfeed\\rreturn"},
        {"tab\there\x01", "tab?here?"},
        {"caf\u00e9", "caf\xE9"},
        {"\u00a0\u00ff", "\xA0\xFF"},
        {"\u20ac 5 \u2026 \u201cq\u201d \u2013 \u2014 \u2122 \u0152",
         "\x80 5 \x85 \x93q\x94 \x96 \x97 \x99 \x8C"},
        // Controls that WinAnsi uses for other glyphs, and DEL, print as "?".
        {"\u0080\u0085\u009f\x7f", "????"},
        {"\u0100\u4e2d\U0001F600", "???"},
        {"bad \xFF byte", "bad ? byte"},
    };
    for (const Case& c : cases) {
        Page page;
        page.text_styled(c.text, 0, 0, 0, 0, 10);
        EXPECT_EQ(page.content,
                  "0.000 0.000 0.000 rg\nBT /F1 10.00 Tf 0.00 782.00 Td (" + c.body + ") Tj ET\n")
            << c.text;
    }
}

// The C library's own Windows-1252 table is the reference: every character
// it encodes in one byte maps to that byte, except the control characters.
TEST(PdfContent, WinAnsiBytesAgreeWithTheSystemCodePageTable) {
    iconv_t cd = iconv_open("CP1252", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    size_t encodable = 0;
    for (char32_t c = 0; c < 0x30000; ++c) {
        // Surrogates are not characters, and UTF-32 does not allow them.
        if (c >= 0xD800 && c < 0xE000) continue;
        // Little-endian by hand, to match "UTF-32LE" on any host; the top byte is zero because c
        // stays below 0x30000.
        char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                      static_cast<char>((c >> 16) & 0xFF), 0};
        char out[8];
        char* in_p = in;
        char* out_p = out;
        size_t in_left = 4;
        size_t out_left = sizeof out;
        // Puts the converter back in its initial state, so a character it refused cannot affect
        // the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool ok = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1);
        const bool control = c < 32 || (c >= 127 && c < 160);
        std::optional<uint8_t> expected;
        // iconv advances out_p, so the difference is the number of bytes written.
        if (ok && !control && out_p - out == 1) expected = static_cast<uint8_t>(out[0]);
        // Comparing optionals checks both directions: a byte where none is expected fails just as
        // a wrong or absent one does.
        ASSERT_EQ(win_ansi_byte(c), expected) << "U+" << std::hex << static_cast<uint32_t>(c);
        encodable += expected.has_value();
    }
    iconv_close(cd);
    // Guards against a sweep that agrees only because nothing converted: 32 to 126 is 95
    // characters, 160 to 255 is 96, and 27 more have bytes from 128 to 159.
    EXPECT_EQ(encodable, 95u + 27u + 96u);  // ASCII, the high block, Latin-1
}

}  // namespace
}  // namespace app::pdf
