// Shaped lines and glyphs as Pango lays them out, in the form `collect` and
// the measurements read.
#include <algorithm>
#include <cmath>
#include <iterator>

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

std::string_view MarkThinning::thin(std::string_view text) {
    gaps.clear();
    kept.clear();
    std::size_t marks = 0;       // in a row, before the byte at `i`
    std::size_t copied = 0;      // bytes of `text` up to which `kept` holds what stays
    std::uint32_t left_out = 0;  // bytes left out so far
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            marks = 0;
            ++i;
            continue;
        }
        const gunichar c =
            g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // An invalid byte stands for a character of its own.
            marks = 0;
            ++i;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(g_utf8_skip[lead]);
        if (!g_unichar_ismark(c)) {
            marks = 0;
        } else if (++marks > MAX_MARKS) {
            kept.append(text.substr(copied, i - copied));
            copied = i + length;
            left_out += static_cast<std::uint32_t>(length);
            const auto at = static_cast<std::uint32_t>(kept.size());
            if (!gaps.empty() && gaps.back().first == at) {
                gaps.back().second = left_out;
            } else {
                gaps.emplace_back(at, left_out);
            }
        }
        i += length;
    }
    if (gaps.empty()) return text;
    kept.append(text.substr(copied));
    return kept;
}

std::uint32_t MarkThinning::original(std::uint32_t at) const {
    auto it = std::upper_bound(gaps.begin(), gaps.end(), at,
                               [](std::uint32_t v, const auto& gap) { return v < gap.first; });
    return it == gaps.begin() ? at : at + std::prev(it)->second;
}

std::uint32_t MarkThinning::kept_offset(std::uint32_t at) const {
    // The last gap that starts at or before `at` in the whole text.
    auto it = std::upper_bound(gaps.begin(), gaps.end(), at, [](std::uint32_t v, const auto& gap) {
        return v < gap.first + gap.second;
    });
    if (it == gaps.begin()) {
        // Before the first gap, or in the marks it left out.
        return gaps.empty() || at < gaps.front().first ? at : gaps.front().first;
    }
    const auto& before = *std::prev(it);
    const std::uint32_t past = at - before.second;
    // In the marks the next gap left out: where they were.
    if (it != gaps.end() && past > it->first) return it->first;
    return past;
}

void ShapedText::append_run(const PangoItem* item, const PangoGlyphString* gs, float line_x,
                            int& pen) {
    // A glyph's cluster ends where the next cluster in the text starts. The
    // shaper gives clusters in visual order: ascending in a left-to-right run,
    // descending in a right-to-left one, so the next start is a neighbour's.
    const int n = gs->num_glyphs;
    const int* clusters = gs->log_clusters;
    bool ascending = true, descending = true;
    for (int i = 1; i < n; ++i) {
        ascending = ascending && clusters[i - 1] <= clusters[i];
        descending = descending && clusters[i - 1] >= clusters[i];
    }
    cluster_ends.resize(static_cast<std::size_t>(n));
    if (ascending) {
        for (int i = n - 1; i >= 0; --i)
            cluster_ends[i] = i == n - 1                       ? item->length
                              : clusters[i + 1] == clusters[i] ? cluster_ends[i + 1]
                                                               : clusters[i + 1];
    } else if (descending) {
        for (int i = 0; i < n; ++i)
            cluster_ends[i] = i == 0                           ? item->length
                              : clusters[i - 1] == clusters[i] ? cluster_ends[i - 1]
                                                               : clusters[i - 1];
    } else {
        // Never seen from Pango; kept general all the same.
        std::vector<int> starts(clusters, clusters + n);
        std::sort(starts.begin(), starts.end());
        for (int i = 0; i < n; ++i) {
            auto next = std::upper_bound(starts.begin(), starts.end(), clusters[i]);
            cluster_ends[i] = next != starts.end() ? *next : item->length;
        }
    }
    const auto base = static_cast<std::uint32_t>(item->offset);
    for (int i = 0; i < n; ++i) {
        const PangoGlyphInfo& info = gs->glyphs[i];
        glyphs.push_back(ShapedGlyph{base + static_cast<std::uint32_t>(clusters[i]),
                                     base + static_cast<std::uint32_t>(cluster_ends[i]),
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
        shaped.start = static_cast<std::uint32_t>(line->start_index);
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
