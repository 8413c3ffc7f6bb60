// The ledgra window from launch to its first picture, as a user waits for
// it: the executable is started as from a launcher, and the time runs until
// the window's own pixels show what the first frame draws.
//
// - Blank workbook: the status bar's colour at the bottom of the window.
// - 1,000,000 rows x 10 numbers (written once by the benchmark, removed at
//   its end): that and the ink of the number in A1, i.e. the cells drawn.
//
// The window is found by its _NET_WM_PID and read with XGetImage every
// millisecond. Without DISPLAY the benchmark starts its own Xvfb (1280 x
// 1024 x 24, the screen of the window tests), so GL is Mesa's software
// renderer, as in the figures this is compared with. Each repetition is one
// launch; the median of five is the figure. LEDGRA_BENCH_EXE names another
// executable to measure (an older build, to compare with).
//
// The screenshot mode of the same executable is timed as well, offscreen
// (no display), from its start to its end: the 1,000,000 rows, and the
// 100,000 rows of eight formulas each of the other opening benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/package_file.hpp"
#include "bench/workbooks.hpp"
#include "sheet-model/sheet_model.hpp"

// Last: Xlib's macros (Bool, None, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sheet_model::Coord;
using sheet_model::value::CellValue;

constexpr auto kGiveUp = std::chrono::seconds(120);
// Theme colour 1 of the dark palette: the status bar, drawn by every frame.
constexpr unsigned long kStatusBar = 0x2B2F38;
constexpr int kStatusX = 500;
constexpr int kStatusY = 710;
// Inside A1 on a fresh sheet, clear of its outline.
constexpr int kA1X = 56;
constexpr int kA1Y = 205;
constexpr int kA1W = 56;
constexpr int kA1H = 14;

// Our own virtual X server when there is no display, for the whole run.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        const char* have = std::getenv("DISPLAY");
        if (have && *have) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ != 0 && !number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~VirtualDisplay() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  private:
    pid_t pid_ = 0;
};

int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;  // a window read before it is mapped, or after it is gone
}

// The X connection the pixels are read through.
class Screen {
  public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler(ignore_x_errors);
        if (display_) pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    [[nodiscard]] bool open() const { return display_ != nullptr; }

    // The top-level window of the process, once it has one.
    [[nodiscard]] std::optional<Window> window_of(pid_t pid) const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned k = 0; k < n && !found; ++k) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[k], pid_atom_, 0, 1, False, XA_CARDINAL,
                                   &type, &format, &count, &after, &data) == Success &&
                data != nullptr) {
                if (format == 32 && count == 1 &&
                    static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                    found = children[k];
                }
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // The window's pixels in a rectangle as 0xRRGGBB, or none when it
    // cannot be read (not mapped yet).
    [[nodiscard]] std::optional<std::vector<unsigned long>> pixels(Window w, int x, int y,
                                                                   int width, int height) const {
        XImage* image = XGetImage(display_, w, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        const auto channel = [](unsigned long p, unsigned long mask) {
            if (mask == 0) return 0ul;
            int shift = 0;
            while (((mask >> shift) & 1ul) == 0) ++shift;
            return ((p & mask) >> shift) & 0xFFul;
        };
        std::vector<unsigned long> out;
        out.reserve(static_cast<std::size_t>(width * height));
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                const unsigned long p = XGetPixel(image, i, j);
                out.push_back(channel(p, image->red_mask) << 16 |
                              channel(p, image->green_mask) << 8 | channel(p, image->blue_mask));
            }
        }
        XDestroyImage(image);
        return out;
    }

  private:
    Display* display_;
    Atom pid_atom_ = 0;
};

bool near(unsigned long a, unsigned long b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const long d = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
        if (d < -2 || d > 2) return false;
    }
    return true;
}

// Ink of a number on the white cell: well below white and the light
// gridlines in every channel (anti-aliased digits are grey, not black).
bool ink(unsigned long p) {
    return ((p >> 16) & 0xFF) < 180 && ((p >> 8) & 0xFF) < 180 && (p & 0xFF) < 180;
}

// What the window must show for the launch to count as done.
enum class Until { FirstFrame, CellsDrawn };

bool shows(const Screen& screen, Window w, Until until) {
    const auto bar = screen.pixels(w, kStatusX, kStatusY, 1, 1);
    if (!bar || !near(bar->front(), kStatusBar)) return false;
    if (until == Until::FirstFrame) return true;
    const auto a1 = screen.pixels(w, kA1X, kA1Y, kA1W, kA1H);
    return a1 && std::ranges::any_of(*a1, ink);
}

#ifndef LEDGRA_EXE
#define LEDGRA_EXE "ledgra"
#endif

std::string executable() {
    const char* other = std::getenv("LEDGRA_BENCH_EXE");
    return other && *other ? other : LEDGRA_EXE;
}

