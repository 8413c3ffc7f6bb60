// Text engine and glyph atlas. Turns the text of a frame's draw commands into
// positioned glyph quads whose coverage masks live in one square texture, the
// glyph atlas (1024 texels a side, larger when one frame needs more), and
// rasterises the built-in icons into the same texture so that the renderer
// draws glyphs, icons and solid shapes with one pipeline. It also measures
// texts, and every character boundary of a text at once, for widgets that
// place carets and hit-test the pointer. The implementation lives in text/,
// one file per job.
//
// Fonts are matched, shaped, reordered and wrapped by Pango over fontconfig
// (with HarfBuzz and FriBiDi underneath); FreeType rasterises each glyph into
// an 8-bit coverage mask at its subpixel position. Every position and size the
// engine takes or returns is in device pixels, x to the right and y downward
// from the top-left corner of the text's layout box.
//
// The atlas texture is a GPU object. The engine only ever writes rectangles
// into it, so it reaches it through the small `AtlasTexture` interface: the
// renderer implements it over its GPU texture, tests over plain memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui-core/draw.hpp"

namespace ui_gpu::text {

// Side of the square atlas texture in texels when the engine starts.
inline constexpr std::uint32_t ATLAS_SIZE = 1024;
// The largest side the atlas grows to when one frame's images do not fit
// (16 MB of texels).
inline constexpr std::uint32_t MAX_ATLAS_SIZE = 4096;

// The longest family name, in bytes, that the engine looks for among the
// fonts. Installed families and the names fontconfig's substitutions know
// run to a few tens of characters; a longer name is taken as naming no font
// and lands, as such a name does, in the default sans-serif family, without
// the font library being handed it. So a name of any length costs what a
// short one does.
inline constexpr std::size_t MAX_FAMILY_NAME = 255;

// Texture-coordinate rectangle: left, top, right, bottom (0 to 1).
using Uv = std::array<float, 4>;

// The atlas texture: a square of one 8-bit unsigned normalised channel per
// texel, ATLAS_SIZE texels a side until the engine grows it, sampled by the
// renderer and written only by the engine. A fresh texture holds zeros
// everywhere.
class AtlasTexture {
  public:
    // Debug label of the GPU object behind the interface.
    static constexpr std::string_view LABEL = "glyph-atlas";

    virtual ~AtlasTexture() = default;

    // Replaces the texels of the rectangle at (x, y) of the given size with
    // `texels`: `width` bytes per row, `height` rows, tightly packed. The
    // rectangle always lies inside the texture.
    virtual void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> texels) = 0;

    // Replaces the texture by one of `side` x `side` texels, all zeros;
    // `side` is larger than the current side. False, with the texture as it
    // was, when the texture cannot be that large.
    virtual bool grow(std::uint32_t side) = 0;
};

// An atlas texture held in memory: for tests, benchmarks and anything that
// needs the atlas contents on the CPU.
class MemoryAtlasTexture final : public AtlasTexture {
  public:
    MemoryAtlasTexture() : texels_(std::size_t{ATLAS_SIZE} * ATLAS_SIZE, 0) {}

    void write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
               std::span<const std::uint8_t> texels) override;
    bool grow(std::uint32_t side) override;

    // The texel at (x, y).
    [[nodiscard]] std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return texels_[std::size_t{y} * side_ + x];
    }
    [[nodiscard]] std::uint32_t side() const { return side_; }
    // Number of write calls so far.
    [[nodiscard]] std::size_t writes() const { return writes_; }

  private:
    std::uint32_t side_ = ATLAS_SIZE;
    std::vector<std::uint8_t> texels_;
    std::size_t writes_ = 0;
};

// A rectangle of texels.
struct AtlasRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AtlasRect&) const = default;
};

