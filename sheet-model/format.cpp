#include "sheet-model/format.hpp"

#include <array>
#include <cmath>

#include "sheet-model/unicode.hpp"
#include "sheet-model/value.hpp"

namespace sheet_model::format {

namespace {

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

}  // namespace

std::string Rgb::to_hex() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out(6, '0');
    const uint8_t parts[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        out[static_cast<size_t>(2 * i)] = digits[parts[i] >> 4];
        out[static_cast<size_t>(2 * i + 1)] = digits[parts[i] & 15];
    }
    return out;
}

std::optional<Rgb> Rgb::from_hex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() == 8)
        text.remove_prefix(2);
    else if (text.size() != 6)
        return std::nullopt;
    // A leading plus sign is tolerated, as a number reader would.
    size_t start = text.front() == '+' ? 1 : 0;
    uint32_t n = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return std::nullopt;
        n = n * 16 + static_cast<uint32_t>(d);
    }
    return Rgb{static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
}

namespace {

constexpr std::array<std::string_view, 13> kBorderStyleNames = {
    "thin",        "medium",       "thick",   "double",        "dashed",     "dotted",
    "hair",        "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot",
    "slantDashDot"};

constexpr std::array<std::string_view, 17> kPatternNames = {
    "gray125",       "gray0625",  "darkGray", "mediumGray", "lightGray",   "darkHorizontal",
    "darkVertical",  "darkDown",  "darkUp",   "darkGrid",   "darkTrellis", "lightHorizontal",
    "lightVertical", "lightDown", "lightUp",  "lightGrid",  "lightTrellis"};

}  // namespace

std::optional<BorderStyle> border_style_from_ooxml(std::string_view name) {
    if (name.empty() || name == "none") return std::nullopt;
    for (size_t i = 0; i < kBorderStyleNames.size(); ++i) {
        if (kBorderStyleNames[i] == name) return static_cast<BorderStyle>(i);
    }
    return BorderStyle::Thin;
}

std::string_view border_style_to_ooxml(BorderStyle style) {
    const auto i = static_cast<size_t>(style);
    return i < kBorderStyleNames.size() ? kBorderStyleNames[i] : "thin";
}

DrawnBorder drawn_border(BorderStyle style) {
    switch (style) {
        case BorderStyle::Thin:
        case BorderStyle::Medium:
        case BorderStyle::Thick:
        case BorderStyle::Double:
        case BorderStyle::Dashed:
        case BorderStyle::Dotted:
            return {style, style == BorderStyle::Medium};
        case BorderStyle::Hair:
            return {BorderStyle::Thin, false};
        case BorderStyle::DashDot:
        case BorderStyle::DashDotDot:
            return {BorderStyle::Dashed, false};
        case BorderStyle::MediumDashed:
        case BorderStyle::MediumDashDot:
        case BorderStyle::MediumDashDotDot:
        case BorderStyle::SlantDashDot:
            return {BorderStyle::Dashed, true};
    }
    return {BorderStyle::Thin, false};
}

std::optional<Pattern> pattern_from_ooxml(std::string_view name) {
    for (size_t i = 0; i < kPatternNames.size(); ++i) {
        if (kPatternNames[i] == name) return static_cast<Pattern>(i);
    }
    return std::nullopt;
}

std::string_view pattern_to_ooxml(Pattern pattern) {
    const auto i = static_cast<size_t>(pattern);
    return i < kPatternNames.size() ? kPatternNames[i] : "gray125";
}

bool CellFormat::is_default() const {
    return *this == default_format();
}

const CellFormat& default_format() {
    static const CellFormat format;
    return format;
}

