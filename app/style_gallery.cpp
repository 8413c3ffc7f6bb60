#include "app/style_gallery.hpp"

#include <string_view>

namespace app::style_gallery {

namespace {

void add_group(std::vector<Row>& out, std::string_view title,
               const std::vector<std::string>& names) {
    if (names.empty()) return;
    out.push_back(Row{Row::Header{std::string(title)}});
    for (size_t i = 0; i < names.size(); i += kTilesPerRow) {
        const size_t end = std::min(names.size(), i + kTilesPerRow);
        out.push_back(Row{std::vector<std::string>(names.begin() + static_cast<ptrdiff_t>(i),
                                                   names.begin() + static_cast<ptrdiff_t>(end))});
    }
}

}  // namespace

std::vector<Row> rows(const std::map<std::string, sheet_model::style::CellStyle>& styles) {
    std::vector<Row> out;
    for (const auto& group : sheet_model::style::BUILTIN_GROUPS) {
        std::vector<std::string> names;
        for (const std::string_view member : group.members) {
            if (styles.contains(std::string(member))) names.emplace_back(member);
        }
        add_group(out, group.name, names);
    }
    std::vector<std::string> custom;
    for (const auto& [name, style] : styles) {
        if (!sheet_model::style::builtin_group_of(name)) custom.push_back(name);
    }
    add_group(out, "Custom", custom);
    return out;
}

}  // namespace app::style_gallery
