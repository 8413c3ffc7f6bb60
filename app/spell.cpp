#include "app/spell.hpp"

#include <algorithm>
#include <array>

#include "sheet-model/unicode.hpp"

namespace app::spell {

namespace dictionary {
namespace {

// The line of the list that holds byte `at`: from the start of that line to
// its line feed (which every line has).
std::string_view line_at(size_t at) {
    const size_t start = at == 0 ? 0 : WORD_LIST.rfind('\n', at - 1) + 1;
    return WORD_LIST.substr(start, WORD_LIST.find('\n', start) - start);
}

}  // namespace

// A binary search over the bytes of the list: each probe lands in some line,
// which is compared whole, and the search goes on in the bytes before its
// start or after its end. About twenty probes for the large list, and nothing
// to build first (a hash set of its words took longer to build than the first
// frame takes to draw).
bool WordSet::contains(std::string_view word) const {
    size_t lo = 0;
    size_t hi = WORD_LIST.size();
    while (lo < hi) {
        const std::string_view line = line_at(lo + (hi - lo) / 2);
        // lo and hi are line starts, so the probe's line lies between them.
        const size_t start = static_cast<size_t>(line.data() - WORD_LIST.data());
        const auto order = word <=> line;
        if (order == 0) return true;
        if (order < 0) {
            hi = start;
        } else {
            lo = start + line.size() + 1;
        }
    }
    return false;
}

size_t WordSet::size() const {
    return static_cast<size_t>(std::ranges::count(WORD_LIST, '\n'));
}

}  // namespace dictionary

namespace {

// Accepted besides the list, which holds no apostrophes. Sorted for the search.
constexpr auto kContractions = [] {
    std::array<std::string_view, 54> words = {
        "don't",   "doesn't", "didn't",  "can't",   "couldn't", "won't",  "wouldn't", "shouldn't",
        "mustn't", "isn't",   "aren't",  "wasn't",  "weren't",  "hasn't", "haven't",  "hadn't",
        "it's",    "i'm",     "you're",  "we're",   "they're",  "i've",   "you've",   "we've",
        "they've", "i'll",    "you'll",  "we'll",   "they'll",  "he'll",  "she'll",   "it'll",
        "i'd",     "you'd",   "we'd",    "they'd",  "he'd",     "she'd",  "that's",   "there's",
        "here's",  "what's",  "who's",   "where's", "when's",   "why's",  "how's",    "let's",
        "ain't",   "y'all",   "o'clock", "ma'am",   "he's",     "she's"};
    std::ranges::sort(words);
    return words;
}();

// No listed word is longer than 45 letters, so a longer core (a possessive
// adds two characters) cannot be correct and needs no lower-cased copy.
constexpr size_t kLongestChecked = 47;

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decodes the character at `pos` (advancing it) and tells whether it is a
// letter; plain ASCII never reaches the Unicode tables.
bool letter_at(std::string_view text, size_t& pos, char32_t& c) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        c = byte;
        ++pos;
        return is_ascii_letter(c);
    }
    c = sheet_model::unicode::next_code_point(text, pos);
    return sheet_model::unicode::is_alphabetic(c);
}

// Whether a word's core (the word without trailing apostrophes; ASCII
// letters and apostrophes only) is correct.
bool core_is_correct(std::string_view core) {
    if (core.size() > kLongestChecked) return false;
    std::array<char, kLongestChecked> buffer{};
    std::ranges::transform(core, buffer.begin(),
                           [](char c) { return sheet_model::unicode::ascii_lower(c); });
    const std::string_view lower(buffer.data(), core.size());
    if (dictionary::DICT.contains(lower)) return true;
    if (lower.find('\'') == std::string_view::npos) return false;
    if (std::ranges::binary_search(kContractions, lower)) return true;
    return lower.ends_with("'s") && dictionary::DICT.contains(lower.substr(0, lower.size() - 2));
}

}  // namespace

std::vector<WordRange> misspelled_ranges(std::string_view text) {
    std::vector<WordRange> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        char32_t c = 0;
        if (!letter_at(text, pos, c)) continue;
        // The word runs over letters and apostrophes; the core ends after its
        // last letter.
        size_t end = pos;
        size_t core_end = pos;
        size_t letters = 1;
        bool plain = is_ascii_letter(c);
        bool capitals = c >= 'A' && c <= 'Z';
        while (end < text.size()) {
            size_t next = end;
            if (letter_at(text, next, c)) {
                ++letters;
                plain = plain && is_ascii_letter(c);
                capitals = capitals && c >= 'A' && c <= 'Z';
                core_end = next;
            } else if (c != '\'') {
                break;
            }
            end = next;
        }
        pos = end;
        if (letters < 2 || !plain || capitals) continue;
        if (!core_is_correct(text.substr(start, core_end - start))) out.push_back({start, end});
    }
    return out;
}

}  // namespace app::spell
