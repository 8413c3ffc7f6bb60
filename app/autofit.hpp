// Measuring by character counts and font sizes: the column width and row
// height that fit a sheet's content, and words wrapped into lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace app {

// ---- measuring (autofit.cpp) ----
// The width in characters that fits the widest display text of a column
// (hidden and filtered rows included): characters x font size / 11, x 1.1
// when bold, measured run by run for rich text that spells the display
// text, plus 1.5, within 2 to 255.
[[nodiscard]] float autofit_col_width(const sheet_model::Sheet& sheet, uint32_t col);
// The height in points that fits the largest font of a row's cells and
// runs (never below 11 points) x 1.33, at least the sheet's default row
// height and at most 409.
[[nodiscard]] float autofit_row_height(const sheet_model::Sheet& sheet, uint32_t row);
// The words of a text (split at Unicode white space) joined by single blanks
// into lines of at most `width` characters; a longer word has a line of its
// own. A text without words gives no lines.
[[nodiscard]] std::vector<std::string> wrap_text(std::string_view text, size_t width);

}  // namespace app
