#include "app/spell.hpp"

#include <gtest/gtest.h>

#include <string>

namespace app::spell {
namespace {

// The flagged words of a text, joined by "|", so a case reads as its words.
std::string flagged(std::string_view text) {
    std::string out;
    for (const auto& r : misspelled_ranges(text)) {
        if (!out.empty()) out += '|';
        out += text.substr(r.start, r.end - r.start);
    }
    return out;
}

TEST(MisspelledRanges, FlagsOnlyUnknownWords) {
    struct Case {
        std::string_view text;
        std::string_view flagged;
    };
    const Case cases[] = {
        {"", ""},
        {"12, 34.5 -- (!?)", ""},
        {"the quick brown fox", ""},
        {"Hello hello HeLLo", ""},
        {"hello qwzx world", "qwzx"},
        // Single letters never count; capitals only are abbreviations.
        {"a I x", ""},
        {"NASA NATO'S QWZX", ""},
        {"Qwzx", "Qwzx"},
        // Words with letters outside a to z are never flagged, and end at the
        // first character that is neither a letter nor an apostrophe.
        {"caf\xC3\xA9 na\xC3\xAFve qwzx\xC3\xA9", ""},
        {"\xD0\xBC\xD0\xB8\xD1\x80 qwzx", "qwzx"},
        // Contractions, possessives and quotes.
        {"don't Don't DON'T we'll o'clock", ""},
        {"cat's dog's", ""},
        {"qwzx's", "qwzx's"},
        {"'qwzx'", "qwzx'"},
        {"'hello'", ""},
        {"rock'n'roll", "rock'n'roll"},
        // Digits end a word.
        {"abc123def", "abc"},
        {"qwzx1qwzy", "qwzx|qwzy"},
        // Words the system's list holds only capitalised, in any case.
        {"January February April September Monday London Mr", ""},
        {"london mr monday Mr's London's", ""},
        // Misspelt, and abbreviations (listed in capitals) in lower case.
        {"Londn Janury nasa", "Londn|Janury|nasa"},
    };
    for (const auto& c : cases) EXPECT_EQ(flagged(c.text), c.flagged) << c.text;
}

TEST(MisspelledRanges, RangesAreByteOffsets) {
    // "café qwzx": the é takes two bytes, so the second word starts at 6.
    EXPECT_EQ(misspelled_ranges("caf\xC3\xA9 qwzx"), (std::vector<WordRange>{{6, 10}}));
    EXPECT_EQ(misspelled_ranges("'qwzx' fine"), (std::vector<WordRange>{{1, 6}}));
    EXPECT_EQ(misspelled_ranges("x qwzx's"), (std::vector<WordRange>{{2, 8}}));
}

TEST(MisspelledRanges, VeryLongWordsAreFlaggedWithoutALookup) {
    const std::string word(300, 'q');
    EXPECT_EQ(misspelled_ranges(word), (std::vector<WordRange>{{0, 300}}));
    EXPECT_EQ(flagged(std::string(46, 'a') + "'s"), std::string(46, 'a') + "'s");
}

TEST(Dictionary, HoldsTheListsWordsOnly) {
    using dictionary::DICT;
    EXPECT_GT(DICT.size(), 100'000u);
    for (std::string_view w : {"a", "hello", "zymurgy", "january", "london", "mr"})
        EXPECT_TRUE(DICT.contains(w)) << w;
    for (std::string_view w : {"", "Hello", "don't", "qwzx", "hello\n", "aaaaaaaa", "zzzzzzzzzz"})
        EXPECT_FALSE(DICT.contains(w)) << w;
    // The list's form: lower-case a to z, one word a line, in byte order.
    const std::string_view list = dictionary::WORD_LIST;
    ASSERT_TRUE(list.ends_with('\n'));
    std::string_view previous;
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find('\n', start);
        const std::string_view word = list.substr(start, end - start);
        ASSERT_TRUE(word.size() >= 1 && word.size() <= 45) << word;
        for (char ch : word) ASSERT_TRUE(ch >= 'a' && ch <= 'z') << word;
        ASSERT_LT(previous, word);
        ASSERT_TRUE(DICT.contains(word)) << word;  // the first and last included
        previous = word;
        start = end + 1;
    }
}

}  // namespace
}  // namespace app::spell