size_t hash_value(const NumberFormat& f) {
    size_t seed = f.v.index();
    std::visit(
        [&](const auto& alt) {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, NumberFormat::Number>) {
                hash_mix(seed, alt.thousands);
                hash_mix(seed, alt.decimals);
            } else if constexpr (std::is_same_v<T, NumberFormat::Currency> ||
                                 std::is_same_v<T, NumberFormat::Accounting> ||
                                 std::is_same_v<T, NumberFormat::Percent> ||
                                 std::is_same_v<T, NumberFormat::Scientific>) {
                hash_mix(seed, alt.decimals);
            } else if constexpr (std::is_same_v<T, NumberFormat::Fraction>) {
                hash_mix(seed, alt.digits);
            } else if constexpr (std::is_same_v<T, NumberFormat::Custom>) {
                hash_mix(seed, std::hash<std::string>{}(alt.code));
            }
        },
        f.v);
    return seed;
}

bool operator==(const NumberFormat& a, const NumberFormat& b) {
    if (a.v.index() != b.v.index()) return false;
    return std::visit(
        [&](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.v);
            if constexpr (std::is_same_v<T, NumberFormat::Number>) {
                return x.thousands == y.thousands && x.decimals == y.decimals;
            } else if constexpr (std::is_same_v<T, NumberFormat::Currency> ||
                                 std::is_same_v<T, NumberFormat::Accounting> ||
                                 std::is_same_v<T, NumberFormat::Percent> ||
                                 std::is_same_v<T, NumberFormat::Scientific>) {
                return x.decimals == y.decimals;
            } else if constexpr (std::is_same_v<T, NumberFormat::Fraction>) {
                return x.digits == y.digits;
            } else if constexpr (std::is_same_v<T, NumberFormat::Custom>) {
                return x.code == y.code;
            } else {
                return true;
            }
        },
        a.v);
}

namespace {

size_t hash_opt_rgb(const std::optional<Rgb>& c) {
    return c ? (size_t{c->r} << 16 | size_t{c->g} << 8 | c->b) + 1 : 0;
}

size_t hash_edge(const Edge& e) {
    if (!e) return 0x51;
    return (static_cast<size_t>(e->first) << 25) ^ hash_opt_rgb(e->second) ^ 0x1000000;
}

}  // namespace

size_t hash_value(const CellFormat& f) {
    size_t seed = size_t{f.bold} | size_t{f.italic} << 1 | size_t{f.underline} << 2 |
                  size_t{f.strike} << 3 | size_t{f.wrap} << 4 | static_cast<size_t>(f.script) << 5;
    hash_mix(seed, f.h_align ? static_cast<size_t>(*f.h_align) + 1 : 0);
    hash_mix(seed, hash_opt_rgb(f.font_color));
    hash_mix(seed, hash_opt_rgb(f.fill));
    hash_mix(seed, hash_value(f.number_format));
    hash_mix(seed, f.size ? size_t{*f.size} + 1 : 0);
    hash_mix(seed, f.font ? std::hash<std::string>{}(*f.font) : 0);
    hash_mix(seed, hash_edge(f.borders.top));
    hash_mix(seed, hash_edge(f.borders.right));
    hash_mix(seed, hash_edge(f.borders.bottom));
    hash_mix(seed, hash_edge(f.borders.left));
    hash_mix(seed, f.style ? std::hash<std::string>{}(*f.style) : 0);
    const Borders& b = f.borders;
    if (b.diagonal || b.diagonal_up || b.diagonal_down) {
        hash_mix(seed, hash_edge(b.diagonal) ^ size_t{b.diagonal_up} << 30 ^
                           size_t{b.diagonal_down} << 31);
    }
    if (f.pattern) {
        hash_mix(seed, static_cast<size_t>(f.pattern->pattern) << 56 ^
                           hash_opt_rgb(f.pattern->fg) << 26 ^ hash_opt_rgb(f.pattern->bg));
    }
    // Kept alignment and underline kind, packed; all zero by default.
    const size_t kept = (f.v_align ? static_cast<size_t>(*f.v_align) + 1 : 0) |
                        size_t{f.indent} << 8 | size_t{f.rotation} << 16 | size_t{f.shrink} << 24 |
                        static_cast<size_t>(f.underline_kind) << 25;
    if (kept != 0) hash_mix(seed, kept);
    return seed;
}

