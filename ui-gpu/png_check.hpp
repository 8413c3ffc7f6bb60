// Test support: reads back what write_png produced, so tests can check a
// file's chunk sequence and its pixels without trusting the writer.
#pragma once

#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ui_gpu::testing {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Chunk types in file order, or an empty list when the signature is wrong or a
// chunk runs past the end of the file.
inline std::vector<std::string> png_chunks(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin())) return {};
    std::vector<std::string> chunks;
    std::size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t len = (std::uint32_t{bytes[pos]} << 24) | (bytes[pos + 1] << 16) |
                                  (bytes[pos + 2] << 8) | bytes[pos + 3];
        if (pos + 12 + len > bytes.size()) return {};
        chunks.emplace_back(bytes.begin() + pos + 4, bytes.begin() + pos + 8);
        pos += 12 + len;
    }
    if (pos != bytes.size()) return {};
    return chunks;
}

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colour_type = -1;
    int bit_depth = 0;
    int interlace = -1;
    std::vector<std::uint8_t> rgba;

    // Pixel at (x, y) as 0xAABBGGRR, the draw-colour layout.
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    }
};

// Decodes an 8-bit RGBA PNG with libpng's reader; width stays 0 on failure.
inline DecodedPng decode_png(const std::string& path) {
    DecodedPng out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        out.width = 0;
        return out;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const std::uint32_t w = png_get_image_width(png, info);
    const std::uint32_t h = png_get_image_height(png, info);
    out.colour_type = png_get_color_type(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    out.interlace = png_get_interlace_type(png, info);
    if (out.colour_type == PNG_COLOR_TYPE_RGBA && out.bit_depth == 8) {
        out.rgba.resize(std::size_t{w} * h * 4);
        std::vector<png_bytep> rows(h);
        for (std::uint32_t r = 0; r < h; ++r) rows[r] = out.rgba.data() + std::size_t{r} * w * 4;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        out.width = w;
        out.height = h;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

}  // namespace ui_gpu::testing
