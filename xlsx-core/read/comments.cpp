// A comments part: the authors, then each comment's cell, author index and
// the texts of its runs, as the notes of a sheet.
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

Result<std::vector<std::pair<Coord, sheet_model::Note>>> parse_comments(std::string_view text) {
    xml::Reader r(text);
    std::vector<std::pair<Coord, sheet_model::Note>> out;
    std::vector<std::string> authors;
    std::string author;
    bool in_author = false, in_text = false, in_run = false;
    std::optional<Coord> cell;
    uint64_t author_index = 0;
    std::string note;
    while (true) {
        auto ev = r.next();
        if (!ev) return std::unexpected(std::move(ev.error()));
        switch (*ev) {
            case xml::Event::Start: {
                const std::string_view local = r.local();
                if (local == "author") {
                    author.clear();
                    in_author = true;
                } else if (local == "comment") {
                    auto ref = attr_str(r, "ref");
                    if (!ref) return std::unexpected(std::move(ref.error()));
                    auto id = attr_str(r, "authorId");
                    if (!id) return std::unexpected(std::move(id.error()));
                    cell = *ref ? Coord::parse_a1(**ref) : std::nullopt;
                    author_index = *id ? parse_u64(**id).value_or(0) : 0;
                    note.clear();
                } else if (local == "text") {
                    in_text = true;
                } else if (local == "t" && in_text) {
                    in_run = true;
                }
                break;
            }
            case xml::Event::Empty:
                // An empty author keeps the positions of the authors after it.
                if (r.local() == "author") authors.emplace_back();
                break;
            case xml::Event::End: {
                const std::string_view local = r.local();
                if (local == "author") {
                    authors.push_back(detail::decoded(std::move(author)));
                    author.clear();
                    in_author = false;
                } else if (local == "comment") {
                    if (cell) {
                        xml::decode_ooxml_escapes(note);
                        sheet_model::Note n{
                            author_index < authors.size() ? authors[author_index] : std::string(),
                            std::move(note)};
                        out.emplace_back(*cell, std::move(n));
                        note.clear();
                    }
                    cell.reset();
                } else if (local == "text") {
                    in_text = false;
                } else if (local == "t") {
                    in_run = false;
                }
                break;
            }
            case xml::Event::Text: {
                std::string* target = in_author ? &author : in_run ? &note : nullptr;
                if (target) {
                    auto ok = detail::append_text(r.raw(), *target);
                    if (!ok) return std::unexpected(std::move(ok.error()));
                }
                break;
            }
            case xml::Event::Eof:
                return out;
            default:
                break;
        }
    }
}

}  // namespace xlsx_core::read
