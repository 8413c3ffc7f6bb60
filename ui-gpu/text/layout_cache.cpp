// Keys of the layout and measurement caches.
#include <bit>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text::detail {

namespace {

void append_bytes(std::string& key, const void* data, std::size_t n) {
    key.append(static_cast<const char*>(data), n);
}

}  // namespace

void append_u32(std::string& key, std::uint32_t v) {
    append_bytes(key, &v, sizeof v);
}

void append_f32(std::string& key, float v) {
    append_u32(key, std::bit_cast<std::uint32_t>(v));
}

void append_text(std::string& key, std::string_view s) {
    append_u32(key, static_cast<std::uint32_t>(s.size()));
    key.append(s);
}

void append_family(std::string& key, std::optional<std::string_view> family) {
    // A name longer than any font's lands in the default family, as no
    // family does: it is kept as none, so that no key holds such a name.
    if (family && family->size() > MAX_FAMILY_NAME) family.reset();
    if (family) {
        key.push_back(1);
        append_text(key, *family);
    } else {
        key.push_back(0);
    }
}

void append_style(std::string& key, float size, std::optional<std::string_view> family, bool bold,
                  bool italic) {
    append_f32(key, size);
    append_family(key, family);
    key.push_back(static_cast<char>(bold | (italic << 1)));
}

void append_view(std::string& key, const std::optional<LayoutView>& view) {
    if (!view) {
        key.push_back(0);
        return;
    }
    key.push_back(1);
    for (const float v : {view->width, view->height, view->align, view->clip_left, view->clip_top,
                          view->clip_right, view->clip_bottom})
        append_f32(key, v);
}

void append_wrap(std::string& key, std::optional<float> wrap) {
    if (wrap) {
        key.push_back(1);
        append_f32(key, *wrap);
    } else {
        key.push_back(0);
    }
}

}  // namespace ui_gpu::text::detail
