// The engine as a whole: what it builds at construction and tears down.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui-gpu/text/detail.hpp"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps a few bytes of its parsed configuration past the end of the
// process (its process-wide configuration is never torn down), and the X,
// D-Bus and GL client libraries keep theirs once a window was open. That is
// the libraries', not ours; every binary that lays out text or opens a window
// would otherwise fail its leak check, and a leak of our own would not stand
// out. The list is the window tests' suppressions file (window_test.supp).
extern "C" const char* __lsan_default_suppressions() {
    return
#include "lsan_suppressions.inc"
        ;
}
#endif

namespace ui_gpu::text {

namespace detail {

float sane_size(float size) {
    if (!std::isfinite(size) || size <= 0.0f) return 0.0f;
    return std::min(size, MAX_FONT_SIZE);
}

}  // namespace detail

TextEngine::TextEngine(std::unique_ptr<AtlasTexture> atlas_texture)
    : atlas_texture_(std::move(atlas_texture)),
      layout_cache_(std::make_unique<detail::LayoutCache>()),
      fast_(std::make_unique<detail::FastShaper>()),
      shaped_(std::make_unique<detail::ShapedText>()),
      shaped_marks_(std::make_unique<detail::MarkThinning>()) {
    place_white_texel("atlas has room for white texel");
    font_system_ = detail::take_font_system();
    install_default_families();
    rasterizer_ = std::make_unique<detail::Rasterizer>();
}

void TextEngine::bound_font_caches() {
    if (!font_system_->caches_full()) return;
    // The fast path's items and the last shaping hold fonts of the caches
    // that go; they would keep them alive.
    fast_->clear();
    shaped_request_.clear();
    font_system_->clear_caches();
}

std::size_t TextEngine::font_cache_size() const {
    return rasterizer_->fonts.size();
}

std::size_t TextEngine::fast_font_cache_size() const {
    return fast_->fonts.size();
}

std::size_t TextEngine::layout_cache_size() const {
    const auto& c = *layout_cache_;
    return c.layouts.size() + c.widths.size() + c.boundaries.size();
}

std::uint64_t TextEngine::font_library_cache_clears() const {
    return font_system_->cache_clears;
}

TextEngine::~TextEngine() {
    // Fonts referenced by the rasteriser and the fast shaper's items belong
    // to the font system's map.
    fast_.reset();
    rasterizer_.reset();
    font_system_.reset();
}

}  // namespace ui_gpu::text