// A home of its own for each run (the update log goes there), removed with it.
struct Home {
    fs::path path = fs::temp_directory_path() / ("ledgra-bench-launch-" + std::to_string(getpid()));
    Home() { fs::create_directories(path); }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
};

// Starts the executable with `args` as from a launcher; 0 when it could not
// start. A release feed nobody answers, as in the window tests; without a
// display when `offscreen`.
pid_t spawn(const Home& home, const std::vector<std::string>& args, bool offscreen) {
    std::vector<std::string> env_text = {"HOME=" + home.path.string(),
                                         "LEDGRA_UPDATE_URL=https://127.0.0.1:9/latest.json"};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("HOME=") || v.starts_with("LEDGRA_UPDATE_URL=")) continue;
        if (offscreen && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
        env_text.push_back(v);
    }
    // Without a session bus address the window system's bus client forks a
    // bus launcher and waits for it, which no desktop session does; a bus
    // that is not there is refused at once instead, as in the window tests.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                           (home.path / "no-session-bus").string());
    }
    std::vector<char*> env;
    for (auto& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);
    const std::string exe = executable();
    std::vector<std::string> argv_text = {exe};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// One launch: seconds to the picture, or none when it did not come.
std::optional<double> launch(const Screen& screen, const std::vector<std::string>& args,
                             Until until, std::string& failure) {
    const Home home;
    const auto start = Clock::now();
    pid_t pid = spawn(home, args, false);
    if (pid == 0) {
        failure = "could not start " + executable();
        return std::nullopt;
    }

    std::optional<double> seconds;
    std::optional<Window> w;
    while (Clock::now() - start < kGiveUp) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            failure = "ledgra ended before its first frame";
            break;
        }
        if (!w) w = screen.window_of(pid);
        if (w && shows(screen, *w, until)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!seconds && failure.empty()) {
        failure = w ? "the window never showed its first frame" : "no window appeared";
    }
    if (pid != 0) {
        // SDL turns SIGTERM into a quit event: the window closes normally.
        kill(pid, SIGTERM);
        const auto until_gone = Clock::now() + std::chrono::seconds(20);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > until_gone) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return seconds;
}

// One screenshot run, offscreen: seconds from the start to the end of the
// process, which has written the picture by then.
std::optional<double> screenshot(const fs::path& book, std::string& failure) {
    const Home home;
    const fs::path png = home.path / "shot.png";
    const auto start = Clock::now();
    const pid_t pid = spawn(home, {"--screenshot", png.string(), book.string()}, true);
    if (pid == 0) {
        failure = "could not start " + executable();
        return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(png)) {
        failure = "the screenshot failed";
        return std::nullopt;
    }
    return seconds;
}

const Screen& screen() {
    static const VirtualDisplay display;
    static const Screen s;
    return s;
}

// The 1,000,000 x 10 workbook: eight number columns as the other opening
// benchmarks have them and two more. Written once for the launches and the
// screenshots.
const fs::path& million_rows() {
    static const bench::PackageFile file("launch", [] {
        sheet_model::Workbook wb;
        auto& sheet = wb.sheets[0];
        for (std::uint32_t r = 0; r < 1'000'000; ++r) {
            for (std::uint32_t c = 0; c < 10; ++c) {
                sheet.set_value(Coord{r, c}, CellValue::number((r * 7 + c * 13) % 1000 + 0.5));
            }
        }
        return wb;
    }());
    return file.path;
}

void run(benchmark::State& state, const std::vector<std::string>& args, Until until) {
    const Screen& s = screen();
    if (!s.open()) {
        state.SkipWithError("no X display, and Xvfb could not be started");
        return;
    }
    for (auto _ : state) {
        std::string failure;
        const auto seconds = launch(s, args, until, failure);
        if (!seconds) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

void BM_LaunchToFirstFrameBlank(benchmark::State& state) {
    run(state, {}, Until::FirstFrame);
}
BENCHMARK(BM_LaunchToFirstFrameBlank)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

void BM_LaunchToCellsDrawnMillionRows(benchmark::State& state) {
    run(state, {million_rows().string()}, Until::CellsDrawn);
}
BENCHMARK(BM_LaunchToCellsDrawnMillionRows)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

// `ledgra --screenshot` of a workbook: read, recalculated, its first frame
// laid out, drawn offscreen and written as a picture, to the process's end.
void run_screenshot(benchmark::State& state, const fs::path& book) {
    for (auto _ : state) {
        std::string failure;
        const auto seconds = screenshot(book, failure);
        if (!seconds) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(*seconds);
    }
}

void BM_ScreenshotMillionRows(benchmark::State& state) {
    run_screenshot(state, million_rows());
}
BENCHMARK(BM_ScreenshotMillionRows)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

void BM_Screenshot800kFormulas(benchmark::State& state) {
    // The 100,000 rows of eight formulas each that the opening benchmarks use.
    static const bench::PackageFile book("launch-formulas", bench::prefix_workbook());
    run_screenshot(state, book.path);
}
BENCHMARK(BM_Screenshot800kFormulas)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
