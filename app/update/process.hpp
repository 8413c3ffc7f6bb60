// Child processes of the updater: programs found on the executable search
// path, given their arguments directly (never through a shell), with standard
// input from the null device. Failures to start are the system's error text.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace app::update {

struct Captured {
    bool success = false;  // exited with status 0
    std::string out;       // standard output, at most the limit asked for
    // Standard output went beyond the limit; the program was killed.
    bool truncated = false;
};

// Runs a program and waits for it, capturing its standard output (up to
// `out_limit` bytes) and swallowing its standard error.
[[nodiscard]] std::expected<Captured, std::string> run_captured(std::span<const std::string> argv,
                                                                std::size_t out_limit);

// Runs a program with its standard output going to `out_fd` and its standard
// error to ours, and waits for it; true when it exited with status 0.
[[nodiscard]] std::expected<bool, std::string> run_into(std::span<const std::string> argv,
                                                        int out_fd);

// Starts a program in a session of its own, with every standard stream on
// the null device, and does not wait for it: it outlives us.
[[nodiscard]] std::expected<void, std::string> spawn_detached(std::span<const std::string> argv);

}  // namespace app::update
