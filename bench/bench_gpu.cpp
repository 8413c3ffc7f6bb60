// GPU renderer costs for a full grid window: 1,500 cell texts and 3,000
// rectangles (cell fills and grid lines) under a few clips, drawn offscreen on
// a surfaceless EGL context (Mesa's software renderer where there is no GPU).
//
//   BM_BuildBatches          CPU time of turning the draw list into vertices
//                            and batches, text layout included, in a steady
//                            state (the same texts as the frame before).
//   BM_BuildBatchesNewTexts  the same when every text is new to the engine.
//   BM_Frame                 a whole frame: batches, upload, draw, and
//                            waiting for the GPU to finish.
//   BM_FrameClipPerCell      the same with each cell's text clipped to its
//                            cell, as the sheet view draws it.
//   BM_Capture               one screenshot from scratch: context, fonts,
//                            atlas, frame and read-back.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ui-core/draw.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace {

using namespace ui_core::draw;
using ui_core::rgba;

constexpr std::uint32_t kCols = 30;
constexpr std::uint32_t kRows = 50;
constexpr float kCellW = 52;
constexpr float kCellH = 16;
constexpr float kHeaderW = 40;
constexpr float kHeaderH = 60;
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 880;

// The grid as the sheet view would draw it: per cell a fill, a grid line and
// its value, numbers right-aligned and labels left-aligned; with `clip_cells`
// each value clipped to its cell.
std::vector<DrawCmd> grid_frame(unsigned variant = 0, bool clip_cells = false) {
    DrawList l;
    l.rect({0, 0, kWidth, kHeaderH}, rgba(0xF0F1F4));
    l.push_clip({kHeaderW, kHeaderH, kCols * kCellW, kRows * kCellH});
    char buf[32];
    for (std::uint32_t r = 0; r < kRows; ++r) {
        for (std::uint32_t c = 0; c < kCols; ++c) {
            const ui_core::Rect cell{kHeaderW + c * kCellW, kHeaderH + r * kCellH, kCellW, kCellH};
            l.rect(cell, (r + c) % 7 == 0 ? rgba(0xFFF2CC) : rgba(0xFFFFFF));
            l.rect({cell.x + cell.w - 1, cell.y, 1, cell.h}, rgba(0xDCDCE0));
            if (clip_cells) l.push_clip(cell);
            if (c % 3 == 0) {
                std::snprintf(buf, sizeof buf, "Item %u", r * kCols + c + variant * 10000);
                l.text(cell, buf, rgba(0x111111), 11, kAlignLeft);
            } else {
                std::snprintf(buf, sizeof buf, "%.2f",
                              (r * 37 + c * 101) % 10000 / 7.0 + variant * 1000);
                l.text(cell, buf, rgba(0x111111), 11, kAlignRight);
            }
            if (clip_cells) l.pop_clip();
        }
    }
    l.pop_clip();
    return l.cmds;
}

void BM_BuildBatches(benchmark::State& state) {
    const auto cmds = grid_frame();
    ui_gpu::text::TextEngine engine(std::make_unique<ui_gpu::text::MemoryAtlasTexture>());
    ui_gpu::gpu::detail::EngineSource source(engine);
    ui_gpu::gpu::FrameBatches frame;
    ui_gpu::gpu::build_batches(cmds, kWidth, kHeight, 1.0f, source, frame);  // fill the atlas
    for (auto _ : state) {
        ui_gpu::gpu::build_batches(cmds, kWidth, kHeight, 1.0f, source, frame);
        benchmark::DoNotOptimize(frame.vertices.data());
    }
    state.counters["vertices"] = static_cast<double>(frame.vertices.size());
    state.counters["batches"] = static_cast<double>(frame.batches.size());
}
BENCHMARK(BM_BuildBatches)->Unit(benchmark::kMillisecond);

// The same with every text new to the engine (as when scrolling to fresh
// cells): shaping and rasterising included.
void BM_BuildBatchesNewTexts(benchmark::State& state) {
    ui_gpu::text::TextEngine engine(std::make_unique<ui_gpu::text::MemoryAtlasTexture>());
    ui_gpu::gpu::detail::EngineSource source(engine);
    ui_gpu::gpu::FrameBatches frame;
    unsigned variant = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const auto cmds = grid_frame(variant++);
        state.ResumeTiming();
        ui_gpu::gpu::build_batches(cmds, kWidth, kHeight, 1.0f, source, frame);
        benchmark::DoNotOptimize(frame.vertices.data());
    }
}
BENCHMARK(BM_BuildBatchesNewTexts)->Unit(benchmark::kMillisecond);

void run_frames(benchmark::State& state, bool clip_cells) {
    const auto cmds = grid_frame(0, clip_cells);
    ui_gpu::gpu::detail::EglSession session;
    ui_gpu::gpu::Core core;
    ui_gpu::gpu::detail::OffscreenTarget target(kWidth, kHeight);
    core.render_into(target.framebuffer(), cmds, kWidth, kHeight, 1.0f);
    glFinish();
    for (auto _ : state) {
        core.render_into(target.framebuffer(), cmds, kWidth, kHeight, 1.0f);
        glFinish();
    }
    state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
}

void BM_Frame(benchmark::State& state) {
    run_frames(state, false);
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameClipPerCell(benchmark::State& state) {
    run_frames(state, true);
}
BENCHMARK(BM_FrameClipPerCell)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Capture(benchmark::State& state) {
    const auto cmds = grid_frame();
    for (auto _ : state) {
        auto pixels = ui_gpu::gpu::capture(cmds, kWidth, kHeight, 1.0f);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
