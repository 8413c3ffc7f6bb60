// The shortcut for short one-line texts of printable ASCII: Pango's shaper
// with an item taken once per font from Pango's own layout of a sample.
#include <limits>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

namespace detail {

FastShaper::~FastShaper() {
    clear();
    pango_glyph_string_free(glyphs);
}

void FastShaper::clear() {
    for (auto& [_, font] : fonts)
        for (Sample* s : {&font.latin, &font.common})
            if (s->item != nullptr) pango_item_free(s->item);
    fonts.clear();
}

}  // namespace detail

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

// Pango counts an item's bytes in an int.
constexpr std::size_t MAX_FAST_TEXT = std::numeric_limits<int>::max();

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
    shaped_request_.clear();
}

bool TextEngine::shape_fast(std::string_view text, const std::string& family, float size, bool bold,
                            bool italic, detail::ShapedText& out) {
    auto& fast = *fast_;
    if (!fast.enabled || text.empty() || text.size() > MAX_FAST_TEXT) return false;
    bool letter = false;
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
        letter = letter || is_ascii_letter(c);
    }

    fast.key.clear();
    detail::append_style(fast.key, size, family, bold, italic);
    auto it = fast.fonts.find(fast.key);
    if (it == fast.fonts.end()) {
        if (fast.fonts.size() >= detail::FastShaper::MAX_FONTS) fast.clear();
        PangoLayout* layout = font_system_->prepare_layout(family, size, bold, italic, -1);
        detail::FastShaper::Font font;
        font.latin = take_sample(layout, LATIN_SAMPLE);
        font.common = take_sample(layout, COMMON_SAMPLE);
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

}  // namespace ui_gpu::text
