// Sheet names other programs cannot open (empty, too long, holding a
// character they reserve, or equal to another sheet's name ignoring case)
// made valid and unique, and formulas made to follow the new names. A save
// would otherwise write a sheet another program drops, with its cells.
#include <set>

#include "formula/offset.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/shared_formula.hpp"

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
    if (name.empty()) return false;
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
        std::string candidate(first_chars(base, MAX_SHEET_NAME));
        for (size_t n = 2; !taken.insert(sheet_model::unicode::to_upper(candidate)).second; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            candidate =
                std::string(first_chars(base, MAX_SHEET_NAME - char_count(suffix))) + suffix;
        }
        out[i] = std::move(candidate);
    }
    return out;
}

namespace {

bool word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string rename_sheets_in_formula(std::string_view s, const SheetRenames& renames) {
    std::string out;
    size_t i = 0;
    bool external = false;  // the last section named another workbook
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '[' || c == '{') {
            const size_t end = detail::section_end(s, i);
            out.append(s.substr(i, end - i));
            external = c == '[';
            i = end;
            continue;
        }
        // A sheet qualifier: a quoted name or a word, then "!".
        std::string name;
        size_t end = i;
        if (c == '\'') {
            ++end;
            while (end < s.size()) {
                if (s[end] == '\'') {
                    if (end + 1 < s.size() && s[end + 1] == '\'') {
                        name += '\'';
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                name += s[end++];
            }
        } else if (word_byte(c) && (i == 0 || !word_byte(s[i - 1]))) {
            while (end < s.size() && word_byte(s[end])) ++end;
            name.assign(s.substr(i, end - i));
        } else {
            out += c;
            external = false;
            ++i;
            continue;
        }
        // "#REF!" and its like are error values, not sheets.
        const bool qualifier = end < s.size() && s[end] == '!' && (i == 0 || s[i - 1] != '#');
        const std::string* renamed = nullptr;
        if (qualifier && !external) {
            auto it = renames.exact.find(name);
            if (it != renames.exact.end()) {
                renamed = &it->second;
            } else if (auto folded = renames.folded.find(sheet_model::unicode::to_upper(name));
                       folded != renames.folded.end()) {
                renamed = &folded->second;
            }
        }
        if (renamed) {
            out += formula::offset::sheet_qualifier(*renamed);
            i = end + 1;
        } else {
            out.append(s.substr(i, end - i));
            i = end;
        }
        external = false;
    }
    return out;
}

}  // namespace xlsx_core::read
