// Find and replace: which cells match a query, where the next or previous
// match lies, and how a text or a cell is rewritten. A cell is searched in
// its edit text (a formula as "=" and its source, a number in its plain
// decimal form, never as its number format shows it). Without match case
// only the ASCII letters A to Z fold, so byte lengths never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace app::find {

using sheet_model::coord::Coord;

// The Find and Replace panel's state, kept by the application while the
// panel is open.
struct FindReplace {
    std::string find;     // the query, used as typed
    std::string replace;  // the replacement
    std::string status;   // the last result line, empty at first
    bool match_case = false;
    bool whole_cell = false;  // the query must be the cell's whole edit text
    uint8_t focus = 0;        // field receiving typed text: 0 find, 1 replace
};

// Whether a cell text matches: equal to the query (whole cell) or holding
// it, exactly or with ASCII case folded. An empty query never matches.
[[nodiscard]] bool cell_matches(std::string_view text, std::string_view query, bool match_case,
                                bool whole_cell);

// Every occurrence of the query, searched left to right without overlaps,
// replaced; the parts between keep their case. An empty query changes
// nothing.
[[nodiscard]] std::string replace_in_text(std::string_view text, std::string_view query,
                                          std::string_view replacement, bool match_case);

// The stored cells whose edit text matches, in coordinate order (hidden and
// filtered rows and columns included).
[[nodiscard]] std::vector<Coord> matches(const sheet_model::Sheet& sheet, std::string_view query,
                                         bool match_case, bool whole_cell);

// A match chosen by a step: its cell, its position among all matches
// (from 1) and their number.
struct Found {
    Coord at;
    size_t position = 0;
    size_t count = 0;
    friend bool operator==(const Found&, const Found&) = default;
};

// The first match after `start` (forward) or the last before it, in
// coordinate order, wrapping around; `start` itself is chosen only when it
// is the only match. Nothing when no cell matches.
[[nodiscard]] std::optional<Found> find_from(const sheet_model::Sheet& sheet,
                                             std::string_view query, bool match_case,
                                             bool whole_cell, Coord start, bool forward);

// Replace in one cell: when its edit text matches, the text becomes the
// replacement (whole cell) or has every occurrence replaced, and is stored
// as typed text (so "=..." is a formula), keeping the cell's format. A text
// with rich-text runs keeps its runs, the replacement taking the look of the
// text it replaces. False, and nothing changed, when the cell does not match.
bool replace_in_cell(sheet_model::Sheet& sheet, Coord at, std::string_view query,
                     std::string_view replacement, bool match_case, bool whole_cell);

}  // namespace app::find
