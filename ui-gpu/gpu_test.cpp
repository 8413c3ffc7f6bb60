// Batching without a GPU: the draw list goes through build_batches with a
// fake text source whose layouts are predictable.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace ui_gpu::gpu {
namespace {

using namespace ui_core::draw;
using ui_core::Color;
using ui_core::Rect;

// The four values all differ, so a quad with swapped or mirrored UV corners cannot pass for a
// correct one.
constexpr UvRect kWhite = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr Color kRed = 0xFF0000FFu;  // red in the lowest byte

// Every character is `size` / 2 pixels wide and `size` high, placed at y = 2;
// an icon comes back unless its number is listed as missing. Rich layouts are
// canned by the test.
class FakeText : public TextSource {
  public:
    UvRect white_uv() const override { return kWhite; }

    text::Layout layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                std::optional<std::string_view> family,
                                std::optional<float> wrap_width,
                                std::optional<text::LayoutView> view) override {
        // The text and family are copied into strings, since the views passed in need not outlive
        // the call and tests read these records after batching has returned.
        wrapped_calls.push_back({std::string(text), size, bold, italic,
                                 family ? std::optional<std::string>(*family) : std::nullopt,
                                 wrap_width});
        wrapped_views.push_back(view);
        text::Layout l;
        float x = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A UTF-8 continuation byte (10xxxxxx) starts no character, so the two bytes of é give
            // one glyph and one advance.
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            // The UV rectangle carries the byte offset of the character, which lets a test tell
            // from a drawn quad which glyph it came from: the second of "abcd" has (1, 1, 2, 2).
            const float f = static_cast<float>(i);
            l.glyphs.push_back({{f, f, f + 1, f + 1}, x, 2, size / 2, size, 0});
            x += size / 2;
        }
        l.width = x;
        l.line_height = size * 1.3f;
        l.line_count = lines;
        // Only the line count imitates wrapping; the glyphs stay in one row. The division rounds
        // up, so 23 characters at 10 per line give (23 + 9) / 10 = 3 lines, and an empty text
        // still counts as one.
        if (wrap_width && chars_per_line > 0) {
            const auto chars = static_cast<std::uint32_t>(l.glyphs.size());
            l.line_count = std::max((chars + chars_per_line - 1) / chars_per_line, 1u);
        }
        return l;
    }

    text::Layout layout_rich(std::span<const text::LayoutSpan> spans, float base_size,
                             std::optional<float> wrap_width,
                             std::optional<text::LayoutView> view) override {
        // Only the latest rich call is kept, unlike the wrapped calls, which pile up until a test
        // clears them.
        rich_view = view;
        rich_spans.clear();
        for (const auto& s : spans) {
            rich_spans.push_back({std::string(s.text), s.size, s.bold, s.italic,
                                  s.family ? std::optional<std::string>(*s.family) : std::nullopt,
                                  std::nullopt});
        }
        rich_base = base_size;
        rich_wrap = wrap_width;
        ++rich_calls;
        // The canned layout is returned as it is unless this flag is set. With it, 60 bytes at a
        // base size of 10 measure 300 wide, so a test can see how much of a line batching asked
        // for.
        if (rich_from_spans) {
            // Every byte half the base size wide, on one line.
            text::Layout l = rich;
            l.width = 0;
            for (const auto& span : spans) l.width += static_cast<float>(span.text.size());
            l.width *= base_size / 2;
            return l;
        }
        return rich;
    }

    // Gives one boundary before each character and one at the end of the text, so an empty text
    // still gives a single {0, 0}.
    std::vector<text::Boundary> measure_boundaries(std::string_view text, float size, bool, bool,
                                                   std::optional<std::string_view>) override {
        measured.emplace_back(text);
        std::vector<text::Boundary> out;
        float w = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            // The end position has no byte to inspect, so the bounds check must come before the
            // read. "héllo" yields the offsets 0, 1, 3, 4, 5 and 6, with 2 skipped as the inside
            // of é.
            if (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            out.push_back({static_cast<std::uint32_t>(i), w});
            w += size / 2;
        }
        return out;
    }

    std::optional<UvRect> icon(Icon icon, std::uint32_t side) override {
        // The side is recorded before the missing check, so a refused icon still shows which size
        // was asked for.
        icon_sides.push_back(side);
        if (icon == missing_icon) return std::nullopt;
        return UvRect{0.0f, 0.0f, 0.5f, 0.5f};
    }

    // A constant generation tells batching that the atlas never started over, so nothing placed
    // earlier in the frame goes stale. SlotAtlasText covers the case where it does.
    std::uint64_t atlas_generation() const override { return 0; }
    bool grow_atlas() override { return false; }
    void hold_atlas(bool) override {}

    // What one layout call, or one span of a rich call, was given. Spans have no wrap width of
    // their own, so layout_rich leaves that field empty.
    struct Call {
        std::string text;
        float size;
        bool bold, italic;
        std::optional<std::string> family;
        std::optional<float> wrap;
    };
    std::vector<Call> wrapped_calls;
    std::vector<std::optional<text::LayoutView>> wrapped_views;  // by call
    std::vector<Call> rich_spans;
    std::optional<text::LayoutView> rich_view;  // of the last rich layout
    float rich_base = 0;
    std::optional<float> rich_wrap;
    std::vector<std::string> measured;
    std::vector<std::uint32_t> icon_sides;
    std::uint32_t lines = 1;
    std::uint32_t chars_per_line = 0;  // wrapped text: lines of this many characters
    text::Layout rich;
    bool rich_from_spans = false;  // the rich layout's width from its spans
    int rich_calls = 0;
    std::optional<Icon> missing_icon;
};

// A quad's corners as drawn: top-left and bottom-right in pixels.
struct Quad {
    float x0, y0, x1, y1;
    UvRect uv;
    std::array<float, 4> color;
};

// Relies on the vertex order of a quad: six vertices each, with vertex 0 at the top left and
// vertex 4 at the bottom right. The colour is read from the first vertex alone. at() throws when
// the quad does not exist.
Quad quad_at(const FrameBatches& f, std::size_t index) {
    const Vertex* v = &f.vertices.at(index * 6);
    return {v[0].position[0],
            v[0].position[1],
            v[4].position[0],
            v[4].position[1],
            UvRect{v[0].uv[0], v[0].uv[1], v[4].uv[0], v[4].uv[1]},
            {v[0].color[0], v[0].color[1], v[0].color[2], v[0].color[3]}};
}

// Position, size and UV of a quad, for compact expectations.
void expect_quad(const Quad& q, float x, float y, float w, float h, const char* what) {
    EXPECT_FLOAT_EQ(q.x0, x) << what;
    EXPECT_FLOAT_EQ(q.y0, y) << what;
    EXPECT_FLOAT_EQ(q.x1 - q.x0, w) << what;
    EXPECT_FLOAT_EQ(q.y1 - q.y0, h) << what;
}

// Gives each test an empty draw list and a fresh fake text source. Both keep their contents
// between calls of build(), so tests that loop over cases clear what they reuse, or make their
// own.
class BatchTest : public ::testing::Test {
  protected:
    FrameBatches build(float scale = 1.0f, std::uint32_t w = 800, std::uint32_t h = 600) {
        FrameBatches f;
        build_batches(list.cmds, w, h, scale, text, f);
        return f;
    }
    DrawList list;
    FakeText text;
};

