// The shared-string table: one entry per "si", its text and, for rich text,
// its runs.
#include <cmath>
#include <string>

#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

using sheet_model::format::ScriptPos;

Result<void> apply_run_prop(std::string_view local_name, const xml::Reader& element, TextRun& run) {
    auto val = [&] { return attr_str(element, "val"); };
    if (local_name == "b" || local_name == "i" || local_name == "strike") {
        auto on = ooxml_bool(element);
        if (!on) return std::unexpected(std::move(on.error()));
        (local_name == "b" ? run.bold : local_name == "i" ? run.italic : run.strike) = *on;
    } else if (local_name == "u") {
        auto v = val();
        if (!v) return std::unexpected(std::move(v.error()));
        run.underline = *v != "none";
    } else if (local_name == "sz") {
        auto v = val();
        if (!v) return std::unexpected(std::move(v.error()));
        // A size or family the run names is kept even where it is the
        // default one: a run without one is drawn in its cell's, which
        // need not be the default.
        if (*v) {
            if (const auto x = parse_finite(**v)) {
                run.size = static_cast<uint8_t>(std::clamp(std::round(*x), 1.0, 255.0));
            }
        }
    } else if (local_name == "rFont") {
        auto v = val();
        if (!v) return std::unexpected(std::move(v.error()));
        if (*v) run.font = detail::decoded(std::move(**v));
    } else if (local_name == "color") {
        // Runs are resolved without theme colours: a theme index gives none.
        auto c = resolve_color(element, {});
        if (!c) return std::unexpected(std::move(c.error()));
        run.color = *c;
    } else if (local_name == "vertAlign") {
        auto v = val();
        if (!v) return std::unexpected(std::move(v.error()));
        run.script = *v == "superscript" ? ScriptPos::Superscript
                     : *v == "subscript" ? ScriptPos::Subscript
                                         : ScriptPos::Baseline;
    }
    return {};
}

namespace {

// Entries the table changed to keep within the cell limits.
struct Cuts {
    size_t texts = 0;  // cut to kMaxTextChars characters
    size_t runs = 0;   // whose runs past kMaxRuns were merged
};

// The entry's text cut to the cell limit, with its runs following the cut.
bool cut_entry(RichString& entry) {
    using sheet_model::value::kMaxTextChars;
    const size_t kept = sheet_model::unicode::prefix_chars(entry.text, kMaxTextChars).size();
    if (kept == entry.text.size()) return false;
    entry.text.resize(kept);
    entry.text.shrink_to_fit();
    sheet_model::richtext::cut(entry.runs, kept);
    if (entry.runs.size() < 2) entry.runs.clear();
    return true;
}

}  // namespace

void detail::RunsRead::clear() {
    runs.clear();
    run = TextRun{};
    run_text.clear();
    in_run = false;
    merged = false;
}

void detail::RunsRead::begin() {
    run = TextRun{};
    run_text.clear();
    in_run = true;
}

void detail::RunsRead::end() {
    // Runs past the limit join the last kept one as they come, so a
    // million runs never make a million records.
    if (runs.size() == sheet_model::richtext::kMaxRuns) {
        runs.back().text += run_text;
        merged = true;
    } else {
        run.text = std::move(run_text);
        runs.push_back(std::move(run));
    }
    run = TextRun{};
    run_text.clear();
    in_run = false;
}

RichString detail::rich_text(std::string text, std::vector<TextRun> runs, bool& cut) {
    xml::decode_ooxml_escapes(text);
    RichString entry{std::move(text), {}};
    const auto finish = [&] {
        cut = cut_entry(entry);
        return std::move(entry);
    };
    if (runs.size() < 2) return finish();
    size_t joined = 0;
    for (auto& run : runs) {
        xml::decode_ooxml_escapes(run.text);
        if (entry.text.compare(joined, run.text.size(), run.text) != 0) return finish();
        joined += run.text.size();
    }
    if (joined == entry.text.size()) entry.runs = std::move(runs);
    return finish();
}

