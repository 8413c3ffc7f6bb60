// What a number shows in a cell too narrow for its display text. A number is
// never cut at either edge, since a cut number reads as a different number:
// under the General format it is shown with as many significant digits as
// fit (rounded, in exponent form once the whole-number digits no longer
// fit); under any other format a text that does not fit becomes '#'
// characters filling the cell. Only the drawn text changes: the stored value,
// the editor's text and saved files keep every digit.
//
// The fitting is pure: widths come from the caller, so it runs without a
// display. The grid measures with the renderer's text engine, at once, in
// the face, size, style and zoom the cell draws its text with, so that the
// first frame (and a screenshot) already decides as later frames do; only
// without a renderer (headless use) does it fall back on
// `estimated_text_width`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app::grid {

// The width, in logical points, of a text as the cell draws it.
using TextWidth = std::function<float(std::string_view)>;

// The text number `x` shows in a text box `width` points wide. `shown` is its
// display text (the General text, or the text its number format made).
// `shown` itself when it fits. Otherwise, for General: the text of x rounded
// to the most significant digits that fit, in fixed form (trailing zeros
// dropped) while rounding leaves the whole-number digits alone, else in
// exponent form such as 1E+20 or -1.4E-07 (the exponent has at least two
// digits); fixed form wins at equal digits. Anything else, and a General
// number that fits in no form: as many '#' as fit, possibly none.
[[nodiscard]] std::string fit_number(double x, std::string shown, bool general, float width,
                                     const TextWidth& measure);

// A generous width of `text` drawn at `size` logical points: per-character
// advances of the widest usual sans-serif faces. An estimate for where no
// text engine is at hand; serif and monospaced faces may be wider.
[[nodiscard]] float estimated_text_width(std::string_view text, float size, bool bold);

}  // namespace app::grid
