// Text engine: Pango shapes and breaks lines, FreeType rasterises glyphs into
// the atlas, librsvg rasterises icons (text/icons.cpp holds their sources).
#include "ui-gpu/text.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_SYNTHESIS_H
#include FT_SIZES_H
#include <cairo.h>
#include <glib.h>
#include <librsvg/rsvg.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps a few bytes of its parsed configuration past the end of the
// process (its process-wide configuration is never torn down). That is the
// library's, not ours; every binary that lays out text would otherwise fail
// its leak check.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

namespace ui_gpu::text {

namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

constexpr float LINE_HEIGHT_FACTOR = 1.3f;
constexpr float INV_ATLAS = 1.0f / static_cast<float>(ATLAS_SIZE);
// Sizes beyond this make glyphs that could never fit the atlas; clamping
// keeps hostile input from asking FreeType for gigantic bitmaps.
constexpr float MAX_FONT_SIZE = 2048.0f;
// Layouts and widths are kept across frames; each cache generation holds at
// most this many entries before it becomes the old generation.
constexpr std::size_t LAYOUT_CACHE_GENERATION = 8192;
constexpr std::size_t MEASURE_CACHE_GENERATION = 32768;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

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

// Names fontconfig treats as aliases rather than fonts. Written in any case
// they are not families of their own, so they fall back to the default.
constexpr std::array<std::string_view, 12> ALIAS_NAMES = {
    "serif",   "sans-serif", "sans",  "monospace", "mono",         "system-ui",
    "cursive", "fantasy",    "emoji", "math",      "ui-monospace", "fangsong"};

float sane_size(float size) {
    if (!std::isfinite(size) || size <= 0.0f) return 0.0f;
    return std::min(size, MAX_FONT_SIZE);
}

// Pango units (1/1024 pixel) of a wrap width; none = unbounded lines.
int pango_wrap_width(std::optional<float> wrap_width) {
    if (!wrap_width) return -1;
    float w = *wrap_width;
    if (std::isnan(w) || w < 0.0f) w = 0.0f;
    const double units = static_cast<double>(w) * PANGO_SCALE;
    if (units >= 1e9) return -1;  // wider than any text could be
    return static_cast<int>(units);
}

// Pango refuses invalid UTF-8; replacing each bad byte with '?' keeps every
// byte offset where the caller expects it.
const char* valid_utf8(std::string_view text, std::string& repaired) {
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return text.data();
    repaired.assign(text);
    std::size_t i = 0;
    while (i < repaired.size()) {
        const char* end = nullptr;
        if (g_utf8_validate_len(repaired.data() + i, repaired.size() - i, &end)) break;
        i = static_cast<std::size_t>(end - repaired.data());
        repaired[i] = '?';
        ++i;
    }
    return repaired.data();
}

// Quarter-pixel subpixel binning: the integer pixel and the bin of a position.
std::pair<std::int32_t, std::uint8_t> subpixel_bin(float pos) {
    const float whole = std::floor(pos);
    const float fract = pos - whole;
    auto i = static_cast<std::int32_t>(whole);
    if (fract < 0.125f) return {i, 0};
    if (fract < 0.375f) return {i, 1};
    if (fract < 0.625f) return {i, 2};
    if (fract < 0.875f) return {i, 3};
    return {i + 1, 0};
}

void append_bytes(std::string& key, const void* data, std::size_t n) {
    key.append(static_cast<const char*>(data), n);
}
void append_u32(std::string& key, std::uint32_t v) {
    append_bytes(key, &v, sizeof v);
}
void append_f32(std::string& key, float v) {
    append_u32(key, std::bit_cast<std::uint32_t>(v));
}
void append_text(std::string& key, std::string_view s) {
    append_u32(key, static_cast<std::uint32_t>(s.size()));
    key.append(s);
}
void append_family(std::string& key, std::optional<std::string_view> family) {
    if (family) {
        key.push_back(1);
        append_text(key, *family);
    } else {
        key.push_back(0);
    }
}
void append_wrap(std::string& key, std::optional<float> wrap) {
    if (wrap) {
        key.push_back(1);
        append_f32(key, *wrap);
    } else {
        key.push_back(0);
    }
}

// Whether a padded image of this size could be placed in a freshly reset
// atlas, beside the white texel's block.
bool fits_fresh_atlas(std::uint32_t width, std::uint32_t height) {
    ShelfAllocator fresh;
    return fresh.allocate(3, 3).has_value() && fresh.allocate(width, height).has_value();
}

}  // namespace

// ---------------------------------------------------------------------------
// Atlas texture and allocator

void MemoryAtlasTexture::write(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> texels) {
    if (x + width > ATLAS_SIZE || y + height > ATLAS_SIZE ||
        texels.size() < std::size_t{width} * height)
        stop("atlas write outside the texture");
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(&texels_[std::size_t{y + row} * ATLAS_SIZE + x],
                    texels.data() + std::size_t{row} * width, width);
    ++writes_;
}

