// Child processes of the updater: programs found on the executable search
// path, given their arguments directly (never through a shell), with standard
// input from the null device. Failures to start are the system's error text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace app::update {

// Asked for by the main thread when a worker's work is no longer wanted
// (Ledgra is quitting); the programs the worker runs with it are killed
// within a tenth of a second.
class Cancel {
  public:
    void request() noexcept { requested_.store(true, std::memory_order_release); }
    [[nodiscard]] bool requested() const noexcept {
        return requested_.load(std::memory_order_acquire);
    }

  private:
    std::atomic<bool> requested_{false};
};

// For runs nobody cancels.
inline const Cancel kNeverCancelled{};

struct Captured {
    bool success = false;  // exited with status 0
    std::string out;       // standard output, at most the limit asked for
    // Standard output went beyond the limit; the program was killed.
    bool truncated = false;
};

// Runs a program and waits for it, capturing its standard output (up to
// `out_limit` bytes) and swallowing its standard error. A cancelled run is
// killed and reported as unsuccessful.
[[nodiscard]] std::expected<Captured, std::string> run_captured(
    std::span<const std::string> argv, std::size_t out_limit,
    const Cancel& cancel = kNeverCancelled);

// How a program whose output was copied into a file ended.
enum class Copied {
    Success,    // exited with status 0, all of its output written
    Failed,     // exited otherwise, or its output could not be written
    TooLarge,   // wrote more than the limit and was killed
    Cancelled,  // killed when the run was cancelled
};

// Runs a program with its standard output copied into `out_fd` (through us,
// so that its size is known as it comes) and its standard error going to
// ours, and waits for it. At most `limit` bytes are written to the file.
[[nodiscard]] std::expected<Copied, std::string> run_into(std::span<const std::string> argv,
                                                          int out_fd, std::uint64_t limit,
                                                          const Cancel& cancel);

// Starts a program in a session of its own, with every standard stream on
// the null device, and does not wait for it: it outlives us.
[[nodiscard]] std::expected<void, std::string> spawn_detached(std::span<const std::string> argv);

}  // namespace app::update