// Rectangle packer for the atlas: horizontal shelves stacked from the top,
// each filled from the left; 1 x 1 alignment, one column. Rectangles are never
// freed one by one: the atlas starts over with a fresh allocator.
class ShelfAllocator {
  public:
    struct Allocation {
        AtlasRect rect;
        // Set when this allocation opened a new shelf: the full-width strip
        // the shelf occupies. Nothing has been placed in it before.
        std::optional<AtlasRect> new_shelf;
    };

    explicit ShelfAllocator(std::uint32_t width = ATLAS_SIZE, std::uint32_t height = ATLAS_SIZE)
        : width_(width), height_(height) {}

    // Places a width x height rectangle. Returns nothing for an empty size or
    // when neither an open shelf nor a new one below the last has room.
    [[nodiscard]] std::optional<Allocation> allocate(std::uint32_t width, std::uint32_t height);

  private:
    struct Shelf {
        std::uint32_t y, height, used;
    };
    std::uint32_t width_, height_;
    std::uint32_t next_y_ = 0;
    std::vector<Shelf> shelves_;
};

// One rasterised image in the atlas.
struct AtlasEntry {
    // Texel rectangle divided by the atlas side: exact texel edges, no inset.
    Uv uv{};
    // Offset of the image from the glyph's origin on the baseline; `top` is
    // measured upward. Both 0 for icons.
    std::int32_t left = 0;
    std::int32_t top = 0;
    float width = 0;
    float height = 0;
};

// One styled piece of a rich text. The views must stay valid for the call
// they are passed to.
struct LayoutSpan {
    std::optional<std::string_view> family;  // none = the default sans-serif family
    std::string_view text;
    float size = 0;  // pixels
    bool bold = false;
    bool italic = false;
};

struct PlacedGlyph {
    Uv uv{};
    float x = 0, y = 0;  // top-left of the glyph image relative to the layout origin
    float width = 0, height = 0;
    std::uint32_t span = 0;  // index into the span list; 0 for `layout_wrapped`
};

// The horizontal extent of one span's glyphs on one line, for underline and
// strikethrough.
struct DecorationRun {
    std::uint32_t span = 0;
    float x0 = 0, x1 = 0;
    float baseline = 0;
    float font_size = 0;  // size of the glyph that opened the run
};

// Byte offset of the whole text (UTF-8) and the x at which it lies.
struct Boundary {
    std::uint32_t offset = 0;
    float x = 0;
    bool operator==(const Boundary&) const = default;
};

struct Layout {
    std::vector<PlacedGlyph> glyphs;
    std::vector<DecorationRun> decorations;  // `layout_rich` only
    std::vector<Boundary> boundaries;        // `layout_rich` only; ascending, one per offset
    float width = 0;                         // the widest line
    float line_height = 0;
    std::uint32_t line_count = 1;  // at least 1
    // How far the first line's whole-pixel baseline lies below where the
    // font's box would sit centred in the line (within half a pixel).
    float baseline_rounding = 0;
};

// Where a layout is shown, for a text whose glyphs may reach far past the
// part of it that shows: the box it is placed in and the clip its glyphs
// show through, in pixels. Across the box the text stands at `align` (0 at
// its left edge, 0.5 centred, 1 at its right edge); a single line is
// centred in the box's height, several lines stand from its top. The clip
// is relative to the box's top-left corner. A layout made for a view places
// in the atlas only the glyphs whose ink meets the clip and leaves the
// others out of its glyphs; their text keeps its place, its boundaries and
// its decorations. So a text of glyphs far larger than its clip costs the
// atlas what shows of it.
struct LayoutView {
    float width = 0, height = 0;
    float align = 0;
    float clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
    bool operator==(const LayoutView&) const = default;
};

// Key of one rasterised glyph: everything that changes its pixels.
struct GlyphKey {
    std::uint32_t font = 0;       // the engine's identifier of the font face at its size
    std::uint32_t glyph = 0;      // glyph index in that face
    std::uint32_t size_bits = 0;  // bits of the 32-bit float font size in pixels
    std::uint8_t x_bin = 0;       // subpixel bin, quarters of a pixel
    std::uint8_t y_bin = 0;
    std::uint32_t flags = 0;
    bool operator==(const GlyphKey&) const = default;
};

