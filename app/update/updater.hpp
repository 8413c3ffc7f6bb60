// The updater as the application holds it. `check` (once, at start-up)
// starts the check worker; `poll`, called first thing every frame, takes the
// worker's message without waiting, starts the download when a newer release
// is available and, once a bundle is staged, starts the swap script that
// replaces the application after it quits. A staged bundle whose script was
// not started then gets it started when the updater is destroyed.
//
// The updater shows nothing. Its workers wake the event loop through the
// wake function when their message is there; without one, the frame must keep
// frames coming while `wants_repaint` says so. Every step goes to the update
// log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/channel.hpp"
#include "app/update/swap.hpp"
#include "app/update/workers.hpp"

namespace app::update {

struct Status {
    enum class Kind { UpToDate, Checking, Downloading, Ready, Failed };
    Kind kind = Kind::UpToDate;
    std::string message;  // why, when failed
    bool operator==(const Status&) const = default;
};

class Updater {
  public:
    using Wake = std::function<void()>;

    // What the updater runs on its worker threads: each must send one
    // message or drop its sender. Tests replace them.
    struct Workers {
        std::function<void(Sender<Msg>)> check;
        std::function<void(Sender<Msg>, Update)> download;
        [[nodiscard]] static Workers real();
    };

    // The real workers, swapping this process's bundle.
    Updater();
    // Other workers, and a swap that replaces another process's bundle.
    Updater(Workers workers, SwapTarget target);
    Updater(Updater&& other) noexcept;
    Updater& operator=(Updater&& other) noexcept;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    // Starts a staged bundle's swap if that did not happen yet.
    ~Updater();

    // Called by a worker's thread when its message is there: it should make
    // the event loop run a frame. Set it before `check`.
    void set_wake(Wake wake) { wake_ = std::move(wake); }

    // Starts the check worker, unless checking, downloading or staged.
    // A thread that cannot be created stops the program.
    void check();
    // Handles at most one waiting message; never blocks.
    void poll();
    // Starts the download worker; `poll` does when a newer release is there.
    void start_download(Update update);
    // At exit: starts the swap of a staged bundle whose swap was not started;
    // a failure is ignored. Runs once; the destructor calls it too.
    void swap_at_exit();

    [[nodiscard]] const Status& status() const { return status_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& staged() const { return staged_; }
    [[nodiscard]] bool swap_started() const { return swap_started_; }
    // Checking or downloading.
    [[nodiscard]] bool busy() const;
    // Busy with nothing to wake the event loop: frames must keep coming for
    // the worker's message to be picked up.
    [[nodiscard]] bool wants_repaint() const { return busy() && !wake_; }

  private:
    void start_swap(const std::filesystem::path& bundle);
    Sender<Msg> listen();

    Workers workers_;
    std::optional<SwapTarget> target_;  // none: this process
    Wake wake_;
    std::optional<Receiver<Msg>> channel_;
    std::optional<std::filesystem::path> staged_;
    Status status_;
    bool swap_started_ = false;
};

}  // namespace app::update
