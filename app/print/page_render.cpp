/*
 * Draws a sheet's pages as PDF content. render_pdf paginates the sheet, has render_page draw each
 * page at the shared scale and turns the result into the bytes of one document. render_page first
 * reduces the page's bands to the columns and rows that print, then goes down the rows with the
 * stored cells of the current row and its neighbours at hand, because a border may be set on
 * either side of an edge. In a cell the fill goes first, then the text as print_runs splits it,
 * then the borders, so later marks lie on top. Positions count down from the page's top-left
 * corner.
 */
#include <algorithm>
#include <cmath>

#include "app/print.hpp"
#include "app/print/axis.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace app::print {

using detail::Axis;
using sheet_model::Cell;
using sheet_model::format::BorderStyle;
using sheet_model::format::CellFormat;
using sheet_model::format::Edge;
using sheet_model::format::Rgb;
using sheet_model::format::ScriptPos;

namespace {

constexpr float kDefaultFontSize = 11.0f;
// The floor holds after scaling, so on a strongly shrunk sheet text is larger in proportion to its
// cell.
constexpr float kMinFontSize = 4.0f;
constexpr Rgb kDefaultTextColor{0x11, 0x11, 0x11};

// Packs red into the lowest byte, then green, then blue: {255, 0, 0} gives 0x0000FF and {0, 0,
// 255} gives 0xFF0000. The casts come before the shifts so that they work on the full colour type.
pdf::Color pdf_color(Rgb c) {
    return static_cast<pdf::Color>(c.r) | static_cast<pdf::Color>(c.g) << 8 |
           static_cast<pdf::Color>(c.b) << 16;
}

uint8_t style_bits(bool bold, bool italic) {
    return static_cast<uint8_t>((bold ? pdf::kBold : 0) | (italic ? pdf::kItalic : 0));
}

// Picks the first size that is set, from own to fallback to the default of 11 points. At scale
// 0.5, 11 points become 5.5, while 6 points would become 3 and are raised to 4.
float font_size(std::optional<uint8_t> own, std::optional<uint8_t> fallback, float scale) {
    const float points = own        ? static_cast<float>(*own)
                         : fallback ? static_cast<float>(*fallback)
                                    : kDefaultFontSize;
    return std::max(points * scale, kMinFontSize);
}

// Superscript rises by 0.3 of the size, subscript drops by 0.18.
float script_shift(ScriptPos script, float size) {
    // A negative shift moves up, since y grows down the page. At 11 points a superscript gets -3.3
    // and a subscript 1.98.
    switch (script) {
        case ScriptPos::Superscript:
            return size * -0.3f;
        case ScriptPos::Subscript:
            return size * 0.18f;
        case ScriptPos::Baseline:
            break;
    }
    return 0.0f;
}

// Without font metrics, a character is taken to be half its size wide.
float run_width(const PrintRun& run) {
    // This estimate decides alignment, where the next run starts and how long its underline is, so
    // all three must keep using it. Two characters at 11 points count as 11 points wide.
    return static_cast<float>(sheet_model::unicode::char_count(run.text)) * run.size * 0.5f;
}

// Gives the width in points at scale 1; draw_pdf_edge scales it. The medium flag of the drawn
// border is looked at first and overrides its style.
float line_width(BorderStyle style) {
    const auto drawn = sheet_model::format::drawn_border(style);
    if (drawn.medium) return 1.4f;
    switch (drawn.style) {
        case BorderStyle::Medium:
            return 1.4f;
        case BorderStyle::Thick:
        case BorderStyle::Double:
            return 2.2f;
        default:  // thin, and lines printed as thin
            break;
    }
    return 0.6f;
}

// A printed column or row of a page: its index, its offset from the page's
// first one and its size, both scaled.
struct Slot {
    // The index is the item's place in the sheet. It differs from the slot's place in its vector
    // once the page starts past 0 or hidden items are skipped.
    uint32_t index = 0;
    float offset = 0;
    float size = 0;
};

// The items of a band that print (size above 0), offsets summed item by item
// in the order cell_box sums them.
std::vector<Slot> shown_slots(const Axis& axis, Band band, float scale) {
    std::vector<Slot> slots;
    float sum = 0.0f;
    axis.runs(band.first, band.end, [&](uint32_t first, uint32_t count, float size) {
        const float scaled = size * scale;
        // Leaves a whole run of hidden items in one step. They add nothing to the sum, so the next
        // printed item starts where the last one ended.
        if (scaled == 0.0f) return;
        for (uint32_t k = 0; k < count; ++k) {
            if (scaled > 0.0f) slots.push_back({first + k, sum, scaled});
            sum += scaled;
        }
    });
    return slots;
}

// The stored cells of one row under a page's printed columns, with the
// printed columns just left and right of them for the outer edges.
struct RowCells {
    // Null where the row stores no cell in that column. The pointers lead into the sheet's own
    // cells, so the sheet must stay alive and keep those cells while they are used.
    std::vector<const Cell*> at;  // by column slot
    const Cell* left = nullptr;
    const Cell* right = nullptr;
};

// Finds a row's cells by walking the sheet's ordered cells and matching each column to a slot by
// binary search. It keeps references to the sheet and the slots, so both must outlive it. The
// slots must be in ascending index order, and not empty when a row is loaded.
class RowLoader {
  public:
    RowLoader(const sheet_model::Sheet& sheet, const std::vector<Slot>& cols,
              std::optional<uint32_t> left_col, std::optional<uint32_t> right_col)
        : sheet_(sheet), cols_(cols), left_col_(left_col), right_col_(right_col) {}

