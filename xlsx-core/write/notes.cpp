// The two parts that carry a sheet's notes: the comments part with authors
// and texts, and the legacy drawing with one hidden note box per note, the
// shape through which other programs place a note beside its cell.
#include <unordered_map>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::Note;
using sheet_model::Sheet;
using sheet_model::coord::Coord;

namespace {

using namespace detail;

std::string_view effective_author(const Note& note) {
    return note.author.empty() ? std::string_view("Ledgra") : std::string_view(note.author);
}

// Distinct authors in order of first use, with each author's position.
struct Authors {
    std::vector<std::string_view> list;
    std::unordered_map<std::string_view, size_t> ids;
};

Authors author_list(const Sheet& sheet) {
    Authors authors;
    for (const auto& [c, note] : sheet.notes) {
        const auto author = effective_author(note);
        if (authors.ids.try_emplace(author, authors.list.size()).second) {
            authors.list.push_back(author);
        }
    }
    return authors;
}

void write_comment(std::string& out, Coord c, size_t author, const Note& note) {
    out += "<comment ref=\"";
    append_ref(out, c);
    out += "\" authorId=\"";
    append_uint(out, author);
    out += "\"><text><r><t xml:space=\"preserve\">";
    append_escaped(out, note.text);
    out += "</t></r></text></comment>";
}

void write_shape_type(std::string& out) {
    out +=
        "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" "
        "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/>"
        "<v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
}

void write_client_data(std::string& out, Coord c) {
    const uint64_t r = c.row;
    const uint64_t col = c.col;
    out += "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>";
    // Left column and offset, top row and offset, right column and offset,
    // bottom row and offset: one column right of the cell, two wide, three high.
    const uint64_t anchor[8] = {col + 1, 15, r, 2, col + 3, 15, r + 3, 16};
    for (size_t i = 0; i < 8; ++i) {
        if (i != 0) out += ", ";
        append_uint(out, anchor[i]);
    }
    out += "</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>";
    append_uint(out, r);
    out += "</x:Row><x:Column>";
    append_uint(out, col);
    out += "</x:Column></x:ClientData>";
}

void write_shape(std::string& out, size_t k, Coord c) {
    out += "<v:shape id=\"_x0000_s";
    append_uint(out, 1025 + k);
    out +=
        "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:60pt;margin-top:2pt;"
        "width:108pt;height:60pt;z-index:";
    append_uint(out, k + 1);
    out +=
        ";visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
        "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
        "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
        "<div style=\"text-align:left\"></div></v:textbox>";
    write_client_data(out, c);
    out += "</v:shape>";
}

}  // namespace

std::string comments_xml(const Sheet& sheet) {
    const auto authors = author_list(sheet);
    std::string out(XML_DECL);
    out += "<comments xmlns=\"";
    out += NS_MAIN;
    out += "\"><authors>";
    for (const auto author : authors.list) {
        out += "<author>";
        append_escaped(out, author);
        out += "</author>";
    }
    out += "</authors><commentList>";
    for (const auto& [c, note] : sheet.notes) {
        write_comment(out, c, authors.ids.find(effective_author(note))->second, note);
    }
    out += "</commentList></comments>";
    return out;
}

std::string vml_drawing_xml(const Sheet& sheet) {
    std::string out =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"1\"/></o:shapelayout>";
    write_shape_type(out);
    size_t k = 0;
    for (const auto& [c, note] : sheet.notes) write_shape(out, k++, c);
    out += "</xml>";
    return out;
}

}  // namespace xlsx_core::write
