// Shaped lines and glyphs as Pango lays them out, in the form `collect` and
// the measurements read.
#include <algorithm>
#include <cmath>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text::detail {

int pango_wrap_width(std::optional<float> wrap_width) {
    if (!wrap_width) return -1;
    float w = *wrap_width;
    if (std::isnan(w) || w < 0.0f) w = 0.0f;
    const double units = static_cast<double>(w) * PANGO_SCALE;
    if (units >= 1e9) return -1;  // wider than any text could be
    return static_cast<int>(units);
}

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

void ShapedText::append_run(const PangoItem* item, const PangoGlyphString* gs, float line_x,
                            int& pen) {
    cluster_starts.assign(gs->log_clusters, gs->log_clusters + gs->num_glyphs);
    std::sort(cluster_starts.begin(), cluster_starts.end());
    for (int i = 0; i < gs->num_glyphs; ++i) {
        const PangoGlyphInfo& info = gs->glyphs[i];
        const auto cluster = static_cast<std::uint32_t>(gs->log_clusters[i]);
        auto next = std::upper_bound(cluster_starts.begin(), cluster_starts.end(),
                                     static_cast<int>(cluster));
        const auto end = next != cluster_starts.end() ? static_cast<std::uint32_t>(*next)
                                                      : static_cast<std::uint32_t>(item->length);
        const auto base = static_cast<std::uint32_t>(item->offset);
        glyphs.push_back(ShapedGlyph{base + cluster, base + end,
                                     line_x + static_cast<float>(pen) / PANGO_SCALE,
                                     static_cast<float>(info.geometry.x_offset) / PANGO_SCALE,
                                     static_cast<float>(info.geometry.y_offset) / PANGO_SCALE,
                                     info.geometry.width, info.glyph, item->analysis.font});
        pen += info.geometry.width;
    }
}

void ShapedText::read(PangoLayout* layout) {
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

}  // namespace ui_gpu::text::detail