namespace {

// Tells what the reading changed, one line for each kind of change.
void tell_cuts(const Cuts& cuts, Told* told) {
    if (cuts.texts > 0) {
        detail::tell(told, "xl/sharedStrings.xml: " + detail::counted(cuts.texts, "text", "texts") +
                               " longer than " + std::to_string(sheet_model::value::kMaxTextChars) +
                               " characters cut to that length");
    }
    if (cuts.runs > 0) {
        detail::tell(told, "xl/sharedStrings.xml: " + detail::counted(cuts.runs, "text", "texts") +
                               " with more than " +
                               std::to_string(sheet_model::richtext::kMaxRuns) +
                               " runs; the runs past the last kept one take its formatting");
    }
}

// Walks the part once, handing each entry to `add` in file order.
template <class Add>
Result<void> each_shared_string(xml::Reader& r, Add&& add, Told* told = nullptr) {
    // Gathered here and copied out whole, so that each entry holds a block
    // of its own size.
    std::string entry_text;
    detail::RunsRead runs;
    bool in_entry = false, in_text = false;
    // Phonetic guides ("rPh") carry a reading of the text, not the text.
    bool in_phonetic = false;
    Cuts cuts;
    const auto finish_entry = [&] {
        bool cut = false;
        cuts.runs += runs.merged ? 1 : 0;
        add(detail::rich_text(std::string(entry_text), std::move(runs.runs), cut));
        cuts.texts += cut ? 1 : 0;
    };
    while (true) {
        auto ev = r.next();
        if (!ev) return std::unexpected(std::move(ev.error()));
        switch (*ev) {
            case xml::Event::Start: {
                const std::string_view local = r.local();
                if (local == "si") {
                    entry_text.clear();
                    runs.clear();
                    in_entry = true;
                } else if (local == "rPh" && in_entry) {
                    in_phonetic = true;
                } else if (local == "t" && in_entry) {
                    in_text = !in_phonetic;
                } else if (local == "r" && in_entry) {
                    runs.begin();
                } else if (runs.in_run) {
                    auto ok = apply_run_prop(local, r, runs.run);
                    if (!ok) return std::unexpected(std::move(ok.error()));
                }
                break;
            }
            case xml::Event::Empty: {
                const std::string_view local = r.local();
                if (local == "si") {
                    add(RichString{});
                } else if (runs.in_run) {
                    auto ok = apply_run_prop(local, r, runs.run);
                    if (!ok) return std::unexpected(std::move(ok.error()));
                }
                break;
            }
            case xml::Event::Text:
            case xml::Event::CData:
                if (in_text) {
                    const size_t before = entry_text.size();
                    if (*ev == xml::Event::CData) {
                        // A section's content resolves to itself but for
                        // its line breaks.
                        const std::string_view raw = r.raw();
                        xml::append_line_feeds(
                            raw.substr(0, MAX_GATHERED_TEXT_BYTES -
                                              std::min(MAX_GATHERED_TEXT_BYTES, before)),
                            entry_text);
                    } else {
                        auto ok = detail::gather(r.raw(), entry_text);
                        if (!ok) return std::unexpected(std::move(ok.error()));
                    }
                    if (runs.in_run) runs.run_text.append(entry_text, before);
                }
                break;
            case xml::Event::End: {
                const std::string_view local = r.local();
                if (local == "t") {
                    in_text = false;
                } else if (local == "rPh") {
                    in_phonetic = false;
                } else if (local == "r" && in_entry) {
                    runs.end();
                } else if (local == "si") {
                    finish_entry();
                    entry_text.clear();
                    runs.clear();
                    in_entry = in_phonetic = false;
                }
                break;
            }
            case xml::Event::Eof:
                tell_cuts(cuts, told);
                return {};
            default:
                break;
        }
    }
}

}  // namespace

Result<std::vector<RichString>> read_shared_strings(std::string_view text) {
    std::vector<RichString> out;
    xml::Reader r(text);
    auto read = each_shared_string(r, [&](RichString entry) { out.push_back(std::move(entry)); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

void SharedStringList::add(std::string text, std::vector<TextRun> runs) {
    if (!runs.empty()) runs_.emplace(values_.size(), std::move(runs));
    values_.push_back(text.empty() ? empty_ : sheet_model::CellValue::text(std::move(text)));
}

const sheet_model::RunList& SharedStringList::no_runs() {
    static const sheet_model::RunList none;
    return none;
}

const sheet_model::RunList& SharedStringList::entry_runs(size_t i) const {
    const auto it = runs_.find(i);
    return it == runs_.end() ? no_runs() : it->second;
}

void SharedStringList::shrink() {
    values_.shrink_to_fit();
}

Result<SharedStringList> read_shared_string_list(Archive::PartStream& part, Told* told) {
    SharedStringList out;
    xml::Reader r(part);
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    auto read = each_shared_string(
        r, [&](RichString entry) { out.add(std::move(entry.text), std::move(entry.runs)); },
        told);
    if (!read) {
        // A fault of the entry itself further on is the one to tell, as
        // when the part is inflated whole before it is read.
        if (auto rest = part.drain(); !rest) return std::unexpected(std::move(rest.error()));
        return std::unexpected(std::move(read.error()));
    }
    out.shrink();
    return out;
}

}  // namespace xlsx_core::read
