// The two parts that carry a sheet's notes: the comments part with authors
// and texts, and the legacy drawing with one hidden note box per note, the
// shape through which other programs place a note beside its cell.
#include <algorithm>
#include <memory>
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

namespace {

// Notes per piece of a part: a piece of the drawing is then about half a
// megabyte, and the pieces of a sheet of many notes are made and deflated
// on several threads, none holding the whole part.
constexpr size_t kNotesPerPiece = 1024;

// The sheet's notes in coordinate order, with each one's author position,
// gathered once for the pieces to share.
struct Listed {
    Coord at;
    const Note* note = nullptr;
    size_t author = 0;
};

struct NoteList {
    Authors authors;
    std::vector<Listed> notes;
};

std::shared_ptr<const NoteList> note_list(const Sheet& sheet) {
    auto list = std::make_shared<NoteList>();
    list->notes.reserve(sheet.notes.size());
    for (const auto& [c, note] : sheet.notes) {
        const auto author = effective_author(note);
        const auto [it, added] = list->authors.ids.try_emplace(author, list->authors.list.size());
        if (added) list->authors.list.push_back(author);
        list->notes.push_back(Listed{c, &note, it->second});
    }
    return list;
}

size_t pieces_for(size_t notes) {
    return std::max<size_t>(1, (notes + kNotesPerPiece - 1) / kNotesPerPiece);
}

}  // namespace

PartText comments_part(const Sheet& sheet) {
    auto list = note_list(sheet);
    std::string head(XML_DECL);
    head += "<comments xmlns=\"";
    head += NS_MAIN;
    head += "\"><authors>";
    for (const auto author : list->authors.list) {
        head += "<author>";
        append_escaped(head, author);
        head += "</author>";
    }
    head += "</authors><commentList>";
    const size_t count = pieces_for(list->notes.size());
    return {count, [list, count, head = std::move(head)](size_t k, std::string& out) {
                if (k == 0) out += head;
                const size_t end = std::min(list->notes.size(), (k + 1) * kNotesPerPiece);
                for (size_t i = k * kNotesPerPiece; i < end; ++i) {
                    const Listed& n = list->notes[i];
                    write_comment(out, n.at, n.author, *n.note);
                }
                if (k + 1 == count) out += "</commentList></comments>";
            }};
}

std::string comments_xml(const Sheet& sheet) {
    return comments_part(sheet).joined();
}

PartText vml_drawing_part(const Sheet& sheet) {
    // The drawing needs only the cells; their order is that of the notes.
    auto cells = std::make_shared<std::vector<Coord>>();
    cells->reserve(sheet.notes.size());
    for (const auto& entry : sheet.notes) cells->push_back(entry.first);
    const size_t count = pieces_for(cells->size());
    return {count, [cells, count](size_t k, std::string& out) {
                if (k == 0) {
                    out +=
                        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
                        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
                        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
                        "data=\"1\"/></o:shapelayout>";
                    write_shape_type(out);
                }
                const size_t end = std::min(cells->size(), (k + 1) * kNotesPerPiece);
                for (size_t i = k * kNotesPerPiece; i < end; ++i) write_shape(out, i, (*cells)[i]);
                if (k + 1 == count) out += "</xml>";
            }};
}

std::string vml_drawing_xml(const Sheet& sheet) {
    return vml_drawing_part(sheet).joined();
}

}  // namespace xlsx_core::write
