// Widths of texts laid out on unbounded lines; nothing is rasterised.
#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

float TextEngine::measure(std::string_view text, float size, bool bold, bool italic,
                          std::optional<std::string_view> family) {
    auto& cache = *layout_cache_;
    std::string& key = cache.key;
    key.clear();
    key.push_back('M');
    detail::append_f32(key, size);
    detail::append_family(key, family);
    key.push_back(static_cast<char>(bold | (italic << 1)));
    key.append(text);
    if (const float* hit = cache.widths.find(key)) return *hit;

    const float px = detail::sane_size(size);
    float width = 0.0f;
    detail::ShapedText& shaped = *shaped_;
    if (px > 0.0f && shape_fast(text, resolve_family(family), px, bold, italic, shaped)) {
        width = shaped.lines.front().width;
    } else if (px > 0.0f && !text.empty()) {
        std::string repaired;
        const char* valid = detail::valid_utf8(text, repaired);
        PangoLayout* layout = font_system_->layout;
        PangoFontDescription* desc =
            detail::make_description(resolve_family(family), px, bold, italic);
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

}  // namespace ui_gpu::text