struct IconKey {
    std::uint64_t cache_key = 0;
    std::uint32_t size = 0;
    bool operator==(const IconKey&) const = default;
};

namespace detail {
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept;
};
struct IconKeyHash {
    std::size_t operator()(const IconKey& k) const noexcept;
};
struct FontSystem;
struct Rasterizer;
struct LayoutCache;
struct SpanTable;
struct ShapedText;
struct FastShaper;
struct MarkThinning;
}  // namespace detail

// The generic family lists, most preferred first.
inline constexpr std::array<std::string_view, 7> SANS_SERIF_CANDIDATES = {
    "Helvetica Neue", "Helvetica",       "Arial",    "Segoe UI",
    "DejaVu Sans",    "Liberation Sans", "Noto Sans"};
inline constexpr std::array<std::string_view, 6> MONOSPACE_CANDIDATES = {
    "Menlo", "SF Mono", "Consolas", "DejaVu Sans Mono", "Liberation Mono", "Courier New"};
inline constexpr std::array<std::string_view, 4> SERIF_CANDIDATES = {
    "Times New Roman", "Georgia", "DejaVu Serif", "Liberation Serif"};

// Picks a generic family: the first candidate equal, ignoring ASCII case, to
// some family name of some face (each face lists all its family names).
// Returns the candidate as written in `candidates`, or nothing when none is
// installed.
[[nodiscard]] std::optional<std::string> pick_family(
    std::span<const std::string_view> candidates,
    const std::vector<std::vector<std::string>>& face_families);

// The font menu's form of a list of family names: each trimmed of Unicode
// white space at both ends, empty and invalid UTF-8 names dropped, sorted
// stably by lower-case form, and of names equal but for ASCII case only the
// first kept.
[[nodiscard]] std::vector<std::string> tidy_family_names(std::vector<std::string> names);

// The installed font families (each face's first family name) in the font
// menu's form above. Rescans the fonts on every call.
[[nodiscard]] std::vector<std::string> system_font_families();

// Starts setting up the installed fonts (reading the font configuration
// and listing the families, some tens of milliseconds) on a thread of its
// own; the next text engine made takes what it set up, waiting for it if
// need be, instead of setting the fonts up itself. For a program that makes
// its engine later, once other work is done. A second call before an
// engine took the first's does nothing.
void prepare_fonts();

class TextEngine {
  public:
    // Builds the engine over the installed fonts and the given atlas texture
    // (fresh, all zeros), and places the white texel. Stops the program with
    // "atlas has room for white texel" if that fails.
    explicit TextEngine(std::unique_ptr<AtlasTexture> atlas_texture);
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // Lays out the spans as one text at one common line height, 1.3 times the
    // largest of `base_size` and the spans' sizes; wraps at `wrap_width` when
    // given. Produces glyphs (tagged with their span index), decoration runs
    // and byte boundaries; the byte offsets are those of the spans' texts
    // joined in order. May place new glyphs in the atlas, and resets the atlas
    // when a glyph finds no room.
    // With a view, only the glyphs that show in it are placed (see
    // `LayoutView`).
    [[nodiscard]] Layout layout_rich(std::span<const LayoutSpan> spans, float base_size,
                                     std::optional<float> wrap_width,
                                     std::optional<LayoutView> view = std::nullopt);

