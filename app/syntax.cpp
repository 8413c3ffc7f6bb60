/*
 * Splits a line into coloured spans in one left-to-right pass. A token's first byte picks the
 * branch, and each branch either moves the index forward or ends the loop, so the scan terminates.
 * Spans cannot overlap, because a token starts no earlier than the previous one stopped.
 */
#include "app/syntax.hpp"

#include <algorithm>

namespace app::syntax {

namespace {

bool is_letter(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::vector<HighlightSpan> highlight(std::string_view line) {
    std::vector<HighlightSpan> spans;
    size_t i = 0;
    while (i < line.size()) {
        const char ch = line[i];
        const size_t start = i;
        if (ch == '"' || ch == '\'') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '\\') {
                    // The clamp matters when the backslash is the last byte: at index 10 of 11,
                    // the end becomes 11, not 12.
                    i = std::min(i + 2, line.size());
                } else if (line[i++] == ch) {
                    // The index has already passed the closing quote, so the span includes it.
                    break;
                }
            }
            spans.push_back({start, i, TokenClass::String});
        } else if (ch == '#') {
            spans.push_back({start, line.size(), TokenClass::Comment});
            break;
        } else if (is_digit(ch)) {
            while (i < line.size() && (is_digit(line[i]) || line[i] == '.' || line[i] == '_')) ++i;
            spans.push_back({start, i, TokenClass::Number});
        } else if (is_letter(ch)) {
            while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]))) ++i;
            // Digits are part of the word, so "print2" is looked up whole and stays plain.
            const std::string_view word = line.substr(start, i - start);
            if (listed(kKeywords, word)) {
                spans.push_back({start, i, TokenClass::Keyword});
            } else if (listed(kBuiltins, word)) {
                spans.push_back({start, i, TokenClass::Builtin});
            }
        } else {
            ++i;
        }
    }
    return spans;
}

}  // namespace app::syntax
