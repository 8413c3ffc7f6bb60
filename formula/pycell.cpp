/*
 * Finds the cell references in Python code and puts something else in their place. scan_refs walks
 * the code once from left to right, tries read_cell where an address may start, and returns hits
 * in ascending order without overlap. python_call and rewrite_refs both depend on that order: they
 * copy the text between hits, substitute each hit and finally copy the tail. Hit offsets count
 * from the start of the code, not of the cell's text, so py_prefix has to cut the prefix off
 * first.
 */
#include "formula/pycell.hpp"

#include <unordered_map>

#include "formula/offset.hpp"

namespace formula::pycell {

using parser::Expr;
using reference::CellRef;
using sheet_model::coord::Coord;

namespace {

// Written out instead of using std::isspace, which depends on the locale and must not be given a
// negative char. A vertical tab does not count.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_letter(char c) {
    return is_upper(c) || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_word(char c) {
    return is_letter(c) || is_digit(c) || c == '_';
}

// read_cell accepts no "$", so there is never an anchor to carry over.
CellRef plain(Coord c) {
    return CellRef{c.row, c.col, false, false};
}

}  // namespace

std::optional<size_t> py_prefix(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    // Three characters are needed, "py" and a blank. "py " passes and yields 3, the end of the
    // text, so the code may be empty.
    if (i + 2 >= text.size()) return std::nullopt;
    if ((text[i] != 'p' && text[i] != 'P') || (text[i + 1] != 'y' && text[i + 1] != 'Y') ||
        !is_space(text[i + 2])) {
        return std::nullopt;
    }
    i += 2;
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
}

std::optional<std::pair<Coord, size_t>> read_cell(std::string_view code, size_t p) {
    // Stops after three letters; in ABCD1 the next character is then D, not a digit, and the read
    // fails.
    size_t i = p;
    while (i < code.size() && is_upper(code[i]) && i - p < 3) ++i;
    if (i == p || i == code.size()) return std::nullopt;
    const size_t digits = i;
    while (i < code.size() && is_digit(code[i])) ++i;
    if (i == digits) return std::nullopt;
    // Only the shape is known so far; parse_a1 rejects row 0 and cells beyond the grid.
    const auto c = Coord::parse_a1(code.substr(p, i - p));
    if (!c) return std::nullopt;
    return std::pair{*c, i};
}

std::vector<Hit> scan_refs(std::string_view code) {
    std::vector<Hit> hits;
    size_t p = 0;
    while (p < code.size()) {
        const char c = code[p];
        if (c == '"' || c == '\'') {
            ++p;
            while (p < code.size()) {
                if (code[p] == '\\') {
                    // A backslash takes the next character with it, so \' does not close the
                    // string; min keeps a final backslash from passing the end.
                    p = std::min(p + 2, code.size());
                } else if (code[p++] == c) {
                    break;
                }
            }
            continue;
        }
        if (c == '#') {
            // A comment runs to the end of its line; the next line is code.
            const size_t eol = code.find('\n', p);
            if (eol == std::string_view::npos) break;
            p = eol + 1;
            continue;
        }
        if (is_upper(c)) {
            // "!" and "." keep out Sheet1!A1 and obj.A1.
            const bool starts_word =
                p == 0 || !(is_word(code[p - 1]) || code[p - 1] == '!' || code[p - 1] == '.');
            if (starts_word) {
                if (const auto first = read_cell(code, p)) {
                    auto [a, q] = *first;
                    std::optional<Hit> cand;
                    // If no address follows the colon, as in A1:b2, the first cell counts alone.
                    if (q < code.size() && code[q] == ':') {
                        if (const auto second = read_cell(code, q + 1)) {
                            cand = Hit{parser::Range{std::nullopt, plain(a), plain(second->first)},
                                       p, second->second};
                        }
                    }
                    if (!cand) cand = Hit{parser::Ref{std::nullopt, plain(a)}, p, q};
                    // The reference must also end its word. A1:B2x is dropped whole, not cut back
                    // to A1.
                    if (cand->end == code.size() || !is_word(code[cand->end])) {
                        p = cand->end;
                        hits.push_back(std::move(*cand));
                        continue;
                    }
                }
            }
        }
        if (is_word(c)) {
            while (p < code.size() && is_word(code[p])) ++p;
        } else {
            ++p;
        }
    }
    return hits;
}

Expr python_call(std::string_view code) {
    const std::vector<Hit> hits = scan_refs(code);
    // Each distinct reference text with its index in order of first use.
    std::unordered_map<std::string_view, size_t> distinct;
    std::vector<Expr> args;
    args.reserve(hits.size() + 1);
    // Holds the place of the code, which is complete only after the loop. The reference with index
    // k is thus argument k + 1.
    args.push_back(parser::Str{});
    std::string out;
    size_t from = 0;
    for (const Hit& h : hits) {
        out.append(code.substr(from, h.start - from));
        const std::string_view written = code.substr(h.start, h.end - h.start);
        // distinct.size() is taken before the insertion, so new texts get 0, 1, 2 and so on. A1 +
        // B1 * A1 gives 0, 1, 0 and becomes a + b * a.
        const auto [it, fresh] = distinct.try_emplace(written, distinct.size());
        const size_t index = it->second;
        if (fresh) args.push_back(h.expr);
        // Only 26 letters: later references keep their text in the code
        // while their values are still passed.
        if (index < 26) {
            out += static_cast<char>('a' + index);
        } else {
            out.append(written);
        }
        from = h.end;
    }
    out.append(code.substr(from));
    args.front() = parser::Str{std::move(out)};
    return parser::Func{"PY", std::move(args)};
}

std::optional<std::string> rewrite_refs(std::string_view text,
                                        const std::function<Expr(const Expr&)>& move) {
    const auto start = py_prefix(text);
    if (!start) return std::nullopt;
    const std::string_view code = text.substr(*start);
    std::string out(text.substr(0, *start));
    size_t from = 0;
    // Unlike python_call, this handles every occurrence separately, so move runs again for a
    // repeated reference.
    for (const Hit& h : scan_refs(code)) {
        out.append(code.substr(from, h.start - from));
        const Expr moved = move(h.expr);
        if (moved.is<parser::ErrLit>()) {
            out.append(DEAD_REF_CODE);
        } else {
            out += offset::print_expr(moved, 0);
        }
        from = h.end;
    }
    out.append(code.substr(from));
    return out;
}

}  // namespace formula::pycell
