// Widths of texts laid out on unbounded lines, and of all their prefixes at
// once; nothing is rasterised.
#include <algorithm>
#include <optional>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

namespace {

bool starts_character(std::string_view text, std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Hands each character the part of its line's width it adds: a glyph's
// advance goes to the characters of its cluster a caret may stand before,
// in equal parts (the first takes what does not divide), or to the
// cluster's first byte when there is none.
void share_advances(const detail::ShapedText& shaped, const std::vector<std::uint8_t>& caret_stop,
                    std::vector<std::int64_t>& share) {
    for (const detail::ShapedGlyph& g : shaped.glyphs) {
        const std::size_t end = std::min<std::size_t>(g.end, caret_stop.size());
        if (g.start >= end) continue;
        std::int64_t stops = 0;
        for (std::size_t b = g.start; b < end; ++b) stops += caret_stop[b];
        if (stops == 0) {
            share[g.start] += g.advance;
            continue;
        }
        const std::int64_t part = g.advance / stops;
        std::int64_t rest = g.advance - part * stops;
        for (std::size_t b = g.start; b < end; ++b) {
            if (caret_stop[b] == 0) continue;
            share[b] += part + rest;
            rest = 0;
        }
    }
}

// Every printable ASCII character: the ink any such text can reach.
constexpr std::string_view kAsciiProbe =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
    "abcdefghijklmnopqrstuvwxyz{|}~";

// A figure of `text` in a style, kept in the layout cache under `tag`;
// `compute(px)` works it out on a miss, for a text with a drawable size
// (0 otherwise).
template <class Compute>
float cached_figure(detail::LayoutCache& cache, char tag, std::string_view text, float size,
                    bool bold, bool italic, std::optional<std::string_view> family,
                    Compute compute) {
    std::string& key = cache.key;
    key.clear();
    key.push_back(tag);
    detail::append_style(key, size, family, bold, italic);
    key.append(text);
    if (const float* hit = cache.widths.find(key)) return *hit;
    const float px = detail::sane_size(size);
    const float figure = px > 0.0f && !text.empty() ? compute(px) : 0.0f;
    cache.widths.insert(key, figure);
    return figure;
}

}  // namespace

void TextEngine::shape_unwrapped(std::string_view text, float px, bool bold, bool italic,
                                 const std::string& family) {
    std::string& request = request_scratch_;
    request.clear();
    detail::append_style(request, px, family, bold, italic);
    request.append(text);
    if (request == shaped_request_) return;
    shaped_request_.clear();

    detail::ShapedText& shaped = *shaped_;
    const std::string_view kept = shaped_marks_->thin(text);
    shaped_by_pango_ = !shape_fast(kept, family, px, bold, italic, shaped);
    if (shaped_by_pango_) {
        std::string repaired;
        const char* valid = detail::valid_utf8(kept, repaired);
        PangoLayout* layout = font_system_->prepare_layout(family, px, bold, italic, -1);
        pango_layout_set_text(layout, valid, static_cast<int>(kept.size()));
        shaped.read(layout);
    }
    shaped_request_.swap(request);
}

void TextEngine::caret_stops(std::string_view text, std::vector<std::uint8_t>& out) {
    // Printable ASCII, the fast path's texts: every byte is such a character.
    if (!shaped_by_pango_) {
        out.assign(text.size(), 1);
        return;
    }
    out.assign(text.size(), 0);
    PangoLayout* layout = font_system_->layout;
    const char* valid = pango_layout_get_text(layout);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
    const char* const end = valid + text.size();
    int character = 0;
    for (const char* p = valid; p < end && character < count; p = g_utf8_next_char(p), ++character)
        out[static_cast<std::size_t>(p - valid)] = attrs[character].is_cursor_position;
}

TextEngine::LineMetrics TextEngine::line_metrics(float size, bool bold, bool italic,
                                                 std::optional<std::string_view> family) {
    const float px = detail::sane_size(size);
    LineMetrics out{0.0f, detail::LINE_HEIGHT_FACTOR * px, 0.0f};
    if (!(px > 0.0f)) return out;
    // Two entries of the same style: 'L' the box, 'A' the ink.
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('L');
    detail::append_style(key, px, family, bold, italic);
    if (const float* box = cache.widths.find(key)) {
        out.box = *box;
        key.front() = 'A';
        if (const float* ink = cache.widths.find(key)) {
            out.ink = *ink;
            return out;
        }
    }
    // The logical extents of a line come from the metrics of the face that
    // draws it, whatever its letters; their ink, of every printable ASCII
    // character, may reach past them.
    bound_font_caches();
    const InkReach reach = ink_reach(kAsciiProbe, px, bold, italic, resolve_family(family));
    out.box = reach.box;
    out.ink = reach.ink;
    key.front() = 'L';
    cache.widths.insert(key, out.box);
    key.front() = 'A';
    cache.widths.insert(key, out.ink);
    return out;
}

TextEngine::InkReach TextEngine::ink_reach(std::string_view text, float px, bool bold, bool italic,
                                           const std::string& family) {
    // Pango's ink extents, from the glyphs' outlines (the face's own or a
    // fallback's), each side of the box's middle, where a layout centres
    // the box in its line.
    InkReach out;
    shaped_request_.clear();  // Pango's layout must hold this text below
    detail::MarkThinning marks;
    text = marks.thin(text);
    std::string repaired;
    const char* valid = detail::valid_utf8(text, repaired);
    PangoLayout* layout = font_system_->prepare_layout(family, px, bold, italic, -1);
    pango_layout_set_text(layout, valid, static_cast<int>(text.size()));
    // Each line of a text of several by its own middle.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, &ink, &logical);
        const int baseline = pango_layout_iter_get_baseline(iter);
        const int ascent = baseline - logical.y;
        const int descent = logical.y + logical.height - baseline;
        const int middle = baseline + (descent - ascent) / 2;
        const int reach =
            ink.height > 0 ? std::max(middle - ink.y, ink.y + ink.height - middle) : 0;
        out.box = std::max(out.box, static_cast<float>(ascent + descent) / PANGO_SCALE);
        out.ink = std::max(out.ink, 2.0f * static_cast<float>(reach) / PANGO_SCALE);
        if (ink.height > 0) {
            const int half = (ascent + descent) / 2;
            out.reach.above = std::max(
                out.reach.above, static_cast<float>(std::max(half, middle - ink.y)) / PANGO_SCALE);
            out.reach.below =
                std::max(out.reach.below,
                         static_cast<float>(std::max(half, ink.y + ink.height - middle)) /
                             PANGO_SCALE);
        }
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return out;
}

float TextEngine::text_ink(std::string_view text, float size, bool bold, bool italic,
                           std::optional<std::string_view> family) {
    return cached_figure(*layout_cache_, 'K', text, size, bold, italic, family, [&](float px) {
        bound_font_caches();
        return ink_reach(text, px, bold, italic, resolve_family(family)).ink;
    });
}

TextEngine::Reach TextEngine::text_reach(std::string_view text, float size, bool bold,
                                         bool italic, std::optional<std::string_view> family) {
    // Kept as two figures; the text is laid out once for both.
    std::optional<float> below;
    Reach out;
    out.above = cached_figure(*layout_cache_, 'U', text, size, bold, italic, family, [&](float px) {
        bound_font_caches();
        const Reach r = ink_reach(text, px, bold, italic, resolve_family(family)).reach;
        below = r.below;
        return r.above;
    });
    out.below = cached_figure(*layout_cache_, 'D', text, size, bold, italic, family, [&](float px) {
        if (below) return *below;
        bound_font_caches();
        return ink_reach(text, px, bold, italic, resolve_family(family)).reach.below;
    });
    return out;
}

float TextEngine::measure(std::string_view text, float size, bool bold, bool italic,
                          std::optional<std::string_view> family) {
    return cached_figure(*layout_cache_, 'M', text, size, bold, italic, family, [&](float px) {
        bound_font_caches();
        shape_unwrapped(text, px, bold, italic, resolve_family(family));
        float width = 0.0f;
        for (const detail::ShapedLine& line : shaped_->lines) width = std::max(width, line.width);
        return width;
    });
}

std::vector<Boundary> TextEngine::measure_boundaries(std::string_view text, float size, bool bold,
                                                     bool italic,
                                                     std::optional<std::string_view> family) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('B');
    detail::append_style(key, size, family, bold, italic);
    key.append(text);
    if (const auto* hit = cache.boundaries.find(key)) return *hit;

