/*
 * Walks formula text once from left to right and turns its cell and range references into coloured
 * spans. scan_references steps over string literals and the insides of names, reads an optional
 * sheet qualifier, then hands the position after it to match_ref, calling it again after a colon
 * for the second corner. Helpers return the offset where reading stopped, and the walk continues
 * from there. No state outlives a call, so colours depend on the given text alone.
 */
#include "app/refs.hpp"

#include <algorithm>
#include <tuple>

namespace app::refs {

namespace {

bool is_letter(char c) {
    // Plain ASCII ranges avoid the locale and the undefined behaviour of std::isalpha on negative
    // char values.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The characters of a sheet name written without quotes, and of the names
// that a reference cannot start inside of.
bool is_name_char(char c) {
    return is_letter(c) || is_digit(c) || c == '.' || c == '_';
}

size_t skip_name(std::string_view text, size_t pos) {
    while (pos < text.size() && is_name_char(text[pos])) ++pos;
    return pos;
}

// The end of the string literal opening at `pos` (after its closing quote,
// or the end of the text); "" inside stands for one quote.
size_t skip_string(std::string_view text, size_t pos) {
    ++pos;
    while (pos < text.size()) {
        if (text[pos] != '"') {
            ++pos;
        } else if (pos + 1 < text.size() && text[pos + 1] == '"') {
            pos += 2;
        } else {
            return pos + 1;
        }
    }
    return pos;
}

struct Qualified {
    std::optional<std::string> sheet;
    size_t coord_start = 0;
};

// At an apostrophe: a quoted sheet name followed by "!". Otherwise nothing,
// and `resume` is where the walk goes on.
std::optional<Qualified> quoted_qualifier(std::string_view text, size_t pos, size_t& resume) {
    std::string name;
    size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] != '\'') {
            name += text[i++];
        } else if (i + 1 < text.size() && text[i + 1] == '\'') {
            // For 'It''s'!A1 the name becomes It's, and the second apostrophe of the pair does not
            // end it.
            name += '\'';
            i += 2;
        } else {
            break;
        }
    }
    // An unclosed quote swallows the rest of the text, so nothing typed after it is matched yet.
    if (i >= text.size()) {
        resume = text.size();
        return std::nullopt;
    }
    if (i + 1 < text.size() && text[i + 1] == '!' && !name.empty())
        return Qualified{std::move(name), i + 2};
    // Resuming after the closing apostrophe keeps the A1 in 'A1'+B2 from counting as a reference.
    resume = i + 1;
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<size_t, Coord>> match_ref(std::string_view text, size_t pos) {
    const size_t n = text.size();
    size_t i = pos;
    if (i < n && text[i] == '$') ++i;
    const size_t letters = i;
    while (i < n && is_letter(text[i])) ++i;
    if (i == letters || i - letters > 3 || i >= n) return std::nullopt;
    // The increment runs only when a "$" is there. In "$B$12+1" read from 0, digits start at 3 and
    // the returned offset is 5.
    if (text[i] == '$' && ++i >= n) return std::nullopt;
    const size_t digits = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == digits) return std::nullopt;
    if (i < n && (text[i] == '(' || text[i] == '_' || is_letter(text[i]))) return std::nullopt;
    // The coordinate parser takes the "$" signs in the places read above.
    const auto coord = Coord::parse_a1(text.substr(pos, i - pos));
    if (!coord) return std::nullopt;
    return std::pair{i, *coord};
}

std::vector<RefSpan> scan_references(std::string_view text) {
    std::vector<RefSpan> out;
    if (!text.starts_with('=')) return out;
    // Positions in `out` of the first span of each distinct reference.
    std::vector<size_t> distinct;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char ch = text[i];
        if (ch == '"') {
            i = skip_string(text, i);
            continue;
        }
        const bool may_start = is_letter(ch) || ch == '$' || ch == '\'';
        // A reference cannot begin in the middle of a name or just after a "$", so the tail of a
        // rejected word is not tried again.
        if (!may_start || (i > 0 && (is_name_char(text[i - 1]) || text[i - 1] == '$'))) {
            ++i;
            continue;
        }
        Qualified q{std::nullopt, i};
        if (ch == '\'') {
            size_t resume = 0;
            auto quoted = quoted_qualifier(text, i, resume);
            if (!quoted) {
                i = resume;
                continue;
            }
            q = std::move(*quoted);
        } else if (const size_t run = skip_name(text, i); run > i && run < n && text[run] == '!') {
            q = Qualified{std::string(text.substr(i, run - i)), run + 1};
        }
        const auto first = match_ref(text, q.coord_start);
        if (!first) {
            // The extra 1 guarantees progress where skip_name stands still, as at the "$" of
            // $ABCD1; the minimum keeps i within the text when it ends at the qualifier, as in
            // "=Sheet1!".
            i = std::min(skip_name(text, q.coord_start) + 1, n);
            continue;
        }
        auto [end, last_corner] = *first;
        if (end < n && text[end] == ':') {
            // While the second corner is missing or invalid, as in "A1:", the span stays the
            // single cell A1 and ends before the colon.
            if (const auto second = match_ref(text, end + 1)) std::tie(end, last_corner) = *second;
        }
        RefSpan span;
        span.sheet = std::move(q.sheet);
        span.start = i;
        span.end = end;
        // Corners may be typed in any order: B1:A3 gives A1 and B3.
        span.top_left = {std::min(first->second.row, last_corner.row),
                         std::min(first->second.col, last_corner.col)};
        span.bottom_right = {std::max(first->second.row, last_corner.row),
                             std::max(first->second.col, last_corner.col)};
        // Sheet names compare exactly, so a difference in case makes a separate reference.
        const auto same = std::ranges::find_if(distinct, [&](size_t d) {
            return out[d].sheet == span.sheet && out[d].top_left == span.top_left &&
                   out[d].bottom_right == span.bottom_right;
        });
        if (same != distinct.end()) {
            span.color = out[*same].color;
        } else {
            span.color = static_cast<uint8_t>(distinct.size() % kColors);
            // Indices stay valid when out reallocates, which pointers to its spans would not.
            distinct.push_back(out.size());
        }
        out.push_back(std::move(span));
        i = end;
    }
    return out;
}

}  // namespace app::refs
