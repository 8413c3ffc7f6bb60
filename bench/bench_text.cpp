// Text layout cost of one frame: the renderer asks for the layout of every
// text command of every frame, so a full window of grid cells, headers and
// ribbon labels (1,500 short texts) must stay well inside a frame's budget
// (goal: under 3 ms on one core). The engine keeps finished layouts of recent
// frames, so a steady window costs lookups only; a window of texts it has
// never seen costs shaping each of them (one-line printable ASCII texts
// directly, others through the full layout).
//
// A long text a widget measures (an editor holding 8,000 characters) reports
// the x of every character boundary; goal: under 5 ms on the frame that first
// shows it and on every frame after, with memory that does not grow from
// frame to frame. Zooming through many font sizes must leave the engine's
// memory bounded (the resident-memory growth is reported in MB).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui-core/draw.hpp"
#include "ui-gpu/gpu.hpp"
#include "ui-gpu/gpu/detail.hpp"
#include "ui-gpu/text.hpp"

namespace {

using ui_gpu::text::LayoutSpan;
using ui_gpu::text::MemoryAtlasTexture;
using ui_gpu::text::TextEngine;

struct Item {
    std::string text;
    float size;
    bool bold;
    std::vector<std::string> rich;  // span texts when styled
};

// What one window shows at scale 2: column and row headers, 1,200 cells of
// numbers, dates and words from `first_row` on, ribbon and tab labels, a few
// styled cells.
std::vector<Item> frame_texts(int salt, int first_row = 0) {
    std::vector<Item> items;
    const std::string suffix = salt == 0 ? "" : " " + std::to_string(salt);
    for (int c = 0; c < 30; ++c) {
        std::string name;
        for (int n = c + 1; n > 0; n = (n - 1) / 26)
            name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
        items.push_back({name + suffix, 22, false, {}});
    }
    for (int r = first_row + 1; r <= first_row + 40; ++r)
        items.push_back({std::to_string(r) + suffix, 22, false, {}});
    const char* words[] = {"Revenue", "Q3 forecast", "North", "Widgets", "total", "n/a", "Paid"};
    for (int r = first_row; r < first_row + 40; ++r)
        for (int c = 0; c < 30; ++c) {
            std::string t;
            switch ((r * 7 + c) % 4) {
                case 0:
                    t = std::to_string(r * 1000 + c * 17) + ".50";
                    break;
                case 1:
                    t = "2024-0" + std::to_string(1 + c % 9) + "-1" + std::to_string(r % 10);
                    break;
                case 2:
                    t = words[(r + c) % 7];
                    break;
                default:
                    t = "$" + std::to_string(r * c * 3) + ",000";
                    break;
            }
            items.push_back({t + suffix, 22, (r % 9) == 0, {}});
        }
    const char* labels[] = {"Home",      "Insert",    "Formulas",   "Data",          "View",
                            "Paste",     "Cut",       "Copy",       "Bold",          "Italic",
                            "Underline", "Wrap Text", "Merge",      "General",       "Sheet1",
                            "Sheet2",    "Ready",     "Sum: 1,234", "Average: 12.5", "100%"};
    while (items.size() < 1480)
        for (const char* l : labels) items.push_back({std::string(l) + suffix, 24, false, {}});
    items.resize(1480);
    for (int i = 0; i < 20; ++i)
        items.push_back({"", 22, false, {"Total ", std::to_string(i * 31) + suffix, " units"}});
    return items;
}

void lay_out_frame(TextEngine& engine, const std::vector<Item>& items) {
    std::vector<LayoutSpan> spans;
    for (const Item& item : items) {
        if (item.rich.empty()) {
            auto l = engine.layout_wrapped(item.text, item.size, item.bold, false, std::nullopt,
                                           std::nullopt);
            benchmark::DoNotOptimize(l);
        } else {
            spans.clear();
            bool bold = false;
            for (const auto& s : item.rich) {
                spans.push_back({std::nullopt, s, item.size, bold, false});
                bold = !bold;
            }
            auto l = engine.layout_rich(spans, item.size, std::nullopt);
            benchmark::DoNotOptimize(l);
        }
    }
}

// The steady state: the same window as in the frame before.
void BM_TextFrameWarm(benchmark::State& state) {
    TextEngine engine(std::make_unique<MemoryAtlasTexture>());
    const auto items = frame_texts(0);
    lay_out_frame(engine, items);
    for (auto _ : state) lay_out_frame(engine, items);
    state.counters["texts"] = static_cast<double>(items.size());
}
BENCHMARK(BM_TextFrameWarm)->Unit(benchmark::kMillisecond);

// Scrolling down one row per frame: one row of cells and one row header are
// new, everything else was shown the frame before.
void BM_TextFrameScrolledOneRow(benchmark::State& state) {
    TextEngine engine(std::make_unique<MemoryAtlasTexture>());
    for (int salt = 0; salt <= 8; ++salt) lay_out_frame(engine, frame_texts(salt));
    int first_row = 0;
    lay_out_frame(engine, frame_texts(0, first_row));
    for (auto _ : state) {
        state.PauseTiming();
        const auto items = frame_texts(0, ++first_row);
        state.ResumeTiming();
        lay_out_frame(engine, items);
    }
}
BENCHMARK(BM_TextFrameScrolledOneRow)->Unit(benchmark::kMillisecond);

// Every text new (as after opening a workbook or jumping far), glyphs already
// rasterised: the cost of shaping alone.
void BM_TextFrameAllNewTexts(benchmark::State& state) {
    TextEngine engine(std::make_unique<MemoryAtlasTexture>());
    lay_out_frame(engine, frame_texts(0));
    std::vector<std::vector<Item>> frames;
    for (int salt = 1; salt <= 8; ++salt) frames.push_back(frame_texts(salt));
    for (const auto& f : frames) lay_out_frame(engine, f);  // rasterise the digits
    int salt = 100;
    for (auto _ : state) {
        state.PauseTiming();
        auto items = frame_texts(salt++);
        state.ResumeTiming();
        lay_out_frame(engine, items);
    }
}
BENCHMARK(BM_TextFrameAllNewTexts)->Unit(benchmark::kMillisecond);

// Resident memory in MB, after handing freed memory back to the system.
double resident_mb() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// About 8,000 characters of prose; `salt` makes a text the engine has not seen.
std::string long_text(int salt, bool accented) {
    const char* words[] = {"ledger", "balance", "quarterly", "figures", "were", "revised",
                           "after", "the", "audit", "of", "2024", "accounts,", "and"};
    const char* accented_words[] = {"caf\xC3\xA9", "na\xC3\xAFve", "r\xC3\xA9sum\xC3\xA9"};
    std::string t = std::to_string(salt) + " ";
    for (int i = 0; t.size() < 8000; ++i) {
        t += (accented && i % 5 == 0) ? accented_words[i % 3] : words[i % 13];
        t += ' ';
    }
    return t;
}

// One measured text command holding the long text, as an editor draws it at
// scale 2.
std::vector<ui_core::draw::DrawCmd> measured_text_frame(const std::string& text) {
    ui_core::draw::DrawList l;
    ui_core::draw::TextCmd c;
    c.rect = {0, 0, 800, 20};
    c.text = text;
    c.size = 11;
    c.measure = true;
    c.caret = text.size() / 2;
    l.push(c);
    return l.cmds;
}

// The frame that first shows a long text: shaping, measuring every boundary
// and drawing it.
void BM_MeasureLongTextFirstFrame(benchmark::State& state) {
    const bool accented = state.range(0) != 0;
    TextEngine engine(std::make_unique<MemoryAtlasTexture>());
    ui_gpu::gpu::detail::EngineSource source(engine);
    ui_gpu::gpu::FrameBatches frame;
    ui_gpu::gpu::build_batches(measured_text_frame(long_text(0, accented)), 1600, 40, 2.0f, source,
                               frame);  // glyphs rasterised
    const double before = resident_mb();
    int salt = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const auto cmds = measured_text_frame(long_text(salt++, accented));
        state.ResumeTiming();
        ui_gpu::gpu::build_batches(cmds, 1600, 40, 2.0f, source, frame);
        benchmark::DoNotOptimize(frame.metrics.data());
    }
    state.counters["boundaries"] =
        static_cast<double>(frame.metrics.at(0).second.boundaries.size());
    state.counters["grown_mb"] = resident_mb() - before;
}
BENCHMARK(BM_MeasureLongTextFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The frames after it: the same text again.
void BM_MeasureLongTextLaterFrames(benchmark::State& state) {
    const bool accented = state.range(0) != 0;
    TextEngine engine(std::make_unique<MemoryAtlasTexture>());
    ui_gpu::gpu::detail::EngineSource source(engine);
    ui_gpu::gpu::FrameBatches frame;
    const auto cmds = measured_text_frame(long_text(0, accented));
    ui_gpu::gpu::build_batches(cmds, 1600, 40, 2.0f, source, frame);
    const double before = resident_mb();
    for (auto _ : state) {
        ui_gpu::gpu::build_batches(cmds, 1600, 40, 2.0f, source, frame);
        benchmark::DoNotOptimize(frame.metrics.data());
    }
    state.counters["grown_mb"] = resident_mb() - before;
}
BENCHMARK(BM_MeasureLongTextLaterFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Zooming through 8,000 font sizes (6 to 46 pixels in steps of 1/200), one
// short text laid out and measured at each: the engine's memory after the
// first size and after the last.
void BM_ManyFontSizes(benchmark::State& state) {
    for (auto _ : state) {
        const double before = resident_mb();
        TextEngine engine(std::make_unique<MemoryAtlasTexture>());
        for (int i = 0; i < 8000; ++i) {
            const float size = 6.0f + static_cast<float>(i) / 200.0f;
            auto l = engine.layout_wrapped("Sum: 1,234.50", size, (i % 2) == 1, false,
                                           std::nullopt, std::nullopt);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(engine.measure("Total", size, false, false, std::nullopt));
            if (i == 0) state.counters["first_size_mb"] = resident_mb() - before;
        }
        state.counters["all_sizes_mb"] = resident_mb() - before;
    }
}
BENCHMARK(BM_ManyFontSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
