// The font registry: installed families, the generic families picked among
// them, how a requested family resolves, and Pango descriptions of a style.
#include <glib.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <array>
#include <future>
#include <mutex>
#include <system_error>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

namespace detail {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::vector<std::vector<std::string>> list_face_families(FcConfig* config) {
    std::vector<std::vector<std::string>> faces;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(config, pattern, objects);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            std::vector<std::string> names;
            FcChar8* name = nullptr;
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch;
                 ++n)
                names.emplace_back(reinterpret_cast<const char*>(name));
            faces.push_back(std::move(names));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return faces;
}

FontSystem::FontSystem() {
    font_map = pango_ft2_font_map_new();
    context = pango_font_map_create_context(font_map);
    // Positions stay fractional; glyphs are rasterised per quarter pixel.
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    layout = pango_layout_new(context);
    // Lines start at the left edge whatever the script; bidirectional runs
    // are still reordered within each line.
    pango_layout_set_auto_dir(layout, FALSE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);

    FcConfig* config = pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(font_map));
    faces = list_face_families(config != nullptr ? config : FcConfigGetCurrent());
    for (const auto& names : faces)
        for (const auto& name : names) {
            families.insert(name);
            families_folded.insert(ascii_lowered(name));
        }
}

PangoLayout* FontSystem::prepare_layout(const std::string& family, float size, bool bold,
                                        bool italic, int wrap) {
    PangoFontDescription* desc = description(family, size, bold, italic);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    PangoAttrList* attrs = base_attributes();
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, wrap);
    return layout;
}

const std::string& FontSystem::fallback_family(const std::string& name,
                                               const std::string& fallback) {
    if (auto it = fallbacks.find(name); it != fallbacks.end()) return it->second;
    if (fallbacks.size() >= MAX_FALLBACKS) fallbacks.clear();
    // The pattern Pango makes of the family list "name,fallback": both names
    // in that order, then the configuration's substitutions.
    FcConfig* config = pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(font_map));
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fallback.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    std::string family = fallback;
    FcChar8* matched = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch &&
        families.contains(reinterpret_cast<const char*>(matched)))
        family = reinterpret_cast<const char*>(matched);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return fallbacks.emplace(name, std::move(family)).first->second;
}

void FontSystem::clear_caches() {
    pango_fc_font_map_cache_clear(PANGO_FC_FONT_MAP(font_map));
    requested.clear();
    ++cache_clears;
}

FontSystem::~FontSystem() {
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(font_map);
}

PangoFontDescription* FontSystem::description(const std::string& family, float size, bool bold,
                                              bool italic) {
    std::string key;
    append_style(key, size, family, bold, italic);
    requested.insert(std::move(key));
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
    return desc;
}

namespace {

struct PreparedFonts {
    std::mutex mutex;
    std::future<std::unique_ptr<FontSystem>> fonts;
};

PreparedFonts& prepared_fonts() {
    static PreparedFonts prepared;
    return prepared;
}

}  // namespace

std::unique_ptr<FontSystem> take_font_system() {
    std::future<std::unique_ptr<FontSystem>> fonts;
    {
        PreparedFonts& p = prepared_fonts();
        const std::lock_guard lock(p.mutex);
        fonts = std::move(p.fonts);
    }
    if (fonts.valid()) return fonts.get();
    return std::make_unique<FontSystem>();
}

// Breaking inside a word must not add hyphen glyphs, which would stand for no
// byte of the text.
PangoAttrList* base_attributes() {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    return attrs;
}

}  // namespace detail

