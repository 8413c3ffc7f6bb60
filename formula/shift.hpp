// Rewriting formulas after whole rows or columns of a sheet are inserted or
// deleted: references into that sheet follow their cells, references into
// deleted rows or columns become "#REF!", and ranges grow, shrink or move.
// Defined names and table references are left alone (their stored ranges
// are adjusted by the document layer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formula/parser.hpp"

namespace formula::shift {

// One insertion or deletion of `count` (at least 1) rows or columns starting
// at zero-based index `at`, on the sheet named `sheet` (absent: every
// reference counts as pointing into the changed sheet).
struct Shift {
    std::optional<std::string> sheet;
    uint32_t at = 0;
    uint32_t count = 1;
    bool columns = false;  // columns change; rows otherwise
    bool delete_ = false;  // deletion; insertion otherwise
};

// The tree after the shift, for a formula held on the sheet `own_sheet`
// (which unqualified references point into). Only the index along the
// changed axis moves; anchors play no part. A reference inside a deleted
// band, or a range wholly inside one, becomes ErrLit "#REF!"; a range keeps
// exactly its surviving cells. Cells pushed past the end of the grid by an
// insertion are gone: a reference to one becomes "#REF!", a range loses them.
[[nodiscard]] parser::Expr apply(const parser::Expr& e, const Shift& shift,
                                 std::string_view own_sheet);

// apply on formula text: parse, rewrite, print. Text that does not parse
// comes back unchanged; a Python cell keeps its code byte for byte except for
// the references in it, and a reference that ceases to exist becomes code
// that fails when run.
[[nodiscard]] std::string shift_formula(std::string_view text, const Shift& shift,
                                        std::string_view own_sheet);

}  // namespace formula::shift
