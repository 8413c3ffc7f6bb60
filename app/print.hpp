// Printing a sheet: its used range cut into pages of a paper size, and the
// pages drawn into a PDF document. Pagination is a pure computation over the
// sheet's cells, sizes and hidden rows and columns, repeated by the preview
// every frame and again when the PDF is saved, so both always agree.
//
// A page is a band of columns and a band of rows. Pages run across the sheet
// first, then down. There are no print areas, title rows, page breaks,
// headers or footers: the used range, the paper, the orientation and fit to
// width decide everything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/pdf.hpp"
#include "sheet-model/sheet_model.hpp"

namespace app::print {

// ---- pagination ----

struct PrintOptions {
    bool landscape = false;
    bool fit_to_width = false;
    uint8_t paper = 0;  // 0 Letter, 1 A4, 2 Legal; anything else prints as Letter

    friend bool operator==(const PrintOptions&, const PrintOptions&) = default;
};

// 36 points of margin on every side of every page.
inline constexpr float kMargin = 36.0f;

struct PageSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

// The paper's size in points with the orientation applied.
[[nodiscard]] PageSize page_size(const PrintOptions& options);

// Consecutive columns or rows: first, end exclusive.
struct Band {
    uint32_t first = 0;
    uint32_t end = 0;
    friend bool operator==(const Band&, const Band&) = default;
};

struct PrintPage {
    Band cols;
    Band rows;
    friend bool operator==(const PrintPage&, const PrintPage&) = default;
};

// The bands of a sheet and the print scale. Pages are not listed one by one:
// a stray cell at row 1,000,000 and column XFD makes some 30 million pages,
// which the preview steps through by index.
struct Pagination {
    std::vector<Band> col_bands;
    std::vector<Band> row_bands;
    float scale = 1.0f;  // below 1 only when fit to width shrinks the sheet

    [[nodiscard]] size_t page_count() const { return col_bands.size() * row_bands.size(); }
    // Page `index` (below page_count()) in print order: every column band of
    // the first row band, then of the second, and so on.
    [[nodiscard]] PrintPage page(size_t index) const;
};

// Cuts the used range (every stored cell counts; notes, merges and sizes do
// not) into pages. An empty sheet is one page of one row and one column.
[[nodiscard]] Pagination paginate(const sheet_model::Sheet& sheet, const PrintOptions& options);

// Greedy bands of consecutive sizes within the limit, never splitting an
// item: an item larger than the limit gets a band of its own. No sizes give
// the single band (0, 0).
[[nodiscard]] std::vector<Band> bands(std::span<const float> sizes, float limit);

// A row's height in points: 0 when hidden or filtered out, else its own
// height or the sheet's default.
[[nodiscard]] float row_pt(const sheet_model::Sheet& sheet, uint32_t row);

// A cell's rectangle in points from the top-left corner of the printable
// area (y downwards), at the pagination's scale; none when the cell is not
// on the page. A hidden column or row gives a width or height of 0.
struct Box {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
[[nodiscard]] std::optional<Box> cell_box(const sheet_model::Sheet& sheet, const PrintPage& page,
                                          uint32_t row, uint32_t col, float scale);

// ---- rendering ----

// One styled piece of a cell's printed text.
struct PrintRun {
    std::string text;
    float size = 0;   // points
    float shift = 0;  // baseline shift in points, negative moves up
    bool underline = false;
    bool strike = false;
    uint8_t style = 0;  // pdf::kBold | pdf::kItalic
    sheet_model::format::Rgb color;
};

// The runs a cell prints its text in: one per rich-text run while the runs
// spell the text exactly, else one for the whole text in the cell's font.
[[nodiscard]] std::vector<PrintRun> print_runs(const sheet_model::Cell& cell, std::string text,
                                               float scale);

// The edges drawn around one cell, already resolved against its neighbours.
struct CellEdges {
    sheet_model::format::Edge top;
    sheet_model::format::Edge left;
    sheet_model::format::Edge bottom;
    sheet_model::format::Edge right;
};

// Draws one edge. Dashed and dotted edges print solid; a double edge gets a
// thin second line beside it.
void draw_pdf_edge(pdf::Page& page, const sheet_model::format::Edge& edge, float scale, float x1,
                   float y1, float x2, float y2);
// Draws the present edges of the cell at (left, top, width, height).
void draw_pdf_cell_borders(pdf::Page& page, const CellEdges& edges, float left, float top,
                           float width, float height, float scale);

// Draws one page of a pagination: its cells' fills, texts and borders. Only
// the page's cells and their neighbours are read.
[[nodiscard]] pdf::Page render_page(const sheet_model::Sheet& sheet, const PrintPage& page,
                                    float scale, const PrintOptions& options);

// The whole sheet as a PDF document. Numbers print in General form and
// texts in the four Helvetica faces; no gridlines, headers, notes, merges
// or wrapping.
[[nodiscard]] std::string render_pdf(const sheet_model::Sheet& sheet, const PrintOptions& options);

}  // namespace app::print