    // Walks only the row's stored cells between the outer columns.
    void load(std::optional<uint32_t> row, RowCells& out) const {
        // Clears what an earlier row left behind, as callers reuse their RowCells. With no row
        // given, everything then stays null and no neighbour lends an edge.
        out.at.assign(cols_.size(), nullptr);
        out.left = nullptr;
        out.right = nullptr;
        if (!row) return;
        // Without a printed column outside the page, the walk is bounded by the page's own first
        // or last slot. With slots 3 to 5 and a left column 2, it starts at column 2.
        const uint32_t lo = left_col_.value_or(cols_.front().index);
        const uint32_t hi = right_col_.value_or(cols_.back().index);
        for (auto it = sheet_.cells.lower_bound({*row, lo}); it != sheet_.cells.end(); ++it) {
            const auto& [at, cell] = *it;
            // Cells are ordered by row and then column, so the first one in another row or past hi
            // ends the walk.
            if (at.row != *row || at.col > hi) break;
            // An empty optional equals no column number, so a missing outer column needs no check
            // of its own.
            if (at.col == left_col_) {
                out.left = &cell;
            } else if (at.col == right_col_) {
                out.right = &cell;
            } else {
                const auto slot =
                    std::lower_bound(cols_.begin(), cols_.end(), at.col,
                                     [](const Slot& s, uint32_t col) { return s.index < col; });
                // The search gives the first slot at or after the column. For a hidden column 1
                // between slots 0 and 2 that is slot 2, whose index differs, so the cell is
                // dropped.
                if (slot != cols_.end() && slot->index == at.col) {
                    out.at[static_cast<size_t>(slot - cols_.begin())] = &cell;
                }
            }
        }
    }

