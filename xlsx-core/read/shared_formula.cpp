// A reference scanner over formula text: enough of the formula language to
// find A1 references (cells, whole columns, whole rows) outside string
// literals, quoted sheet names and structured references.
#include "xlsx-core/read/shared_formula.hpp"

#include <algorithm>

#include "sheet-model/coord.hpp"

namespace xlsx_core::read::detail {

namespace {

using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Characters that continue a name, so that a reference cannot start or end
// next to them.
bool is_name_char(char c) {
    return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

struct Part {
    bool anchored = false;
    int64_t value = 0;  // zero-based
    size_t end = 0;     // one past the part's text
};

// "$"? letters (at most three, within XFD) starting at i.
bool column_part(std::string_view s, size_t i, Part& out) {
    out.anchored = i < s.size() && s[i] == '$';
    if (out.anchored) ++i;
    int64_t col = 0;
    size_t n = 0;
    while (i < s.size() && is_alpha(s[i]) && n < 4) {
        col = col * 26 + ((s[i] | 0x20) - 'a' + 1);
        ++i, ++n;
    }
    if (n == 0 || n > 3 || col > MAX_COLS) return false;
    out.value = col - 1;
    out.end = i;
    return true;
}

// "$"? digits (a row number within the grid) starting at i.
bool row_part(std::string_view s, size_t i, Part& out) {
    out.anchored = i < s.size() && s[i] == '$';
    if (out.anchored) ++i;
    int64_t row = 0;
    size_t n = 0;
    while (i < s.size() && is_digit(s[i]) && n < 8) {
        row = row * 10 + (s[i] - '0');
        ++i, ++n;
    }
    if (n == 0 || n > 7 || row == 0 || row > MAX_ROWS) return false;
    out.value = row - 1;
    out.end = i;
    return true;
}

void write_col(const Part& p, int64_t dcol, std::string& out) {
    if (p.anchored) out += '$';
    const int64_t c = p.anchored ? p.value : std::clamp<int64_t>(p.value + dcol, 0, MAX_COLS - 1);
    out += sheet_model::coord::col_to_letters(static_cast<uint32_t>(c));
}

void write_row(const Part& p, int64_t drow, std::string& out) {
    if (p.anchored) out += '$';
    const int64_t r = p.anchored ? p.value : std::clamp<int64_t>(p.value + drow, 0, MAX_ROWS - 1);
    out += std::to_string(r + 1);
}

// A token ending at `end` is a reference only when no name continues it and
// it is not a sheet name or a function name.
bool ends_reference(std::string_view s, size_t end) {
    if (end >= s.size()) return true;
    const char c = s[end];
    return !is_name_char(c) && c != '!' && c != '(';
}

}  // namespace

std::string offset_shared_formula(std::string_view s, int64_t drow, int64_t dcol) {
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            // A string literal or a quoted sheet name, with doubled quotes inside.
            size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(j + 1, s.size());
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {
            // Structured references and external-book indexes stay as written.
            int depth = 0;
            size_t j = i;
            for (; j < s.size(); ++j) {
                if (s[j] == '[') ++depth;
                if (s[j] == ']' && --depth == 0) break;
            }
            j = std::min(j + 1, s.size());
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        const bool at_start = i == 0 || !is_name_char(s[i - 1]);
        if (at_start && (c == '$' || is_alpha(c) || is_digit(c))) {
            Part col, row, col2, row2;
            // A1, $A$1
            if (column_part(s, i, col) && row_part(s, col.end, row) && ends_reference(s, row.end)) {
                write_col(col, dcol, out);
                write_row(row, drow, out);
                i = row.end;
                continue;
            }
            // A:C, $A:$C
            if (column_part(s, i, col) && col.end < s.size() && s[col.end] == ':' &&
                column_part(s, col.end + 1, col2) && ends_reference(s, col2.end)) {
                write_col(col, dcol, out);
                out += ':';
                write_col(col2, dcol, out);
                i = col2.end;
                continue;
            }
            // 1:3, $1:$3
            if (row_part(s, i, row) && row.end < s.size() && s[row.end] == ':' &&
                row_part(s, row.end + 1, row2) && ends_reference(s, row2.end)) {
                write_row(row, drow, out);
                out += ':';
                write_row(row2, drow, out);
                i = row2.end;
                continue;
            }
            // Any other name or number is copied whole.
            size_t j = i;
            while (j < s.size() && (is_name_char(s[j]) || s[j] == '$')) ++j;
            out.append(s.substr(i, j - i));
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace xlsx_core::read::detail
