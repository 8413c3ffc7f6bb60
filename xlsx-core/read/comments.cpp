// A comments part: the authors, then each comment's cell, author index and
// the texts of its runs, as the notes of a sheet.
#include <unordered_map>

#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace {

using Notes = std::vector<std::pair<Coord, sheet_model::Note>>;

// A text gathered whole, "_xHHHH_" decoded, cut to a cell's limit: a
// note's or an author's text is no longer than a cell's. Counts a cut on
// `cut`.
std::string note_text(std::string text, size_t& cut) {
    xml::decode_ooxml_escapes(text);
    const std::string_view kept =
        sheet_model::unicode::prefix_chars(text, sheet_model::value::kMaxTextChars);
    if (kept.size() < text.size()) {
        text.resize(kept.size());
        text.shrink_to_fit();
        ++cut;
    }
    return text;
}

// A sheet holds one note a cell: a comment for a cell that has one
// already replaces it where it stands, so a part that repeats one cell's
// comment millions of times keeps one note. An author is held once,
// whatever number of notes share it.
Result<Notes> read_comments(xml::Reader& r, size_t& cut) {
    const auto too_many_authors = [] {
        return std::unexpected(
            detail::too_many("a comments part", RecordCaps::note_authors, "authors"));
    };
    Notes out;
    std::unordered_map<uint64_t, size_t> index;  // the cell's place in `out`
    std::vector<sheet_model::SharedText> authors;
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
                if (r.local() == "author") {
                    if (authors.size() >= RecordCaps::note_authors) return too_many_authors();
                    authors.emplace_back();
                }
                break;
            case xml::Event::End: {
                const std::string_view local = r.local();
                if (local == "author") {
                    if (authors.size() >= RecordCaps::note_authors) return too_many_authors();
                    authors.emplace_back(note_text(author, cut));
                    author.clear();
                    in_author = false;
                } else if (local == "comment") {
                    if (cell) {
                        sheet_model::Note n{
                            author_index < authors.size() ? authors[author_index]
                                                          : sheet_model::SharedText(),
                            note_text(note, cut)};
                        const uint64_t key = uint64_t{cell->row} << 32 | cell->col;
                        const auto [at, fresh] = index.try_emplace(key, out.size());
                        if (fresh) {
                            out.emplace_back(*cell, std::move(n));
                        } else {
                            out[at->second].second = std::move(n);
                        }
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
                    // A text longer than a cell's is cut as it comes.
                    auto ok = detail::gather(r.raw(), *target);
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

}  // namespace

Result<Notes> parse_comments(std::string_view text) {
    xml::Reader r(text);
    size_t cut = 0;
    return read_comments(r, cut);
}

Result<Notes> parse_comments(Archive::PartStream& part, size_t* cut_texts) {
    xml::Reader r(part);
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    size_t cut = 0;
    auto read = read_comments(r, cut);
    if (cut_texts) *cut_texts = cut;
    if (!read) {
        // A fault of the entry itself further on is the one to tell, as
        // when the part is inflated whole before it is read.
        if (auto rest = part.drain(); !rest) return std::unexpected(std::move(rest.error()));
    }
    return read;
}

}  // namespace xlsx_core::read
