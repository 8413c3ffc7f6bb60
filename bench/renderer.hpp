// The renderer's CPU half without a GPU, for benchmarks of whole frames: the
// text engine measuring for the frame (as the window's renderer does) and
// laying out, in `run`, what the frame drew, handing the measured texts back
// to the context for the next frame.
#pragma once

#include <cstdint>
#include <memory>

#include "ui-core/ui_core.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace bench {

class Renderer {
  public:
    Renderer(float width, float height)
        : width_(width),
          height_(height),
          engine_(std::make_unique<ui_gpu::text::MemoryAtlasTexture>()),
          source_(engine_),
          measure_(engine_, 1.0f) {}
    ui_core::TextMeasure* measure() { return &measure_; }
    void run(ui_core::Context& ctx) {
        ui_gpu::gpu::build_batches(ctx.draw.cmds, static_cast<std::uint32_t>(width_),
                                   static_cast<std::uint32_t>(height_), 1.0f, source_, batches_);
        for (auto& [key, m] : batches_.metrics) ctx.set_text_metrics(key, std::move(m));
    }

  private:
    float width_, height_;
    ui_gpu::text::TextEngine engine_;
    ui_gpu::gpu::detail::EngineSource source_;
    ui_gpu::gpu::EngineTextMeasure measure_;
    ui_gpu::gpu::FrameBatches batches_;
};

}  // namespace bench
