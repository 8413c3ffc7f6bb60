#include "app/print/axis.hpp"

#include "app/grid/state.hpp"

namespace app::print::detail {

Axis::Axis(const std::map<uint32_t, float>& stored, const std::set<uint32_t>& hidden,
           const std::set<uint32_t>* filtered, float default_size, bool in_characters)
    : stored_(&stored),
      hidden_(&hidden),
      filtered_(filtered),
      in_characters_(in_characters),
      default_pt_(to_points(default_size)) {}

Axis Axis::columns(const sheet_model::Sheet& sheet) {
    return Axis(sheet.col_widths, sheet.hidden_cols, nullptr, sheet.default_col_width, true);
}

Axis Axis::rows(const sheet_model::Sheet& sheet) {
    return Axis(sheet.row_heights, sheet.hidden_rows, &sheet.filter_hidden_rows.rows(),
                sheet.default_row_height, false);
}

// A width in characters prints as its width on screen at zoom 1, each
// screen point (a pixel at 96 dots an inch) printing as 0.75 points.
float Axis::to_points(float stored) const {
    return in_characters_ ? grid::column_points(stored) * 0.75f : stored;
}

bool Axis::is_hidden(uint32_t i) const {
    return hidden_->contains(i) || (filtered_ && filtered_->contains(i));
}

float Axis::size(uint32_t i) const {
    if (is_hidden(i)) return 0.0f;
    const auto it = stored_->find(i);
    return it == stored_->end() ? default_pt_ : to_points(it->second);
}

std::optional<uint32_t> Axis::shown_before(uint32_t i) const {
    if (!(default_pt_ > 0.0f)) {
        for (auto it = stored_->lower_bound(i); it != stored_->begin();) {
            --it;
            if (!is_hidden(it->first) && to_points(it->second) > 0.0f) return it->first;
        }
        return std::nullopt;
    }
    // Every item without an entry of its own prints, so this steps over
    // stored entries only.
    while (i > 0) {
        --i;
        if (size(i) > 0.0f) return i;
    }
    return std::nullopt;
}

std::optional<uint32_t> Axis::shown_from(uint32_t i) const {
    if (!(default_pt_ > 0.0f)) {
        for (auto it = stored_->lower_bound(i); it != stored_->end(); ++it) {
            if (!is_hidden(it->first) && to_points(it->second) > 0.0f) return it->first;
        }
        return std::nullopt;
    }
    for (; i < UINT32_MAX; ++i) {
        if (size(i) > 0.0f) return i;
    }
    return std::nullopt;
}

}  // namespace app::print::detail
