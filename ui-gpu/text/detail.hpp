// Pieces of the text engine shared by the files of text/; not part of the
// component's interface. Each file of the folder does one job:
//
//   engine.cpp       the engine's construction, introspection, and the bound
//                    on the font caches
//   fonts.cpp        the font registry: installed families, generic families,
//                    font descriptions and Pango's layout set up for a style
//   shaping.cpp      shaped lines and glyphs read from a Pango layout
//   fast_shaper.cpp  the shortcut for one-line printable ASCII texts
//   layout_cache.cpp keys of the layout and measurement caches
//   layout.cpp       layouts: shaping, then glyphs placed in the atlas
//   rasterizer.cpp   FreeType rasterisation of glyph images, per font kept
//   atlas.cpp        the atlas texture, its packer, growth and resets, and
//                    glyph placement
//   measure.cpp      unwrapped shaping, widths of texts and of their prefixes
//   icons.cpp        the built-in icons and their placement in the atlas
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <pango/pango.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui-core/stop.hpp"
#include "ui-gpu/text.hpp"

namespace ui_gpu::text::detail {

// Stops the program: a broken invariant.
using ui_core::stop;

inline constexpr float LINE_HEIGHT_FACTOR = 1.3f;
// Sizes beyond this make glyphs that could never fit the atlas; clamping
// keeps hostile input from asking FreeType for gigantic bitmaps.
inline constexpr float MAX_FONT_SIZE = 2048.0f;

// A usable font size: 0 for anything not finite or not positive, at most
// MAX_FONT_SIZE.
[[nodiscard]] float sane_size(float size);

[[nodiscard]] std::string ascii_lowered(std::string_view s);
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Font registry (fonts.cpp)

// Every face's family names, in fontconfig's order for the face.
[[nodiscard]] std::vector<std::vector<std::string>> list_face_families(FcConfig* config);

struct FontSystem {
    // Pango keeps what it worked out for every font it was asked for (the
    // matched patterns of each family, style and size) until its caches are
    // cleared: about 17 KB per size, without end while zooming. Past this
    // many distinct fonts asked for, the caches start over.
    static constexpr std::size_t MAX_REQUESTED_FONTS = 256;

    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    PangoLayout* layout = nullptr;                    // reused by every layout call
    std::unordered_set<std::string> families;         // every installed family name
    std::unordered_set<std::string> families_folded;  // the same, ASCII lower case
    std::vector<std::vector<std::string>> faces;
    std::string sans = "sans-serif", monospace = "monospace", serif = "serif";
    // Fonts asked for since Pango's caches last started over.
    std::unordered_set<std::string> requested;
    std::uint64_t cache_clears = 0;
    // The installed family each family name no face has falls back to, by
    // name: fontconfig's match of the name is worked out once per name, and
    // Pango is handed the installed family, so that texts naming thousands
    // of such families share the fonts of the few they land on. Starts over
    // past MAX_FALLBACKS names.
    static constexpr std::size_t MAX_FALLBACKS = 4096;
    std::unordered_map<std::string, std::string> fallbacks;

    FontSystem();
    ~FontSystem();
    FontSystem(const FontSystem&) = delete;
    FontSystem& operator=(const FontSystem&) = delete;

