// The shared-string table: building it from the sheets' text cells and
// writing it as the shared-strings part.
#include <functional>

#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::format::ScriptPos;
using sheet_model::format::TextRun;
using Runs = std::vector<TextRun>;

namespace {

using namespace detail;

const Runs& no_runs() {
    static const Runs empty;
    return empty;
}

// True when the runs' texts, joined in order, are exactly `text`.
bool runs_join_to(const Runs& runs, std::string_view text) {
    size_t pos = 0;
    for (const auto& run : runs) {
        if (text.substr(pos, run.text.size()) != run.text) return false;
        pos += run.text.size();
    }
    return pos == text.size();
}

// Runs that do not spell the cell's text would show another text than the
// cell holds, so such a cell is written as plain text.
const Runs& runs_to_write(const Runs& runs, std::string_view text) {
    return !runs.empty() && runs_join_to(runs, text) ? runs : no_runs();
}

void hash_mix(size_t& seed, size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

bool has_properties(const TextRun& r) {
    return r.font || r.color || r.size || r.bold || r.italic || r.underline || r.strike ||
           r.script != ScriptPos::Baseline;
}

void write_rpr(std::string& out, const TextRun& r) {
    out += "<rPr>";
    if (r.font) {
        out += "<rFont val=\"";
        append_escaped_attribute(out, *r.font);
        out += "\"/>";
    }
    if (r.bold) out += "<b/>";
    if (r.italic) out += "<i/>";
    if (r.strike) out += "<strike/>";
    if (r.color) {
        out += "<color rgb=\"";
        append_argb(out, *r.color);
        out += "\"/>";
    }
    if (r.size) {
        out += "<sz val=\"";
        append_uint(out, *r.size);
        out += "\"/>";
    }
    if (r.underline) out += "<u/>";
    if (r.script != ScriptPos::Baseline) {
        out += r.script == ScriptPos::Superscript ? "<vertAlign val=\"superscript\"/>"
                                                  : "<vertAlign val=\"subscript\"/>";
    }
    out += "</rPr>";
}

void write_t(std::string& out, std::string_view text) {
    out += "<t xml:space=\"preserve\">";
    append_escaped(out, text);
    out += "</t>";
}

void write_si(std::string& out, const SharedStrings::Entry& entry) {
    out += "<si>";
    if (entry.second.empty()) {
        write_t(out, entry.first);
    } else {
        for (const auto& run : entry.second) {
            out += "<r>";
            if (has_properties(run)) write_rpr(out, run);
            write_t(out, run.text);
            out += "</r>";
        }
    }
    out += "</si>";
}

}  // namespace

size_t SharedStrings::Hash::operator()(const KeyView& k) const {
    size_t seed = std::hash<std::string_view>{}(k.text);
    for (const auto& r : *k.runs) {
        hash_mix(seed, std::hash<std::string_view>{}(r.text));
        hash_mix(seed, (size_t{r.bold} << 0) | (size_t{r.italic} << 1) |
                           (size_t{r.underline} << 2) | (size_t{r.strike} << 3) |
                           (static_cast<size_t>(r.script) << 4));
        if (r.color)
            hash_mix(seed, (size_t{r.color->r} << 16) | (size_t{r.color->g} << 8) | r.color->b);
        if (r.size) hash_mix(seed, 0x100u + *r.size);
        if (r.font) hash_mix(seed, std::hash<std::string_view>{}(*r.font));
    }
    return seed;
}

bool SharedStrings::Eq::operator()(const KeyView& a, const KeyView& b) const {
    return a.text == b.text && *a.runs == *b.runs;
}

void SharedStrings::intern(std::string_view text, const Runs& runs) {
    if (index.contains(KeyView{text, &runs})) return;
    const Entry& entry = entries.emplace_back(std::string(text), runs);
    index.emplace(KeyView{entry.first, &entry.second}, entries.size() - 1);
}

SharedStrings SharedStrings::build(const std::vector<sheet_model::Sheet>& sheets) {
    SharedStrings table;
    for (const auto& sheet : sheets) {
        for (const auto& [coord, cell] : sheet.cells) {
            if (!cell.value.is_text()) continue;
            const std::string& text = cell.value.text_value();
            table.intern(text, runs_to_write(cell.runs.get(), text));
        }
    }
    return table;
}

std::optional<size_t> SharedStrings::find(std::string_view text, const Runs& runs) const {
    const auto it = index.find(KeyView{text, &runs_to_write(runs, text)});
    if (it == index.end()) return std::nullopt;
    return it->second;
}

std::string SharedStrings::to_xml() const {
    std::string out(XML_DECL);
    out += "<sst xmlns=\"";
    out += NS_MAIN;
    out += "\" count=\"";
    append_uint(out, entries.size());
    out += "\" uniqueCount=\"";
    append_uint(out, entries.size());
    out += "\">";
    // Many entries are written in bands on several threads, joined in order.
    constexpr size_t BAND = 100'000;
    std::vector<std::string> bands((entries.size() + BAND - 1) / BAND);
    parallel_for(bands.size(), [&](size_t k) {
        const size_t end = std::min(entries.size(), (k + 1) * BAND);
        for (size_t i = k * BAND; i < end; ++i) write_si(bands[k], entries[i]);
    });
    append_joined(out, bands);
    out += "</sst>";
    return out;
}

}  // namespace xlsx_core::write
