// The shared-string table: building it from the sheets' text cells and
// writing it as the shared-strings part.
#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <utility>

#include "sheet-model/richtext.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::format::ScriptPos;
using sheet_model::format::TextRun;
using Runs = SharedStrings::Runs;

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

using sheet_model::format::CellFormat;
using sheet_model::format::hash_mix;

// A run's size and family as written: the ones it is drawn in.
uint8_t written_size(const TextRun& r, const CellFormat& cell) {
    return sheet_model::richtext::drawn_size(r, cell);
}
std::string_view written_family(const TextRun& r, const CellFormat& cell) {
    return sheet_model::richtext::drawn_family(r, cell).value_or(
        sheet_model::richtext::kDefaultFamily);
}

// True when two runs are written alike, each with its own cell's format.
bool written_alike(const TextRun& a, const CellFormat& a_cell, const TextRun& b,
                   const CellFormat& b_cell) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.strike == b.strike && a.script == b.script && a.color == b.color &&
           written_size(a, a_cell) == written_size(b, b_cell) &&
           written_family(a, a_cell) == written_family(b, b_cell);
}

void write_rpr(std::string& out, const TextRun& r, const CellFormat& cell) {
    out += "<rPr><rFont val=\"";
    append_escaped_attribute(out, written_family(r, cell));
    out += "\"/>";
    if (r.bold) out += "<b/>";
    if (r.italic) out += "<i/>";
    if (r.strike) out += "<strike/>";
    if (r.color) {
        out += "<color rgb=\"";
        append_argb(out, *r.color);
        out += "\"/>";
    }
    out += "<sz val=\"";
    append_uint(out, written_size(r, cell));
    out += "\"/>";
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
    const Runs& runs = *entry.runs;
    if (runs.empty()) write_t(out, entry.text);
    // Neighbours written alike (a run naming its cell's size beside one
    // naming none) are one run.
    for (size_t i = 0; i < runs.size();) {
        out += "<r>";
        write_rpr(out, runs[i], *entry.cell);
        out += "<t xml:space=\"preserve\">";
        size_t j = i;
        do {
            append_escaped(out, runs[j++].text);
        } while (j < runs.size() && written_alike(runs[i], *entry.cell, runs[j], *entry.cell));
        out += "</t></r>";
        i = j;
    }
    out += "</si>";
}

}  // namespace

uint64_t SharedStrings::hash(std::string_view text, const Runs& runs, const CellFormat* cell) {
    size_t seed = std::hash<std::string_view>{}(text);
    for (const auto& r : runs) {
        hash_mix(seed, std::hash<std::string_view>{}(r.text));
        hash_mix(seed, (size_t{r.bold} << 0) | (size_t{r.italic} << 1) |
                           (size_t{r.underline} << 2) | (size_t{r.strike} << 3) |
                           (static_cast<size_t>(r.script) << 4));
        if (r.color)
            hash_mix(seed, (size_t{r.color->r} << 16) | (size_t{r.color->g} << 8) | r.color->b);
        hash_mix(seed, written_size(r, *cell));
        hash_mix(seed, std::hash<std::string_view>{}(written_family(r, *cell)));
    }
    // The slot comes from the high half, which the slot also keeps: spread
    // every bit of the seed into it.
    return static_cast<uint64_t>(seed) * 0x9E3779B97F4A7C15ULL;
}

namespace {

// True when two run lists are written alike, each with its cell's format.
bool runs_written_alike(const Runs& a, const CellFormat* a_cell, const Runs& b,
                        const CellFormat* b_cell) {
    if (a.size() != b.size()) return false;
    if (&a == &b && a_cell == b_cell) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || !written_alike(a[i], *a_cell, b[i], *b_cell)) return false;
    }
    return true;
}

}  // namespace

size_t SharedStrings::slot_of(std::string_view text, const Runs& runs, const CellFormat* cell,
                              uint64_t h) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = h >> 32;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
        const uint64_t s = slots_[i];
        if (s == 0) return i;
        if (s >> 32 != tag) continue;
        const Entry& e = entries_[(s & 0xFFFFFFFF) - 1];
        // One storage is one text, however long, without reading it.
        const bool same_text = (e.text.data() == text.data() && e.text.size() == text.size()) ||
                               e.text == text;
        if (same_text && runs_written_alike(*e.runs, e.cell, runs, cell)) return i;
    }
}

namespace {

// What `add` gives once the table holds as many entries as 32 bits count.
constexpr uint32_t NOT_INTERNED = UINT32_MAX;

// Texts from this length on are looked up by their storage first: a
// thousand cells may share a text of megabytes.
constexpr size_t LONG_TEXT = 256;

}  // namespace

void SharedStrings::grow() {
    const size_t size = std::max<size_t>(1024, slots_.size() * 2);
    const std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(size));
    const size_t mask = slots_.size() - 1;
    for (const uint64_t s : old) {
        if (s == 0) continue;
        size_t i = (s >> 32) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

uint32_t SharedStrings::add(std::string_view text, const Runs& runs, const CellFormat* cell,
                            uint64_t h) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const size_t i = slot_of(text, runs, cell, h);
    if (slots_[i] != 0) return static_cast<uint32_t>((slots_[i] & 0xFFFFFFFF) - 1);
    // Indices are kept in 32 bits beside the hash; a sheet holds far fewer
    // cells than that.
    if (entries_.size() >= UINT32_MAX - 1) return NOT_INTERNED;
    entries_.push_back({text, &runs, runs.empty() ? nullptr : cell});
    slots_[i] = (h & 0xFFFFFFFF00000000ULL) | entries_.size();
    return static_cast<uint32_t>(entries_.size() - 1);
}

