#include "app/platform.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>

#include "app/test_platform.hpp"

namespace app::platform {
namespace {

using app::testing::FakePlatform;
using app::testing::StubZenity;
using app::testing::TempDir;
namespace fs = std::filesystem;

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

}  // namespace
}  // namespace app::platform
