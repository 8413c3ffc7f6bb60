// Copy, Cut and Paste of cell ranges through the application clipboard and
// the system clipboard.
#include <algorithm>
#include <atomic>

#include "app/app.hpp"
#include "formula/offset.hpp"

namespace app {

namespace {

using sheet_model::Cell;
using sheet_model::CellValue;
using sheet_model::Coord;
using sheet_model::CoordMap;

// The system-clipboard text of a clip. Trailing rows and columns without a
// value are left out, so a copy of a huge, mostly empty range costs what
// its cells cost; the block the clip pastes keeps its full size.
std::string clip_text(const clipboard::Clip& clip) {
    clipboard::Clip used;
    used.cells = clip.cells;  // shares the storage
    for (const auto& [at, cell] : clip.cells) {
        if (cell.value.is_empty()) continue;
        used.rows = std::max(used.rows, at.row + 1);
        used.cols = std::max(used.cols, at.col + 1);
    }
    return clipboard::to_tsv(used);
}

// Whether two sheets' cells are alike, formula results aside: those change
// whenever any sheet is recalculated.
bool same_cells(const CoordMap<Cell>& a, const CoordMap<Cell>& b) {
    if (a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
        if (x.first != y.first || !(x.second.format == y.second.format) ||
            !(x.second.runs == y.second.runs))
            return false;
        const CellValue& u = x.second.value;
        const CellValue& v = y.second.value;
        if (u.is_formula() && v.is_formula()) return u.formula_source() == v.formula_source();
        return u == v;
    });
}

// Whether a cut's source sheet, found by identity rather than by position
// (sheets move, documents close), still holds its cells as they were at the
// cut. After any change there, emptying the source could erase what the
// user typed since, so the cut has become a copy and pastes as one.
bool cut_untouched(const CutOrigin& origin, const std::vector<Document>& documents) {
    for (const Document& doc : documents) {
        if (doc.serial != origin.document) continue;
        for (const sheet_model::Sheet& sheet : doc.workbook.sheets) {
            if (sheet.name == origin.sheet) return same_cells(sheet.cells, origin.cells);
        }
    }
    return false;
}

// The coordinates of the stored cells in a block.
std::vector<Coord> stored_in(const sheet_model::Sheet& sheet, Coord first, Coord last) {
    std::vector<Coord> out;
    sheet.cells.for_each_in(first, last, [&](Coord at, const Cell&) { out.push_back(at); });
    return out;
}

size_t active_sheet_index(const sheet_model::Workbook& workbook) {
    return std::min(workbook.active_index, workbook.sheets.size() - 1);
}

}  // namespace

uint64_t Document::new_serial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void App::copy(bool cut) {
    Document& d = doc();
    if (d.grid.kind != grid::SelKind::Cells) return;
    // The clipboards change only once everything is made: a copy larger
    // than memory allows leaves them as they were.
    bounded(cut ? "cut these cells" : "copy these cells", [&] {
        const auto [top, bottom] = std::minmax(d.grid.anchor.row, d.grid.cursor.row);
        const auto [left, right] = std::minmax(d.grid.anchor.col, d.grid.cursor.col);
        const sheet_model::Sheet& sheet = d.workbook.active();
        clipboard::Clip clip;
        clip.source =
            clipboard::Source{active_sheet_index(d.workbook), top, left, bottom, right, d.serial};
        clip.rows = bottom - top + 1;
        clip.cols = right - left + 1;
        clip.cut = cut;
        // Only stored cells are visited, however large the range.
        sheet.cells.for_each_in({top, left}, {bottom, right}, [&](Coord at, const Cell& cell) {
            clip.cells.set({at.row - top, at.col - left}, cell);
        });
        const std::string text = clip_text(clip);
        std::optional<CutOrigin> origin;
        if (cut) origin = CutOrigin{d.serial, sheet.name, sheet.cells};
        system_clipboard->set_text(text);
        clipboard = std::move(clip);
        cut_origin = std::move(origin);
    });
}

