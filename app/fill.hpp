// Filling cells from seed cells: whether seeds form a series (an arithmetic
// run of numbers, or one text ending in a number), the values that continue
// one, and Fill Down / Fill Right inside a block of a sheet. The fill-handle
// drag of the grid continues series the same way, one line of seeds at a
// time, and copies seeds that form none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "sheet-model/sheet_model.hpp"

namespace app::fill {

using sheet_model::coord::Coord;
using sheet_model::value::CellValue;

// An arithmetic run of numbers: the first and last seed and the common step.
struct Numbers {
    double first = 0;
    double last = 0;
    double step = 0;
    friend bool operator==(const Numbers&, const Numbers&) = default;
};

// One text made of a prefix and a trailing run of decimal digits.
struct Text {
    std::string prefix;
    int64_t number = 0;
    friend bool operator==(const Text&, const Text&) = default;
};

using Series = std::variant<Numbers, Text>;

// The series the seeds form, or nothing (the caller copies them). Numbers:
// two or more numbers whose differences agree within 1e-9. Text: exactly
// one text ending in ASCII digits that fit in a signed 64-bit number; their
// width and leading zeros are not kept.
[[nodiscard]] std::optional<Series> detect(std::span<const CellValue> seeds);

// The value `k` places (from 1) beyond the seeds: after the last one going
// forward, before the first going backward. Numbers: last + k x step or
// first - k x step, stopping at the last finite value where the run would
// overflow. Text: the prefix and the number plus or minus k as a signed
// decimal, never overflowing ("Item 9223372036854775807" continues with
// "Item 9223372036854775808").
[[nodiscard]] CellValue continue_series(const Series& series, uint32_t k, bool forward);

// Fill Down (down) or Fill Right inside the block from `first` to `last`
// (inclusive corners, first not after last): the first row's cells (or the
// first column's) are the seeds, one per column (or row). A text ending in a
// number counts up; a formula moves its relative references along; any
// other value is copied. Every filled cell ends with that value, the seed's
// format and no rich-text runs; notes stay. The seeds are not changed.
void fill_block(sheet_model::Sheet& sheet, Coord first, Coord last, bool down);

}  // namespace app::fill
