/*
 * Turns the drag target into an axis, a direction and a count of new cells, then plans every write
 * before the sheet changes. For each line across the axis it reads the seeds' values and formats,
 * asks fill::detect once whether they form a series, and gives each new cell a continued value, a
 * moved formula or a copied seed. The undo step is recorded before the writes, and the
 * recalculation follows them.
 */
#include "app/fill_drag.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/fill.hpp"
#include "formula/offset.hpp"

namespace app {
namespace {

using sheet_model::coord::Coord;
using sheet_model::format::CellFormat;
using sheet_model::value::CellValue;

// How far `t` lies outside lo..hi.
std::uint32_t outside(std::uint32_t t, std::uint32_t lo, std::uint32_t hi) {
    // Comparing before subtracting keeps the unsigned result from wrapping: for 2..4, a `t` of 1
    // gives 1, 3 gives 0 and 7 gives 3.
    return t < lo ? lo - t : t > hi ? t - hi : 0;
}

}  // namespace

void fill_towards(Document& doc, Coord target) {
    grid::GridState& g = doc.grid;
    if (g.kind != grid::SelKind::Cells) return;
    const grid::Bounds range = g.fill_source(doc.workbook.active());
    const std::uint32_t r1 = range.top, r2 = range.bottom;
    const std::uint32_t c1 = range.left, c2 = range.right;
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // With a bound at the largest 32-bit value the loops up to and including it would never end,
    // and hi - lo + 1 could wrap to 0, the divisor used to pick a seed.
    if (r2 == kMax || c2 == kMax) return;
    const std::uint32_t dr = outside(target.row, r1, r2);
    const std::uint32_t dc = outside(target.col, c1, c2);
    if (dr == 0 && dc == 0) return;

    const bool vertical = dr >= dc;
    const bool forward = vertical ? target.row > r2 : target.col > c2;
    const std::uint32_t n = std::max(dr, dc);
    // Along the fill axis the seeds run from lo to hi; across it the lines
    // run from across_lo to across_hi.
    const std::uint32_t lo = vertical ? r1 : c1, hi = vertical ? r2 : c2;
    const std::uint32_t across_lo = vertical ? c1 : r1, across_hi = vertical ? c2 : r2;
    const auto at = [&](std::uint32_t along, std::uint32_t across) {
        return vertical ? Coord{along, across} : Coord{across, along};
    };

    // Comes after the early returns, so a drag that fills nothing adds no undo step.
    doc.record_undo_step();
    sheet_model::Sheet& sheet = doc.workbook.active();
    const std::uint32_t m = hi - lo + 1;
    std::vector<CellValue> values;
    std::vector<CellFormat> formats;
    std::vector<std::pair<Coord, sheet_model::Cell>> writes;
    writes.reserve(size_t{n} * (across_hi - across_lo + 1));
    for (std::uint32_t line = across_lo; line <= across_hi; ++line) {
        values.clear();
        formats.clear();
        for (std::uint32_t k = lo; k <= hi; ++k) {
            values.push_back(sheet.value(at(k, line)));
            formats.push_back(sheet.format(at(k, line)));
        }
        const auto series = fill::detect(values);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t pos = forward ? hi + 1 + i : lo - 1 - i;
            // Backward, the seeds repeat from the last one: with seeds in rows 4 to 6, row 3 takes
            // seed 2 (row 6) and row 2 takes seed 1 (row 5).
            const std::uint32_t seed = forward ? i % m : m - 1 - i % m;
            CellValue value;
            if (series) {
                value = fill::continue_series(*series, i + 1, forward);
            } else if (values[seed].is_formula()) {
                // Signed, since a backward fill moves references up or left: row 3 filled from row
                // 6 gives -3.
                const std::int64_t d = std::int64_t{pos} - (std::int64_t{lo} + seed);
                value = CellValue::formula(
                    formula::offset::offset_formula(values[seed].formula_source(), vertical ? d : 0,
                                                    vertical ? 0 : d),
                    values[seed].last_result());
            } else {
                value = values[seed];
            }
            writes.emplace_back(at(pos, line),
                                sheet_model::Cell{std::move(value), formats[seed], {}});
        }
    }
    // Written at once: a downward fill writes column by column.
    sheet.set_many(std::move(writes));
    doc.modified = true;
    doc.recalc();

    g.extra_ranges.clear();
    g.kind = grid::SelKind::Cells;
    g.anchor = {r1, c1};
    g.cursor = {std::max(r2, target.row), std::max(c2, target.col)};
}

}  // namespace app
