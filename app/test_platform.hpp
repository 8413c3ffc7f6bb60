// Test stand-ins for the desktop services: a platform that records message
// boxes and questions and answers file dialogs from a script, and a stub
// zenity put first on PATH so the real dialog path runs without a display.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/clipboard.hpp"
#include "app/platform.hpp"

namespace app::testing {

class FakePlatform : public platform::Platform {
  public:
    struct Shown {
        platform::Level level;
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
        std::string default_button;  // the one Return presses
    };

    // When set, file dialogs run zenity from PATH; otherwise they take the
    // next scripted answer, and cancel once those run out.
    bool use_zenity = false;
    std::deque<platform::DialogResult> open_answers;
    std::deque<platform::DialogResult> save_answers;
    bool answer = false;  // the answer to every question

    std::vector<Shown> messages;
    std::vector<Shown> questions;
    std::vector<std::string> save_defaults;  // the default name of each save dialog

    platform::DialogResult open_file(std::span<const platform::FileFilter> filters) override {
        if (use_zenity) return platform::zenity_open(filters);
        return next(open_answers);
    }
    platform::DialogResult save_file(std::span<const platform::FileFilter> filters,
                                     std::string_view default_name) override {
        save_defaults.emplace_back(default_name);
        if (use_zenity) return platform::zenity_save(filters, default_name);
        return next(save_answers);
    }
    void message(platform::Level level, std::string_view title, std::string_view text) override {
        messages.push_back({level, std::string(title), std::string(text), {"OK"}, "OK"});
    }
    bool ask(platform::Level level, std::string_view title, std::string_view text,
             platform::Answers answers) override {
        questions.push_back({level,
                             std::string(title),
                             std::string(text),
                             {std::string(answers.yes), std::string(answers.no)},
                             std::string(answers.no_by_default ? answers.no : answers.yes)});
        return answer;
    }

  private:
    static platform::DialogResult next(std::deque<platform::DialogResult>& answers) {
        if (answers.empty()) return std::optional<std::filesystem::path>();
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
};

class FakeClipboard : public clipboard::SystemClipboard {
  public:
    std::optional<std::string> text;
    std::optional<std::string> get_text() override { return text; }
    void set_text(std::string_view t) override { text = std::string(t); }
};

// A file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A directory of its own, removed afterwards.
class TempDir {
  public:
    explicit TempDir(std::string_view tag)
        : path_(std::filesystem::temp_directory_path() /
                ("ledgra-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(serial()++))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// A zenity that records its arguments and answers as told: `ok` (a box's
// OK), `cancel` (also what Escape and the box's close button answer),
// `press_return` (the default button: Cancel given --default-cancel, else
// OK), `choose(path)`, `no_display()` or `fail()`. PATH is restored
// afterwards.
class StubZenity {
  public:
    StubZenity() : dir_("zenity") {
        const auto script = dir_.path() / "zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\0' \"$@\" > \"$here/args\"\n"
                                 "case \"$(cat \"$here/mode\")\" in\n"
                                 "  ok) exit 0 ;;\n"
                                 "  cancel) exit 1 ;;\n"
                                 "  return) for a in \"$@\"; do\n"
                                 "      [ \"$a\" = --default-cancel ] && exit 1\n"
                                 "    done; exit 0 ;;\n"
                                 "  nodisplay) echo 'Gtk-WARNING **: cannot open display: ' >&2;"
                                 " exit 1 ;;\n"
                                 "  fail) echo 'zenity broke' >&2; exit 5 ;;\n"
                                 "  path) cat \"$here/answer\"; exit 0 ;;\n"
                                 "esac\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
        cancel();
    }
    ~StubZenity() { ::setenv("PATH", saved_path_.c_str(), 1); }

    void ok() { write("mode", "ok"); }
    void cancel() { write("mode", "cancel"); }
    void press_return() { write("mode", "return"); }
    void no_display() { write("mode", "nodisplay"); }
    void fail() { write("mode", "fail"); }
    void choose(const std::filesystem::path& p) {
        write("mode", "path");
        write("answer", p.string() + "\n");
    }
    // The arguments of the last run, one per entry.
    [[nodiscard]] std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::ifstream in(dir_.path() / "args", std::ios::binary);
        for (std::string arg; std::getline(in, arg, '\0');) out.push_back(arg);
        return out;
    }

  private:
    void write(const char* name, const std::string& text) {
        std::ofstream(dir_.path() / name) << text;
    }
    TempDir dir_;
    std::string saved_path_;
};

}  // namespace app::testing