uint8_t step_font_size(uint8_t size, bool up) {
    static constexpr std::array<uint8_t, 16> ladder = {8,  9,  10, 11, 12, 14, 16, 18,
                                                       20, 22, 24, 26, 28, 36, 48, 72};
    if (up) {
        for (uint8_t s : ladder) {
            if (s > size) return s;
        }
        return 72;
    }
    for (auto it = ladder.rbegin(); it != ladder.rend(); ++it) {
        if (*it < size) return *it;
    }
    return 8;
}

bool TextRun::same_formatting(const TextRun& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && strike == o.strike &&
           script == o.script && color == o.color && size == o.size && font == o.font;
}

// ---- number-format codes ----

namespace {

std::string dec_tail(uint8_t decimals) {
    if (decimals == 0) return {};
    return "." + std::string(decimals, '0');
}

std::string accounting_code(uint8_t d) {
    const std::string tail = dec_tail(d);
    return "_(\"$\"* #,##0" + tail + "_);_(\"$\"* (#,##0" + tail + ");_(\"$\"* \"-\"??_)";
}

// An empty rest gives 0, "." and only zeros gives their count, else nothing.
std::optional<size_t> trailing_zeros(std::string_view rest) {
    if (rest.empty()) return 0;
    if (rest.front() != '.' || rest.size() == 1) return std::nullopt;
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] != '0') return std::nullopt;
    }
    return rest.size() - 1;
}

uint8_t clamp_u8(size_t n) {
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

bool is_placeholder(char ch) {
    return ch == '0' || ch == '#' || ch == '?';
}

// Decimals of one custom section; nothing when it has neither a live point
// nor a live digit placeholder.
std::optional<uint8_t> section_decimals(std::string_view section) {
    const auto live = live_positions(section);
    for (size_t i = 0; i < live.size(); ++i) {
        if (live[i].second != '.') continue;
        size_t j = 0;
        while (i + 1 + j < live.size() && is_placeholder(live[i + 1 + j].second)) ++j;
        return static_cast<uint8_t>(j > 30 ? 30 : j);
    }
    for (const auto& [pos, ch] : live) {
        if (is_placeholder(ch)) return 0;
    }
    return std::nullopt;
}

// Rewrites one custom section to `count` decimals; nothing when unchanged.
std::optional<std::string> rewrite_section(std::string_view section, uint8_t count) {
    const auto live = live_positions(section);
    std::string s(section);
    size_t point = live.size();
    for (size_t i = 0; i < live.size(); ++i) {
        if (live[i].second == '.') {
            point = i;
            break;
        }
    }
    if (point < live.size()) {
        size_t j = 0;
        while (point + 1 + j < live.size() && is_placeholder(live[point + 1 + j].second)) ++j;
        if (j == count) return std::nullopt;
        if (count > j) {
            const size_t after = j == 0 ? live[point].first + 1 : live[point + j].first + 1;
            s.insert(after, std::string(count - j, '0'));
            return s;
        }
        // Remove placeholders from the last backwards (and the point at 0).
        const size_t keep = count;
        for (size_t k = j; k > keep; --k) s.erase(live[point + k].first, 1);
        if (count == 0) s.erase(live[point].first, 1);
        return s;
    }
    if (count == 0) return std::nullopt;
    size_t last = std::string::npos;
    for (const auto& [pos, ch] : live) {
        if (is_placeholder(ch)) last = pos;
    }
    if (last == std::string::npos) return std::nullopt;
    s.insert(last + 1, "." + std::string(count, '0'));
    return s;
}

}  // namespace

namespace {

bool general_at(std::string_view code, size_t i) {
    static constexpr std::string_view kWord = "general";
    return code.size() - i >= kWord.size() &&
           unicode::ascii_iequal(code.substr(i, kWord.size()), kWord);
}

}  // namespace

