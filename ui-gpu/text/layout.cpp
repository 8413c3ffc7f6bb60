// Layouts: a text shaped (by the fast path or by Pango's full layout), then
// its glyphs placed in the atlas line by line, with the byte boundaries and
// decoration runs of rich texts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

namespace {

// The callers return this for a size that comes out as zero or less, before any shaping, so it
// holds no glyphs and is not put in the layout cache.
Layout empty_layout(float line_height) {
    Layout out;
    out.line_height = line_height;
    return out;
}

}  // namespace

// The starts must ascend. The search finds the first start past the offset and steps back one:
// with starts 0, 5, 5, 9, offset 5 gives span 2, so the empty span 1 is never picked. An empty
// table, or an offset before the first start, gives 0.
std::uint32_t detail::SpanTable::span_at(std::uint32_t offset) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    if (it == starts.begin()) return 0;
    return static_cast<std::uint32_t>(it - starts.begin() - 1);
}

// Runs the pass once, and a second time only if the reset count moved meanwhile. Cached glyphs of
// released fonts are dropped after the last pass, not while glyphs are being placed.
Layout TextEngine::collect(const detail::ShapedText& text, bool with_boundaries, float line_height,
                           const detail::SpanTable& spans, const std::optional<LayoutView>& view) {
    // A reset in the middle of a layout leaves the glyphs placed before it
    // pointing at the old atlas; one more pass takes them all from the new one.
    const std::uint64_t resets = atlas_resets_;
    Layout out = collect_pass(text, with_boundaries, line_height, spans, view);
    if (atlas_resets_ != resets)
        out = collect_pass(text, with_boundaries, line_height, spans, view);
    forget_released_fonts();
    return out;
}

// Tells whether a glyph can touch the clip, which is left, top, right, bottom in layout
// coordinates. The tests run from cheap to dear: the advance box, that box widened by the possible
// reach of ink, and last the ink box asked of the rasterizer. A glyph without an ink box counts as
// not showing.
bool TextEngine::glyph_shows(const GlyphKey& key, float x, float y, float advance, float ascent,
                             float descent, const std::array<float, 4>& clip) {
    // The comparisons are strict, so a box that ends at x = 10 does not meet a clip that starts at
    // 10.
    const auto meets = [&](float left, float top, float right, float bottom) {
        return left < clip[2] && right > clip[0] && top < clip[3] && bottom > clip[1];
    };
    if (meets(x, y - ascent, x + advance, y + descent)) return true;
    // Ink is taken to reach less than twice the font's size past the
    // advance box on every side; nearer than that, the outline tells.
    const float reach = 2.0f * std::bit_cast<float>(key.size_bits);
    if (!meets(x - reach, y - ascent - reach, x + advance + reach, y + descent + reach))
        return false;
    detail::Image box;
    if (!rasterizer_->ink_box(key, box)) return false;
    // The ink box is relative to a whole-pixel origin, and its top counts upwards from the
    // baseline, hence the subtraction. With y = 20 and a top of 12, the ink starts at 8.
    const float left = std::floor(x) + static_cast<float>(box.left);
    const float top = std::floor(y) - static_cast<float>(box.top);
    return meets(left, top, left + static_cast<float>(box.width),
                 top + static_cast<float>(box.height));
}

void TextEngine::forget_released_fonts() {
    std::vector<std::uint32_t>& released = rasterizer_->released;
    if (released.empty()) return;
    // Sorting comes first because the binary search below relies on it. The list is emptied at the
    // end, so each release is handled once.
    std::sort(released.begin(), released.end());
    // Their images stay in the atlas, unused, until it starts over.
    std::erase_if(glyph_cache_, [&](const auto& entry) {
        return std::binary_search(released.begin(), released.end(), entry.first.font);
    });
    released.clear();
}

