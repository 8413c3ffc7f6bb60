// The GPU renderer as the window loop drives it.
#include <utility>

#include "ui-gpu/gpu.hpp"
#include "ui-gpu/window.hpp"

namespace ui_gpu::window {
namespace {

// Adapts the GPU renderer to the interface the window loop calls: each override forwards to one
// owned renderer, which keeps the size and measurements itself.
class GpuFrameRenderer final : public FrameRenderer {
  public:
    explicit GpuFrameRenderer(SDL_Window* window) : gpu_(window) {}

    bool render(std::span<const ui_core::draw::DrawCmd> cmds) override { return gpu_.render(cmds); }
    void resize(std::uint32_t width, std::uint32_t height, float scale) override {
        gpu_.resize(width, height, scale);
    }
    [[nodiscard]] std::uint32_t width() const override { return gpu_.width(); }
    [[nodiscard]] std::uint32_t height() const override { return gpu_.height(); }
    // Hands out a reference, not a copy, so the loop's emptying acts on the renderer's own list.
    std::vector<Measured>& metrics() override { return gpu_.metrics(); }
    // Replaces the base's null default, so widgets can measure text within the current frame.
    ui_core::TextMeasure* text_measure() override { return &gpu_.text_measure(); }

  private:
    // Held by value, so it ends with this adapter, which must go before the window does.
    gpu::GpuRenderer gpu_;
};

}  // namespace

std::unique_ptr<FrameRenderer> make_gpu_renderer(SDL_Window* window) {
    return std::make_unique<GpuFrameRenderer>(window);
}

}  // namespace ui_gpu::window
