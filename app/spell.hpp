// Spell checking of cell texts against a built-in English word list. The
// grid's cell renderer asks for the misspelled words of every text it draws
// while spell checking is on, so a check of a short text costs well under a
// microsecond and allocates nothing unless a word is misspelled. Nothing is
// ever added to the list and no suggestions are made.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace app::spell {

// A misspelled word: byte offsets into the text, end exclusive.
struct WordRange {
    size_t start = 0;
    size_t end = 0;
    friend bool operator==(const WordRange&, const WordRange&) = default;
};

// The misspelled words of a text, in text order. A word is a run of letters
// (ASCII, or any script's) and apostrophes starting with a letter; its range
// includes trailing apostrophes. Never flagged: words of fewer than two
// letters, words with a letter outside a to z, and words in capitals only
// (abbreviations). A word is correct when its lower-case form is listed, is
// a common contraction (don't, we'll), or is a listed word followed by 's.
[[nodiscard]] std::vector<WordRange> misspelled_ranges(std::string_view text);

namespace dictionary {

// The embedded list: lower-case words of a to z, one per line, each line
// ended by a line feed, in byte order. Generated at build time from the
// system's English word list, its capitalised words (names, months, titles)
// lower-cased with the rest.
extern const std::string_view WORD_LIST;

// The list's words, looked up in the embedded text itself (it is sorted), so
// nothing is built at start-up or on the first lookup.
struct WordSet {
    [[nodiscard]] bool contains(std::string_view word) const;
    [[nodiscard]] size_t size() const;
};
inline constexpr WordSet DICT{};

}  // namespace dictionary

}  // namespace app::spell