// token -> quoted | bracket | ("\" | "_" | "*") char | ";" | "General" | char
std::vector<CodeToken> code_tokens(std::string_view code) {
    using Kind = CodeToken::Kind;
    std::vector<CodeToken> out;
    size_t i = 0;
    auto emit = [&](Kind kind, size_t end, size_t body_start, size_t body_end) {
        out.push_back(
            {kind, i, code.substr(i, end - i), code.substr(body_start, body_end - body_start)});
        i = end;
    };
    while (i < code.size()) {
        const char c = code[i];
        if (c == '"' || c == '[') {
            const size_t close = code.find(c == '"' ? '"' : ']', i + 1);
            const size_t body_end = close == std::string_view::npos ? code.size() : close;
            emit(c == '"' ? Kind::Quoted : Kind::Bracket,
                 close == std::string_view::npos ? code.size() : close + 1, i + 1, body_end);
        } else if (c == '\\' || c == '_' || c == '*') {
            size_t end = i + 1;
            if (end < code.size()) (void)unicode::next_code_point(code, end);
            emit(c == '\\' ? Kind::Escaped : c == '_' ? Kind::Pad : Kind::Fill, end, i + 1, end);
        } else if (c == ';') {
            emit(Kind::Separator, i + 1, i, i + 1);
        } else if (general_at(code, i)) {
            emit(Kind::General, i + 7, i, i + 7);
        } else {
            size_t end = i;
            (void)unicode::next_code_point(code, end);
            emit(Kind::Char, end, i, end);
        }
    }
    return out;
}

std::vector<std::string_view> code_sections(std::string_view code) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (const CodeToken& t : code_tokens(code)) {
        if (t.kind != CodeToken::Kind::Separator) continue;
        out.push_back(code.substr(start, t.pos - start));
        start = t.pos + 1;
    }
    out.push_back(code.substr(start));
    return out;
}

std::vector<std::pair<size_t, char>> live_positions(std::string_view section) {
    using Kind = CodeToken::Kind;
    std::vector<std::pair<size_t, char>> out;
    for (const CodeToken& t : code_tokens(section)) {
        if (t.kind != Kind::Char && t.kind != Kind::General && t.kind != Kind::Separator) continue;
        for (size_t k = 0; k < t.raw.size(); ++k) out.emplace_back(t.pos + k, t.raw[k]);
    }
    return out;
}

NumberFormat NumberFormat::parse_code(std::string_view code) {
    const std::string_view t = unicode::trim(code);
    if (t.empty() || t == "General") return General{};
    if (t == "@") return Text{};
    if (t == "m/d/yyyy") return ShortDate{};
    if (t == "mmmm d, yyyy") return LongDate{};
    if (t == "h:mm:ss AM/PM") return Time{};
    if (t == "m/d/yyyy h:mm") return DateTime{};
    if (t == "# ?/?") return Fraction{1};
    if (t == "# ??/??") return Fraction{2};
    if (t == "# ???/???") return Fraction{3};
    const auto custom = [&] { return NumberFormat(Custom{std::string(code)}); };
    if (t.ends_with('%')) {
        const std::string_view body = t.substr(0, t.size() - 1);
        if (body.starts_with('0')) {
            if (const auto d = trailing_zeros(body.substr(1))) return Percent{clamp_u8(*d)};
        }
        return custom();
    }
    if (const size_t p = t.find("E+"); p != std::string_view::npos) {
        const std::string_view exponent = t.substr(p + 2);
        const bool zeros =
            !exponent.empty() && exponent.find_first_not_of('0') == std::string_view::npos;
        if (t.starts_with('0') && zeros) {
            if (const auto d = trailing_zeros(t.substr(1, p - 1))) return Scientific{clamp_u8(*d)};
        }
        return custom();
    }
    for (uint8_t d = 0; d <= 6; ++d) {
        if (t == accounting_code(d)) return Accounting{d};
    }
    if (t.starts_with("\"$\"#,##0")) {
        if (const auto d = trailing_zeros(t.substr(8))) return Currency{clamp_u8(*d)};
    }
    if (t.starts_with("#,##0")) {
        if (const auto d = trailing_zeros(t.substr(5))) return Number{true, clamp_u8(*d)};
    }
    if (t.starts_with('0')) {
        if (const auto d = trailing_zeros(t.substr(1))) return Number{false, clamp_u8(*d)};
    }
    return custom();
}

