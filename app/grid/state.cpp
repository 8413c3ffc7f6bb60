#include "app/grid/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <utility>

#include "app/grid/cell.hpp"
#include "sheet-model/stop.hpp"
#include "ui-core/ui_core.hpp"

namespace app::grid {

// Points a character of the default font, and a column's padding.
constexpr float kPointsPerChar = 7.0f;
constexpr float kColumnPadding = 5.0f;

float column_points(float chars) {
    const float w = chars * kPointsPerChar + kColumnPadding;
    return w > 0 ? w : 0.0f;
}

float column_chars(float points) {
    return (points - kColumnPadding) / kPointsPerChar;
}

uint32_t zoom_percent(float zoom) {
    const double p = std::round(static_cast<double>(zoom) * 100.0);
    if (!(p > 0)) return 0;
    return p >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(p);
}

namespace {

using detail::AxisIndex;
using sheet_model::Sheet;
using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

// Whether a row's content decides its height: it needs more than the
// `stored` height, or just that (within float noise, as an autofit stores
// it) when that is above the sheet's default `least`.
bool content_decides(float need, float stored, float least) {
    return need > stored || (need >= stored * (1 - 1e-6f) && need > least);
}

// The logical height, before rounding to pixels, of a row whose content
// decides it: what the content needs with the margins `row_text_margin`
// keeps at the zoom, up to the cap, never below the stored height.
float grown_size(float stored, float need, float zoom, float pixel_scale) {
    const float to_logical = 4.0f / 3.0f * zoom;
    const float cap = std::max(stored, kMaxGrownRow) * to_logical;
    const float wider =
        2 * std::max(row_text_margin(zoom, pixel_scale) - kRowTextMargin * to_logical, 0.0f);
    return std::max(stored * to_logical,
                    std::min(std::min(need, kMaxGrownRow) * to_logical + wider, cap));
}

// A size that is negative or not a number (only a damaged file holds one)
// counts as 0, so offsets never run backwards.
//
// A row without a custom height is as tall as its content needs, up to
// 409 points, but never lower than its stored height: a file stores the
// height its writer worked out for the whole content. A custom height is
// kept whatever its content needs; the text is clipped to the row.
//
// On screen a row is a whole number of pixels at `pixel_scale` pixels a
// logical point, at least one: the stored height stays what it is, only
// its drawing is rounded, half away from zero. A row whose content decides
// its height (grown for it, or stored at just what it needs above the
// default height, as an autofit stores it) keeps the margin of
// `row_text_margin` above and below its text and is rounded up, so that
// no ink reaches its gridlines at any zoom.
float row_size(float stored, float need, float least, bool custom, bool hidden, float zoom,
               float pixel_scale) {
    if (hidden || !(stored > 0)) return 0.0f;
    const float to_logical = 4.0f / 3.0f * zoom;
    const bool fitted = !custom && content_decides(need, stored, least);
    const float logical =
        fitted ? grown_size(stored, need, zoom, pixel_scale) : stored * to_logical;
    const float cap = std::max(stored, kMaxGrownRow) * to_logical;
    if (!(pixel_scale > 0) || !std::isfinite(logical)) return logical;
    const float pixels = logical * pixel_scale;
    // A row at the cap is not rounded past it; float noise in a whole
    // number of pixels does not add one.
    const float shown = fitted && logical < cap ? std::ceil(pixels - 1e-3f) : std::round(pixels);
    return std::max(shown, 1.0f) / pixel_scale;
}

// A column on screen, like a row, is a whole number of pixels, at least
// one unless it is hidden or 0 wide.
float col_size(float chars, bool hidden, float zoom, float pixel_scale) {
    if (hidden) return 0.0f;
    const float logical = column_points(chars) * zoom;
    if (!(logical > 0) || !(pixel_scale > 0) || !std::isfinite(logical)) return logical;
    return std::max(std::round(logical * pixel_scale), 1.0f) / pixel_scale;
}

// A screen position moved to the nearest whole device pixel.
float on_pixel(float logical, float pixel_scale) {
    if (!(pixel_scale > 0) || !std::isfinite(logical)) return logical;
    return std::round(logical * pixel_scale) / pixel_scale;
}

// The row index: a run for each stretch of rows that one stored height,
// custom mark and hidden mark cover, so that a million rows of one height
// cost one run; filter-hidden rows and rows whose content decides their
// height are stretches of one row each.
AxisIndex build_rows(const Sheet& sheet, const RowNeeds& kept, float zoom, float pixel_scale) {
    const std::vector<std::pair<uint32_t, float>> needs = kept.entries();
    const float least = sheet.default_row_height;
    const auto& filtered = sheet.filter_hidden_rows;
    std::vector<AxisIndex::Run> runs;
    auto grown = needs.begin();
    auto filter = filtered.begin();
    for (uint64_t row = 0; row < MAX_ROWS;) {
        const auto r = static_cast<uint32_t>(row);
        const auto height = sheet.row_heights.stretch(r);
        const auto custom = sheet.custom_row_heights.stretch(r);
        const auto hidden = sheet.hidden_rows.stretch(r);
        while (grown != needs.end() && grown->first < r) ++grown;
        while (filter != filtered.end() && *filter < r) ++filter;
        const bool grows = grown != needs.end() && grown->first == r;
        const bool off_by_filter = filter != filtered.end() && *filter == r;
        uint64_t end = std::min({height.end, custom.end, hidden.end, uint64_t{MAX_ROWS}});
        if (grows || off_by_filter) {
            end = row + 1;
        } else {
            if (grown != needs.end()) end = std::min<uint64_t>(end, grown->first);
            if (filter != filtered.end()) end = std::min<uint64_t>(end, *filter);
        }
        if (height.value || hidden.value || grows || off_by_filter) {
            const float size =
                row_size(height.value ? *height.value : least, grows ? grown->second : 0.0f, least,
                         custom.value != nullptr, hidden.value || off_by_filter, zoom, pixel_scale);
            const auto last = static_cast<uint32_t>(end - 1);
            if (!runs.empty() && uint64_t{runs.back().last} + 1 == r && runs.back().size == size) {
                runs.back().last = last;
            } else {
                runs.push_back({r, last, size});
            }
        }
        row = end;
    }
    return {MAX_ROWS, row_size(least, 0.0f, least, false, false, zoom, pixel_scale),
            std::move(runs)};
}

AxisIndex build_cols(const Sheet& sheet, float zoom, float pixel_scale) {
    std::vector<AxisIndex::Run> runs;
    runs.reserve(sheet.col_widths.size() + sheet.hidden_cols.size());
    auto widths = sheet.col_widths.begin();
    auto hidden = sheet.hidden_cols.begin();
    for (;;) {
        const uint32_t col = std::min(widths != sheet.col_widths.end() ? widths->first : UINT32_MAX,
                                      hidden != sheet.hidden_cols.end() ? *hidden : UINT32_MAX);
        if (col >= MAX_COLS) break;
        float stored = sheet.default_col_width;
        bool off = false;
        if (widths != sheet.col_widths.end() && widths->first == col) stored = (widths++)->second;
        if (hidden != sheet.hidden_cols.end() && *hidden == col) off = (++hidden, true);
        runs.push_back({col, col, col_size(stored, off, zoom, pixel_scale)});
    }
    return {MAX_COLS, col_size(sheet.default_col_width, false, zoom, pixel_scale), std::move(runs)};
}

// The rows (or columns) on screen along one axis: the frozen ones from
// `first` on, then the scrolled ones from `scroll` (the offset as drawn) on
// up to `limit`. Those of size 0 are left out, and so are scrolled ones
// lying wholly behind the frozen ones.
std::vector<Band> visible_bands(const AxisIndex& index, double first, uint32_t frozen_count,
                                float scroll, float limit) {
    const uint32_t last = index.count() - 1;
    const uint32_t frozen = std::min(frozen_count, index.count());
    std::vector<Band> out;
    // Frozen ones beyond the limit are not listed: a sheet may freeze more
    // rows than any window shows.
    for (uint32_t j = index.next_shown(0); j < frozen; j = index.next_shown(j + 1)) {
        const double pos = first + index.offset(j);
        if (!(pos < limit)) break;
        out.push_back({j, static_cast<float>(pos), index.size(j)});
    }
    const double frozen_size = index.offset(frozen);
    const double frozen_end = first + frozen_size;
    const double s = scroll;
    const double start = std::isnan(s) ? s : std::max(s, frozen_size);
    uint64_t k = std::max(index.locate(start), frozen_count);
    double pos = k <= last ? first + index.offset(static_cast<uint32_t>(k)) - s : 0.0;
    while (k <= last && pos < limit) {
        // Those of size 0 do not move the position, so a run of them is
        // passed in one step.
        k = index.next_shown(static_cast<uint32_t>(k));
        if (k > last) break;
        const float size = index.size(static_cast<uint32_t>(k));
        if (pos + size > frozen_end)
            out.push_back({static_cast<uint32_t>(k), static_cast<float>(pos), size});
        pos += size;
        ++k;
    }
    return out;
}

#ifndef NDEBUG
// Debug builds rebuild a cached index this small on every use and compare.
constexpr size_t kCheckedSpecials = 4096;
#endif

}  // namespace

// ---- selection ----

bool GridState::is_selected(Coord c) const {
    if (bounds_of(current()).contains(c)) return true;
    return std::ranges::any_of(extra_ranges,
                               [&](const SelRange& r) { return bounds_of(r).contains(c); });
}

// ---- rows that grow with their content ----

bool GridState::set_row_need(uint32_t row, float points) {
    const bool changed_need = row_needs_.set(row, points);
    if (changed_need) {
        resized_rows_.push_back(row);
        kept_.reset();
    }
    return changed_need;
}

void GridState::clear_row_needs() {
    wrapped_lines_.clear();
    fitted_sheet_.reset();
    fitted_rows_.clear();
    refit_rows_.clear();
    kept_.reset();
    if (row_needs_.empty()) return;
    row_needs_.clear();
    rows_changed();
}

const LineCounts& GridState::wrapped_lines_on(const Sheet& sheet) const {
    static const LineCounts none;
    const std::pair<const Sheet*, size_t> shown{&sheet, this->sheet};
    return fitted_sheet_ == shown ? wrapped_lines_ : none;
}

void GridState::set_wrapped_lines(Coord cell, uint32_t lines) {
    if (wrapped_lines_.set(cell, lines)) {
        fitted_rows_.erase(cell.row);
        kept_.reset();
    }
}

void GridState::move_rows(uint32_t from, int64_t by) {
    if (by == 0) return;
    // Rows deleted: those from `from` + `by` up to `from`.
    const int64_t dropped_from = by < 0 ? int64_t{from} + by : int64_t{from};
    const auto moved = [&](uint32_t row) -> std::optional<uint32_t> {
        if (row < dropped_from) return row;
        if (row < from) return std::nullopt;
        const int64_t to = int64_t{row} + by;
        if (to < 0 || to > int64_t{kLastRow}) return std::nullopt;
        return static_cast<uint32_t>(to);
    };
    RowNeeds needs;
    for (const auto& [row, need] : row_needs_.entries()) {
        if (const auto to = moved(row)) needs.set(*to, need);
    }
    LineCounts lines;
    for (const auto& [at, count] : wrapped_lines_.entries()) {
        if (const auto to = moved(at.row)) lines.set(Coord{*to, at.col}, count);
    }
    std::vector<uint32_t> refit;
    for (const uint32_t row : refit_rows_) {
        if (const auto to = moved(row)) refit.push_back(*to);
    }
    row_needs_ = std::move(needs);
    wrapped_lines_ = std::move(lines);
    refit_rows_ = std::move(refit);
    kept_.reset();
    resized_rows_.clear();
    rows_changed();
}

void GridState::rows_inserted(uint32_t at, uint32_t count) {
    move_rows(at, int64_t{count});
}

void GridState::rows_deleted(uint32_t at, uint32_t count) {
    if (at >= MAX_ROWS) return;
    const uint32_t deleted = std::min(count, MAX_ROWS - at);
    move_rows(at + deleted, -int64_t{deleted});
}

void GridState::rows_sorted(uint32_t first, uint32_t left, uint32_t right,
                            const std::vector<uint32_t>& permutation) {
    if (permutation.empty() || first > kLastRow) return;
    const uint64_t n = permutation.size();
    const auto last = static_cast<uint32_t>(std::min<uint64_t>(first + (n - 1), kLastRow));
    // Where each sorted row's cells went (a row the permutation does not
    // name stays).
    std::vector<uint32_t> target(last - first + 1);
    std::iota(target.begin(), target.end(), first);
    for (uint32_t k = 0; k < target.size(); ++k) {
        const uint32_t from = permutation[k];
        if (from >= first && from <= last) target[from - first] = first + k;
    }
    std::vector<LineCounts::Entry> counts = wrapped_lines_.rows(first, last);
    if (!counts.empty()) {
        for (auto& [at, count] : counts) {
            if (at.col >= left && at.col <= right) at.row = target[at.row - first];
        }
        wrapped_lines_.replace_rows(first, last, std::move(counts));
    }
    for (uint32_t row = first; row <= last; ++row) refit_rows_.push_back(row);
    kept_.reset();
    content_changed();
}

std::shared_ptr<const KeptRows> GridState::kept_rows() const {
    if (!fitted_sheet_) return nullptr;
    if (!kept_) {
        kept_ = std::make_shared<const KeptRows>(fitted_sheet_->second, row_needs_,
                                                 wrapped_lines_, refit_rows_);
    }
    return kept_;
}

void GridState::restore_rows(const Sheet& sheet, size_t index,
                             std::shared_ptr<const KeptRows> kept) {
    clear_row_needs();
    if (!kept || kept->sheet != index) return;
    row_needs_ = kept->needs;
    wrapped_lines_ = kept->lines;
    refit_rows_ = kept->refit;
    kept_ = std::move(kept);
    fitted_sheet_ = {&sheet, index};
    rows_changed();
}

namespace {

// Rows kept as fitted at most: past this many the record starts over, and
// rows are fitted again as they show (scrolling a long sheet would
// otherwise keep one entry for every row it passed).
constexpr size_t kMostFittedRows = 65'536;

}  // namespace

bool GridState::fit_rows(const Sheet& sheet, const std::vector<Band>& shown,
                         ui_core::TextMeasure* measure) {
    const std::pair<const Sheet*, size_t> fitted{&sheet, this->sheet};
    if (fitted_sheet_ != fitted) {
        clear_row_needs();
        fitted_sheet_ = fitted;
    }
    if (fitted_measured_ != (measure != nullptr) || fitted_rows_.size() > kMostFittedRows) {
        fitted_rows_.clear();
        fitted_measured_ = measure != nullptr;
    }
    bool changed_rows = false;
    const auto fit = [&](uint32_t row, LineBy by) {
        // Line counts of cells that no longer wrap text are dropped.
        std::vector<Coord> unwrapped;
        for (const auto& [at, count] : wrapped_lines_.row(row)) {
            const sheet_model::Cell* cell = sheet.cell(at);
            if (!cell || !cell->format->wrap) unwrapped.push_back(at);
        }
        for (const Coord at : unwrapped) wrapped_lines_.set(at, 1);
        if (!unwrapped.empty()) kept_.reset();
        float need = 0.0f;
        if (!sheet.custom_row_heights.contains(row)) {
            need = row_need(sheet, row, wrapped_lines_, measure, std::nullopt, by);
            const float h = sheet.row_heights.value_or(row, sheet.default_row_height);
            // Only a row whose content decides its height is kept.
            if (!content_decides(need, h, sheet.default_row_height)) need = 0.0f;
        }
        changed_rows = set_row_need(row, need) || changed_rows;
    };
    // Rows to fit whether shown or not are not recorded as fitted: a sort
    // may fit far more rows than the record keeps. Those shown are fitted
    // by their ink below, as they were forgotten as fitted.
    if (!refit_rows_.empty()) {
        kept_.reset();
        for (const uint32_t row : std::exchange(refit_rows_, {})) fit(row, LineBy::Face);
    }
    for (const Band& b : shown) {
        if (fitted_rows_.insert(b.index).second) fit(b.index, LineBy::Ink);
    }
    return changed_rows;
}

namespace {

constexpr float kUnmeasuredBox = 1.17f;

}  // namespace

LinePoints line_points(const sheet_model::Cell& cell, ui_core::TextMeasure* measure, LineBy by) {
    // Measured at zoom 1, where a row's points are 4/3 logical points each,
    // so that a row is as tall at every zoom, relative to its text.
    constexpr float kPointsPerLogical = 3.0f / 4.0f;
    const auto line = [&](const ui_core::draw::TextCmd& style, std::string_view text) {
        if (measure) {
            const ui_core::TextMeasure::Line m = measure->line(style);
            const float shown = by == LineBy::Ink ? std::max(m.shown, measure->shown(style, text))
                                                  : m.shown;
            return LinePoints{shown * kPointsPerLogical, m.pitch * kPointsPerLogical};
        }
        // Without the face's metrics: the common faces' ascent and descent
        // stay within 1.17 times the size, and lines are laid out at the
        // layouts' line height.
        return LinePoints{style.size * kUnmeasuredBox * kPointsPerLogical,
                          style.size * kLineHeight * kPointsPerLogical};
    };
    ui_core::draw::TextCmd style;
    style.size = cell_text_size(&cell, 1.0f);
    style.family = cell.format->font;
    style.bold = cell.format->bold;
    style.italic = cell.format->italic;
    if (by == LineBy::Face && cell.runs.empty()) return line(style, {});
    const std::string text = cell.display_string();
    if (cell.runs.empty()) return line(style, text);
    // The runs as they are drawn: only when they join to the cell's text.
    const auto spans = cell_spans(text, cell.runs, 1.0f);
    if (!spans) return line(style, text);
    // Each font of the spans measured once, its ink over the texts of its
    // spans joined, however many runs use it.
    struct Font {
        ui_core::draw::TextCmd style;
        std::string text;
    };
    std::vector<Font> fonts;
    for (const ui_core::draw::TextSpan& span : *spans) {
        ui_core::draw::TextCmd span_style;
        span_style.size = span.size.value_or(style.size);
        span_style.family = span.family ? span.family : style.family;
        span_style.bold = span.bold;
        span_style.italic = span.italic;
        auto font = std::ranges::find_if(fonts, [&](const Font& f) {
            return f.style.size == span_style.size && f.style.bold == span_style.bold &&
                   f.style.italic == span_style.italic && f.style.family == span_style.family;
        });
        if (font == fonts.end()) font = fonts.insert(fonts.end(), Font{std::move(span_style), {}});
        if (by == LineBy::Ink) font->text += span.text;
    }
    LinePoints out = line(style, {});
    for (const Font& font : fonts) {
        const LinePoints l = line(font.style, font.text);
        out.shown = std::max(out.shown, l.shown);
        out.pitch = std::max(out.pitch, l.pitch);
    }
    return out;
}

float row_text_margin(float zoom, float pixel_scale) {
    const float margin = kRowTextMargin * 4.0f / 3.0f * zoom;
    if (!(pixel_scale > 0)) return margin;
    return std::max(margin, kGridlineWidth + kLeastMarginPixels / pixel_scale);
}

float text_need(LinePoints line, uint32_t lines) {
    if (lines < 2) return line.shown + 2 * kRowTextMargin;
    // Lines whose ink reaches past their pitch take the excess on the first
    // and the last line.
    return static_cast<float>(lines - 1) * line.pitch + std::max(line.pitch, line.shown) +
           2 * kRowTextMargin;
}

float row_need(const Sheet& sheet, uint32_t row, const LineCounts& wrapped,
               ui_core::TextMeasure* measure, std::optional<float> least, LineBy by) {
    // Never lower than the default height, or the row's own height when
    // that is lower.
    if (!least) {
        const float own = sheet.row_heights.value_or(row, sheet.default_row_height);
        least = std::min(own, sheet.default_row_height);
    }
    const float base = *least > 0 ? *least : 0.0f;
    float need = 0.0f;
    // By their faces, cells of one format without runs (most of a row)
    // have one line.
    const sheet_model::format::CellFormat* last_format = nullptr;
    LinePoints last_line;
    for (const auto& [at, cell] : sheet.cells.rows(row, row)) {
        if (!sheet.merges.empty()) {
            const auto* merge = sheet.merges.containing(at);
            if (merge && merge->first.row != merge->second.row) continue;
        }
        LinePoints line;
        if (by == LineBy::Face && cell.runs.empty() && &*cell.format == last_format) {
            line = last_line;
        } else {
            line = line_points(cell, measure, by);
            last_format = cell.runs.empty() ? &*cell.format : nullptr;
            last_line = line;
        }
        need = std::max(need, std::max(text_need(line, wrapped.at(at)), base));
    }
    return need;
}

// ---- caches ----

template <class Build>
const AxisIndex& GridState::refresh(AxisCache& cache, const Stamp& stamp, Build&& build,
                                    [[maybe_unused]] const char* stale) {
    if (!cache.valid || !(cache.stamp == stamp)) {
        cache.index = build();
        cache.stamp = stamp;
        cache.valid = true;
    }
#ifndef NDEBUG
    else if (cache.index.specials() <= kCheckedSpecials && !(build() == cache.index)) {
        sheet_model::stop(stale);
    }
#endif
    return cache.index;
}

namespace {

// Rows resized at once from which the row index may be built again rather
// than changed row by row.
constexpr size_t kRebuiltRows = 1024;

}  // namespace

const AxisIndex& GridState::rows(const Sheet& sheet) const {
    const Stamp stamp{&sheet,
                      zoom,
                      pixel_scale,
                      sheet.default_row_height,
                      {sheet.row_heights.revision(), sheet.custom_row_heights.revision(),
                       sheet.hidden_rows.revision(), sheet.filter_hidden_rows.size()}};
    // Rows whose need changed take their new height in the index in place,
    // listed or not, so that growing rows as they come into view costs the
    // same however many grew before; one that would show or hide by it has
    // the index built again. So has a change of a good part of the kept
    // rows at once (a sort fits every row it moved): a build passes over
    // the kept rows once, where each row taken in place costs a search and
    // mostly an entry of its own, and rows of one height become one run.
    if (!resized_rows_.empty()) {
        if (resized_rows_.size() >= kRebuiltRows && resized_rows_.size() * 4 >= row_needs_.size())
            rows_.valid = false;
        if (rows_.valid && rows_.stamp == stamp) {
            for (const uint32_t row : resized_rows_) {
                if (!rows_.index.resize(row, row_h(sheet, row))) {
                    rows_.valid = false;
                    break;
                }
            }
        }
        resized_rows_.clear();
    }
    return refresh(
        rows_, stamp, [&] { return build_rows(sheet, row_needs_, zoom, pixel_scale); },
        "grid geometry: the rows a filter hides changed without "
        "GridState::rows_changed()");
}

const AxisIndex& GridState::cols(const Sheet& sheet) const {
    const Stamp stamp{&sheet,
                      zoom,
                      pixel_scale,
                      sheet.default_col_width,
                      {sheet.col_widths.size(), sheet.hidden_cols.size(), 0, 0}};
    return refresh(
        cols_, stamp, [&] { return build_cols(sheet, zoom, pixel_scale); },
        "grid geometry: a column's stored width or hidden state changed without "
        "GridState::cols_changed()");
}

// ---- where the cells lie on screen ----

float GridState::cells_top() const {
    return on_pixel(top + header_h * zoom, pixel_scale);
}

float GridState::cells_left() const {
    return on_pixel(header_w * zoom, pixel_scale);
}

float GridState::shown_scroll_x() const {
    return on_pixel(scroll_x, pixel_scale);
}

float GridState::shown_scroll_y() const {
    return on_pixel(scroll_y, pixel_scale);
}

// ---- sizes and offsets ----

float GridState::row_h(const Sheet& sheet, uint32_t row) const {
    return row_size(sheet.row_heights.value_or(row, sheet.default_row_height), row_needs_.at(row),
                    sheet.default_row_height, sheet.custom_row_heights.contains(row),
                    !sheet.row_shown(row), zoom, pixel_scale);
}

float GridState::row_points(const Sheet& sheet, uint32_t row) const {
    const float stored = sheet.row_heights.value_or(row, sheet.default_row_height);
    const float need = row_needs_.at(row);
    if (sheet.custom_row_heights.contains(row) ||
        !content_decides(need, stored, sheet.default_row_height))
        return stored;
    return grown_size(stored, need, zoom, pixel_scale) / (4.0f / 3.0f * zoom);
}

float GridState::col_w(const Sheet& sheet, uint32_t col) const {
    const auto stored = sheet.col_widths.find(col);
    return col_size(stored != sheet.col_widths.end() ? stored->second : sheet.default_col_width,
                    sheet.hidden_cols.contains(col), zoom, pixel_scale);
}

float GridState::col_left(const Sheet& sheet, uint32_t col) const {
    return static_cast<float>(cols(sheet).offset(std::min(col, MAX_COLS)));
}

float GridState::row_top(const Sheet& sheet, uint32_t row) const {
    return static_cast<float>(rows(sheet).offset(std::min(row, MAX_ROWS)));
}

std::pair<uint32_t, float> GridState::locate_col(const Sheet& sheet, float x) const {
    const AxisIndex& index = cols(sheet);
    const uint32_t col = index.locate(x);
    return {col, static_cast<float>(index.offset(col))};
}

// ---- what is on screen ----

std::vector<Band> GridState::visible_rows(const Sheet& sheet, float bottom) const {
    return visible_bands(rows(sheet), cells_top(), sheet.frozen_rows, shown_scroll_y(), bottom);
}

std::vector<Band> GridState::visible_columns(const Sheet& sheet, float right) const {
    return visible_bands(cols(sheet), cells_left(), sheet.frozen_cols, shown_scroll_x(), right);
}

std::optional<Coord> GridState::cell_at(const Sheet& sheet, float x, float y) const {
    const double left = cells_left();
    const double first_y = cells_top();
    // Every edge lies on a whole pixel: the point stands for the middle of
    // its pixel, so that sums of sizes a little off a whole pixel (at a
    // scale such as 1.25) do not decide. A point on a pixel's first edge
    // (as the window gives the pointer, and as the cells' edges are) is
    // that pixel divided by the scale in float, which may fall a rounding
    // error short of it: a thousandth of a pixel, far more than that error
    // on any screen and far less than a pointer resolves, takes it to the
    // pixel it names.
    const auto centre = [&](double v) {
        if (!(pixel_scale > 0) || !std::isfinite(v)) return v;
        return (std::floor(v * pixel_scale + 1e-3) + 0.5) / pixel_scale;
    };
    const double px = centre(x);
    const double py = centre(y);
    if (!(px >= left && py >= first_y)) return std::nullopt;
    const AxisIndex& columns = cols(sheet);
    const AxisIndex& rows_index = rows(sheet);
    const double d = px - left;
    const double frozen_width = columns.offset(std::min(sheet.frozen_cols, MAX_COLS));
    const double sheet_x = d < frozen_width ? d : d + shown_scroll_x();
    const double e = py - first_y;
    const double frozen_height = rows_index.offset(std::min(sheet.frozen_rows, MAX_ROWS));
    const double sheet_y = e < frozen_height ? e : e + shown_scroll_y();
    return Coord{rows_index.locate(sheet_y), columns.locate(sheet_x)};
}

std::optional<ui_core::Rect> GridState::cell_rect(const Sheet& sheet, uint32_t row, uint32_t col,
                                                  float right, float bottom) const {
    if (row > kLastRow || col > kLastCol) return std::nullopt;
    const AxisIndex& columns = cols(sheet);
    const AxisIndex& rows_index = rows(sheet);
    const double left = cells_left();
    const double first_y = cells_top();
    const bool col_frozen = col < sheet.frozen_cols;
    const bool row_frozen = row < sheet.frozen_rows;
    const double x = left + columns.offset(col) - (col_frozen ? 0.0 : shown_scroll_x());
    const double y = first_y + rows_index.offset(row) - (row_frozen ? 0.0 : shown_scroll_y());
    const double w = columns.size(col);
    const double h = rows_index.size(row);
    const double frozen_right = left + columns.offset(std::min(sheet.frozen_cols, MAX_COLS));
    const double frozen_bottom = first_y + rows_index.offset(std::min(sheet.frozen_rows, MAX_ROWS));
    if (!col_frozen && x + w <= frozen_right) return std::nullopt;
    if (!row_frozen && y + h <= frozen_bottom) return std::nullopt;
    if (!(std::max(x, left) < std::min(x + w, static_cast<double>(right)) &&
          std::max(y, first_y) < std::min(y + h, static_cast<double>(bottom))))
        return std::nullopt;
    return ui_core::Rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                         static_cast<float>(h)};
}

