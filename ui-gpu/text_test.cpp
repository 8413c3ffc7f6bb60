#include "ui-gpu/text.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui-core/draw.hpp"
#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {
namespace {

// An engine over an in-memory atlas the test can read back.
class TextEngineTest : public ::testing::Test {
  protected:
    TextEngineTest() {
        auto texture = std::make_unique<MemoryAtlasTexture>();
        atlas = texture.get();
        engine = std::make_unique<TextEngine>(std::move(texture));
    }

    Layout rich(std::vector<LayoutSpan> spans, float base, std::optional<float> wrap = {}) {
        return engine->layout_rich(spans, base, wrap);
    }

    // True when the texels of the uv rectangle grown by one texel on every
    // side are zero everywhere outside the rectangle.
    bool ring_is_clear(const Uv& uv) const {
        const auto side = static_cast<float>(atlas->side());
        const auto x0 = static_cast<std::int64_t>(std::lround(uv[0] * side));
        const auto y0 = static_cast<std::int64_t>(std::lround(uv[1] * side));
        const auto x1 = static_cast<std::int64_t>(std::lround(uv[2] * side));
        const auto y1 = static_cast<std::int64_t>(std::lround(uv[3] * side));
        for (std::int64_t y = y0 - 1; y <= y1; ++y)
            for (std::int64_t x = x0 - 1; x <= x1; ++x) {
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                const bool in_texture = x >= 0 && y >= 0 && x < side && y < side;
                if (!inside && in_texture &&
                    atlas->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != 0)
                    return false;
            }
        return true;
    }

    // Highest and summed coverage inside a uv rectangle.
    std::pair<int, long> coverage(const Uv& uv) const {
        const auto side = static_cast<float>(atlas->side());
        int peak = 0;
        long sum = 0;
        const auto x0 = static_cast<std::uint32_t>(std::lround(uv[0] * side));
        const auto y0 = static_cast<std::uint32_t>(std::lround(uv[1] * side));
        const auto x1 = static_cast<std::uint32_t>(std::lround(uv[2] * side));
        const auto y1 = static_cast<std::uint32_t>(std::lround(uv[3] * side));
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) {
                peak = std::max<int>(peak, atlas->at(x, y));
                sum += atlas->at(x, y);
            }
        return {peak, sum};
    }

    bool white_texel_is_white() const {
        const Uv& w = engine->white_uv();
        const auto side = static_cast<float>(atlas->side());
        const auto x = static_cast<std::uint32_t>(w[0] * side - 0.5f);
        const auto y = static_cast<std::uint32_t>(w[1] * side - 0.5f);
        return atlas->at(x, y) == 255 && atlas->at(x + 1, y) == 255 && atlas->at(x, y + 1) == 255 &&
               atlas->at(x + 1, y + 1) == 255 && w[2] - w[0] == 1.0f / side;
    }

    MemoryAtlasTexture* atlas = nullptr;
    std::unique_ptr<TextEngine> engine;
};

std::vector<std::uint32_t> offsets(const Layout& l) {
    std::vector<std::uint32_t> out;
    for (const auto& b : l.boundaries) out.push_back(b.offset);
    return out;
}

TEST(ShelfAllocator, PacksShelvesFromTheTopLeft) {
    ShelfAllocator a(100, 50);
    struct Case {
        std::uint32_t w, h;
        std::optional<AtlasRect> rect;
        std::optional<AtlasRect> new_shelf;
    };
    const Case cases[] = {
        {0, 5, std::nullopt, std::nullopt},    // empty size
        {101, 5, std::nullopt, std::nullopt},  // wider than the area
        {60, 20, AtlasRect{0, 0, 60, 20}, AtlasRect{0, 0, 100, 20}},
        {40, 18, AtlasRect{60, 0, 40, 18}, std::nullopt},               // fits beside it
        {10, 10, AtlasRect{0, 20, 10, 10}, AtlasRect{0, 20, 100, 10}},  // too short for shelf 1
        {50, 9, AtlasRect{10, 20, 50, 9}, std::nullopt},
        {50, 20, AtlasRect{0, 30, 50, 20}, AtlasRect{0, 30, 100, 20}},
        {50, 20, AtlasRect{50, 30, 50, 20}, std::nullopt},
        {40, 5, AtlasRect{60, 20, 40, 5}, std::nullopt},  // no new shelf fits: any room will do
        {1, 1, std::nullopt, std::nullopt},               // full
    };
    for (const auto& c : cases) {
        auto got = a.allocate(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_EQ(got.has_value(), c.rect.has_value());
        if (!got) continue;
        EXPECT_EQ(got->rect, *c.rect);
        EXPECT_EQ(got->new_shelf, c.new_shelf);
    }
}

// The caches of finished layouts and measurements hold two generations,
// each turned over by its number of entries or by the bytes it holds, so that
// long texts (an editor's 8,000 characters) cannot pile up.
TEST(LayoutCacheGenerations, TurnOverByEntriesOrBytes) {
    using Entry = std::vector<Boundary>;
    detail::LayoutCache::Generations<Entry> cache(4, 4096);
    const std::size_t per_entry = sizeof(Entry) + 6 + 100 * sizeof(Boundary);  // 6-byte keys
    std::size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        cache.insert("key" + std::to_string(100 + i), Entry(100));
        most = std::max(most, cache.size());
        // The entry just made and the one before are still there.
        EXPECT_NE(cache.find("key" + std::to_string(100 + i)), nullptr);
        if (i > 0) {
            EXPECT_NE(cache.find("key" + std::to_string(99 + i)), nullptr);
        }
    }
    // A generation holds as many entries as fit its bytes, plus the one that
    // crossed the limit: far below the 4-entry limit's 8 for big entries.
    EXPECT_LE(most, 2 * (4096 / per_entry + 1));
    EXPECT_LT(most, 8u);
    // Small entries turn over by their number.
    detail::LayoutCache::Generations<float> widths(4, 1 << 20);
    for (int i = 0; i < 100; ++i) widths.insert(std::to_string(i), 1.0f);
    EXPECT_LE(widths.size(), 8u);
    // An entry of the old generation used again moves to the current one and
    // survives the next turnover; the others do not.
    widths.insert("new0", 1.0f);  // 96 to 99 become the old generation
    EXPECT_NE(widths.find("97"), nullptr);
    for (int i = 1; i < 4; ++i) widths.insert("new" + std::to_string(i), 1.0f);
    EXPECT_NE(widths.find("97"), nullptr);
    EXPECT_EQ(widths.find("98"), nullptr);
}

TEST_F(TextEngineTest, WhiteTexelIsPlacedAtConstruction) {
    EXPECT_TRUE(white_texel_is_white());
}

TEST_F(TextEngineTest, EmptyTextHasOneLineAndNothingElse) {
    const Layout plain = engine->layout_wrapped("", 13, false, false, std::nullopt, std::nullopt);
    EXPECT_TRUE(plain.glyphs.empty());
    EXPECT_EQ(plain.width, 0.0f);
    EXPECT_EQ(plain.line_count, 1u);
    const Layout styled = rich({{std::nullopt, "", 13, false, false}}, 13);
    EXPECT_TRUE(styled.glyphs.empty());
    EXPECT_TRUE(styled.boundaries.empty());
    EXPECT_EQ(styled.line_count, 1u);
    EXPECT_EQ(engine->measure("", 13, false, false, std::nullopt), 0.0f);
}

