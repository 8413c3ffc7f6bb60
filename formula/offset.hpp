// Printing formula trees back to canonical text, and moving references for
// copies and fills. Rewriters parse, change references and print, so a
// rewritten formula comes back without the blanks and redundant parentheses
// it was typed with; the printed text parses back to the same tree (a
// Percent of a Neg comes back as the Neg of a Percent, the same value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace formula::offset