  private:
    const sheet_model::Sheet& sheet_;
    const std::vector<Slot>& cols_;
    std::optional<uint32_t> left_col_;
    std::optional<uint32_t> right_col_;
};

// Settles a shared edge: the cell's own border wins whenever it is set, even over a heavier one on
// the neighbour. The result refers to one of the inputs or to kNone, which is static so that it
// outlives the call.
const Edge& own_or(const Edge& own, const Cell* neighbour,
                   Edge sheet_model::format::Borders::*edge) {
    static const Edge kNone;
    if (own) return own;
    return neighbour ? neighbour->format->borders.*edge : kNone;
}

// Lays the cell's runs side by side on one line, without wrapping or clipping. The horizontal
// start comes from the width of all runs together, the vertical one from the cell's font size
// alone.
void draw_text(pdf::Page& page, const Cell& cell, float left, float top, float w, float h,
               float scale) {
    std::string text = cell.value.display_string();
    if (text.empty()) return;
    const CellFormat& format = *cell.format;
    // Asks the value, not the text, so a formula with a number as its result is right-aligned too.
    const bool numeric = cell.value.as_number().has_value();
    const std::vector<PrintRun> runs = print_runs(cell, std::move(text), scale);
    const float cell_size = font_size(format.size, std::nullopt, scale);

    float width = 0.0f;
    for (const PrintRun& run : runs) width += run_width(run);
    // Text too wide for the cell falls back to 2 points from the left and runs out on the right.
    // For 33 points of text in a cell from 36 to 84.0075, the start is 49.0075.
    const float right_start = std::max(left + w - width - 2.0f, left + 2.0f);
    float x = left + 2.0f;
    if (format.h_align) {
        switch (*format.h_align) {
            case sheet_model::format::HAlign::Left:
                break;
            case sheet_model::format::HAlign::Center:
            case sheet_model::format::HAlign::CenterContinuous:
                x = left + std::max((w - width) * 0.5f, 2.0f);
                break;
            case sheet_model::format::HAlign::Right:
                x = right_start;
                break;
            case sheet_model::format::HAlign::Fill:
            case sheet_model::format::HAlign::Justify:
            case sheet_model::format::HAlign::Distributed:  // kept from a file, printed as general
                if (numeric) x = right_start;
                break;
        }
    } else if (numeric) {
        x = right_start;
    }

    // Every run shares the cell's baseline, moved by its own shift.
    const float text_top = top + (h - cell_size) * 0.5f;
    for (const PrintRun& run : runs) {
        // Adding the difference in size lines up the bottoms of large and small runs. A 7.26-point
        // subscript in an 11-point cell starts 3.74 + 1.98 points below the text top.
        const float run_top = text_top + (cell_size - run.size) + run.shift;
        const pdf::Color color = pdf_color(run.color);
        page.text_styled(run.text, color, run.style, x, run_top, run.size);
        const float run_w = run_width(run);
        const float thickness = std::max(run.size / 14.0f, 0.4f);
        // Both lines are placed from run_top, so they follow a raised or lowered run.
        if (run.strike) page.fill_rect(color, x, run_top + run.size * 0.68f, run_w, thickness);
        if (run.underline) page.fill_rect(color, x, run_top + run.size * 1.1f, run_w, thickness);
        x += run_w;
    }
}

}  // namespace

// Rich runs keep their own flags and take just a missing size or colour from the cell. The text is
// compared with the runs before it is moved into the single run used otherwise.
std::vector<PrintRun> print_runs(const Cell& cell, std::string text, float scale) {
    const CellFormat& format = *cell.format;
    const Rgb cell_color = format.font_color.value_or(kDefaultTextColor);
    std::vector<PrintRun> out;
    if (!cell.runs.empty() && sheet_model::richtext::joins_to(*cell.runs, text)) {
        out.reserve(cell.runs.size());
        for (const auto& run : cell.runs) {
            float size = font_size(run.size, format.size, scale);
            // The shift must be taken before the size is reduced: an 11-point subscript drops 1.98
            // points, not 1.31. The reduction also follows the 4-point floor, so such a run can
            // end up at 2.64.
            const float shift = script_shift(run.script, size);
            if (run.script != ScriptPos::Baseline) size *= 0.66f;
            out.push_back({run.text, size, shift, run.underline, run.strike,
                           style_bits(run.bold, run.italic), run.color.value_or(cell_color)});
        }
        return out;
    }
    // A whole cell set as superscript or subscript keeps its full size.
    const float size = font_size(format.size, std::nullopt, scale);
    out.push_back({std::move(text), size, script_shift(format.script, size), format.underline,
                   format.strike, style_bits(format.bold, format.italic), cell_color});
    return out;
}

void draw_pdf_edge(pdf::Page& page, const Edge& edge, float scale, float x1, float y1, float x2,
                   float y2) {
    if (!edge) return;
    const auto [style, rgb] = *edge;
    // Lines stay visible however far fit to width shrinks the sheet.
    const float f = std::max(scale, 0.4f);
    const pdf::Color color = pdf_color(sheet_model::format::drawn_colour(rgb));
    page.line(color, line_width(style) * f, x1, y1, x2, y2);
    if (style == BorderStyle::Double) {
        const float gap = 1.5f * f;
        // Equal heights mean a horizontal edge, whose second line goes below; otherwise it goes to
        // the right. That line's distance scales, but its width stays 0.5.
        if (std::fabs(y1 - y2) < 0.01f) {
            page.line(color, 0.5f, x1, y1 + gap, x2, y2 + gap);
        } else {
            page.line(color, 0.5f, x1 + gap, y1, x2 + gap, y2);
        }
    }
}