std::optional<ShelfAllocator::Allocation> ShelfAllocator::allocate(std::uint32_t width,
                                                                   std::uint32_t height) {
    if (width == 0 || height == 0 || width > width_ || height > height_) return std::nullopt;
    // Best fit among the open shelves, but a shelf much taller than the
    // rectangle is only used once no new shelf can be opened: small glyphs in
    // tall shelves waste the rows above them.
    Shelf* best = nullptr;
    Shelf* any = nullptr;
    for (Shelf& shelf : shelves_) {
        if (shelf.height < height || width_ - shelf.used < width) continue;
        if (any == nullptr || shelf.height < any->height) any = &shelf;
        if (shelf.height <= height + height / 2 + 1 &&
            (best == nullptr || shelf.height < best->height))
            best = &shelf;
    }
    auto place = [&](Shelf& shelf) {
        Allocation a{AtlasRect{shelf.used, shelf.y, width, height}, std::nullopt};
        shelf.used += width;
        return a;
    };
    if (best != nullptr) return place(*best);
    if (height_ - next_y_ >= height) {
        shelves_.push_back(Shelf{next_y_, height, 0});
        next_y_ += height;
        Allocation a = place(shelves_.back());
        a.new_shelf = AtlasRect{0, shelves_.back().y, width_, height};
        return a;
    }
    if (any != nullptr) return place(*any);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Hashes

std::size_t detail::GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(k.font);
    mix(k.glyph);
    mix(k.size_bits);
    mix((std::uint64_t{k.x_bin} << 8) | k.y_bin);
    mix(k.flags);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t detail::IconKeyHash::operator()(const IconKey& k) const noexcept {
    std::uint64_t h = k.cache_key * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t{k.size} + 0x7F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

// ---------------------------------------------------------------------------
// Font families

std::optional<std::string> pick_family(std::span<const std::string_view> candidates,
                                       const std::vector<std::vector<std::string>>& face_families) {
    for (std::string_view candidate : candidates)
        for (const auto& names : face_families)
            for (const auto& name : names)
                if (equal_ignoring_ascii_case(candidate, name)) return std::string(candidate);
    return std::nullopt;
}

namespace {

// Every face's family names, in fontconfig's order for the face.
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
        if (out.empty() || !equal_ignoring_ascii_case(out.back(), name))
            out.push_back(std::move(name));
    return out;
}

std::vector<std::string> system_font_families() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    std::vector<std::string> first_names;
    for (auto& face : list_face_families(config))
        if (!face.empty()) first_names.push_back(std::move(face.front()));
    if (config != nullptr) FcConfigDestroy(config);
    return tidy_family_names(std::move(first_names));
}

// ---------------------------------------------------------------------------
// Font system and rasteriser

namespace detail {

struct FontSystem {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;                    // reused by every layout call
    std::unordered_set<std::string> families;         // every installed family name
    std::unordered_set<std::string> families_folded;  // the same, ASCII lower case
    std::vector<std::vector<std::string>> faces;
    std::string sans = "sans-serif", monospace = "monospace", serif = "serif";

    FontSystem() {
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
    ~FontSystem() {
        g_object_unref(layout);
        g_object_unref(context);
        g_object_unref(font_map);
    }
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::int32_t left = 0, top = 0;
    std::vector<std::uint8_t> mask;
};

struct Rasterizer {
    struct Font {
        PangoFont* pango = nullptr;  // a reference is held so the pointer stays unique
        float pixel_size = 0;
        std::string file;
        int index = 0;
        bool embolden = false;
        bool has_matrix = false;
        FT_Matrix matrix{};
        FT_Face face = nullptr;  // opened on first rasterisation
        FT_Size size = nullptr;
        bool failed = false;
    };

    FT_Library library = nullptr;
    std::unordered_map<PangoFont*, std::uint32_t> ids;
    std::vector<Font> fonts;
    std::map<std::pair<std::string, int>, FT_Face> faces;

    Rasterizer() {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Rasterizer() {
        for (auto& [_, face] : faces) FT_Done_Face(face);  // also frees its sizes
        if (library != nullptr) FT_Done_FreeType(library);
        for (auto& font : fonts) g_object_unref(font.pango);
    }
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    std::uint32_t font_id(PangoFont* pango) {
        if (auto it = ids.find(pango); it != ids.end()) return it->second;
        Font font;
        font.pango = PANGO_FONT(g_object_ref(pango));
        if (PANGO_IS_FC_FONT(pango)) {
            FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(pango));
            FcChar8* file = nullptr;
            double pixel_size = 0;
            FcBool embolden = FcFalse;
            FcMatrix* matrix = nullptr;
            if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
                font.file = reinterpret_cast<const char*>(file);
            else
                font.failed = true;
            FcPatternGetInteger(pattern, FC_INDEX, 0, &font.index);
            if (FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixel_size) == FcResultMatch)
                font.pixel_size = static_cast<float>(pixel_size);
            if (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
                font.embolden = embolden != FcFalse;
            if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch) {
                font.has_matrix = true;
                font.matrix.xx = static_cast<FT_Fixed>(matrix->xx * 65536.0);
                font.matrix.xy = static_cast<FT_Fixed>(matrix->xy * 65536.0);
                font.matrix.yx = static_cast<FT_Fixed>(matrix->yx * 65536.0);
                font.matrix.yy = static_cast<FT_Fixed>(matrix->yy * 65536.0);
            }
        } else {
            font.failed = true;
        }
        if (font.pixel_size <= 0) font.failed = true;
        auto id = static_cast<std::uint32_t>(fonts.size());
        fonts.push_back(std::move(font));
        ids.emplace(pango, id);
        return id;
    }

    bool open(Font& font) {
        if (font.face != nullptr) return true;
        if (font.failed || library == nullptr) return false;
        auto key = std::make_pair(font.file, font.index);
        FT_Face face = nullptr;
        if (auto it = faces.find(key); it != faces.end()) {
            face = it->second;
        } else {
            if (FT_New_Face(library, font.file.c_str(), font.index, &face) != 0) {
                font.failed = true;
                return false;
            }
            faces.emplace(key, face);
        }
        FT_Size size = nullptr;
        if (FT_New_Size(face, &size) != 0 || FT_Activate_Size(size) != 0 ||
            FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(font.pixel_size * 64.0f)),
                             72, 72) != 0) {
            font.failed = true;
            return false;
        }
        font.face = face;
        font.size = size;
        return true;
    }

    // The glyph's coverage mask at the key's subpixel offset. False when the
    // glyph has nothing to draw: no image, an empty one, or colour content.
    bool rasterize(const GlyphKey& key, Image& out) {
        if (key.font >= fonts.size()) return false;
        Font& font = fonts[key.font];
        if (!open(font)) return false;
        FT_Face face = font.face;
        if (FT_Activate_Size(font.size) != 0) return false;
        FT_LayerIterator layers{};
        FT_UInt layer_glyph = 0, layer_colour = 0;
        if (FT_HAS_COLOR(face) &&
            FT_Get_Color_Glyph_Layer(face, key.glyph, &layer_glyph, &layer_colour, &layers))
            return false;
        FT_Vector delta{static_cast<FT_Pos>(key.x_bin) * 16, -static_cast<FT_Pos>(key.y_bin) * 16};
        FT_Set_Transform(face, font.has_matrix ? &font.matrix : nullptr, &delta);
        FT_Error error = FT_Load_Glyph(face, key.glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
        // Without an outline, a glyph of a colour font is a colour bitmap
        // (an emoji); loaded as a plain bitmap it would draw as a grey blot.
        if (error != 0 && !FT_HAS_COLOR(face))
            error = FT_Load_Glyph(face, key.glyph, FT_LOAD_DEFAULT);
        FT_Set_Transform(face, nullptr, nullptr);
        if (error != 0) return false;
        FT_GlyphSlot slot = face->glyph;
        if (font.embolden) FT_GlyphSlot_Embolden(slot);
        if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
            FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0) return false;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
            return false;
        out.width = bitmap.width;
        out.height = bitmap.rows;
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        out.mask.assign(std::size_t{out.width} * out.height, 0);
        for (std::uint32_t y = 0; y < out.height; ++y) {
            const unsigned char* row =
                bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            std::uint8_t* dst = &out.mask[std::size_t{y} * out.width];
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                if (bitmap.num_grays == 256) {
                    std::memcpy(dst, row, out.width);
                } else {
                    const unsigned top_grey = std::max(1u, unsigned(bitmap.num_grays) - 1);
                    for (std::uint32_t x = 0; x < out.width; ++x)
                        dst[x] =
                            static_cast<std::uint8_t>(std::min(255u, row[x] * 255u / top_grey));
                }
            } else {
                for (std::uint32_t x = 0; x < out.width; ++x)
                    dst[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
            }
        }
        return true;
    }
};

