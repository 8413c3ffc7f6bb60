// The atlas: its texture in memory, the shelf packer, the white texel, and
// the placement of glyph images with their zero padding.
#include <cstring>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text {

void MemoryAtlasTexture::write(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, std::span<const std::uint8_t> texels) {
    if (x + width > side_ || y + height > side_ || texels.size() < std::size_t{width} * height)
        detail::stop("atlas write outside the texture");
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(&texels_[std::size_t{y + row} * side_ + x],
                    texels.data() + std::size_t{row} * width, width);
    ++writes_;
}

bool MemoryAtlasTexture::grow(std::uint32_t side) {
    texels_.assign(std::size_t{side} * side, 0);
    side_ = side;
    return true;
}

std::optional<ShelfAllocator::Allocation> ShelfAllocator::allocate(std::uint32_t width,
                                                                   std::uint32_t height) {
    if (width == 0 || height == 0 || width > width_ || height > height_) return std::nullopt;
    // Best fit among the open shelves, but a shelf much taller than the
    // rectangle is only used once no new shelf can be opened: small glyphs in
    // tall shelves waste the rows above them.
    Shelf* best = nullptr;
    Shelf* any = nullptr;
    for (Shelf& shelf : shelves_) {
        if (shelf.height < height || width_ - shelf.used < width) continue;
        if (any == nullptr || shelf.height < any->height) any = &shelf;
        if (shelf.height <= height + height / 2 + 1 &&
            (best == nullptr || shelf.height < best->height))
            best = &shelf;
    }
    auto place = [&](Shelf& shelf) {
        Allocation a{AtlasRect{shelf.used, shelf.y, width, height}, std::nullopt};
        shelf.used += width;
        return a;
    };
    if (best != nullptr) return place(*best);
    if (height_ - next_y_ >= height) {
        shelves_.push_back(Shelf{next_y_, height, 0});
        next_y_ += height;
        Allocation a = place(shelves_.back());
        a.new_shelf = AtlasRect{0, shelves_.back().y, width_, height};
        return a;
    }
    if (any != nullptr) return place(*any);
    return std::nullopt;
}

std::size_t detail::GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(k.font);
    mix(k.glyph);
    mix(k.size_bits);
    mix((std::uint64_t{k.x_bin} << 8) | k.y_bin);
    mix(k.flags);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void TextEngine::place_white_texel(const char* failure_message) {
    // The 2 x 2 block gets the same zero padding column and row as every
    // other image, so no image placed beside it picks up its white.
    auto rect = allocate_padded(3, 3);
    if (!rect) detail::stop(failure_message);
    static constexpr std::array<std::uint8_t, 4> WHITE = {255, 255, 255, 255};
    upload_padded(*rect, 2, 2, WHITE);
    const auto x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
    const float inv = 1.0f / static_cast<float>(atlas_side_);
    white_uv_ = {(x + 0.5f) * inv, (y + 0.5f) * inv, (x + 1.5f) * inv, (y + 1.5f) * inv};
}

std::optional<AtlasRect> TextEngine::allocate_padded(std::uint32_t width, std::uint32_t height) {
    auto allocation = allocator_.allocate(width, height);
    if (!allocation) return std::nullopt;
    if (allocation->new_shelf) {
        // The texture is never cleared on reset, so a new shelf may cover old
        // images. Clearing it whole means filtered sampling at an image's
        // edge only ever meets zeros or the image's own neighbours.
        const AtlasRect& strip = *allocation->new_shelf;
        scratch_.assign(std::size_t{strip.width} * strip.height, 0);
        atlas_texture_->write(strip.x, strip.y, strip.width, strip.height, scratch_);
    }
    return allocation->rect;
}

void TextEngine::upload_padded(const AtlasRect& rect, std::uint32_t width, std::uint32_t height,
                               std::span<const std::uint8_t> mask) {
    const std::uint32_t pw = width + 1, ph = height + 1;
    scratch_.assign(std::size_t{pw} * ph, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&scratch_[std::size_t{y} * pw], mask.data() + std::size_t{y} * width, width);
    atlas_texture_->write(rect.x, rect.y, pw, ph, scratch_);
}

AtlasEntry TextEngine::place_image(const AtlasRect& rect, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> mask, std::int32_t left,
                                   std::int32_t top) {
    upload_padded(rect, width, height, mask);
    const auto x = static_cast<float>(rect.x), y = static_cast<float>(rect.y);
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float inv = 1.0f / static_cast<float>(atlas_side_);
    return AtlasEntry{{x * inv, y * inv, (x + w) * inv, (y + h) * inv}, left, top, w, h};
}

void TextEngine::start_atlas_over(const char* failure_message) {
    glyph_cache_.clear();
    icon_cache_.clear();
    // Cached layouts point at atlas places that are about to be reused.
    layout_cache_->layouts.clear();
    allocator_ = ShelfAllocator(atlas_side_, atlas_side_);
    place_white_texel(failure_message);
    ++atlas_resets_;
}

void TextEngine::reset_atlas() {
    start_atlas_over("fresh atlas has room for white texel");
}

bool TextEngine::grow_atlas() {
    if (atlas_side_ >= MAX_ATLAS_SIZE) return false;
    const std::uint32_t side = atlas_side_ * 2;
    if (!atlas_texture_->grow(side)) return false;
    atlas_side_ = side;
    start_atlas_over("grown atlas has room for white texel");
    return true;
}

bool TextEngine::fits_fresh_atlas(std::uint32_t width, std::uint32_t height) const {
    ShelfAllocator fresh(atlas_side_, atlas_side_);
    return fresh.allocate(3, 3).has_value() && fresh.allocate(width, height).has_value();
}

std::optional<AtlasEntry> TextEngine::ensure_glyph(const GlyphKey& key, bool& atlas_full) {
    atlas_full = false;
    if (auto it = glyph_cache_.find(key); it != glyph_cache_.end()) return it->second;
    detail::Image image;
    if (!rasterizer_->rasterize(key, image)) {
        glyph_cache_.emplace(key, std::nullopt);
        return std::nullopt;
    }
    auto rect = allocate_padded(image.width + 1, image.height + 1);
    if (!rect) {
        // An image that would not fit even beside the white texel of an empty
        // atlas never will: resetting for it would only throw away every other
        // glyph, and do so again on each frame that shows it.
        if (!fits_fresh_atlas(image.width + 1, image.height + 1)) {
            glyph_cache_.emplace(key, std::nullopt);
            return std::nullopt;
        }
        atlas_full = true;
        return std::nullopt;
    }
    const AtlasEntry entry =
        place_image(*rect, image.width, image.height, image.mask, image.left, image.top);
    glyph_cache_.emplace(key, entry);
    return entry;
}

}  // namespace ui_gpu::text