TEST_F(TextEngineTest, BoundariesContinueAcrossNewlines) {
    const Layout l = rich({{std::nullopt, "ab\ncd", 20, false, false}}, 20);
    ASSERT_EQ(offsets(l), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(l.line_count, 2u);
    EXPECT_EQ(l.boundaries[0].x, 0.0f);
    EXPECT_EQ(l.boundaries[3].x, 0.0f);  // the second line starts at the left edge again
    EXPECT_GT(l.boundaries[1].x, 0.0f);
    EXPECT_GT(l.boundaries[2].x, l.boundaries[1].x);
    EXPECT_GT(l.boundaries[5].x, l.boundaries[4].x);
    // Each line ends at its own width; the widest is the layout's width.
    EXPECT_EQ(l.width, std::max(l.boundaries[2].x, l.boundaries[5].x));
    EXPECT_EQ(l.glyphs.size(), 4u);
}

TEST_F(TextEngineTest, BoundariesAreUniqueAndAscending) {
    struct Case {
        std::string text;
        std::optional<float> wrap;
    };
    const Case cases[] = {
        {"aaa bbb", 45.0f},  // the wrap point: line end and next glyph share a byte
        {"h\xC3\xA9llo w\xC3\xB6rld", std::nullopt},               // two-byte characters
        {"ab \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D cd", std::nullopt},  // right-to-left run
        {"e\xCC\x81", std::nullopt},   // a combining accent: one cluster
        {"ab\n\ncd\n", std::nullopt},  // empty lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Layout l = rich({{std::nullopt, c.text, 20, false, false}}, 20, c.wrap);
        for (std::size_t i = 1; i < l.boundaries.size(); ++i)
            EXPECT_LT(l.boundaries[i - 1].offset, l.boundaries[i].offset);
        ASSERT_FALSE(l.boundaries.empty());
        EXPECT_EQ(l.boundaries.front().offset, 0u);
        EXPECT_EQ(l.boundaries.back().offset, c.text.size() - (c.text.back() == '\n' ? 1 : 0));
        for (const auto& b : l.boundaries) {  // only character starts
            if (b.offset < c.text.size()) {
                EXPECT_NE(static_cast<unsigned char>(c.text[b.offset]) & 0xC0, 0x80u);
            }
        }
    }
    // Where the first line ends and the second begins, the smaller x stays.
    const Layout wrapped = rich({{std::nullopt, "aaa bbb", 20, false, false}}, 20, 45.0f);
    EXPECT_EQ(wrapped.line_count, 2u);
    auto at4 = std::find_if(wrapped.boundaries.begin(), wrapped.boundaries.end(),
                            [](const Boundary& b) { return b.offset == 4; });
    ASSERT_NE(at4, wrapped.boundaries.end());
    EXPECT_EQ(at4->x, 0.0f);
}

TEST_F(TextEngineTest, LineHeightFollowsTheLargestSize) {
    struct Case {
        std::vector<float> sizes;
        float base;
        float line_height;
    };
    const Case cases[] = {
        {{10, 20}, 12, 26.0f},
        {{10}, 12, 15.6f},
        {{30, 8}, 10, 39.0f},
    };
    for (const auto& c : cases) {
        std::vector<LayoutSpan> spans;
        for (float s : c.sizes) spans.push_back({std::nullopt, "Ab\ncd ", s, false, false});
        const Layout l = rich(spans, c.base);
        EXPECT_FLOAT_EQ(l.line_height, c.line_height);
        // Line i occupies the box from i to i + 1 line heights, whatever the
        // sizes on it; its baseline lies inside that box.
        std::set<float> baselines;
        for (const auto& d : l.decorations) baselines.insert(d.baseline);
        EXPECT_EQ(baselines.size(), l.line_count);
        std::uint32_t line = 0;
        for (float b : baselines) {
            EXPECT_GT(b, static_cast<float>(line) * c.line_height);
            EXPECT_LE(b, static_cast<float>(line + 1) * c.line_height);
            ++line;
        }
    }
    EXPECT_FLOAT_EQ(
        engine->layout_wrapped("x", 20, false, false, std::nullopt, std::nullopt).line_height,
        26.0f);
}

TEST_F(TextEngineTest, GlyphsAndDecorationRunsCarryTheirSpan) {
    // The second span is wrapped over two lines: two runs, one per line.
    const Layout l = rich(
        {{std::nullopt, "aaa bbb ", 10, false, false}, {std::nullopt, "ccc ddd", 20, true, false}},
        12, 60.0f);
    EXPECT_FLOAT_EQ(l.line_height, 26.0f);
    std::vector<DecorationRun> first, second;
    for (const auto& d : l.decorations) (d.span == 0 ? first : second).push_back(d);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0].font_size, 10.0f);
    EXPECT_EQ(second[0].font_size, 20.0f);
    EXPECT_LT(second[0].baseline, second[1].baseline);
    EXPECT_EQ(second[1].x0, 0.0f);
    EXPECT_LT(second[1].x0, second[1].x1);
    std::size_t per_span[2] = {0, 0};
    for (const auto& g : l.glyphs) ++per_span[g.span];
    EXPECT_EQ(per_span[0], 6u);  // spaces draw nothing
    EXPECT_EQ(per_span[1], 6u);
    // A glyph sits on its line: its box lies within a line height of the baseline.
    for (const auto& g : l.glyphs) EXPECT_GE(g.y, 0.0f);
    // Plain layouts make neither runs nor boundaries.
    const Layout plain = engine->layout_wrapped("aaa bbb", 10, false, false, std::nullopt, 30.0f);
    EXPECT_TRUE(plain.decorations.empty());
    EXPECT_TRUE(plain.boundaries.empty());
    EXPECT_GE(plain.line_count, 2u);
}

TEST_F(TextEngineTest, WrapsOnlyWhenAWidthIsGiven) {
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const Layout one = engine->layout_wrapped(text, 13, false, false, std::nullopt, std::nullopt);
    EXPECT_EQ(one.line_count, 1u);
    EXPECT_FLOAT_EQ(one.width, engine->measure(text, 13, false, false, std::nullopt));
    const Layout many = engine->layout_wrapped(text, 13, false, false, std::nullopt, 80.0f);
    EXPECT_GT(many.line_count, 2u);
    EXPECT_LE(many.width, 80.0f);
    // A zero or negative width breaks as often as it can but keeps every glyph.
    const Layout narrow = engine->layout_wrapped("ab cd", 13, false, false, std::nullopt, -5.0f);
    EXPECT_GE(narrow.line_count, 2u);
    EXPECT_EQ(narrow.glyphs.size(), 4u);
}

TEST_F(TextEngineTest, SameRequestGivesTheSameLayout) {
    const Layout a =
        engine->layout_wrapped("Total 1,234.50", 13, true, false, std::nullopt, std::nullopt);
    const Layout b =
        engine->layout_wrapped("Total 1,234.50", 13, true, false, std::nullopt, std::nullopt);
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
        EXPECT_EQ(a.glyphs[i].uv, b.glyphs[i].uv);
        EXPECT_EQ(a.glyphs[i].x, b.glyphs[i].x);
    }
    // Bold is a different font: wider text.
    EXPECT_GT(engine->measure("Total", 13, true, false, std::nullopt),
              engine->measure("Total", 13, false, false, std::nullopt));
}

