// The printed sizes along one axis of a sheet (its columns or its rows),
// shared by pagination and page rendering. Sizes are served in runs of
// equal items, walked in step with the sheet's stored sizes and hidden
// sets, so a sheet a million rows tall costs what it stores, not what it
// spans.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "sheet-model/sheet_model.hpp"

namespace app::print::detail {

class Axis {
  public:
    [[nodiscard]] static Axis columns(const sheet_model::Sheet& sheet);
    [[nodiscard]] static Axis rows(const sheet_model::Sheet& sheet);

    // Item i's size in points, before any scale; 0 when hidden.
    [[nodiscard]] float size(uint32_t i) const;

    // Calls fn(first, count, size) for consecutive runs of equal-sized
    // items covering [first, end), in order.
    template <class F>
    void runs(uint32_t first, uint32_t end, F&& fn) const {
        auto stored = stored_->lower_bound(first);
        auto hidden = hidden_->lower_bound(first);
        auto filtered = filtered_ ? filtered_->lower_bound(first) : std::set<uint32_t>::iterator{};
        uint32_t i = first;
        while (i < end) {
            uint32_t next = end;
            if (stored != stored_->end() && stored->first < next) next = stored->first;
            if (hidden != hidden_->end() && *hidden < next) next = *hidden;
            if (filtered_ && filtered != filtered_->end() && *filtered < next) next = *filtered;
            if (next > i) {
                fn(i, next - i, default_pt_);
                i = next;
                continue;
            }
            // i has an entry of its own in one of the sets.
            fn(i, 1u, size(i));
            if (stored != stored_->end() && stored->first == i) ++stored;
            if (hidden != hidden_->end() && *hidden == i) ++hidden;
            if (filtered_ && filtered != filtered_->end() && *filtered == i) ++filtered;
            ++i;
        }
    }

    // The nearest item before i, or at or after i, that prints (its size is
    // above 0); none when there is none. The search steps only over items
    // the sheet stores something for, unless the default size itself does
    // not print, where it looks only at the stored sizes.
    [[nodiscard]] std::optional<uint32_t> shown_before(uint32_t i) const;
    [[nodiscard]] std::optional<uint32_t> shown_from(uint32_t i) const;

  private:
    Axis(const std::map<uint32_t, float>& stored, const std::set<uint32_t>& hidden,
         const std::set<uint32_t>* filtered, float default_size, bool in_characters);

    [[nodiscard]] float to_points(float stored) const;
    [[nodiscard]] bool is_hidden(uint32_t i) const;

    const std::map<uint32_t, float>* stored_;
    const std::set<uint32_t>* hidden_;
    const std::set<uint32_t>* filtered_;  // rows only: hidden by a table filter
    bool in_characters_;                  // columns store widths in characters
    float default_pt_;
};

}  // namespace app::print::detail
