#include "app/platform.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "app/test_platform.hpp"

namespace app::platform {
namespace {

using app::testing::FakePlatform;
using app::testing::StubZenity;
using app::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::array<FileFilter, 1> kXlsx{FileFilter{"Excel Workbook", {"xlsx"}}};

// "cancel", the chosen path, or "error: " and the message.
std::string shown(const DialogResult& r) {
    if (!r) return "error: " + r.error();
    return *r ? (*r)->string() : "cancel";
}

TEST(WithExtension, ForcesTheExtension) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases{
        {"/d/report.txt", "/d/report.xlsx"},  {"/d/Report.XLSX", "/d/Report.xlsx"},
        {"/d/report", "/d/report.xlsx"},      {"/d/.hidden", "/d/.hidden.xlsx"},
        {"/d/report.xlsx", "/d/report.xlsx"}, {"/d/a.b.c", "/d/a.b.xlsx"},
        {"/d/report.", "/d/report.xlsx"},     {"Budget", "Budget.xlsx"},
        {"/d.x/name", "/d.x/name.xlsx"},
    };
    for (const auto& c : cases) EXPECT_EQ(with_extension(c.in, "xlsx"), fs::path(c.want)) << c.in;
}

TEST(ChooseSavePath, AsksBeforeReplacingAFile) {
    TempDir dir("choose");
    std::ofstream(dir.path() / "taken.xlsx") << "x";
    FakePlatform p;

    p.save_answers = {dir.path() / "fresh"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "fresh.xlsx").string());
    EXPECT_TRUE(p.questions.empty());

    // The completed name is asked about, as is the one chosen (the dialog
    // itself asks nothing).
    p.save_answers = {dir.path() / "taken"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")), "cancel");
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].title, "Ledgra");
    EXPECT_EQ(p.questions[0].text,
              "A file named \u201ctaken.xlsx\u201d already exists. Do you want to replace it?");
    // Replacing the file loses it: Return keeps it.
    EXPECT_EQ(p.questions[0].default_button, "No");

    p.answer = true;
    p.save_answers = {dir.path() / "taken.txt"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "taken.xlsx").string());
    EXPECT_EQ(p.questions.size(), 2u);

    p.save_answers = {dir.path() / "taken.xlsx"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "taken.xlsx").string());
    EXPECT_EQ(p.questions.size(), 3u);
    p.answer = false;
    p.save_answers = {dir.path() / "taken.xlsx"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")), "cancel");
    EXPECT_EQ(p.questions.size(), 4u);

    p.save_answers = {std::unexpected(std::string("no dialog"))};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")), "error: no dialog");
}

TEST(Zenity, OpenAndSaveDialogs) {
    StubZenity zenity;
    EXPECT_EQ(shown(zenity_open(kXlsx)), "cancel");
    EXPECT_EQ(zenity.args(),
              (std::vector<std::string>{"--file-selection",
                                        "--file-filter=Excel Workbook | *.[xX][lL][sS][xX]"}));

    zenity.choose("/tmp/with space/q1 report.xlsx");
    EXPECT_EQ(shown(zenity_open(kXlsx)), fs::path("/tmp/with space/q1 report.xlsx").string());

    const std::array<FileFilter, 2> modules{FileFilter{"Ledgra Modules", {"ledmod"}},
                                            FileFilter{"Python", {"py"}}};
    zenity.choose("/tmp/modules");
    EXPECT_EQ(shown(zenity_save(modules, "modules.ledmod")), fs::path("/tmp/modules").string());
    EXPECT_EQ(zenity.args(),
              (std::vector<std::string>{"--file-selection", "--save", "--filename=modules.ledmod",
                                        "--file-filter=Ledgra Modules | *.[lL][eE][dD][mM][oO][dD]",
                                        "--file-filter=Python | *.[pP][yY]"}));
}

TEST(Zenity, FailuresAreMessagesNotCancels) {
    StubZenity zenity;
    zenity.no_display();
    EXPECT_EQ(shown(zenity_open(kXlsx)), "error: the file dialog cannot open the display");
    zenity.fail();
    EXPECT_EQ(shown(zenity_open(kXlsx)), "error: the file dialog failed: zenity broke");
}

