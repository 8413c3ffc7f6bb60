#include "ui-gpu/gpu/detail.hpp"

#include <dlfcn.h>
#include <epoxy/gl.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ui_gpu::gpu::detail {
namespace {
// Set once a GL driver has been loaded into this process.
std::atomic<bool> gl_driver_loaded{false};
}  // namespace

void pin_loaded_libraries() {
    gl_driver_loaded.store(true);
    // The names are gathered first and opened after the walk: the walk holds
    // the loader's list lock through every callback, and an open takes the
    // loader's main lock before that one, as every other thread's open or
    // close does. Opening from inside the walk would wait for a thread that
    // is loading or unloading a library at that moment while that thread
    // waits for the walk, and neither would ever go on. Nothing may be thrown
    // out through the walk either, which would leave the lock taken.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) noexcept {
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Taking a reference that is never given back would do as well; this one
    // also survives the library's own loader closing it. A library unloaded
    // since the walk stays unloaded: RTLD_NOLOAD never loads one.
    for (const std::string& name : names)
        (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void keep_libraries_loaded() {
#if defined(__SANITIZE_ADDRESS__)
    pin_loaded_libraries();
#endif
}

void label(unsigned identifier, unsigned name, const char* text) {
    if (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug")) {
        glObjectLabel(identifier, name, -1, text);
    }
}

GlAtlas::GlAtlas() {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    label(GL_TEXTURE, texture_, "glyph-atlas");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    specify(text::ATLAS_SIZE);
}

bool GlAtlas::grow(std::uint32_t side) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (side > static_cast<std::uint32_t>(std::max(max_side, 0))) return false;
    specify(side);
    return true;
}

void GlAtlas::specify(std::uint32_t side) {
    // GL leaves a new texture's contents undefined; the engine relies on zeros
    // around every image it places.
    const std::vector<std::uint8_t> zeros(std::size_t{side} * side, 0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(side), static_cast<GLsizei>(side), 0,
                 GL_RED, GL_UNSIGNED_BYTE, zeros.data());
}

GlAtlas::~GlAtlas() {
    glDeleteTextures(1, &texture_);
}

void GlAtlas::write(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                    std::span<const std::uint8_t> texels) {
    if (width == 0 || height == 0 || texels.size() < std::size_t{width} * height) return;
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                    static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RED,
                    GL_UNSIGNED_BYTE, texels.data());
}

std::optional<UvRect> EngineSource::icon(ui_core::draw::Icon icon, std::uint32_t side) {
    if (static_cast<std::size_t>(icon) >= text::ICON_COUNT) return std::nullopt;
    const text::IconSource& src = text::icon_source(icon);
    return engine_.icon(src.cache_key, src.svg, side);
}

}  // namespace ui_gpu::gpu::detail

#if defined(__SANITIZE_ADDRESS__)
// The leak check at exit is skipped in a process that has loaded the GL
// driver: there the leak checker's stop-the-world tracer has now and then
// crashed (signal 11, after every test had passed), with the driver's threads
// joined before the check, and the checker then fails the process with no
// leak to show. Processes that draw without the driver are still checked.
// The checker asks this only when it is about to run.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return ui_gpu::gpu::detail::gl_driver_loaded.load() ? 1 : 0;
}
#endif
