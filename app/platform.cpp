#include "app/platform.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "sheet-model/stop.hpp"
#include "sheet-model/unicode.hpp"

extern char** environ;

namespace app::platform {

namespace unicode = sheet_model::unicode;

namespace {

struct ChildOutput {
    int exit_status = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// An open descriptor, closed when dropped.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Reads both pipes to their ends; reading one at a time could block the
// child on a full other pipe.
void drain(Fd& out_fd, Fd& err_fd, ChildOutput& result) {
    std::array<char, 4096> buf{};
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        std::array<pollfd, 2> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Fd& fd = i == 0 ? out_fd : err_fd;
            const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
}

// Runs a program found on PATH with the given arguments and no standard
// input, and collects what it writes. An error is the errno of a start that
// failed.
std::expected<ChildOutput, int> run_child(const std::vector<std::string>& argv) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
    Fd err_read(err_pipe[0]);
    Fd err_write(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out_write.reset();
    err_write.reset();
    if (rc != 0) return std::unexpected(rc);

    ChildOutput result;
    drain(out_read, err_read, result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

// A glob matching the extension in any letter case: "*.[xX][lL][sS][xX]".
std::string any_case_pattern(std::string_view extension) {
    std::string out = "*.";
    for (char ch : extension) {
        const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!letter) {
            out += ch;
            continue;
        }
        out += '[';
        out += static_cast<char>(ch | 0x20);
        out += static_cast<char>(ch & ~0x20);
        out += ']';
    }
    return out;
}

std::vector<std::string> zenity_args(std::span<const FileFilter> filters) {
    std::vector<std::string> args{"zenity", "--file-selection"};
    for (const auto& f : filters) {
        std::string arg = "--file-filter=" + f.name + " |";
        for (const auto& ext : f.extensions) arg += " " + any_case_pattern(ext);
        args.push_back(std::move(arg));
    }
    return args;
}

DialogResult run_zenity(const std::vector<std::string>& args) {
    auto result = run_child(args);
    if (!result) {
        if (result.error() == ENOENT) {
            return std::unexpected(
                "the file dialog needs the program zenity, which was not found; install the "
                "zenity package");
        }
        return std::unexpected("the file dialog could not start: " +
                               std::error_code(result.error(), std::generic_category()).message());
    }
    std::string& out = result->out;
    // zenity says it cannot open the display with the exit status of a cancel.
    if (result->exit_status == 1 && result->err.find("cannot open display") != std::string::npos)
        return std::unexpected("the file dialog cannot open the display");
    if (result->exit_status == 1) return std::optional<std::filesystem::path>();
    if (result->exit_status != 0) {
        std::string why = result->err;
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        if (why.empty()) why = "zenity exit status " + std::to_string(result->exit_status);
        return std::unexpected("the file dialog failed: " + why);
    }
    if (out.ends_with('\n')) out.pop_back();
    if (out.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(std::filesystem::path(out));
}

Uint32 sdl_level(Level level) {
    switch (level) {
        case Level::Info:
            return SDL_MESSAGEBOX_INFORMATION;
        case Level::Warning:
            return SDL_MESSAGEBOX_WARNING;
        case Level::Error:
            return SDL_MESSAGEBOX_ERROR;
    }
    return SDL_MESSAGEBOX_ERROR;
}

// The box process's program, once set.
std::optional<std::filesystem::path>& box_program() {
    static std::optional<std::filesystem::path> program;
    return program;
}

// A quit came while a box was up: the event loop ends after this frame,
// which shows no more dialogs.
bool quitting = false;

// True for a request to close the window: the close button, or Alt+F4.
bool is_window_close(const SDL_Event& e) {
    return e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE;
}

// A request to close the window waits for the event loop, which asks about
// unsaved work: no box of the frame before shows any more. Also takes the
// window system's events first, so that a close made just now counts.
bool window_close_waiting() {
    SDL_PumpEvents();
    std::array<SDL_Event, 64> waiting{};
    const int n = SDL_PeepEvents(waiting.data(), static_cast<int>(waiting.size()), SDL_PEEKEVENT,
                                 SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    return std::any_of(waiting.begin(), waiting.begin() + std::max(n, 0), is_window_close);
}

// True for the events that `drop_queued_input` drops.
bool is_dropped_input(Uint32 type) {
    switch (type) {
        case SDL_KEYDOWN:
        case SDL_TEXTEDITING:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING_EXT:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEWHEEL:
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_DOLLARGESTURE:
        case SDL_MULTIGESTURE:
            return true;
        default:
            return false;
    }
}

// How a box ended: answered with a button (or closed, id -1), taken away
// (a quit, or its process was killed), or not shown at all.
struct BoxEnd {
    enum class How : std::uint8_t { Answered, TakenAway, NotShown };
    How how = How::NotShown;
    int id = -1;
};

// SDL's own box for a request, shown by the calling thread.
BoxEnd sdl_box(const BoxRequest& request) {
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (const BoxButton& b : request.buttons) buttons.push_back({b.flags, b.id, b.label.c_str()});
    const SDL_MessageBoxData data{sdl_level(request.level) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                  nullptr,
                                  request.title.c_str(),
                                  request.text.c_str(),
                                  static_cast<int>(buttons.size()),
                                  buttons.data(),
                                  nullptr};
    int id = -1;
    if (SDL_ShowMessageBox(&data, &id) != 0) return {};
    return {BoxEnd::How::Answered, id};
}

// How long a box process asked to go may take before it is killed.
constexpr auto kBoxGrace = std::chrono::milliseconds(500);

// Hands the request to the box process on `sock` (its standard input and
// output) and collects its answer until it ends; a byte on `stop` asks it
// to go (SIGTERM to its group, SIGKILL after kBoxGrace). Never blocks on
// the process: its end is watched through a descriptor (or, on a system
// without one, every tenth of a second) without waiting for it, and
// whatever is left of its group is killed before it is reaped.
BoxEnd await_box(pid_t pid, Fd& sock, int stop, std::string_view request) {
    const Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    size_t sent = 0;
    if (request.empty()) ::shutdown(sock.get(), SHUT_WR);
    bool reading = true;
    bool stopping = false;
    std::string answer;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        siginfo_t info{};
        const int watched = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                     WEXITED | WNOHANG | WNOWAIT);
        if (watched != 0 && errno != EINTR) return {};  // reaped elsewhere
        if (watched == 0 && info.si_pid == pid) break;
        int timeout = ended.get() >= 0 ? -1 : 100;
        if (stopping) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                kill_at - std::chrono::steady_clock::now());
            if (left.count() <= 0) ::kill(-pid, SIGKILL);
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 100));
        }
        const short want = static_cast<short>((sent < request.size() ? POLLOUT : 0) |
                                              (reading ? POLLIN : 0));
        std::array<pollfd, 3> fds{{{want != 0 ? sock.get() : -1, want, 0},
                                   {stopping ? -1 : stop, POLLIN, 0},
                                   {ended.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) {
            stopping = true;
            kill_at = std::chrono::steady_clock::now() + kBoxGrace;
            ::kill(-pid, SIGTERM);
        }
        if ((fds[0].revents & POLLOUT) != 0) {
            const ssize_t n = ::send(sock.get(), request.data() + sent, request.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = request.size();
            if (sent == request.size()) ::shutdown(sock.get(), SHUT_WR);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading) {
            std::array<char, 64> buf{};
            const ssize_t n = ::recv(sock.get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) answer.append(buf.data(), static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) reading = false;
        }
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && !reading) sent = request.size();
    }
    // The box process has ended: what it forked to draw the box goes with
    // it, while its group still has its leader's id.
    ::kill(-pid, SIGKILL);
    for (std::array<char, 64> buf{}; reading;) {
        const ssize_t n = ::recv(sock.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        answer.append(buf.data(), static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int id = 0;
    if (stopping || WIFSIGNALED(status)) return {BoxEnd::How::TakenAway, -1};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(answer.c_str(), "%d", &id) == 1)
        return {BoxEnd::How::Answered, id};
    return {};
}

// Shows the box by the box process while this thread keeps reading the
// window's events. This thread never waits for the box process itself: a
// quit has it taken away within kBoxGrace, whatever it does.
BoxEnd show_box_apart(const std::filesystem::path& program, const BoxRequest& request) {
    static const Uint32 answered = SDL_RegisterEvents(1);
    if (answered == static_cast<Uint32>(-1)) return {};

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    Fd ours(pair[0]);
    Fd theirs(pair[1]);
    int stop_pipe[2];
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return {};
    Fd stop_read(stop_pipe[0]);
    Fd stop_write(stop_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
    // A group of its own, so that taking the box away also ends the
    // process SDL forks to draw it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string path = program.string();
    std::string argument(kBoxArgument);
    std::array<char*, 3> args{path.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    theirs.reset();
    if (rc != 0) return {};

    // The box process is watched on a thread of its own, which wakes this one.
    const std::string bytes = encode_box_request(request);
    BoxEnd end;
    std::thread watcher;
    try {
        watcher = std::thread([&] {
            end = await_box(pid, ours, stop_read.get(), bytes);
            SDL_Event e{};
            e.type = answered;
            SDL_PushEvent(&e);
        });
    } catch (const std::system_error&) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return {};
    }

    // Window events, quits and releases that come meanwhile are handed back
    // to the event loop afterwards, in order; typing and clicks are dropped
    // as after any dialog, and so are the raw events, whose contents SDL
    // keeps only while they are queued.
    std::vector<SDL_Event> kept;
    bool stopped = false;
    const auto stop = [&] {
        if (stopped) return;
        stopped = true;
        const char byte = 0;
        while (::write(stop_write.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    };
    SDL_Event e;
    for (;;) {
        if (SDL_WaitEvent(&e) != 1) {
            stop();  // no events any more: nobody could answer the box
            break;
        }
        if (e.type == answered) break;
        if (e.type == SDL_QUIT) quitting = true;
        if (e.type == SDL_QUIT || is_window_close(e)) stop();
        if (!is_dropped_input(e.type) && e.type != SDL_SYSWMEVENT) kept.push_back(e);
    }
    watcher.join();
    for (SDL_Event& k : kept) SDL_PushEvent(&k);
    return end;
}

// Reads a length-prefixed field ("5:hello") at `pos`, advancing it.
std::optional<std::string_view> next_field(std::string_view bytes, size_t& pos) {
    const size_t colon = bytes.find(':', pos);
    if (colon == std::string_view::npos || colon == pos || colon - pos > 12) return std::nullopt;
    size_t length = 0;
    for (size_t i = pos; i < colon; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
        length = length * 10 + static_cast<size_t>(bytes[i] - '0');
    }
    if (length > bytes.size() - colon - 1) return std::nullopt;
    pos = colon + 1 + length;
    return bytes.substr(colon + 1, length);
}

template <class Int>
std::optional<Int> number_field(std::string_view bytes, size_t& pos) {
    const auto field = next_field(bytes, pos);
    if (!field) return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(field->data(), field->data() + field->size(), value);
    if (ec != std::errc() || end != field->data() + field->size()) return std::nullopt;
    return value;
}

void put_field(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

}  // namespace

DialogResult zenity_open(std::span<const FileFilter> filters) {
    return run_zenity(zenity_args(filters));
}

DialogResult zenity_save(std::span<const FileFilter> filters, std::string_view default_name) {
    std::vector<std::string> args = zenity_args(filters);
    // No --confirm-overwrite: its question replaces the file on Return.
    args.insert(args.begin() + 2, {"--save", "--filename=" + std::string(default_name)});
    return run_zenity(args);
}

void drop_queued_input() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_PumpEvents();
    for (const Uint32 type : {SDL_KEYDOWN, SDL_TEXTEDITING, SDL_TEXTINPUT, SDL_TEXTEDITING_EXT,
                              SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL, SDL_FINGERDOWN,
                              SDL_FINGERMOTION, SDL_DOLLARGESTURE, SDL_MULTIGESTURE}) {
        SDL_FlushEvent(type);
    }
}

void show_boxes_apart(std::filesystem::path program) {
    box_program() = std::move(program);
}

std::string encode_box_request(const BoxRequest& request) {
    std::string out;
    put_field(out, std::to_string(static_cast<int>(request.level)));
    put_field(out, request.title);
    put_field(out, request.text);
    for (const BoxButton& b : request.buttons) {
        put_field(out, std::to_string(b.flags));
        put_field(out, std::to_string(b.id));
        put_field(out, b.label);
    }
    return out;
}

std::optional<BoxRequest> decode_box_request(std::string_view bytes) {
    BoxRequest request;
    size_t pos = 0;
    const auto level = number_field<int>(bytes, pos);
    if (!level || *level < 0 || *level > 2) return std::nullopt;
    request.level = static_cast<Level>(*level);
    const auto title = next_field(bytes, pos);
    const auto text = title ? next_field(bytes, pos) : std::nullopt;
    if (!text) return std::nullopt;
    request.title = *title;
    request.text = *text;
    while (pos < bytes.size()) {
        const auto flags = number_field<std::uint32_t>(bytes, pos);
        const auto id = flags ? number_field<int>(bytes, pos) : std::nullopt;
        const auto label = id ? next_field(bytes, pos) : std::nullopt;
        if (!label) return std::nullopt;
        request.buttons.push_back({*flags, *id, std::string(*label)});
    }
    if (request.buttons.empty() || request.buttons.size() > 2) return std::nullopt;
    return request;
}

namespace {

// The columns a character takes in a fixed-width font: none for combining
// marks, format characters (zero-width spaces and joiners, the soft
// hyphen, direction marks) and the vowels and final consonants that join
// a Hangul syllable; two for wide and full-width East Asian characters;
// one for the rest.
int box_columns(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    const auto category = static_cast<UCharCategory>(u_charType(code));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
        category == U_FORMAT_CHAR) {
        return 0;
    }
    const int syllable = u_getIntPropertyValue(code, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (syllable == U_HST_VOWEL_JAMO || syllable == U_HST_TRAILING_JAMO) return 0;
    const int width = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

int box_columns(std::string_view text) {
    int columns = 0;
    for (size_t pos = 0; pos < text.size();)
        columns += box_columns(unicode::next_code_point(text, pos));
    return columns;
}

// The text with NULs and bytes that are not UTF-8 replaced by U+FFFD.
std::string showable(std::string_view text) {
    const std::string valid = unicode::valid_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (const char ch : valid) {
        if (ch == '\0') {
            out += "\uFFFD";
        } else {
            out += ch;
        }
    }
    return out;
}

// Where the line that starts `rest` ends: after the last word (a space
// ends one) that fits the width, or, when not even the first does, after
// as many characters as fit, at least one. Characters of no width after
// the last that fits stay on the line. One pass over the line: a line of
// characters of no width may be long.
size_t line_end(std::string_view rest, int width) {
    size_t taken = 0;
    size_t pos = 0;
    for (int columns = 0;;) {
        if (pos > 0 && (pos == rest.size() || rest[pos] == ' ')) taken = pos;
        if (pos == rest.size()) break;
        size_t next = pos;
        columns += box_columns(unicode::next_code_point(rest, next));
        if (columns > width) break;
        pos = next;
    }
    if (taken > 0) return taken;
    return std::max(pos, unicode::next_boundary(rest, 0));
}

// The line ended by an ellipsis, cut from its end as far as the ellipsis
// needs to fit.
std::string with_ellipsis(std::string_view line, int width) {
    constexpr std::string_view kEllipsis = "\u2026";
    int columns = box_columns(line);
    while (!line.empty() && columns + box_columns(kEllipsis) > width) {
        const size_t last = unicode::prev_boundary(line, line.size());
        size_t pos = last;
        columns -= box_columns(unicode::next_code_point(line, pos));
        line.remove_suffix(line.size() - last);
    }
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return std::string(line) + std::string(kEllipsis);
}

}  // namespace

std::string fit_box_text(std::string_view text, int width, int lines) {
    const std::string shown = showable(text);
    const bool cut_short = shown.size() > kBoxTextBytes;
    const std::string_view fitted =
        std::string_view(shown).substr(0, unicode::floor_boundary(shown, kBoxTextBytes));
    std::string out;
    int made = 0;
    size_t start = 0;
    while (start <= fitted.size()) {
        const size_t end = std::min(fitted.find('\n', start), fitted.size());
        std::string_view rest = fitted.substr(start, end - start);
        // One paragraph: as many words on each line as fit.
        do {
            std::string_view line = rest.substr(0, line_end(rest, width));
            rest.remove_prefix(line.size());
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            const bool more = !rest.empty() || end < fitted.size();
            if ((++made == lines && more) || (cut_short && !more)) {
                out += with_ellipsis(line, width);
                return out;
            }
            out += line;
            if (!rest.empty()) out += '\n';
        } while (!rest.empty());
        if (end == fitted.size()) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::expected<int, ZenityBoxFailure> zenity_box(const BoxRequest& request) {
    const std::vector<BoxButton>& buttons = request.buttons;
    if (buttons.empty() || buttons.size() > 2) sheet_model::stop("a box has one or two buttons");
    const auto flagged = [](const BoxButton& b, Uint32 flag) { return (b.flags & flag) != 0; };
    std::vector<std::string> args{"zenity"};
    // What closing the box, Escape or Cancel answers.
    int closed = -1;
    int ok = buttons[0].id;
    if (buttons.size() == 1) {
        constexpr std::array kinds{"--info", "--warning", "--error"};
        args.emplace_back(kinds.at(static_cast<size_t>(request.level)));
        if (flagged(buttons[0], SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT)) closed = buttons[0].id;
    } else {
        constexpr std::array icons{"dialog-information", "dialog-warning", "dialog-error"};
        args.emplace_back("--question");
        args.emplace_back(std::string("--icon-name=") +
                          icons.at(static_cast<size_t>(request.level)));
    }
    args.push_back("--title=" + request.title);
    args.push_back("--text=" + request.text);
    args.emplace_back("--no-markup");
    args.emplace_back("--no-wrap");
    if (buttons.size() == 1) {
        args.push_back("--ok-label=" + buttons[0].label);
    } else {
        const bool first_cancels = flagged(buttons[0], SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
        const BoxButton& yes = buttons[first_cancels ? 1 : 0];
        const BoxButton& no = buttons[first_cancels ? 0 : 1];
        ok = yes.id;
        closed = no.id;
        args.push_back("--ok-label=" + yes.label);
        args.push_back("--cancel-label=" + no.label);
        if (flagged(no, SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT))
            args.emplace_back("--default-cancel");
    }

    auto result = run_child(args);
    if (!result) {
        return std::unexpected(ZenityBoxFailure{
            false, "zenity could not start: " +
                       std::error_code(result.error(), std::generic_category()).message()});
    }
    std::string& err = result->err;
    // zenity says it cannot open the display with the exit status of a cancel.
    const bool no_display = err.find("cannot open display") != std::string::npos;
    if (result->exit_status == 0) return ok;
    if (result->exit_status == 1 && !no_display) return closed;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    if (err.empty()) {
        err = result->exit_status < 0 ? "zenity did not exit"
                                      : "zenity exit status " + std::to_string(result->exit_status);
    }
    return std::unexpected(ZenityBoxFailure{true, err});
}

namespace {

// The screen size taken when the display cannot be asked.
constexpr SDL_Rect kSomeScreen{0, 0, 1024, 768};

// The screen's usable size in pixels, from the display the box will show on.
SDL_Rect screen_size() {
    SDL_Rect bounds = kSomeScreen;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        if (SDL_GetDisplayUsableBounds(0, &bounds) != 0) bounds = kSomeScreen;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return bounds;
}

// Boxes are drawn as wide and as tall as their lines, off the screen's edge
// when they are long, and the program that draws them takes the text as one
// argument, which has a bound: the text is wrapped to a width that is easy
// to read and fits the screen, and cut to the lines the screen holds. A
// column is taken as 8 pixels and a line as 20, what dialog fonts take at
// the common sizes.
std::string fit_to_screen(std::string_view text, SDL_Rect screen) {
    const int columns = std::clamp((screen.w - 160) / 8, 20, 80);
    const int lines = std::clamp((screen.h - 200) / 20, 5, 40);
    return fit_box_text(text, columns, lines);
}

// Draws the box in this thread with its text fitted to the screen: by
// zenity, like the file dialogs, and by SDL's own box only where zenity
// cannot be started. A zenity that fails is a box not shown, with zenity's
// message on standard error.
BoxEnd draw_box(BoxRequest request) {
    request.text = fit_to_screen(request.text, screen_size());
    const auto chosen = zenity_box(request);
    if (chosen) return {BoxEnd::How::Answered, *chosen};
    if (!chosen.error().started) return sdl_box(request);
    std::fprintf(stderr, "%s\n", chosen.error().why.c_str());
    return {};
}

// Shows a message box with the given buttons, by the box process while
// the window runs and only so, else by this thread.
BoxEnd show_box(const BoxRequest& request) {
    if (quitting) return {BoxEnd::How::TakenAway, -1};
    const bool apart = box_program() && SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (apart && window_close_waiting()) return {BoxEnd::How::TakenAway, -1};
    const BoxEnd end = apart ? show_box_apart(*box_program(), request) : draw_box(request);
    drop_queued_input();
    if (quitting) return {BoxEnd::How::TakenAway, -1};
    return end;
}

// Box texts are UTF-8, and the program that draws the box takes them in
// the locale's encoding: zenity, in the C locale, which a session or a
// service may well run in, refuses any text that is not ASCII as an
// argument, and no box shows. The box process then takes UTF-8 characters,
// keeping the rest of the locale.
void use_utf8_characters() {
    if (std::setlocale(LC_CTYPE, "") != nullptr &&
        std::string_view(nl_langinfo(CODESET)) == "UTF-8") {
        return;
    }
    const char* all = std::getenv("LC_ALL");
    ::setenv(all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace

int run_box() {
    // Ends with the program that started it, taking the program drawing the
    // box along (its process group is this one's own).
    if (::getpgrp() == ::getpid()) {
        std::signal(SIGTERM, [](int) { ::kill(0, SIGKILL); });
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == 1) return 1;
    }
    std::string bytes;
    for (std::array<char, 65536> buf{};;) {
        const ssize_t n = ::read(0, buf.data(), buf.size());
        if (n > 0) {
            bytes.append(buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    auto request = decode_box_request(bytes);
    if (!request) return 1;
    bytes.clear();
    use_utf8_characters();
    const BoxEnd end = draw_box(std::move(*request));
    if (end.how != BoxEnd::How::Answered) return 1;
    std::printf("%d\n", end.id);
    std::fflush(stdout);
    return 0;
}

DialogResult SystemPlatform::open_file(std::span<const FileFilter> filters) {
    // The program is ending: no dialog any more.
    if (quitting) return std::optional<std::filesystem::path>();
    auto result = zenity_open(filters);
    drop_queued_input();
    return result;
}

DialogResult SystemPlatform::save_file(std::span<const FileFilter> filters,
                                       std::string_view default_name) {
    if (quitting) return std::optional<std::filesystem::path>();
    auto result = zenity_save(filters, default_name);
    drop_queued_input();
    return result;
}

void SystemPlatform::message(Level level, std::string_view title, std::string_view text) {
    const BoxRequest request{
        level,
        std::string(title),
        std::string(text),
        {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
          "OK"}}};
    // Without a display the message still reaches the user's terminal, as
    // much of it as a box shows. A box taken away was seen, or is not
    // wanted any more.
    if (show_box(request).how == BoxEnd::How::NotShown) {
        const std::string shown = fit_to_screen(text, kSomeScreen);
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(title.size()), title.data(),
                     shown.c_str());
    }
}

bool SystemPlatform::ask(Level level, std::string_view title, std::string_view text,
                         Answers answers) {
    const Uint32 on_return = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const BoxRequest request{
        level,
        std::string(title),
        std::string(text),
        {{answers.no_by_default ? 0 : on_return, 1, std::string(answers.yes)},
         {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | (answers.no_by_default ? on_return : 0), 0,
          std::string(answers.no)}}};
    const BoxEnd end = show_box(request);
    return end.how == BoxEnd::How::Answered && end.id == 1;
}

std::filesystem::path with_extension(const std::filesystem::path& path,
                                     std::string_view extension) {
    const std::string name = path.filename().string();
    if (name.empty()) return path;
    const size_t dot = name.rfind('.');
    std::string forced;
    if (dot == std::string::npos || dot == 0) {
        forced = name + "." + std::string(extension);
    } else if (std::string_view(name).substr(dot + 1) == extension) {
        return path;
    } else {
        forced = name.substr(0, dot + 1) + std::string(extension);
    }
    return path.parent_path() / forced;
}

DialogResult choose_save_path(Platform& platform, std::span<const FileFilter> filters,
                              std::string_view default_name, std::string_view extension) {
    auto chosen = platform.save_file(filters, default_name);
    if (!chosen || !*chosen) return chosen;
    const std::filesystem::path& typed = **chosen;
    std::filesystem::path forced = with_extension(typed, extension);
    std::error_code ec;
    if (std::filesystem::exists(forced, ec)) {
        const std::string question = "A file named \u201c" + forced.filename().string() +
                                     "\u201d already exists. Do you want to replace it?";
        if (!platform.ask(Level::Warning, "Ledgra", question, kKeepByDefault))
            return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(std::move(forced));
}

}  // namespace app::platform