    // Pango units each character, by the byte it starts at, adds to its line.
    std::vector<std::int64_t> share(text.size(), 0);
    std::vector<std::uint32_t> line_starts;
    const float px = detail::sane_size(size);
    if (px > 0.0f && !text.empty()) {
        std::vector<std::uint8_t> stops;
        bound_font_caches();
        shape_unwrapped(text, px, bold, italic, resolve_family(family));
        const detail::MarkThinning& marks = *shaped_marks_;
        if (!marks.left_out()) {
            caret_stops(text, stops);
            share_advances(*shaped_, stops, share);
        } else {
            // Shaped without the marks left out, which add nothing.
            std::vector<std::int64_t> kept_share(marks.kept.size(), 0);
            caret_stops(marks.kept, stops);
            share_advances(*shaped_, stops, kept_share);
            for (std::size_t b = 0; b < kept_share.size(); ++b)
                share[marks.original(static_cast<std::uint32_t>(b))] += kept_share[b];
        }
        for (const detail::ShapedLine& line : shaped_->lines)
            line_starts.push_back(marks.original(line.start));
    }

    // A prefix's width is the widest of its lines: the whole lines before
    // the one it ends in, and its own part of that one.
    std::vector<Boundary> out;
    std::int64_t widest = 0, in_line = 0;
    std::size_t next_line = 1;
    for (std::size_t b = 0; b <= text.size(); ++b) {
        while (next_line < line_starts.size() && b >= line_starts[next_line]) {
            widest = std::max(widest, in_line);
            in_line = 0;
            ++next_line;
        }
        if (b == text.size() || starts_character(text, b))
            out.push_back(Boundary{static_cast<std::uint32_t>(b),
                                   static_cast<float>(std::max(widest, in_line)) / PANGO_SCALE});
        if (b < text.size()) in_line += share[b];
    }
    cache.boundaries.insert(key, out);
    return out;
}

}  // namespace ui_gpu::text
