// The printed sizes along one axis of a sheet (its columns or its rows),
// shared by pagination and page rendering. Sizes are served in runs of
// equal items, walked in step with the sheet's runs of stored sizes and
// hidden items, so a sheet a million rows tall costs what it stores, not
// what it spans.
#pragma once

#include <algorithm>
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
    [[nodiscard]] float size(uint32_t i) const { return piece(i).size; }

    // Calls fn(first, count, size) for consecutive runs of equal-sized
    // items covering [first, end), in order.
    template <class F>
    void runs(uint32_t first, uint32_t end, F&& fn) const {
        for (uint32_t i = first; i < end;) {
            const Piece p = piece(i);
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(p.end, end) - i);
            fn(i, count, p.size);
            i += count;
        }
    }

    // The nearest item before i, or at or after i, that prints (its size is
    // above 0); none when there is none. The search steps over runs of
    // items of one size, not item by item.
    [[nodiscard]] std::optional<uint32_t> shown_before(uint32_t i) const;
    [[nodiscard]] std::optional<uint32_t> shown_from(uint32_t i) const;

  private:
    Axis(const sheet_model::RowRuns<float>* row_heights, const sheet_model::RowMarks* hidden_rows,
         const std::map<uint32_t, float>* col_widths, const std::set<uint32_t>* hidden_cols,
         const std::set<uint32_t>* filtered, float default_size, bool in_characters);

    // The items around i of one size: the first of them, one past the last
    // (2^32 past everything stored) and their size.
    struct Piece {
        uint32_t first = 0;
        uint64_t end = 0;
        float size = 0.0f;
    };
    [[nodiscard]] Piece piece(uint32_t i) const;
    [[nodiscard]] float to_points(float stored) const;

    // Rows keep their sizes and hidden marks as runs, columns one by one.
    const sheet_model::RowRuns<float>* row_heights_;
    const sheet_model::RowMarks* hidden_rows_;
    const std::map<uint32_t, float>* col_widths_;
    const std::set<uint32_t>* hidden_cols_;
    const std::set<uint32_t>* filtered_;  // rows only: hidden by a table filter
    bool in_characters_;                  // columns store widths in characters
    float default_pt_;
};

}  // namespace app::print::detail