// Finished layouts and widths of recent frames. Texts repeat from frame to
// frame, and shaping through Pango is far slower than a lookup. Two
// generations: entries used in the current one survive the next turnover.
struct LayoutCache {
    template <typename V>
    struct Generations {
        std::unordered_map<std::string, V> hot, cold;
        std::size_t limit;
        explicit Generations(std::size_t l) : limit(l) {}
        const V* find(const std::string& key) {
            if (auto it = hot.find(key); it != hot.end()) return &it->second;
            if (auto it = cold.find(key); it != cold.end()) {
                auto node = cold.extract(it);
                return &insert_node(std::move(node))->second;
            }
            return nullptr;
        }
        void insert(const std::string& key, V value) {
            turn_over();
            hot.insert_or_assign(key, std::move(value));
        }
        void clear() {
            hot.clear();
            cold.clear();
        }

      private:
        auto insert_node(typename std::unordered_map<std::string, V>::node_type node) {
            turn_over();
            return hot.insert(std::move(node)).position;
        }
        void turn_over() {
            if (hot.size() < limit) return;
            cold = std::move(hot);
            hot.clear();
            // Growing one bucket array through every size up to the limit
            // costs more than starting at the size it will reach.
            hot.reserve(limit);
        }
    };
    Generations<Layout> layouts{LAYOUT_CACHE_GENERATION};
    Generations<float> widths{MEASURE_CACHE_GENERATION};
    void clear() {
        layouts.clear();
        widths.clear();
    }
    std::string key;  // scratch, reused so a hit allocates nothing for its key
};

// What `collect` needs to know of the spans: where each starts in the text
// and its size.
struct SpanTable {
    std::vector<std::uint32_t> starts;
    std::vector<float> sizes;

    std::uint32_t span_at(std::uint32_t offset) const {
        auto it = std::upper_bound(starts.begin(), starts.end(), offset);
        if (it == starts.begin()) return 0;
        return static_cast<std::uint32_t>(it - starts.begin() - 1);
    }
};

}  // namespace detail

namespace {

PangoFontDescription* make_description(const std::string& family, float size, bool bold,
                                       bool italic) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, family.c_str());
    pango_font_description_set_absolute_size(desc, static_cast<double>(size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_stretch(desc, PANGO_STRETCH_NORMAL);
    return desc;
}

// Attributes every layout starts from: breaking inside a word must not add
// hyphen glyphs, which would stand for no byte of the text.
PangoAttrList* base_attributes() {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
    return attrs;
}

Layout empty_layout(float line_height) {
    Layout out;
    out.line_height = line_height;
    return out;
}

}  // namespace