TEST_F(TextEngineTest, FamiliesResolveExactly) {
    struct Case {
        std::optional<std::string_view> family;
        std::string resolved;
    };
    const Case cases[] = {
        {std::nullopt, "DejaVu Sans"},
        {"Sans-Serif", "DejaVu Sans"},
        {"Serif", "DejaVu Serif"},
        {"Monospace", "DejaVu Sans Mono"},
        {"serif", "DejaVu Sans"},  // not the generic family: no family has that name
        {"monospace", "DejaVu Sans"},
        {"Liberation Serif", "Liberation Serif"},
        {"liberation serif", "DejaVu Sans"},  // names match case-sensitively
        {"Nowhere Grotesk", "DejaVu Sans"},
        {"Arial", "Liberation Sans"},  // the configuration's metric-compatible face
        {"", "DejaVu Sans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family.value_or("<none>")));
        EXPECT_EQ(engine->resolve_family(c.family), c.resolved);
    }
    // And the fonts really differ: a monospaced i is as wide as an M, a serif
    // face sets text differently from the default.
    auto width = [&](std::string_view text, std::optional<std::string_view> family) {
        return engine->measure(text, 20, false, false, family);
    };
    EXPECT_FLOAT_EQ(width("iiii", "Monospace"), width("MMMM", "Monospace"));
    EXPECT_NE(width("iiii", std::nullopt), width("MMMM", std::nullopt));
    EXPECT_NE(width("Hamburgefonstiv", "Serif"), width("Hamburgefonstiv", std::nullopt));
    EXPECT_FLOAT_EQ(width("Hamburgefonstiv", "serif"), width("Hamburgefonstiv", std::nullopt));
    EXPECT_NE(width("Hamburgefonstiv", "Liberation Serif"),
              width("Hamburgefonstiv", "liberation serif"));
    // A family that is not installed goes through the font library's own
    // substitutions: a metric-compatible face where there is one, else the
    // default family.
    EXPECT_FLOAT_EQ(width("Hamburgefonstiv", "Arial"), width("Hamburgefonstiv", "Liberation Sans"));
    EXPECT_FLOAT_EQ(width("Hamburgefonstiv", "Nowhere Grotesk"),
                    width("Hamburgefonstiv", std::nullopt));
}

// Every character boundary of a text, each prefix measured on its own: what
// measuring a text's boundaries must give, without one layout per prefix.
std::vector<Boundary> measured_prefix_by_prefix(TextEngine& engine, std::string_view text,
                                                float size, bool bold, bool italic,
                                                std::optional<std::string_view> family) {
    std::vector<Boundary> out;
    for (std::size_t b = 0; b <= text.size(); ++b) {
        if (b < text.size() && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) continue;
        out.push_back({static_cast<std::uint32_t>(b),
                       engine.measure(text.substr(0, b), size, bold, italic, family)});
    }
    return out;
}

// Where no shaping joins characters across a boundary, every boundary's x
// is the width of the prefix before it measured alone (the widest line of
// the prefix), as a layout of each prefix would give it.
TEST_F(TextEngineTest, BoundaryWidthsAreThoseOfEachPrefixMeasuredAlone) {
    struct Case {
        std::string text;
        float size;
        bool bold, italic;
        std::optional<std::string_view> family;
    };
    const Case cases[] = {
        {"", 13, false, false, std::nullopt},
        {"x", 13, false, false, std::nullopt},
        {"h\xC3\xA9llo w\xC3\xB6rld", 13, false, false, std::nullopt},
        {"quick brown fox", 22, true, false, std::nullopt},
        {"1,234.50  ", 11, false, true, "Serif"},
        {"mono spaced 0123", 9, true, true, "Monospace"},
        {"ab\ncd\nefgh", 20, false, false, std::nullopt},  // as wide as the widest line
        {"long line\nshort\n\nend\n", 13, false, false, std::nullopt},
        {"a\tb\tcc", 13, false, false, std::nullopt},  // tab stops depend on what comes before
        {"e\xCC\x81t\xC3\xA9", 17, false, false, std::nullopt},  // a combining accent
        {"ab \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D cd", 13, false, false,
         std::nullopt},  // right to left
        {"ok \xF0\x9F\x98\x80 done", 13, false, false, std::nullopt},
        {std::string("ab\xFF\xC3(\x80z\xE2\x82", 10), 13, false, false,
         std::nullopt},  // invalid UTF-8
        {"zero\xE2\x80\x8Bwidth", 13, false, false, "Liberation Sans"},
        {"unknown family", 15, false, false, "Nowhere Grotesk"},
    };
    TextEngine full(std::make_unique<MemoryAtlasTexture>());
    full.set_fast_shaping(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto want =
            measured_prefix_by_prefix(*engine, c.text, c.size, c.bold, c.italic, c.family);
        EXPECT_EQ(engine->measure_boundaries(c.text, c.size, c.bold, c.italic, c.family), want);
        // Again from the cache, and by an engine without the fast path.
        EXPECT_EQ(engine->measure_boundaries(c.text, c.size, c.bold, c.italic, c.family), want);
        EXPECT_EQ(full.measure_boundaries(c.text, c.size, c.bold, c.italic, c.family), want);
    }
    // Sizes that cannot be shaped measure 0 everywhere.
    EXPECT_EQ(engine->measure_boundaries("h\xC3\xA9", 0, false, false, std::nullopt),
              (std::vector<Boundary>{{0, 0}, {1, 0}, {3, 0}}));
}

// True when an installed font has every one of the characters. The tests
// see only the fonts the project installs (their own font configuration),
// which cover Latin, Greek, Cyrillic, Hebrew and Arabic but no Han, kana or
// hangul.
bool some_font_has(std::u32string_view chars) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : chars) FcCharSetAddChar(wanted, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = FcFontList(config, pattern, objects);
    const bool any = found != nullptr && found->nfont > 0;
    if (found != nullptr) FcFontSetDestroy(found);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    if (config != nullptr) FcConfigDestroy(config);
    return any;
}

// The same for Han characters, drawn in a face of their own (a fallback
// for the Latin default face).
TEST_F(TextEngineTest, BoundaryWidthsOfHanAreThoseOfEachPrefixMeasuredAlone) {
    if (!some_font_has(U"\u65E5\u672C")) {
        GTEST_SKIP() << "no installed font has Han characters (the bundled fonts have none)";
    }
    const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC 12";
    const auto want = measured_prefix_by_prefix(*engine, text, 13, false, false, std::nullopt);
    EXPECT_EQ(engine->measure_boundaries(text, 13, false, false, std::nullopt), want);
}

// Where shaping joins characters across a boundary (kerned pairs such as
// "re", the fi ligature, Arabic's joined forms), a boundary's x is where the
// whole text draws what follows it, not the width of the prefix shaped on
// its own.
TEST_F(TextEngineTest, BoundaryWidthsFollowTheWholeTextsShaping) {
    struct Case {
        std::string text;
        bool left_to_right;
    };
    const Case cases[] = {
        {"quarterly figures were revised", true},
        {"Te AV Yo r. f i", true},
        {"office affluent", true},
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83", false},
    };
    TextEngine full(std::make_unique<MemoryAtlasTexture>());
    full.set_fast_shaping(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = engine->measure_boundaries(c.text, 20, false, false, std::nullopt);
        EXPECT_EQ(full.measure_boundaries(c.text, 20, false, false, std::nullopt), got);
        ASSERT_EQ(
            got.size(),
            measured_prefix_by_prefix(*engine, c.text, 20, false, false, std::nullopt).size());
        EXPECT_EQ(got.back().x, engine->measure(c.text, 20, false, false, std::nullopt));
        for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].x, got[i].x);
        if (!c.left_to_right) continue;
        // The pen position of every glyph's cluster, as drawn.
        const Layout l = rich({{std::nullopt, c.text, 20, false, false}}, 20);
        for (const Boundary& drawn : l.boundaries) {
            auto at = std::find_if(got.begin(), got.end(),
                                   [&](const Boundary& b) { return b.offset == drawn.offset; });
            ASSERT_NE(at, got.end());
            EXPECT_EQ(at->x, drawn.x) << drawn.offset;
        }
    }
}

