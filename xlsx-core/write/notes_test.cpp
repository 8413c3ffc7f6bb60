/*
 * Checks the two note writers by building small in-memory sheets and comparing the XML they
 * produce with text spelled out here, whole in most tests and by search in the one with many
 * authors. The expected strings share a fixed declaration, a drawing head and a helper for one
 * note box, so a change to the written bytes must be made here too. The last test takes the parts
 * apart into pieces and checks that joining them gives the same text as one straight loop.
 */
#include <gtest/gtest.h>

#include "xlsx-core/write.hpp"

namespace xlsx_core::write {
namespace {

using sheet_model::Note;
using sheet_model::Sheet;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The notes are set out of order and come out by row, then column: B3, A4, A5, A10. Author
// positions follow that order, so the empty author of B3 becomes Ledgra at 0 and A10 reuses it.
// Authors differing in case stay separate.
TEST(CommentsXml, AuthorsAndOrder) {
    Sheet s("S");
    s.set_note({9, 0}, Note{"", "second"});
    s.set_note({2, 1}, Note{"", "line\nbreak <&>"});
    s.set_note({3, 0}, Note{"Reviewer", "r"});
    s.set_note({4, 0}, Note{"reviewer", "lower"});
    EXPECT_EQ(comments_xml(s),
              DECL +
                  "<comments "
                  "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>"
                  "<author>Ledgra</author><author>Reviewer</author><author>reviewer</author></"
                  "authors><commentList>"
                  "<comment ref=\"B3\" authorId=\"0\"><text><r><t "
                  "xml:space=\"preserve\">line\nbreak &lt;&amp;&gt;</t></r></text></comment>"
                  "<comment ref=\"A4\" authorId=\"1\"><text><r><t "
                  "xml:space=\"preserve\">r</t></r></text></comment>"
                  "<comment ref=\"A5\" authorId=\"2\"><text><r><t "
                  "xml:space=\"preserve\">lower</t></r></text></comment>"
                  "<comment ref=\"A10\" authorId=\"0\"><text><r><t "
                  "xml:space=\"preserve\">second</t></r></text></comment>"
                  "</commentList></comments>");
}

// Positions must hold far beyond the first piece: row 19999 is cell A20000 and falls in the last
// of 20 pieces, while its author stands in the list written with piece 0.
TEST(CommentsXml, EveryNoteByItsOwnAuthor) {
    constexpr uint32_t COUNT = 20000;
    Sheet s("S");
    for (uint32_t r = 0; r < COUNT; ++r) s.set_note({r, 0}, Note{"A" + std::to_string(r), "t"});
    const std::string xml = comments_xml(s);
    EXPECT_NE(xml.find("<author>A19999</author></authors>"), std::string::npos);
    EXPECT_NE(xml.find("<comment ref=\"A20000\" authorId=\"19999\">"), std::string::npos);
}

// No notes still make one piece, which is both first and last and so writes the head and the
// closing tags.
TEST(CommentsXml, NoNotes) {
    EXPECT_EQ(comments_xml(Sheet("S")),
              DECL +
                  "<comments "
                  "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors>"
                  "</authors><commentList></commentList></comments>");
}

// Unlike the comments part, the drawing starts without an XML declaration.
const std::string VML_HEAD =
    "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap "
    "v:ext=\"edit\" "
    "data=\"1\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" "
    "o:spt=\"202\" "
    "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path "
    "gradientshapeok=\"t\" "
    "o:connecttype=\"rect\"/></v:shapetype>";

// The anchor comes in as finished text, so each caller states the eight numbers itself; row and
// col are zero-based.
std::string shape(int id, int z, const std::string& anchor, int row, int col) {
    return "<v:shape id=\"_x0000_s" + std::to_string(id) +
           "\" type=\"#_x0000_t202\" "
           "style=\"position:absolute;margin-left:60pt;margin-top:2pt;width:108pt;"
           "height:60pt;z-index:" +
           std::to_string(z) +
           ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill "
           "color2=\"#ffffe1\"/>"
           "<v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
           "<v:textbox style=\"mso-direction-alt:auto\"><div "
           "style=\"text-align:left\"></div></v:textbox>"
           "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
           anchor + "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" + std::to_string(row) +
           "</x:Row><x:Column>" + std::to_string(col) + "</x:Column></x:ClientData></v:shape>";
}

// For the note at row 4, column 2, the box spans columns 3 to 5 and rows 4 to 7, giving "3, 15, 4,
// 2, 5, 15, 7, 16". As the second note it has id 1026 and z-index 2.
TEST(VmlDrawing, OneHiddenBoxPerNote) {
    Sheet s("S");
    s.set_note({0, 0}, Note{"", "a"});
    s.set_note({4, 2}, Note{"", "b"});
    s.set_note({7, 1}, Note{"", "c"});
    EXPECT_EQ(vml_drawing_xml(s), VML_HEAD + shape(1025, 1, "1, 15, 0, 2, 3, 15, 3, 16", 0, 0) +
                                      shape(1026, 2, "3, 15, 4, 2, 5, 15, 7, 16", 4, 2) +
                                      shape(1027, 3, "2, 15, 7, 2, 4, 15, 10, 16", 7, 1) +
                                      "</xml>");
    // Without notes the shape type is still written, with no box after it.
    EXPECT_EQ(vml_drawing_xml(Sheet("T")), VML_HEAD + "</xml>");
}


// A sheet of many notes is written in pieces, which joined are the text of
// every note in order: shape ids, z-indices and author positions run on
// across the pieces' seams.
TEST(NoteParts, PiecesJoinToEveryNoteInOrder) {
    // At 1024 notes a piece, 2500 make three: 0 to 1023, 1024 to 2047 and 2048 to 2499.
    constexpr uint32_t COUNT = 2500;
    Sheet s("S");
    // Row 0 has no author, which puts Ledgra at position 0 and W at 1.
    for (uint32_t r = 0; r < COUNT; ++r)
        s.set_note({r, 0}, Note{r % 3 == 0 ? "" : "W", "n" + std::to_string(r)});
    std::string vml = VML_HEAD;
    std::string comments = DECL +
                           "<comments "
                           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                           "<authors><author>Ledgra</author><author>W</author></authors>"
                           "<commentList>";
    // Row 1024 opens the second piece: its box must have id 2049 and z-index 1025, and its comment
    // is A1025 by author 1.
    for (uint32_t r = 0; r < COUNT; ++r) {
        const std::string row = std::to_string(r);
        vml += shape(1025 + static_cast<int>(r), static_cast<int>(r) + 1,
                     "1, 15, " + row + ", 2, 3, 15, " + std::to_string(r + 3) + ", 16",
                     static_cast<int>(r), 0);
        comments += "<comment ref=\"A" + std::to_string(r + 1) + "\" authorId=\"" +
                    (r % 3 == 0 ? "0" : "1") + "\"><text><r><t xml:space=\"preserve\">n" + row +
                    "</t></r></text></comment>";
    }
    vml += "</xml>";
    comments += "</commentList></comments>";
    const PartText vml_part = vml_drawing_part(s);
    const PartText comments_pieces = comments_part(s);
    // Fails if the piece size grows to hold all the notes, since the comparisons below would then
    // cross no seam.
    EXPECT_GT(vml_part.count, 1U);
    EXPECT_GT(comments_pieces.count, 1U);
    EXPECT_EQ(vml_part.joined(), vml);
    EXPECT_EQ(comments_pieces.joined(), comments);
    EXPECT_EQ(vml_drawing_xml(s), vml);
}

}  // namespace
}  // namespace xlsx_core::write