namespace detail {

// One shaped glyph of a line, in visual order.
struct ShapedGlyph {
    std::uint32_t start, end;  // byte offsets in the whole text
    float x;                   // pen position
    float x_offset, y_offset;
    float advance;
    PangoGlyph glyph;
    PangoFont* font;
};

// One laid-out line as Pango measures it: its box's extents above and below
// the baseline (Pango units), its left edge and width, and its glyphs.
struct ShapedLine {
    int ascent = 0, descent = 0;
    float x = 0, width = 0;
    std::size_t first = 0, count = 0;  // range in ShapedText::glyphs
};

struct ShapedText {
    std::vector<ShapedLine> lines;
    std::vector<ShapedGlyph> glyphs;
    std::vector<std::uint32_t> cluster_starts;  // scratch

    void clear() {
        lines.clear();
        glyphs.clear();
    }

    // Appends the glyphs of one shaped run at pen position `pen` (Pango
    // units from `line_x`), with the byte range each glyph's cluster covers.
    void append_run(const PangoItem* item, const PangoGlyphString* gs, float line_x, int& pen) {
        cluster_starts.assign(gs->log_clusters, gs->log_clusters + gs->num_glyphs);
        std::sort(cluster_starts.begin(), cluster_starts.end());
        for (int i = 0; i < gs->num_glyphs; ++i) {
            const PangoGlyphInfo& info = gs->glyphs[i];
            const auto cluster = static_cast<std::uint32_t>(gs->log_clusters[i]);
            auto next = std::upper_bound(cluster_starts.begin(), cluster_starts.end(),
                                         static_cast<int>(cluster));
            const auto end = next != cluster_starts.end()
                                 ? static_cast<std::uint32_t>(*next)
                                 : static_cast<std::uint32_t>(item->length);
            const auto base = static_cast<std::uint32_t>(item->offset);
            glyphs.push_back(ShapedGlyph{base + cluster, base + end,
                                         line_x + static_cast<float>(pen) / PANGO_SCALE,
                                         static_cast<float>(info.geometry.x_offset) / PANGO_SCALE,
                                         static_cast<float>(info.geometry.y_offset) / PANGO_SCALE,
                                         static_cast<float>(info.geometry.width) / PANGO_SCALE,
                                         info.glyph, item->analysis.font});
            pen += info.geometry.width;
        }
    }

    // Every line of a laid-out Pango layout.
    void read(PangoLayout* layout) {
        clear();
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(iter);
            ShapedLine shaped;
            shaped.ascent = baseline - logical.y;
            shaped.descent = logical.y + logical.height - baseline;
            shaped.x = static_cast<float>(logical.x) / PANGO_SCALE;
            shaped.width = static_cast<float>(logical.width) / PANGO_SCALE;
            shaped.first = glyphs.size();
            int pen = 0;
            for (GSList* r = line->runs; r != nullptr; r = r->next) {
                auto* run = static_cast<PangoGlyphItem*>(r->data);
                append_run(run->item, run->glyphs, shaped.x, pen);
            }
            shaped.count = glyphs.size() - shaped.first;
            lines.push_back(shaped);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }
};

// Shapes short texts of printable ASCII on one unwrapped line without
// Pango's layout machinery (itemising, break analysis, line filling), which
// costs far more than shaping such a text. Every character of such a text
// is covered by the primary font, none needs bidirectional reordering, and
// Pango would make one item of it: the font's item for texts with a Latin
// letter, or for texts of common characters only (digits, punctuation,
// spaces), whose script differs. That item is taken, once per font, from
// Pango's own layout of a sample of all characters of the class; each text
// is then shaped by Pango's shaper with that item's analysis, so glyphs and
// advances are Pango's. A font that does not cover the whole class on its
// own gets no fast path.
struct FastShaper {
    struct Sample {
        PangoItem* item = nullptr;  // owned; offset and length reset per text
        int ascent = 0, descent = 0;
    };
    struct Font {
        Sample latin, common;
    };
    // Fonts (family, size, weight, style) seen so far. Zooming through many
    // sizes only adds entries; past this many the map starts over.
    static constexpr std::size_t MAX_FONTS = 512;

    std::unordered_map<std::string, Font> fonts;
    std::string key;  // scratch
    PangoGlyphString* glyphs = pango_glyph_string_new();
    bool enabled = true;
    std::uint64_t shaped = 0;

