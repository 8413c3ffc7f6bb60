/*
 * Draws the band along the bottom of the window and turns clicks on its zoom buttons into changes
 * of the active grid's zoom. The text builders take the sheet and the grid by const reference and
 * need no drawing context, so they can be called on bare data. For the statistics, the selection
 * becomes a list of boxes, the boxes become merged row intervals, and the stored cells of those
 * rows are tested against the boxes. The drawing function reads the zoom for its caption before it
 * applies a click, so the caption of that frame still shows the old value.
 */
#include "app/status_bar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/app.hpp"
#include "sheet-model/value.hpp"

namespace app::status_bar {
namespace {

using grid::Bounds;
using grid::GridState;
using grid::SelKind;
using grid::SelRange;
using sheet_model::Sheet;
using ui_core::Rect;
using ui_core::rgba;
namespace draw = ui_core::draw;

constexpr float kTextSize = 12.0f;
constexpr ui_core::Color kButtonText = rgba(0xD2D8E2);

// Every selected range, earlier ones first, as the cells it covers.
std::vector<Bounds> selected_boxes(const GridState& grid) {
    std::vector<Bounds> out;
    out.reserve(grid.extra_ranges.size() + 1);
    for (const SelRange& r : grid.extra_ranges) out.push_back(grid::bounds_of(r));
    // The current range goes last and is added unconditionally, so the result holds at least one
    // box.
    out.push_back(grid::bounds_of(grid.current()));
    return out;
}

// The rows the boxes cover, as sorted, disjoint, inclusive intervals, so
// that only the stored cells of those rows are visited.
std::vector<std::pair<std::uint32_t, std::uint32_t>> row_spans(std::vector<Bounds> boxes) {
    // Sorting by top row lets one pass merge the boxes: a box can then join the last interval or
    // start a new one, but never reach back to an earlier one.
    std::ranges::sort(boxes, {}, &Bounds::top);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const Bounds& b : boxes) {
        // Touching intervals merge too: rows 0-3, 2-5 and 6-6 become 0-6. The sum is taken in 64
        // bits because a bottom row at the 32-bit maximum would otherwise wrap to 0.
        if (!spans.empty() && b.top <= spans.back().second + std::uint64_t{1}) {
            spans.back().second = std::max(spans.back().second, b.bottom);
        } else {
            spans.emplace_back(b.top, b.bottom);
        }
    }
    return spans;
}

// A zoom button: white over the dark bar (black over the light one),
// stronger while hovered and pressed; its caption in the light grey on the
// dark bar, in the palette's text colour on the light one.
bool zoom_button(ui_core::Context& ctx, std::string_view id, std::string_view caption, Rect r) {
    const auto resp = ctx.interact(ctx.widget_id(id), r);
    // Held is tested before hovered, so a pressed button keeps the strongest tint while the
    // pointer is over it.
    const std::uint8_t alpha = resp.held ? 0x28 : resp.hovered ? 0x14 : 0x08;
    const bool dark = ctx.theme.dark;
    ctx.draw.rect(r, rgba(dark ? 0xFFFFFF : 0x000000, alpha));
    ctx.draw.text(r, caption, dark ? kButtonText : ctx.theme.color(4), kTextSize,
                  draw::kAlignCenter);
    return resp.clicked;
}

}  // namespace

std::string left_text(const Sheet& sheet, const GridState& grid) {
    std::string size;
    const bool one_box = grid.extra_ranges.empty() && grid.kind == SelKind::Cells;
    // A single cell, where anchor and cursor are equal, gets no size.
    if (one_box && !(grid.anchor == grid.cursor)) {
        const auto span = [](std::uint32_t a, std::uint32_t b) {
            // The larger index comes first because the cursor may lie above or left of the anchor;
            // rows 3 and 1 give 3 - 1 + 1 = 3. Widening before the + 1 keeps a full 32-bit span
            // from wrapping to 0.
            return std::uint64_t{a > b ? a - b : b - a} + 1;
        };
        size = "   " + std::to_string(span(grid.anchor.row, grid.cursor.row)) + "R \u00D7 " +
               std::to_string(span(grid.anchor.col, grid.cursor.col)) + "C";
    }
    std::string extra;
    if (!grid.extra_ranges.empty()) {
        extra = "   (+" + std::to_string(grid.extra_ranges.size()) + ")";
    }
    return sheet.name + "      " + grid.selection_label() + size + extra;
}

std::string statistics_text(const Sheet& sheet, const GridState& grid) {
    const auto boxes = selected_boxes(grid);
    std::uint64_t count = 0;
    double sum = 0;
    for (const auto& [first, last] : row_spans(boxes)) {
        for (const auto& [at, cell] : sheet.cells.rows(first, last)) {
            // The row intervals are disjoint, so a cell comes up once, and this asks whether some
            // box holds it, not how many do. That is what keeps overlapping ranges from counting a
            // cell twice.
            const bool in =
                std::ranges::any_of(boxes, [&](const Bounds& b) { return b.contains(at); });
            if (!in) continue;
            if (const auto n = cell.value.as_number()) {
                ++count;
                sum += *n;
            }
        }
    }
    // This also guards the division below against a count of zero.
    if (count == 0) return {};
    using sheet_model::value::CellValue;
    return "Count: " + std::to_string(count) +
           "      Sum: " + CellValue::number(sum).display_string() +
           "      Average: " + CellValue::number(sum / static_cast<double>(count)).display_string();
}

std::string zoom_caption(float zoom) {
    return std::to_string(grid::zoom_percent(zoom)) + "%";
}

void show(ui_core::Context& ctx, App& app) {
    const float W = ctx.screen_width;
    const float h = app.layout.status_bar_height;
    const float y = ctx.screen_height - h;
    const auto& theme = ctx.theme;
    Document& doc = app.doc();
    GridState& grid = doc.grid;
    const Sheet& sheet = doc.workbook.active();

    ctx.draw.rect({0, y, W, h}, theme.color(1));
    ctx.draw.rect({0, y, W, 1}, theme.color(3));
    ctx.draw.text({12, y, 320, h}, left_text(sheet, grid), theme.color(4), kTextSize,
                  draw::kAlignLeft);

    // The buttons are 18 high and centred in the bar, and are placed from the right edge inwards.
    // At a width of 1100 their left edges are 1068, 1016 and 990.
    const float by = y + (h - 18) * 0.5f;
    const Rect in{W - 10 - 22, by, 22, 18};
    const Rect reset{in.x - 4 - 48, by, 48, 18};
    const Rect out{reset.x - 4 - 22, by, 22, 18};
    const bool zoom_out = zoom_button(ctx, "sbZoomOut", "\u2212", out);
    const bool zoom_reset = zoom_button(ctx, "sbZoom100", zoom_caption(grid.zoom), reset);
    const bool zoom_in = zoom_button(ctx, "sbZoomIn", "+", in);

    const std::string stats = statistics_text(sheet, grid);
    if (!stats.empty()) {
        // The box ends short of the zoom buttons also when a narrow window
        // pushes its start to the right.
        const float x = std::max(out.x - 16 - 380, 340.0f);
        // At a width of 600 the minus button starts at 490, so x is 340 and 134 remain. Once that
        // button starts left of 356 the width would turn negative, hence the floor of 0.
        const float w = std::max(out.x - 16 - x, 0.0f);
        ctx.draw.text({x, y, w, h}, stats, theme.color(5), kTextSize, draw::kAlignRight);
    }
    if (zoom_in) grid.zoom_in();
    if (zoom_out) grid.zoom_out();
    if (zoom_reset) grid.zoom_reset();
}

}  // namespace app::status_bar