std::string NumberFormat::code() const {
    return std::visit(
        [](const auto& alt) -> std::string {
            using T = std::decay_t<decltype(alt)>;
            if constexpr (std::is_same_v<T, General>)
                return "General";
            else if constexpr (std::is_same_v<T, Number>)
                return (alt.thousands ? "#,##0" : "0") + dec_tail(alt.decimals);
            else if constexpr (std::is_same_v<T, Currency>)
                return "\"$\"#,##0" + dec_tail(alt.decimals);
            else if constexpr (std::is_same_v<T, Accounting>)
                return accounting_code(alt.decimals);
            else if constexpr (std::is_same_v<T, Percent>)
                return "0" + dec_tail(alt.decimals) + "%";
            else if constexpr (std::is_same_v<T, Scientific>)
                return "0" + dec_tail(alt.decimals) + "E+00";
            else if constexpr (std::is_same_v<T, Fraction>) {
                const std::string q(alt.digits == 0 ? 1 : alt.digits, '?');
                return "# " + q + "/" + q;
            } else if constexpr (std::is_same_v<T, ShortDate>)
                return "m/d/yyyy";
            else if constexpr (std::is_same_v<T, LongDate>)
                return "mmmm d, yyyy";
            else if constexpr (std::is_same_v<T, Time>)
                return "h:mm:ss AM/PM";
            else if constexpr (std::is_same_v<T, DateTime>)
                return "m/d/yyyy h:mm";
            else if constexpr (std::is_same_v<T, Text>)
                return "@";
            else
                return alt.code;
        },
        v);
}

std::optional<uint8_t> NumberFormat::decimals() const {
    if (const auto* n = get_if<Number>()) return n->decimals;
    if (const auto* c = get_if<Currency>()) return c->decimals;
    if (const auto* a = get_if<Accounting>()) return a->decimals;
    if (const auto* p = get_if<Percent>()) return p->decimals;
    if (const auto* s = get_if<Scientific>()) return s->decimals;
    if (const auto* c = get_if<Custom>()) return section_decimals(code_sections(c->code).front());
    return std::nullopt;
}

std::optional<uint8_t> NumberFormat::decimals_shown(std::optional<double> value) const {
    if (!is_general()) return decimals();
    if (!value || !std::isfinite(*value)) return 0;
    const std::string text = value::general_text(*value);
    const size_t point = text.find('.');
    if (point == std::string::npos) return 0;
    const size_t n = text.size() - point - 1;
    return static_cast<uint8_t>(n > 30 ? 30 : n);
}

std::optional<NumberFormat> NumberFormat::with_decimals(uint8_t count) const {
    const uint8_t c = count > 30 ? 30 : count;
    if (is_general()) return NumberFormat(Number{false, c});
    if (const auto* n = get_if<Number>()) return NumberFormat(Number{n->thousands, c});
    if (is<Currency>()) return NumberFormat(Currency{c});
    if (is<Accounting>()) return NumberFormat(Accounting{c});
    if (is<Percent>()) return NumberFormat(Percent{c});
    if (is<Scientific>()) return NumberFormat(Scientific{c});
    const auto* custom = get_if<Custom>();
    if (!custom) return std::nullopt;
    bool changed = false;
    std::string joined;
    bool first = true;
    for (const std::string_view section : code_sections(custom->code)) {
        if (!first) joined += ';';
        first = false;
        if (auto rewritten = rewrite_section(section, c)) {
            changed = true;
            joined += *rewritten;
        } else {
            joined += section;
        }
    }
    if (!changed) return std::nullopt;
    return parse_code(joined);
}

}  // namespace sheet_model::format