    FastShaper() = default;
    FastShaper(const FastShaper&) = delete;
    FastShaper& operator=(const FastShaper&) = delete;
    ~FastShaper() {
        clear();
        pango_glyph_string_free(glyphs);
    }
    void clear() {
        for (auto& [_, font] : fonts)
            for (Sample* s : {&font.latin, &font.common})
                if (s->item != nullptr) pango_item_free(s->item);
        fonts.clear();
    }
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Engine

TextEngine::TextEngine(std::unique_ptr<AtlasTexture> atlas_texture)
    : atlas_texture_(std::move(atlas_texture)),
      layout_cache_(std::make_unique<detail::LayoutCache>()),
      fast_(std::make_unique<detail::FastShaper>()),
      shaped_(std::make_unique<detail::ShapedText>()) {
    place_white_texel("atlas has room for white texel");
    font_system_ = std::make_unique<detail::FontSystem>();
    install_default_families();
    rasterizer_ = std::make_unique<detail::Rasterizer>();
}

TextEngine::~TextEngine() {
    // Fonts referenced by the rasteriser and the fast shaper's items belong
    // to the font system's map.
    fast_.reset();
    rasterizer_.reset();
    font_system_.reset();
}

void TextEngine::install_default_families() {
    auto& fs = *font_system_;
    if (auto pick = pick_family(SANS_SERIF_CANDIDATES, fs.faces)) fs.sans = *pick;
    if (auto pick = pick_family(MONOSPACE_CANDIDATES, fs.faces)) fs.monospace = *pick;
    if (auto pick = pick_family(SERIF_CANDIDATES, fs.faces)) fs.serif = *pick;
}

std::string TextEngine::resolve_family(std::optional<std::string_view> family) const {
    const auto& fs = *font_system_;
    if (!family || *family == "Sans-Serif") return fs.sans;
    if (*family == "Serif") return fs.serif;
    if (*family == "Monospace") return fs.monospace;
    std::string name(*family);
    if (fs.families.contains(name)) return name;
    // fontconfig would match a family written in another case, or treat an
    // alias name as the generic family; neither is a family by that name.
    std::string folded = ascii_lowered(name);
    bool alias = std::find(ALIAS_NAMES.begin(), ALIAS_NAMES.end(), folded) != ALIAS_NAMES.end();
    // A comma would split the name into a family list.
    if (alias || fs.families_folded.contains(folded) || name.find(',') != std::string::npos ||
        name.empty())
        return fs.sans;
    // An unknown name goes through fontconfig's substitutions (metric-compatible
    // replacements and the like), ending at the default family.
    return name + "," + fs.sans;
}

void TextEngine::place_white_texel(const char* failure_message) {
    // The 2 x 2 block gets the same zero padding column and row as every
    // other image, so no image placed beside it picks up its white.
    auto rect = allocate_padded(3, 3);
    if (!rect) stop(failure_message);
    static constexpr std::array<std::uint8_t, 4> WHITE = {255, 255, 255, 255};
    upload_padded(*rect, 2, 2, WHITE);
    const auto x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
    white_uv_ = {(x + 0.5f) * INV_ATLAS, (y + 0.5f) * INV_ATLAS, (x + 1.5f) * INV_ATLAS,
                 (y + 1.5f) * INV_ATLAS};
}

std::optional<AtlasRect> TextEngine::allocate_padded(std::uint32_t width, std::uint32_t height) {
    auto allocation = allocator_.allocate(width, height);
    if (!allocation) return std::nullopt;
    if (allocation->new_shelf) {
        // The texture is never cleared on reset, so a new shelf may cover old
        // images. Clearing it whole means filtered sampling at an image's
        // edge only ever meets zeros or the image's own neighbours.
        const AtlasRect& strip = *allocation->new_shelf;
        scratch_.assign(std::size_t{strip.width} * strip.height, 0);
        atlas_texture_->write(strip.x, strip.y, strip.width, strip.height, scratch_);
    }
    return allocation->rect;
}

void TextEngine::upload_padded(const AtlasRect& rect, std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> mask) {
    const std::uint32_t pw = width + 1, ph = height + 1;
    scratch_.assign(std::size_t{pw} * ph, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&scratch_[std::size_t{y} * pw], mask.data() + std::size_t{y} * width, width);
    atlas_texture_->write(rect.x, rect.y, pw, ph, scratch_);
}

void TextEngine::reset_atlas() {
    glyph_cache_.clear();
    icon_cache_.clear();
    // Cached layouts point at atlas places that are about to be reused.
    layout_cache_->layouts.clear();
    allocator_ = ShelfAllocator();
    place_white_texel("fresh atlas has room for white texel");
    ++atlas_resets_;
}

namespace {

// Samples of each class of characters the fast path shapes: every printable
// ASCII character, and those of them that are not Latin letters.
constexpr std::string_view LATIN_SAMPLE =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";
constexpr std::string_view COMMON_SAMPLE = " !\"#$%&'()*+,-./0123456789:;<=>?@[\\]^_`{|}~";

// The analysis flags Pango documents (centred baseline, ellipsis, hyphen);
// it keeps private bookkeeping in the others.
constexpr guint8 PUBLIC_ANALYSIS_FLAGS = PANGO_ANALYSIS_FLAG_CENTERED_BASELINE |
                                         PANGO_ANALYSIS_FLAG_IS_ELLIPSIS |
                                         PANGO_ANALYSIS_FLAG_NEED_HYPHEN;

constexpr std::size_t MAX_FAST_TEXT = 4096;  // bytes

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The sample laid out through Pango: its one item, when Pango made exactly
// one item of it, in one font, on one left-to-right line, with a glyph for
// every character.
detail::FastShaper::Sample take_sample(PangoLayout* layout, std::string_view sample) {
    detail::FastShaper::Sample out;
    pango_layout_set_text(layout, sample.data(), static_cast<int>(sample.size()));
    if (pango_layout_get_line_count(layout) != 1) return out;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line == nullptr || line->runs == nullptr || line->runs->next != nullptr) return out;
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    const PangoItem* item = run->item;
    if (item->offset != 0 || item->length != static_cast<int>(sample.size()) ||
        item->num_chars != static_cast<int>(sample.size()) || item->analysis.font == nullptr ||
        item->analysis.level != 0 || (item->analysis.flags & PUBLIC_ANALYSIS_FLAGS) != 0)
        return out;
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
        const PangoGlyph g = run->glyphs->glyphs[i].glyph;
        if (g == PANGO_GLYPH_EMPTY || (g & PANGO_GLYPH_UNKNOWN_FLAG) != 0) return out;
    }
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const int baseline = pango_layout_iter_get_baseline(iter);
    pango_layout_iter_free(iter);
    out.ascent = baseline - logical.y;
    out.descent = logical.y + logical.height - baseline;
    out.item = pango_item_copy(const_cast<PangoItem*>(item));
    return out;
}

}  // namespace