    // A Pango description of the style, counted as asked for; the caller
    // frees it.
    [[nodiscard]] PangoFontDescription* description(const std::string& family, float size,
                                                    bool bold, bool italic);
    // Whether Pango's caches hold MAX_REQUESTED_FONTS fonts or more.
    [[nodiscard]] bool caches_full() const { return requested.size() >= MAX_REQUESTED_FONTS; }
    // The installed family that fontconfig matches for `name`, a family no
    // face has, followed by `fallback` (its substitutions: a
    // metric-compatible face where there is one, else `fallback`'s face).
    const std::string& fallback_family(const std::string& name, const std::string& fallback);
    // Starts Pango's caches over. Fonts in use elsewhere stay valid; asked
    // for again they come back as new font objects.
    void clear_caches();
    // Sets the shared layout up for a uniformly styled text: the style, the
    // attributes every layout starts from, and the wrap width in Pango units
    // (-1 for none).
    PangoLayout* prepare_layout(const std::string& family, float size, bool bold, bool italic,
                                int wrap);
};

// The fonts set up by prepare_fonts() when it was called since an engine
// last took them, else set up now.
[[nodiscard]] std::unique_ptr<FontSystem> take_font_system();

// Attributes every layout starts from; the caller unreferences the list.
[[nodiscard]] PangoAttrList* base_attributes();

// ---------------------------------------------------------------------------
// Shaping (shaping.cpp)

// Pango units (1/1024 pixel) of a wrap width; none = unbounded lines.
[[nodiscard]] int pango_wrap_width(std::optional<float> wrap_width);

// The most combining marks shaped on one character. Writing systems stack a
// few; Unicode's stream-safe form, which no text needs to leave, allows 30
// in a row. The marks past these are left out of every layout and
// measurement: they would stand where the first ones stand, or above them
// out of any line, and a character carrying thousands would cost as much
// to shape as thousands of characters each time it is laid out.
inline constexpr std::size_t MAX_MARKS = 32;

// A text with the combining marks past MAX_MARKS in a row left out, and
// the way back from offsets in it to offsets in the whole text.
struct MarkThinning {
    // The text to shape: `text` itself when it has no mark to leave out,
    // else `kept`. Valid until the next call.
    std::string_view thin(std::string_view text);
    // The offset in the whole text of `at` in the text `thin` gave: past
    // every mark left out before it, so that an end of a character's
    // cluster takes the marks left out of it along.
    [[nodiscard]] std::uint32_t original(std::uint32_t at) const;
    // The offset in the text `thin` gave of `at` in the whole text; one in
    // marks left out goes to where they were.
    [[nodiscard]] std::uint32_t kept_offset(std::uint32_t at) const;
    [[nodiscard]] bool left_out() const { return !gaps.empty(); }

    std::string kept;
    // Where marks were left out: the offset in `kept` before which they
    // stood, and the bytes left out there and before, ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gaps;
};

// The text as Pango accepts it: `text` itself when it is valid UTF-8, else
// `repaired`, a copy with every invalid byte replaced by '?', so that every
// byte offset stays where the caller expects it.
[[nodiscard]] const char* valid_utf8(std::string_view text, std::string& repaired);

// One shaped glyph of a line, in visual order.
struct ShapedGlyph {
    std::uint32_t start, end;  // byte offsets in the whole text
    float x;                   // pen position
    float x_offset, y_offset;
    int advance;  // Pango units
    PangoGlyph glyph;
    PangoFont* font;
};

// One laid-out line as Pango measures it: the byte offset where its text
// starts, its box's extents above and below the baseline (Pango units), its
// left edge and width, and its glyphs.
struct ShapedLine {
    std::uint32_t start = 0;
    int ascent = 0, descent = 0;
    float x = 0, width = 0;
    std::size_t first = 0, count = 0;  // range in ShapedText::glyphs
};

struct ShapedText {
    std::vector<ShapedLine> lines;
    std::vector<ShapedGlyph> glyphs;
    std::vector<int> cluster_ends;  // scratch

    void clear() {
        lines.clear();
        glyphs.clear();
    }

    // Appends the glyphs of one shaped run at pen position `pen` (Pango
    // units from `line_x`), with the byte range each glyph's cluster covers.
    void append_run(const PangoItem* item, const PangoGlyphString* gs, float line_x, int& pen);

    // Every line of a laid-out Pango layout.
    void read(PangoLayout* layout);
};

// ---------------------------------------------------------------------------
// Fast shaping (fast_shaper.cpp)

// Shapes texts of printable ASCII on one unwrapped line without Pango's
// layout machinery (itemising, break analysis, line filling), which costs
// more than shaping such a text: several times more for a cell's short text,
// and still half again for an editor's long one. Every character of such a text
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
    // Fonts (family, size, weight, style) seen so far, each holding its Pango
    // font. Zooming through many sizes only adds entries; past this many the
    // map starts over.
    static constexpr std::size_t MAX_FONTS = 128;