std::optional<ui_core::Rect> GridState::merged_screen_rect(const Sheet& sheet,
                                                           const CellRange& range, float right,
                                                           float bottom) const {
    const uint32_t r0 = std::min(range.first.row, kLastRow);
    const uint32_t c0 = std::min(range.first.col, kLastCol);
    const uint32_t r1 = std::min(range.last.row, kLastRow);
    const uint32_t c1 = std::min(range.last.col, kLastCol);
    const AxisIndex& columns = cols(sheet);
    const AxisIndex& rows_index = rows(sheet);
    const double left = cells_left();
    const double first_y = cells_top();
    const double sx = shown_scroll_x();
    const double sy = shown_scroll_y();
    const double x = left + columns.offset(c0) - (c0 < sheet.frozen_cols ? 0.0 : sx);
    const double y = first_y + rows_index.offset(r0) - (r0 < sheet.frozen_rows ? 0.0 : sy);
    double w = c1 < c0 ? 0.0 : columns.offset(c1 + 1) - columns.offset(c0);
    double h = r1 < r0 ? 0.0 : rows_index.offset(r1 + 1) - rows_index.offset(r0);
    // A range that runs from the frozen columns into the scrolled ones ends
    // where its last column is shown, or at the frozen edge when the
    // scrolled part lies behind the frozen columns; rows alike.
    const uint32_t fc = sheet.frozen_cols, fr = sheet.frozen_rows;
    if (c0 < fc && c1 >= fc) {
        const double edge = left + columns.offset(fc);
        w = std::max(left + columns.offset(c1 + 1) - sx, edge) - x;
    }
    if (r0 < fr && r1 >= fr) {
        const double edge = first_y + rows_index.offset(fr);
        h = std::max(first_y + rows_index.offset(r1 + 1) - sy, edge) - y;
    }
    if (!(std::max(x, left) < std::min(x + w, static_cast<double>(right)) &&
          std::max(y, first_y) < std::min(y + h, static_cast<double>(bottom))))
        return std::nullopt;
    return ui_core::Rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                         static_cast<float>(h)};
}

