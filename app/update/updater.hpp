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
//
// Destroying the updater (Ledgra quits) cancels a running worker and waits,
// a few seconds at most, until it has killed its programs and removed what
// it downloaded: nothing of an unfinished update outlives the program. A
// staged bundle either has its swap script, which removes it and its work
// directory when done, or is removed when the updater is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/update/channel.hpp"
#include "app/update/process.hpp"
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
    // message or drop its sender, and should end soon once its Cancel is
    // requested. Tests replace them.
    struct Workers {
        std::function<void(Sender<Msg>, const Cancel&)> check;
        std::function<void(Sender<Msg>, Update, const Cancel&)> download;
        [[nodiscard]] static Workers real();
    };

    // How long quitting waits for a cancelled worker to clean up.
    static constexpr std::chrono::seconds kCancelWait{10};

    // The real workers, swapping this process's bundle.
    Updater();
    // Other workers, and a swap that replaces another process's bundle.
    Updater(Workers workers, SwapTarget target);
    Updater(Updater&& other) noexcept;
    Updater& operator=(Updater&& other) noexcept;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    // Cancels a running worker and waits for it to end (at most
    // kCancelWait), then starts a staged bundle's swap if that did not
    // happen yet.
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
    // when that fails, the bundle and its work directory are removed. Runs
    // once; the destructor calls it too.
    void swap_at_exit();

    [[nodiscard]] const Status& status() const { return status_; }
    [[nodiscard]] const std::optional<std::filesystem::path>& staged() const { return staged_; }
    [[nodiscard]] bool swap_started() const { return swap_started_; }
    // Checking or downloading.
    [[nodiscard]] bool busy() const;
    // Busy with nothing to wake the event loop: frames must keep coming for
    // the worker's message to be picked up.
    [[nodiscard]] bool wants_repaint() const { return busy() && !wake_; }

    // Cancels the running worker, if any, and waits for it to end, at most
    // `limit`; true when none runs any more. The destructor calls it.
    bool cancel_worker(std::chrono::milliseconds limit = kCancelWait);

  private:
    // The running worker's cancel request and its end, shared with its
    // thread.
    struct Job {
        Cancel cancel;
        std::atomic<bool> ended{false};
    };

    void start_swap(const std::filesystem::path& bundle);
    void take_staged();
    Sender<Msg> listen();
    template <class Work>
    void run_worker(Work work);

    Workers workers_;
    std::optional<SwapTarget> target_;  // none: this process
    Wake wake_;
    std::optional<Receiver<Msg>> channel_;
    std::shared_ptr<Job> job_;  // the worker last started
    std::optional<std::filesystem::path> staged_;
    Status status_;
    bool swap_started_ = false;
};

}  // namespace app::update
