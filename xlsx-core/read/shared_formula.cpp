#include "xlsx-core/read/shared_formula.hpp"

#include <optional>

#include "formula/lexer.hpp"
#include "sheet-model/coord.hpp"

namespace xlsx_core::read::detail {

using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

std::string SharedFormula::moved_to(sheet_model::coord::Coord cell, uint64_t& made) {
    if (!patterned_) {
        patterned_ = true;
        pattern_ = formula::offset::CopyPattern::of(source_);
        if (pattern_) made += pattern_->bytes();
    }
    const int64_t drow = int64_t{cell.row} - anchor_.row;
    const int64_t dcol = int64_t{cell.col} - anchor_.col;
    std::string moved =
        pattern_ ? pattern_->moved(drow, dcol) : move_references(source_, drow, dcol);
    made += moved.size();
    return moved;
}

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Bytes that continue a name, a function name or a reference.
bool is_word_byte(char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '\\' || c == '$' ||
           c == '?' || static_cast<unsigned char>(c) >= 0x80;
}

// One side of a reference as written: an optional "$", then the letters of
// a column and/or the digits of a row.
struct Part {
    bool col_fixed = false, row_fixed = false;
    std::optional<uint32_t> col;  // 0-based
    std::optional<uint32_t> row;  // 0-based
};

// Reads a word as a cell ("$B$7"), a column ("$B") or a row ("7"); nothing
// for any other word.
std::optional<Part> parse_part(std::string_view w) {
    Part p;
    size_t i = 0;
    if (i < w.size() && w[i] == '$') {
        p.col_fixed = true;
        ++i;
    }
    uint64_t col = 0;
    size_t letters = 0;
    while (i < w.size() && is_letter(w[i]) && letters < 4) {
        col = col * 26 + static_cast<uint64_t>((w[i] | 0x20) - 'a' + 1);
        ++i;
        ++letters;
    }
    if (letters > 3 || col > MAX_COLS) return std::nullopt;
    if (letters > 0) {
        p.col = static_cast<uint32_t>(col - 1);
    } else if (p.col_fixed) {
        // "$7": the "$" anchors the row.
        p.col_fixed = false;
        p.row_fixed = true;
    }
    if (i < w.size() && w[i] == '$') {
        if (letters == 0) return std::nullopt;
        p.row_fixed = true;
        ++i;
    }
    uint64_t row = 0;
    size_t digits = 0;
    while (i < w.size() && is_digit(w[i]) && digits < 8) {
        row = row * 10 + static_cast<uint64_t>(w[i] - '0');
        ++i;
        ++digits;
    }
    if (i != w.size() || digits > 7) return std::nullopt;
    if (digits > 0) {
        if (row == 0 || row > MAX_ROWS) return std::nullopt;
        p.row = static_cast<uint32_t>(row - 1);
    } else if (p.row_fixed) {
        return std::nullopt;  // "B$" anchors nothing
    }
    if (!p.col && !p.row) return std::nullopt;
    return p;
}

// Moves a part; false when it leaves the grid.
bool move(Part& p, int64_t drow, int64_t dcol) {
    if (p.col && !p.col_fixed) {
        const int64_t c = int64_t{*p.col} + dcol;
        if (c < 0 || c >= int64_t{MAX_COLS}) return false;
        p.col = static_cast<uint32_t>(c);
    }
    if (p.row && !p.row_fixed) {
        const int64_t r = int64_t{*p.row} + drow;
        if (r < 0 || r >= int64_t{MAX_ROWS}) return false;
        p.row = static_cast<uint32_t>(r);
    }
    return true;
}

void append_part(std::string& out, const Part& p) {
    if (p.col) {
        if (p.col_fixed) out += '$';
        out += sheet_model::coord::col_to_letters(*p.col);
    }
    if (p.row) {
        if (p.row_fixed) out += '$';
        out += std::to_string(*p.row + 1);
    }
}

}  // namespace

std::string move_references(std::string_view s, int64_t drow, int64_t dcol) {
    std::string out;
    out.reserve(s.size() + 8);
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'' || c == '[' || c == '{') {
            const size_t end = formula::lexer::section_end(s, i);
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (!is_word_byte(c)) {
            out += c;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && is_word_byte(s[end])) ++end;
        // A number, exponent included, is never a reference; "1:3" is rows.
        if (is_digit(c) || c == '.') {
            size_t k = i;
            while (k < s.size() && (is_digit(s[k]) || s[k] == '.')) ++k;
            if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
                size_t e = k + 1;
                if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
                if (e < s.size() && is_digit(s[e])) {
                    while (e < s.size() && is_digit(s[e])) ++e;
                    end = e;
                }
            }
        }
        const std::string_view word = s.substr(i, end - i);
        // A function's name, a sheet's before "!" and a table's before "["
        // stay as they are.
        const auto is_name_end = [&](size_t k) {
            return k < s.size() && (s[k] == '(' || s[k] == '!' || s[k] == '[');
        };
        const bool named = is_name_end(end);
        std::optional<Part> first = named ? std::nullopt : parse_part(word);
        if (!first) {
            out.append(word);
            i = end;
            continue;
        }
        // A range: the same kind of part on either side of ":".
        std::optional<Part> second;
        size_t after = end;
        if (end < s.size() && s[end] == ':') {
            size_t k = end + 1;
            while (k < s.size() && is_word_byte(s[k])) ++k;
            second = is_name_end(k) ? std::nullopt : parse_part(s.substr(end + 1, k - end - 1));
            if (second && (second->col.has_value() != first->col.has_value() ||
                           second->row.has_value() != first->row.has_value())) {
                second.reset();
            }
            if (second) after = k;
        }
        // A lone column or row is a name, not a reference ("B", "TRUE").
        if (!second && !(first->col && first->row)) {
            out.append(word);
            i = end;
            continue;
        }
        const bool inside = move(*first, drow, dcol) && (!second || move(*second, drow, dcol));
        if (!inside) {
            out += "#REF!";
        } else {
            append_part(out, *first);
            if (second) {
                out += ':';
                append_part(out, *second);
            }
        }
        i = after;
    }
    return out;
}

}  // namespace xlsx_core::read::detail