Bounds GridState::fill_source(const Sheet& sheet) const {
    if (kind == SelKind::Cells && anchor == cursor) {
        if (const auto* merge = sheet.merges.containing(anchor)) {
            return {merge->first.row, merge->first.col, merge->second.row, merge->second.col};
        }
    }
    return bounds_of(current());
}

std::optional<ui_core::Rect> GridState::fill_handle_rect(const Sheet& sheet) const {
    if (kind != SelKind::Cells) return std::nullopt;
    const Bounds source = fill_source(sheet);
    const uint32_t r = std::min(source.bottom, kLastRow);
    const uint32_t c = std::min(source.right, kLastCol);
    const AxisIndex& columns = cols(sheet);
    const AxisIndex& rows_index = rows(sheet);
    const double x =
        cells_left() + columns.offset(c + 1) - (c < sheet.frozen_cols ? 0.0 : shown_scroll_x());
    const double y =
        cells_top() + rows_index.offset(r + 1) - (r < sheet.frozen_rows ? 0.0 : shown_scroll_y());
    const float half = 3.0f * zoom;
    return ui_core::Rect{static_cast<float>(x) - half, static_cast<float>(y) - half, 2 * half,
                         2 * half};
}

// ---- moving the view ----

void GridState::scroll_coord_into_view(const Sheet& sheet, uint32_t row, uint32_t col, float right,
                                       float bottom) {
    row = std::min(row, kLastRow);
    col = std::min(col, kLastCol);
    const float l = col_left(sheet, col);
    const float w = cols(sheet).size(col);
    if (scroll_x > l) {
        scroll_x = l;
    } else {
        const float visible = std::max(right - header_w * zoom, 0.0f);
        if (l + w > scroll_x + visible) scroll_x = l + w - visible;
    }
    const float t = row_top(sheet, row);
    const float h = rows(sheet).size(row);
    if (scroll_y > t) {
        scroll_y = t;
    } else {
        const float visible = std::max(bottom - (header_h * zoom + top), 0.0f);
        if (t + h > scroll_y + visible) scroll_y = t + h - visible;
    }
    scroll_x = std::max(scroll_x, 0.0f);
    scroll_y = std::max(scroll_y, 0.0f);
}

void GridState::zoom_to(float wanted) {
    const float next = std::min(std::max(wanted, 0.5f), 3.0f);
    // Steps smaller than one unit in the last place of 1.0 change nothing.
    if (std::fabs(next - zoom) < 0x1p-23f) return;
    const float factor = next / zoom;
    scroll_x = std::max(scroll_x * factor, 0.0f);
    scroll_y = std::max(scroll_y * factor, 0.0f);
    zoom = next;
}

void GridState::zoom_reset() {
    zoom_to(1.0f);
}

void GridState::zoom_in() {
    zoom_to(zoom * 1.1f);
}

void GridState::zoom_out() {
    zoom_to(zoom / 1.1f);
}

}  // namespace app::grid