void SharedStrings::intern(std::string_view text, const Runs& runs, const CellFormat& cell) {
    add(text, runs, &cell, hash(text, runs, &cell));
}

SharedStrings SharedStrings::build(const std::vector<sheet_model::Sheet>& sheets) {
    SharedStrings table;
    // Room for every cell being a distinct text: capacity never written to
    // stays untouched address space, and the entries are never moved.
    size_t cells = 0;
    for (const auto& sheet : sheets) cells += sheet.cells.size();
    table.entries_.reserve(cells);
    table.cell_indices_.reserve(sheets.size());
    // A large table's slots are looked at in no order the cache foresees:
    // each text's slot is asked for while the texts before it are added.
    struct Pending {
        std::string_view text;
        const Runs* runs;
        const CellFormat* cell;
        uint64_t h;
    };
    constexpr size_t AHEAD = 16;
    std::array<Pending, AHEAD> pending;
    struct LongKey {
        const char* data;
        size_t size;
        const Runs* runs;
        const CellFormat* cell;  // null without runs
        bool operator==(const LongKey&) const = default;
    };
    struct LongKeyHash {
        size_t operator()(const LongKey& k) const {
            size_t seed = std::hash<const void*>{}(k.data);
            hash_mix(seed, k.size);
            hash_mix(seed, std::hash<const void*>{}(k.runs));
            hash_mix(seed, std::hash<const void*>{}(k.cell));
            return seed;
        }
    };
    std::unordered_map<LongKey, uint32_t, LongKeyHash> long_texts;
    size_t first = 0, waiting = 0;
    for (const auto& sheet : sheets) {
        auto& indices = table.cell_indices_.emplace_back(&sheet, std::vector<uint32_t>{}).second;
        indices.reserve(sheet.cells.size());
        const auto add_first = [&] {
            const Pending& p = pending[first];
            indices.push_back(table.add(p.text, *p.runs, p.cell, p.h));
            first = (first + 1) % AHEAD;
            --waiting;
        };
        for (const auto& [coord, cell] : sheet.cells) {
            if (!cell.value.is_text()) continue;
            const std::string& text = cell.value.text_value();
            // Runs take the sizes and families they name none of from here.
            const CellFormat* format = &*cell.format;
            if (text.size() >= LONG_TEXT) {
                // Cells that share one long text (and its runs) share its
                // storage: its hash and its check against the runs are
                // worked out once, not once per cell.
                while (waiting != 0) add_first();
                const LongKey key{text.data(), text.size(), &cell.runs.get(),
                                  cell.runs.empty() ? nullptr : format};
                auto [it, fresh] = long_texts.try_emplace(key, 0);
                if (fresh) {
                    const Runs& runs = runs_to_write(cell.runs.get(), text);
                    it->second = table.add(text, runs, format, hash(text, runs, format));
                }
                indices.push_back(it->second);
                continue;
            }
            const Runs& runs = runs_to_write(cell.runs.get(), text);
            const uint64_t h = hash(text, runs, format);
            if (!table.slots_.empty())
                __builtin_prefetch(&table.slots_[(h >> 32) & (table.slots_.size() - 1)]);
            if (waiting == AHEAD) add_first();
            pending[(first + waiting++) % AHEAD] = {text, &runs, format, h};
        }
        while (waiting != 0) add_first();
    }
    return table;
}

const std::vector<uint32_t>* SharedStrings::cell_indices(const sheet_model::Sheet& sheet) const {
    for (const auto& [of, indices] : cell_indices_) {
        if (of == &sheet) return &indices;
    }
    return nullptr;
}

std::optional<size_t> SharedStrings::find(std::string_view text, const Runs& runs,
                                          const CellFormat& cell) const {
    if (slots_.empty()) return std::nullopt;
    const Runs& written = runs_to_write(runs, text);
    const uint64_t s = slots_[slot_of(text, written, &cell, hash(text, written, &cell))];
    if (s == 0) return std::nullopt;
    return (s & 0xFFFFFFFF) - 1;
}

PartText SharedStrings::to_part() const {
    std::string head(XML_DECL);
    head += "<sst xmlns=\"";
    head += NS_MAIN;
    head += "\" count=\"";
    append_uint(head, entries_.size());
    head += "\" uniqueCount=\"";
    append_uint(head, entries_.size());
    head += "\">";
    // A piece of about a megabyte for the usual short texts.
    constexpr size_t BAND = 32'768;
    const size_t count = std::max<size_t>(1, (entries_.size() + BAND - 1) / BAND);
    return {count, [this, count, head = std::move(head)](size_t k, std::string& out) {
                if (k == 0) out += head;
                const size_t end = std::min(entries_.size(), (k + 1) * BAND);
                for (size_t i = k * BAND; i < end; ++i) write_si(out, entries_[i]);
                if (k + 1 == count) out += "</sst>";
            }};
}

std::string SharedStrings::to_xml() const {
    return to_part().joined();
}

}  // namespace xlsx_core::write
