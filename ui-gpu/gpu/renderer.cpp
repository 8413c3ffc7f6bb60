// The window renderer: a GL context on the SDL window, one core, and the
// drawable size and scale the window last reported.

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <string>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"

namespace ui_gpu::gpu {
namespace {

std::uint32_t clamp_side(std::int64_t side, std::uint32_t max_side) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(side, 1, max_side));
}

}  // namespace

GpuRenderer::GpuRenderer(SDL_Window* window) : window_(window) {
    if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) {
        detail::stop("create surface: the window was not created for OpenGL");
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    context_ = SDL_GL_CreateContext(window);
    if (context_ == nullptr) detail::stop(std::string("request device: ") + SDL_GetError());
    detail::keep_libraries_loaded();
    if (SDL_GL_MakeCurrent(window, context_) != 0) {
        detail::stop(std::string("request device: ") + SDL_GetError());
    }
    if (epoxy_gl_version() < 33) detail::stop("request device: OpenGL 3.3 core is not available");
    // Wait for the display's refresh, as a first-in-first-out present mode
    // would; a driver that refuses simply presents at once.
    SDL_GL_SetSwapInterval(1);

    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    max_texture_dimension_ = static_cast<std::uint32_t>(std::max(max_side, 1));

    int pixels_w = 0, pixels_h = 0, points_w = 0, points_h = 0;
    SDL_GL_GetDrawableSize(window, &pixels_w, &pixels_h);
    SDL_GetWindowSize(window, &points_w, &points_h);
    width_ = clamp_side(pixels_w, max_texture_dimension_);
    height_ = clamp_side(pixels_h, max_texture_dimension_);
    scale_ = points_w > 0 ? static_cast<float>(pixels_w) / static_cast<float>(points_w) : 1.0f;

    core_ = std::make_unique<Core>();
    measure_.emplace(core_->text(), scale_);
}

GpuRenderer::~GpuRenderer() {
    // The core's GL objects belong to this context: release them while it is current.
    SDL_GL_MakeCurrent(window_, context_);
    measure_.reset();
    core_.reset();
    SDL_GL_DeleteContext(context_);
}

bool GpuRenderer::render(std::span<const ui_core::draw::DrawCmd> cmds) {
    if (SDL_GL_MakeCurrent(window_, context_) != 0) return false;
    core_->render_into(0, cmds, width_, height_, scale_);
    SDL_GL_SwapWindow(window_);
    return true;
}

void GpuRenderer::resize(std::uint32_t width, std::uint32_t height, float scale) {
    width_ = clamp_side(width, max_texture_dimension_);
    height_ = clamp_side(height, max_texture_dimension_);
    scale_ = scale;
    if (measure_) measure_->set_scale(scale);
}

}  // namespace ui_gpu::gpu
