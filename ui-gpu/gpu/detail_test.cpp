// Pinning the loaded libraries while other threads load and unload theirs.
// Each case runs in a child process of its own: a walk deadlocked with the
// loader can never be ended from inside the process, and pinning marks the
// process as one that holds a GL driver, which turns its leak check off.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui-gpu/gpu/detail.hpp"

namespace ui_gpu::gpu::detail {
namespace {

namespace fs = std::filesystem;

// How long a child may take before it counts as hung. Each does in well under
// a second what it is given, even sanitized on a busy machine; a deadlock
// never ends.
constexpr unsigned kWatchdogSeconds = 60;

// Copies of the fixture library, one file each. The loader tells libraries
// apart by their files, so every copy is mapped afresh when first opened and
// unmapped again by its last close, the two moments the loader takes the lock
// that a walk of the loaded libraries holds.
class FixtureCopies {
  public:
    explicit FixtureCopies(int count)
        : dir_(fs::temp_directory_path() / ("ledgra-pin-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        for (int i = 0; i < count; ++i) {
            paths_.push_back(dir_ / ("libfixture" + std::to_string(i) + ".so"));
            fs::copy_file(LEDGRA_PIN_FIXTURE, paths_.back(), fs::copy_options::overwrite_existing);
        }
    }
    ~FixtureCopies() { fs::remove_all(dir_); }
    FixtureCopies(const FixtureCopies&) = delete;
    FixtureCopies& operator=(const FixtureCopies&) = delete;

    [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }

  private:
    fs::path dir_;
    std::vector<std::string> paths_;
};

// Runs `body` in a child process and tells how it ended: "exit N" with the
// value it returned, or the signal that ended it. A child still at work when
// the watchdog's alarm goes off ends with "hung".
std::string run_apart(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        ::alarm(kWatchdogSeconds);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return std::string("waitpid: ") + std::strerror(errno);
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        return "hung (still at work after " + std::to_string(kWatchdogSeconds) + " s)";
    }
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

// Opens a copy, checks that its function is there, and returns the handle.
void* open_copy(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    using Fn = int (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, "ledgra_pin_fixture"));
    if (fn == nullptr || fn() != 7) {
        ::dlclose(handle);
        return nullptr;
    }
    return handle;
}

bool mapped(const std::string& path) {
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// A library loaded when the libraries are pinned stays mapped after its last
// close; one loaded only afterwards is unloaded as usual.
TEST(PinLoadedLibraries, KeepsWhatWasLoadedThenMappedAfterItsLastClose) {
    const FixtureCopies copies(2);
    const std::string& before = copies.paths()[0];
    const std::string& after = copies.paths()[1];
    EXPECT_EQ(run_apart([&] {
                  void* early = open_copy(before);
                  if (early == nullptr) return 1;
                  pin_loaded_libraries();
                  ::dlclose(early);
                  void* late = open_copy(after);
                  if (late == nullptr) return 2;
                  ::dlclose(late);
                  if (!mapped(before)) return 3;
                  if (mapped(after)) return 4;
                  return 0;
              }),
              "exit 0");
}

// Pinning walks the loaded libraries while another thread maps and unmaps
// libraries without pause: neither waits for the other for good. The loader
// thread starts once the first walk has, and every copy is mapped afresh.
TEST(PinLoadedLibraries, FinishesWhileAnotherThreadLoadsAndUnloads) {
    const FixtureCopies copies(300);
    EXPECT_EQ(run_apart([&] {
                  std::atomic<bool> loading{true};
                  std::atomic<int> walks{0};
                  std::thread pinner([&] {
                      while (loading.load()) {
                          walks.fetch_add(1);
                          pin_loaded_libraries();
                      }
                  });
                  while (walks.load() == 0) std::this_thread::yield();
                  int failed = 0;
                  for (const std::string& path : copies.paths()) {
                      void* handle = open_copy(path);
                      if (handle == nullptr) ++failed;
                      else ::dlclose(handle);
                  }
                  loading.store(false);
                  pinner.join();
                  return failed == 0 ? 0 : 1;
              }),
              "exit 0");
}

}  // namespace
}  // namespace ui_gpu::gpu::detail
