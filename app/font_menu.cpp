#include "app/font_menu.hpp"

#include <algorithm>
#include <unordered_set>

#include "sheet-model/unicode.hpp"

namespace app::font_menu {

std::vector<std::string> family_list(const std::vector<std::string>& installed) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string_view name) {
        if (seen.contains(name)) return;
        out.emplace_back(name);
        seen.insert(out.back());
    };
    // `seen` views strings that move when `out` grows; reserving first keeps
    // them in place.
    out.reserve(4 + installed.size());
    for (const std::string_view name : {kDefaultFamily, std::string_view("Sans-Serif"),
                                        std::string_view("Serif"), std::string_view("Monospace")}) {
        add(name);
    }
    for (const std::string& name : installed) add(name);
    return out;
}

std::vector<size_t> matches(const std::vector<std::string>& families, std::string_view filter) {
    const std::string needle = sheet_model::unicode::to_lower(filter);
    std::vector<size_t> out;
    for (size_t i = 0; i < families.size(); ++i) {
        if (needle.empty() ||
            sheet_model::unicode::to_lower(families[i]).find(needle) != std::string::npos) {
            out.push_back(i);
        }
    }
    return out;
}

}  // namespace app::font_menu
