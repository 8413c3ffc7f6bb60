// Completion for the two editors that offer it: the in-cell formula editor
// and the script-module editor. Each has a catalogue of entries sorted by
// name; completing finds the identifier that ends at the caret, lists the
// entries whose names start with it, and on acceptance replaces it by the
// chosen name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::complete {

// One catalogue entry. At most one of the two flags is set.
struct FnEntry {
    std::string name;          // inserted on acceptance, matched against the prefix
    std::string detail;        // shown beside the name
    bool opens_paren = false;  // accepting appends "("
    bool adds_space = false;   // accepting appends a blank (an expression follows)

    friend bool operator==(const FnEntry&, const FnEntry&) = default;
};

// A named range as the formula catalogue lists it: the name as typed and its
// range in A1 form without sheet or "$" ("B2:B9", or "B2" for one cell).
struct NamedRangeText {
    std::string name;
    std::string range;
};

// The formula catalogue: the built-in functions, "PY" and "py", the script
// functions (listed upper-cased) and the named ranges, sorted and without
// repeated names. A name that is already listed keeps its first entry, so a
// built-in beats a script function and a script function a named range.
[[nodiscard]] std::vector<FnEntry> catalog(const std::vector<std::string>& script_functions,
                                           const std::vector<NamedRangeText>& named_ranges);

// The script catalogue: keywords, built-in functions and the functions the
// edited module defines, sorted and without repeated names.
[[nodiscard]] std::vector<FnEntry> python_catalog(const std::vector<std::string>& module_functions);

// The names of the functions a source defines ("def name" at the start of a
// line after its indentation), in source order, repeats kept.
[[nodiscard]] std::vector<std::string> python_defs(std::string_view source);

// Sorts by name in byte order (stable) and keeps the first of each name.
void sort_dedup(std::vector<FnEntry>& entries);

// The identifier ending at the caret: its start offset and text. Nothing
// when the caret is 0 or inside a character, when no ASCII letter, digit or
// "_" precedes it, or when the run starts with a digit.
[[nodiscard]] std::optional<std::pair<std::size_t, std::string>> prefix_at(std::string_view text,
                                                                           std::size_t caret);

// Positions of the entries whose names start with the prefix, ASCII letters
// compared without case, in catalogue order; nothing for an empty prefix.
[[nodiscard]] std::vector<std::size_t> matches(std::string_view prefix,
                                               const std::vector<FnEntry>& catalogue);

// The text with [start, caret) replaced by the entry's name and its "(" or
// blank, and the caret placed after them. `start` and `caret` are character
// boundaries with start <= caret, as prefix_at gives them.
[[nodiscard]] std::pair<std::string, std::size_t> accept(std::string_view text, std::size_t start,
                                                         std::size_t caret, const FnEntry& entry);

}  // namespace app::complete