void App::paste(uint8_t mode) {
    bool own = false;
    bool was_cut = false;
    const bool pasted = bounded("paste these cells", [&] {
        // The system clipboard's text wins unless it is the program's own.
        const std::optional<std::string> text = system_clipboard->get_text();
        clipboard::Clip content;
        if (text && !text->empty() && (!clipboard || *text != clip_text(*clipboard))) {
            content = clipboard::from_tsv(*text);
        } else if (clipboard) {
            content = *clipboard;
            own = true;
        } else {
            return;
        }
        // A cut whose source changed since pastes exactly as a copy would.
        was_cut = content.cut && cut_origin && cut_untouched(*cut_origin, documents);
        if (!was_cut) content.cut = false;
        paste_content(mode, std::move(content));
    });
    if (!pasted) return;
    // A cut pastes once; one that became a copy stays, as a copy.
    if (was_cut) {
        clipboard.reset();
        cut_origin.reset();
    } else if (own && clipboard && clipboard->cut) {
        clipboard->cut = false;
        cut_origin.reset();
    }
}

void App::paste_content(uint8_t mode, clipboard::Clip content) {
    const std::optional<clipboard::Source> source = content.source;
    const clipboard::Clip working = mode == 3 ? content.transposed() : std::move(content);
    if (working.rows > 0 && working.cols > 0) {
        Document& d = doc();
        d.record_undo_step();
        sheet_model::Sheet& sheet = d.workbook.active();
        if (working.cut && source && d.serial == cut_origin->document &&
            sheet.name == cut_origin->sheet) {
            for (const Coord at :
                 stored_in(sheet, {source->top, source->left}, {source->bottom, source->right}))
                sheet.cells.erase(at);
        }
        // The block, clipped to the grid.
        const Coord first = d.grid.anchor;
        const Coord last{static_cast<uint32_t>(std::min<uint64_t>(
                             uint64_t{first.row} + working.rows - 1, grid::kLastRow)),
                         static_cast<uint32_t>(std::min<uint64_t>(
                             uint64_t{first.col} + working.cols - 1, grid::kLastCol))};
        auto target_of = [&](Coord at) -> std::optional<Coord> {
            const Coord t{first.row + at.row, first.col + at.col};
            if (at.row > last.row - first.row || at.col > last.col - first.col) return std::nullopt;
            return t;
        };
        // Cells of the block without an entry: removed, emptied or given the
        // default format, as the mode says.
        // Values and cells are written at once, after: a transposed block
        // comes column by column.
        std::vector<std::pair<Coord, CellValue>> values;
        std::vector<std::pair<Coord, Cell>> cells;
        if (mode == 1) {
            values.reserve(working.cells.size());
        } else if (mode != 2) {
            cells.reserve(working.cells.size());
        }
        for (const Coord at : stored_in(sheet, first, last)) {
            if (working.cells.contains({at.row - first.row, at.col - first.col})) continue;
            if (mode == 1) {
                values.emplace_back(at, CellValue{});
            } else if (mode == 2) {
                sheet.set_format(at, sheet_model::format::CellFormat{});
            } else {
                cells.emplace_back(at, Cell{});
            }
        }
        for (const auto& [at, cell] : working.cells) {
            const auto target = target_of(at);
            if (!target) continue;
            if (mode == 1) {
                values.emplace_back(
                    *target, cell.value.is_formula() ? cell.value.last_result() : cell.value);
            } else if (mode == 2) {
                sheet.set_format(*target, *cell.format);
            } else {
                Cell out = cell;
                // A copied formula keeps pointing at the same cells relative to
                // itself; a cut one, and text from other programs, is kept.
                if (out.value.is_formula() && source && !working.cut) {
                    const Coord from = mode == 3
                                           ? Coord{source->top + at.col, source->left + at.row}
                                           : Coord{source->top + at.row, source->left + at.col};
                    const int64_t dr = int64_t{target->row} - from.row;
                    const int64_t dc = int64_t{target->col} - from.col;
                    if (dr != 0 || dc != 0) {
                        out.value = CellValue::formula(
                            formula::offset::offset_formula(out.value.formula_source(), dr, dc),
                            out.value.last_result());
                    }
                }
                cells.emplace_back(*target, std::move(out));
            }
        }
        sheet.set_values(std::move(values));
        sheet.set_many(std::move(cells));
        d.modified = true;
        d.recalc();
        d.grid.cursor = last;
        d.grid.kind = grid::SelKind::Cells;
        d.grid.extra_ranges.clear();
    }
}

}  // namespace app
