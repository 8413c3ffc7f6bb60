// Sorting the rows of a block of cells by one column. The sort command
// finds the block (the selection, or the filled cells around the active
// cell), keeps a detected header row in place, orders the other rows by the
// key column with a stable sort and moves each row's cells and notes within
// the block's columns. Table insertion uses the block and header guesses too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/grid/state.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::sort {

using sheet_model::coord::Coord;

// The sort key of one cell. Kinds sort in this order ascending (and the
// reverse descending), except that Empty goes last both ways.
struct Key {
    enum class Kind : uint8_t { Number, Text, Bool, Error, Empty };
    Kind kind = Kind::Empty;
    double number = 0;     // Number: never NaN
    bool boolean = false;  // Bool
    std::string text;      // Text, lower-cased; Error as shown
    friend bool operator==(const Key&, const Key&) = default;
};

// The key of a cell: a formula counts as its last result, a text as its
// Unicode lower-case form; an empty text, a missing cell and a number that
// is not a number (NaN, which no ordering can place) are Empty.
[[nodiscard]] Key key_of(const sheet_model::Sheet& sheet, Coord at);

// Whether `a` sorts before `b`. A strict weak ordering in both directions:
// texts and errors compare byte by byte, false before true ascending;
// equal keys never sort before each other.
[[nodiscard]] bool sorts_before(const Key& a, const Key& b, bool ascending);

// A block of cells, all bounds inclusive.
using Block = grid::Bounds;

// The block of filled cells around a cell: the smallest block holding it
// with no value in the row just above or below it (within its columns) nor
// in the column just left or right of it (within its rows). A cell with only
// a format counts as empty; cells touching it only at a corner stay out.
[[nodiscard]] Block contiguous_region(const sheet_model::Sheet& sheet, uint32_t row, uint32_t col);

// Whether the block's first row is a header: at least two rows, and some
// column whose first cell is bold and not empty, or holds text above a
// number, boolean or error.
[[nodiscard]] bool guess_has_header(const sheet_model::Sheet& sheet, uint32_t top, uint32_t bottom,
                                    uint32_t left, uint32_t right);

// The rows first..last ordered by their keys in `key_col`, stably: entry k
// is the row whose content goes to row first + k.
[[nodiscard]] std::vector<uint32_t> sort_rows(const sheet_model::Sheet& sheet, uint32_t first,
                                              uint32_t last, uint32_t key_col, bool ascending);

// Moves the cells and notes of columns left..right so that row first + k
// receives those of row permutation[k]; a moved formula has its relative
// references moved with it. Everything outside those columns stays, as do
// row heights, hidden rows, merges and tables.
void apply_permutation(sheet_model::Sheet& sheet, uint32_t first, uint32_t left, uint32_t right,
                       const std::vector<uint32_t>& permutation);

// What sorting a selected range does: the rows to move and their order.
struct Plan {
    uint32_t first = 0;  // the first sorted row, below a header
    uint32_t left = 0;
    uint32_t right = 0;
    std::vector<uint32_t> permutation;
};

// The sort of `range` (the current selection's bounds) with the active cell
// `anchor`: a single cell sorts the filled block around it; a larger range
// is first clipped to the used extent of the sheet. Nothing when fewer than
// two rows remain to sort, when the range lies wholly beyond the used
// extent, or when the order would not change.
[[nodiscard]] std::optional<Plan> plan(const sheet_model::Sheet& sheet, Block range, Coord anchor,
                                       bool ascending);

}  // namespace app::sort
