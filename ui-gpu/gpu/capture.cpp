// Offscreen capture: one frame drawn into a framebuffer object of a
// surfaceless EGL context and read back. Mesa serves surfaceless contexts on
// machines without a GPU or a display server through its software renderer.

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"

namespace ui_gpu::gpu {
namespace detail {
namespace {

std::string egl_error() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "EGL error 0x%04X", static_cast<unsigned>(eglGetError()));
    return buf;
}

// The surfaceless display, initialised once per process and ended as the
// process exits: EGL hands out one display per platform anyway, and keeping
// it saves reloading the driver for every capture. Ending it (while static
// objects are destroyed) joins the threads the driver started for it, so
// that none of them still runs while the process ends.
class SurfacelessDisplay {
  public:
    SurfacelessDisplay() {
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            stop("no suitable GPU adapter found: EGL has no surfaceless platform");
        }
        display_ =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, &major, &minor) != EGL_TRUE) {
            stop("no suitable GPU adapter found: " + egl_error());
        }
        if (!epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context") ||
            !epoxy_has_egl_extension(display_, "EGL_KHR_no_config_context")) {
            stop("no suitable GPU adapter found: no configless surfaceless contexts");
        }
    }
    // A context still current on this thread goes with the display; EGL's
    // own state for the thread is given back too.
    ~SurfacelessDisplay() {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(display_);
        eglReleaseThread();
    }
    SurfacelessDisplay(const SurfacelessDisplay&) = delete;
    SurfacelessDisplay& operator=(const SurfacelessDisplay&) = delete;

    [[nodiscard]] EGLDisplay get() const { return display_; }

  private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
};

EGLDisplay surfaceless_display() {
    static const SurfacelessDisplay display;
    return display.get();
}

}  // namespace

EglSession::EglSession()
    : prev_display_(eglGetCurrentDisplay()),
      prev_context_(eglGetCurrentContext()),
      prev_draw_(eglGetCurrentSurface(EGL_DRAW)),
      prev_read_(eglGetCurrentSurface(EGL_READ)),
      display_(surfaceless_display()) {
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) stop("request device: " + egl_error());
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            3,
                            EGL_CONTEXT_MINOR_VERSION,
                            3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (context_ == EGL_NO_CONTEXT) stop("request device: " + egl_error());
    detail::keep_libraries_loaded();
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
        stop("request device: " + egl_error());
    }
    if (epoxy_gl_version() < 33) stop("request device: OpenGL 3.3 core is not available");
}

void EglSession::make_current() const {
    if (eglGetCurrentContext() == context_) return;
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
        stop("request device: " + egl_error());
    }
}

void EglSession::release() const {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

EglSession::~EglSession() {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    if (prev_context_ != EGL_NO_CONTEXT) {
        eglMakeCurrent(prev_display_, prev_draw_, prev_read_, prev_context_);
    } else {
        // Nothing of EGL is left on this thread: its state goes now, not
        // whenever the thread ends.
        eglReleaseThread();
    }
}

OffscreenTarget::OffscreenTarget(std::uint32_t width, std::uint32_t height) {
    GLint max_side = 0, max_viewport[2] = {};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
    if (width > static_cast<std::uint32_t>(std::min(max_side, max_viewport[0])) ||
        height > static_cast<std::uint32_t>(std::min(max_side, max_viewport[1]))) {
        stop("offscreen: " + std::to_string(width) + "x" + std::to_string(height) +
             " exceeds the GPU's largest texture side " + std::to_string(max_side));
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    label(GL_TEXTURE, texture_, "offscreen");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        stop("offscreen: framebuffer incomplete");
    }
}

OffscreenTarget::~OffscreenTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
}

// The pixels go through a "readback" buffer of rows padded to 256 bytes and
// are repacked top row first (GL's rows run bottom to top).
std::vector<std::uint8_t> read_back(unsigned framebuffer, std::uint32_t width,
                                    std::uint32_t height) {
    const std::size_t padded = padded_row_bytes(width);
    const std::size_t row = std::size_t{width} * 4;
    std::vector<std::uint8_t> readback(padded * height);
    // Drawing errors are fatal, as validation errors of the frame would be.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "GL error 0x%04X while drawing", error);
        stop(buf);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(padded / 4));
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                 GL_UNSIGNED_BYTE, readback.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (glGetError() != GL_NO_ERROR) stop("map readback");

    std::vector<std::uint8_t> pixels;
    pixels.reserve(row * height);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint8_t* src = readback.data() + (height - 1 - r) * padded;
        pixels.insert(pixels.end(), src, src + row);
    }
    return pixels;
}

}  // namespace detail

struct Capturer::State {
    detail::EglSession session;
    Core core;
};

Capturer::Capturer() : state_(std::make_unique<State>()) {}

Capturer::~Capturer() {
    state_->session.make_current();  // the core's objects are the context's
}

void Capturer::release() {
    state_->session.release();
}

std::vector<std::uint8_t> Capturer::capture(std::span<const ui_core::draw::DrawCmd> cmds,
                                            std::uint32_t width, std::uint32_t height,
                                            float scale) {
    if (width == 0 || height == 0) return {};
    state_->session.make_current();
    detail::OffscreenTarget target(width, height);
    state_->core.render_into(target.framebuffer(), cmds, width, height, scale);
    return detail::read_back(target.framebuffer(), width, height);
}

std::vector<MeasuredText> Capturer::measure(std::span<const ui_core::draw::DrawCmd> cmds,
                                           std::uint32_t width, std::uint32_t height,
                                           float scale) {
    if (width == 0 || height == 0) return {};
    state_->session.make_current();  // glyphs go into the atlas texture
    state_->core.measure_only(cmds, width, height, scale);
    return std::exchange(state_->core.metrics, {});
}

text::TextEngine& Capturer::text() {
    return state_->core.text();
}

std::vector<std::uint8_t> capture(std::span<const ui_core::draw::DrawCmd> cmds, std::uint32_t width,
                                  std::uint32_t height, float scale) {
    if (width == 0 || height == 0) return {};
    return Capturer().capture(cmds, width, height, scale);
}

}  // namespace ui_gpu::gpu
