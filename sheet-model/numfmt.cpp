// The front of the number-format engine: splitting a code into sections,
// reading colour and condition tags, choosing the section for a value and
// handing it to the date or number renderer. Parsed codes are cached per
// thread because the grid renders every visible cell every frame.
#include "sheet-model/numfmt.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>

#include "sheet-model/numfmt/program.hpp"
#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace sheet_model::numfmt {

namespace {

using format::Rgb;

struct NamedColour {
    std::string_view name;
    Rgb rgb;
};

// Names are in lower case because colour_tag lowers the tag before comparing.
constexpr std::array<NamedColour, 8> kNamedColours = {{
    {"black", {0x00, 0x00, 0x00}},
    {"white", {0xFF, 0xFF, 0xFF}},
    {"red", {0xFF, 0x00, 0x00}},
    {"green", {0x00, 0x80, 0x00}},
    {"blue", {0x00, 0x00, 0xFF}},
    {"yellow", {0xFF, 0xFF, 0x00}},
    {"magenta", {0xFF, 0x00, 0xFF}},
    {"cyan", {0x00, 0xFF, 0xFF}},
}};

// [Color1] .. [Color12]; every other index is a dark grey.
constexpr std::array<Rgb, 12> kIndexedColours = {{
    {0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0x00, 0x00, 0xFF},
    {0xFF, 0xFF, 0x00},
    {0xFF, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0x80, 0x00, 0x00},
    {0x00, 0x80, 0x00},
    {0x59, 0x59, 0x59},
    {0x00, 0x00, 0x80},
}};
constexpr Rgb kOtherIndexedColour{0x59, 0x59, 0x59};


// Ignores case and outer spaces. It is asked about a whole code and also about a section whose
// tags are removed, so "[Red]General" counts too.
bool is_general_word(std::string_view s) {
    return unicode::ascii_lower(unicode::trim(s)) == "general";
}

// colour-tag -> name | "color" ["+"] digits
std::optional<Rgb> colour_tag(std::string_view content) {
    const std::string lower = unicode::ascii_lower(unicode::trim(content));
    for (const NamedColour& c : kNamedColours) {
        if (lower == c.name) return c.rgb;
    }
    if (!lower.starts_with("color")) return std::nullopt;
    std::string_view rest = unicode::trim(std::string_view(lower).substr(5));
    // One plus at most, then digits only: "Color+3" gives index 3, while "Color-3" and a bare
    // "Color" are no colours.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // An index too large for 32 bits ends here as no colour, and read_section then leaves the tag
    // in the text.
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
    // Tags count from 1 and the array from 0, so [Color3] reads entry 2; 0 and 13 upwards get the
    // grey.
    return n >= 1 && n <= 12 ? kIndexedColours[n - 1] : kOtherIndexedColour;
}

// condition-tag -> ("<=" | ">=" | "<>" | "<" | "=" | ">") number
std::optional<std::pair<Cmp, double>> condition_tag(std::string_view content) {
    const std::string_view t = unicode::trim(content);
    struct Op {
        std::string_view text;
        Cmp cmp;
    };
    // Two-character operators first, so that "<=" is not read as "<".
    static constexpr std::array<Op, 6> kOps = {{{"<=", Cmp::Le},
                                                {">=", Cmp::Ge},
                                                {"<>", Cmp::Ne},
                                                {"<", Cmp::Lt},
                                                {"=", Cmp::Eq},
                                                {">", Cmp::Gt}}};
    for (const Op& op : kOps) {
        if (!t.starts_with(op.text)) continue;
        // Once an operator matches, a bad number rejects the whole tag; shorter operators are not
        // tried on it. "<=100" gives Le and 100.
        const auto bound = value::parse_decimal(unicode::trim(t.substr(op.text.size())));
        if (!bound) return std::nullopt;
        return std::pair{op.cmp, *bound};
    }
    return std::nullopt;
}

// A condition that only negative numbers meet states their sign, so its
// section shows the magnitude, as the second of two plain sections does.
bool states_negative(Cmp cmp, double bound) {
    // Zero is the edge: x < 0 admits only negatives, but x <= 0 admits zero as well, so Le needs a
    // bound below zero.
    return (cmp == Cmp::Lt && bound <= 0) || (cmp == Cmp::Le && bound < 0) ||
           (cmp == Cmp::Eq && bound < 0);
}

bool holds(Cmp cmp, double bound, double x) {
    switch (cmp) {
        case Cmp::Lt:
            return x < bound;
        case Cmp::Le:
            return x <= bound;
        case Cmp::Gt:
            return x > bound;
        case Cmp::Ge:
            return x >= bound;
        case Cmp::Eq:
            return x == bound;
        case Cmp::Ne:
            return !(x == bound);
    }
    return false;
}

// ---- compiled codes and their cache ----

struct CompiledSection {
    // `kind` tells which program is filled; the other stays default-constructed and must not be
    // run.
    enum class Kind : uint8_t { Blank, General, Date, Number };
    Section section;
    Kind kind = Kind::Blank;
    detail::DateProgram date;
    detail::NumberProgram number;
};

// When `general` is set, `sections` is empty, so render has to test the flag before it calls
// choose.
struct CompiledCode {
    bool general = false;  // the whole code is General
    bool any_condition = false;
    std::vector<CompiledSection> sections;
};

CompiledCode compile_code(std::string_view code) {
    CompiledCode c;
    if (unicode::trim(code).empty() || is_general_word(code)) {
        c.general = true;
        return c;
    }
    for (const std::string_view text : format::code_sections(code)) {
        CompiledSection s;
        s.section = read_section(text);
        // One condition anywhere switches the whole code from choice by sign to choice by
        // condition.
        c.any_condition = c.any_condition || s.section.condition.has_value();
        // A view into s.section.text, so it must not be read after `s` is moved into the list.
        const std::string_view body = s.section.text;
        // A condition alone still leaves a section blank, but a colour does not: "[Red]" goes on
        // to the number branch and keeps its colour.
        if (unicode::trim(body).empty() && !s.section.colour) {
            s.kind = CompiledSection::Kind::Blank;
        } else if (is_general_word(body)) {
            s.kind = CompiledSection::Kind::General;
        } else if (is_date_section(body)) {
            s.kind = CompiledSection::Kind::Date;
            s.date = detail::compile_date(body);
        } else {
            s.kind = CompiledSection::Kind::Number;
            s.number = detail::compile_number(body);
        }
        c.sections.push_back(std::move(s));
    }
    return c;
}

// The section for x and whether a minus sign goes in front of it.
std::pair<const CompiledSection*, bool> choose(const CompiledCode& c, double x) {
    // Needs at least one section, as s[0] is read whatever the value.
    const auto& s = c.sections;
    if (c.any_condition) {
        // Sections are chosen by their conditions, not by sign, so a
        // negative number keeps its minus sign unless the condition states it
        // ([<1]0.00 shows -5 as -5.00, [<0]0 as 5).
        const CompiledSection* chosen = &s[0];
        for (const CompiledSection& sec : s) {
            const auto& cond = sec.section.condition;
            // A section without a condition takes whatever reaches it, so those after it are never
            // chosen.
            if (!cond || holds(cond->first, cond->second, x)) {
                chosen = &sec;
                break;
            }
        }
        const auto& cond = chosen->section.condition;
        return {chosen, x < 0 && !(cond && states_negative(cond->first, cond->second))};
    }
    if (s.size() == 1) return {&s[0], x < 0};
    // The second section stands for negatives and gets no sign of its own: "0;(0)" formats -5 from
    // the magnitude 5 inside the brackets. Zero goes to the first.
    if (s.size() == 2) return {&s[x < 0 ? 1 : 0], false};
    if (x > 0) return {&s[0], false};
    if (x < 0) return {&s[1], false};
    // Reached by zero, and by NaN, which fails both tests above. A fourth section is never picked
    // by sign.
    return {&s[2], false};
}

std::pair<std::string, std::optional<Rgb>> render(const CompiledCode& c, double x) {
    if (c.general) return {value::general_text(x), std::nullopt};
    const auto [sec, minus] = choose(c, x);
    std::string out;
    switch (sec->kind) {
        case CompiledSection::Kind::Blank:
            return {std::string(), std::nullopt};
        case CompiledSection::Kind::General:
            if (minus) out += '-';
            out += value::general_text(std::fabs(x));
            break;
        case CompiledSection::Kind::Date:
            // Dates get x with its sign, and the `minus` flag is not used for them.
            detail::run_date(sec->date, x, out);
            break;
        case CompiledSection::Kind::Number:
            if (minus) out += '-';
            // The sign, if wanted, is already written, so the renderer gets the magnitude; passing
            // x itself could show the sign twice or where the section leaves it out.
            detail::run_number(sec->number, std::fabs(x), out);
            break;
    }
    return {std::move(out), sec->section.colour};
}

// A two-way set-associative cache of compiled codes. A sheet shows a handful
// of distinct codes, so 128 entries hold them all; codes longer than any a
// person writes are compiled per call rather than pinned in memory.
class CodeCache {
  public:
    static constexpr size_t kSets = 64;
    static constexpr size_t kMaxCodeBytes = 1024;

