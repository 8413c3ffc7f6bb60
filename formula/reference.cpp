/*
 * Spells cell references as A1 text and steps the one under an editor caret through its anchor
 * forms. cycle_anchor scans the raw text with candidates, picks the span the caret touches, widens
 * it to a neighbour joined by a colon and derives the new anchors from the first end. It then
 * spells each end again through to_a1. The scan checks only the shape of a word; Coord::parse_a1
 * decides afterwards whether it names a cell, so A0 is found but gives no result.
 */
#include "formula/reference.hpp"

#include <vector>

#include "sheet-model/coord.hpp"

namespace formula::reference {

using sheet_model::coord::Coord;

std::string CellRef::to_a1() const {
    std::string out;
    if (col_abs) out += '$';
    out += sheet_model::coord::col_to_letters(col);
    if (row_abs) out += '$';
    // Widened before adding, so that the largest uint32_t row does not wrap to 0.
    out += std::to_string(uint64_t{row} + 1);
    return out;
}

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Half-open byte range into the scanned text.
struct Span {
    size_t start;
    size_t end;
};

// Reads "[$]letters[$]digits" at p, one to three letters. The byte after the
// digits must not continue a word, a call (LOG10() or a number (A1.5).
std::optional<size_t> read_candidate(std::string_view t, size_t p) {
    size_t i = p;
    if (i < t.size() && t[i] == '$') ++i;
    const size_t letters = i;
    while (i < t.size() && is_letter(t[i]) && i - letters < 3) ++i;
    if (i == letters) return std::nullopt;
    if (i < t.size() && is_letter(t[i])) return std::nullopt;  // a fourth letter
    if (i < t.size() && t[i] == '$') ++i;
    const size_t digits = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == digits) return std::nullopt;
    if (i < t.size()) {
        const char next = t[i];
        if (is_letter(next) || next == '(' || next == '.' || next == '_') return std::nullopt;
    }
    return i;
}

// Every reference-like word of the text in order, skipping string literals.
std::vector<Span> candidates(std::string_view t) {
    std::vector<Span> out;
    size_t p = 0;
    while (p < t.size()) {
        if (t[p] == '"') {
            ++p;
            while (p < t.size()) {
                // A doubled quote stays inside the string; an unterminated string runs to the end
                // of the text.
                if (t[p] == '"') {
                    if (p + 1 < t.size() && t[p + 1] == '"') {
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                ++p;
            }
            continue;
        }
        // A candidate starts only where no word or number is running. Without this, ABCD1 would be
        // rejected at A and then match one byte on as BCD1.
        if (p > 0) {
            const char before = t[p - 1];
            if (before == '$' || before == '.' || before == '_' || is_digit(before) ||
                is_letter(before)) {
                ++p;
                continue;
            }
        }
        if (auto end = read_candidate(t, p)) {
            out.push_back({p, *end});
            p = *end;
        } else {
            ++p;
        }
    }
    return out;
}

}  // namespace

std::optional<std::pair<std::string, size_t>> cycle_anchor(std::string_view text, size_t caret) {
    if (text.empty()) return std::nullopt;
    const std::vector<Span> cands = candidates(text);
    size_t hit = cands.size();
    for (size_t i = 0; i < cands.size(); ++i) {
        // Both edges count as touching. Spans lie at least one byte apart, so at most one can
        // match.
        if (cands[i].start <= caret && caret <= cands[i].end) {
            hit = i;
            break;
        }
    }
    if (hit == cands.size()) return std::nullopt;

    size_t first = hit;
    size_t last = hit;
    const Span& c = cands[hit];
    if (c.end < text.size() && text[c.end] == ':' && hit + 1 < cands.size() &&
        cands[hit + 1].start == c.end + 1) {
        last = hit + 1;
    } else if (hit > 0 && c.start > 0 && text[c.start - 1] == ':' &&
               cands[hit - 1].end == c.start - 1) {
        first = hit - 1;
    }

    const std::string_view lead =
        text.substr(cands[first].start, cands[first].end - cands[first].start);
    if (!Coord::parse_a1(lead)) return std::nullopt;
    const bool col_abs = lead.front() == '$';
    const bool row_abs = lead.find('$', 1) != std::string_view::npos;
    // The column flag flips on every step, the row flag only when the column was not anchored:
    // $A$1 gives A$1, and A$1 gives $A1.
    const bool new_col = !col_abs;
    const bool new_row = (!row_abs) != col_abs;

    std::string out(text);
    size_t group_end = 0;
    // Back to front, so that a replacement of another length leaves the earlier span's offsets
    // valid in out.
    for (size_t i = last + 1; i-- > first;) {
        const Span& s = cands[i];
        const auto coord = Coord::parse_a1(text.substr(s.start, s.end - s.start));
        if (!coord) return std::nullopt;
        const std::string a1 = CellRef{coord->row, coord->col, new_col, new_row}.to_a1();
        out.replace(s.start, s.end - s.start, a1);
        if (i == last) group_end = s.start + a1.size();
    }
    // The earlier reference of a range may have changed length too.
    if (last != first) {
        const Span& s = cands[first];
        const auto coord = Coord::parse_a1(text.substr(s.start, s.end - s.start));
        const size_t grown = CellRef{coord->row, coord->col, new_col, new_row}.to_a1().size();
        // For "A1:B2" the loop leaves 3 + 4 = 7, the end of $B$2 before the first end grew; adding
        // 4 - 2 gives 9.
        group_end = group_end + grown - (s.end - s.start);
    }
    return std::pair{std::move(out), group_end};
}

}  // namespace formula::reference
