/*
 * Works out how large a row or column prints, in points, and finds the nearest one that shows.
 * piece() merges stored sizes, hidden marks and filtered rows into a stretch around an index that
 * shares one size, and the two searches hop from stretch to stretch instead of testing each index.
 * An Axis holds pointers into the sheet's containers, so the sheet must outlive it.
 */
#include "app/print/axis.hpp"

#include "app/grid/state.hpp"

namespace app::print::detail {

// piece() picks the row or column containers by row_heights_ alone. default_pt_ comes from
// to_points(), which reads in_characters_, so the class must declare in_characters_ first.
Axis::Axis(const sheet_model::RowRuns<float>* row_heights, const sheet_model::RowMarks* hidden_rows,
           const std::map<uint32_t, float>* col_widths, const std::set<uint32_t>* hidden_cols,
           const std::set<uint32_t>* filtered, float default_size, bool in_characters)
    : row_heights_(row_heights),
      hidden_rows_(hidden_rows),
      col_widths_(col_widths),
      hidden_cols_(hidden_cols),
      filtered_(filtered),
      in_characters_(in_characters),
      default_pt_(to_points(default_size)) {}

Axis Axis::columns(const sheet_model::Sheet& sheet) {
    return Axis(nullptr, nullptr, &sheet.col_widths, &sheet.hidden_cols, nullptr,
                sheet.default_col_width, true);
}

Axis Axis::rows(const sheet_model::Sheet& sheet) {
    return Axis(&sheet.row_heights, &sheet.hidden_rows, nullptr, nullptr,
                &sheet.filter_hidden_rows.rows(), sheet.default_row_height, false);
}

// A width in characters prints as its width on screen at zoom 1, each
// screen point (a pixel at 96 dots an inch) printing as 0.75 points.
float Axis::to_points(float stored) const {
    return in_characters_ ? grid::column_points(stored) * 0.75f : stored;
}

namespace {

// The items around i that one entry of a map or set keyed by item holds
// (i's own entry, or none between two entries): the first of them, one
// past the last, and the entry.
template <class Keyed>
auto around(const Keyed& keyed, uint32_t i) {
    struct Around {
        uint32_t first = 0;
        // 64 bits, since one past the last 32-bit index does not fit in uint32_t.
        uint64_t end = uint64_t{1} << 32;
        typename Keyed::const_iterator entry;
    };
    const auto key = [](const auto& it) {
        if constexpr (requires { it->first; }) {
            return it->first;
        } else {
            return *it;
        }
    };
    Around a{0, uint64_t{1} << 32, keyed.end()};
    const auto next = keyed.lower_bound(i);
    if (next != keyed.end() && key(next) == i) return Around{i, uint64_t{i} + 1, next};
    // With keys 3 and 7, i = 5 gives first 4 and end 7, with entry left at keyed.end().
    if (next != keyed.end()) a.end = key(next);
    if (next != keyed.begin()) a.first = key(std::prev(next)) + 1;
    return a;
}

}  // namespace

Axis::Piece Axis::piece(uint32_t i) const {
    Piece p;
    const float* stored = nullptr;
    bool off = false;
    if (row_heights_) {
        const auto height = row_heights_->stretch(i);
        const auto hidden = hidden_rows_->stretch(i);
        // Only the overlap of the stretches has both one height and one hidden state.
        p = {std::max(height.first, hidden.first), std::min(height.end, hidden.end), 0.0f};
        stored = height.value;
        off = hidden.value != nullptr;
    } else {
        const auto width = around(*col_widths_, i);
        const auto hidden = around(*hidden_cols_, i);
        p = {std::max(width.first, hidden.first), std::min(width.end, hidden.end), 0.0f};
        if (width.entry != col_widths_->end()) stored = &width.entry->second;
        off = hidden.entry != hidden_cols_->end();
    }
    if (filtered_) {
        const auto filtered = around(*filtered_, i);
        p.first = std::max(p.first, filtered.first);
        p.end = std::min(p.end, filtered.end);
        off = off || filtered.entry != filtered_->end();
    }
    // Hidden or filtered items keep size 0 even when they have a stored size.
    if (!off) p.size = stored ? to_points(*stored) : default_pt_;
    return p;
}

// Looks strictly below i. Each piece contains i - 1, so moving to p.first always makes progress.
std::optional<uint32_t> Axis::shown_before(uint32_t i) const {
    while (i > 0) {
        const Piece p = piece(i - 1);
        if (p.size > 0.0f) return i - 1;
        i = p.first;
    }
    return std::nullopt;
}

// Unlike shown_before(), i itself can be the answer. j is 64-bit because p.end can reach 2^32,
// which would wrap to 0 and loop forever.
std::optional<uint32_t> Axis::shown_from(uint32_t i) const {
    for (uint64_t j = i; j < UINT32_MAX;) {
        const Piece p = piece(static_cast<uint32_t>(j));
        if (p.size > 0.0f) return static_cast<uint32_t>(j);
        j = p.end;
    }
    return std::nullopt;
}

}  // namespace app::print::detail
