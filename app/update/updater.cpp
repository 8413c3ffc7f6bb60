/*
 * Runs an update as two detached worker threads, a check and then a download, each reporting once
 * through a one-shot channel that poll empties on the caller's thread. channel_ holds the receiver
 * while a result is awaited, and job_ is shared with the thread so that it can be cancelled and
 * its end seen. staged_ and swap_started_ carry the outcome from poll to the exit path. That path
 * has a fixed order: cancel the worker, take a message left in the channel, then start the swap of
 * what is staged.
 */
#include "app/update/updater.hpp"

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/update/detail.hpp"
#include "sheet-model/stop.hpp"

namespace app::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWorkerVanished = "the update worker ended without a result";

// Nothing joins the detached thread; its end is learned from Job::ended. std::thread throws
// std::system_error when the thread cannot be started.
template <class F>
void run_detached(F work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        sheet_model::stop("failed to spawn thread");
    }
}

}  // namespace

Updater::Workers Updater::Workers::real() {
    return Workers{
        .check = [](Sender<Msg> tx, const Cancel& cancel) { tx.send(check_feed(cancel)); },
        .download =
            [](Sender<Msg> tx, Update update, const Cancel& cancel) {
                tx.send(msg::Installed{download_update(update, cancel)});
            },
    };
}

Updater::Updater() : workers_(Workers::real()) {}

Updater::Updater(Workers workers, SwapTarget target)
    : workers_(std::move(workers)), target_(std::move(target)) {}

// A moved-from updater has nothing staged, so its destruction starts nothing.
Updater::Updater(Updater&& other) noexcept
    : workers_(std::move(other.workers_)),
      target_(std::exchange(other.target_, std::nullopt)),
      wake_(std::move(other.wake_)),
      channel_(std::exchange(other.channel_, std::nullopt)),
      job_(std::move(other.job_)),
      staged_(std::exchange(other.staged_, std::nullopt)),
      status_(std::exchange(other.status_, Status{})),
      swap_started_(std::exchange(other.swap_started_, false)) {}

Updater& Updater::operator=(Updater&& other) noexcept {
    if (this != &other) {
        // The overwritten updater is wound down as in destruction, while target_ is still its own;
        // once the members are replaced, its bundle and job could not be reached. This can block
        // for as long as cancel_worker does.
        cancel_worker();
        take_staged();
        swap_at_exit();
        workers_ = std::move(other.workers_);
        // A moved-from std::optional stays engaged, so std::exchange is what really empties the
        // other side.
        target_ = std::exchange(other.target_, std::nullopt);
        wake_ = std::move(other.wake_);
        channel_ = std::exchange(other.channel_, std::nullopt);
        job_ = std::move(other.job_);
        staged_ = std::exchange(other.staged_, std::nullopt);
        status_ = std::exchange(other.status_, Status{});
        swap_started_ = std::exchange(other.swap_started_, false);
    }
    return *this;
}

Updater::~Updater() {
    // Once the worker has ended, a message it sent is already in the channel for take_staged,
    // which fills staged_ for swap_at_exit.
    cancel_worker();
    take_staged();
    swap_at_exit();
}

// A download that ended before it could be cancelled may have staged its
// bundle with nobody polling any more: it is staged all the same.
void Updater::take_staged() {
    if (!channel_) return;
    auto received = channel_->try_receive();
    channel_.reset();
    // Pending, Closed and messages other than Installed end up as null and are dropped; an
    // Installed holding an error fails the test below.
    auto* m = std::get_if<Msg>(&received);
    auto* installed = m ? std::get_if<msg::Installed>(m) : nullptr;
    if (installed && installed->bundle && !swap_started_) {
        staged_ = std::move(*installed->bundle);
    }
}