    std::unordered_map<std::string, Font> fonts;
    std::string key;  // scratch
    PangoGlyphString* glyphs = pango_glyph_string_new();
    bool enabled = true;
    std::uint64_t shaped = 0;

    FastShaper() = default;
    FastShaper(const FastShaper&) = delete;
    FastShaper& operator=(const FastShaper&) = delete;
    ~FastShaper();
    void clear();
};

// ---------------------------------------------------------------------------
// Layout and measurement caches (layout_cache.cpp)

// Layouts and widths are kept across frames. Each cache generation holds at
// most this many entries, and about this many bytes of keys and results,
// before it becomes the old generation: a few very long texts fill a
// generation as surely as many short ones.
inline constexpr std::size_t LAYOUT_CACHE_GENERATION = 8192;
inline constexpr std::size_t LAYOUT_CACHE_BYTES = std::size_t{8} << 20;
inline constexpr std::size_t MEASURE_CACHE_GENERATION = 32768;
inline constexpr std::size_t MEASURE_CACHE_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t BOUNDARY_CACHE_GENERATION = 4096;
inline constexpr std::size_t BOUNDARY_CACHE_BYTES = std::size_t{4} << 20;

// Bytes a cached result holds beyond its own object.
[[nodiscard]] inline std::size_t payload_bytes(float) {
    return 0;
}
[[nodiscard]] inline std::size_t payload_bytes(const std::vector<Boundary>& b) {
    return b.size() * sizeof(Boundary);
}
[[nodiscard]] inline std::size_t payload_bytes(const Layout& l) {
    return l.glyphs.size() * sizeof(PlacedGlyph) + l.decorations.size() * sizeof(DecorationRun) +
           l.boundaries.size() * sizeof(Boundary);
}

// Finished layouts and measurements of recent frames. Texts repeat from frame
// to frame, and shaping through Pango is far slower than a lookup. Two
// generations: entries used in the current one survive the next turnover, so
// the cache holds at most two generations.
struct LayoutCache {
    template <typename V>
    struct Generations {
        std::unordered_map<std::string, V> hot, cold;
        std::size_t limit, byte_limit;
        std::size_t hot_bytes = 0;

        Generations(std::size_t entries, std::size_t bytes) : limit(entries), byte_limit(bytes) {}
        const V* find(const std::string& key) {
            if (auto it = hot.find(key); it != hot.end()) return &it->second;
            if (auto it = cold.find(key); it != cold.end()) {
                auto node = cold.extract(it);
                turn_over();
                hot_bytes += cost(node.key(), node.mapped());
                return &hot.insert(std::move(node)).position->second;
            }
            return nullptr;
        }
        void insert(const std::string& key, V value) {
            turn_over();
            if (auto it = hot.find(key); it != hot.end()) hot_bytes -= cost(it->first, it->second);
            hot_bytes += cost(key, value);
            hot.insert_or_assign(key, std::move(value));
        }
        void clear() {
            hot.clear();
            cold.clear();
            hot_bytes = 0;
        }
        [[nodiscard]] std::size_t size() const { return hot.size() + cold.size(); }

      private:
        static std::size_t cost(const std::string& key, const V& value) {
            return sizeof(V) + key.size() + payload_bytes(value);
        }
        void turn_over() {
            if (hot.size() < limit && hot_bytes < byte_limit) return;
            cold = std::move(hot);
            hot.clear();
            hot_bytes = 0;
            // Growing one bucket array through every size up to the limit
            // costs more than starting at the size it will reach.
            hot.reserve(limit);
        }
    };
    Generations<Layout> layouts{LAYOUT_CACHE_GENERATION, LAYOUT_CACHE_BYTES};
    Generations<float> widths{MEASURE_CACHE_GENERATION, MEASURE_CACHE_BYTES};
    Generations<std::vector<Boundary>> boundaries{BOUNDARY_CACHE_GENERATION, BOUNDARY_CACHE_BYTES};
    void clear() {
        layouts.clear();
        widths.clear();
        boundaries.clear();
    }
    std::string key;  // scratch, reused so a hit allocates nothing for its key
};

