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

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_general_word(std::string_view s) {
    return ascii_lower(unicode::trim(s)) == "general";
}

// The content of a bracket that starts at `open`, and the index just past
// its "]" (the end of the text when it has none).
std::pair<std::string_view, size_t> bracket_at(std::string_view text, size_t open) {
    const size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return {text.substr(open + 1), text.size()};
    return {text.substr(open + 1, close - open - 1), close + 1};
}

// The index just past a quoted text that starts at `open`.
size_t past_quote(std::string_view text, size_t open) {
    const size_t close = text.find('"', open + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
}

// colour-tag -> name | "color" ["+"] digits
std::optional<Rgb> colour_tag(std::string_view content) {
    const std::string lower = ascii_lower(unicode::trim(content));
    for (const NamedColour& c : kNamedColours) {
        if (lower == c.name) return c.rgb;
    }
    if (!lower.starts_with("color")) return std::nullopt;
    std::string_view rest = unicode::trim(std::string_view(lower).substr(5));
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    uint32_t n = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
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
        const auto bound = value::parse_decimal(unicode::trim(t.substr(op.text.size())));
        if (!bound) return std::nullopt;
        return std::pair{op.cmp, *bound};
    }
    return std::nullopt;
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
    enum class Kind : uint8_t { Blank, General, Date, Number };
    Section section;
    Kind kind = Kind::Blank;
    detail::DateProgram date;
    detail::NumberProgram number;
};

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
    for (const std::string& text : split_sections(code)) {
        CompiledSection s;
        s.section = read_section(text);
        c.any_condition = c.any_condition || s.section.condition.has_value();
        const std::string_view body = s.section.text;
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
    const auto& s = c.sections;
    if (c.any_condition) {
        for (const CompiledSection& sec : s) {
            const auto& cond = sec.section.condition;
            if (!cond || holds(cond->first, cond->second, x)) return {&sec, false};
        }
        return {&s[0], false};
    }
    if (s.size() == 1) return {&s[0], x < 0};
    if (s.size() == 2) return {&s[x < 0 ? 1 : 0], false};
    if (x > 0) return {&s[0], false};
    if (x < 0) return {&s[1], false};
    return {&s[2], false};
}

std::pair<std::string, std::optional<Rgb>> render(const CompiledCode& c, double x) {
    if (c.general) return {format::general(x), std::nullopt};
    const auto [sec, minus] = choose(c, x);
    std::string out;
    switch (sec->kind) {
        case CompiledSection::Kind::Blank:
            return {std::string(), std::nullopt};
        case CompiledSection::Kind::General:
            if (minus) out += '-';
            out += format::general(std::fabs(x));
            break;
        case CompiledSection::Kind::Date:
            detail::run_date(sec->date, x, out);
            break;
        case CompiledSection::Kind::Number:
            if (minus) out += '-';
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

    const CompiledCode& get(std::string_view code) {
        const size_t set = std::hash<std::string_view>{}(code) % kSets;
        for (uint8_t way = 0; way < 2; ++way) {
            Slot& slot = slots_[set * 2 + way];
            if (slot.filled && slot.code == code) {
                recent_[set] = way;
                return slot.compiled;
            }
        }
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

std::vector<std::string> split_sections(std::string_view code) {
    std::vector<std::string> sections(1);
    size_t i = 0;
    while (i < code.size()) {
        const char ch = code[i];
        size_t next = i + 1;
        if (ch == '"') {
            next = past_quote(code, i);
        } else if (ch == '[') {
            next = bracket_at(code, i).second;
        } else if (ch == '\\') {
            next = std::min(i + 2, code.size());
        } else if (ch == ';') {
            sections.emplace_back();
            i = next;
            continue;
        }
        sections.back() += code.substr(i, next - i);
        i = next;
    }
    return sections;
}

Section read_section(std::string_view text) {
    Section s;
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch == '[') {
            const auto [content, next] = bracket_at(text, i);
            if (const auto colour = colour_tag(content)) {
                s.colour = colour;
            } else if (const auto condition = condition_tag(content)) {
                s.condition = condition;
            } else {
                s.text += '[';
                s.text += content;
                s.text += ']';
            }
            i = next;
            continue;
        }
        size_t next = i + 1;
        if (ch == '"') {
            next = past_quote(text, i);
        } else if (ch == '\\') {
            next = std::min(i + 2, text.size());
        }
        s.text += text.substr(i, next - i);
        i = next;
    }
    return s;
}

bool is_date_section(std::string_view text) {
    bool placeholder = false;
    bool date_letter = false;
    bool month_or_minute = false;
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch == '"') {
            i = past_quote(text, i);
            continue;
        }
        if (ch == '\\') {
            i += 2;
            continue;
        }
        if (ch == '[') {
            const auto [content, next] = bracket_at(text, i);
            const std::string lower = ascii_lower(content);
            if (lower == "h" || lower == "m" || lower == "s" || lower == "hh" || lower == "mm" ||
                lower == "ss") {
                date_letter = true;
            }
            i = next;
            continue;
        }
        switch (ch) {
            case '0':
            case '#':
            case '?':
                placeholder = true;
                break;
            case 'd':
            case 'D':
            case 'h':
            case 'H':
            case 's':
            case 'S':
            case 'y':
            case 'Y':
                date_letter = true;
                break;
            case 'm':
            case 'M':
                month_or_minute = true;
                break;
            default:
                break;
        }
        ++i;
    }
    return date_letter || (month_or_minute && !placeholder);
}

std::pair<std::string, std::optional<format::Rgb>> format_value(std::string_view code,
                                                                double value) {
    if (code.size() > CodeCache::kMaxCodeBytes) return render(compile_code(code), value);
    thread_local CodeCache cache;
    return render(cache.get(code), value);
}

}  // namespace sheet_model::numfmt