std::uint64_t TextEngine::fast_shaped() const {
    return fast_->shaped;
}

void TextEngine::set_fast_shaping(bool enabled) {
    fast_->enabled = enabled;
    // Layouts made the other way must not answer for this one.
    layout_cache_->clear();
}

bool TextEngine::shape_fast(std::string_view text, const std::string& family, float size, bool bold,
                            bool italic, detail::ShapedText& out) {
    auto& fast = *fast_;
    // Cell texts are short; a long text gains little and goes the long way.
    if (!fast.enabled || text.empty() || text.size() > MAX_FAST_TEXT) return false;
    bool letter = false;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
        letter = letter || is_ascii_letter(c);
    }

    fast.key = family;
    append_f32(fast.key, size);
    fast.key.push_back(static_cast<char>(bold | (italic << 1)));
    auto it = fast.fonts.find(fast.key);
    if (it == fast.fonts.end()) {
        if (fast.fonts.size() >= detail::FastShaper::MAX_FONTS) fast.clear();
        PangoLayout* layout = font_system_->layout;
        PangoFontDescription* desc = make_description(family, size, bold, italic);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        PangoAttrList* attrs = base_attributes();
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        pango_layout_set_width(layout, -1);
        detail::FastShaper::Font font;
        font.latin = take_sample(layout, LATIN_SAMPLE);
        font.common = take_sample(layout, COMMON_SAMPLE);
        pango_layout_set_attributes(layout, nullptr);
        it = fast.fonts.emplace(fast.key, font).first;
    }
    const detail::FastShaper::Sample& sample = letter ? it->second.latin : it->second.common;
    if (sample.item == nullptr) return false;

    PangoItem* item = sample.item;
    item->offset = 0;
    item->length = static_cast<int>(text.size());
    item->num_chars = static_cast<int>(text.size());
    const PangoShapeFlags flags = pango_context_get_round_glyph_positions(font_system_->context)
                                      ? PANGO_SHAPE_ROUND_POSITIONS
                                      : PANGO_SHAPE_NONE;
    pango_shape_item(item, text.data(), static_cast<int>(text.size()), nullptr, fast.glyphs, flags);

    out.clear();
    detail::ShapedLine line;
    line.ascent = sample.ascent;
    line.descent = sample.descent;
    int pen = 0;
    out.append_run(item, fast.glyphs, 0.0f, pen);
    line.width = static_cast<float>(pen) / PANGO_SCALE;
    line.count = out.glyphs.size();
    out.lines.push_back(line);
    ++fast.shaped;
    return true;
}

Layout TextEngine::collect(const detail::ShapedText& text, bool with_boundaries, float line_height,
                           const detail::SpanTable& spans) {
    // A reset in the middle of a layout leaves the glyphs placed before it
    // pointing at the old atlas; one more pass takes them all from the new one.
    const std::uint64_t resets = atlas_resets_;
    Layout out = collect_pass(text, with_boundaries, line_height, spans);
    if (atlas_resets_ != resets) out = collect_pass(text, with_boundaries, line_height, spans);
    return out;
}