TEST_F(BatchTest, EmptyListDrawsNothing) {
    const auto f = build();
    EXPECT_TRUE(f.vertices.empty());
    EXPECT_TRUE(f.batches.empty());
    EXPECT_TRUE(f.metrics.empty());
}

TEST_F(BatchTest, QuadIsTwoTrianglesWithWhiteUvAndStraightColour) {
    list.rect({1, 2, 3, 4}, 0x80FF4000u);  // r=0x00, g=0x40, b=0xFF, a=0x80
    // Scale 2 takes the rectangle (1, 2) 3 x 4 to the pixels from (2, 4) to (8, 12), the corners
    // expected below.
    const auto f = build(2.0f);
    ASSERT_EQ(f.vertices.size(), 6u);
    // top-left, top-right, bottom-left, top-right, bottom-right, bottom-left
    const float want[6][4] = {{2, 4, kWhite[0], kWhite[1]},  {8, 4, kWhite[2], kWhite[1]},
                              {2, 12, kWhite[0], kWhite[3]}, {8, 4, kWhite[2], kWhite[1]},
                              {8, 12, kWhite[2], kWhite[3]}, {2, 12, kWhite[0], kWhite[3]}};
    for (int i = 0; i < 6; ++i) {
        const Vertex& v = f.vertices[i];
        EXPECT_EQ(v.position[0], want[i][0]) << i;
        EXPECT_EQ(v.position[1], want[i][1]) << i;
        EXPECT_EQ(v.uv[0], want[i][2]) << i;
        EXPECT_EQ(v.uv[1], want[i][3]) << i;
        EXPECT_FLOAT_EQ(v.color[0], 0.0f);
        EXPECT_FLOAT_EQ(v.color[1], 0x40 / 255.0f);
        EXPECT_FLOAT_EQ(v.color[2], 1.0f);
        EXPECT_FLOAT_EQ(v.color[3], 0x80 / 255.0f);
    }
    // Two floats of position, two of UV, then four of colour, with no padding. The shader inputs
    // are bound at these offsets, and the buffer sizes tested further down count 32 bytes per
    // vertex.
    EXPECT_EQ(offsetof(Vertex, uv), 8u);
    EXPECT_EQ(offsetof(Vertex, color), 16u);
}

// A batch is a scissor, its first vertex and its vertex count. Neighbouring draws share a batch as
// long as the clip in force when each one is drawn comes to the same scissor.
TEST_F(BatchTest, ClipRunsBecomeBatches) {
    struct Case {
        const char* name;
        void (*fill)(DrawList&);
        std::vector<Batch> want;
    };
    const Scissor full{0, 0, 800, 600};
    const Case cases[] = {
        {"two rects share one draw call",
         [](DrawList& l) {
             l.rect({0, 0, 1, 1}, kRed);
             l.rect({2, 2, 1, 1}, kRed);
         },
         {{full, 0, 12}}},
        {"clip then back to full target",
         [](DrawList& l) {
             l.push_clip({10, 20, 30, 40});
             l.rect({0, 0, 1, 1}, kRed);
             l.pop_clip();
             l.rect({0, 0, 1, 1}, kRed);
         },
         {{{10, 20, 30, 40}, 0, 6}, {full, 6, 6}}},
        {"push and pop with nothing between leave no trace",
         [](DrawList& l) {
             l.rect({0, 0, 1, 1}, kRed);
             l.push_clip({10, 20, 30, 40});
             l.pop_clip();
             // The clip pushed above was gone again before this draw, so the scissor equals that
             // of the open batch and the quad joins it, for 12 vertices in all.
             l.rect({0, 0, 1, 1}, kRed);
         },
         {{full, 0, 12}}},
        {"nested clips intersect",
         [](DrawList& l) {
             l.push_clip({10, 10, 100, 100});
             l.push_clip({50, 0, 100, 30});
             // The clips span 10 to 110 both ways, and 50 to 150 across by 0 to 30 down. They
             // share 50 to 110 across and 10 to 30 down, which is {50, 10, 60, 20}.
             l.rect({0, 0, 1, 1}, kRed);
             l.pop_clip();
             l.rect({0, 0, 1, 1}, kRed);
         },
         {{{50, 10, 60, 20}, 0, 6}, {{10, 10, 100, 100}, 6, 6}}},
        {"disjoint clip hides but still records its batch",
         [](DrawList& l) {
             l.push_clip({0, 0, 10, 10});
             l.push_clip({20, 20, 10, 10});
             // Batching still writes the six vertices under an empty scissor; merge_scissors is
             // the step that leaves such quads out.
             l.rect({0, 0, 1, 1}, kRed);
         },
         {{{0, 0, 0, 0}, 0, 6}}},
        {"a pop with nothing pushed is ignored",
         [](DrawList& l) {
             l.push_clip({1, 1, 2, 2});
             l.pop_clip();
             // This second pop finds the stack empty. It must not disturb the clip state, so the
             // rectangle after it gets the whole target.
             l.pop_clip();
             l.rect({0, 0, 1, 1}, kRed);
         },
         {{full, 0, 6}}},
    };
    for (const Case& c : cases) {
        DrawList l;
        c.fill(l);
        FrameBatches f;
        build_batches(l.cmds, 800, 600, 1.0f, text, f);
        EXPECT_EQ(f.batches, c.want) << c.name;
    }
}

// The origin and the size are each scaled and cut to whole pixels on their own. At scale 2 an x of
// 5.3 becomes 10.6 and then 10, and a width of 14.7 becomes 29.4 and then 29. Cutting the right
// edge instead would give 40 - 10 = 30.
TEST(ClipScissor, TruncatesEdgesAndSizesSeparately) {
    // A NaN compares false with everything, so the expected result depends on which bound survives
    // the comparison: here x stays 0 and the width stays that of the whole target.
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<Rect> clips;
        float scale;
        Scissor want;
    };
    const Case cases[] = {
        {"no clip is the whole target", {}, 2, {0, 0, 200, 100}},
        {"fractional edges at scale 2", {{5.3f, 0, 14.7f, 10}}, 2, {10, 0, 29, 20}},
        {"clipped to the target", {{-10, -10, 500, 500}}, 1, {0, 0, 200, 100}},
        {"outside the target", {{300, 0, 10, 10}}, 1, {0, 0, 0, 0}},
        {"empty rectangle", {{10, 10, 0, 5}}, 1, {0, 0, 0, 0}},
        {"NaN edge keeps the bound before it", {{nan, 10, 20, 20}}, 1, {0, 10, 200, 20}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_scissor(c.clips, 200, 100, c.scale), c.want) << c.name;
    }
}

// A frame of quads (two triangles each) given as rectangles with their
// scissors, one batch per quad; the quad's number is its vertices' first uv.
FrameBatches quads(const std::vector<std::pair<Rect, Scissor>>& list) {
    FrameBatches f;
    for (const auto& [r, s] : list) {
        // Taken before the batch is added, so quads are numbered from 0 in the order of the list.
        const float n = static_cast<float>(f.batches.size());
        f.batches.push_back(Batch{s, static_cast<std::uint32_t>(f.vertices.size()), 6});
        // Corners go in the order batching writes them: top-left, top-right, bottom-left, then
        // top-right, bottom-right, bottom-left.
        const float xs[] = {r.x, r.x + r.w, r.x, r.x + r.w, r.x + r.w, r.x};
        const float ys[] = {r.y, r.y, r.y + r.h, r.y, r.y + r.h, r.y + r.h};
        for (int k = 0; k < 6; ++k) f.vertices.push_back(Vertex{{xs[k], ys[k]}, {n, 0}, {}});
    }
    return f;
}