TEST(Zenity, MissingProgram) {
    TempDir empty("nopath");
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const auto result = zenity_save(kXlsx, "Untitled.xlsx");
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the file dialog needs the program zenity, which was not found; install the zenity "
              "package");
}

// Input that queued while a dialog blocked the program is dropped; releases
// stay so that nothing is left held.
TEST(QueuedInput, DroppedAfterADialog) {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    const std::vector<Uint32> pushed{SDL_KEYDOWN,     SDL_TEXTINPUT,  SDL_MOUSEBUTTONDOWN,
                                     SDL_MOUSEMOTION, SDL_MOUSEWHEEL, SDL_MOUSEBUTTONUP,
                                     SDL_KEYUP,       SDL_WINDOWEVENT};
    for (const Uint32 type : pushed) {
        SDL_Event e{};
        e.type = type;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    drop_queued_input();
    std::vector<Uint32> left;
    for (SDL_Event e; SDL_PollEvent(&e);) {
        // The video system may queue events of its own; only ours count.
        if (std::find(pushed.begin(), pushed.end(), e.type) != pushed.end()) left.push_back(e.type);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(left, (std::vector<Uint32>{SDL_MOUSEBUTTONUP, SDL_KEYUP, SDL_WINDOWEVENT}));
}

// A request comes back from its bytes as it went, whatever its texts hold;
// bytes that are not a whole request are refused.
TEST(BoxRequest, EncodedAndDecoded) {
    const BoxRequest requests[] = {
        {Level::Error, "Ledgra", "Could not open file:\n\u201cx.xlsx\u201d does not exist",
         {{3, 0, "OK"}}},
        {Level::Warning, "", "", {{1, 1, "Replace"}, {2, 0, "Cancel"}}},
        {Level::Info, "12:ab", std::string("a\0b:5:", 6) + std::string(300 * 1024, 'x'),
         {{0, 7, ""}}},
    };
    for (const BoxRequest& r : requests) {
        const std::string bytes = encode_box_request(r);
        EXPECT_EQ(decode_box_request(bytes), r) << r.title;
        for (size_t cut : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
            EXPECT_FALSE(decode_box_request(std::string_view(bytes).substr(0, cut)))
                << r.title << " cut at " << cut;
        }
    }
    // A box has one button or two.
    for (std::string_view bad : {"3:0", "1:3", "1:x", "1:0" "0:" "0:" "1:5",
                                 "1:0" "0:" "0:" "1:1" "1:x" "2:OK", "01:0" "0:" "0:" "x",
                                 "1:0" "0:" "0:",
                                 "1:0" "0:" "0:" "1:0" "1:0" "1:a" "1:0" "1:1" "1:b" "1:0" "1:2"
                                 "1:c"}) {
        EXPECT_FALSE(decode_box_request(bad)) << bad;
    }
    EXPECT_TRUE(decode_box_request("1:0" "0:" "0:" "1:0" "1:0" "0:"));
}

// Wrapped at spaces to the width, long words cut between characters, line
// breaks kept, and past the last line an ellipsis.
TEST(FitBoxText, WrapsToTheWidthAndCutsToTheLines) {
    struct Case {
        std::string text;
        int width, lines;
        std::string want;
    };
    const Case cases[] = {
        {"short", 10, 3, "short"},
        {"", 10, 3, ""},
        {"one two three four", 9, 5, "one two\nthree\nfour"},
        {"one two three four", 7, 5, "one two\nthree\nfour"},
        {"exactlyten and", 10, 5, "exactlyten\nand"},
        {"abcdefghijklmnopqrstuvwxyz", 10, 5, "abcdefghij\nklmnopqrst\nuvwxyz"},
        {"\u00C5\u00C5\u00C5\u00C5\u00C5", 2, 5, "\u00C5\u00C5\n\u00C5\u00C5\n\u00C5"},
        {"first\nsecond line here\n\nlast", 8, 9, "first\nsecond\nline\nhere\n\nlast"},
        {"a\n", 5, 3, "a\n"},
        {"  indented", 20, 2, "  indented"},
        {"one two three four five", 9, 2, "one two\nthree\u2026"},
        {"one two three four five", 5, 2, "one\ntwo\u2026"},
        {"l1\nl2\nl3\nl4", 5, 2, "l1\nl2\u2026"},
        {"abcdefghij more", 10, 1, "abcdefghi\u2026"},
        {std::string(300 * 1024, 'x'), 80, 3,
         std::string(80, 'x') + "\n" + std::string(80, 'x') + "\n" + std::string(79, 'x') +
             "\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_box_text(c.text, c.width, c.lines), c.want)
            << c.text.substr(0, 30) << " at " << c.width << " x " << c.lines;
    }
}

// Columns as a fixed-width font shows them: combining marks, zero-width
// spaces and joiners and the jamo that join a Hangul syllable take none and
// stay with the character before them; wide East Asian characters take
// two. A NUL and bytes that are not UTF-8 show as U+FFFD instead of ending
// the text or breaking it.
TEST(FitBoxText, CountsTheColumnsCharactersShowIn) {
    const std::string e_acute = "e\u0301";  // e and a combining acute accent
    const std::string gak = "\u1100\u1161\u11A8";  // one Hangul syllable in jamo
    struct Case {
        std::string text;
        int width, lines;
        std::string want;
    };
    const Case cases[] = {
        {"cafe\u0301 cre\u0300me", 10, 3, "cafe\u0301 cre\u0300me"},
        {e_acute + e_acute + e_acute + e_acute + e_acute, 4, 3,
         e_acute + e_acute + e_acute + e_acute + "\n" + e_acute},
        {"a\u200Bb\u200Dc\u2060d e", 4, 3, "a\u200Bb\u200Dc\u2060d\ne"},
        {"q\u20DDq\u20DD", 1, 3, "q\u20DD\nq\u20DD"},  // an enclosing circle
        {gak + gak + gak, 4, 3, gak + gak + "\n" + gak},
        {"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8", 6, 5,
         "\u65E5\u672C\u8A9E\n\u306E\u30C6\u30AD\n\u30B9\u30C8"},
        {"\u65E5\u672C\u8A9E", 5, 5, "\u65E5\u672C\n\u8A9E"},
        {"\uFF21\uFF22 AB", 5, 5, "\uFF21\uFF22\nAB"},  // full-width letters
        {"\u65E5", 1, 5, "\u65E5"},  // wider than the line: still one per line
        {e_acute + e_acute + e_acute + e_acute + " more", 4, 1,
         e_acute + e_acute + e_acute + "\u2026"},
        {"\u65E5\u672C\u8A9E more", 4, 1, "\u65E5\u2026"},
        {std::string("name\0with a NUL", 15), 80, 3, "name\uFFFDwith a NUL"},
        {std::string("\0\0", 2), 1, 3, "\uFFFD\n\uFFFD"},
        {"bad \xFF\xFE bytes", 80, 3, "bad \uFFFD\uFFFD bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_box_text(c.text, c.width, c.lines), c.want)
            << c.text.substr(0, 30) << " at " << c.width << " x " << c.lines;
    }
}

// Characters of no width put no bound on a line's bytes: only the text's
// first kBoxTextBytes are fitted, and a text cut there ends in an ellipsis
// however few lines it made.
TEST(FitBoxText, ReadsABoundedPartOfTheText) {
    std::string marks;
    for (int i = 0; i < 100'000; ++i) marks += "\u0301";
    const std::string fitted = fit_box_text("a" + marks + " b", 80, 40);
    // "a" and as many whole two-byte marks as the bound holds.
    std::string want = "a";
    for (size_t i = 0; i < (kBoxTextBytes - 1) / 2; ++i) want += "\u0301";
    EXPECT_EQ(fitted, want + "\u2026");

    const std::string xs(kBoxTextBytes, 'x');
    EXPECT_FALSE(fit_box_text(xs, 80, 900).ends_with("\u2026"));
    const std::string cut = fit_box_text(xs + " more", 80, 900);
    EXPECT_TRUE(cut.ends_with("\n" + std::string(kBoxTextBytes % 80, 'x') + "\u2026"))
        << cut.substr(cut.size() - 100);
}

// The box as zenity draws it: one button gives a message box of the level,
// two a question whose Cancel is the Escape button. OK answers the button
// it stands for, Cancel, Escape and closing the box the Escape button (-1
// without one); the text is one argument, however it starts.
TEST(ZenityBox, ArgumentsAndAnswers) {
    constexpr Uint32 kReturn = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    constexpr Uint32 kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    struct Case {
        BoxRequest request;
        std::vector<std::string> args;
        int on_ok, on_cancel;
    };
    const Case cases[] = {
        {{Level::Error, "Ledgra", "Could not open file:\n\u201cx.xlsx\u201d does not exist",
          {{kReturn | kEscape, 0, "OK"}}},
         {"--error", "--title=Ledgra",
          "--text=Could not open file:\n\u201cx.xlsx\u201d does not exist", "--no-markup",
          "--no-wrap", "--ok-label=OK"},
         0, 0},
        {{Level::Info, "", "-v <b>&amp;</b>", {{kReturn, 4, "Go"}}},
         {"--info", "--title=", "--text=-v <b>&amp;</b>", "--no-markup", "--no-wrap",
          "--ok-label=Go"},
         4, -1},
        {{Level::Warning, "Unsaved changes", "Discard them?",
          {{kReturn, 1, "Yes"}, {kEscape, 0, "No"}}},
         {"--question", "--icon-name=dialog-warning", "--title=Unsaved changes",
          "--text=Discard them?", "--no-markup", "--no-wrap", "--ok-label=Yes",
          "--cancel-label=No"},
         1, 0},
        {{Level::Warning, "Ledgra", "Replace it?",
          {{0, 1, "Replace"}, {kEscape | kReturn, 0, "Cancel"}}},
         {"--question", "--icon-name=dialog-warning", "--title=Ledgra", "--text=Replace it?",
          "--no-markup", "--no-wrap", "--ok-label=Replace", "--cancel-label=Cancel",
          "--default-cancel"},
         1, 0},
        {{Level::Info, "t", "Keep?", {{kEscape, 5, "Drop"}, {kReturn, 6, "Keep"}}},
         {"--question", "--icon-name=dialog-information", "--title=t", "--text=Keep?",
          "--no-markup", "--no-wrap", "--ok-label=Keep", "--cancel-label=Drop"},
         6, 5},
    };
    StubZenity zenity;
    for (const Case& c : cases) {
        zenity.ok();
        EXPECT_EQ(zenity_box(c.request), c.on_ok) << c.request.text;
        EXPECT_EQ(zenity.args(), c.args);
        zenity.cancel();
        EXPECT_EQ(zenity_box(c.request), c.on_cancel) << c.request.text;
    }
}

// A zenity that cannot draw the box says why; one that is not there could
// not be started, which is when SDL's own box stands in.
TEST(ZenityBox, Failures) {
    const BoxRequest request{Level::Error, "Ledgra", "Broken", {{3, 0, "OK"}}};
    const auto failure = [&] {
        const auto answer = zenity_box(request);
        if (answer) return "answered " + std::to_string(*answer);
        return std::string(answer.error().started ? "failed: " : "not started: ") +
               answer.error().why;
    };
    {
        StubZenity zenity;
        zenity.no_display();
        EXPECT_EQ(failure(), "failed: Gtk-WARNING **: cannot open display:");
        zenity.fail();
        EXPECT_EQ(failure(), "failed: zenity broke");
    }
    TempDir empty("nopath");
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const std::string missing = failure();
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(missing, "not started: zenity could not start: No such file or directory");
}

// Without the window's box process the boxes are drawn in this thread, by
// zenity too, with their text fitted; where zenity is missing SDL's own box
// stands in, and where that cannot show either (no display here) the
// message goes to standard error.
TEST(ZenityBox, BoxesOfThisThread) {
    // The screen is SDL's stand-in display: no window shows.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    SystemPlatform platform;
    {
        StubZenity zenity;
        zenity.ok();
        EXPECT_TRUE(platform.ask(Level::Warning, "Ledgra", "Replace it?",
                                 {"Replace", "Cancel", true}));
        EXPECT_EQ(zenity.args().at(0), "--question");
        platform.message(Level::Error, "Ledgra", std::string("a\0b ", 4) + std::string(200, 'x'));
        const auto args = zenity.args();
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(args[2], "--text=a\uFFFDb\n" + std::string(80, 'x') + "\n" +
                               std::string(80, 'x') + "\n" + std::string(40, 'x'));
        zenity.cancel();
        EXPECT_FALSE(platform.ask(Level::Warning, "Ledgra", "Replace it?", {}));
    }
    // Without zenity, SDL's box is tried; with no display it cannot show.
    TempDir empty("nopath");
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("PATH", empty.path().c_str(), 1);
    ::testing::internal::CaptureStderr();
    platform.message(Level::Error, "Ledgra", "No zenity here");
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    EXPECT_EQ(err, "Ledgra: No zenity here\n");
}

// A stand-in for the box process: keeps the request it was handed and
// answers as told, or ignores SIGTERM and never answers.
class FakeBoxProgram {
  public:
    FakeBoxProgram() : dir_("box") {
        std::ofstream(program()) << "#!/bin/sh\n"
                                    "here=$(dirname \"$0\")\n"
                                    "trap '' TERM\n"
                                    "echo $$ > \"$here/pid\"\n"
                                    "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                                    "cat > \"$here/request\"\n"
                                    "case \"$(cat \"$here/mode\")\" in\n"
                                    "  stuck) sleep 600 & echo $! > \"$here/child\";"
                                    " while :; do wait; done ;;\n"
                                    "  *) cat \"$here/mode\" ;;\n"
                                    "esac\n";
        fs::permissions(program(), fs::perms::owner_all);
        answer("1");
    }
    [[nodiscard]] fs::path program() const { return dir_.path() / "box"; }
    void answer(std::string_view id) { std::ofstream(dir_.path() / "mode") << id; }
    void stuck() { std::ofstream(dir_.path() / "mode") << "stuck"; }
    [[nodiscard]] std::string read(const char* name) const {
        std::ifstream in(dir_.path() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] pid_t pid(const char* name) const { return std::atoi(read(name).c_str()); }

  private:
    TempDir dir_;
};

// True while the process runs (it is there and not a zombie).
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// SDL's events without a display, for the event loop a box keeps reading.
class BoxApart : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        show_boxes_apart(box.program());
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    FakeBoxProgram box;
};

// The request reaches the box process on its standard input, however long
// its text (a command-line argument holds at most 128 KiB), and the button
// it names is the answer.
TEST_F(BoxApart, TheRequestGoesThroughAPipeAndTheAnswerComesBack) {
    const std::string text = "Could not open file:\n" + std::string(300 * 1024, 'x');
    SystemPlatform platform;
    EXPECT_TRUE(platform.ask(Level::Warning, "Ledgra", text, {"Replace", "Cancel", true}));
    EXPECT_EQ(box.read("args"), std::string(kBoxArgument) + "\n");
    const auto request = decode_box_request(box.read("request"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->level, Level::Warning);
    EXPECT_EQ(request->title, "Ledgra");
    EXPECT_EQ(request->text, text);
    ASSERT_EQ(request->buttons.size(), 2u);
    EXPECT_EQ(request->buttons[0].label, "Replace");
    EXPECT_EQ(request->buttons[1].label, "Cancel");
    box.answer("0");
    EXPECT_FALSE(platform.ask(Level::Warning, "Ledgra", "Replace it?", {}));
}

// A box process that ends without an answer is a box not shown: the
// message goes to standard error (a screen's worth of it), and no box is
// shown in this thread instead.
TEST_F(BoxApart, ABoxProcessThatGivesNoAnswerIsABoxNotShown) {
    box.answer("");
    SystemPlatform platform;
    ::testing::internal::CaptureStderr();
    platform.message(Level::Error, "Ledgra", "broken " + std::string(300 * 1024, 'x'));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("Ledgra: broken\nxxxx")) << err.substr(0, 40);
    EXPECT_TRUE(err.ends_with("x\u2026\n")) << err.size();
    EXPECT_LT(err.size(), 4000u);
    EXPECT_FALSE(platform.ask(Level::Warning, "Ledgra", "Go on?", {}));
}

// A question whose Yes loses work reaches the box process with Return and
// Escape on No, the flags SDL's own box goes by; zenity then gets
// --default-cancel, so that Return answers No there too, as Escape and the
// close button do. A plain question keeps Return on Yes.
TEST_F(BoxApart, ReturnKeepsWorkInQuestionsWhoseYesLosesIt) {
    constexpr Uint32 kReturn = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    constexpr Uint32 kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    struct Case {
        const char* name;
        Answers answers;
        std::vector<BoxButton> buttons;
        bool default_cancel;
        int on_return;
    };
    const Case cases[] = {
        {"keeps by default", kKeepByDefault, {{0, 1, "Yes"}, {kReturn | kEscape, 0, "No"}}, true,
         0},
        {"plain", {}, {{kReturn, 1, "Yes"}, {kEscape, 0, "No"}}, false, 1},
    };
    SystemPlatform platform;
    for (const Case& c : cases) {
        box.answer("0");
        EXPECT_FALSE(platform.ask(Level::Warning, "Unsaved changes",
                                  "You have unsaved changes. Discard them and quit?", c.answers))
            << c.name;
        const auto request = decode_box_request(box.read("request"));
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->buttons, c.buttons) << c.name;

        StubZenity zenity;
        zenity.press_return();
        EXPECT_EQ(zenity_box(*request), c.on_return) << c.name;
        const auto args = zenity.args();
        EXPECT_EQ(std::ranges::count(args, "--default-cancel"), c.default_cancel ? 1 : 0)
            << c.name;
        zenity.cancel();  // Escape, or the box's close button
        EXPECT_EQ(zenity_box(*request), 0) << c.name;
    }
}

// A request to close the window while a box is up takes the box away (as
// closing it answers) and goes back to the event loop, which asks about
// unsaved work itself: no box shows while it waits there. It is no quit:
// once the loop has taken it, boxes show again.
TEST_F(BoxApart, AWindowCloseTakesTheBoxAwayAndWaitsForTheLoop) {
    box.stuck();
    std::thread closer([&] {
        while (box.pid("child") == 0) std::this_thread::sleep_for(10ms);
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&close);
    });
    SystemPlatform platform;
    EXPECT_FALSE(platform.ask(Level::Warning, "Ledgra", "Replace it?", kKeepByDefault));
    closer.join();
    const pid_t stuck = box.pid("pid");
    for (int i = 0; i < 100 && (running(stuck) || running(box.pid("child"))); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(stuck));
    EXPECT_FALSE(running(box.pid("child")));

    // The close waits in the queue: the next box is not even started.
    box.answer("1");
    EXPECT_FALSE(platform.ask(Level::Warning, "Ledgra", "Again?", {}));
    EXPECT_EQ(box.pid("pid"), stuck);
    SDL_Event taken{};
    ASSERT_EQ(SDL_PeepEvents(&taken, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT), 1);
    EXPECT_EQ(taken.window.event, SDL_WINDOWEVENT_CLOSE);

    // The loop took it: boxes show again.
    EXPECT_TRUE(platform.ask(Level::Warning, "Ledgra", "And now?", {}));
    EXPECT_NE(box.pid("pid"), stuck);
}

// A quit while a box is up takes the box away within half a second even
// when its process ignores SIGTERM, with what it started, and no dialog
// follows. Run in a process of its own: a quit stays for the program's rest.
TEST_F(BoxApart, AQuitEndsABoxProcessThatIgnoresIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    box.stuck();
    EXPECT_EXIT(
        {
            // The quit comes once the box process is up, with its child.
            std::chrono::steady_clock::time_point start;
            std::thread quitter([&] {
                while (box.pid("child") == 0) std::this_thread::sleep_for(10ms);
                start = std::chrono::steady_clock::now();
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            });
            SystemPlatform platform;
            const bool yes = platform.ask(Level::Warning, "Ledgra", "Replace it?", {});
            const auto took = std::chrono::steady_clock::now() - start;
            quitter.join();
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = !running(box.pid("pid")) && !running(box.pid("child"));
                if (!gone) std::this_thread::sleep_for(10ms);
            }
            const auto dialog = platform.open_file(kXlsx);
            const bool quiet =
                !platform.ask(Level::Warning, "Ledgra", "Again?", {}) && dialog && !*dialog;
            // The quit is handed back to the event loop.
            const bool quit_kept =
                SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) == 1;
            std::fprintf(stderr, "took %lld ms; answered %d, gone %d, quiet %d, quit kept %d\n",
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                         yes, gone, quiet, quit_kept);
            std::exit(!yes && gone && quiet && quit_kept && took < std::chrono::seconds(2) ? 0
                                                                                         : 1);
        },
        ::testing::ExitedWithCode(0), "took");
}

}  // namespace
}  // namespace app::platform
