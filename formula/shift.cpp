/*
 * Moves the references of a formula after rows or columns are inserted or deleted. shift_formula
 * hands apply to the Python rewriter first and otherwise parses, applies and prints. apply walks
 * the tree, leaves references to other sheets as they are, and sends the rest to shift_ref or
 * shift_range, which compute the new index in 64 bits and return an error literal when no cell is
 * left.
 */
#include "formula/shift.hpp"

#include <algorithm>
#include <utility>

#include "formula/offset.hpp"
#include "formula/pycell.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/unicode.hpp"

namespace formula::shift {

using namespace parser;

namespace {

// Ignores case for ASCII letters only.
bool same_sheet(std::string_view a, std::string_view b) {
    return sheet_model::unicode::ascii_iequal(a, b);
}

// The index along the changed axis and its anchor flag, as one movable unit.
struct Index {
    uint32_t value;
    bool anchored;
};

Index get(const CellRef& r, bool columns) {
    return columns ? Index{r.col, r.col_abs} : Index{r.row, r.row_abs};
}

void put(CellRef& r, bool columns, Index i) {
    if (columns) {
        r.col = i.value;
        r.col_abs = i.anchored;
    } else {
        r.row = i.value;
        r.row_abs = i.anchored;
    }
}

Expr dead() {
    return ErrLit{"#REF!"};
}

Expr shift_ref(const Ref& r, const Shift& s, uint64_t limit) {
    const uint64_t x = s.columns ? r.ref.col : r.ref.row;
    const uint64_t at = s.at;
    const uint64_t count = s.count;
    uint64_t to = x;
    if (s.delete_) {
        // The deleted band is [at, at + count); an index beyond it moves back by count, one before
        // it stays.
        if (x >= at && x < at + count) return dead();
        if (x >= at + count) to = x - count;
    } else if (x >= at) {
        to = x + count;
        if (to >= limit) return dead();
    }
    // Copying the node keeps its sheet, the other axis and both anchors.
    Ref out = r;
    put(out.ref, s.columns, Index{static_cast<uint32_t>(to), get(r.ref, s.columns).anchored});
    return out;
}

Expr shift_range(const Range& g, const Shift& s, uint64_t limit) {
    Index first = get(g.start, s.columns);
    Index second = get(g.end, s.columns);
    const uint64_t at = s.at;
    const uint64_t count = s.count;
    if (s.delete_) {
        // Corners written in reverse order (Python cells) are ordered first,
        // so that the test for a wholly deleted range sees the real span.
        if (second.value < first.value) std::swap(first, second);
        const uint64_t last = at + count - 1;
        if (first.value >= at && second.value <= last) return dead();
        // A start inside the band moves to the first survivor after it, which lands on at; an end
        // inside it falls back to the last survivor before it. With rows 5 and 6 deleted (at 4,
        // last 5), A5:A10 becomes A5:A8 and A3:A6 becomes A3:A4.
        const auto moved_start = [&](uint64_t v) {
            return v < at ? v : (v <= last ? at : v - count);
        };
        // A range that reaches into the band from above has at >= 1 here.
        const auto moved_end = [&](uint64_t v) {
            return v < at ? v : (v <= last ? at - 1 : v - count);
        };
        first.value = static_cast<uint32_t>(moved_start(first.value));
        second.value = static_cast<uint32_t>(moved_end(second.value));
    } else {
        uint64_t a = first.value >= at ? first.value + count : first.value;
        uint64_t b = second.value >= at ? second.value + count : second.value;
        // A range dies only when both ends leave the grid; otherwise an end that overshoots is
        // held at the last index.
        if (a >= limit && b >= limit) return dead();
        first.value = static_cast<uint32_t>(std::min(a, limit - 1));
        second.value = static_cast<uint32_t>(std::min(b, limit - 1));
    }
    Range out = g;
    put(out.start, s.columns, first);
    put(out.end, s.columns, second);
    return out;
}

}  // namespace

Expr apply(const Expr& e, const Shift& shift, std::string_view own_sheet) {
    if (shift.count == 0) return e;  // nothing moves, and "the last deleted index" would underflow
    const uint64_t limit =
        shift.columns ? sheet_model::coord::MAX_COLS : sheet_model::coord::MAX_ROWS;
    // A reference without a sheet belongs to own_sheet; a shift without a sheet affects every
    // reference.
    const auto affected = [&](const std::optional<std::string>& sheet) {
        return !shift.sheet || same_sheet(sheet ? *sheet : own_sheet, *shift.sheet);
    };
    return detail::map_refs(e, [&](const Expr& ref) -> Expr {
        if (const Ref* r = ref.get_if<Ref>()) {
            return affected(r->sheet) ? shift_ref(*r, shift, limit) : ref;
        }
        // Relies on map_refs passing only Ref and Range nodes.
        const Range& g = *ref.get_if<Range>();
        return affected(g.sheet) ? shift_range(g, shift, limit) : ref;
    });
}

std::string shift_formula(std::string_view text, const Shift& shift, std::string_view own_sheet) {
    const auto move = [&](const Expr& e) { return apply(e, shift, own_sheet); };
    // Tried before parsing, because printing a tree would not keep the code's spacing and
    // comments.
    if (auto py = pycell::rewrite_refs(text, move)) return std::move(*py);
    const auto tree = parse(text);
    if (!tree) return std::string(text);
    return offset::print_expr(move(*tree), 0);
}

}  // namespace formula::shift
