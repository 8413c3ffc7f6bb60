// Printing formula trees back to canonical text, and moving references for
// copies and fills. Rewriters parse, change references and print, so a
// rewritten formula comes back without the blanks and redundant parentheses
// it was typed with; the printed text parses back to the same tree (a
// Percent of a Neg comes back as the Neg of a Percent, the same value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/parser.hpp"

namespace formula::offset {

// Formula text (without "=") of a tree, parenthesised where an operator's
// level is below `minimum` (0 for a whole formula; 6 puts parentheses around
// any binary operation). Numbers: whole ones below 1e15 as integers, others
// in the shortest positional form that reads back exactly (never an
// exponent), infinity as 1E+309. Function names, TRUE/FALSE and columns in
// upper case; sheet names quoted only where needed.
[[nodiscard]] std::string print_expr(const parser::Expr& e, uint8_t minimum);

// "Sheet1!" or, for a name that would not lex back as one identifier or that
// reads as a cell address, "'My Sheet'!" with apostrophes doubled.
[[nodiscard]] std::string sheet_qualifier(std::string_view name);

// The tree with every relative row and column moved by the deltas (target
// minus source of a copy); anchored parts stay. A reference pushed off the
// grid (above row 1, left of column A, past the last row or column) becomes
// "#REF!", as a deleted one does, and so does a range with either corner
// pushed off it.
[[nodiscard]] parser::Expr shift(const parser::Expr& e, int64_t row_delta, int64_t col_delta);

// offset::shift on formula text: parse, move, print. Text that does not
// parse comes back unchanged; a Python cell keeps its code byte for byte
// except for the references in it.
[[nodiscard]] std::string offset_formula(std::string_view text, int64_t row_delta,
                                         int64_t col_delta);

// A formula printed once with the places of its references, from which
// copies moved by any offset are printed without parsing it again: the cells
// of a shared formula in a file each hold the first cell's formula moved by
// their own offset, and a sheet may hold a million of them.
class CopyPattern {
  public:
    // The pattern of `text`; nothing for text that does not parse. A Python
    // cell's pattern is its code as written with the places of the
    // references offset_formula moves in it.
    [[nodiscard]] static std::optional<CopyPattern> of(std::string_view text);

    // offset_formula(text, row_delta, col_delta), to the byte.
    [[nodiscard]] std::string moved(int64_t row_delta, int64_t col_delta) const;

    // Bytes the pattern holds, for callers that budget what they keep.
    [[nodiscard]] size_t bytes() const;

  private:
    // One reference of the printed text: where it begins, its length, and
    // how many of those bytes are its sheet qualifier.
    struct Place {
        size_t at = 0;
        size_t length = 0;
        size_t qualifier = 0;
        parser::CellRef start;
        std::optional<parser::CellRef> end;  // a range's second corner
    };
    std::string text_;
    std::vector<Place> places_;
    bool python_ = false;  // a Python cell: a reference off the grid fails when run
};

}  // namespace formula::offset