    // The reference points into a slot and holds until a later miss in the same set replaces it,
    // so use it before the next call.
    const CompiledCode& get(std::string_view code) {
        const size_t set = std::hash<std::string_view>{}(code) % kSets;
        for (uint8_t way = 0; way < 2; ++way) {
            Slot& slot = slots_[set * 2 + way];
            // An unused slot has an empty `code`; without `filled`, an empty code would match it
            // and get a result with no sections, which choose cannot read.
            if (slot.filled && slot.code == code) {
                recent_[set] = way;
                return slot.compiled;
            }
        }
        // Flips 0 and 1 to replace the way not used last. After A and B fill a set and A is asked
        // for again, a new code C replaces B.
        const uint8_t victim = recent_[set] ^ 1;
        Slot& slot = slots_[set * 2 + victim];
        slot.code.assign(code);
        slot.compiled = compile_code(code);
        slot.filled = true;
        recent_[set] = victim;
        return slot.compiled;
    }

  private:
    struct Slot {
        bool filled = false;
        std::string code;
        CompiledCode compiled;
    };
    std::array<Slot, kSets * 2> slots_;
    std::array<uint8_t, kSets> recent_{};
};

}  // namespace

// Splits a section into tags and text: "[Red][<0]0.00" gives red, the condition Lt 0 and the text
// "0.00". When a kind of tag is repeated, the last one wins.
Section read_section(std::string_view text) {
    Section s;
    for (const format::CodeToken& t : format::code_tokens(text)) {
        if (t.kind != format::CodeToken::Kind::Bracket) {
            s.text += t.raw;
        } else if (const auto colour = colour_tag(t.body)) {
            s.colour = colour;
        } else if (const auto condition = condition_tag(t.body)) {
            s.condition = condition;
        } else {
            // Other brackets go back into the text whole, since is_date_section and the section
            // compilers work from that text and "[h]" makes a date.
            s.text += '[';
            s.text += t.body;
            s.text += ']';
        }
    }
    return s;
}

