// Python cells: a formula text that starts with the word py and a blank
// ("py A1 * 2 + sum(B1:B3)") holds a Python expression. The formula engine
// does not run it; it finds the A1 references in the code, replaces each
// distinct one by a letter (a, b, ...) and turns the cell into a call of the
// user function "PY" with the rewritten code and the references as
// arguments, so that references are evaluated like any other call's. The
// same finder lets the rewriters move a Python cell's references in place.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/parser.hpp"
#include "sheet-model/coord.hpp"

namespace formula::pycell {

// A reference found in the code: a Ref, or a Range with its corners in the
// written order, without sheet or anchors; [start, end) is its text.
struct Hit {
    parser::Expr expr;
    size_t start = 0;
    size_t end = 0;
};

// Where the code of a Python cell begins (after optional ASCII white space,
// "py" in any case, and at least one white space character), or nothing if
// the text is no Python cell. "py", "py(1)" and "pyx" are not.
[[nodiscard]] std::optional<size_t> py_prefix(std::string_view text);

// An upper-case address such as B12 at p: the coordinate and the offset just
// after its digits, or nothing (lower case, "$", beyond the grid, row 0).
[[nodiscard]] std::optional<std::pair<sheet_model::coord::Coord, size_t>> read_cell(
    std::string_view code, size_t p);

// The references of the code in text order, skipping string literals,
// comments (from "#" to the end of their line), and words that merely
// contain an address (A1x, x.A1).
[[nodiscard]] std::vector<Hit> scan_refs(std::string_view code);

// The "PY" call of a Python cell's code: Str with the code, each distinct
// reference text replaced by a..z (from the 27th on the text stays), then
// the references in order of first appearance.
[[nodiscard]] parser::Expr python_call(std::string_view code);

// What a reference that no longer exists becomes inside Python code: an
// expression that fails when run, so the cell shows its script error
// instead of "#REF!", which would start a comment and hide the rest.
inline constexpr std::string_view DEAD_REF_CODE = "(1/0)";

// For a Python cell, the text with every reference of its code replaced by
// `move` of it, printed; a result that is an error literal becomes
// DEAD_REF_CODE. Everything else stays byte for byte. Nothing for a text
// that is no Python cell.
[[nodiscard]] std::optional<std::string> rewrite_refs(
    std::string_view text, const std::function<parser::Expr(const parser::Expr&)>& move);

}  // namespace formula::pycell