namespace {

// Names fontconfig treats as aliases rather than fonts. Written in any case
// they are not families of their own, so they fall back to the default.
constexpr std::array<std::string_view, 12> ALIAS_NAMES = {
    "serif",   "sans-serif", "sans",  "monospace", "mono",         "system-ui",
    "cursive", "fantasy",    "emoji", "math",      "ui-monospace", "fangsong"};

std::string_view trim_unicode_space(std::string_view s) {
    auto is_space_at = [&](const char* p) { return g_unichar_isspace(g_utf8_get_char(p)); };
    while (!s.empty() && is_space_at(s.data())) {
        const char* next = g_utf8_next_char(s.data());
        s.remove_prefix(static_cast<std::size_t>(next - s.data()));
    }
    while (!s.empty()) {
        const char* last = g_utf8_find_prev_char(s.data(), s.data() + s.size());
        if (last == nullptr || !is_space_at(last)) break;
        s.remove_suffix(static_cast<std::size_t>(s.data() + s.size() - last));
    }
    return s;
}

}  // namespace

std::optional<std::string> pick_family(std::span<const std::string_view> candidates,
                                       const std::vector<std::vector<std::string>>& face_families) {
    for (std::string_view candidate : candidates)
        for (const auto& names : face_families)
            for (const auto& name : names)
                if (detail::equal_ignoring_ascii_case(candidate, name))
                    return std::string(candidate);
    return std::nullopt;
}

std::vector<std::string> tidy_family_names(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> keyed;  // (lower-case form, name)
    keyed.reserve(names.size());
    for (const auto& raw : names) {
        if (!g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) continue;
        const std::string_view name = trim_unicode_space(raw);
        if (name.empty()) continue;
        gchar* lower = g_utf8_strdown(name.data(), static_cast<gssize>(name.size()));
        keyed.emplace_back(lower, name);
        g_free(lower);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [lower, name] : keyed)
        if (out.empty() || !detail::equal_ignoring_ascii_case(out.back(), name))
            out.push_back(std::move(name));
    return out;
}

std::vector<std::string> system_font_families() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    std::vector<std::string> first_names;
    for (auto& face : detail::list_face_families(config))
        if (!face.empty()) first_names.push_back(std::move(face.front()));
    if (config != nullptr) FcConfigDestroy(config);
    return tidy_family_names(std::move(first_names));
}

void prepare_fonts() {
    detail::PreparedFonts& p = detail::prepared_fonts();
    const std::lock_guard lock(p.mutex);
    if (p.fonts.valid()) return;
    try {
        p.fonts = std::async(std::launch::async,
                             [] { return std::make_unique<detail::FontSystem>(); });
    } catch (const std::system_error&) {
        // No thread: the engine sets the fonts up itself.
    }
}

void TextEngine::install_default_families() {
    auto& fs = *font_system_;
    if (auto pick = pick_family(SANS_SERIF_CANDIDATES, fs.faces)) fs.sans = *pick;
    if (auto pick = pick_family(MONOSPACE_CANDIDATES, fs.faces)) fs.monospace = *pick;
    if (auto pick = pick_family(SERIF_CANDIDATES, fs.faces)) fs.serif = *pick;
}

std::string TextEngine::resolve_family(std::optional<std::string_view> family) const {
    auto& fs = *font_system_;
    if (!family || *family == "Sans-Serif") return fs.sans;
    if (*family == "Serif") return fs.serif;
    if (*family == "Monospace") return fs.monospace;
    // No font has a name this long, nor do fontconfig's substitutions name
    // one: it lands where any name without a font and without a
    // substitution does, in the default family. Neither fontconfig nor the
    // answers kept by name are handed it.
    if (family->size() > MAX_FAMILY_NAME) return fs.sans;
    std::string name(*family);
    if (fs.families.contains(name)) return name;
    // fontconfig would match a family written in another case, or treat an
    // alias name as the generic family; neither is a family by that name.
    std::string folded = detail::ascii_lowered(name);
    bool alias = std::find(ALIAS_NAMES.begin(), ALIAS_NAMES.end(), folded) != ALIAS_NAMES.end();
    // A comma would split the name into a family list.
    if (alias || fs.families_folded.contains(folded) || name.find(',') != std::string::npos ||
        name.empty())
        return fs.sans;
    // An unknown name goes through fontconfig's substitutions (metric-compatible
    // replacements and the like), ending at the default family.
    return fs.fallback_family(name, fs.sans);
}

}  // namespace ui_gpu::text
