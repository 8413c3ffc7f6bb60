// The module editor: Run on a workbook of 1,000,000 stored cells (100,000
// rows x 10 columns) whose main reads one cell and writes one, from the
// frame in which Run is pressed to the next frame, which draws the result
// (the goal is 0.5 s); and one keystroke's frame of the window with the
// editor open over a 5,000-line module (the goal is 4 ms). Also how long a
// runaway main blocks the window.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app.hpp"
#include "app/test_platform.hpp"

namespace {

using sheet_model::Coord;
using sheet_model::value::CellValue;
namespace input = ui_core::input;

app::App million_cell_app() {
    app::App a;
    a.platform = std::make_unique<app::testing::FakePlatform>();
    a.system_clipboard = std::make_unique<app::testing::FakeClipboard>();
    auto& sheet = a.doc().workbook.active();
    for (uint32_t r = 0; r < 100'000; ++r) {
        for (uint32_t c = 0; c < 10; ++c) sheet.set_value(Coord{r, c}, CellValue::number(r + c));
    }
    a.doc().scripts.modules = {{"Module1",
                                "def main():\n"
                                "    x = get_cell(\"C5000\")\n"
                                "    set_cell(\"K1\", x + 1)\n"}};
    a.doc().recalc();
    a.script_panel.emplace();
    return a;
}

// One whole frame of the window, the editor open over the grid.
void window_frame(ui_core::Context& ctx, app::App& a, input::Input in) {
    ctx.begin_frame(std::move(in), 1100.0f, 720.0f);
    a.frame(ctx);
    (void)ctx.end_frame();
}

void BM_RunOnMillionCells(benchmark::State& state) {
    app::App a = million_cell_app();
    ui_core::Context ctx;
    for (auto _ : state) {
        input::Input in;
        in.command = true;
        in.keys.push_back(input::kKeyEnter);  // Cmd+Enter: Run
        window_frame(ctx, a, std::move(in));
        window_frame(ctx, a, {});  // the grid, drawn before the editor, shows the result
    }
    if (a.doc().workbook.active().value({0, 10}) != CellValue::number(5001 + 1)) {
        state.SkipWithError("main did not run");
    }
}
BENCHMARK(BM_RunOnMillionCells)->Unit(benchmark::kMillisecond);

// How long a runaway main holds the window before the interpreter's limits
// end it: an endless loop (the step limit), a huge text (the size limit) and
// endless cell writes (the bound on pending writes).
void BM_RunawayMain(benchmark::State& state, const char* body) {
    app::App a;
    a.platform = std::make_unique<app::testing::FakePlatform>();
    a.system_clipboard = std::make_unique<app::testing::FakeClipboard>();
    a.doc().scripts.modules = {{"Module1", std::string("def main():\n") + body}};
    a.script_panel.emplace();
    for (auto _ : state) a.run_modules();
    if (!a.script_panel->run_error) state.SkipWithError("main did not fail");
}
BENCHMARK_CAPTURE(BM_RunawayMain, endless_loop, "    while True:\n        pass\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayMain, huge_text, "    s = 'x'\n    while True:\n        s = s + s\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunawayMain, endless_writes,
                  "    i = 0\n    while True:\n        set_cell(\"A1\", i)\n        i = i + 1\n")
    ->Unit(benchmark::kMillisecond);

// A module of 5,000 lines like those people write, the caret in its middle;
// each frame types a character, every other one removes it again.
void BM_KeystrokeIn5000Lines(benchmark::State& state) {
    app::App a;
    a.platform = std::make_unique<app::testing::FakePlatform>();
    a.system_clipboard = std::make_unique<app::testing::FakeClipboard>();
    std::string source;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        source += "def total_" + n + "(values):\n";
        source += "    s = 0  # running sum\n";
        source += "    for v in values:\n";
        source += "        s = s + v * " + n + ".5\n";
        source += "    return round(s, 2)\n";
    }
    a.doc().scripts.modules = {{"Module1", source}};
    a.doc().scripts.recompile();
    a.script_panel.emplace();
    a.script_panel->caret = source.find("def total_500(");
    ui_core::Context ctx;
    window_frame(ctx, a, {});
    bool typed = false;
    for (auto _ : state) {
        input::Input in;
        if (typed) {
            in.keys.push_back(input::kKeyBackspace);
        } else {
            in.text = "x";
        }
        typed = !typed;
        window_frame(ctx, a, std::move(in));
    }
}
BENCHMARK(BM_KeystrokeIn5000Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
