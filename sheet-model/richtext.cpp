/*
 * Edits run lists by byte offset. The range edits turn their offsets into run boundaries with
 * `split_at`, change the whole runs between two boundaries, then pass the list through
 * `merge_alike`, which clears up the empty runs and equal neighbours this leaves. `normalize`
 * merges by the formatting stored, `simplify` by the look in a given cell. An empty list stands
 * for text wholly in the cell's font, so `simplify` may return to it and `format_range` has to
 * build a run before it can split one.
 */
#include "sheet-model/richtext.hpp"

#include <algorithm>
#include <cstdint>

namespace sheet_model::richtext {

namespace {

// A family as drawn: none, or the name files give the default family,
// stands for the default family.
std::optional<std::string_view> as_drawn(const std::optional<std::string>& family) {
    if (!family || *family == kDefaultFamily) return std::nullopt;
    return *family;
}

// Drops empty runs and joins each run to the one before it while `alike`
// says they look the same, comparing the next run with the grown one.
template <class Alike>
void merge_alike(Runs& runs, Alike alike) {
    Runs out;
    out.reserve(runs.size());
    for (auto& r : runs) {
        // Skipped before the comparison, so that runs parted only by an empty one become
        // neighbours and can join.
        if (r.text.empty()) continue;
        if (!out.empty() && alike(out.back(), r)) {
            // The grown run keeps the formatting of its first part, even where `alike` accepted a
            // run stored differently.
            out.back().text += r.text;
        } else {
            out.push_back(std::move(r));
        }
    }
    runs = std::move(out);
}

}  // namespace

uint8_t drawn_size(const format::TextRun& run, const format::CellFormat& f) {
    return run.size ? *run.size : f.size.value_or(kDefaultSize);
}

std::optional<std::string_view> drawn_family(const format::TextRun& run,
                                             const format::CellFormat& f) {
    // The run's name is chosen before the default is recognised: a run naming Calibri in a serif
    // cell yields none, not the serif family. The result views a string held by the run or the
    // format and lasts no longer than they do.
    return as_drawn(run.font ? run.font : f.font);
}

bool drawn_alike(const format::TextRun& a, const format::TextRun& b, const format::CellFormat& f) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.strike == b.strike && a.script == b.script && a.color == b.color &&
           drawn_size(a, f) == drawn_size(b, f) && drawn_family(a, f) == drawn_family(b, f);
}

format::TextRun from_format(std::string_view text, const format::CellFormat& f) {
    // The values go to the run's fields by position, so their order must follow the fields of
    // `TextRun`. A size or family the format leaves unset stays unset in the run.
    return format::TextRun{std::string(text), f.bold,       f.italic, f.underline, f.strike,
                           f.script,          f.font_color, f.size,   f.font};
}

bool equals_cell_font(const format::TextRun& run, const format::CellFormat& f) {
    return run.bold == f.bold && run.italic == f.italic && run.underline == f.underline &&
           run.strike == f.strike && run.script == f.script && run.color == f.font_color &&
           drawn_size(run, f) == f.size.value_or(kDefaultSize) &&
           drawn_family(run, f) == as_drawn(f.font);
}

std::string joined(const Runs& runs) {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

bool joins_to(const Runs& runs, std::string_view text) {
    // Each run eats its text from the front of the view. Against "ab" and "cd", "abc" fails at the
    // second run and "abcde" leaves "e" over.
    for (const auto& r : runs) {
        if (!text.starts_with(r.text)) return false;
        text.remove_prefix(r.text.size());
    }
    return text.empty();
}

size_t split_at(Runs& runs, size_t offset) {
    size_t start = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (start == offset) return i;
        const size_t len = runs[i].text.size();
        // Both bounds are strict, so a split never makes an empty run. Offsets count bytes: one
        // inside a UTF-8 character would part its bytes.
        if (offset > start && offset < start + len) {
            format::TextRun tail = runs[i];
            tail.text = runs[i].text.substr(offset - start);
            runs[i].text.resize(offset - start);
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start += len;
    }
    return runs.size();
}

void normalize(Runs& runs) {
    merge_alike(runs, [](const format::TextRun& a, const format::TextRun& b) {
        return a.same_formatting(b);
    });
}

void splice(Runs& runs, size_t start, size_t length, std::string_view text) {
    if (runs.empty()) return;
    // A length reaching past every offset means "to the end"; the sum must
    // not wrap round to a small offset.
    const size_t end = length > SIZE_MAX - start ? SIZE_MAX : start + length;
    const size_t a = split_at(runs, start);
    // The start is split first: a split at the later offset adds runs only after index `a`, while
    // the other order could leave `b` stale.
    const size_t b = split_at(runs, end);
    // Copied before the erase, which may take the run away. With nothing before the range the text
    // looks like the run after it: X over bytes 0 to 2 of bold "ab", plain "cd" gives plain "Xcd".
    format::TextRun style;
    if (a > 0)
        style = runs[a - 1];
    else if (b < runs.size())
        style = runs[b];
    else
        style = runs.front();
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(a),
               runs.begin() + static_cast<std::ptrdiff_t>(b));
    if (!text.empty()) {
        if (a > 0) {
            runs[a - 1].text += text;
        } else {
            style.text = std::string(text);
            runs.insert(runs.begin(), std::move(style));
        }
    }
    // Joins the halves of a run split for nothing, and runs that met when those between them went.
    normalize(runs);
}

