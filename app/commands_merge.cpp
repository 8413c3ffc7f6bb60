// Merge commands: merging the selection in three modes (asking first when
// values would be lost), the merge itself, and unmerging.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands.hpp"

namespace app {

namespace {

using sheet_model::coord::Coord;

// Any mode other than these two merges the range as one block without centring it.
constexpr uint8_t kMergeCenter = 0;
constexpr uint8_t kMergeAcross = 2;

}  // namespace

// Trims the selection to the used cells, then merges at once or, if a value would be lost, leaves
// a question in `confirm` that carries what do_merge needs.
void App::merge_selection(uint8_t mode) {
    Document& d = doc();
    const sheet_model::Sheet& sheet = d.workbook.active();
    // Whole columns B:C over data in A1:D10 become B1:C10. No bounds come back when nothing is
    // left to merge.
    const auto b = grid::clamp_to_used(grid::bounds_of(d.grid.current()), sheet);
    if (!b || (b->top == b->bottom && b->left == b->right)) return;
    // Each row would be a single cell.
    if (mode == kMergeAcross && b->left == b->right) return;
    bool loses_values = false;
    sheet.cells.for_each_in(
        {b->top, b->left}, {b->bottom, b->right}, [&](Coord c, const sheet_model::Cell& cell) {
            // Merging across keeps the first cell of each row; the other modes keep just the
            // upper-left one.
            const bool kept =
                c == Coord{b->top, b->left} || (mode == kMergeAcross && c.col == b->left);
            // An empty text is still a value here.
            if (!kept && !cell.value.is_empty()) loses_values = true;
        });
    const Coord first{b->top, b->left};
    const Coord last{b->bottom, b->right};
    if (!loses_values) {
        do_merge(mode, first, last);
        return;
    }
    confirm = Confirm{"Merge cells",
                      "Merging keeps only the upper-left value and discards the rest. This can be "
                      "undone.",
                      "Merge", Confirm::Merge{mode, first, last}};
}

// Works from the range it is given, not the selection, which may have moved since the question was
// asked.
void App::do_merge(uint8_t mode, Coord first, Coord last) {
    Document& d = doc();
    bounded("merge these cells", [&] {
        // Must come before the first change, so that undo restores the discarded values.
        d.record_undo_step();
        sheet_model::Sheet& sheet = d.workbook.active();
        const Coord lo{std::min(first.row, last.row), std::min(first.col, last.col)};
        const Coord hi{std::max(first.row, last.row), std::max(first.col, last.col)};
        std::vector<std::pair<Coord, Coord>> ranges;
        if (mode == kMergeAcross) {
            // The stored range's rows as given; none when they are in reverse.
            for (uint64_t r = first.row; r <= last.row; ++r) {
                // The counter is 64 bits wide because a 32-bit one could never pass a last row at
                // the type's maximum, and the loop would not end.
                const auto row = static_cast<uint32_t>(r);
                ranges.push_back({{row, lo.col}, {row, hi.col}});
            }
        } else {
            ranges.push_back({lo, hi});
        }
        for (const auto& [top_left, bottom_right] : ranges) {
            if (top_left == bottom_right) continue;
            // Collected first, so the cells are not changed while they are being walked.
            std::vector<Coord> emptied;
            sheet.cells.for_each_in(top_left, bottom_right, [&](Coord c, const sheet_model::Cell&) {
                if (c != top_left) emptied.push_back(c);
            });
            for (const Coord c : emptied) sheet.set_value(c, {});
            sheet.add_merge({top_left, bottom_right});
            if (mode == kMergeCenter) {
                const sheet_model::Cell* kept = sheet.cell(top_left);
                // Rebuilt from value and format alone, which drops the text runs. A cell that is
                // not stored starts out empty.
                sheet_model::Cell centred{kept ? kept->value : sheet_model::value::CellValue{},
                                          kept ? kept->format : sheet_model::FormatRef{},
                                          {}};
                centred.format.edit().h_align = sheet_model::format::HAlign::Center;
                sheet.set(top_left, std::move(centred));
            }
        }
        d.modified = true;
        d.recalc();
        d.grid.select_merged(sheet, first.row, first.col);
    });
}

void App::unmerge_selection() {
    Document& d = doc();
    const auto b = grid::clamp_to_used(grid::bounds_of(d.grid.current()), d.workbook.active());
    if (!b) return;
    const auto& merges = d.workbook.active().merges;
    // Checked before recording, so a selection without merges leaves no undo step.
    if (std::none_of(merges.begin(), merges.end(),
                     [&](const auto& m) { return b->intersects(m.first, m.second); })) {
        return;
    }
    bounded("unmerge these cells", [&] {
        d.record_undo_step();
        // A merge goes entirely even if the selection touches just one of its cells.
        std::erase_if(d.workbook.active().merges.edit(),
                      [&](const auto& m) { return b->intersects(m.first, m.second); });
        d.modified = true;
        d.recalc();
    });
}

}  // namespace app
