// The Format Cells dialog's state: the number-format category the user is
// choosing in and every choice of every category, so that switching between
// categories loses nothing. The state maps to one number format, which the
// dialog applies to the selection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sheet-model/format.hpp"
#include "ui-core/ui_core.hpp"

namespace app::format_cells {

// The categories in list order.
enum class Category : uint8_t {
    General = 0,
    Number = 1,
    Currency = 2,
    Accounting = 3,
    Date = 4,
    Time = 5,
    Percentage = 6,
    Scientific = 7,
    Fraction = 8,
    Text = 9,
    Custom = 10,
};

inline constexpr std::array<std::string_view, 11> kCategoryLabels = {
    "General",    "Number",     "Currency", "Accounting", "Date",  "Time",
    "Percentage", "Scientific", "Fraction", "Text",       "Custom"};

// A row of the date or time list: the sample it shows and its format code.
struct Preset {
    std::string_view label;
    std::string_view code;
};

inline constexpr std::array<Preset, 7> kDatePresets = {{
    {"3/14/2012", "m/d/yyyy"},
    {"March 14, 2012", "mmmm d, yyyy"},
    {"Wed, Mar 14, 2012", "ddd, mmm d, yyyy"},
    {"14-Mar", "d-mmm"},
    {"14-Mar-2012", "d-mmm-yyyy"},
    {"Mar-12", "mmm-yy"},
    {"2012-03-14", "yyyy-mm-dd"},
}};

inline constexpr std::array<Preset, 6> kTimePresets = {{
    {"1:30 PM", "h:mm AM/PM"},
    {"1:30:55 PM", "h:mm:ss AM/PM"},
    {"13:30", "h:mm"},
    {"13:30:55", "h:mm:ss"},
    {"30:55.0", "mm:ss.0"},
    {"37:30:55 elapsed", "[h]:mm:ss"},
}};

// The codes offered under Custom.
inline constexpr std::array<std::string_view, 6> kCustomPresets = {
    "#,##0.00", "#,##0.00;[Red](#,##0.00)", "0.00%", "$#,##0.00", "yyyy-mm-dd", "0.00E+00"};

// A sample the dialog shows when the active cell holds no number.
inline constexpr double kDefaultSample = 1234.567;

struct FormatCells {
    std::string custom_code;  // edited in the Custom category
    size_t date_preset = 0;   // row of kDatePresets
    size_t time_preset = 1;   // row of kTimePresets
    double sample = kDefaultSample;
    bool thousands = true;  // of the Number category
    Category category = Category::General;
    uint8_t decimals = 2;  // Number, Currency, Accounting, Percentage, Scientific
    uint8_t fraction_digits = 1;

    // The dialog opened on a cell of this format, showing `sample`: the
    // format's category with its settings, every other setting at its
    // default, and the format's code as the custom code.
    FormatCells(const sheet_model::format::NumberFormat& format, double sample);

    // The number format the state stands for.
    [[nodiscard]] sheet_model::format::NumberFormat current_format() const;
};

// What one frame of the dialog ends in: still open, cancelled, or a number
// format to apply to the selection.
struct StillOpen {
    friend bool operator==(const StillOpen&, const StillOpen&) = default;
};
struct Cancel {
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Apply {
    sheet_model::format::NumberFormat format;
    friend bool operator==(const Apply&, const Apply&) = default;
};
using Result = std::variant<StillOpen, Cancel, Apply>;

// The sample line's text for the state's format and sample value, with the
// colour its code picks (absent when the code picks none). Dates and times
// show a sample below 1 as a time on 1 January 2025, so that the date part
// is not the empty day 0.
struct Sample {
    std::string text;
    std::optional<sheet_model::format::Rgb> colour;
};
[[nodiscard]] Sample sample_text(const FormatCells& state);

// The dialog centred in the window over a scrim, for one frame. Typing
// always edits the custom code (switching to Custom first); Escape, Cancel
// or a press outside cancel, Enter or Apply apply the current format.
[[nodiscard]] Result show(ui_core::Context& ctx, FormatCells& state);

// A list of preset rows over `area`, as many as fit whole; a click selects
// its row. Each row shows the preset's label.
void choice_list(ui_core::Context& ctx, ui_core::Rect area, std::span<const Preset> rows,
                 size_t& selected);

// "Decimal places" with minus and plus buttons around the state's decimals
// (0 to 10), at the top-left of `area`.
void decimals_stepper(ui_core::Context& ctx, FormatCells& state, ui_core::Rect area);

}  // namespace app::format_cells