// Fonts set up ahead on their own thread serve the next engine made as the
// engine's own would: the same measures for the generic and named
// families, and each preparation serves one engine only.
TEST_F(TextEngineTest, FontsPreparedAheadMeasureAsTheEnginesOwn) {
    struct Case {
        std::string text;
        float size;
        bool bold;
        std::optional<std::string> family;
    };
    const Case cases[] = {
        {"Quarterly totals 1,234.50", 13, false, std::nullopt},
        {"Bold heading", 15, true, std::nullopt},
        {"monospaced 0123", 12, false, "Monospace"},
        {"serif text", 14, false, "Serif"},
        {"unknown family", 15, false, "Nowhere Grotesk"},
    };
    prepare_fonts();
    prepare_fonts();  // one preparation at a time: the second does nothing
    TextEngine prepared(std::make_unique<MemoryAtlasTexture>());
    TextEngine own(std::make_unique<MemoryAtlasTexture>());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const float want = engine->measure(c.text, c.size, c.bold, false, c.family);
        EXPECT_GT(want, 0.0f);
        EXPECT_EQ(prepared.measure(c.text, c.size, c.bold, false, c.family), want);
        EXPECT_EQ(own.measure(c.text, c.size, c.bold, false, c.family), want);
    }
}

TEST(PickFamily, FirstInstalledCandidateIgnoringCase) {
    const std::vector<std::vector<std::string>> faces = {
        {"Liberation Sans"}, {"dejavu sans", "DejaVu Sans Condensed"}, {"Noto Sans"}};
    struct Case {
        std::vector<std::string_view> candidates;
        std::optional<std::string> pick;
    };
    const Case cases[] = {
        // List order wins over face order, and the list's spelling is returned.
        {{"Helvetica", "DejaVu Sans", "Liberation Sans"}, "DejaVu Sans"},
        {{"Arial", "Segoe UI"}, std::nullopt},
        {{"DejaVu Sans Condensed"}, "DejaVu Sans Condensed"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_family(c.candidates, faces), c.pick);
    EXPECT_EQ(pick_family(SANS_SERIF_CANDIDATES, {}), std::nullopt);
}

TEST(TidyFamilyNames, TrimSortAndDropCaseDuplicates) {
    struct Case {
        const char* name;
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {"lower case sorts beside capitalised, first of a group stays",
         {"Zapf", "dejavu sans", "Arial", "DejaVu Sans", "DEJAVU SANS"},
         {"Arial", "dejavu sans", "Zapf"}},
        {"trimmed of Unicode white space, empty names dropped",
         {" Liberation Mono\t", "\xC2\xA0Noto\xE3\x80\x80", "   ", ""},
         {"Liberation Mono", "Noto"}},
        {"trimmed names meet their duplicates", {"Foo", " foo "}, {"Foo"}},
        {"sorted by Unicode lower case",
         {"\xC3\x89"
          "clair",
          "eclair", "Zeta"},
         {"eclair", "Zeta",
          "\xC3\x89"
          "clair"}},
        {"only ASCII case makes duplicates",
         {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
         {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
        {"invalid UTF-8 is left out", {"Bad\xFF", "Good"}, {"Good"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy_family_names(c.in), c.out) << c.name;
}

TEST(SystemFontFamilies, SortedWithoutCaseDuplicates) {
    const auto families = system_font_families();
    for (std::string_view expected :
         {"DejaVu Sans", "DejaVu Serif", "Liberation Mono", "Liberation Sans"})
        EXPECT_NE(std::find(families.begin(), families.end(), expected), families.end())
            << expected;
    auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (std::size_t i = 1; i < families.size(); ++i) {
        EXPECT_LE(lower(families[i - 1]), lower(families[i]));
        EXPECT_NE(lower(families[i - 1]), lower(families[i]));
    }
    for (const auto& f : families) {
        EXPECT_FALSE(f.empty());
        EXPECT_NE(f.front(), ' ');
        EXPECT_NE(f.back(), ' ');
    }
}

TEST_F(TextEngineTest, FullAtlasResetsAndDrawsTheGlyphThatDidNotFit) {
    ASSERT_TRUE(engine->icon(icon_source(0).cache_key, icon_source(0).svg, 40));
    std::size_t glyphs_before_reset = 0;
    float size = 150.0f;
    // Large glyphs at ever new sizes fill the atlas within a few dozen layouts.
    while (engine->atlas_resets() == 0 && size < 1000.0f) {
        glyphs_before_reset = engine->glyph_cache_size();
        const Layout l =
            engine->layout_wrapped("MW", size, false, false, std::nullopt, std::nullopt);
        ASSERT_EQ(l.glyphs.size(), 2u) << size;
        for (const auto& g : l.glyphs) EXPECT_TRUE(ring_is_clear(g.uv));
        size += 3.0f;
    }
    ASSERT_EQ(engine->atlas_resets(), 1u);
    EXPECT_GT(glyphs_before_reset, 10u);
    // The caches started over, and the layout that found the atlas full took
    // both its glyphs from the fresh atlas, not only the one that did not fit.
    EXPECT_EQ(engine->glyph_cache_size(), 2u);
    EXPECT_EQ(engine->icon_cache_size(), 0u);
    EXPECT_TRUE(white_texel_is_white());
    // After the reset new images land on old ones: every one is still
    // surrounded by zeros, so filtering never picks up a stale neighbour.
    for (float s : {12.0f, 13.0f, 40.0f, 90.0f}) {
        const Layout l = engine->layout_wrapped("Agj", s, false, false, std::nullopt, std::nullopt);
        ASSERT_EQ(l.glyphs.size(), 3u);
        for (const auto& g : l.glyphs) EXPECT_TRUE(ring_is_clear(g.uv)) << s;
    }
    auto uv = engine->icon(icon_source(0).cache_key, icon_source(0).svg, 40);
    ASSERT_TRUE(uv);
    EXPECT_TRUE(ring_is_clear(*uv));
}

TEST_F(TextEngineTest, HeldAtlasLeavesOutWhatFindsNoRoom) {
    // Large glyphs at ever new sizes fill the atlas within a few dozen layouts.
    engine->set_atlas_held(true);
    float size = 150.0f;
    Layout l;
    for (; size < 1000.0f; size += 3.0f) {
        l = engine->layout_wrapped("MW", size, false, false, std::nullopt, std::nullopt);
        if (l.glyphs.size() < 2) break;
    }
    ASSERT_LT(l.glyphs.size(), 2u);
    EXPECT_EQ(engine->atlas_resets(), 0u);
    for (const auto& g : l.glyphs) EXPECT_TRUE(ring_is_clear(g.uv));
    // Not kept: asked again, the glyph is tried again.
    EXPECT_LT(
        engine->layout_wrapped("MW", size, false, false, std::nullopt, std::nullopt).glyphs.size(),
        2u);
    engine->set_atlas_held(false);
    EXPECT_EQ(
        engine->layout_wrapped("MW", size, false, false, std::nullopt, std::nullopt).glyphs.size(),
        2u);
    EXPECT_EQ(engine->atlas_resets(), 1u);
}

TEST_F(TextEngineTest, AtlasGrowsToTheLargestSideAndStartsOverEachTime) {
    (void)engine->layout_wrapped("Agj", 40, false, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(engine->icon(icon_source(0).cache_key, icon_source(0).svg, 40));
    for (std::uint32_t side : {2048u, 4096u}) {
        SCOPED_TRACE(side);
        const std::uint64_t resets = engine->atlas_resets();
        ASSERT_TRUE(engine->grow_atlas());
        EXPECT_EQ(engine->atlas_side(), side);
        EXPECT_EQ(atlas->side(), side);
        EXPECT_EQ(engine->atlas_resets(), resets + 1);
        EXPECT_EQ(engine->glyph_cache_size(), 0u);
        EXPECT_EQ(engine->icon_cache_size(), 0u);
        EXPECT_TRUE(white_texel_is_white());
        // Images land in the larger texture: their rectangles shrink in
        // texture coordinates, not in texels.
        const Layout l =
            engine->layout_wrapped("Agj", 40, false, false, std::nullopt, std::nullopt);
        ASSERT_EQ(l.glyphs.size(), 3u);
        for (const auto& g : l.glyphs) {
            EXPECT_FLOAT_EQ((g.uv[2] - g.uv[0]) * static_cast<float>(side), g.width);
            EXPECT_GT(coverage(g.uv).first, 200);
            EXPECT_TRUE(ring_is_clear(g.uv));
        }
    }
    EXPECT_FALSE(engine->grow_atlas());
    EXPECT_EQ(engine->atlas_side(), MAX_ATLAS_SIZE);
    // An icon wider than the first atlas fits the grown one.
    const auto big = engine->icon(icon_source(0).cache_key, icon_source(0).svg, 1500);
    ASSERT_TRUE(big);
    EXPECT_TRUE(ring_is_clear(*big));
}

TEST_F(TextEngineTest, GlyphTooLargeForTheAtlasIsSkippedWithoutAReset) {
    // The W at 1,500 pixels is wider than the whole atlas; the small glyphs
    // around it are drawn, and the atlas keeps what it holds.
    const std::vector<LayoutSpan> spans = {{std::nullopt, "ab", 20, false, false},
                                           {std::nullopt, "W", 1500, false, false},
                                           {std::nullopt, "c", 20, false, false}};
    for (int frame = 0; frame < 3; ++frame) {
        const Layout l = rich(spans, 20);
        ASSERT_EQ(l.glyphs.size(), 3u) << frame;
        for (const auto& g : l.glyphs) {
            EXPECT_NE(g.span, 1u);
            EXPECT_TRUE(ring_is_clear(g.uv));
        }
        EXPECT_EQ(offsets(l), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    }
    EXPECT_EQ(engine->atlas_resets(), 0u);
    EXPECT_EQ(engine->glyph_cache_size(), 4u);  // the W is remembered as not drawable
    EXPECT_TRUE(white_texel_is_white());
}

TEST_F(TextEngineTest, GlyphImagesAreRasterisedOnce) {
    (void)engine->layout_wrapped("abcabc", 13, false, false, std::nullopt, std::nullopt);
    const std::size_t glyphs = engine->glyph_cache_size();
    const std::size_t writes = atlas->writes();
    (void)engine->layout_wrapped("cab", 13, false, false, std::nullopt, std::nullopt);
    (void)engine->layout_wrapped("a b\tc", 13, false, false, std::nullopt, std::nullopt);
    EXPECT_LE(engine->glyph_cache_size(), glyphs + 4);  // at most a few new subpixel bins
    EXPECT_LE(atlas->writes(), writes + 4);
    // A glyph with nothing to draw is remembered as such: no image, no write,
    // and no second rasterisation.
    const std::size_t keys = engine->glyph_cache_size();
    const std::size_t writes_now = atlas->writes();
    EXPECT_TRUE(
        engine->layout_wrapped(" ", 17, false, false, std::nullopt, std::nullopt).glyphs.empty());
    EXPECT_EQ(engine->glyph_cache_size(), keys + 1);
    EXPECT_TRUE(
        engine->layout_wrapped("  ", 17, false, false, std::nullopt, std::nullopt).glyphs.empty());
    EXPECT_LE(engine->glyph_cache_size(), keys + 4);
    EXPECT_EQ(atlas->writes(), writes_now);
    // Measuring never touches the atlas.
    const std::size_t before = atlas->writes();
    (void)engine->measure("Zyxwvu", 31, false, true, std::nullopt);
    EXPECT_EQ(atlas->writes(), before);
}

TEST_F(TextEngineTest, HostileInputIsHarmless) {
    const std::string broken("ab\xFF\xC3(\0z", 7);
    const Layout l = rich({{std::nullopt, broken, 13, false, false}}, 13);
    for (const auto& b : l.boundaries) EXPECT_LE(b.offset, broken.size());
    EXPECT_EQ(
        engine->layout_wrapped("x", 0, false, false, std::nullopt, std::nullopt).glyphs.size(), 0u);
    EXPECT_EQ(
        engine->layout_wrapped("x", -3, false, false, std::nullopt, std::nullopt).glyphs.size(),
        0u);
    EXPECT_EQ(engine->measure("x", std::nanf(""), false, false, std::nullopt), 0.0f);
    (void)engine->layout_wrapped("wrap me", 13, false, false, std::nullopt, std::nanf(""));
    (void)engine->layout_wrapped("big", 1e9f, false, false, std::nullopt, std::nullopt);
    (void)rich({{"Comma,Family", "x", 13, false, false}, {std::nullopt, "y", 0, false, false}}, 13);
}

// A family no font has falls back, worked out once per name, to the
// installed family fontconfig gives it: a text naming a thousand such
// families is laid out in that family's fonts alone, as the same text in
// the default family is, and the font library's caches hold one font.
TEST_F(TextEngineTest, UnknownFamiliesShareTheFontsTheyFallBackTo) {
    std::vector<std::string> names;
    for (int j = 0; j < 1000; ++j) names.push_back("Nowhere " + std::to_string(j));
    std::vector<LayoutSpan> spans, plain;
    for (const std::string& name : names) {
        spans.push_back({name, "wi ", 13, false, false});
        plain.push_back({std::nullopt, "wi ", 13, false, false});
    }
    const Layout many = rich(spans, 13);
    EXPECT_LE(engine->font_cache_size(), 2u);
    EXPECT_EQ(engine->font_library_cache_clears(), 0u);
    const Layout same = rich(plain, 13);
    EXPECT_EQ(many.width, same.width);
    ASSERT_EQ(many.glyphs.size(), same.glyphs.size());
    for (std::size_t i = 0; i < many.glyphs.size(); ++i) {
        EXPECT_EQ(many.glyphs[i].x, same.glyphs[i].x);
        EXPECT_EQ(many.glyphs[i].uv, same.glyphs[i].uv);
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the blocks it has handed out and not taken back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of the heap the process holds now, C's and C++'s blocks alike: the
// font libraries' as well as the engine's.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A family name no font has costs the engine and the font libraries what a
// short one does however long it is: texts naming 200 families of 100,005
// characters each, laid out, measured and fitted as cells are, keep no more
// of the heap than texts naming 200 short unknown families, and come out as
// the same texts in the default family.
TEST_F(TextEngineTest, AFamilyNameOfAnyLengthCostsWhatAShortOneDoes) {
    const auto use = [&](std::optional<std::string_view> family) {
        (void)engine->layout_wrapped("Ab", 13, false, false, family, std::nullopt);
        (void)engine->layout_wrapped("Ab c\u00e9", 13, true, false, family, 20.0f);
        (void)rich({{family, "Ab ", 13, false, false}, {family, "\u00c9t\u00e9", 15, false, true}},
                   13);
        (void)engine->measure("Ab", 13, false, false, family);
        (void)engine->measure_boundaries("Ab", 13, false, false, family);
        (void)engine->line_metrics(11, false, false, family);
        (void)engine->text_ink("\u1EAAb", 13, false, false, family);
        (void)engine->text_reach("\u1EAAb", 13, false, false, family);
    };
    const auto held_by = [&](const std::vector<std::string>& names) {
        const std::size_t before = heap_in_use();
        for (const std::string& name : names) use(name);
        const std::size_t after = heap_in_use();
        return after > before ? after - before : 0;
    };
    use("Nowhere at first");  // the engine's fonts and caches for these texts
    std::vector<std::string> long_names, short_names;
    for (int k = 0; k < 200; ++k) {
        long_names.push_back(std::string(100'000, 'F') + std::to_string(10'000 + k));
        short_names.push_back("Nowhere " + std::to_string(k));
    }
    const std::size_t held_long = held_by(long_names);
    const std::size_t held_short = held_by(short_names);
    EXPECT_LE(held_long, held_short + (64 << 10))
        << held_long << " bytes for the long names, " << held_short << " for the short ones";

    EXPECT_EQ(engine->resolve_family(long_names[0]), engine->resolve_family(std::nullopt));
    const Layout named = engine->layout_wrapped("Ab", 13, false, false, long_names[7], {});
    const Layout plain = engine->layout_wrapped("Ab", 13, false, false, std::nullopt, {});
    EXPECT_EQ(named.width, plain.width);
    ASSERT_EQ(named.glyphs.size(), plain.glyphs.size());
    for (std::size_t i = 0; i < named.glyphs.size(); ++i) {
        EXPECT_EQ(named.glyphs[i].x, plain.glyphs[i].x);
        EXPECT_EQ(named.glyphs[i].uv, plain.glyphs[i].uv);
    }
    // Up to the longest name looked for, a name still goes to fontconfig's
    // substitutions.
    EXPECT_EQ(engine->resolve_family("Arial" + std::string(MAX_FAMILY_NAME - 5, ' ')),
              "Liberation Sans");
}

// The text made of `n` combining marks, U+0300 to U+036F in turn from
// `first` on.
std::string marks(int n, int first = 0) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const int c = 0x300 + (first + i) % 0x70;
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The marks past the 32nd in a row are left out of what is shaped, and the
// offsets of what stays lead back to the whole text's.
TEST(MarkThinning, LeavesOutTheMarksPastTheMostAndMapsOffsetsBack) {
    detail::MarkThinning t;
    EXPECT_EQ(t.thin("plain \u00e9t\u00e9 e\u0301"), "plain \u00e9t\u00e9 e\u0301");
    EXPECT_FALSE(t.left_out());
    // "a", 40 marks, "b", 32 marks, "\u200D" (not a mark: the count starts
    // over), 33 marks, "c": 8 marks after "a" and 1 before "c" left out.
    const std::string text = "a" + marks(40) + "b" + marks(32) + "\u200D" + marks(33) + "c";
    const std::string kept = "a" + marks(32) + "b" + marks(32) + "\u200D" + marks(32) + "c";
    EXPECT_EQ(t.thin(text), kept);
    ASSERT_TRUE(t.left_out());
    const std::uint32_t b_kept = 65, b_whole = 81;    // "b"
    const std::uint32_t c_kept = 197, c_whole = 215;  // "c"
    struct Case {
        std::uint32_t kept, whole;
    };
    const Case to_whole[] = {{0, 0},
                             {1, 1},
                             {63, 63},
                             {b_kept, b_whole},
                             {b_kept + 1, b_whole + 1},
                             {c_kept, c_whole},
                             {c_kept + 1, c_whole + 1}};
    for (const Case& c : to_whole) EXPECT_EQ(t.original(c.kept), c.whole) << c.kept;
    const Case to_kept[] = {{0, 0},
                            {63, 63},
                            {65, 65},
                            {b_kept, 70},
                            {b_kept, 80},
                            {b_kept, b_whole},
                            {b_kept + 1, b_whole + 1},
                            {c_kept, c_whole - 1},
                            {c_kept, c_whole},
                            {c_kept + 1, c_whole + 1}};
    for (const Case& c : to_kept) EXPECT_EQ(t.kept_offset(c.whole), c.kept) << c.whole;
    // Broken bytes are characters of their own, and keep their places.
    const std::string broken = "a" + marks(33) + "\xFF" + marks(33);
    EXPECT_EQ(t.thin(broken), "a" + marks(32) + "\xFF" + marks(32));
}

// A character takes at most 32 combining marks into a layout or a
// measurement; those past them take no room and are not shaped, so one that
// carries thousands costs what one with 32 does. The text's offsets stay
// those of the whole text.
TEST_F(TextEngineTest, MarksPastTheMostACharacterTakesAreLeftOut) {
    const std::string most = "a" + marks(32) + "b";
    const std::string many = "a" + marks(5000) + "b";
    const Layout kept = engine->layout_wrapped(most, 20, false, false, std::nullopt, {});
    const Layout whole = engine->layout_wrapped(many, 20, false, false, std::nullopt, {});
    EXPECT_EQ(whole.width, kept.width);
    ASSERT_EQ(whole.glyphs.size(), kept.glyphs.size());
    for (std::size_t i = 0; i < whole.glyphs.size(); ++i) {
        EXPECT_EQ(whole.glyphs[i].x, kept.glyphs[i].x);
        EXPECT_EQ(whole.glyphs[i].y, kept.glyphs[i].y);
        EXPECT_EQ(whole.glyphs[i].uv, kept.glyphs[i].uv);
    }
    EXPECT_EQ(engine->layout_wrapped(many, 20, false, false, std::nullopt, 5.0f).glyphs.size(),
              kept.glyphs.size());
    EXPECT_EQ(engine->measure(many, 20, false, false, std::nullopt),
              engine->measure(most, 20, false, false, std::nullopt));
    EXPECT_EQ(engine->text_ink(many, 20, false, false, std::nullopt),
              engine->text_ink(most, 20, false, false, std::nullopt));
    EXPECT_EQ(engine->text_reach(many, 20, true, false, std::nullopt).above,
              engine->text_reach(most, 20, true, false, std::nullopt).above);

    // Every character of the whole text has its boundary; the marks left out
    // stand where the kept ones do, after their character's cluster.
    const std::vector<Boundary> bounds =
        engine->measure_boundaries(many, 20, false, false, std::nullopt);
    const std::vector<Boundary> kept_bounds =
        engine->measure_boundaries(most, 20, false, false, std::nullopt);
    ASSERT_EQ(bounds.size(), 1u + 5000u + 2u);
    ASSERT_EQ(kept_bounds.size(), 1u + 32u + 2u);
    for (std::size_t i = 0; i + 2 < bounds.size(); ++i) {
        EXPECT_EQ(bounds[i].offset, i == 0 ? 0u : 2 * i - 1);
        EXPECT_EQ(bounds[i].x, kept_bounds[std::min<std::size_t>(i, 32)].x);
    }
    EXPECT_EQ(bounds[bounds.size() - 2].offset, many.size() - 1);
    EXPECT_EQ(bounds[bounds.size() - 2].x, kept_bounds[kept_bounds.size() - 2].x);
    EXPECT_EQ(bounds.back().offset, many.size());
    EXPECT_EQ(bounds.back().x, kept_bounds.back().x);

    // In a rich text the spans keep their glyphs: the second starts among
    // the marks left out and is bold. Boundaries are the whole text's.
    const std::string first = "a" + marks(40), second = marks(10) + "b";
    const Layout r = rich(
        {{std::nullopt, first, 20, false, false}, {std::nullopt, second, 20, true, false}}, 20);
    const Layout r_kept = rich(
        {{std::nullopt, "a" + marks(32), 20, false, false}, {std::nullopt, "b", 20, true, false}},
        20);
    ASSERT_EQ(r.glyphs.size(), r_kept.glyphs.size());
    for (std::size_t i = 0; i < r.glyphs.size(); ++i) {
        EXPECT_EQ(r.glyphs[i].span, r_kept.glyphs[i].span);
        EXPECT_EQ(r.glyphs[i].uv, r_kept.glyphs[i].uv);
    }
    const std::uint32_t b = static_cast<std::uint32_t>(first.size() + second.size() - 1);
    EXPECT_EQ(offsets(r), (std::vector<std::uint32_t>{0, b, b + 1}));
}

// A layout made for a view places in the atlas only the glyphs whose ink
// meets the view's clip, where the text stands in the view's box; the rest
// of the layout is as without a view. A line of glyphs far larger than its
// clip takes the atlas for what shows of it.
TEST_F(TextEngineTest, AViewPlacesOnlyTheGlyphsThatShowInIt) {
    const std::string text = "ABCDEFGHIJ";
    constexpr float kSize = 200;
    const auto lay = [&](std::optional<LayoutView> view) {
        return engine->layout_wrapped(text, kSize, false, false, std::nullopt, std::nullopt, view);
    };
    struct Case {
        const char* what;
        float align, clip_left, clip_right;
    };
    const Case cases[] = {
        {"left", 0.0f, 0, 150},
        {"right", 1.0f, 150, 300},
        {"centred", 0.5f, 100, 200},
        {"clip past the box", 0.0f, 250, 600},
    };
    std::size_t placed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LayoutView view{300, 300, c.align, c.clip_left, -50, c.clip_right, 350};
        const Layout shown = lay(view);
        placed += shown.glyphs.size();
        const Layout whole = lay(std::nullopt);
        ASSERT_EQ(whole.glyphs.size(), text.size());
        EXPECT_EQ(shown.width, whole.width);
        EXPECT_EQ(shown.line_count, whole.line_count);
        EXPECT_LE(shown.glyphs.size(), 4u);
        // Every glyph that shows well inside the clip is there, as in the
        // layout without a view; every glyph there stands at the clip (its
        // advance or its ink meets it).
        const float x = (300 - whole.width) * c.align;
        const auto meets = [&](const PlacedGlyph& g, float margin) {
            return x + g.x < c.clip_right + margin && x + g.x + g.width > c.clip_left - margin;
        };
        for (const PlacedGlyph& g : shown.glyphs) EXPECT_TRUE(meets(g, kSize / 2));
        std::size_t inside = 0;
        for (const PlacedGlyph& g : whole.glyphs) {
            if (!meets(g, -3)) continue;
            ++inside;
            EXPECT_TRUE(std::ranges::any_of(shown.glyphs, [&](const PlacedGlyph& s) {
                return s.x == g.x && s.y == g.y && s.uv == g.uv;
            }));
        }
        EXPECT_GE(inside, 1u);
    }
    // The glyphs left out of the views were never rasterised: before the
    // first layout without a view, the atlas held only those placed.
    auto texture = std::make_unique<MemoryAtlasTexture>();
    TextEngine fresh(std::move(texture));
    for (const Case& c : cases) {
        (void)fresh.layout_wrapped(
            text, kSize, false, false, std::nullopt, std::nullopt,
            LayoutView{300, 300, c.align, c.clip_left, -50, c.clip_right, 350});
    }
    EXPECT_LE(fresh.glyph_cache_size(), placed);
    EXPECT_LT(fresh.glyph_cache_size(), text.size());
}

// Zooming asks for a new font size at every step. Whatever the engine and
// the font library keep per font (family, style and size) is bounded; texts
// come out the same after the caches started over.
TEST_F(TextEngineTest, FontCachesStayBoundedOverManySizes) {
    const Layout first =
        engine->layout_wrapped("Sum 1,234.50", 10, false, false, std::nullopt, std::nullopt);
    const auto first_boundaries =
        engine->measure_boundaries("h\xC3\xA9llo", 10, false, false, std::nullopt);
    for (int i = 0; i < 140; ++i) {
        const float size = 11.0f + 0.25f * static_cast<float>(i);
        (void)engine->layout_wrapped("Sum 1,234.50", size, i % 2 == 1, false, std::nullopt,
                                     std::nullopt);
        (void)engine->measure_boundaries("h\xC3\xA9llo", size, false, true, std::nullopt);
    }
    EXPECT_LE(engine->font_cache_size(), 128u);
    EXPECT_LE(engine->fast_font_cache_size(), 128u);
    EXPECT_GE(engine->font_library_cache_clears(), 1u);

    const Layout again =
        engine->layout_wrapped("Sum 1,234.50", 10, false, false, std::nullopt, std::nullopt);
    ASSERT_EQ(again.glyphs.size(), first.glyphs.size());
    for (std::size_t i = 0; i < first.glyphs.size(); ++i) {
        EXPECT_EQ(again.glyphs[i].x, first.glyphs[i].x);
        EXPECT_EQ(again.glyphs[i].y, first.glyphs[i].y);
        EXPECT_EQ(again.glyphs[i].width, first.glyphs[i].width);
        EXPECT_TRUE(ring_is_clear(again.glyphs[i].uv));
    }
    EXPECT_EQ(again.width, first.width);
    EXPECT_EQ(engine->measure_boundaries("h\xC3\xA9llo", 10, false, false, std::nullopt),
              first_boundaries);
}

TEST_F(TextEngineTest, EveryIconRasterisesToAMask) {
    std::set<std::uint64_t> keys;
    for (std::size_t i = 0; i < ICON_COUNT; ++i) {
        SCOPED_TRACE(i);
        const IconSource& src = icon_source(i);
        EXPECT_NE(src.cache_key, i);
        keys.insert(src.cache_key);
        const auto uv = engine->icon(src.cache_key, src.svg, 24);
        ASSERT_TRUE(uv);
        EXPECT_FLOAT_EQ((*uv)[2] - (*uv)[0], 24.0f / ATLAS_SIZE);
        const auto [peak, sum] = coverage(*uv);
        // The faint grid alone stays near a quarter of full coverage.
        if (i == static_cast<std::size_t>(ui_core::draw::Icon::BorderNone)) {
            EXPECT_GT(peak, 30);
            EXPECT_LT(peak, 100);
        } else {
            EXPECT_GT(peak, 200);
        }
        EXPECT_GT(sum, 255 * 10);
        EXPECT_TRUE(ring_is_clear(*uv));
    }
    EXPECT_EQ(keys.size(), ICON_COUNT);
    EXPECT_EQ(&icon_source(ui_core::draw::Icon::TableHeader), &icon_source(33));
}

TEST_F(TextEngineTest, IconThatFindsTheAtlasFullWaitsForTheNextReset) {
    const IconSource& big = icon_source(ui_core::draw::Icon::Print);
    const IconSource& small = icon_source(ui_core::draw::Icon::Paste);
    // A 1,000-pixel icon leaves a strip too narrow and a band too short for
    // a 100-pixel one; icons never reset the atlas themselves.
    ASSERT_TRUE(engine->icon(big.cache_key, big.svg, 1000));
    EXPECT_FALSE(engine->icon(small.cache_key, small.svg, 100));
    EXPECT_FALSE(engine->icon(small.cache_key, small.svg, 100));  // remembered, not retried
    EXPECT_EQ(engine->atlas_resets(), 0u);
    EXPECT_EQ(engine->icon_cache_size(), 2u);
    // A glyph that finds no room resets the atlas, which forgets both icons.
    const Layout l = engine->layout_wrapped("M", 100, false, false, std::nullopt, std::nullopt);
    ASSERT_EQ(l.glyphs.size(), 1u);
    EXPECT_EQ(engine->atlas_resets(), 1u);
    EXPECT_EQ(engine->icon_cache_size(), 0u);
    const auto uv = engine->icon(small.cache_key, small.svg, 100);
    ASSERT_TRUE(uv);
    EXPECT_GT(coverage(*uv).first, 200);
    EXPECT_TRUE(ring_is_clear(*uv));
}

TEST_F(TextEngineTest, IconsAreCachedPerKeyAndSize) {
    const IconSource& a = icon_source(ui_core::draw::Icon::Save);
    const IconSource& b = icon_source(ui_core::draw::Icon::Copy);
    const auto a40 = engine->icon(a.cache_key, a.svg, 40);
    const auto a56 = engine->icon(a.cache_key, a.svg, 56);
    const auto b40 = engine->icon(b.cache_key, b.svg, 40);
    ASSERT_TRUE(a40 && a56 && b40);
    EXPECT_NE(*a40, *a56);
    EXPECT_NE(*a40, *b40);
    EXPECT_EQ(engine->icon_cache_size(), 3u);
    EXPECT_EQ(engine->icon(a.cache_key, a.svg, 40), a40);
    // Failures are remembered too, and never retried for that size.
    EXPECT_FALSE(engine->icon(a.cache_key, a.svg, 0));
    EXPECT_FALSE(engine->icon(99, "<svg nonsense", 20));
    EXPECT_FALSE(engine->icon(99, icon_source(0).svg, 20));  // still the remembered failure
    EXPECT_EQ(engine->icon_cache_size(), 5u);
}

// The same layout, field by field and bit for bit.
void expect_same_layout(const Layout& a, const Layout& b) {
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (std::size_t i = 0; i < a.glyphs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "glyph " << i);
        EXPECT_EQ(a.glyphs[i].uv, b.glyphs[i].uv);
        EXPECT_EQ(a.glyphs[i].x, b.glyphs[i].x);
        EXPECT_EQ(a.glyphs[i].y, b.glyphs[i].y);
        EXPECT_EQ(a.glyphs[i].width, b.glyphs[i].width);
        EXPECT_EQ(a.glyphs[i].height, b.glyphs[i].height);
        EXPECT_EQ(a.glyphs[i].span, b.glyphs[i].span);
    }
    ASSERT_EQ(a.decorations.size(), b.decorations.size());
    for (std::size_t i = 0; i < a.decorations.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "decoration " << i);
        EXPECT_EQ(a.decorations[i].span, b.decorations[i].span);
        EXPECT_EQ(a.decorations[i].x0, b.decorations[i].x0);
        EXPECT_EQ(a.decorations[i].x1, b.decorations[i].x1);
        EXPECT_EQ(a.decorations[i].baseline, b.decorations[i].baseline);
        EXPECT_EQ(a.decorations[i].font_size, b.decorations[i].font_size);
    }
    EXPECT_EQ(a.boundaries, b.boundaries);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.line_height, b.line_height);
    EXPECT_EQ(a.line_count, b.line_count);
}

// Single-line printable ASCII texts skip Pango's layout machinery; everything
// else takes the full path. Laid out both ways, every text of a broad table,
// in every style, wrapped or not, plain or as a one-span rich text, gives the
// same layout and the same measured width.
TEST(TextEngineFastShaping, SameResultsAsTheFullLayout) {
    TextEngine fast(std::make_unique<MemoryAtlasTexture>());
    TextEngine full(std::make_unique<MemoryAtlasTexture>());
    full.set_fast_shaping(false);

    const std::vector<std::string> texts = {
        "Revenue", "Q3 forecast", "1,234.50", "$1,000", "2024-01-15", "n/a", "-12.5%",
        "=SUM(A1:B2)", "x", ".", " ", "   ", " leading", "trailing  ", "two  spaces",
        " !\"#$%&'()*+,-./0123456789:;<=>?@", "[\\]^_`{|}~", "AVAWAYATo Tr. Yo P.",
        "office affluent fjord", "0123456789", "WWWWWWWWWWiiiiiiiiii",
        "the quick brown fox jumps over the lazy dog",
        // Outside printable ASCII: the full path, on both engines.
        "", "Caf\xC3\xA9 na\xC3\xAFve", "e\xCC\x81t\xC3\xA9", "Total \xCE\xA3 12",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE6\x97\xA5\xE6\x9C\xAC text",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "abc \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123",
        "ok \xF0\x9F\x98\x80", "\xF0\x9F\x91\x8D", "a\tb", "line\nbreak", "bad \xFF byte",
        "zero\xE2\x80\x8Bwidth"};
    struct Style {
        float size;
        bool bold, italic;
        std::optional<std::string_view> family;
    };
    const std::vector<Style> styles = {{13, false, false, std::nullopt},
                                       {22, true, false, std::nullopt},
                                       {24.5f, false, true, "Serif"},
                                       {9, true, true, "Monospace"},
                                       {17.25f, false, false, "No Such Font"},
                                       {11, false, false, "Liberation Sans"},
                                       {32, true, true, "Serif"},
                                       {6.5f, false, false, "Sans-Serif"}};
    const std::vector<std::optional<float>> wraps = {std::nullopt, 40.0f, 1000.0f};

    auto qualifies = [](const std::string& t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
    };
    for (const Style& st : styles)
        for (const std::string& text : texts) {
            SCOPED_TRACE(testing::Message()
                         << "'" << text << "' at " << st.size << " bold " << st.bold << " italic "
                         << st.italic << " family " << st.family.value_or("(default)"));
            for (const auto& wrap : wraps) {
                SCOPED_TRACE(testing::Message() << "wrap " << wrap.value_or(-1));
                const std::uint64_t before = fast.fast_shaped();
                const Layout a =
                    fast.layout_wrapped(text, st.size, st.bold, st.italic, st.family, wrap);
                const Layout b =
                    full.layout_wrapped(text, st.size, st.bold, st.italic, st.family, wrap);
                expect_same_layout(a, b);
                EXPECT_EQ(fast.fast_shaped() != before, qualifies(text) && !wrap);
            }
            for (const float base : {st.size, 30.0f}) {
                SCOPED_TRACE(testing::Message() << "rich, base " << base);
                const std::vector<LayoutSpan> spans = {
                    {st.family, text, st.size, st.bold, st.italic}};
                expect_same_layout(fast.layout_rich(spans, base, std::nullopt),
                                   full.layout_rich(spans, base, std::nullopt));
            }
            EXPECT_EQ(fast.measure(text, st.size, st.bold, st.italic, st.family),
                      full.measure(text, st.size, st.bold, st.italic, st.family));
        }
    EXPECT_EQ(full.fast_shaped(), 0u);

    // A long text (an editor's) is shaped the short way too, and still alike.
    std::string prose;
    while (prose.size() < 9000) prose += "Quarterly figures were revised after the audit; ";
    const std::uint64_t before = fast.fast_shaped();
    expect_same_layout(fast.layout_wrapped(prose, 15, false, false, std::nullopt, std::nullopt),
                       full.layout_wrapped(prose, 15, false, false, std::nullopt, std::nullopt));
    EXPECT_GT(fast.fast_shaped(), before);
    EXPECT_EQ(fast.measure_boundaries(prose, 15, false, false, std::nullopt),
              full.measure_boundaries(prose, 15, false, false, std::nullopt));
    const std::vector<LayoutSpan> spans = {{std::nullopt, prose, 15, true, false}};
    expect_same_layout(fast.layout_rich(spans, 15, std::nullopt),
                       full.layout_rich(spans, 15, std::nullopt));
}

}  // namespace
}  // namespace ui_gpu::text
