// The theme part's colour scheme and Latin fonts, and the resolution of one
// colour element (automatic, hex, theme index, palette index, tint) to RGB.
#include <algorithm>
#include <cmath>

#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace {

// Turns a theme part into twelve slot colours and two Latin font names, then uses such colours to
// resolve colour elements. read_theme walks the XML events, hands colour and font elements to the
// two capture helpers and, at the end of the part, lays the captured colours over the defaults in
// index order. resolve_color takes a colour from that order or from the fixed palette and passes
// it through apply_tint, which changes lightness in HSL. The position of a slot is the shared
// contract: slot names, default colours and theme indexes must all agree on it.
constexpr Rgb hex(uint32_t v) {
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// Slot names in the order colour indexes count them (light before dark).
constexpr std::array<std::string_view, 12> SLOT_ORDER = {
    "lt1",     "dk1",     "lt2",     "dk2",     "accent1", "accent2",
    "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};

// Runs parallel to SLOT_ORDER: position 4 is accent1 in both, so theme index 4 gives 4472C4 by
// default. Reordering one array without the other would assign colours to the wrong slots.
constexpr ThemeColors DEFAULT_THEME = {hex(0xFFFFFF), hex(0x000000), hex(0xE7E6E6), hex(0x44546A),
                                       hex(0x4472C4), hex(0xED7D31), hex(0xA5A5A5), hex(0xFFC000),
                                       hex(0x5B9BD5), hex(0x70AD47), hex(0x0563C1), hex(0x954F72)};

// The default indexed palette of the file format (indexes 0 to 63); a
// palette the styles part defines is not used.
constexpr std::array<Rgb, 64> PALETTE = {
    hex(0x000000), hex(0xFFFFFF), hex(0xFF0000), hex(0x00FF00), hex(0x0000FF), hex(0xFFFF00),
    hex(0xFF00FF), hex(0x00FFFF), hex(0x000000), hex(0xFFFFFF), hex(0xFF0000), hex(0x00FF00),
    hex(0x0000FF), hex(0xFFFF00), hex(0xFF00FF), hex(0x00FFFF), hex(0x800000), hex(0x008000),
    hex(0x000080), hex(0x808000), hex(0x800080), hex(0x008080), hex(0xC0C0C0), hex(0x808080),
    hex(0x9999FF), hex(0x993366), hex(0xFFFFCC), hex(0xCCFFFF), hex(0x660066), hex(0xFF8080),
    hex(0x0066CC), hex(0xCCCCFF), hex(0x000080), hex(0xFF00FF), hex(0xFFFF00), hex(0x00FFFF),
    hex(0x800080), hex(0x800000), hex(0x008080), hex(0x0000FF), hex(0x00CCFF), hex(0xCCFFFF),
    hex(0xCCFFCC), hex(0xFFFF99), hex(0x99CCFF), hex(0xFF99CC), hex(0xCC99FF), hex(0xFFCC99),
    hex(0x3366FF), hex(0x33CCCC), hex(0x99CC00), hex(0xFFCC00), hex(0xFF9900), hex(0xFF6600),
    hex(0x666699), hex(0x969696), hex(0x003366), hex(0x339966), hex(0x003300), hex(0x333300),
    hex(0x993300), hex(0x993366), hex(0x333399), hex(0x333333),
};

}  // namespace

const ThemeColors& default_theme() {
    return DEFAULT_THEME;
}

// Starts from the defaults and overwrites only captured slots, so a partial or absent colour
// scheme still yields twelve colours. Keys that are not in SLOT_ORDER have no effect.
ThemeColors build_theme_order(const std::unordered_map<std::string, Rgb>& captured) {
    ThemeColors out = DEFAULT_THEME;
    for (size_t i = 0; i < SLOT_ORDER.size(); ++i) {
        if (auto it = captured.find(std::string(SLOT_ORDER[i])); it != captured.end())
            out[i] = it->second;
    }
    return out;
}

bool scheme_slot(std::string_view local_name) {
    return std::find(SLOT_ORDER.begin(), SLOT_ORDER.end(), local_name) != SLOT_ORDER.end();
}

// Records the colour of the slot element around this one. An element of another kind, a missing
// attribute or a value that is no hex colour is skipped without an error, leaving the slot to a
// later element or to its default.
Result<void> theme_capture(const xml::Reader& element, const std::optional<std::string>& slot,
                           std::unordered_map<std::string, Rgb>& captured) {
    if (!slot) return {};
    const std::string_view local = element.local();
    // For a system colour, the RGB value stored in the file is used, not the setting of the
    // machine reading it.
    const char* attr = local == "srgbClr" ? "val" : local == "sysClr" ? "lastClr" : nullptr;
    if (!attr) return {};
    auto value = attr_str(element, attr);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return {};
    // try_emplace makes the first usable colour of a slot win; later ones do not replace it.
    if (const auto c = Rgb::from_hex(**value)) captured.try_emplace(*slot, *c);
    return {};
}

// Keeps the first non-empty typeface for each of the two fonts. Outside a major or minor font
// element the scheme is None and nothing is taken.
Result<void> capture_latin(const xml::Reader& element, FontScheme scheme,
                           std::optional<std::string>& major, std::optional<std::string>& minor) {
    if (scheme == FontScheme::None) return {};
    auto face = attr_str(element, "typeface");
    if (!face) return std::unexpected(std::move(face.error()));
    auto& target = scheme == FontScheme::Major ? major : minor;
    if (*face && !(*face)->empty() && !target) target = std::move(**face);
    return {};
}

Result<Theme> read_theme(std::string_view text) {
    xml::Reader r(text);
    bool in_colors = false, in_fonts = false;
    FontScheme scheme = FontScheme::None;
    std::optional<std::string> slot;
    std::unordered_map<std::string, Rgb> captured;
    Theme theme;
    while (true) {
        auto ev = r.next();
        if (!ev) return std::unexpected(std::move(ev.error()));
        const std::string_view local = r.local();
        Result<void> ok;
        // A colour element with children arrives as Start and one without as Empty, so both cases
        // call the capture helpers. Only Start opens a state, because End is what clears it again.
        switch (*ev) {
            case xml::Event::Start:
                if (local == "clrScheme") {
                    in_colors = true;
                } else if (local == "fontScheme") {
                    in_fonts = true;
                } else if (in_fonts && (local == "majorFont" || local == "minorFont")) {
                    scheme = local == "majorFont" ? FontScheme::Major : FontScheme::Minor;
                } else if (in_colors) {
                    if (scheme_slot(local)) {
                        slot = std::string(local);
                    } else {
                        ok = theme_capture(r, slot, captured);
                    }
                } else if (in_fonts && local == "latin") {
                    ok = capture_latin(r, scheme, theme.major_font, theme.minor_font);
                }
                break;
            case xml::Event::Empty:
                if (in_colors) {
                    ok = theme_capture(r, slot, captured);
                } else if (in_fonts && local == "latin") {
                    ok = capture_latin(r, scheme, theme.major_font, theme.minor_font);
                }
                break;
            case xml::Event::End:
                if (local == "clrScheme") in_colors = false;
                if (local == "fontScheme") in_fonts = false;
                if (local == "majorFont" || local == "minorFont") scheme = FontScheme::None;
                // Forgetting the slot at its end tag keeps a colour element between slots from
                // being credited to the previous one.
                if (in_colors && scheme_slot(local)) slot.reset();
                break;
            case xml::Event::Eof:
                theme.colors = build_theme_order(captured);
                return theme;
            default:
                break;
        }
        if (!ok) return std::unexpected(std::move(ok.error()));
    }
}

// The first attribute present among rgb, theme and indexed decides alone: an unusable rgb value
// gives no colour rather than falling back to theme. An empty optional is a successful result
// meaning no explicit colour; an error means an attribute could not be read.
Result<std::optional<Rgb>> resolve_color(const xml::Reader& element, std::span<const Rgb> theme) {
    auto get = [&](std::string_view name) { return attr_str(element, name); };
    auto automatic = get("auto");
    if (!automatic) return std::unexpected(std::move(automatic.error()));
    if (*automatic == "1") return std::nullopt;

    std::optional<Rgb> color;
    auto rgb = get("rgb");
    if (!rgb) return std::unexpected(std::move(rgb.error()));
    if (*rgb) {
        color = Rgb::from_hex(**rgb);
    } else {
        auto index = get("theme");
        if (!index) return std::unexpected(std::move(index.error()));
        if (*index) {
            const auto i = parse_u32(**index);
            // An index past the end of the given theme leaves the colour unset, so the result is
            // empty.
            if (i && *i < theme.size()) color = theme[*i];
        } else {
            auto indexed = get("indexed");
            if (!indexed) return std::unexpected(std::move(indexed.error()));
            if (*indexed) {
                const auto i = parse_u32(**indexed);
                if (i && *i < PALETTE.size()) color = PALETTE[*i];
            }
        }
    }
    if (!color) return std::nullopt;
    auto tint = get("tint");
    if (!tint) return std::unexpected(std::move(tint.error()));
    if (*tint) {
        // A tint beyond -1..1 means the extreme; NaN or infinity means nothing.
        if (const auto t = parse_finite(**tint); t && *t != 0)
            color = apply_tint(*color, std::clamp(*t, -1.0, 1.0));
    }
    return color;
}

// Keeps hue and saturation and moves lightness towards black for a negative tint or white for a
// positive one. For FF0000 with tint 0.5, lightness goes from 0.5 to 0.75, q is 1 and p is 0.5,
// giving FF8080.
Rgb apply_tint(Rgb color, double tint) {
    const double r = color.r / 255.0, g = color.g / 255.0, b = color.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn;
    const double l = (mx + mn) / 2;
    double h = 0, s = 0;
    // Greys keep zero hue and saturation; this also avoids dividing by a zero spread.
    if (std::abs(d) >= 1e-9) {
        s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        // Exact comparison works here because mx is a copy of one of the three channels.
        if (mx == r) {
            // Adding 6 keeps the hue from going negative: FF00FF gives -1 + 6 = 5, which becomes
            // 5/6 of a turn.
            h = (g - b) / d + (g < b ? 6 : 0);
        } else if (mx == g) {
            h = (b - r) / d + 2;
        } else {
            h = (r - g) / d + 4;
        }
        h /= 6;
    }
    double l2 = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
    l2 = std::clamp(l2, 0.0, 1.0);
    auto channel = [](double v) {
        return static_cast<uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0));
    };
    if (std::abs(s) < 1e-9) return Rgb{channel(l2), channel(l2), channel(l2)};
    // q and p are the highest and lowest channel levels for the new lightness, which lies midway
    // between them.
    const double q = l2 < 0.5 ? l2 * (1 + s) : l2 + s - l2 * s;
    const double p = 2 * l2 - q;
    // Wraps the hue position into 0 to 1, then ramps up from p, holds at q, ramps down and rests
    // at p.
    auto f = [&](double x) {
        if (x < 0) x += 1;
        if (x > 1) x -= 1;
        if (x < 1.0 / 6) return p + (q - p) * 6 * x;
        if (x < 0.5) return q;
        if (x < 2.0 / 3) return p + (q - p) * (2.0 / 3 - x) * 6;
        return p;
    };
    // Red is read a third of a turn ahead of the hue and blue a third behind.
    return Rgb{channel(f(h + 1.0 / 3)), channel(f(h)), channel(f(h - 1.0 / 3))};
}

}  // namespace xlsx_core::read
