// Autofit: the column widths and row heights that fit their cells, the
// wrapping of texts into lines, and the command that fits the selection's
// columns or rows. Widths are measured by character counts and font sizes,
// not through the text engine: a width in characters is what a column
// stores. Heights take a line's height as the grid does, from the frame's
// text engine when one is at hand.
#include <algorithm>
#include <cmath>
#include <set>

#include "app/app.hpp"
#include "app/grid/cell.hpp"
#include "app/grid/number_fit.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace app {

namespace {

// Character widths are taken relative to the default 11-point font; bold
// letters are about a tenth wider. Column widths are stored in characters.
constexpr float kReferenceSize = 11.0f;
constexpr float kBoldWidening = 1.1f;
constexpr float kWidthMargin = 1.5f;
constexpr float kMinWidth = 2.0f;
constexpr float kMaxWidth = 255.0f;
// The grid insets a cell's text by 4 points on each side.
constexpr float kTextInset = 4.0f;

float size_or(const std::optional<uint8_t>& size, float fallback) {
    return size ? static_cast<float>(*size) : fallback;
}

float text_width(std::string_view text, float size, bool bold) {
    const auto n = static_cast<float>(sheet_model::unicode::char_count(text));
    return (size / kReferenceSize * n) * (bold ? kBoldWidening : 1.0f);
}

// The grid shows a number in fewer digits, or as '#', when its text does not
// fit by the grid's width estimate; autofit gives it at least the width at
// which the whole text fits, so that it shows whole afterwards.
float number_width(const sheet_model::Cell& cell, std::string_view text) {
    const float points =
        grid::estimated_text_width(text, grid::cell_text_size(&cell, 1.0f), cell.format->bold);
    return grid::column_chars(points + 2 * kTextInset);
}

float cell_width(const sheet_model::Cell& cell) {
    const std::string text = cell.display_string();
    const float size = size_or(cell.format->size, kReferenceSize);
    if (cell.value.as_number())
        return std::max(text_width(text, size, cell.format->bold), number_width(cell, text));
    if (cell.runs.empty() || !sheet_model::richtext::joins_to(*cell.runs, text))
        return text_width(text, size, cell.format->bold);
    float width = 0.0f;
    for (const auto& run : cell.runs)
        width += text_width(run.text, size_or(run.size, size), run.bold);
    return width;
}

}  // namespace

float autofit_col_width(const sheet_model::Sheet& sheet, uint32_t col) {
    float widest = 0.0f;
    sheet.cells.for_each_in({0, col}, {UINT32_MAX, col}, [&](auto, const sheet_model::Cell& cell) {
        widest = std::max(widest, cell_width(cell));
    });
    return std::clamp(widest + kWidthMargin, kMinWidth, kMaxWidth);
}

float autofit_row_height(const sheet_model::Sheet& sheet, uint32_t row,
                         ui_core::TextMeasure* measure,
                         const grid::LineCounts& wrapped) {
    // The grid's rule for the row's content, each line at least a line of
    // the default height, as the grid counts the row once it has that
    // height; never below a line of the default font.
    const float default_height = sheet.default_row_height;
    const float fitting = std::max(grid::line_points(sheet_model::Cell{}, measure).shown,
                                   grid::row_need(sheet, row, wrapped, measure, default_height));
    // A file may set any default height, even one that is not a number.
    const float height = std::isnan(default_height) ? fitting : std::max(default_height, fitting);
    return std::min(height, grid::kMaxGrownRow);
}

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t line_chars = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // The next word: the run up to the next white space.
        size_t start = pos;
        size_t next = pos;
        if (sheet_model::unicode::is_white_space(
                sheet_model::unicode::next_code_point(text, next))) {
            pos = next;
            continue;
        }
        size_t end = next;
        while (end < text.size()) {
            next = end;
            if (sheet_model::unicode::is_white_space(
                    sheet_model::unicode::next_code_point(text, next)))
                break;
            end = next;
        }
        pos = end;
        const std::string_view word = text.substr(start, end - start);
        const size_t word_chars = sheet_model::unicode::char_count(word);
        if (line.empty()) {
            line = word;
            line_chars = word_chars;
        } else if (line_chars + 1 + word_chars <= width) {
            line += ' ';
            line += word;
            line_chars += 1 + word_chars;
        } else {
            lines.push_back(std::move(line));
            line = word;
            line_chars = word_chars;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void App::autofit_selection(bool widths) {
    Document& d = doc();
    auto& wb = d.workbook;
    const grid::Bounds b = grid::bounds_of(d.grid.current());
    const sheet_model::Sheet& sheet = wb.sheets[std::min(wb.active_index, wb.sheets.size() - 1)];
    std::set<uint32_t> lines;
    for (const auto& [at, cell] : sheet.cells) {
        if (widths && at.col >= b.left && at.col <= b.right) lines.insert(at.col);
        if (!widths && at.row >= b.top && at.row <= b.bottom) lines.insert(at.row);
    }
    if (lines.empty()) return;
    d.record_undo_step();
    if (wb.active_index < wb.sheets.size()) {
        sheet_model::Sheet& s = wb.sheets[wb.active_index];
        for (const uint32_t i : lines) {
            if (widths) {
                s.col_widths[i] = autofit_col_width(s, i);
            } else {
                s.row_heights.set(
                    i, autofit_row_height(s, i, frame_measure, d.grid.wrapped_lines_on(s)));
                s.custom_row_heights.erase(i);
            }
        }
        d.grid.rows_changed();
        d.grid.cols_changed();
    }
    d.modified = true;
}

}  // namespace app
