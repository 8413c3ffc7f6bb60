/*
 * Searches the stored cells of a sheet for a query, replaces it in one cell, and moves the grid's
 * selection from match to match. Each search turns a cell's value into its edit text and tests
 * that text with cell_matches, so listing, stepping and replacing agree on what counts as a match.
 * Without match_case, only ASCII letters are folded. An empty query matches nothing.
 */
#include "app/find.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace app::find {

namespace {

using sheet_model::CellValue;
using sheet_model::unicode::ascii_lower;

// The first occurrence of a non-empty query at or after `from`, or npos.
size_t find_in(std::string_view text, std::string_view query, size_t from, bool match_case) {
    if (match_case) return text.find(query, from);
    if (query.size() > text.size()) return std::string_view::npos;
    const char first = ascii_lower(query.front());
    // The bound adds to i rather than subtracting sizes, which as unsigned values could wrap
    // round.
    for (size_t i = from; i + query.size() <= text.size(); ++i) {
        if (ascii_lower(text[i]) != first) continue;
        if (sheet_model::unicode::ascii_iequal(text.substr(i + 1, query.size() - 1),
                                               query.substr(1)))
            return i;
    }
    return std::string_view::npos;
}

// Calls fn(offset) for each occurrence of a non-empty query, left to right,
// without overlaps.
template <class F>
void for_each_occurrence(std::string_view text, std::string_view query, bool match_case, F&& fn) {
    // Stepping by the query's length is what prevents overlaps: "aa" in "aaaa" is found at 0 and
    // 2, not at 1. An empty query would never advance, so callers rule it out first.
    for (size_t at = find_in(text, query, 0, match_case); at != std::string_view::npos;
         at = find_in(text, query, at + query.size(), match_case)) {
        fn(at);
    }
}

// The edit text of a value. Texts and errors are viewed where they are
// stored; anything else is written into `buffer`, whose storage a search
// over many cells reuses.
std::string_view edit_text(const CellValue& v, std::string& buffer) {
    // A formula is searched by its source with the leading "=", not by its last result. The
    // returned view may point into the cell or into the buffer, so it holds only until either
    // changes.
    switch (v.kind()) {
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            return v.text_value();
        case CellValue::Kind::Formula:
            buffer.assign("=");
            buffer += v.formula_source();
            return buffer;
        case CellValue::Kind::Bool:
            return v.bool_value() ? "TRUE" : "FALSE";
        case CellValue::Kind::Empty:
            return {};
        case CellValue::Kind::Number:
            break;
    }
    buffer = v.edit_string();
    return buffer;
}

}  // namespace

bool cell_matches(std::string_view text, std::string_view query, bool match_case, bool whole_cell) {
    if (query.empty()) return false;
    if (whole_cell) {
        if (match_case) return text == query;
        return sheet_model::unicode::ascii_iequal(text, query);
    }
    return find_in(text, query, 0, match_case) != std::string_view::npos;
}

// The variable copied marks the end of the input already handled. Replacing "b" with "X" in
// "abcabc" appends "a" and "X", then "ca" and "X", and the tail "c" gives "aXcaXc". Inserted text
// is not searched again.
std::string replace_in_text(std::string_view text, std::string_view query,
                            std::string_view replacement, bool match_case) {
    if (query.empty()) return std::string(text);
    std::string out;
    size_t copied = 0;
    for_each_occurrence(text, query, match_case, [&](size_t at) {
        out.append(text.substr(copied, at - copied));
        out.append(replacement);
        copied = at + query.size();
    });
    out.append(text.substr(copied));
    return out;
}

// Visits the cells in the same order as find_from, so the match at position n there is entry n - 1
// here.
std::vector<Coord> matches(const sheet_model::Sheet& sheet, std::string_view query, bool match_case,
                           bool whole_cell) {
    std::vector<Coord> out;
    if (query.empty()) return out;
    std::string buffer;
    for (const auto& [at, cell] : sheet.cells) {
        if (cell_matches(edit_text(cell.value, buffer), query, match_case, whole_cell))
            out.push_back(at);
    }
    return out;
}

// The start cell counts as neither before nor after itself. With matches in A2, A5 and A9, going
// forward from A5 gives A9 at position 3; going forward from A9 wraps round to A2 at position 1. A
// lone match at the start is found again by wrapping.
std::optional<Found> find_from(const sheet_model::Sheet& sheet, std::string_view query,
                               bool match_case, bool whole_cell, Coord start, bool forward) {
    if (query.empty()) return std::nullopt;
    // One pass that counts the matches and keeps the ones a step can pick:
    // the first and last of all, the first after the start and the last
    // before it, each with its position.
    size_t count = 0;
    std::optional<Found> first;
    std::optional<Found> last;
    std::optional<Found> after;
    std::optional<Found> before;
    std::string buffer;
    for (const auto& [at, cell] : sheet.cells) {
        if (!cell_matches(edit_text(cell.value, buffer), query, match_case, whole_cell)) continue;
        const Found here{at, ++count, 0};
        if (!first) first = here;
        last = here;
        // The last assignment wins here, while the next line keeps the first one. Both give the
        // nearest match only if the cells are visited in ascending coordinate order.
        if (at < start) before = here;
        if (at > start && !after) after = here;
    }
    if (count == 0) return std::nullopt;
    Found chosen = forward ? (after ? *after : *first) : (before ? *before : *last);
    chosen.count = count;
    return chosen;
}

// Returns false and leaves the sheet unchanged when the cell is not stored or does not match.
bool replace_in_cell(sheet_model::Sheet& sheet, Coord at, std::string_view query,
                     std::string_view replacement, bool match_case, bool whole_cell) {
    const sheet_model::Cell* cell = sheet.cell(at);
    if (!cell) return false;
    std::string buffer;
    const std::string_view text = edit_text(cell->value, buffer);
    if (!cell_matches(text, query, match_case, whole_cell)) return false;
    // The formatting runs are edited in a copy, in step with the text, and both are stored
    // together at the end. Until then the text may still be a view into the cell.
    std::vector<sheet_model::TextRun> runs = cell->runs.get();
    std::string rewritten;
    if (whole_cell) {
        rewritten = replacement;
        sheet_model::richtext::replace(runs, 0, text.size(), replacement);
    } else {
        std::vector<size_t> found;
        for_each_occurrence(text, query, match_case, [&](size_t pos) { found.push_back(pos); });
        rewritten = replace_in_text(text, query, replacement, match_case);
        // From the end, so that the offsets still to come stay valid.
        for (auto pos = found.rbegin(); pos != found.rend(); ++pos)
            sheet_model::richtext::replace(runs, *pos, query.size(), replacement);
    }
    sheet.set_value_rich(at, CellValue::from_input(rewritten), std::move(runs));
    return true;
}

}  // namespace app::find

namespace app {

void App::find_step(bool forward) {
    if (!find || find->find.empty()) return;
    Document& d = doc();
    const auto found = ::app::find::find_from(d.workbook.active(), find->find, find->match_case,
                                              find->whole_cell, d.grid.anchor, forward);
    if (!found) {
        find->status = "No matches";
        return;
    }
    // The anchor is also where the next step starts, so repeated calls walk through the matches.
    // Without a match, the selection stays where it was.
    d.grid.anchor = found->at;
    d.grid.cursor = found->at;
    d.grid.kind = grid::SelKind::Cells;
    d.grid.extra_ranges.clear();
    d.grid.scroll_to = found->at;
    find->status = std::to_string(found->position) + " of " + std::to_string(found->count);
}

}  // namespace app
