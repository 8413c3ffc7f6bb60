// The cost of a frame that handles one key or pointer event in the grid:
// `App::frame` between begin_frame and end_frame, in a 1100 x 720 window
// showing a sheet of 1,000,000 rows (numbers in column A, texts in B, a
// formula every 1,000 rows in C), with the active cell half-way down.
//
//   BM_KeyFrame/<key>     a frame with one key: Down, Command+Down (the
//                         same one-cell step), Shift+Down (extends), Enter
//                         with no editor (moves down), Delete (clears the
//                         active cell, records an undo step and
//                         recalculates).
//   BM_TypeFrame          a frame typing one character into the open editor
//                         (the next one takes it out again).
//   BM_CommitFrame        a frame whose Enter stores the typed text: undo
//                         step, recalculation of the sheet, the move down.
//   BM_CommitGrid         the grid's part of it: storing and moving down.
//   BM_PointerFrame/<p>   a left press on a cell, a frame of a selection drag
//                         (held button, pointer moving), a right press.
//   BM_FarMove            `move_selection` from the first row to the last
//                         and back: the move and the scroll into view, which
//                         find offsets without walking the rows between.
//
// Keys, presses and drags touch only the cells on screen and the cells they
// change; committing an edit recalculates the workbook, which costs what
// recalculation costs.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/grid/show.hpp"
#include "ui-core/ui_core.hpp"

namespace {

using sheet_model::value::CellValue;
namespace input = ui_core::input;

constexpr float kWidth = 1100;
constexpr float kHeight = 720;
constexpr std::uint32_t kRows = 1'000'000;
constexpr std::uint32_t kMiddle = kRows / 2;
// The cells start at (52, 202); columns are 64.01 wide, rows 20 high.
constexpr float kCellX = 52 + 64.01f * 3 + 30;
constexpr float kCellY = 202 + 20 * 8 + 10;

const sheet_model::Workbook& big() {
    static const sheet_model::Workbook book = [] {
        sheet_model::Workbook wb;
        auto& sheet = wb.sheets[0];
        for (std::uint32_t r = 0; r < kRows; ++r) {
            sheet.set_value({r, 0}, CellValue::number(r));
            if (r % 10 == 0) sheet.set_value({r, 1}, CellValue::text("row " + std::to_string(r)));
            if (r % 1000 == 0) {
                sheet.set_value({r, 2}, CellValue::formula("A" + std::to_string(r + 1) + "*2"));
            }
        }
        return wb;
    }();
    return book;
}

struct Fixture {
    std::unique_ptr<app::App> app = std::make_unique<app::App>();
    ui_core::Context ctx;

    Fixture() {
        app->documents[0].workbook = big();
        app->documents[0].recalc();
        auto& g = app->doc().grid;
        g.anchor = g.cursor = {kMiddle, 0};
        g.scroll_to = g.anchor;
        for (int i = 0; i < 3; ++i) frame({});
    }
    void frame(input::Input in) {
        in.held = held;
        ctx.begin_frame(std::move(in), kWidth, kHeight);
        app->frame(ctx);
        benchmark::DoNotOptimize(ctx.end_frame().cmds.data());
    }
    std::vector<std::uint8_t> held;
};

input::Input key(std::uint8_t k, bool shift = false, bool command = false) {
    input::Input in;
    in.keys = {k};
    in.shift = shift;
    in.command = command;
    return in;
}
input::Input typed(const char* text) {
    input::Input in;
    in.text = text;
    return in;
}

// One key per frame, alternating with the key that undoes its move so that
// the active cell stays in the middle of the sheet.
void BM_KeyFrame(benchmark::State& state, std::uint8_t k, std::uint8_t back, bool shift,
                 bool command) {
    Fixture f;
    bool forth = true;
    for (auto _ : state) {
        f.frame(key(forth ? k : back, shift, command));
        forth = !forth;
    }
}
BENCHMARK_CAPTURE(BM_KeyFrame, Down, input::kKeyDown, input::kKeyUp, false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyFrame, CommandDown, input::kKeyDown, input::kKeyUp, false, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyFrame, ShiftDown, input::kKeyDown, input::kKeyUp, true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyFrame, Enter, input::kKeyEnter, input::kKeyUp, false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeyFrame, Delete, input::kKeyDelete, input::kKeyDelete, false, false)
    ->Unit(benchmark::kMicrosecond);

void BM_TypeFrame(benchmark::State& state) {
    Fixture f;
    f.frame(typed("=SUM(A1:A3)+"));
    bool add = true;
    for (auto _ : state) {
        f.frame(add ? typed("x") : key(input::kKeyBackspace));
        add = !add;
    }
}
BENCHMARK(BM_TypeFrame)->Unit(benchmark::kMicrosecond);

void BM_CommitFrame(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.frame(key(input::kKeyUp));
        f.frame(typed("7"));
        state.ResumeTiming();
        f.frame(key(input::kKeyEnter));
    }
}
BENCHMARK(BM_CommitFrame)->Unit(benchmark::kMillisecond);

// The grid's own part of that frame: `grid::show` storing the edit and
// moving down, without the frame's undo step and recalculation.
void BM_CommitGrid(benchmark::State& state) {
    Fixture f;
    auto& g = f.app->doc().grid;
    auto& sheet = f.app->doc().workbook.sheets[0];
    const auto show = [&](input::Input in) {
        f.ctx.begin_frame(std::move(in), kWidth, kHeight);
        app::grid::show(f.ctx, g, sheet);
        benchmark::DoNotOptimize(f.ctx.end_frame().cmds.data());
        g.changed = false;
    };
    for (auto _ : state) {
        state.PauseTiming();
        show(key(input::kKeyUp));
        show(typed("7"));
        state.ResumeTiming();
        show(key(input::kKeyEnter));
    }
}
BENCHMARK(BM_CommitGrid)->Unit(benchmark::kMicrosecond);

// 0: a left press on a cell (its release untimed); 1: a drag frame with
// the left button held; 2: a right press.
void BM_PointerFrame(benchmark::State& state) {
    Fixture f;
    const auto kind = state.range(0);
    input::Input press;
    press.pointer = {kCellX, kCellY};
    press.pressed = {kind == 2 ? input::kButtonRight : input::kButtonLeft};
    input::Input release = press;
    release.pressed.clear();
    release.released = press.pressed;
    if (kind == 1) {
        f.held = press.pressed;
        f.frame(press);
    }
    bool down = true;
    for (auto _ : state) {
        if (kind == 1) {
            input::Input move;
            move.pointer = {kCellX + (down ? 70.0f : 0.0f), kCellY + (down ? 60.0f : 0.0f)};
            f.frame(move);
            down = !down;
            continue;
        }
        f.frame(press);
        state.PauseTiming();
        f.frame(release);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PointerFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_FarMove(benchmark::State& state) {
    Fixture f;
    auto& g = f.app->doc().grid;
    auto& sheet = f.app->doc().workbook.sheets[0];
    g.anchor = g.cursor = {0, 0};
    bool down = true;
    for (auto _ : state) {
        app::grid::move_selection(
            g, sheet, down ? int64_t{app::grid::kLastRow} : -int64_t{app::grid::kLastRow}, 0,
            kWidth, kHeight - 40);
        benchmark::DoNotOptimize(g.scroll_y);
        down = !down;
    }
}
BENCHMARK(BM_FarMove)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
