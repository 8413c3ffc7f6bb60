// Writes 8-bit RGBA pixel buffers as PNG files. Screenshots and offscreen
// captures end up here; the file holds only the signature and the IHDR, IDAT
// and IEND chunks so that identical pixels always give identical files.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ui_gpu {

// Writes `rgba` (width x height pixels, rows top to bottom, 4 bytes per pixel
// in the order red, green, blue, alpha) to `path` as a PNG of colour type 6,
// bit depth 8, not interlaced. The file is created or truncated first. Returns
// the input/output error as text: a file that cannot be created, a failed
// write, or a buffer whose length is not width x height x 4 (the file is then
// left without image data).
[[nodiscard]] std::expected<void, std::string> write_png(const std::string& path,
                                                         std::span<const std::uint8_t> rgba,
                                                         std::uint32_t width, std::uint32_t height);

}  // namespace ui_gpu