void draw_pdf_cell_borders(pdf::Page& page, const CellEdges& edges, float left, float top, float w,
                           float h, float scale) {
    draw_pdf_edge(page, edges.top, scale, left, top, left + w, top);
    draw_pdf_edge(page, edges.left, scale, left, top, left, top + h);
    draw_pdf_edge(page, edges.bottom, scale, left, top + h, left + w, top + h);
    draw_pdf_edge(page, edges.right, scale, left + w, top, left + w, top + h);
}

// Both bands are half-open, and offsets start again at 0 on each page before the margin is added.
// The margin itself is not scaled.
pdf::Page render_page(const sheet_model::Sheet& sheet, const PrintPage& page, float scale,
                      const PrintOptions& options) {
    const PageSize paper = page_size(options);
    pdf::Page out;
    out.width = paper.width;
    out.height = paper.height;

    const Axis col_axis = Axis::columns(sheet);
    const Axis row_axis = Axis::rows(sheet);
    const std::vector<Slot> cols = shown_slots(col_axis, page.cols, scale);
    const std::vector<Slot> rows = shown_slots(row_axis, page.rows, scale);
    // Leaves a blank page of the right size when nothing prints. The calls to front and back
    // further down rely on this check.
    if (cols.empty() || rows.empty()) return out;

    // An edge between two printed cells belongs to both; hidden rows and
    // columns between them do not print, so the neighbour that shares an
    // edge is the nearest printed one, on this page or the next.
    const RowLoader loader(sheet, cols, col_axis.shown_before(cols.front().index),
                           col_axis.shown_from(page.cols.end));
    RowCells above;
    RowCells current;
    RowCells below;
    // The nearest printed row above may lie on the page before. The first printed row of the sheet
    // has none, and above is then all null.
    loader.load(row_axis.shown_before(rows.front().index), above);

    using sheet_model::format::Borders;
    for (size_t i = 0; i < rows.size(); ++i) {
        loader.load(rows[i].index, current);
        const bool last_row = i + 1 == rows.size();
        // Until this load below.at has no entries, so it may be indexed on the last row alone.
        if (last_row) loader.load(row_axis.shown_from(page.rows.end), below);
        const float top = rows[i].offset + kMargin;
        const float h = rows[i].size;
        for (size_t j = 0; j < cols.size(); ++j) {
            const float left = cols[j].offset + kMargin;
            const float w = cols[j].size;
            const Cell* cell = current.at[j];
            // A position without a stored cell still goes through the border step, as its
            // neighbours may have set the edges around it.
            const CellFormat& format = cell ? *cell->format : sheet_model::format::default_format();
            if (format.fill) out.fill_rect(pdf_color(*format.fill), left, top, w, h);
            if (cell) draw_text(out, *cell, left, top, w, h, scale);

            // Interior edges are drawn once, by the cell below or to the right.
            const bool last_col = j + 1 == cols.size();
            // In the first slot the neighbour is the printed column before the page. As this cell
            // is drawn after the one on its left, the shared line lies over both fills.
            const Cell* left_cell = j > 0 ? current.at[j - 1] : current.left;
            CellEdges edges{
                own_or(format.borders.top, above.at[j], &Borders::bottom),
                own_or(format.borders.left, left_cell, &Borders::right),
                last_row ? own_or(format.borders.bottom, below.at[j], &Borders::top) : Edge{},
                last_col ? own_or(format.borders.right, current.right, &Borders::left) : Edge{}};
            draw_pdf_cell_borders(out, edges, left, top, w, h, scale);
        }
        // The row just drawn becomes the one above, which saves loading it twice. The older row's
        // storage is overwritten by the next load.
        std::swap(above, current);
    }
    return out;
}

// Pages are worked out by index, one at a time, and all use the scale that pagination chose. An
// empty sheet still gives one page.
std::string render_pdf(const sheet_model::Sheet& sheet, const PrintOptions& options) {
    const Pagination pagination = paginate(sheet, options);
    pdf::Pdf doc;
    doc.pages.reserve(pagination.page_count());
    for (size_t k = 0; k < pagination.page_count(); ++k) {
        doc.pages.push_back(render_page(sheet, pagination.page(k), pagination.scale, options));
    }
    return doc.to_bytes();
}

}  // namespace app::print
