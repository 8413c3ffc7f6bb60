// FreeType rasterisation of glyph images: the font file and size behind each
// Pango font, opened on first use, and one coverage mask per glyph key.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include FT_SYNTHESIS_H
#include FT_SIZES_H
#include FT_OUTLINE_H
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui-gpu/text/detail.hpp"

namespace ui_gpu::text::detail {

// Splits a pen position into a whole pixel and the nearest quarter of one. Flooring keeps the
// fraction within 0 to 1 for negative positions too: -0.3 gives pixel -1 and bin 3, which is
// -0.25. From 0.875 up the nearest quarter is the next pixel, so 3.9 gives {4, 0}.
std::pair<std::int32_t, std::uint8_t> subpixel_bin(float pos) {
    const float whole = std::floor(pos);
    const float fract = pos - whole;
    auto i = static_cast<std::int32_t>(whole);
    if (fract < 0.125f) return {i, 0};
    if (fract < 0.375f) return {i, 1};
    if (fract < 0.625f) return {i, 2};
    if (fract < 0.875f) return {i, 3};
    return {i + 1, 0};
}

Rasterizer::Rasterizer() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
}

Rasterizer::~Rasterizer() {
    // Faces are closed before the library that owns them, since closing the library destroys the
    // faces still open in it.
    for (auto& [_, face] : faces) FT_Done_Face(face);  // also frees its sizes
    if (library != nullptr) FT_Done_FreeType(library);
    for (auto& [_, font] : fonts) g_object_unref(font.pango);
}

// Gives a font the same id for as long as it is held, and marks it as just used. A font that
// cannot be drawn gets an id as well, with `failed` set, so it is not tried again for each glyph.
std::uint32_t Rasterizer::font_id(PangoFont* pango) {
    ++clock_;
    if (auto it = ids.find(pango); it != ids.end()) {
        fonts.at(it->second).last_use = clock_;
        return it->second;
    }
    // Room is made before the new font is added, so it cannot be among those released.
    if (fonts.size() >= MAX_FONTS) release_least_used();
    Font font;
    font.last_use = clock_;
    // The reference held here keeps the font's address from being reused while `ids` is keyed by
    // it.
    font.pango = PANGO_FONT(g_object_ref(pango));
    if (PANGO_IS_FC_FONT(pango)) {
        FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(pango));
        FcChar8* file = nullptr;
        double pixel_size = 0;
        FcBool embolden = FcFalse;
        FcMatrix* matrix = nullptr;
        if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch)
            font.file = reinterpret_cast<const char*>(file);
        else
            font.failed = true;
        FcPatternGetInteger(pattern, FC_INDEX, 0, &font.index);
        if (FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixel_size) == FcResultMatch)
            font.pixel_size = static_cast<float>(pixel_size);
        if (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
            font.embolden = embolden != FcFalse;
        if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch) {
            font.has_matrix = true;
            // FreeType takes 16.16 fixed point: a slant of 0.2 becomes 13107.
            font.matrix.xx = static_cast<FT_Fixed>(matrix->xx * 65536.0);
            font.matrix.xy = static_cast<FT_Fixed>(matrix->xy * 65536.0);
            font.matrix.yx = static_cast<FT_Fixed>(matrix->yx * 65536.0);
            font.matrix.yy = static_cast<FT_Fixed>(matrix->yy * 65536.0);
        }
    } else {
        font.failed = true;
    }
    if (font.pixel_size <= 0) font.failed = true;
    // Ids come from a counter, so a released id does not pass to the next font.
    const std::uint32_t id = next_id_++;
    fonts.emplace(id, std::move(font));
    ids.emplace(pango, id);
    return id;
}

// Drops the less recently used half of the fonts, rounded down: of five, two go. Their ids are
// left in `released`, as glyph keys that carry them no longer find a font.
void Rasterizer::release_least_used() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_use;  // (last use, id)
    by_use.reserve(fonts.size());
    for (const auto& [id, font] : fonts) by_use.emplace_back(font.last_use, id);
    const auto half = by_use.begin() + static_cast<std::ptrdiff_t>(by_use.size() / 2);
    std::nth_element(by_use.begin(), half, by_use.end());
    for (auto it = by_use.begin(); it != half; ++it) {
        // The extracted node keeps the font alive outside the map until its size and its reference
        // are given up.
        auto node = fonts.extract(it->second);
        Font& font = node.mapped();
        // The face stays open for the file's other sizes.
        if (font.size != nullptr) FT_Done_Size(font.size);
        ids.erase(font.pango);
        g_object_unref(font.pango);
        released.push_back(it->second);
    }
}

float Rasterizer::pixel_size(std::uint32_t id) const {
    const auto it = fonts.find(id);
    return it != fonts.end() ? it->second.pixel_size : 0.0f;
}

// Opens the font on first use. Fonts of one file and index share a face, and each has its own size
// on it. A failure is remembered in `failed`.
bool Rasterizer::open(Font& font) {
    if (font.face != nullptr) return true;
    if (font.failed || library == nullptr) return false;
    auto key = std::make_pair(font.file, font.index);
    FT_Face face = nullptr;
    if (auto it = faces.find(key); it != faces.end()) {
        face = it->second;
    } else {
        if (FT_New_Face(library, font.file.c_str(), font.index, &face) != 0) {
            font.failed = true;
            return false;
        }
        faces.emplace(key, face);
    }
    FT_Size size = nullptr;
    // The new size must be active first, because the call that sets the character size changes the
    // face's active one. At 72 dpi a point is a pixel, so 13.5 pixels are passed as 864
    // sixty-fourths.
    if (FT_New_Size(face, &size) != 0 || FT_Activate_Size(size) != 0 ||
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(font.pixel_size * 64.0f)), 72,
                         72) != 0) {
        font.failed = true;
        return false;
    }
    font.face = face;
    font.size = size;
    return true;
}

