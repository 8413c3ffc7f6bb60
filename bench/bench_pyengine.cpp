// Script engine speed against the system's python3 on the same small programs.
// Each program defines run(); the engine benchmark calls it through a fresh
// context, and the python3 benchmark reports the time of the same call
// measured inside python3 with time.perf_counter (so interpreter start-up is
// not counted). The "ratio" counter is engine time / python3 time.
//
// Then the costs a workbook pays per script call (a formula calling a module
// function, a Python cell), and how long runaway scripts run, and how much
// memory they hold, before their error.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "pyengine/host.hpp"
#include "pyengine/interp.hpp"

namespace {

struct Program {
    const char* name;
    const char* source;
};

const Program programs[] = {
    {"fib24",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "def run():\n"
     "    return fib(24)\n"},
    {"sum_loop",
     "def run():\n"
     "    total = 0\n"
     "    for i in range(1000000):\n"
     "        total += i\n"
     "    return total\n"},
    {"string_build",
     "def run():\n"
     "    s = ''\n"
     "    for i in range(100000):\n"
     "        s += str(i % 10)\n"
     "    return len(s)\n"},
    {"list_index",
     "def run():\n"
     "    xs = [0] * 1000\n"
     "    for i in range(1000):\n"
     "        xs[i] = i\n"
     "    total = 0\n"
     "    for k in range(300):\n"
     "        i = 0\n"
     "        while i < 1000:\n"
     "            total += xs[i]\n"
     "            i += 1\n"
     "    return total\n"},
    // Every character of a 20,000-character text read by index, its length
    // asked on every round; characters of one to four bytes.
    {"nonascii_index",
     "def run():\n"
     "    s = 'aé€😀' * 5000\n"
     "    n = 0\n"
     "    i = 0\n"
     "    while i < len(s):\n"
     "        if s[i] == '€':\n"
     "            n += 1\n"
     "        i += 1\n"
     "    return n\n"},
};

// Seconds one call of run() takes in python3 (best of a few), or a negative
// value when python3 is not available.
double python_seconds(const Program& p) {
    static std::map<std::string, double> cache;
    if (auto it = cache.find(p.name); it != cache.end()) return it->second;
    std::string path = std::string("/tmp/ledgra_bench_") + p.name + ".py";
    {
        std::ofstream out(path);
        out << p.source
            << "import time\n"
               "best = 1e9\n"
               "for _ in range(5):\n"
               "    t = time.perf_counter()\n"
               "    run()\n"
               "    best = min(best, time.perf_counter() - t)\n"
               "print(best)\n";
    }
    double seconds = -1.0;
    // The system's own interpreter when there is one, else whatever python3
    // the search path finds.
    std::string python = std::ifstream("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
    std::string cmd = python + " " + path;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1.0;
        pclose(pipe);
    }
    cache[p.name] = seconds;
    return seconds;
}

// The module compiled from source, or nothing once the benchmark is marked
// as failed with the compile error.
std::optional<pyengine::interp::Module> compiled(benchmark::State& state, std::string_view source) {
    auto module = pyengine::interp::Module::compile(source);
    if (!module) {
        state.SkipWithError(module.error().display().c_str());
        return std::nullopt;
    }
    return std::move(*module);
}

void BM_Engine(benchmark::State& state, const Program& p) {
    auto module = compiled(state, p.source);
    if (!module) return;
    double total = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pyengine::interp::Ctx ctx(*module);
        auto r = ctx.call_function("run", {}, 0);
        auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            state.SkipWithError(r.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
        total += std::chrono::duration<double>(t1 - t0).count();
    }
    double py = python_seconds(p);
    if (py > 0 && state.iterations() > 0) {
        state.counters["python3_ms"] = py * 1e3;
        state.counters["ratio"] = total / static_cast<double>(state.iterations()) / py;
    }
}

void BM_Python3(benchmark::State& state, const Program& p) {
    for (auto _ : state) {
        double py = python_seconds(p);
        if (py < 0) {
            state.SkipWithError("python3 not available");
            return;
        }
        state.SetIterationTime(py);
    }
}

// A script that never ends on its own: how long the step budget lets it run
// before the RuntimeError (a formula cell waits this long for its "#PY!").
void BM_RunawayLoop(benchmark::State& state) {
    auto module = compiled(state, "def spin():\n    n = 0\n    while True:\n        n += 1\n");
    if (!module) return;
    for (auto _ : state) {
        pyengine::interp::Ctx ctx(*module);
        auto r = ctx.call_function("spin", {}, 0);
        if (r) {
            state.SkipWithError("the loop ended without an error");
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RunawayLoop)->Unit(benchmark::kMillisecond);

// Bytes the allocator has handed out and not yet taken back, large blocks
// (which it maps on their own) included.
std::size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Runaway scripts during a Run with cell access: the time to their error, and
// the heap the pending writes hold at that moment ("held_MB").
void BM_RunawayCellAccess(benchmark::State& state, const char* body) {
    auto module = compiled(state, std::string("def spin():\n") + body);
    if (!module) return;
    double held = 0.0;
    std::string error;
    for (auto _ : state) {
        std::size_t before = heap_in_use();
        pyengine::host::begin({});
        pyengine::interp::Ctx ctx(*module);
        auto r = ctx.call_function("spin", {}, 0);
        held = static_cast<double>(heap_in_use()) - static_cast<double>(before);
        (void)pyengine::host::end();
        if (r) {
            state.SkipWithError("the loop ended without an error");
            return;
        }
        error = r.error().display();
    }
    state.counters["held_MB"] = held / 1e6;
    state.SetLabel(error);
}
BENCHMARK_CAPTURE(BM_RunawayCellAccess, get_cell_long_address,
                  "    while True:\n        get_cell('Ä' * 1000000)\n")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayCellAccess, set_cell_long_address,
                  "    while True:\n        set_cell('Ä' * 1000000, 0)\n")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_RunawayCellAccess, set_cell_same_cell,
                  "    n = 0\n    while True:\n        set_cell('A1', n)\n        n += 1\n")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What a formula pays to call a small module function: a fresh context and
// one call.
void BM_CallSmallFunction(benchmark::State& state) {
    auto module = compiled(state, "def add(a, b):\n    return a + b\n");
    if (!module) return;
    for (auto _ : state) {
        pyengine::interp::Ctx ctx(*module);
        auto r = ctx.call_function(
            "add", {pyengine::value::PyValue::integer(1), pyengine::value::PyValue::integer(2)}, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CallSmallFunction);

// What a Python cell pays on every recalculation: its line evaluated with its
// references bound.
void BM_EvalPythonCell(benchmark::State& state) {
    auto module = compiled(state, "def add(a, b):\n    return a + b\n");
    if (!module) return;
    for (auto _ : state) {
        auto r = module->eval_line_with("add(a, b) * 2",
                                        {{"a", pyengine::value::PyValue::integer(1)},
                                         {"b", pyengine::value::PyValue::floating(2.5)}});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_EvalPythonCell);

int register_all() {
    for (const auto& p : programs) {
        benchmark::RegisterBenchmark((std::string("pyengine/") + p.name).c_str(), BM_Engine, p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("python3/") + p.name).c_str(), BM_Python3, p)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int registered = register_all();

}  // namespace
