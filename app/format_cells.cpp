#include "app/format_cells.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace app::format_cells {

namespace {

using NF = sheet_model::format::NumberFormat;

template <size_t N>
size_t row_of(const std::array<Preset, N>& presets, std::string_view code, size_t otherwise) {
    for (size_t i = 0; i < N; ++i) {
        if (presets[i].code == code) return i;
    }
    return otherwise;
}

}  // namespace

FormatCells::FormatCells(const NF& format, double sample_value)
    : custom_code(format.code()), sample(sample_value) {
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, NF::General>) {
                category = Category::General;
            } else if constexpr (std::is_same_v<T, NF::Number>) {
                category = Category::Number;
                thousands = alt.thousands;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Currency>) {
                category = Category::Currency;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Accounting>) {
                category = Category::Accounting;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Percent>) {
                category = Category::Percentage;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Scientific>) {
                category = Category::Scientific;
                decimals = alt.decimals;
            } else if constexpr (std::is_same_v<T, NF::Fraction>) {
                category = Category::Fraction;
                fraction_digits = std::max<uint8_t>(alt.digits, 1);
            } else if constexpr (std::is_same_v<T, NF::ShortDate> ||
                                 std::is_same_v<T, NF::LongDate> ||
                                 std::is_same_v<T, NF::DateTime>) {
                category = Category::Date;
                date_preset = row_of(kDatePresets, custom_code, 0);
            } else if constexpr (std::is_same_v<T, NF::Time>) {
                category = Category::Time;
                time_preset = row_of(kTimePresets, custom_code, 1);
            } else if constexpr (std::is_same_v<T, NF::Text>) {
                category = Category::Text;
            } else {
                category = Category::Custom;
            }
        },
        format.v);
}

NF FormatCells::current_format() const {
    switch (category) {
        case Category::General:
            return NF::General{};
        case Category::Number:
            return NF::Number{thousands, decimals};
        case Category::Currency:
            return NF::Currency{decimals};
        case Category::Accounting:
            return NF::Accounting{decimals};
        case Category::Date:
            return NF::parse_code(
                kDatePresets[std::min(date_preset, kDatePresets.size() - 1)].code);
        case Category::Time:
            return NF::parse_code(
                kTimePresets[std::min(time_preset, kTimePresets.size() - 1)].code);
        case Category::Percentage:
            return NF::Percent{decimals};
        case Category::Scientific:
            return NF::Scientific{decimals};
        case Category::Fraction:
            return NF::Fraction{fraction_digits};
        case Category::Text:
            return NF::Text{};
        case Category::Custom:
            break;
    }
    return NF::parse_code(custom_code);
}

}  // namespace app::format_cells