bool Updater::cancel_worker(std::chrono::milliseconds limit) {
    if (!job_) return true;
    job_->cancel.request();
    const auto until = std::chrono::steady_clock::now() + limit;
    // The flag is read before the clock, so a worker that has already ended gives true even with a
    // zero limit. One that ends after 12 ms is noticed at the third wake, 15 ms in or slightly
    // later. On timeout job_ is kept, so a later call can wait for the same worker again.
    while (!job_->ended.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    job_.reset();
    return true;
}

// The worker's thread holds its job and marks its end, after the work (and
// whatever the work's own clean-up does) is over.
template <class Work>
void Updater::run_worker(Work work) {
    job_ = std::make_shared<Job>();
    // The thread owns a share of the job, so cancel and ended stay valid even if the updater
    // stopped waiting and is gone.
    run_detached([work = std::move(work), job = job_]() mutable {
        work(job->cancel);
        // Pairs with the acquire load in cancel_worker: whoever sees true also sees what the
        // worker wrote before it.
        job->ended.store(true, std::memory_order_release);
    });
}

bool Updater::busy() const {
    return status_.kind == Status::Kind::Checking || status_.kind == Status::Kind::Downloading;
}

Sender<Msg> Updater::listen() {
    auto [tx, rx] = one_shot<Msg>(wake_);
    channel_.emplace(std::move(rx));
    // tx is a structured binding, which a return statement does not move by itself.
    return std::move(tx);
}

void Updater::check() {
    if (busy() || staged_) return;
    status_ = Status{.kind = Status::Kind::Checking, .message = {}};
    // The worker function is copied into the closure, which holds no reference to the updater, so
    // the updater may be moved while the thread runs.
    run_worker([work = workers_.check, tx = listen()](const Cancel& cancel) mutable {
        work(std::move(tx), cancel);
    });
}

void Updater::start_download(Update update) {
    status_ = Status{.kind = Status::Kind::Downloading, .message = {}};
    run_worker([work = workers_.download, tx = listen(),
                update = std::move(update)](const Cancel& cancel) mutable {
        work(std::move(tx), std::move(update), cancel);
    });
}

void Updater::poll() {
    if (!channel_) return;
    auto received = channel_->try_receive();
    if (std::holds_alternative<channel::Pending>(received)) return;
    // Must come before the visit: start_download puts a new receiver in channel_, and a later
    // reset would drop it.
    channel_.reset();
    if (std::holds_alternative<channel::Closed>(received)) {
        // Left checking, the frame would ask for repaints for the rest of the run.
        log_line(kWorkerVanished);
        status_ = Status{.kind = Status::Kind::Failed, .message = std::string(kWorkerVanished)};
        return;
    }
    std::visit(
        [this](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, msg::UpToDate>) {
                status_ = Status{};
            } else if constexpr (std::is_same_v<M, msg::Failed>) {
                status_ = Status{.kind = Status::Kind::Failed, .message = std::move(m.message)};
            } else if constexpr (std::is_same_v<M, msg::Available>) {
                start_download(std::move(m.update));
            } else {
                // A message type added without its own branch fails to compile here.
                static_assert(std::is_same_v<M, msg::Installed>);
                if (m.bundle) {
                    start_swap(*m.bundle);
                } else {
                    status_ = Status{.kind = Status::Kind::Failed,
                                     .message = std::move(m.bundle.error())};
                }
            }
        },
        std::get<Msg>(std::move(received)));
}

void Updater::start_swap(const fs::path& bundle) {
    status_ = Status{.kind = Status::Kind::Ready, .message = {}};
    if (!swap_started_) {
        const auto started = finish_swap(bundle, target_ ? *target_ : SwapTarget::running());
        if (started) {
            swap_started_ = true;
            log_line("swap helper spawned; the update applies when Ledgra quits");
        } else {
            log_line("could not stage swap: " + started.error());
            status_ = Status{.kind = Status::Kind::Failed, .message = started.error()};
        }
    }
    // Set after a failure too: the path is kept for the retry in swap_at_exit, and check does
    // nothing while it is there.
    staged_ = bundle;
}

// A bundle whose swap cannot be started now never will be: it is removed.
void Updater::swap_at_exit() {
    if (swap_started_ || !staged_) return;
    // Emptied before the attempt, so a second call returns at the guard above whatever the
    // outcome.
    const fs::path bundle = *std::exchange(staged_, std::nullopt);
    if (finish_swap(bundle, target_ ? *target_ : SwapTarget::running())) {
        swap_started_ = true;
    } else {
        discard_staged(bundle);
    }
}

}  // namespace app::update
