/*
 * Starts the updater's child processes with `posix_spawnp` and, except for detached ones, follows
 * them to their end. `SpawnSetup` gathers the redirections and attributes, and `Pipe` owns the
 * descriptors through which output comes back. The two waiting runs share one pattern: close our
 * copy of the write end, poll with a short timeout so that a cancel request is noticed, then close
 * the read end and reap the child. One keeps the output in memory, the other passes it on to a
 * descriptor that stays the caller's.
 */
#include "app/update/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace app::update {

namespace {

std::string error_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // Worker threads may block signals, and the application may ignore
        // SIGPIPE; children start with neither.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The open is carried out in the child and lands on exactly this descriptor number; descriptor
    // 0 is opened for reading, others for writing.
    void null_device(int fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }

    // The child's pid, or the system's error text.
    std::expected<pid_t, std::string> spawn(std::span<const std::string> argv) {
        // The pointers borrow from `argv`, which outlives the call. `argv` must not be empty, as
        // its first entry is the program to look up. The cast only satisfies the signature; the
        // strings are not modified.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Applied only now, so that callers can still add to `flags` after construction, as
        // `spawn_detached` does.
        posix_spawnattr_setflags(&attr, static_cast<short>(flags));
        pid_t pid = 0;
        // Returns the error number itself instead of setting `errno`.
        const int err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
        if (err != 0) return std::unexpected(error_text(err));
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int flags = 0;
};

// How often a running program's cancel request is looked at.
constexpr int kCancelPollMillis = 100;

// A short write goes on with the rest. After a failure, part of the data may already have been
// written.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reaps the child, so it may be called only once for each pid. A child ended by a signal has no
// exit status and counts as unsuccessful.
bool wait_success(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Owns both ends; -1 marks an end as closed or never opened, which makes closing twice harmless.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of programs other threads start meanwhile. The
        // copies made by dup2 in the child lose the flag, so its output stays open.
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

}  // namespace

std::expected<Captured, std::string> run_captured(std::span<const std::string> argv,
                                                  std::size_t out_limit, const Cancel& cancel) {
    Pipe out;
    Pipe err;
    if (out.read < 0 || err.read < 0) return std::unexpected(error_text(errno));
    SpawnSetup setup;
    setup.null_device(0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.write, 2);
    const auto pid = setup.spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    // While we hold a write end ourselves, reading would never reach the end of the output.
    out.close_write();
    err.close_write();

    Captured result;
    bool cancelled = false;
    std::array<char, 16384> buf{};
    while (out.read >= 0 || err.read >= 0) {
        if (cancel.requested()) {
            cancelled = true;
            ::kill(*pid, SIGKILL);
            break;
        }
        // `poll` skips entries with a negative descriptor, so a stream already closed simply drops
        // out while the other goes on.
        std::array<pollfd, 2> fds{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
        const int ready = ::poll(fds.data(), fds.size(), kCancelPollMillis);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Nothing arrived within the timeout; go round again to look at `cancel`.
        if (ready == 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            // A hang-up without data also sets `revents`; the read then returns 0 and closes that
            // stream.
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            Pipe& p = k == 0 ? out : err;
            const ssize_t n = ::read(p.read, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                p.close_read();
                continue;
            }
            // Left unread, it could fill its pipe and block the program for good.
            if (k == 1) continue;  // standard error is only drained
            result.out.append(buf.data(), static_cast<std::size_t>(n));
            // Output of exactly `out_limit` bytes is not truncated. With a limit of 10, an
            // eleventh byte cuts the text back to 10 and kills the program.
            if (result.out.size() > out_limit) {
                result.out.resize(out_limit);
                result.truncated = true;
                ::kill(*pid, SIGKILL);
                // Closing both ends the outer loop. If standard error was ready too, its turn
                // reads from -1, fails and changes nothing.
                out.close_read();
                err.close_read();
            }
        }
    }
    out.close_read();
    err.close_read();
    // `wait_success` comes first so that the short-circuit cannot skip reaping a killed child.
    result.success = wait_success(*pid) && !result.truncated && !cancelled;
    return result;
}

std::expected<Copied, std::string> run_into(std::span<const std::string> argv, int out_fd,
                                            std::uint64_t limit, const Cancel& cancel) {
    Pipe out;
    if (out.read < 0) return std::unexpected(error_text(errno));
    SpawnSetup setup;
    setup.null_device(0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write, 1);
    const auto pid = setup.spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    out.close_write();

    Copied how = Copied::Success;
    std::uint64_t written = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        if (cancel.requested()) {
            how = Copied::Cancelled;
            break;
        }
        pollfd fd{out.read, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kCancelPollMillis);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            how = Copied::Failed;
            break;
        }
        if (ready == 0) continue;
        const ssize_t n = ::read(out.read, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            how = Copied::Failed;
            break;
        }
        if (n == 0) break;  // the program closed its output
        const auto size = static_cast<std::size_t>(n);
        // Checked before writing, and an oversized chunk is dropped whole: with a limit of 100 and
        // 90 bytes written, a chunk of 20 leaves the file at 90, while one of 10 still fits.
        if (written + size > limit) {
            how = Copied::TooLarge;
            break;
        }
        if (!write_all(out_fd, buf.data(), size)) {
            how = Copied::Failed;
            break;
        }
        written += size;
    }
    // Must precede the wait, which would otherwise last as long as the program cares to run.
    if (how != Copied::Success) ::kill(*pid, SIGKILL);
    out.close_read();
    const bool exited_well = wait_success(*pid);
    // Only a success is downgraded; a killed program also exits badly, and its real reason must
    // survive.
    if (how == Copied::Success && !exited_well) how = Copied::Failed;
    return how;
}

std::expected<void, std::string> spawn_detached(std::span<const std::string> argv) {
    SpawnSetup setup;
    setup.null_device(0);
    setup.null_device(1);
    setup.null_device(2);
    // Its own session, so that closing the terminal Ledgra ran from does not
    // stop it half-way.
    setup.flags |= POSIX_SPAWN_SETSID;
    const auto pid = setup.spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    return {};
}

}  // namespace app::update
