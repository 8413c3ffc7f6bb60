// Named cell styles: a format with a name and the attribute groups it
// applies, and the 47 built-in styles every workbook starts with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet-model/format.hpp"

namespace sheet_model::style {

// Which attribute groups stamping a style sets.
struct StyleApplies {
    bool font = false;
    bool fill = false;
    bool border = false;
    bool number = false;
    bool alignment = false;

    // The groups in which the format sets anything.
    [[nodiscard]] static StyleApplies of(const format::CellFormat& f);
    friend bool operator==(const StyleApplies&, const StyleApplies&) = default;
};

struct CellStyle {
    std::string name;
    format::CellFormat format;  // its own `style` is absent
    std::optional<uint32_t> builtin_id;
    StyleApplies applies;

    // Applies the style's groups to a cell format and records its name
    // ("Normal" records no name).
    void stamp(format::CellFormat& target) const;
    friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

struct BuiltinGroup {
    std::string_view name;
    std::vector<std::string_view> members;
};

// The five gallery groups of built-in styles, in display order.
extern const std::array<BuiltinGroup, 5> BUILTIN_GROUPS;

// A style with the flags StyleApplies::of gives for its format.
[[nodiscard]] CellStyle builtin(std::string_view name, uint32_t id, format::CellFormat f);
// The 47 built-in styles, in gallery order.
[[nodiscard]] std::vector<CellStyle> builtin_styles();
// The gallery group a built-in style name belongs to.
[[nodiscard]] std::optional<std::string_view> builtin_group_of(std::string_view name);

// `base` when no style has that name, else `base`, a blank and the smallest
// number from 2 that no style has.
[[nodiscard]] std::string unique_name(const std::map<std::string, CellStyle>& styles,
                                      std::string_view base);

}  // namespace sheet_model::style