// Loads a glyph, shifted to its bin, into the face's slot. The slot belongs to the face and the
// next load on that face overwrites it, so callers read it at once. Null means there is nothing to
// draw from.
FT_GlyphSlot Rasterizer::load(const GlyphKey& key) {
    const auto it = fonts.find(key.font);
    if (it == fonts.end()) return nullptr;
    Font& font = it->second;
    if (!open(font)) return nullptr;
    FT_Face face = font.face;
    // Another font sharing the face may have left its own size active.
    if (FT_Activate_Size(font.size) != 0) return nullptr;
    FT_LayerIterator layers{};
    FT_UInt layer_glyph = 0, layer_colour = 0;
    // Glyphs built of colour layers are refused, as one coverage mask cannot hold their colours.
    if (FT_HAS_COLOR(face) &&
        FT_Get_Color_Glyph_Layer(face, key.glyph, &layer_glyph, &layer_colour, &layers))
        return nullptr;
    // A bin is a quarter pixel, 16 of FreeType's 64 units: bin 3 shifts by 48. The vertical shift
    // is negated because FreeType's y axis points up.
    FT_Vector delta{static_cast<FT_Pos>(key.x_bin) * 16, -static_cast<FT_Pos>(key.y_bin) * 16};
    FT_Set_Transform(face, font.has_matrix ? &font.matrix : nullptr, &delta);
    FT_Error error = FT_Load_Glyph(face, key.glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING);
    // Without an outline, a glyph of a colour font is a colour bitmap
    // (an emoji); loaded as a plain bitmap it would draw as a grey blot.
    if (error != 0 && !FT_HAS_COLOR(face)) error = FT_Load_Glyph(face, key.glyph, FT_LOAD_DEFAULT);
    // The transform stays on the shared face until reset; the loaded glyph already has it applied.
    FT_Set_Transform(face, nullptr, nullptr);
    if (error != 0) return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (font.embolden) FT_GlyphSlot_Embolden(slot);
    return slot;
}

// Finds the place and size `rasterize` would give an image, without rendering it; the mask is left
// empty.
bool Rasterizer::ink_box(const GlyphKey& key, Image& out) {
    FT_GlyphSlot slot = load(key);
    if (slot == nullptr) return false;
    out.mask.clear();
    if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
        out.width = slot->bitmap.width;
        out.height = slot->bitmap.rows;
        out.left = slot->bitmap_left;
        out.top = slot->bitmap_top;
        return out.width > 0 && out.height > 0;
    }
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // The whole pixels the outline's control box covers, as rendering
    // places its image.
    FT_BBox box{};
    FT_Outline_Get_CBox(&slot->outline, &box);
    // Masking with -64 rounds down to a whole pixel, below zero as well. An outline from -10 to 70
    // units spans -64 to 128: left is -1 and width 3.
    const FT_Pos x0 = box.xMin & -64, y0 = box.yMin & -64;
    const FT_Pos x1 = (box.xMax + 63) & -64, y1 = (box.yMax + 63) & -64;
    // A glyph with no ink, such as a space, ends here.
    if (x1 <= x0 || y1 <= y0) return false;
    out.left = static_cast<std::int32_t>(x0 / 64);
    out.top = static_cast<std::int32_t>(y1 / 64);
    out.width = static_cast<std::uint32_t>((x1 - x0) / 64);
    out.height = static_cast<std::uint32_t>((y1 - y0) / 64);
    return true;
}

// Renders the glyph into a tightly packed mask, one byte of coverage per pixel. `out` is written
// only once the bitmap is known to be usable, so it is unchanged when false is returned.
bool Rasterizer::rasterize(const GlyphKey& key, Image& out) {
    FT_GlyphSlot slot = load(key);
    if (slot == nullptr) return false;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0) return false;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO)
        return false;
    out.width = bitmap.width;
    out.height = bitmap.rows;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.mask.assign(std::size_t{out.width} * out.height, 0);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Rows lie `pitch` bytes apart, which can be more than the width, so they are copied one
        // by one.
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::uint8_t* dst = &out.mask[std::size_t{y} * out.width];
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            if (bitmap.num_grays == 256) {
                std::memcpy(dst, row, out.width);
            } else {
                // Other grey scales are stretched to 0 to 255: level 5 of 16 becomes 85. The lower
                // bound of 1 avoids dividing by zero.
                const unsigned top_grey = std::max(1u, unsigned(bitmap.num_grays) - 1);
                for (std::uint32_t x = 0; x < out.width; ++x)
                    dst[x] = static_cast<std::uint8_t>(std::min(255u, row[x] * 255u / top_grey));
            }
        } else {
            // One bit per pixel, the highest first: pixel 10 is bit 0x20 of the row's second byte.
            for (std::uint32_t x = 0; x < out.width; ++x)
                dst[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        }
    }
    return true;
}

}  // namespace ui_gpu::text::detail
