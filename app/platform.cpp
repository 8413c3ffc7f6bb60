#include "app/platform.hpp"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace app::platform {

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

// A quit or a close request came while a box was up: the event loop ends
// after this frame, which shows no more dialogs.
bool quitting = false;

std::string level_argument(Level level) {
    return std::to_string(static_cast<int>(level));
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

// Shows the box by the box process while this thread keeps reading the
// window's events: the id of the button chosen (-1 when the box was
// closed), or nothing when no box could be shown or a quit took it away.
std::optional<int> show_box_apart(const std::filesystem::path& program, Level level,
                                  std::string_view title, std::string_view text,
                                  std::span<const SDL_MessageBoxButtonData> buttons) {
    static const Uint32 answered = SDL_RegisterEvents(1);
    if (answered == static_cast<Uint32>(-1)) return std::nullopt;

    std::vector<std::string> argv{program.string(), std::string(kBoxArgument),
                                  level_argument(level), std::string(title), std::string(text)};
    for (const SDL_MessageBoxButtonData& b : buttons) {
        argv.push_back(std::to_string(b.flags));
        argv.push_back(std::to_string(b.buttonid));
        argv.push_back(b.text);
    }
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    Fd out_read(out_pipe[0]);
    Fd out_write(out_pipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    // A group of its own, so that taking the box away also ends the
    // process SDL forks to draw it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out_write.reset();
    if (rc != 0) return std::nullopt;

    // The answer is read on a thread of its own, which wakes this one.
    std::optional<int> chosen;
    std::thread waiter;
    try {
        waiter = std::thread([&] {
            ChildOutput result;
            Fd none;
            drain(out_read, none, result);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                int id = 0;
                if (std::sscanf(result.out.c_str(), "%d", &id) == 1) chosen = id;
            }
            SDL_Event e{};
            e.type = answered;
            SDL_PushEvent(&e);
        });
    } catch (const std::system_error&) {
        ::kill(-pid, SIGTERM);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }

    // Window events, quits and releases that come meanwhile are handed back
    // to the event loop afterwards, in order; typing and clicks are dropped
    // as after any dialog, and so are the raw events, whose contents SDL
    // keeps only while they are queued.
    std::vector<SDL_Event> kept;
    SDL_Event e;
    while (SDL_WaitEvent(&e) == 1 && e.type != answered) {
        const bool close = e.type == SDL_QUIT ||
                           (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
        if (close && !quitting) {
            quitting = true;
            ::kill(-pid, SIGTERM);
        }
        if (!is_dropped_input(e.type) && e.type != SDL_SYSWMEVENT) kept.push_back(e);
    }
    waiter.join();
    for (SDL_Event& k : kept) SDL_PushEvent(&k);
    if (quitting) return std::nullopt;
    return chosen;
}

// Shows a message box with the given buttons; the id of the button chosen,
// -1 when the box was closed, or nothing when no box could be shown (or a
// quit took it away).
std::optional<int> show_box(Level level, std::string_view title, std::string_view text,
                            std::span<const SDL_MessageBoxButtonData> buttons) {
    if (quitting) return std::nullopt;
    std::optional<int> chosen;
    if (box_program() && SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        chosen = show_box_apart(*box_program(), level, title, text, buttons);
    }
    if (!chosen && !quitting) {
        const std::string owned_title(title);
        const std::string owned_text(text);
        const SDL_MessageBoxData data{sdl_level(level) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                      nullptr,
                                      owned_title.c_str(),
                                      owned_text.c_str(),
                                      static_cast<int>(buttons.size()),
                                      buttons.data(),
                                      nullptr};
        int id = -1;
        if (SDL_ShowMessageBox(&data, &id) == 0) chosen = id;
    }
    drop_queued_input();
    return chosen;
}

}  // namespace

DialogResult zenity_open(std::span<const FileFilter> filters) {
    return run_zenity(zenity_args(filters));
}

DialogResult zenity_save(std::span<const FileFilter> filters, std::string_view default_name) {
    std::vector<std::string> args = zenity_args(filters);
    args.insert(args.begin() + 2,
                {"--save", "--confirm-overwrite", "--filename=" + std::string(default_name)});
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

int run_box(std::span<const std::string_view> args) {
    // Ends with the program that started it, taking SDL's drawing process
    // along (its process group is this one's own).
    if (::getpgrp() == ::getpid()) {
        std::signal(SIGTERM, [](int) { ::kill(0, SIGKILL); });
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == 1) return 1;
    }
    if (args.size() < 3 || (args.size() - 3) % 3 != 0) return 1;
    int level = 0;
    if (std::sscanf(std::string(args[0]).c_str(), "%d", &level) != 1 || level < 0 || level > 2) {
        return 1;
    }
    const std::string title(args[1]);
    const std::string text(args[2]);
    std::vector<std::string> labels;
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 3; i < args.size(); i += 3) labels.emplace_back(args[i + 2]);
    for (size_t i = 3, b = 0; i < args.size(); i += 3, ++b) {
        Uint32 flags = 0;
        int id = 0;
        if (std::sscanf(std::string(args[i]).c_str(), "%u", &flags) != 1 ||
            std::sscanf(std::string(args[i + 1]).c_str(), "%d", &id) != 1) {
            return 1;
        }
        buttons.push_back({flags, id, labels[b].c_str()});
    }
    const SDL_MessageBoxData data{sdl_level(static_cast<Level>(level)) |
                                      SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                  nullptr,
                                  title.c_str(),
                                  text.c_str(),
                                  static_cast<int>(buttons.size()),
                                  buttons.data(),
                                  nullptr};
    int chosen = -1;
    if (SDL_ShowMessageBox(&data, &chosen) != 0) return 1;
    std::printf("%d\n", chosen);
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
    static constexpr std::array<SDL_MessageBoxButtonData, 1> kOk{
        {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0,
          "OK"}}};
    // Without a display the message still reaches the user's terminal.
    if (!show_box(level, title, text, kOk)) {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
                     static_cast<int>(text.size()), text.data());
    }
}

bool SystemPlatform::ask(Level level, std::string_view title, std::string_view text,
                         Answers answers) {
    const std::string yes(answers.yes);
    const std::string no(answers.no);
    const Uint32 on_return = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const std::array<SDL_MessageBoxButtonData, 2> buttons{
        {{answers.no_by_default ? 0 : on_return, 1, yes.c_str()},
         {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT | (answers.no_by_default ? on_return : 0), 0,
          no.c_str()}}};
    const auto chosen = show_box(level, title, text, buttons);
    return chosen && *chosen == 1;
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
    if (forced != typed && std::filesystem::exists(forced, ec)) {
        const std::string question = "A file named \u201c" + forced.filename().string() +
                                     "\u201d already exists. Do you want to replace it?";
        if (!platform.ask(Level::Warning, "Ledgra", question))
            return std::optional<std::filesystem::path>();
    }
    return std::optional<std::filesystem::path>(std::move(forced));
}

}  // namespace app::platform
