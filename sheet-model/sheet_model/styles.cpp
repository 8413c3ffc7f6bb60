// The workbook's named cell styles and the cells that follow them: a
// redefined style restamps every cell naming it, a removed one lets go of
// its cells while they keep what it stamped.
#include "sheet-model/sheet_model.hpp"

namespace sheet_model {

namespace {

// Coordinates of the cells whose format names the style, in order.
std::vector<Coord> cells_using(const Sheet& sheet, std::string_view name) {
    std::vector<Coord> out;
    for (const auto& [c, cell] : sheet.cells) {
        if (cell.format->style && *cell.format->style == name) out.push_back(c);
    }
    return out;
}

}  // namespace

const style::CellStyle* Workbook::style(std::string_view name) const {
    const auto it = styles.find(std::string(name));
    return it == styles.end() ? nullptr : &it->second;
}

std::string Workbook::unique_style_name(std::string_view base) const {
    return style::unique_name(styles, base);
}

uint32_t Workbook::set_style(style::CellStyle s) {
    std::string name = s.name;
    styles.insert_or_assign(name, std::move(s));
    return restyle(name);
}

uint32_t Workbook::restyle(std::string_view name) {
    const style::CellStyle* found = style(name);
    if (!found) return 0;
    const style::CellStyle s = *found;
    uint32_t count = 0;
    for (Sheet& sheet : sheets) {
        const auto coords = cells_using(sheet, name);
        count += static_cast<uint32_t>(coords.size());
        for (const Coord c : coords) {
            CellFormat f = sheet.format(c);
            s.stamp(f);
            sheet.set_format(c, std::move(f));
        }
    }
    return count;
}

bool Workbook::remove_style(std::string_view name) {
    const auto it = styles.find(std::string(name));
    if (it == styles.end() || it->second.builtin_id) return false;
    styles.erase(it);
    for (Sheet& sheet : sheets) {
        for (const Coord c : cells_using(sheet, name)) {
            CellFormat f = sheet.format(c);
            f.style.reset();
            sheet.set_format(c, std::move(f));
        }
    }
    return true;
}

std::vector<std::string> Workbook::custom_style_names() const {
    std::vector<std::string> out;
    for (const auto& [name, s] : styles) {
        if (!style::builtin_group_of(name)) out.push_back(name);
    }
    return out;
}

}  // namespace sheet_model
