// Text layout cost of one frame: the renderer asks for the layout of every
// text command of every frame, so a full window of grid cells, headers and
// ribbon labels (1,500 short texts) must stay well inside a frame's budget
// (goal: under 3 ms on one core). The engine keeps finished layouts of recent
// frames, so a steady window costs lookups only; a window of texts it has
// never seen costs shaping each of them (one-line printable ASCII texts
// directly, others through the full layout).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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

}  // namespace