    // Lays out one uniformly styled text at line height 1.3 x `size`; wraps at
    // `wrap_width` when given. Produces glyphs only (no decorations, no
    // boundaries). With a view, as `layout_rich`.
    [[nodiscard]] Layout layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                        std::optional<std::string_view> family,
                                        std::optional<float> wrap_width,
                                        std::optional<LayoutView> view = std::nullopt);

    // How tall a line of text in the face and size given is laid out: `box`
    // is the face's ascent plus descent, the band its glyphs stand in, which
    // a layout centres in each line; `pitch` is the height every line of a
    // layout gets (`layout_rich`, `layout_wrapped`); `ink` is the band
    // centred on the box that the ink of any printable ASCII text fills,
    // which can be taller than the box. Touches neither the atlas nor the
    // glyph cache; the result is kept for later calls.
    struct LineMetrics {
        float box = 0;
        float pitch = 0;
        float ink = 0;
    };
    [[nodiscard]] LineMetrics line_metrics(float size, bool bold, bool italic,
                                           std::optional<std::string_view> family);

    // The band centred on a line's box that the ink of `text` laid out on
    // one line fills (stacked accents on capitals, as in "\u1EAA", reach
    // above the box in many faces); 0 for a text without ink. Touches
    // neither the atlas nor the glyph cache; the result is kept.
    [[nodiscard]] float text_ink(std::string_view text, float size, bool bold, bool italic,
                                 std::optional<std::string_view> family);
    // How far the face's box and the ink of `text` reach above and below
    // the middle of the box, each the farther of the two, over the lines
    // of the text (at its line breaks); both 0 for a text without ink. The
    // result is kept, as `text_ink`'s.
    struct Reach {
        float above = 0;
        float below = 0;
    };
    [[nodiscard]] Reach text_reach(std::string_view text, float size, bool bold, bool italic,
                                   std::optional<std::string_view> family);

    // Width of the widest line of the text laid out without wrapping. Touches
    // neither the atlas nor the glyph cache.
    [[nodiscard]] float measure(std::string_view text, float size, bool bold, bool italic,
                                std::optional<std::string_view> family);

    // The widths of all prefixes of the text that end at a character
    // boundary, from one shaping of the whole text: one `Boundary` for every
    // byte offset that is not a UTF-8 continuation byte and one for the
    // text's length, ascending. Its x is the width of the text's first
    // `offset` bytes laid out without wrapping: the widest of their lines,
    // each measured as the whole text lays it out. On a one-line text that is
    // where a caret after those bytes stands, and the last x is `measure` of
    // the whole text. Touches neither the atlas nor the glyph cache; the
    // result is kept for later frames.
    //
    // A prefix measured on its own gives the same x unless shaping joins
    // characters across the boundary (kerning, ligatures, joining scripts):
    // there the x is where the whole text draws what follows, which differs
    // from the prefix alone by the kerning or the joined forms. Inside one
    // cluster of several characters (a ligature) the cluster's width is
    // shared evenly among the characters a caret may stand before; combining
    // marks get none of it.
    [[nodiscard]] std::vector<Boundary> measure_boundaries(std::string_view text, float size,
                                                           bool bold, bool italic,
                                                           std::optional<std::string_view> family);

    // The atlas rectangle of an icon drawn `size` pixels square, rasterised on
    // first request from `svg`; nothing when the size is 0, the source does
    // not parse or the atlas has no room (remembered until the next atlas
    // reset). `cache_key` tells icons apart.
    [[nodiscard]] std::optional<Uv> icon(std::uint64_t cache_key, std::string_view svg,
                                         std::uint32_t size);

    // The atlas starts over when a glyph finds no room (see `atlas_resets`).
    // Glyphs and icons placed before that point at texels that later images
    // take over, so whoever draws a frame's layouts together lays the frame
    // out again when the count changed during it (the renderer does). When a
    // frame's own images do not fit even a fresh atlas, `grow_atlas` makes a
    // larger one; at the largest, `set_atlas_held` lets the frame leave out
    // what finds no room instead.

    // Side of the atlas texture in texels: ATLAS_SIZE, doubled by each
    // `grow_atlas`.
    [[nodiscard]] std::uint32_t atlas_side() const { return atlas_side_; }
    // Starts the atlas over at twice its side, as a reset does (caches
    // emptied, white texel placed, `atlas_resets` counted). False, with
    // nothing changed, at MAX_ATLAS_SIZE or when the texture cannot grow.
    bool grow_atlas();
    // While held, a glyph that finds the atlas full is left out of its layout
    // (which is then not kept) and the atlas does not start over.
    void set_atlas_held(bool held) { atlas_held_ = held; }

    // The atlas texture, for the renderer to bind.
    [[nodiscard]] AtlasTexture& atlas_view() { return *atlas_texture_; }
    // Texture coordinates between the centres of the four white texels:
    // sampling anywhere inside gives full coverage.
    [[nodiscard]] const Uv& white_uv() const { return white_uv_; }

    // The family name handed to the font library for a requested family: the
    // generic names "Sans-Serif", "Serif" and "Monospace" (and no family) map
    // to the installed family picked for them; an installed family name
    // written exactly is itself; any other text falls back: to the
    // installed family fontconfig's substitutions give it (a
    // metric-compatible face, else the default family), worked out once
    // per name; a name longer than MAX_FAMILY_NAME, to the default family
    // (layouts and measurements naming it are kept as those naming none).
    [[nodiscard]] std::string resolve_family(std::optional<std::string_view> family) const;

    // Introspection for tests and diagnostics.
    [[nodiscard]] std::size_t glyph_cache_size() const { return glyph_cache_.size(); }
    [[nodiscard]] std::size_t icon_cache_size() const { return icon_cache_.size(); }
    // Fonts (family, style and size) held for rasterising, and for the fast
    // shaping path; both bounded however many sizes were used.
    [[nodiscard]] std::size_t font_cache_size() const;
    [[nodiscard]] std::size_t fast_font_cache_size() const;
    // Finished layouts and measurements kept for later frames.
    [[nodiscard]] std::size_t layout_cache_size() const;
    // Times the font library's own caches of matched fonts started over.
    [[nodiscard]] std::uint64_t font_library_cache_clears() const;
    // Times the atlas started over, growing included.
    [[nodiscard]] std::uint64_t atlas_resets() const { return atlas_resets_; }
    // Number of texts shaped without Pango's layout machinery so far.
    [[nodiscard]] std::uint64_t fast_shaped() const;

    // Single-line texts of printable ASCII are shaped directly with the
    // shaping Pango's layout would do for them, at a fraction of its cost; the
    // results are the same either way. Switching that off sends every text
    // through the full layout, so the two can be compared.
    void set_fast_shaping(bool enabled);

  private:
    void install_default_families();
    // Shapes a text that qualifies for the fast path (see `set_fast_shaping`)
    // into `out`; false, with `out` undefined, for any other text.
    bool shape_fast(std::string_view text, const std::string& family, float size, bool bold,
                    bool italic, detail::ShapedText& out);
    // Shapes the text on unbounded lines into `shaped_`, by the fast path
    // where it can, in `family`, a resolved family. Shaping the text
    // `shaped_` already holds costs nothing, so measuring a text right after
    // laying it out shapes it once.
    void shape_unwrapped(std::string_view text, float px, bool bold, bool italic,
                         const std::string& family);
    // After `shape_unwrapped`: a 1 for every byte of its text that starts a
    // character a caret may stand before, else 0.
    void caret_stops(std::string_view text, std::vector<std::uint8_t>& out);
    // Turns shaped lines into a `Layout`, placing glyphs in the atlas;
    // boundaries and decorations only when asked.
    struct InkReach {
        float box = 0;
        float ink = 0;
        Reach reach;
    };
    InkReach ink_reach(std::string_view text, float px, bool bold, bool italic,
                       const std::string& family);
    Layout collect(const detail::ShapedText& text, bool with_boundaries, float line_height,
                   const detail::SpanTable& spans, const std::optional<LayoutView>& view);
    Layout collect_pass(const detail::ShapedText& text, bool with_boundaries, float line_height,
                        const detail::SpanTable& spans, const std::optional<LayoutView>& view);
    // Whether the glyph of `key`, its origin at (x, y) in layout
    // coordinates, on a line reaching `ascent` above and `descent` below
    // it, may show in `clip` (layout coordinates): its advance box meets
    // the clip, or its ink does.
    bool glyph_shows(const GlyphKey& key, float x, float y, float advance, float ascent,
                     float descent, const std::array<float, 4>& clip);
    // Drops the glyph cache's entries of fonts the rasteriser let go.
    void forget_released_fonts();
    // Before shaping: starts the font library's caches (and the fast path's
    // fonts) over once they hold many fonts.
    void bound_font_caches();
    // The atlas entry of a glyph, rasterising and placing it on first use.
    // Sets `atlas_full` (and records nothing) when the atlas has no room.
    std::optional<AtlasEntry> ensure_glyph(const GlyphKey& key, bool& atlas_full);
    void place_white_texel(const char* failure_message);
    void reset_atlas();
    // Empties the caches that point into the atlas and starts a fresh
    // allocator of the current side with the white texel.
    void start_atlas_over(const char* failure_message);
    // Whether a padded image of this size fits a fresh atlas of the current
    // side beside the white texel.
    [[nodiscard]] bool fits_fresh_atlas(std::uint32_t width, std::uint32_t height) const;
    // Allocates a padded rectangle and clears any shelf it opens.
    std::optional<AtlasRect> allocate_padded(std::uint32_t width, std::uint32_t height);
    // Writes an image plus its zero padding column and row.
    void upload_padded(const AtlasRect& rect, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> mask);
    // Writes an image into its allocated rectangle; its atlas entry.
    AtlasEntry place_image(const AtlasRect& rect, std::uint32_t width, std::uint32_t height,
                           std::span<const std::uint8_t> mask, std::int32_t left, std::int32_t top);

    std::unique_ptr<detail::FontSystem> font_system_;
    std::unique_ptr<detail::Rasterizer> rasterizer_;
    ShelfAllocator allocator_;
    std::unique_ptr<AtlasTexture> atlas_texture_;
    std::unordered_map<GlyphKey, std::optional<AtlasEntry>, detail::GlyphKeyHash> glyph_cache_;
    std::unordered_map<IconKey, std::optional<AtlasEntry>, detail::IconKeyHash> icon_cache_;
    Uv white_uv_{};
    std::unique_ptr<detail::LayoutCache> layout_cache_;
    std::unique_ptr<detail::FastShaper> fast_;
    std::unique_ptr<detail::ShapedText> shaped_;  // scratch of every layout call
    // The marks left out of the text of an unwrapped shaping in `shaped_`.
    std::unique_ptr<detail::MarkThinning> shaped_marks_;
    // What `shaped_` holds when it is an unwrapped shaping (style and text),
    // else empty; and whether Pango's layout (which then still holds the
    // text) or the fast path shaped it.
    std::string shaped_request_;
    std::string request_scratch_;
    bool shaped_by_pango_ = false;
    std::uint64_t atlas_resets_ = 0;
    std::uint32_t atlas_side_ = ATLAS_SIZE;
    bool atlas_held_ = false;
    // False when the last `collect` skipped a glyph for want of room: such a
    // layout is not cached, so the next request tries the glyph again.
    bool last_layout_complete_ = true;
    std::vector<std::uint8_t> scratch_;
};

// The built-in line icons: a distinct cache key and an SVG source (24 x 24
// box, strokes only) per `ui_core::draw::Icon`.
struct IconSource {
    std::uint64_t cache_key;
    std::string_view svg;
};

// Number of built-in icons.
inline constexpr std::size_t ICON_COUNT = 34;

// The cache key and source of an icon by its number (0 to ICON_COUNT - 1).
[[nodiscard]] const IconSource& icon_source(std::size_t number);
[[nodiscard]] inline const IconSource& icon_source(ui_core::draw::Icon icon) {
    return icon_source(static_cast<std::size_t>(icon));
}

}  // namespace ui_gpu::text