// A quad wholly inside its scissor looks the same without it and can move to the full-target
// scissor, one wholly outside can go, and only one that crosses an edge needs the scissor kept.
// Fewer scissor changes mean fewer draw calls.
TEST(MergeScissors, KeepsAScissorOnlyWhereATriangleCrossesIt) {
    constexpr Scissor kWhole{0, 0, 100, 50};
    // Covers 10 to 30 across and 10 to 20 down. A quad starting at x = 30 only touches it and
    // counts as outside, while one from 25 to 35 crosses the right edge.
    constexpr Scissor kCell{10, 10, 20, 10};
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<std::pair<Rect, Scissor>> frame;
        std::vector<Batch> want;
        std::vector<float> kept;  // the quads drawn, in order
    };
    const Case cases[] = {
        {"quads inside their cells share one batch",
         {{{10, 10, 20, 10}, kCell}, {{40, 0, 5, 5}, {40, 0, 10, 10}}, {{0, 0, 1, 1}, kWhole}},
         {{kWhole, 0, 18}},
         {0, 1, 2}},
        {"a quad outside its cell is left out",
         {{{0, 0, 10, 10}, kCell}, {{30, 10, 5, 5}, kCell}, {{0, 0, 1, 1}, kWhole}},
         {{kWhole, 0, 6}},
         {2}},
        {"a quad across an edge keeps its scissor between the others",
         {{{12, 12, 2, 2}, kCell}, {{25, 12, 10, 2}, kCell}, {{12, 15, 2, 2}, kCell}},
         {{kWhole, 0, 6}, {kCell, 6, 6}, {kWhole, 12, 6}},
         {0, 1, 2}},
        {"an empty scissor draws nothing",
         {{{12, 12, 2, 2}, {10, 10, 0, 10}}, {{0, 0, 1, 1}, {0, 0, 0, 0}}},
         {},
         {}},
        {"a position that is not a number keeps the scissor",
         {{{nan, 12, 2, 2}, kCell}},
         {{kCell, 0, 6}},
         {0}},
    };
    for (const Case& c : cases) {
        // The merge works in place and also closes the gaps that dropped quads leave in the
        // vertices, so both the batches and the surviving vertices are checked.
        FrameBatches f = quads(c.frame);
        merge_scissors(f, 100, 50);
        EXPECT_EQ(f.batches, c.want) << c.name;
        std::vector<float> kept;
        // Every sixth vertex starts a quad, and its first UV value is the number quads() gave it,
        // so this lists the survivors in drawing order.
        for (std::size_t i = 0; i < f.vertices.size(); i += 6) kept.push_back(f.vertices[i].uv[0]);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// The far bands start one thickness before the edge: the bottom at 7 + 10 - 2 = 15 and the right
// at 5 + 10 - 2 = 13. The side bands run the full height, so they overlap the top and bottom ones
// at the corners.
TEST_F(BatchTest, OutlineBandsLieInsideTheRectangle) {
    list.border({5, 7, 10, 10}, kRed, 2);
    const auto f = build();
    ASSERT_EQ(f.vertices.size(), 24u);
    expect_quad(quad_at(f, 0), 5, 7, 10, 2, "top");
    expect_quad(quad_at(f, 1), 5, 15, 10, 2, "bottom");
    expect_quad(quad_at(f, 2), 5, 7, 2, 10, "left");
    expect_quad(quad_at(f, 3), 13, 7, 2, 10, "right");
}

TEST_F(BatchTest, IconIsASquareCentredInItsRectangle) {
    list.icon({10, 20, 20, 16}, kRed, Icon::Save);
    list.icon({0, 0, 0.2f, 0.2f}, kRed, Icon::Cut);
    const auto f = build(2.0f);
    // The side is the shorter edge in whole pixels: 16 * 2 = 32 for the first icon. The second
    // comes to 0.4, which rounds to 0 and is raised to 1.
    EXPECT_EQ(text.icon_sides, (std::vector<std::uint32_t>{32, 1}));
    const Quad q = quad_at(f, 0);
    // The rectangle is 40 pixels wide from x = 20, so a square of 32 is moved in by (40 - 32) / 2
    // = 4. The height fits exactly, which leaves y at 40.
    expect_quad(q, 24, 40, 32, 32, "20x16 at scale 2");
    EXPECT_EQ(q.uv, (UvRect{0, 0, 0.5f, 0.5f}));
    expect_quad(quad_at(f, 1), -0.3f, -0.3f, 1, 1, "sub-pixel icon");
}

// The clip is there so that the icon would need a new scissor. A refused icon must not open a
// batch for it, or the frame would carry one with no vertices.
TEST_F(BatchTest, IconThatCannotBeDrawnStartsNoBatch) {
    text.missing_icon = Icon::Print;
    list.push_clip({0, 0, 50, 50});
    list.icon({0, 0, 10, 10}, kRed, Icon::Print);
    const auto f = build();
    EXPECT_TRUE(f.batches.empty());
    EXPECT_TRUE(f.vertices.empty());
}

// Halves go up, so 10.5 gives 11 while 10.25 gives 10. Zero, negative and NaN sides all come out
// as 1, so the atlas is never asked for an empty image.
TEST(IconSide, RoundsHalfAwayFromZeroAndNeverBelowOne) {
    EXPECT_EQ(icon_side({0, 0, 20, 16}, 2), 32u);
    EXPECT_EQ(icon_side({0, 0, 10.25f, 20}, 1), 10u);
    EXPECT_EQ(icon_side({0, 0, 10.5f, 20}, 1), 11u);
    EXPECT_EQ(icon_side({0, 0, 0.2f, 0.2f}, 1), 1u);
    EXPECT_EQ(icon_side({0, 0, -5, 10}, 1), 1u);
    EXPECT_EQ(icon_side({0, 0, std::nanf(""), std::nanf("")}, 1), 1u);
}

// 4096 vertices of 32 bytes fill 131072 bytes exactly and cause no growth; one more vertex doubles
// the buffer. Growth goes straight to the power of two that is needed, so 600000 bytes skip 524288
// and take 1048576.
TEST(VertexBuffer, GrowsToPowersOfTwoAndNeverShrinks) {
    EXPECT_EQ(grown_vertex_capacity(kInitialVertexCapacity, 4096 * 32), 131072u);
    EXPECT_EQ(grown_vertex_capacity(kInitialVertexCapacity, 4097 * 32), 262144u);
    EXPECT_EQ(grown_vertex_capacity(262144, 4097 * 32), 262144u);
    EXPECT_EQ(grown_vertex_capacity(262144, 0), 262144u);
    EXPECT_EQ(grown_vertex_capacity(262144, 600000), 1048576u);
}

// A pixel takes 4 bytes. A row of 1600 is 6400 bytes, already 25 * 256, while one more pixel makes
// 6404, which is rounded up to 26 * 256 = 6656.
TEST(ReadbackRows, PadToMultiplesOf256Bytes) {
    EXPECT_EQ(padded_row_bytes(64), 256u);
    EXPECT_EQ(padded_row_bytes(1), 256u);
    EXPECT_EQ(padded_row_bytes(1600), 6400u);
    EXPECT_EQ(padded_row_bytes(1601), 6656u);
}

TextCmd plain(std::string s, Rect r, std::uint8_t align = kAlignLeft) {
    TextCmd c;
    c.text = std::move(s);
    c.rect = r;
    c.color = kRed;
    c.size = 10;
    c.align = align;
    return c;
}

TEST_F(BatchTest, PlainTextIsAlignedAndCentredVertically) {
    // "abcd" at size 10, scale 1: 20 pixels wide, line height 13.
    struct Case {
        std::uint8_t align;
        float x;
    };
    // The text is 20 wide in a box from 100 to 200, so it starts at 100, at 100 + 80 / 2 = 140 or
    // at 180. The value 7 names no alignment and is treated as centred.
    for (const Case& c :
         {Case{kAlignLeft, 100}, Case{kAlignCenter, 140}, Case{kAlignRight, 180}, Case{7, 140}}) {
        DrawList l;
        l.push(plain("abcd", {100, 50, 100, 33}, c.align));
        FrameBatches f;
        build_batches(l.cmds, 800, 600, 1.0f, text, f);
        ASSERT_EQ(f.vertices.size(), 24u);
        // Origin y = 50 + (33 - 13) / 2 = 60; glyphs sit 2 below it.
        expect_quad(quad_at(f, 0), c.x, 62, 5, 10, "first glyph");
        // The fourth glyph starts three advances of 5 after the first.
        expect_quad(quad_at(f, 3), c.x + 15, 62, 5, 10, "last glyph");
        EXPECT_EQ(quad_at(f, 1).uv, (UvRect{1, 1, 2, 2}));
    }
}

// Text of large glyphs is laid out for its view: its box in pixels, where
// it stands across the box, and the clip relative to the box, widened to
// whole multiples of 16 pixels. Text of ordinary sizes is laid out without
// one: its layout serves every clip.
TEST_F(BatchTest, LargeTextIsLaidOutForTheClipItShowsIn) {
    // At scale 2 the box is (200, 100) 400 x 200 and the clip (240, 80)
    // 200 x 400: relative to the box, 40 to 240 across, -20 to 380 down.
    const Rect box{100, 50, 200, 100};
    const Rect clip{120, 40, 100, 200};
    struct Case {
        const char* what;
        // The sizes 40 and 20 are 80 and 40 pixels at scale 2, and they fall on either side of the
        // size from which a view is passed.
        float size;  // logical points
        bool rich;
        std::uint8_t align;
        std::optional<float> view_align;  // none: laid out without a view
    };
    const Case cases[] = {
        {"plain, large, left", 40, false, kAlignLeft, 0.0f},
        {"plain, large, right", 40, false, kAlignRight, 1.0f},
        {"plain, large, centred", 40, false, kAlignCenter, 0.5f},
        {"plain, ordinary", 20, false, kAlignLeft, std::nullopt},
        {"rich, one large span", 40, true, kAlignLeft, 0.0f},
        {"rich, one large span, right", 40, true, kAlignRight, 1.0f},
        {"rich, ordinary", 20, true, kAlignLeft, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list and the fake source are shared by all cases, so a view recorded by an earlier
        // case has to be cleared or it could be taken for this one's.
        list.clear();
        text.wrapped_views.clear();
        text.rich_view.reset();
        TextCmd t = plain("abcd", box, c.align);
        if (c.rich) {
            // The command itself stays small and only one span is large, so a view here shows that
            // span sizes are looked at and not just the command's.
            t.size = 10;
            TextSpan big;
            big.text = "ab";
            big.size = c.size;
            TextSpan rest;
            rest.text = "cd";
            t.spans = {big, rest};
        } else {
            t.size = c.size;
        }
        list.push_clip(clip);
        list.push(t);
        list.pop_clip();
        build(2.0f);
        const std::optional<text::LayoutView> view =
            c.rich ? text.rich_view
                   : (text.wrapped_views.empty() ? std::nullopt : text.wrapped_views.back());
        if (!c.view_align) {
            EXPECT_FALSE(view);
            continue;
        }
        ASSERT_TRUE(view);
        // Each edge of the clip moves outwards to a multiple of 16: 40 goes down to 32, -20 down
        // to -32 and 380 up to 384, while 240 is 15 * 16 already and stays.
        EXPECT_EQ(*view, (text::LayoutView{400, 200, *c.view_align, 32, -32, 240, 384}));
    }
}

// An ellipsized text wider than its box is cut at the last character after
// which "\u2026" still fits (each character, the ellipsis too, is 5 wide at
// size 10); one that fits, or one without the flag, is drawn whole.
TEST_F(BatchTest, EllipsizedTextEndsInAnEllipsisWithinItsBox) {
    struct Case {
        const char* name;
        std::string text;
        float width;
        bool ellipsize;
        std::string shown;
    };
    // A width of 22 holds four characters of 5, so three letters and the ellipsis remain. In the
    // second case the third character is a space, which is dropped before the ellipsis is added. A
    // width of 6 holds the ellipsis and nothing else.
    const Case cases[] = {
        {"cut", "abcdefgh", 22, true, "abc\u2026"},
        {"spaces before the cut dropped", "ab  cdefgh", 22, true, "ab\u2026"},
        {"fits exactly", "abcd", 20, true, "abcd"},
        {"room for the ellipsis only", "abcdefgh", 6, true, "\u2026"},
        {"no flag", "abcdefgh", 22, false, "abcdefgh"},
    };
    for (const Case& c : cases) {
        DrawList l;
        TextCmd cmd = plain(c.text, {100, 0, c.width, 13}, kAlignCenter);
        cmd.ellipsize = c.ellipsize;
        l.push(cmd);
        text.wrapped_calls.clear();
        FrameBatches f;
        build_batches(l.cmds, 800, 600, 1.0f, text, f);
        ASSERT_FALSE(text.wrapped_calls.empty()) << c.name;
        // Finding the cut may take more than one layout, so only the last call is compared, the
        // one whose glyphs are drawn.
        EXPECT_EQ(text.wrapped_calls.back().text, c.shown) << c.name;
        // Without the flag the text is 40 wide in a box of 22 and runs past both edges, so the
        // bounds below do not apply to it.
        if (!c.ellipsize) continue;
        // There are no decorations and no caret in these commands, so every six vertices are a
        // glyph.
        const std::size_t glyphs = f.vertices.size() / 6;
        ASSERT_GT(glyphs, 0u) << c.name;
        EXPECT_GE(quad_at(f, 0).x0, 100) << c.name;
        EXPECT_LE(quad_at(f, glyphs - 1).x1, 100 + c.width) << c.name;
    }
}

TEST_F(BatchTest, SingleLineDecorationsUseTheLayoutWidth) {
    // The box is as high as the line, 13, so the text starts at y = 0 and the decoration positions
    // can be read straight off the line height. It is also much wider than the text, which tells
    // the layout's width of 20 from the box's 100.
    TextCmd c = plain("abcd", {0, 0, 100, 13});
    c.underline = true;
    c.strikethrough = true;
    list.push(c);
    const auto f = build();
    ASSERT_EQ(f.vertices.size(), 36u);  // 4 glyphs, strikethrough, underline
    // Thickness max(10 / 14, 1) = 1.
    expect_quad(quad_at(f, 4), 0, 6.5f - 0.5f, 20, 1, "strikethrough");
    // The underline lies at 0.82 of the line height and is drawn after the strikethrough, which is
    // centred on the middle of the line at 6.5.
    expect_quad(quad_at(f, 5), 0, 13 * 0.82f, 20, 1, "underline");
    EXPECT_EQ(quad_at(f, 5).uv, kWhite);
}

TEST_F(BatchTest, WrappedTextStartsAtTheTopWithoutDecorations) {
    // Two lines make the layout count as wrapped. It then starts at the top of its box, and the
    // underline asked for is not drawn.
    text.lines = 2;
    TextCmd c = plain("abcd", {0, 40, 100, 100});
    c.underline = true;
    c.wrap_width = 30;
    list.push(c);
    const auto f = build(2.0f);
    ASSERT_EQ(f.vertices.size(), 24u);
    // The box starts at 40 * 2 = 80 and the fake source sets its glyphs 2 lower. Vertical centring
    // would have put them further down the box, which is 200 pixels high.
    expect_quad(quad_at(f, 0), 0, 82, 10, 20, "first glyph at the top");
    ASSERT_EQ(text.wrapped_calls.size(), 1u);
    // The wrap width is given in points and reaches the engine in pixels: 30 * 2 = 60.
    EXPECT_EQ(text.wrapped_calls[0].wrap, 60.0f);
}

TEST_F(BatchTest, ScriptShrinksAndShiftsPlainText) {
    struct Case {
        std::uint8_t script;
        float size, shift;
    };
    // Both scripts reduce the size to 0.66 of 20, which is 13.2. The shift comes from the size
    // before that: -0.30 * 20 = -6 for superscript and 0.18 * 20 = 3.6 for subscript.
    for (const Case& c : {Case{kScriptNormal, 20, 0}, Case{kScriptSuper, 13.2f, -6},
                          Case{kScriptSub, 13.2f, 3.6f}}) {
        FakeText t;
        TextCmd cmd = plain("a", {0, 0, 100, 100});
        cmd.script = c.script;
        DrawList l;
        l.push(cmd);
        FrameBatches f;
        build_batches(l.cmds, 800, 600, 2.0f, t, f);
        ASSERT_EQ(t.wrapped_calls.size(), 1u);
        EXPECT_FLOAT_EQ(t.wrapped_calls[0].size, c.size);
        // The line centred on a whole pixel, then shifted.
        const float top = std::round((200 - c.size * 1.3f) / 2) + c.shift + 2;
        // For the superscript, (200 - 17.16) / 2 = 91.42 is rounded to 91, then moved by -6, and
        // the glyph's own offset of 2 gives 87. Rounding after the shift could give another result
        // for a fractional shift such as 3.6.
        EXPECT_FLOAT_EQ(quad_at(f, 0).y0, top) << int(c.script);
    }
}

TEST_F(BatchTest, MeasuredPlainTextReportsEveryCharacterBoundary) {
    TextCmd c = plain("h\xC3\xA9llo", {0, 0, 100, 20});  // héllo
    c.measure = true;
    c.bold = true;
    c.family = "Menlo";
    list.push(c);
    TextCmd empty = plain("", {0, 0, 100, 20});
    empty.measure = true;
    list.push(empty);
    const auto f = build(2.0f);

    ASSERT_EQ(f.metrics.size(), 2u);
    // The key is made from the size in points, 10, not the 20 pixels laid out, so callers can look
    // a text up without knowing the scale.
    EXPECT_EQ(f.metrics[0].first,
              text_key_rich(c.text, true, false, std::string_view("Menlo"), 10, {}));
    // Each character is 10 pixels at scale 2, so 5 points.
    const std::vector<TextBoundary> want = {{0, 0}, {1, 5}, {3, 10}, {4, 15}, {5, 20}, {6, 25}};
    EXPECT_EQ(f.metrics[0].second.boundaries, want);
    EXPECT_EQ(f.metrics[0].second.lines, 1u);
    // An empty text still reports the boundary at its start, and one line, so a caret has
    // somewhere to stand.
    EXPECT_EQ(f.metrics[1].second.boundaries, (std::vector<TextBoundary>{{0, 0}}));
    EXPECT_EQ(f.metrics[1].second.lines, 1u);
    // One measurement per text, whatever its length, shared with its caret.
    EXPECT_EQ(text.measured, (std::vector<std::string>{c.text, ""}));
}

// A wrapped text that shows only its first lines is laid out and measured
// only as far as a start that fills them and begins one more; it reports
// at most those lines. A text that ends before that is laid out whole.
TEST_F(BatchTest, WrappedTextOfLimitedLinesLaysOutOnlyItsStart) {
    text.chars_per_line = 10;
    std::string long_text;
    // Mixes one- and two-byte characters so that bytes and characters differ. 6667 times é and
    // 13333 times "ab" make 33333 characters in 40000 bytes, which is 3334 lines of 10.
    for (int k = 0; k < 20'000; ++k) long_text += k % 3 ? "ab" : "\xC3\xA9";
    struct Case {
        const char* what;
        std::string text;
        std::uint32_t max_lines;
        // A caret may stand anywhere in the text, so with one the whole text is laid out and all
        // its lines are reported, in spite of max_lines.
        bool caret;
        std::uint32_t lines;        // reported
        std::size_t most_laid_out;  // bytes
    };
    const Case cases[] = {
        {"long", long_text, 3, false, 3, 200},
        {"long, no limit", long_text, 0, false, 3334, long_text.size()},
        {"long, with a caret", long_text, 3, true, 3334, long_text.size()},
        {"short", "abcdefghijklmnopqrstuvw", 3, false, 3, 23},
        {"shorter", "abcdefghijklmnopq", 3, false, 2, 17},
    };
    for (const auto& c : cases) {
        text.wrapped_calls.clear();
        text.measured.clear();
        list.clear();
        TextCmd cmd = plain(c.text, {0, 0, 100, 200});
        cmd.wrap_width = 50;
        cmd.max_lines = c.max_lines;
        cmd.measure = true;
        if (c.caret) cmd.caret = 0;
        list.push(cmd);
        const auto f = build();
        ASSERT_FALSE(text.wrapped_calls.empty()) << c.what;
        const std::string& laid = text.wrapped_calls.back().text;
        EXPECT_TRUE(c.text.starts_with(laid)) << c.what;
        EXPECT_LE(laid.size(), c.most_laid_out) << c.what;
        // A shortened start has to hold more characters than the shown lines can take, here more
        // than 3 * 10, or the text would seem to end within them.
        if (c.max_lines > 0 && laid.size() < c.text.size()) {
            const auto chars = std::count_if(laid.begin(), laid.end(), [](char ch) {
                return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            });
            EXPECT_GT(chars, c.max_lines * text.chars_per_line) << c.what;
        }
        ASSERT_EQ(f.metrics.size(), 1u) << c.what;
        EXPECT_EQ(f.metrics[0].second.lines, c.lines) << c.what;
        ASSERT_EQ(text.measured.size(), 1u) << c.what;
        // Measuring has to use the very text that was laid out; measuring the full text would cost
        // what the shortened layout saves.
        EXPECT_EQ(text.measured[0], laid) << c.what;
    }
}

TEST_F(BatchTest, PlainCaretSnapsToACharacterBoundary) {
    struct Case {
        std::size_t index;
        float scale, x, width;
    };
    // héllo: byte 2 lies inside é, so the caret goes before it (x of byte 1).
    for (const Case& c : {Case{2, 2, 10, 2}, Case{0, 0.5f, 0, 1}, Case{99, 1, 25, 1}}) {
        FakeText t;
        TextCmd cmd = plain("h\xC3\xA9llo", {0, 0, 200, 20});
        // Index 99 lies past the end and is taken back to the last boundary, at 5 * 5 = 25. The
        // caret is as wide as the scale but never under one pixel, so scale 0.5 still gives 1.
        cmd.caret = c.index;
        DrawList l;
        l.push(cmd);
        FrameBatches f;
        build_batches(l.cmds, 800, 600, c.scale, t, f);
        ASSERT_EQ(f.vertices.size(), 6u * 6) << c.index;
        // Five characters come first, so the caret is the sixth quad. It is drawn after the glyphs
        // and is as high as the line.
        const Quad q = quad_at(f, 5);
        EXPECT_FLOAT_EQ(q.x0, c.x) << c.index;
        EXPECT_FLOAT_EQ(q.x1 - q.x0, c.width) << c.index;
        EXPECT_FLOAT_EQ(q.y1 - q.y0, 10 * c.scale * 1.3f) << c.index;
        EXPECT_EQ(q.uv, kWhite);
    }
}

// The layout is skipped altogether at size zero, yet the metrics keep one boundary per character,
// all at x = 0, so whoever reads them finds the offsets they expect.
TEST_F(BatchTest, ZeroSizedTextDrawsNothingButIsStillMeasured) {
    TextCmd c = plain("ab", {0, 0, 10, 10});
    c.size = 0;
    c.measure = true;
    list.push(c);
    const auto f = build();
    EXPECT_TRUE(f.vertices.empty());
    EXPECT_TRUE(text.wrapped_calls.empty());
    ASSERT_EQ(f.metrics.size(), 1u);
    EXPECT_EQ(f.metrics[0].second.boundaries, (std::vector<TextBoundary>{{0, 0}, {1, 0}, {2, 0}}));
}

// An atlas of a few slots, one per character or icon, that starts over when
// full, as the engine's does. Every image's UV rectangle names its slot (u)
// and the atlas generation it was placed in (v), so a quad drawn from texels
// that a later reset handed to another image shows an old generation.
class SlotAtlasText : public TextSource {
  public:
    SlotAtlasText(std::size_t capacity, std::size_t largest)
        : capacity_(capacity), largest_(largest) {}

    // Slot -1 belongs to no image. The v value still carries the generation, so a solid quad kept
    // from before a reset shows up as well.
    UvRect white_uv() const override { return uv(-1); }

    text::Layout layout_wrapped(std::string_view text, float size, bool, bool,
                                std::optional<std::string_view>, std::optional<float>,
                                std::optional<text::LayoutView>) override {
        // Each pass over the frame lays every text out once, so dividing this count by the number
        // of texts gives the number of passes.
        ++layouts;
        text::Layout l;
        float x = 0;
        for (char c : text) {
            // A character without a slot gets no glyph, but x still advances, so what follows
            // keeps its place.
            if (auto slot = place(std::string(1, c))) {
                l.glyphs.push_back({uv(static_cast<float>(*slot)), x, 0, size / 2, size, 0});
            }
            x += size / 2;
        }
        l.width = x;
        l.line_height = size;
        return l;
    }
    text::Layout layout_rich(std::span<const text::LayoutSpan>, float, std::optional<float>,
                             std::optional<text::LayoutView>) override {
        return {};
    }
    std::vector<text::Boundary> measure_boundaries(std::string_view, float, bool, bool,
                                                   std::optional<std::string_view>) override {
        return {{0, 0}};
    }
    std::optional<UvRect> icon(Icon icon, std::uint32_t) override {
        // The prefix keeps icon keys apart from the glyph keys, which are a single character long.
        const auto slot = place("icon " + std::to_string(static_cast<int>(icon)));
        if (!slot) return std::nullopt;
        return uv(static_cast<float>(*slot));
    }
    std::uint64_t atlas_generation() const override { return generation; }
    // Growing also empties the atlas and raises the generation, so all UVs given out before are
    // stale and the frame must be laid out again. At the largest size nothing changes and false is
    // returned.
    bool grow_atlas() override {
        if (capacity_ >= largest_) return false;
        capacity_ *= 2;
        start_over();
        return true;
    }
    void hold_atlas(bool held) override { held_ = held; }

    // The slot an image holds now, if any.
    std::optional<std::size_t> slot_of(const std::string& key) const {
        auto it = slots_.find(key);
        if (it == slots_.end()) return std::nullopt;
        return it->second;
    }

    std::uint64_t generation = 0;
    int layouts = 0;
    bool held() const { return held_; }
    std::size_t capacity() const { return capacity_; }

  private:
    UvRect uv(float slot) const {
        const auto g = static_cast<float>(generation);
        return {slot, g, slot, g};
    }
    // Finds or gives out the slot of an image. One that is already there is found even in a full
    // atlas. When room is short, a held atlas refuses with nullopt, while a free one starts over
    // and may take slots from images already used in this frame.
    std::optional<std::size_t> place(const std::string& key) {
        if (auto it = slots_.find(key); it != slots_.end()) return it->second;
        if (slots_.size() == capacity_) {
            if (held_) return std::nullopt;
            start_over();
        }
        const std::size_t slot = slots_.size();
        slots_.emplace(key, slot);
        return slot;
    }
    void start_over() {
        slots_.clear();
        ++generation;
    }
    std::size_t capacity_, largest_;
    bool held_ = false;
    std::map<std::string, std::size_t> slots_;
};

TEST(AtlasResetInAFrame, NoQuadOfTheFrameUsesTexelsFromBeforeTheReset) {
    struct Case {
        const char* name;
        std::size_t capacity, largest;
        std::string earlier;             // drawn the frame before
        std::vector<std::string> texts;  // this frame, one command each
        // The first pass may find the atlas full of older images, the second starts from a fresh
        // one, and each growth adds one more. Nine characters in two slots need 2 to 4 to 8 to 16,
        // so 2 + 3 = 5 passes.
        std::size_t passes;              // times the frame was laid out
        // In the second case, 6 older and 4 new characters exceed 8 slots, but the frame's own 4
        // do not, so a fresh start is enough and the capacity stays 8.
        std::size_t capacity_after;
        std::size_t drawn;  // glyph quads
    };
    const Case cases[] = {
        {"fits: no reset, one pass", 8, 8, "ab", {"abc", "d"}, 1, 8, 4},
        {"the atlas holds older glyphs: laid out again from the fresh atlas",
         8,
         8,
         "abcdef",
         {"gh", "ij", "g"},
         2,
         8,
         5},
        {"the frame alone overfills the atlas: it grows", 4, 16, "", {"abc", "def", "a"}, 3, 8, 7},
        {"grows as often as needed", 2, 16, "", {"abcdefghi"}, 5, 16, 9},
        {"at the largest atlas, what finds no room is left out",
         4,
         4,
         "xy",
         {"abc", "def"},
         3,
         4,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotAtlasText atlas(c.capacity, c.largest);
        FrameBatches f;
        DrawList before;
        before.push(plain(c.earlier, {0, 0, 100, 20}));
        // Fills the atlas with the earlier frame's characters, so the frame under test begins with
        // slots already taken.
        build_batches(before.cmds, 800, 600, 1.0f, atlas, f);

        DrawList l;
        float y = 0;
        for (const std::string& t : c.texts) {
            // The rectangle comes before the text that may cause a reset, so its white texel would
            // be stale if only the texts were laid out again.
            l.rect({0, y, 5, 5}, kRed);  // solid quads use the white texel
            l.push(plain(t, {0, y, 200, 20}));
            y += 20;
        }
        atlas.layouts = 0;
        build_batches(l.cmds, 800, 600, 1.0f, atlas, f);
        EXPECT_EQ(static_cast<std::size_t>(atlas.layouts), c.passes * c.texts.size());
        EXPECT_EQ(atlas.capacity(), c.capacity_after);
        // The last pass may hold the atlas to stop further resets. Left held, it would turn new
        // glyphs away in every later frame.
        EXPECT_FALSE(atlas.held());

        // Every quad, glyph or solid, comes from the atlas as it is now, and
        // each glyph from the slot its character holds now.
        std::size_t glyphs = 0;
        std::size_t quad = 0;
        for (const std::string& t : c.texts) {
            // The walk follows the drawing order: for each text its solid rectangle, then its
            // glyphs.
            const Quad solid = quad_at(f, quad++);
            EXPECT_EQ(solid.uv[1], static_cast<float>(atlas.generation));
            for (char ch : t) {
                const auto slot = atlas.slot_of(std::string(1, ch));
                // Batching drew no quad for a character that found no slot, so the quad index must
                // not move on either.
                if (!slot) continue;  // left out
                const Quad g = quad_at(f, quad++);
                EXPECT_EQ(g.uv[1], static_cast<float>(atlas.generation)) << ch;
                EXPECT_EQ(g.uv[0], static_cast<float>(*slot)) << ch;
                ++glyphs;
            }
        }
        // Every vertex has to be accounted for; quads left over from an abandoned pass would make
        // the buffer longer than the walk.
        EXPECT_EQ(quad * 6, f.vertices.size());
        EXPECT_EQ(glyphs, c.drawn);
    }
}

// Two spans "ab" + "cd": the second superscript, coloured and underlined.
class RichTextTest : public BatchTest {
  protected:
    // Span a leaves size, family and colour unset to test what it takes from the command, while
    // span b sets all three. The last glyph and the last decoration run name spans that do not
    // exist.
    void SetUp() override {
        cmd.text = "abcd";
        cmd.rect = {0, 0, 100, 20};
        cmd.color = kRed;
        cmd.size = 10;
        cmd.family = "Serif";
        TextSpan a;
        a.text = "ab";
        a.bold = true;
        TextSpan b;
        b.text = "cd";
        b.size = 20;
        b.family = "Menlo";
        b.color = 0xFF00FF00u;
        b.underline = true;
        b.script = kScriptSuper;
        cmd.spans = {a, b};

        // The layout as the engine would give it at scale 2.
        text.rich.glyphs = {{{0, 0, 1, 1}, 0, 4, 10, 20, 0},
                            {{0, 0, 1, 1}, 10, 4, 10, 20, 0},
                            {{0, 0, 1, 1}, 20, 4, 13, 26, 1},
                            {{0, 0, 1, 1}, 33, 4, 13, 26, 7}};  // no such span
        // A run holds its span, its left and right ends, the y its lines are placed from, and its
        // size. The 26.4 is span b's 20 points at scale 2, reduced by 0.66.
        text.rich.decorations = {{0, 0, 20, 16, 20}, {1, 20, 46, 16, 26.4f}, {9, 0, 5, 16, 20}};
        text.rich.boundaries = {{0, 0}, {1, 10}, {2, 20}, {3, 33}, {4, 46}};
        text.rich.width = 46;
        // The line is higher than the 40 pixels of the box, so centring puts its top at a negative
        // y of (40 - 52) / 2 = -6.
        text.rich.line_height = 52;
        text.rich.line_count = 1;
    }
    TextCmd cmd;
};

// Of a left-aligned rich line only what reaches the clip's right edge can
// show: a start of it that does is laid out, its spans cut at its end.
// Other alignments and wrapped text are laid out whole.
TEST_F(BatchTest, RichLineLaysOutOnlyWhatReachesTheClipEdge) {
    text.rich_from_spans = true;
    TextCmd cmd;
    cmd.size = 10;
    cmd.rect = {20, 0, 50, 20};
    // 5000 spans of two bytes make a line of 10000 bytes, far more than the clip can show. Bold
    // alternates, so a mix-up of the spans can be seen.
    for (int k = 0; k < 5'000; ++k) {
        TextSpan span;
        span.text = k % 2 ? "cd" : "ab";
        span.bold = k % 2 == 1;
        cmd.text += span.text;
        cmd.spans.push_back(std::move(span));
    }
    struct Case {
        const char* what;
        std::uint8_t align;
        bool wrap;
        // The lower bound is what fills the clip, 300 / 5 = 60 bytes. The upper one leaves room
        // for a start that reaches a little too far, yet stays well below the whole text.
        std::size_t least, most;  // bytes laid out
    };
    // The clip ends at x = 320: 300 pixels of 5-pixel characters.
    const Case cases[] = {
        {"left", kAlignLeft, false, 60, 200},
        {"right", kAlignRight, false, 10'000, 10'000},
        {"wrapped", kAlignLeft, true, 10'000, 10'000},
    };
    for (const auto& c : cases) {
        list.clear();
        text.rich_calls = 0;
        TextCmd t = cmd;
        t.align = c.align;
        if (c.wrap) t.wrap_width = 50;
        list.push_clip({0, 0, 320, 100});
        list.push(t);
        list.pop_clip();
        build();
        std::string laid;
        for (const auto& span : text.rich_spans) laid += span.text;
        EXPECT_GE(laid.size(), c.least) << c.what;
        EXPECT_LE(laid.size(), c.most) << c.what;
        EXPECT_TRUE(cmd.text.starts_with(laid)) << c.what;
        ASSERT_FALSE(text.rich_spans.empty()) << c.what;
        // The first span is plain and the second bold, so a shortened line must keep the style of
        // each span and not only the text.
        EXPECT_TRUE(text.rich_spans.size() < 2 || text.rich_spans[1].bold) << c.what;
        // Finding the cut takes layouts of its own, and their number has to stay small or the
        // saving would be lost.
        EXPECT_LE(text.rich_calls, 3) << c.what;
    }
}

// A left-aligned rich line cut at its clip shows exactly what the whole
// line's layout shows there, with the real text engine: a larger run or a
// line break after the cut changes the line's height or adds lines, and so
// where the visible glyphs stand.
TEST(RichLineCut, ShowsWhatTheWholeLineShows) {
    // The engine keeps its atlas in memory here, so the test needs no GL context. The source
    // refers to the engine and is declared after it, so it is destroyed first.
    text::TextEngine engine(std::make_unique<text::MemoryAtlasTexture>());
    detail::EngineSource source(engine);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, float>> runs;  // text and size
    };
    const std::string words = "plain words that run on well past the edge of the clip ";
    const Case cases[] = {
        {"larger run after the cut", {{words + words, 13}, {"LARGE", 30}}},
        {"line break after the cut", {{words + words, 13}, {"\nsecond line", 13}}},
        {"nothing else after the cut", {{"start ", 13}, {words + words + words, 13}}},
    };
    constexpr float kClip = 120;
    for (const Case& c : cases) {
        TextCmd cmd;
        cmd.size = 13;
        cmd.rect = {4, 0, 60, 60};
        cmd.color = kRed;
        for (const auto& [t, size] : c.runs) {
            TextSpan span;
            span.text = t;
            span.size = size;
            cmd.text += t;
            cmd.spans.push_back(std::move(span));
        }
        // The glyphs left of x = kClip, drawn within a clip of that width
        // and within the whole window.
        const auto glyphs = [&](float clip_w) {
            DrawList l;
            l.push_clip({0, 0, clip_w, 60});
            l.push(cmd);
            l.pop_clip();
            FrameBatches f;
            // The target is 4000 wide, so the wide clip does not bind and the line is laid out
            // past the narrow one. Both frames use the same engine.
            build_batches(l.cmds, 4000, 100, 1.0f, source, f);
            std::vector<std::array<float, 4>> out;
            for (std::size_t i = 0; i * 6 < f.vertices.size(); ++i) {
                const Quad q = quad_at(f, i);
                // Glyphs that begin past the narrow clip may be absent from the shortened layout,
                // so both lists stop there. Only positions are collected, because the place of a
                // glyph in the atlas does not matter here.
                if (q.x0 < kClip) out.push_back({q.x0, q.y0, q.x1, q.y1});
            }
            return out;
        };
        const auto cut = glyphs(kClip);
        ASSERT_FALSE(cut.empty()) << c.what;
        // The comparison is exact: the shortened line has to give the same floats, not just nearby
        // ones, or text would shift when a clip changes.
        EXPECT_EQ(cut, glyphs(4000)) << c.what;
    }
}

TEST_F(RichTextTest, SpansBecomeLayoutSpansInPixels) {
    list.push(cmd);
    build(2.0f);
    ASSERT_EQ(text.rich_spans.size(), 2u);
    EXPECT_EQ(text.rich_spans[0].text, "ab");
    EXPECT_EQ(text.rich_spans[0].family, "Serif");  // the command's family
    EXPECT_EQ(text.rich_spans[0].size, 20.0f);
    EXPECT_TRUE(text.rich_spans[0].bold);
    EXPECT_EQ(text.rich_spans[1].family, "Menlo");
    // 20 points at scale 2 are 40 pixels, and the superscript takes 0.66 of them. The first span
    // has no size of its own and gets the command's 10 * 2 = 20.
    EXPECT_FLOAT_EQ(text.rich_spans[1].size, 40 * 0.66f);
    EXPECT_FALSE(text.rich_spans[1].bold);
    EXPECT_EQ(text.rich_base, 20.0f);
    EXPECT_FALSE(text.rich_wrap.has_value());
}

TEST_F(RichTextTest, GlyphsAndDecorationsTakeTheirSpansColourAndShift) {
    // Byte 3 is the boundary at x = 33 in the canned layout, in the middle of the superscript
    // span.
    cmd.caret = 3;
    list.push(cmd);
    const auto f = build(2.0f);
    // 4 glyphs, one underline (the run without underline and the run of an
    // unknown span are skipped), the caret.
    ASSERT_EQ(f.vertices.size(), 6u * 6);
    const float oy = (40 - 52) / 2.0f;  // vertically centred single line
    const float super = 40 * -0.30f;    // the span's unreduced size
    expect_quad(quad_at(f, 0), 0, oy + 4, 10, 20, "span 0 glyph");
    expect_quad(quad_at(f, 2), 20, oy + 4 + super, 13, 26, "span 1 glyph");
    // A span number beyond the list falls back to the command: its red, and no shift.
    expect_quad(quad_at(f, 3), 33, oy + 4, 13, 26, "glyph of an unknown span");
    const std::array<float, 4> red = {1, 0, 0, 1}, green = {0, 1, 0, 1};
    EXPECT_EQ(quad_at(f, 0).color, red);
    EXPECT_EQ(quad_at(f, 2).color, green);
    EXPECT_EQ(quad_at(f, 3).color, red);
    const Quad underline = quad_at(f, 4);
    // With oy = -6 and a shift of -12 the underline starts at -6 + 16 - 12 + 0.12 * 26.4 = 1.168.
    // The run gives the width, 46 - 20 = 26, and a fourteenth of its size is the thickness.
    expect_quad(underline, 20, oy + 16 + super + 0.12f * 26.4f, 26, 26.4f / 14, "underline");
    EXPECT_EQ(underline.color, green);
    const Quad caret = quad_at(f, 5);
    // The caret takes the full line height from the top of the line and ignores the superscript
    // shift. It is 2 wide because of the scale.
    expect_quad(caret, 33, oy, 2, 52, "caret at byte 3");
    EXPECT_EQ(caret.color, red);
}

TEST_F(RichTextTest, CommandDecorationAppliesToEverySpanAndStrikeComesFirst) {
    // Set on the command, the strikethrough reaches both known spans, while the underline still
    // belongs to the second span alone. The run of the unknown span draws nothing.
    cmd.strikethrough = true;
    list.push(cmd);
    const auto f = build(2.0f);
    // 4 glyphs, span 0 strike, span 1 strike and underline.
    ASSERT_EQ(f.vertices.size(), 7u * 6);
    const float oy = (40 - 52) / 2.0f;
    expect_quad(quad_at(f, 4), 0, oy + 16 - 0.30f * 20, 20, 20.0f / 14, "span 0 strike");
    // Both decorations move with the superscript by 40 * -0.30 = -12, so this one starts at -6 +
    // 16 - 12 - 7.92 = -9.92, above the box.
    expect_quad(quad_at(f, 5), 20, oy + 16 - 12 - 0.30f * 26.4f, 26, 26.4f / 14, "span 1 strike");
    expect_quad(quad_at(f, 6), 20, oy + 16 - 12 + 0.12f * 26.4f, 26, 26.4f / 14,
                "span 1 underline");
}

TEST_F(RichTextTest, MeasureUsesLayoutBoundariesAndTheSpanKey) {
    cmd.measure = true;
    cmd.script = kScriptSub;
    list.push(cmd);
    const auto f = build(2.0f);
    ASSERT_EQ(f.metrics.size(), 1u);
    EXPECT_EQ(f.metrics[0].first,
              text_key_rich("abcd", false, false, std::string_view("Serif"), 10, cmd.spans));
    // The engine's boundaries are pixels at scale 2 and are reported in points, so 33 becomes
    // 16.5.
    EXPECT_EQ(f.metrics[0].second.boundaries,
              (std::vector<TextBoundary>{{0, 0}, {1, 5}, {2, 10}, {3, 16.5f}, {4, 23}}));
    // The command's own script only moves the text.
    EXPECT_FLOAT_EQ(quad_at(f, 0).y0, (40 - 52) / 2.0f + 20 * 0.18f + 4);
    // The shift is 20 * 0.18 = 3.6, but the size stays at the full 20 pixels; only a span's own
    // script reduces it.
    EXPECT_EQ(text.rich_spans[0].size, 20.0f);
}

TEST_F(RichTextTest, CaretBeforeTheFirstBoundaryIsAtZero) {
    // No boundary lies at or before byte 1, so there is none to snap back to and the caret goes to
    // x = 0 rather than forward to 20.
    text.rich.boundaries = {{2, 20}, {4, 46}};
    cmd.caret = 1;
    list.push(cmd);
    const auto f = build(1.0f);
    // The caret is drawn last, so it is the final quad whatever number of glyphs and decorations
    // came before it.
    EXPECT_FLOAT_EQ(quad_at(f, f.vertices.size() / 6 - 1).x0, 0);
}

}  // namespace
}  // namespace ui_gpu::gpu