// Appenders for cache keys: every field with its length or a presence byte,
// so that no two requests share a key. A family name longer than
// MAX_FAMILY_NAME is appended as no family, where it lands.
void append_u32(std::string& key, std::uint32_t v);
void append_f32(std::string& key, float v);
void append_text(std::string& key, std::string_view s);
void append_family(std::string& key, std::optional<std::string_view> family);
void append_wrap(std::string& key, std::optional<float> wrap);
void append_view(std::string& key, const std::optional<LayoutView>& view);
// Size, family, weight and slant.
void append_style(std::string& key, float size, std::optional<std::string_view> family, bool bold,
                  bool italic);

// ---------------------------------------------------------------------------
// Layout (layout.cpp)

// What `collect` needs to know of the spans: where each starts in the text
// and its size.
struct SpanTable {
    std::vector<std::uint32_t> starts;
    std::vector<float> sizes;

    std::uint32_t span_at(std::uint32_t offset) const;
};

// ---------------------------------------------------------------------------
// Rasteriser (rasterizer.cpp)

// A glyph's coverage mask and its placement relative to the glyph's origin
// on the baseline (`top` upward).
struct Image {
    std::uint32_t width = 0, height = 0;
    std::int32_t left = 0, top = 0;
    std::vector<std::uint8_t> mask;
};

// Fonts are kept per Pango font, that is per family, style and size; each
// holds a FreeType size object and keeps its Pango font alive. Zooming
// passes through a new size at every step, so past MAX_FONTS the least
// recently used half is let go. A frame uses far fewer fonts than that.
struct Rasterizer {
    static constexpr std::size_t MAX_FONTS = 128;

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
        std::uint64_t last_use = 0;
    };

    FT_Library library = nullptr;
    std::unordered_map<PangoFont*, std::uint32_t> ids;
    // By identifier. Identifiers are never given twice, so a glyph key of a
    // font let go never matches a later font.
    std::unordered_map<std::uint32_t, Font> fonts;
    std::map<std::pair<std::string, int>, FT_Face> faces;
    // Identifiers let go since the engine last asked.
    std::vector<std::uint32_t> released;

    Rasterizer();
    ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // The engine's identifier of a Pango font, made on first sight; may let
    // go of the least recently used fonts.
    std::uint32_t font_id(PangoFont* pango);
    // The font's pixel size (0 for an unknown identifier).
    [[nodiscard]] float pixel_size(std::uint32_t id) const;

    // The glyph's coverage mask at the key's subpixel offset. False when the
    // glyph has nothing to draw: no image, an empty one, or colour content.
    bool rasterize(const GlyphKey& key, Image& out);
    // The placement and size of the image `rasterize` would make, from the
    // glyph's outline, without rasterising it (the mask is left empty).
    // False when the glyph has nothing to draw.
    bool ink_box(const GlyphKey& key, Image& out);

  private:
    bool open(Font& font);
    // The glyph loaded in its font's slot at the key's subpixel offset,
    // emboldened as the font asks; null when it cannot be loaded or is made
    // of colour layers.
    FT_GlyphSlot load(const GlyphKey& key);
    void release_least_used();
    std::uint32_t next_id_ = 0;
    std::uint64_t clock_ = 0;
};

// Quarter-pixel subpixel binning: the integer pixel and the bin of a position.
[[nodiscard]] std::pair<std::int32_t, std::uint8_t> subpixel_bin(float pos);

}  // namespace ui_gpu::text::detail
