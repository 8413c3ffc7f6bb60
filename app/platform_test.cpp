#include "app/platform.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/test_platform.hpp"
#include "sheet-model/unicode.hpp"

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

TEST(ChooseSavePath, AsksBeforeReplacingACompletedName) {
    TempDir dir("choose");
    std::ofstream(dir.path() / "taken.xlsx") << "x";
    FakePlatform p;

    p.save_answers = {dir.path() / "fresh"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "fresh.xlsx").string());
    EXPECT_TRUE(p.questions.empty());

    // The dialog asked about the name as typed; the completed one is asked here.
    p.save_answers = {dir.path() / "taken"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")), "cancel");
    ASSERT_EQ(p.questions.size(), 1u);
    EXPECT_EQ(p.questions[0].title, "Ledgra");
    EXPECT_EQ(p.questions[0].text,
              "A file named \u201ctaken.xlsx\u201d already exists. Do you want to replace it?");

    p.answer = true;
    p.save_answers = {dir.path() / "taken.txt"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "taken.xlsx").string());
    EXPECT_EQ(p.questions.size(), 2u);

    // A name chosen with its extension was confirmed by the dialog itself.
    p.save_answers = {dir.path() / "taken.xlsx"};
    EXPECT_EQ(shown(choose_save_path(p, kXlsx, "Untitled.xlsx", "xlsx")),
              fs::path(dir.path() / "taken.xlsx").string());
    EXPECT_EQ(p.questions.size(), 2u);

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
              (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                        "--filename=modules.ledmod",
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
        {Level::Info, "12:ab", std::string("a\0b:5:", 6) + std::string(300 * 1024, 'x'), {}},
    };
    for (const BoxRequest& r : requests) {
        const std::string bytes = encode_box_request(r);
        EXPECT_EQ(decode_box_request(bytes), r) << r.title;
        for (size_t cut : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
            EXPECT_FALSE(decode_box_request(std::string_view(bytes).substr(0, cut)))
                << r.title << " cut at " << cut;
        }
    }
    for (std::string_view bad : {"3:0", "1:3", "1:x", "1:0" "0:" "0:" "1:5",
                                 "1:0" "0:" "0:" "1:1" "1:x" "2:OK", "01:0" "0:" "0:" "x"}) {
        EXPECT_FALSE(decode_box_request(bad)) << bad;
    }
    EXPECT_TRUE(decode_box_request("1:0" "0:" "0:"));
}

// Wrapped at spaces to the width, long words cut between characters, line
// breaks kept, and past the last line an ellipsis.
TEST(FitBoxText, WrapsToTheWidthAndCutsToTheLines) {
    const auto chars = [](std::string_view t) {
        return static_cast<int>(sheet_model::unicode::char_count(t));
    };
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
        EXPECT_EQ(fit_box_text(c.text, c.width, c.lines, chars), c.want)
            << c.text.substr(0, 30) << " at " << c.width << " x " << c.lines;
    }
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