void replace(Runs& runs, size_t start, size_t length, std::string_view text) {
    if (runs.empty() || length == 0) return splice(runs, start, length, text);
    const size_t end = length > SIZE_MAX - start ? SIZE_MAX : start + length;
    const size_t a = split_at(runs, start);
    const size_t b = split_at(runs, end);
    // The range starts at or past the end of the text, so there is no replaced run to take a style
    // from.
    if (a == b) return splice(runs, start, length, text);
    format::TextRun style = runs[a];
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(a),
               runs.begin() + static_cast<std::ptrdiff_t>(b));
    style.text = std::string(text);
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(a), std::move(style));
    normalize(runs);
}

void simplify(Runs& runs, const format::CellFormat& f) {
    // Equal formatting looks the same in every cell: one pass does both.
    merge_alike(runs, [&](const format::TextRun& a, const format::TextRun& b) {
        return drawn_alike(a, b, f);
    });
    // Tested after merging, since several runs may together amount to the cell font. A lone run
    // that looks different has to stay.
    if (runs.size() == 1 && equals_cell_font(runs.front(), f)) runs.clear();
}

Runs kept_for(Runs runs, std::string_view text, const format::CellFormat& f) {
    // An empty result therefore means either a mismatch or a text wholly in the cell font.
    if (!joins_to(runs, text)) return {};
    simplify(runs, f);
    return runs;
}

void cut(Runs& runs, size_t bytes) {
    size_t start = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        const size_t len = runs[i].text.size();
        // For 3 bytes of "ab", "cd", "e" the second run is reached with `start` 2, shortened to
        // "c", and two runs stay. `bytes` equals `start` here only for 0, which empties the list.
        // Past the end nothing changes.
        if (start + len >= bytes) {
            runs[i].text.resize(bytes - start);
            runs.resize(bytes > start ? i + 1 : i);
            return;
        }
        start += len;
    }
}

void merge_tail(Runs& runs, size_t max_runs) {
    max_runs = std::max<size_t>(max_runs, 1);
    if (runs.size() <= max_runs) return;
    // The reference holds while the texts are appended, because the list itself is resized only
    // afterwards.
    std::string& last = runs[max_runs - 1].text;
    size_t total = last.size();
    for (size_t i = max_runs; i < runs.size(); ++i) total += runs[i].text.size();
    last.reserve(total);
    for (size_t i = max_runs; i < runs.size(); ++i) last += runs[i].text;
    runs.resize(max_runs);
}

void mirror_format_change(Runs& runs, const format::CellFormat& o, const format::CellFormat& n) {
    for (auto& r : runs) {
        // An attribute the cell did not change is left alone, so a run keeps its own bold when
        // only the cell's size changes; a changed one overwrites whatever the run had.
        if (o.bold != n.bold) r.bold = n.bold;
        if (o.italic != n.italic) r.italic = n.italic;
        if (o.underline != n.underline) r.underline = n.underline;
        if (o.strike != n.strike) r.strike = n.strike;
        if (o.script != n.script) r.script = n.script;
        if (o.font_color != n.font_color) r.color = n.font_color;
        if (o.size != n.size) r.size = n.size;
        if (o.font != n.font) r.font = n.font;
    }
}

void format_range(Runs& runs, std::string_view text, size_t start, size_t end,
                  const format::CellFormat& f,
                  const std::function<void(format::TextRun&)>& change) {
    // A range past the end is ignored whole, not shortened to fit.
    if (start >= end || end > text.size()) return;
    if (runs.empty()) runs.push_back(from_format(text, f));
    const size_t a = split_at(runs, start);
    const size_t b = split_at(runs, end);
    for (size_t i = a; i < b; ++i) change(runs[i]);
    simplify(runs, f);
}

}  // namespace sheet_model::richtext
