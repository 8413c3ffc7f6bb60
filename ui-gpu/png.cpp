#include "ui-gpu/png.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ui_gpu {
namespace {

// libpng reports errors by longjmp; the message is kept here so that the
// caller sees what went wrong rather than a bare failure.
struct ErrorSink {
    char message[256] = {};
};

void on_png_error(png_structp png, png_const_charp msg) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves through longjmp, which
// must not skip any.
bool encode(std::FILE* file, png_bytepp rows, std::uint32_t width, std::uint32_t height,
            ErrorSink* sink) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        std::snprintf(sink->message, sizeof sink->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(sink->message, sizeof sink->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Pictures of the interface are mostly flat colour: the fastest level
    // packs them within a few per cent of the default one (smaller, at
    // times), in a fraction of its time.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<void, std::string> write_png(const std::string& path,
                                           std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::unexpected(path + ": " + std::strerror(errno));

    const std::uint64_t expected = std::uint64_t{width} * height * 4;
    if (rgba.size() != expected) {
        std::fclose(file);
        return std::unexpected("pixel buffer holds " + std::to_string(rgba.size()) +
                               " bytes, expected " + std::to_string(expected));
    }

    std::vector<png_bytep> rows(height);
    for (std::uint32_t r = 0; r < height; ++r) {
        // libpng's row type is not const, but writing only reads the rows.
        rows[r] = const_cast<png_bytep>(rgba.data() + std::size_t{r} * width * 4);
    }
    ErrorSink sink;
    const bool encoded = encode(file, rows.data(), width, height, &sink);
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    int io_errno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        io_errno = errno;
    }
    if (!encoded) return std::unexpected(path + ": " + sink.message);
    if (!written) return std::unexpected(path + ": " + std::strerror(io_errno));
    return {};
}

}  // namespace ui_gpu