// Walks the shaped lines once, placing glyphs and, if asked, gathering boundaries and decoration
// runs. It leaves its verdict in last_layout_complete_, which the layout functions read before
// they cache the result.
Layout TextEngine::collect_pass(const detail::ShapedText& text, bool with_boundaries,
                                float line_height, const detail::SpanTable& spans,
                                const std::optional<LayoutView>& view) {
    Layout out;
    out.line_height = line_height;
    out.glyphs.reserve(text.glyphs.size());
    // At most one boundary per glyph and one closing each line, so this never has to grow.
    if (with_boundaries) out.boundaries.reserve(text.glyphs.size() + text.lines.size());
    std::uint32_t lines = 0;
    bool incomplete = false;

    // The view's clip in layout coordinates, where the layout is placed in
    // its box as the renderer places it, give or take the rounding of its
    // baseline to a whole pixel.
    std::array<float, 4> clip{};
    if (view) {
        float width = 0;
        for (const detail::ShapedLine& line : text.lines) width = std::max(width, line.width);
        // The widest line sets the offset: a box 200 wide, text 80 wide and align 0.5 give x = 60,
        // so a clip_left of 60 becomes -2 once the slack is taken off.
        const float x = (view->width - width) * view->align;
        // A single line is centred in the box's height, while two or more start at its top.
        const float y = text.lines.size() < 2 ? (view->height - line_height) * 0.5f : 0.0f;
        constexpr float kSlack = 2.0f;
        clip = {view->clip_left - x - kSlack, view->clip_top - y - kSlack,
                view->clip_right - x + kSlack, view->clip_bottom - y + kSlack};
    }

    for (const detail::ShapedLine& line : text.lines) {
        const float ascent = static_cast<float>(line.ascent) / PANGO_SCALE;
        const float descent = static_cast<float>(line.descent) / PANGO_SCALE;
        // Every line gets the same height; the font's box sits centred in it,
        // on a whole-pixel baseline so glyph images land on texel centres.
        const float centred = static_cast<float>(lines) * line_height +
                              (line_height - (ascent + descent)) * 0.5f + ascent;
        // With a line height of 20, an ascent of 13 and a descent of 4, the first line's centred
        // value is 14.5 and the baseline 15. Only that line's shift, here 0.5, is reported.
        const float baseline = std::round(centred);
        if (lines == 0) out.baseline_rounding = baseline - centred;
        out.width = std::max(out.width, line.width);
        ++lines;

        const std::span<const detail::ShapedGlyph> glyphs(text.glyphs.data() + line.first,
                                                          line.count);
        std::uint32_t line_end = 0;
        for (const detail::ShapedGlyph& g : glyphs) {
            const std::uint32_t span = spans.span_at(g.start);
            if (with_boundaries) {
                const float advance = static_cast<float>(g.advance) / PANGO_SCALE;
                // Recorded before any glyph is skipped below, so spaces and clipped glyphs still
                // have a position. The line's end is a maximum because in right-to-left text the
                // last glyph drawn need not hold the last byte.
                out.boundaries.push_back(Boundary{g.start, g.x});
                line_end = std::max(line_end, g.end);
                // A run is matched by span and baseline, so a span wrapped over two lines gets two
                // runs. The search goes backwards since the newest run is the likeliest match.
                auto run = std::find_if(out.decorations.rbegin(), out.decorations.rend(),
                                        [&](const DecorationRun& d) {
                                            return d.span == span && d.baseline == baseline;
                                        });
                if (run != out.decorations.rend()) {
                    run->x0 = std::min(run->x0, g.x);
                    run->x1 = std::max(run->x1, g.x + advance);
                } else {
                    const float size = span < spans.sizes.size() ? spans.sizes[span] : 0.0f;
                    out.decorations.push_back(
                        DecorationRun{span, g.x, g.x + advance, baseline, size});
                }
            }
            if (g.glyph == PANGO_GLYPH_EMPTY || (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0 ||
                g.font == nullptr)
                continue;
            // The whole pixel goes into the position and the fraction into the key, so a glyph has
            // a separate image for each fractional bin it is drawn at.
            const auto [px, x_bin] = detail::subpixel_bin(g.x + g.x_offset);
            const auto [py, y_bin] = detail::subpixel_bin(g.y_offset);
            const std::uint32_t font = rasterizer_->font_id(g.font);
            const GlyphKey key{
                font,  g.glyph, std::bit_cast<std::uint32_t>(rasterizer_->pixel_size(font)),
                x_bin, y_bin,   0};
            // Clipped glyphs take no atlas space and do not make the layout incomplete. That is
            // sound because the view is part of the layout's cache key.
            if (view &&
                !glyph_shows(key, g.x + g.x_offset, baseline + g.y_offset,
                             static_cast<float>(g.advance) / PANGO_SCALE, ascent, descent, clip))
                continue;
            bool full = false;
            auto entry = ensure_glyph(key, full);
            // A full atlas is started over and the glyph tried again, which makes collect repeat
            // the pass. While the atlas is held it must not be reset, so the layout is marked
            // incomplete instead.
            if (full && !atlas_held_) {
                reset_atlas();
                entry = ensure_glyph(key, full);
            }
            if (full) incomplete = true;
            if (!entry) continue;
            out.glyphs.push_back(PlacedGlyph{entry->uv, static_cast<float>(px + entry->left),
                                             baseline + static_cast<float>(py - entry->top),
                                             entry->width, entry->height, span});
        }
        // Closes the line at its right edge, so the position after its last character is known
        // too. A line without glyphs adds nothing.
        if (with_boundaries && !glyphs.empty())
            out.boundaries.push_back(Boundary{line_end, line.x + line.width});
    }

    if (out.boundaries.size() >= 2) {
        // Where offsets are equal the smallest x comes first and is the one kept: (6, 50) from the
        // end of a wrapped line and (6, 0) from the start of the next leave (6, 0). The strong
        // order keeps the comparison consistent for every float value, even NaN.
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

// Looks the request up by key, then shapes it by the fast path or as one Pango text with a font
// attribute per span. Boundaries are always collected, as byte offsets into the joined text of the
// spans.
Layout TextEngine::layout_rich(std::span<const LayoutSpan> spans, float base_size,
                               std::optional<float> wrap_width, std::optional<LayoutView> view) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    // Both layout functions share one cache; this letter keeps their keys apart.
    key.push_back('R');
    detail::append_f32(key, base_size);
    detail::append_wrap(key, wrap_width);
    detail::append_view(key, view);
    for (const LayoutSpan& s : spans) {
        detail::append_text(key, s.text);
        detail::append_family(key, s.family);
        detail::append_f32(key, s.size);
        key.push_back(static_cast<char>(s.bold | (s.italic << 1)));
    }
    if (const Layout* hit = cache.layouts.find(key)) return *hit;

    // The largest size sets the height of every line, so a 20-pixel span in 14-pixel text spaces
    // all lines for 20.
    float largest = detail::sane_size(base_size);
    for (const LayoutSpan& s : spans) largest = std::max(largest, detail::sane_size(s.size));
    const float line_height = detail::LINE_HEIGHT_FACTOR * largest;
    if (largest <= 0.0f) return empty_layout(line_height);

    bound_font_caches();
    shaped_request_.clear();  // whatever happens below replaces what `shaped_` holds
    std::string joined;
    detail::SpanTable table;
    for (const LayoutSpan& s : spans) {
        table.starts.push_back(static_cast<std::uint32_t>(joined.size()));
        // A span of size 0 cannot be shaped; it borrows the largest size.
        const float size = detail::sane_size(s.size);
        table.sizes.push_back(size > 0.0f ? size : largest);
        joined.append(s.text);
    }
    std::vector<std::string> families;
    families.reserve(spans.size());
    for (const LayoutSpan& s : spans) families.push_back(resolve_family(s.family));
    detail::ShapedText& shaped = *shaped_;
    // Only a lone span without wrapping can take the fast path. If it declines, the full layout
    // below handles the same text.
    if (spans.size() == 1 && !wrap_width &&
        shape_fast(spans[0].text, families[0], table.sizes[0], spans[0].bold, spans[0].italic,
                   shaped)) {
        Layout out = collect(shaped, true, line_height, table, view);
        if (last_layout_complete_) cache.layouts.insert(key, out);
        return out;
    }

    // Shaped without the marks past the most a character takes; the spans
    // and the boundaries move with them.
    detail::MarkThinning marks;
    const std::string_view kept = marks.thin(joined);
    if (marks.left_out()) {
        // This must happen before the attributes are built, since their ranges count bytes of the
        // thinned text.
        for (std::uint32_t& start : table.starts) start = marks.kept_offset(start);
    }
    std::string repaired;
    const char* text = detail::valid_utf8(kept, repaired);

    PangoLayout* layout = font_system_->layout;
    PangoFontDescription* base =
        font_system_->description(resolve_family(std::nullopt), largest, false, false);
    pango_layout_set_font_description(layout, base);
    pango_font_description_free(base);
    PangoAttrList* attrs = detail::base_attributes();
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const LayoutSpan& s = spans[i];
        // An empty span covers no bytes, so it needs no attribute.
        if (s.text.empty()) continue;
        PangoFontDescription* desc =
            font_system_->description(families[i], table.sizes[i], s.bold, s.italic);
        // The attribute keeps its own copy of the description, so ours is freed at once. The list
        // takes ownership of the attribute when it is inserted.
        PangoAttribute* attr = pango_attr_font_desc_new(desc);
        pango_font_description_free(desc);
        attr->start_index = table.starts[i];
        // Each span ends where the next starts: "ab" and "cde" cover bytes 0 to 2 and 2 to 5.
        attr->end_index =
            i + 1 < spans.size() ? table.starts[i + 1] : static_cast<guint>(kept.size());
        pango_attr_list_insert(attrs, attr);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_width(layout, detail::pango_wrap_width(wrap_width));
    // The length is that of the thinned text, so the repaired text must have the same number of
    // bytes; the span offsets rely on that as well.
    pango_layout_set_text(layout, text, static_cast<int>(kept.size()));

    shaped.read(layout);
    // The PangoLayout is shared between calls, and these byte ranges fit only this text. The
    // shaped result has been read by now, so collect does not need them.
    pango_layout_set_attributes(layout, nullptr);
    Layout out = collect(shaped, true, line_height, table, view);
    if (marks.left_out()) {
        // Boundaries go back to the caller's own offsets before the layout is cached, so a later
        // hit needs no mapping.
        for (Boundary& b : out.boundaries) b.offset = marks.original(b.offset);
    }
    // Same key text as before: collect never touches it.
    if (last_layout_complete_) cache.layouts.insert(key, out);
    return out;
}

// Lays out text in a single style, wrapped or not. It asks for no boundaries, so the result
// carries no decoration runs either.
Layout TextEngine::layout_wrapped(std::string_view text, float size, bool bold, bool italic,
                                  std::optional<std::string_view> family,
                                  std::optional<float> wrap_width, std::optional<LayoutView> view) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('W');
    detail::append_wrap(key, wrap_width);
    detail::append_view(key, view);
    detail::append_style(key, size, family, bold, italic);
    key.append(text);
    if (const Layout* hit = cache.layouts.find(key)) return *hit;

    const float px = detail::sane_size(size);
    const float line_height = detail::LINE_HEIGHT_FACTOR * px;
    if (px <= 0.0f) return empty_layout(line_height);

    bound_font_caches();
    const std::string resolved = resolve_family(family);
    // One span starting at byte 0, so every glyph belongs to span 0.
    const detail::SpanTable table{{0}, {px}};
    detail::ShapedText& shaped = *shaped_;
    if (!wrap_width) {
        shape_unwrapped(text, px, bold, italic, resolved);
        Layout out = collect(shaped, false, line_height, table, view);
        if (last_layout_complete_) cache.layouts.insert(key, out);
        return out;
    }

    // The shared shaped text is about to be overwritten, so the note of which request it answers
    // must be dropped, or it would describe the wrong text.
    shaped_request_.clear();
    detail::MarkThinning marks;
    // No boundaries are returned here, so unlike in layout_rich nothing has to be mapped back to
    // the original text.
    const std::string_view kept = marks.thin(text);
    std::string repaired;
    const char* valid = detail::valid_utf8(kept, repaired);
    PangoLayout* layout = font_system_->prepare_layout(resolved, px, bold, italic,
                                                       detail::pango_wrap_width(wrap_width));
    pango_layout_set_text(layout, valid, static_cast<int>(kept.size()));
    shaped.read(layout);
    Layout out = collect(shaped, false, line_height, table, view);
    // An incomplete layout is left out of the cache, so the next call tries its missing glyphs
    // again.
    if (last_layout_complete_) cache.layouts.insert(key, out);
    return out;
}

}  // namespace ui_gpu::text
