/*
 * Builds the sorted name lists offered while typing and puts a chosen name into the text. Both
 * catalogue builders push entries in order of precedence and end with sort_dedup, whose stable
 * sort makes that order decide which duplicate survives. For a completion, prefix_at yields a
 * start offset and a prefix, matches turns the prefix into indices, and accept takes the offset
 * with the chosen entry. Nothing is kept between calls, so an index belongs to the catalogue it
 * came from and an offset to the text it was found in.
 */
#include "app/complete.hpp"

#include <algorithm>
#include <array>

#include "app/syntax.hpp"
#include "sheet-model/unicode.hpp"

namespace app::complete {

namespace {

namespace unicode = sheet_model::unicode;

// Holds views, not copies, so the text behind them must outlive it; function_entry copies the text
// into owned strings.
struct Builtin {
    std::string_view name;
    std::string_view signature;
    std::string_view description;
};

// The order of rows is free because catalog sorts them. The size is not: an eighteenth row fails
// to compile until it is raised, and a size above the number of rows would add entries with empty
// names.
constexpr std::array<Builtin, 17> kFormulaFunctions{{
    {"SUM", "(number1, ...)", "Adds its arguments"},
    {"AVERAGE", "(number1, ...)", "Arithmetic mean of its arguments"},
    {"MIN", "(number1, ...)", "Smallest of its arguments"},
    {"MAX", "(number1, ...)", "Largest of its arguments"},
    {"COUNT", "(value1, ...)", "Counts the numeric values"},
    {"COUNTA", "(value1, ...)", "Counts the non-empty values"},
    {"IF", "(condition, then, else)", "Chooses between two values"},
    {"AND", "(logical1, ...)", "TRUE when every argument is true"},
    {"OR", "(logical1, ...)", "TRUE when any argument is true"},
    {"NOT", "(logical)", "Reverses a logical value"},
    {"ABS", "(number)", "Absolute value"},
    {"SQRT", "(number)", "Square root"},
    {"INT", "(number)", "Rounds down to an integer"},
    {"ROUND", "(number, digits)", "Rounds to a number of digits"},
    {"MOD", "(number, divisor)", "Remainder after division"},
    {"POWER", "(number, power)", "Raises a number to a power"},
    {"SUBTOTAL", "(function_num, range, ...)",
     "Aggregates skipping hidden rows: 9=SUM 1=AVERAGE 2=COUNT 3=COUNTA 4=MAX 5=MIN; +100 also "
     "skips manually hidden rows"},
}};

// Signatures and descriptions of the script built-ins, in the order of
// syntax::kBuiltins.
constexpr std::array<std::pair<std::string_view, std::string_view>, syntax::kBuiltins.size()>
    kPythonFunctions{{
        {"(x)", "Absolute value"},
        {"(x)", "Truthiness as True/False"},
        {"(x)", "Convert to a float"},
        {"(x)", "Convert to an integer"},
        {"(s)", "Length of a string or list"},
        {"(a, b, ...)", "Largest argument"},
        {"(a, b, ...)", "Smallest argument"},
        {"(x)", "Accepted, but a sheet has nowhere to print"},
        {"(stop) / (start, stop[, step])", "Sequence of integers"},
        {"(x[, digits])", "Round to a number of digits"},
        {"(x)", "Convert to a string"},
        {"(iterable)", "Sum of a list"},
    }};

// The separator between a signature and its description: two blanks, an em
// dash, two blanks.
constexpr std::string_view kDash = "  \u2014  ";

// Every entry made here opens a parenthesis. The detail leaves out the name, so ABS gets
// "(number)", the dash and "Absolute value".
FnEntry function_entry(const Builtin& b) {
    return {std::string(b.name),
            std::string(b.signature) + std::string(kDash) + std::string(b.description), true,
            false};
}

// Looks at single bytes. The bytes of a non-ASCII UTF-8 character are all 0x80 or above and fail
// every range, so prefix_at stops at an accented letter.
bool is_ident_byte(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
}

}  // namespace

// The order of the pushes is the precedence: built-ins, PY and py, script functions, named ranges.
// Names must match byte for byte to count as repeats, so a range called Sum would stay beside the
// built-in SUM.
std::vector<FnEntry> catalog(const std::vector<std::string>& script_functions,
                             const std::vector<NamedRangeText>& named_ranges) {
    std::vector<FnEntry> out;
    // The 2 stands for PY and py. The sum is an upper bound, since repeats are dropped at the end.
    out.reserve(kFormulaFunctions.size() + 2 + script_functions.size() + named_ranges.size());
    for (const auto& b : kFormulaFunctions) out.push_back(function_entry(b));
    out.push_back({"PY",
                   "(\"expr\", cell, ...)" + std::string(kDash) + "Evaluate a Python expression",
                   true, false});
    out.push_back(
        {"py", "<expr>" + std::string(kDash) + "Python with inline A1 references", false, true});
    for (const auto& name : script_functions) {
        // Upper-casing before the duplicates are dropped lets a script function sum give way to
        // SUM, and makes total and Total one entry.
        out.push_back(
            {unicode::to_upper(name), std::string(kDash) + "Your Python function", true, false});
    }
    for (const auto& range : named_ranges) {
        out.push_back(
            {range.name, std::string(kDash) + "Named range " + range.range, false, false});
    }
    sort_dedup(out);
    return out;
}

// Names keep their case here. Keywords go in first and set neither flag, so accepting one inserts
// the bare word.
std::vector<FnEntry> python_catalog(const std::vector<std::string>& module_functions) {
    std::vector<FnEntry> out;
    out.reserve(syntax::kKeywords.size() + syntax::kBuiltins.size() + module_functions.size());
    for (auto keyword : syntax::kKeywords) out.push_back({std::string(keyword), "keyword"});
    // Pairs the two tables by index. The array type ties only their lengths together, so a
    // built-in inserted or moved in syntax::kBuiltins needs the same change in kPythonFunctions,
    // or descriptions shift to the wrong names.
    for (size_t i = 0; i < syntax::kBuiltins.size(); ++i) {
        const auto [signature, description] = kPythonFunctions[i];
        out.push_back(function_entry({syntax::kBuiltins[i], signature, description}));
    }
    for (const auto& name : module_functions) {
        out.push_back({name, std::string(kDash) + "Your function", true, false});
    }
    sort_dedup(out);
    return out;
}

// Works line by line on the text alone, without parsing Python, so nested and indented definitions
// count like top-level ones.
std::vector<std::string> python_defs(std::string_view source) {
    std::vector<std::string> names;
    size_t line_start = 0;
    while (line_start < source.size()) {
        size_t line_end = source.find('\n', line_start);
        // A last line without a newline ends at the end of the source; line_start then passes the
        // size and the loop stops.
        if (line_end == std::string_view::npos) line_end = source.size();
        std::string_view line = source.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        size_t pos = 0;
        while (pos < line.size()) {
            // next is a trial position: pos takes it over only once the character proves to be
            // white space, so the break leaves pos on the first other character.
            size_t next = pos;
            if (!unicode::is_white_space(unicode::next_code_point(line, next))) break;
            pos = next;
        }
        line.remove_prefix(pos);
        if (!line.starts_with("def ")) continue;
        line.remove_prefix(4);
        size_t end = 0;
        while (end < line.size()) {
            size_t next = end;
            const char32_t c = unicode::next_code_point(line, next);
            // Letters beyond ASCII count here, unlike in is_ident_byte, and whole code points are
            // read so that a name is never cut inside a character.
            if (c != U'_' && !unicode::is_alphabetic(c) && !unicode::is_numeric(c)) break;
            end = next;
        }
        // Nothing is added when no name follows directly, as in "def (x)" or a def with two blanks
        // after it.
        if (end > 0) names.emplace_back(line.substr(0, end));
    }
    return names;
}

// std::unique keeps the first of each run of equal names, so the sort has to be stable for that to
// be the first one pushed.
void sort_dedup(std::vector<FnEntry>& entries) {
    if (entries.size() < 2) return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FnEntry& a, const FnEntry& b) { return a.name < b.name; });
    auto last = std::unique(entries.begin(), entries.end(),
                            [](const FnEntry& a, const FnEntry& b) { return a.name == b.name; });
    entries.erase(last, entries.end());
}