Layout TextEngine::collect_pass(const detail::ShapedText& text, bool with_boundaries,
                                float line_height, const detail::SpanTable& spans) {
    Layout out;
    out.line_height = line_height;
    out.glyphs.reserve(text.glyphs.size());
    if (with_boundaries) out.boundaries.reserve(text.glyphs.size() + text.lines.size());
    std::uint32_t lines = 0;
    bool incomplete = false;

    for (const detail::ShapedLine& line : text.lines) {
        const float ascent = static_cast<float>(line.ascent) / PANGO_SCALE;
        const float descent = static_cast<float>(line.descent) / PANGO_SCALE;
        // Every line gets the same height; the font's box sits centred in it,
        // on a whole-pixel baseline so glyph images land on texel centres.
        const float baseline = std::round(static_cast<float>(lines) * line_height +
                                          (line_height - (ascent + descent)) * 0.5f + ascent);
        out.width = std::max(out.width, line.width);
        ++lines;

        const std::span<const detail::ShapedGlyph> glyphs(text.glyphs.data() + line.first,
                                                          line.count);
        std::uint32_t line_end = 0;
        for (const detail::ShapedGlyph& g : glyphs) {
            const std::uint32_t span = spans.span_at(g.start);
            if (with_boundaries) {
                out.boundaries.push_back(Boundary{g.start, g.x});
                line_end = std::max(line_end, g.end);
                auto run = std::find_if(out.decorations.rbegin(), out.decorations.rend(),
                                        [&](const DecorationRun& d) {
                                            return d.span == span && d.baseline == baseline;
                                        });
                if (run != out.decorations.rend()) {
                    run->x0 = std::min(run->x0, g.x);
                    run->x1 = std::max(run->x1, g.x + g.advance);
                } else {
                    const float size = span < spans.sizes.size() ? spans.sizes[span] : 0.0f;
                    out.decorations.push_back(
                        DecorationRun{span, g.x, g.x + g.advance, baseline, size});
                }
            }
            if (g.glyph == PANGO_GLYPH_EMPTY || (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0 ||
                g.font == nullptr)
                continue;
            const auto [px, x_bin] = subpixel_bin(g.x + g.x_offset);
            const auto [py, y_bin] = subpixel_bin(g.y_offset);
            const std::uint32_t font = rasterizer_->font_id(g.font);
            const GlyphKey key{
                font,  g.glyph, std::bit_cast<std::uint32_t>(rasterizer_->fonts[font].pixel_size),
                x_bin, y_bin,   0};
            bool full = false;
            auto entry = ensure_glyph(key, full);
            if (full) {
                reset_atlas();
                entry = ensure_glyph(key, full);
                if (full) incomplete = true;
            }
            if (!entry) continue;
            out.glyphs.push_back(PlacedGlyph{entry->uv, static_cast<float>(px + entry->left),
                                             baseline + static_cast<float>(py - entry->top),
                                             entry->width, entry->height, span});
        }
        if (with_boundaries && !glyphs.empty())
            out.boundaries.push_back(Boundary{line_end, line.x + line.width});
    }

    if (out.boundaries.size() >= 2) {
        std::stable_sort(out.boundaries.begin(), out.boundaries.end(),
                         [](const Boundary& a, const Boundary& b) {
                             if (a.offset != b.offset) return a.offset < b.offset;
                             return std::strong_order(a.x, b.x) < 0;
                         });
        auto last =
            std::unique(out.boundaries.begin(), out.boundaries.end(),
                        [](const Boundary& a, const Boundary& b) { return a.offset == b.offset; });
        out.boundaries.erase(last, out.boundaries.end());
    }
    out.line_count = std::max<std::uint32_t>(lines, 1);
    last_layout_complete_ = !incomplete;
    return out;
}

std::optional<AtlasEntry> TextEngine::ensure_glyph(const GlyphKey& key, bool& atlas_full) {
    atlas_full = false;
    if (auto it = glyph_cache_.find(key); it != glyph_cache_.end()) return it->second;
    detail::Image image;
    if (!rasterizer_->rasterize(key, image)) {
        glyph_cache_.emplace(key, std::nullopt);
        return std::nullopt;
    }
    auto rect = allocate_padded(image.width + 1, image.height + 1);
    if (!rect) {
        // An image that would not fit even beside the white texel of an empty
        // atlas never will: resetting for it would only throw away every other
        // glyph, and do so again on each frame that shows it.
        if (!fits_fresh_atlas(image.width + 1, image.height + 1)) {
            glyph_cache_.emplace(key, std::nullopt);
            return std::nullopt;
        }
        atlas_full = true;
        return std::nullopt;
    }
    upload_padded(*rect, image.width, image.height, image.mask);
    const auto x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
    const auto w = static_cast<float>(image.width), h = static_cast<float>(image.height);
    AtlasEntry entry{{x * INV_ATLAS, y * INV_ATLAS, (x + w) * INV_ATLAS, (y + h) * INV_ATLAS},
                     image.left,
                     image.top,
                     w,
                     h};
    glyph_cache_.emplace(key, entry);
    return entry;
}

Layout TextEngine::layout_rich(std::span<const LayoutSpan> spans, float base_size,
                               std::optional<float> wrap_width) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('R');
    append_f32(key, base_size);
    append_wrap(key, wrap_width);
    for (const LayoutSpan& s : spans) {
        append_text(key, s.text);
        append_family(key, s.family);
        append_f32(key, s.size);
        key.push_back(static_cast<char>(s.bold | (s.italic << 1)));
    }
    if (const Layout* hit = cache.layouts.find(key)) return *hit;

    float largest = sane_size(base_size);
    for (const LayoutSpan& s : spans) largest = std::max(largest, sane_size(s.size));
    const float line_height = LINE_HEIGHT_FACTOR * largest;
    if (largest <= 0.0f) return empty_layout(line_height);

    std::string joined;
    detail::SpanTable table;
    for (const LayoutSpan& s : spans) {
        table.starts.push_back(static_cast<std::uint32_t>(joined.size()));
        // A span of size 0 cannot be shaped; it borrows the largest size.
        const float size = sane_size(s.size);
        table.sizes.push_back(size > 0.0f ? size : largest);
        joined.append(s.text);
    }
    detail::ShapedText& shaped = *shaped_;
    if (spans.size() == 1 && !wrap_width &&
        shape_fast(spans[0].text, resolve_family(spans[0].family), table.sizes[0], spans[0].bold,
                   spans[0].italic, shaped)) {
        Layout out = collect(shaped, true, line_height, table);
        if (last_layout_complete_) cache.layouts.insert(key, out);
        return out;
    }

    std::string repaired;
    const char* text = valid_utf8(joined, repaired);

    PangoLayout* layout = font_system_->layout;
    PangoFontDescription* base =
        make_description(resolve_family(std::nullopt), largest, false, false);
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);
    PangoAttrList* attrs = base_attributes();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const LayoutSpan& s = spans[i];
        if (s.text.empty()) continue;
        PangoFontDescription* desc =
            make_description(resolve_family(s.family), table.sizes[i], s.bold, s.italic);
        PangoAttribute* attr = pango_attr_font_desc_new(desc);
        pango_font_description_free(desc);
        attr->start_index = table.starts[i];
        attr->end_index = table.starts[i] + static_cast<guint>(s.text.size());
        pango_attr_list_insert(attrs, attr);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, pango_wrap_width(wrap_width));
    pango_layout_set_text(layout, text, static_cast<int>(joined.size()));

    shaped.read(layout);
    pango_layout_set_attributes(layout, nullptr);
    Layout out = collect(shaped, true, line_height, table);
    // Same key text as before: collect never touches it.
    if (last_layout_complete_) cache.layouts.insert(key, out);
    return out;
}

