#include "formula/rename.hpp"

#include <utility>
#include <vector>

#include "formula/lexer.hpp"
#include "formula/offset.hpp"
#include "formula/pycell.hpp"

namespace formula::rename {

namespace {

// Bytes of an unquoted sheet name as formulas written here and by other
// programs spell it.
bool word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string rename_sheets(std::string_view s, const Renamer& rename) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    bool external = false;  // the last section named another workbook
    // A word of name bytes starting at `at`; its end.
    const auto word_end = [&](size_t at) {
        while (at < s.size() && word_byte(s[at])) ++at;
        return at;
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '[' || c == '{') {
            const size_t end = lexer::section_end(s, i);
            out.append(s.substr(i, end - i));
            external = c == '[';
            i = end;
            continue;
        }
        // A sheet qualifier: a quoted name or a word, then "!"; a span of
        // sheets ("First:Last!", "'First:Last'!") names two.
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
            end = word_end(i);
            if (end + 1 < s.size() && s[end] == ':' && word_byte(s[end + 1])) {
                const size_t last = word_end(end + 1);
                if (last < s.size() && s[last] == '!') end = last;
            }
            name.assign(s.substr(i, end - i));
        } else {
            out += c;
            external = false;
            ++i;
            continue;
        }
        // "#REF!" and its like are error values, not sheets.
        const bool qualifier = end < s.size() && s[end] == '!' && (i == 0 || s[i - 1] != '#');
        std::optional<std::string> renamed;
        if (qualifier && !external) {
            // Sheet names hold no ":", so one inside a qualifier separates a
            // span's two ends, unless the renamer knows the whole (a file
            // may name a sheet against the rule, and it is renamed then).
            renamed = rename(name);
            const size_t colon = name.find(':');
            if (!renamed && colon != std::string::npos) {
                const std::string_view first = std::string_view(name).substr(0, colon);
                const std::string_view last = std::string_view(name).substr(colon + 1);
                auto new_first = rename(first);
                auto new_last = rename(last);
                if (new_first || new_last) {
                    renamed = new_first.value_or(std::string(first)) + ":" +
                              new_last.value_or(std::string(last));
                }
            }
        }
        if (renamed) {
            out += offset::sheet_qualifier(*renamed);
            i = end + 1;
        } else {
            out.append(s.substr(i, end - i));
            i = end;
        }
        external = false;
    }
    return out;
}

size_t rename_in_workbook(sheet_model::Workbook& workbook, const Renamer& rename) {
    size_t changed = 0;
    for (sheet_model::Sheet& sheet : workbook.sheets) {
        std::vector<sheet_model::Coord> at;
        std::vector<std::string> rewritten;
        for (const auto& [c, cell] : sheet.cells) {
            if (!cell.value.is_formula()) continue;
            const std::string& source = cell.value.formula_source();
            if (source.find('!') == std::string::npos || pycell::py_prefix(source)) continue;
            std::string text = rename_sheets(source, rename);
            if (text == source) continue;
            at.push_back(c);
            rewritten.push_back(std::move(text));
        }
        size_t next = 0;
        sheet.cells.update_sorted(
            at, [](sheet_model::Coord) {},
            [](sheet_model::Coord, const sheet_model::Cell&) { return true; },
            [&](sheet_model::Coord, sheet_model::Cell& cell) {
                std::string text = std::move(rewritten[next++]);
                sheet_model::CellValue result = cell.value.last_result();
                if (const auto extent = cell.value.array_extent()) {
                    cell.value = sheet_model::CellValue::array_formula(
                        std::move(text), extent->first, extent->second, std::move(result));
                } else {
                    cell.value =
                        sheet_model::CellValue::formula(std::move(text), std::move(result));
                }
            });
        changed += at.size();
    }
    return changed;
}

}  // namespace formula::rename
