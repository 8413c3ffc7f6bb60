// Sheet names other programs cannot open (empty, too long, holding a
// character they reserve, or equal to another sheet's name ignoring case)
// made valid and unique, and formulas made to follow the new names. A save
// would otherwise write a sheet another program drops, with its cells.
#include <set>

#include "formula/rename.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"

namespace xlsx_core::read {

namespace {

constexpr size_t MAX_SHEET_NAME = 31;  // characters

bool reserved(char32_t c) {
    return c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']';
}

// The first `limit` characters of `text` (whole UTF-8 sequences).
std::string_view first_chars(std::string_view text, size_t limit) {
    size_t pos = 0;
    for (size_t n = 0; n < limit && pos < text.size(); ++n)
        (void)sheet_model::unicode::next_code_point(text, pos);
    return text.substr(0, pos);
}

// A quote that begins or ends a name becomes "_", as a reserved character does.
std::string without_edge_quotes(std::string name) {
    if (name.starts_with('\'')) name.front() = '_';
    if (name.ends_with('\'')) name.back() = '_';
    return name;
}

size_t char_count(std::string_view text) {
    size_t pos = 0, n = 0;
    while (pos < text.size()) {
        (void)sheet_model::unicode::next_code_point(text, pos);
        ++n;
    }
    return n;
}

}  // namespace

bool valid_sheet_name(std::string_view name) {
    // A leading or trailing quote cannot be told from the quotes around the
    // name in a reference, so other programs refuse it.
    if (name.empty() || name.front() == '\'' || name.back() == '\'') return false;
    size_t pos = 0, n = 0;
    while (pos < name.size()) {
        if (reserved(sheet_model::unicode::next_code_point(name, pos))) return false;
        ++n;
    }
    return n <= MAX_SHEET_NAME;
}

std::vector<std::string> unique_sheet_names(const std::vector<std::string>& names) {
    std::vector<std::string> out(names.size());
    std::set<std::string> taken;  // upper-cased
    std::vector<bool> kept(names.size(), false);
    // Valid names keep their spelling; of names equal but for letter case,
    // the first does.
    for (size_t i = 0; i < names.size(); ++i) {
        if (!valid_sheet_name(names[i])) continue;
        if (!taken.insert(sheet_model::unicode::to_upper(names[i])).second) continue;
        out[i] = names[i];
        kept[i] = true;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (kept[i]) continue;
        std::string base;
        size_t pos = 0;
        while (pos < names[i].size()) {
            const size_t from = pos;
            const char32_t c = sheet_model::unicode::next_code_point(names[i], pos);
            if (reserved(c)) {
                base += '_';
            } else {
                base.append(names[i], from, pos - from);
            }
        }
        if (base.empty()) base = "Sheet" + std::to_string(i + 1);
        base = without_edge_quotes(std::move(base));
        std::string candidate = without_edge_quotes(std::string(first_chars(base, MAX_SHEET_NAME)));
        for (size_t n = 2; !taken.insert(sheet_model::unicode::to_upper(candidate)).second; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            candidate =
                std::string(first_chars(base, MAX_SHEET_NAME - char_count(suffix))) + suffix;
        }
        out[i] = std::move(candidate);
    }
    return out;
}

std::optional<std::string> SheetRenames::lookup(std::string_view name) const {
    if (auto it = exact.find(std::string(name)); it != exact.end()) return it->second;
    if (auto it = folded.find(sheet_model::unicode::to_upper(name)); it != folded.end())
        return it->second;
    return std::nullopt;
}

std::string rename_sheets_in_formula(std::string_view s, const SheetRenames& renames) {
    return formula::rename::rename_sheets(
        s, [&](std::string_view name) { return renames.lookup(name); });
}

}  // namespace xlsx_core::read