Layout TextEngine::layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                  std::optional<std::string_view> family,
                                  std::optional<float> wrap_width) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('W');
    append_f32(key, size);
    append_wrap(key, wrap_width);
    append_family(key, family);
    key.push_back(static_cast<char>(bold | (italic << 1)));
    key.append(text);
    if (const Layout* hit = cache.layouts.find(key)) return *hit;

    const float px = sane_size(size);
    const float line_height = LINE_HEIGHT_FACTOR * px;
    if (px <= 0.0f) return empty_layout(line_height);

    const detail::SpanTable table{{0}, {px}};
    detail::ShapedText& shaped = *shaped_;
    if (!wrap_width && shape_fast(text, resolve_family(family), px, bold, italic, shaped)) {
        Layout out = collect(shaped, false, line_height, table);
        if (last_layout_complete_) cache.layouts.insert(key, out);
        return out;
    }

    std::string repaired;
    const char* valid = valid_utf8(text, repaired);
    PangoLayout* layout = font_system_->layout;
    PangoFontDescription* desc = make_description(resolve_family(family), px, bold, italic);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    PangoAttrList* attrs = base_attributes();
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, pango_wrap_width(wrap_width));
    pango_layout_set_text(layout, valid, static_cast<int>(text.size()));

    shaped.read(layout);
    Layout out = collect(shaped, false, line_height, table);
    if (last_layout_complete_) cache.layouts.insert(key, out);
    return out;
}

float TextEngine::measure(std::string_view text, float size, bool bold, bool italic,
                          std::optional<std::string_view> family) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('M');
    append_f32(key, size);
    append_family(key, family);
    key.push_back(static_cast<char>(bold | (italic << 1)));
    key.append(text);
    if (const float* hit = cache.widths.find(key)) return *hit;

    const float px = sane_size(size);
    float width = 0.0f;
    detail::ShapedText& shaped = *shaped_;
    if (px > 0.0f && shape_fast(text, resolve_family(family), px, bold, italic, shaped)) {
        width = shaped.lines.front().width;
    } else if (px > 0.0f && !text.empty()) {
        std::string repaired;
        const char* valid = valid_utf8(text, repaired);
        PangoLayout* layout = font_system_->layout;
        PangoFontDescription* desc = make_description(resolve_family(family), px, bold, italic);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        pango_layout_set_attributes(layout, nullptr);
        pango_layout_set_width(layout, -1);
        pango_layout_set_text(layout, valid, static_cast<int>(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        width = static_cast<float>(logical.width) / PANGO_SCALE;
    }
    cache.widths.insert(key, width);
    return width;
}

// ---------------------------------------------------------------------------
// Icons

std::optional<Uv> TextEngine::icon(std::uint64_t cache_key, std::string_view svg,
                                   std::uint32_t size) {
    const IconKey key{cache_key, size};
    if (auto it = icon_cache_.find(key); it != icon_cache_.end()) {
        if (!it->second) return std::nullopt;
        return it->second->uv;
    }
    auto give_up = [&]() -> std::optional<Uv> {
        icon_cache_.emplace(key, std::nullopt);
        return std::nullopt;
    };
    // An icon wider than the atlas could never be placed; rendering it first
    // would only spend memory.
    if (size == 0 || size >= ATLAS_SIZE) return give_up();

    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        if (error != nullptr) g_error_free(error);
        return give_up();
    }
    double doc_w = 0, doc_h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_w, &doc_h)) {
        gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
        RsvgLength len_w{}, len_h{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &len_w, &has_h, &len_h, &has_box,
                                             &box);
        if (has_box) {
            doc_w = box.width;
            doc_h = box.height;
        }
    }
    const double extent = std::max(doc_w, doc_h);
    if (!(extent > 0)) {
        g_object_unref(handle);
        return give_up();
    }

    const int side = static_cast<int>(size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    const double s = static_cast<double>(size) / extent;
    cairo_scale(cr, s, s);
    const RsvgRectangle viewport{0, 0, doc_w, doc_h};
    const bool rendered = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    cairo_destroy(cr);
    g_object_unref(handle);
    if (!rendered || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return give_up();
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> mask(std::size_t{size} * size);
    for (std::uint32_t y = 0; y < size; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (std::uint32_t x = 0; x < size; ++x)
            mask[std::size_t{y} * size + x] = static_cast<std::uint8_t>(row[x] >> 24);
    }
    cairo_surface_destroy(surface);

    auto rect = allocate_padded(size + 1, size + 1);
    if (!rect) return give_up();
    upload_padded(*rect, size, size, mask);
    const auto x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
    const auto side_f = static_cast<float>(size);
    AtlasEntry entry{
        {x * INV_ATLAS, y * INV_ATLAS, (x + side_f) * INV_ATLAS, (y + side_f) * INV_ATLAS},
        0,
        0,
        side_f,
        side_f};
    icon_cache_.emplace(key, entry);
    return entry.uv;
}

}  // namespace ui_gpu::text