// Walks back from the caret byte by byte: "=a1+s" with caret 5 stops at the "+" and gives offset 4
// and "s".
std::optional<std::pair<size_t, std::string>> prefix_at(std::string_view text, size_t caret) {
    if (caret == 0 || caret > text.size()) return std::nullopt;
    // A caret inside a character sits before a continuation byte.
    if (caret < text.size() && (static_cast<unsigned char>(text[caret]) & 0xC0) == 0x80)
        return std::nullopt;
    size_t start = caret;
    while (start > 0 && is_ident_byte(text[start - 1])) --start;
    if (start == caret) return std::nullopt;
    // A run such as 12 is a number, not a name. A1 starts with a letter and does pass, so a cell
    // reference is also returned as a prefix.
    if (text[start] >= '0' && text[start] <= '9') return std::nullopt;
    return std::pair{start, std::string(text.substr(start, caret - start))};
}

std::vector<size_t> matches(std::string_view prefix, const std::vector<FnEntry>& catalogue) {
    std::vector<size_t> out;
    if (prefix.empty()) return out;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const std::string_view name = catalogue[i].name;
        // The length test makes both sides of the comparison equally long; a name equal to the
        // whole prefix matches too.
        if (name.size() >= prefix.size() &&
            unicode::ascii_iequal(name.substr(0, prefix.size()), prefix))
            out.push_back(i);
    }
    return out;
}

// "=su+1" with start 1, caret 3 and the entry Sales becomes "=Sales+1" with the caret at 6.
std::pair<std::string, size_t> accept(std::string_view text, size_t start, size_t caret,
                                      const FnEntry& entry) {
    std::string out(text.substr(0, start));
    out += entry.name;
    if (entry.opens_paren) out += '(';
    if (entry.adds_space) out += ' ';
    // Taken before the tail is appended, so the caret lands after the inserted name and its
    // suffix, not at the end of the text.
    const size_t new_caret = out.size();
    out += text.substr(caret);
    return {std::move(out), new_caret};
}

}  // namespace app::complete
