#include <algorithm>

#include "app/print.hpp"
#include "app/print/axis.hpp"

namespace app::print {

using detail::Axis;

namespace {

// Builds greedy bands from sizes given one at a time or in runs of equal
// sizes. A band closes before an item that would carry a non-empty band
// past the limit.
class BandBuilder {
  public:
    explicit BandBuilder(float limit) : limit_(limit) {}

    // Adds one item; true when it opened a new band.
    bool add(float size) {
        bool opened = false;
        if (sum_ > 0.0f && sum_ + size > limit_) {
            bands_.push_back({start_, next_});
            start_ = next_;
            sum_ = 0.0f;
            opened = true;
        }
        sum_ += size;
        ++next_;
        return opened;
    }

    // Adds `count` items of one size. Once an item of the run opens a band
    // the builder is in the same state after every band of the run (a band
    // begun by one item of that size), so whole bands are counted out rather
    // than summed item by item; the result is what adding each would give.
    void add_run(uint32_t count, float size) {
        uint32_t left = count;
        bool opened = false;
        while (left > 0 && !opened) {
            opened = add(size);
            --left;
        }
        if (!opened) return;
        // One band of the run, summed, gives its length.
        const uint32_t band_start = start_;
        opened = false;
        while (left > 0 && !opened) {
            opened = add(size);
            --left;
        }
        if (!opened) return;
        const uint32_t period = start_ - band_start;
        for (uint32_t k = left / period; k > 0; --k) {
            bands_.push_back({start_, start_ + period});
            start_ += period;
            next_ += period;
        }
        for (left %= period; left > 0; --left) add(size);
    }

    [[nodiscard]] std::vector<Band> finish() && {
        bands_.push_back({start_, next_});
        return std::move(bands_);
    }

  private:
    float limit_;
    float sum_ = 0.0f;
    uint32_t start_ = 0;
    uint32_t next_ = 0;
    std::vector<Band> bands_;
};

struct Extent {
    uint32_t rows = 1;
    uint32_t cols = 1;
};

// One past the largest stored row and column, each over all cells.
Extent used_extent(const sheet_model::Sheet& sheet) {
    const auto last = sheet.cells.back();
    if (!last) return {};
    return {last->first.row + 1, *sheet.cells.max_col() + 1};
}

// The sum of the items' sizes from `first` up to `end`, each scaled and
// added in order, exactly as page rendering lays the items out.
float offset(const Axis& axis, uint32_t first, uint32_t end, float scale) {
    float sum = 0.0f;
    axis.runs(first, end, [&](uint32_t, uint32_t count, float size) {
        const float scaled = size * scale;
        if (scaled == 0.0f) return;
        for (uint32_t k = 0; k < count; ++k) sum += scaled;
    });
    return sum;
}

}  // namespace

PageSize page_size(const PrintOptions& options) {
    PageSize size{612.0f, 792.0f};  // Letter
    if (options.paper == 1) size = {595.0f, 842.0f};
    if (options.paper == 2) size = {612.0f, 1008.0f};
    if (options.landscape) std::swap(size.width, size.height);
    return size;
}

PrintPage Pagination::page(size_t index) const {
    const size_t across = col_bands.size();
    return {col_bands[index % across], row_bands[index / across]};
}

std::vector<Band> bands(std::span<const float> sizes, float limit) {
    BandBuilder builder(limit);
    for (const float size : sizes) builder.add(size);
    return std::move(builder).finish();
}

float row_pt(const sheet_model::Sheet& sheet, uint32_t row) {
    return Axis::rows(sheet).size(row);
}

Pagination paginate(const sheet_model::Sheet& sheet, const PrintOptions& options) {
    const Extent used = used_extent(sheet);
    const PageSize page = page_size(options);
    const float printable_width = std::max(page.width - 2 * kMargin, 1.0f);
    const float printable_height = std::max(page.height - 2 * kMargin, 1.0f);
    const Axis cols = Axis::columns(sheet);
    const Axis rows = Axis::rows(sheet);

    Pagination out;
    if (options.fit_to_width) {
        const float total = offset(cols, 0, used.cols, 1.0f);
        // Fitting only ever shrinks; the widths decide the scale of both axes.
        if (total > 0.0f && total > printable_width) out.scale = printable_width / total;
    }
    if (out.scale < 1.0f) {
        // The scale makes the columns exactly as wide as the page; summing
        // the scaled widths can round a hair past it, which must not push
        // the last column onto a page of its own.
        out.col_bands = {{0, used.cols}};
    } else {
        BandBuilder col_builder(printable_width);
        cols.runs(0, used.cols, [&](uint32_t, uint32_t count, float size) {
            col_builder.add_run(count, size * out.scale);
        });
        out.col_bands = std::move(col_builder).finish();
    }
    BandBuilder row_builder(printable_height);
    rows.runs(0, used.rows, [&](uint32_t, uint32_t count, float size) {
        row_builder.add_run(count, size * out.scale);
    });
    out.row_bands = std::move(row_builder).finish();
    return out;
}

std::optional<Box> cell_box(const sheet_model::Sheet& sheet, const PrintPage& page, uint32_t row,
                            uint32_t col, float scale) {
    if (col < page.cols.first || col >= page.cols.end) return std::nullopt;
    if (row < page.rows.first || row >= page.rows.end) return std::nullopt;
    const Axis cols = Axis::columns(sheet);
    const Axis rows = Axis::rows(sheet);
    return Box{offset(cols, page.cols.first, col, scale), offset(rows, page.rows.first, row, scale),
               cols.size(col) * scale, rows.size(row) * scale};
}

}  // namespace app::print