bool is_date_section(std::string_view text) {
    using Kind = format::CodeToken::Kind;
    bool placeholder = false;
    bool date_letter = false;
    bool month_or_minute = false;
    for (const format::CodeToken& t : format::code_tokens(text)) {
        if (t.kind == Kind::Bracket) {
            // Only one or two of the same letter count here, so "[hh]" marks a date and "[hhh]"
            // does not.
            const std::string lower = unicode::ascii_lower(t.body);
            if (lower == "h" || lower == "m" || lower == "s" || lower == "hh" || lower == "mm" ||
                lower == "ss") {
                date_letter = true;
            }
        } else if (t.kind == Kind::Char && t.raw.size() == 1) {
            const char c = detail::ascii_lower(t.raw[0]);
            placeholder = placeholder || c == '0' || c == '#' || c == '?';
            date_letter = date_letter || c == 'd' || c == 'h' || c == 's' || c == 'y';
            month_or_minute = month_or_minute || c == 'm';
        }
    }
    // The letter m alone is ambiguous, so a digit placeholder beside it makes the section a
    // number. The other date letters decide by themselves: "ss.00" is a date despite its zeros.
    return date_letter || (month_or_minute && !placeholder);
}

std::pair<std::string, std::optional<format::Rgb>> format_value(std::string_view code,
                                                                double value) {
    if (code.size() > CodeCache::kMaxCodeBytes) return render(compile_code(code), value);
    // One cache per thread, so get needs no lock, though each thread compiles a code for itself.
    thread_local CodeCache cache;
    return render(cache.get(code), value);
}

}  // namespace sheet_model::numfmt
