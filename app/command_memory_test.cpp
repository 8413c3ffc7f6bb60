// Commands that would take more memory than there is. Each ends with the
// error box saying so in the user's words; the workbook is as it was before
// it (no undo step added, the unsaved-changes flag as it was), and the
// other open workbook keeps its unsaved edit. First with a room of a fixed
// figure set as the application's, then in real control groups, where the
// kernel would end the whole program if a command passed the limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/test_driver.hpp"
#include "app/test_platform.hpp"
#include "pyengine/host.hpp"
#include "sheet-model/test_room.hpp"
#include "xlsx-core/read/test_cgroup.hpp"

namespace app {
namespace {

using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The application's room for a scope: what a machine with that much left
// beyond the heap of now would state.
class RoomScope {
  public:
    explicit RoomScope(uint64_t growth)
        : room_(sheet_model::memory::testing::room_for_growth(growth)) {
        set_memory_room(&room_);
    }
    ~RoomScope() { set_memory_room(nullptr); }
    RoomScope(const RoomScope&) = delete;
    RoomScope& operator=(const RoomScope&) = delete;

  private:
    sheet_model::memory::testing::FixedRoom room_;
};

// Two workbooks open: the first with an unsaved edit, the second, active,
// the one the commands work on.
struct TwoWorkbooks {
    App app;
    testing::FakePlatform* platform = new testing::FakePlatform;

    TwoWorkbooks() {
        app.platform.reset(platform);
        app.system_clipboard = std::make_unique<testing::FakeClipboard>();
        app.doc().workbook.active().set_value({0, 0}, CellValue::from_input("typed first"));
        app.doc().modified = true;
        app.action_new();
    }
    Document& work() { return app.documents[1]; }

    void expect_other_kept() const {
        const Document& other = app.documents[0];
        EXPECT_EQ(other.workbook.active().cell({0, 0})->display_string(), "typed first");
        EXPECT_TRUE(other.modified);
    }
};

void numbers(Document& doc, uint32_t rows, uint32_t cols) {
    std::vector<std::pair<Coord, CellValue>> writes;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c)
            writes.emplace_back(Coord{r, c}, CellValue::number((r * 7919 + c * 13) % 100'003));
    }
    doc.workbook.active().set_values(std::move(writes));
    doc.recalc();
}

// The shortcut Command+`key`, as the frame carries it out.
void press(App& app, bool dispatch::Shortcuts::*key) {
    dispatch::Shortcuts keys;
    keys.*key = true;
    dispatch::apply_shortcuts(app, keys, 1000, 800);
}

void select(Document& doc, Coord anchor, Coord cursor) {
    doc.grid.anchor = anchor;
    doc.grid.cursor = cursor;
    doc.grid.kind = grid::SelKind::Cells;
    doc.grid.extra_ranges.clear();
}

// The commands that grow a workbook, each on a workbook it would grow by
// several mebibytes, with a room of one to grow by: the error box, and
// everything as it was. With the machine's room the same command then
// changes the workbook, as one undo step more (undo: one less).
TEST(CommandOutOfMemory, EndsWithTheMessageAndLeavesEveryWorkbookAsItWas) {
    constexpr uint32_t kRows = 40'000;
    struct Case {
        const char* task;
        std::function<void(App&, Document&)> prepare;
        std::function<void(App&)> command;
        int steps_after;  // undo steps the command adds when it runs
    };
    const Case cases[] = {
        {"sort these cells",
         [](App&, Document& d) {
             numbers(d, kRows, 4);
             select(d, {0, 0}, {kRows - 1, 3});
         },
         [](App& app) { app.sort_selection(false); }, 1},
        {"fill these cells",
         [](App&, Document& d) {
             numbers(d, 1, 24);
             select(d, {0, 0}, {kRows - 1, 23});
         },
         [](App& app) { press(app, &dispatch::Shortcuts::d); }, 1},
        {"paste these cells",
         [](App& app, Document& d) {
             numbers(d, kRows, 4);
             select(d, {0, 0}, {kRows - 1, 3});
             app.copy(false);
             select(d, {0, 6}, {0, 6});
         },
         [](App& app) { press(app, &dispatch::Shortcuts::v); }, 1},
        {"recalculate the workbook",
         [](App&, Document& d) {
             // Every formula reads A1; the edit of A1 is open.
             numbers(d, kRows, 1);
             std::vector<std::pair<Coord, CellValue>> formulas;
             for (uint32_t r = 0; r < kRows; ++r) {
                 formulas.emplace_back(Coord{r, 1}, CellValue::formula(
                                                        "A$1+A" + std::to_string(r + 1)));
             }
             d.workbook.active().set_values(std::move(formulas));
             d.recalc();
             grid::Editing typed;
             typed.text = "7";
             d.grid.editing = typed;
         },
         [](App& app) { app.commit_open_edit(); }, 1},
        {"undo",
         [](App& app, Document& d) {
             numbers(d, kRows, 4);
             select(d, {0, 0}, {kRows - 1, 3});
             app.sort_selection(true);
         },
         [](App& app) { app.dispatch(ribbon::RibbonAction::Undo{}); }, -1},
        {"run the script",
         [](App&, Document& d) {
             d.scripts.modules = {{"Module1",
                                   "def main():\n"
                                   "    for r in range(1, 40001):\n"
                                   "        set_cell('C' + str(r), r)\n"}};
             d.scripts.recompile();
             numbers(d, 10, 2);
         },
         [](App& app) { app.run_modules(); }, 1},
    };
    for (const Case& c : cases) {
        TwoWorkbooks t;
        Document& d = t.work();
        c.prepare(t.app, d);
        d.modified = false;
        const Workbook before = d.workbook;
        const size_t undo = d.history.undo_stack.size();
        const size_t redo = d.history.redo_stack.size();
        const auto selection = std::tuple(d.grid.anchor, d.grid.cursor, d.grid.kind);
        const std::optional<grid::Editing> editing = d.grid.editing;
        {
            const RoomScope room(kMiB);
            c.command(t.app);
        }
        ASSERT_EQ(t.platform->messages.size(), 1u) << c.task;
        EXPECT_EQ(t.platform->messages[0].level, platform::Level::Error);
        EXPECT_EQ(t.platform->messages[0].text,
                  "There is not enough memory to " + std::string(c.task) + ".");
        EXPECT_EQ(d.workbook, before) << c.task;
        EXPECT_EQ(d.history.undo_stack.size(), undo) << c.task;
        EXPECT_EQ(d.history.redo_stack.size(), redo) << c.task;
        EXPECT_FALSE(d.modified) << c.task;
        EXPECT_EQ(std::tuple(d.grid.anchor, d.grid.cursor, d.grid.kind), selection) << c.task;
        EXPECT_EQ(d.grid.editing, editing) << c.task;
        EXPECT_FALSE(pyengine::host::active()) << c.task;
        t.expect_other_kept();

        c.command(t.app);
        EXPECT_EQ(t.platform->messages.size(), 1u) << c.task;
        EXPECT_NE(d.workbook, before) << c.task;
        EXPECT_EQ(static_cast<int>(d.history.undo_stack.size()),
                  static_cast<int>(undo) + c.steps_after)
            << c.task;
        EXPECT_TRUE(d.modified) << c.task;
        t.expect_other_kept();
    }
}

// A number typed over the cell every formula reads, and Enter, in the
// window: the grid stores the text, and computing the formulas again runs
// out. The cell is as it was, nothing is recorded, and the editor is open
// again with what was typed; with the machine's room the next Enter stores
// it.
TEST(CommandOutOfMemory, AnEditInTheGridThatCannotBeComputedStaysOpen) {
    constexpr uint32_t kRows = 40'000;
    testing::FrameDriver driver;
    Document& d = driver.app.doc();
    numbers(d, kRows, 1);
    std::vector<std::pair<Coord, CellValue>> formulas;
    for (uint32_t r = 0; r < kRows; ++r)
        formulas.emplace_back(Coord{r, 1}, CellValue::formula("A$1+A" + std::to_string(r + 1)));
    d.workbook.active().set_values(std::move(formulas));
    d.recalc();
    driver.frame();
    driver.type("7");
    ASSERT_TRUE(d.grid.editing);
    const Workbook before = d.workbook;
    const grid::Editing typed = *d.grid.editing;
    const bool modified = d.modified;  // an open edit that differs marks it
    {
        const RoomScope room(kMiB);
        driver.key(ui_core::input::kKeyEnter);
    }
    ASSERT_EQ(driver.platform().messages.size(), 1u);
    EXPECT_EQ(driver.platform().messages[0].text,
              "There is not enough memory to recalculate the workbook.");
    EXPECT_EQ(d.workbook, before);
    EXPECT_TRUE(d.history.undo_stack.empty());
    EXPECT_EQ(d.modified, modified);
    ASSERT_TRUE(d.grid.editing);
    EXPECT_EQ(d.grid.editing->text, typed.text);
    EXPECT_EQ(d.grid.anchor, (Coord{0, 0}));

    driver.key(ui_core::input::kKeyEnter);
    EXPECT_FALSE(d.grid.editing);
    EXPECT_EQ(d.workbook.active().value({kRows - 1, 1}).last_result(),
              CellValue::number(7 + (kRows - 1) * 7919 % 100'003));
    EXPECT_EQ(d.history.undo_stack.size(), 1u);
    EXPECT_TRUE(d.modified);
}

// ---- in real control groups ----
//
// A child process in a group of its own opens a workbook beside one with an
// unsaved edit and carries out a command on it. The child is this test
// executable again (the disabled test below), started afresh so that its
// address sanitizer runs with options of its own: a small quarantine, since
// blocks freed and held back from reuse stay charged to the group while the
// bound no longer counts them (256 MiB of them by default, more than the
// groups here hold), and no leak check at the end, which takes memory of
// its own. What the sanitized program holds before it reads anything
// differs from machine to machine, so the group's limit is set when the
// child is about to open the workbook, and again when it is about to carry
// out the command: what the group holds then, and a given room more.

constexpr const char* kChildScenario = "LEDGRA_GROUP_CHILD";
constexpr const char* kChildFile = "LEDGRA_GROUP_FILE";
constexpr const char* kChildOut = "LEDGRA_GROUP_OUT";
constexpr const char* kChildPipes = "LEDGRA_GROUP_PIPES";

std::string one_line(std::string text) {
    for (char& c : text) c = c == '\n' ? '|' : c;
    return text;
}

// The child's side of a stop: says it is there, and waits for the word to
// go on, the group's limit set anew. A system's room reads the limits of
// the groups once, when it is made: the room of what follows is one made
// now, as a program started in a group of that limit would have it.
void stop_at(int ready, int go, std::optional<sheet_model::memory::SystemRoom>& room) {
    char c = 's';
    (void)::write(ready, &c, 1);
    (void)::read(go, &c, 1);
    set_memory_room(nullptr);
    room.emplace();
    set_memory_room(&*room);
}

// Reports, one line each: whether the workbook opened, whether the
// command's workbook is as it was, whether the other workbook kept its
// edit and took another, and the message boxes shown.
TEST(CommandsInAGroup, DISABLED_Child) {
    const char* scenario = std::getenv(kChildScenario);
    const char* file = std::getenv(kChildFile);
    const char* out = std::getenv(kChildOut);
    const char* pipes = std::getenv(kChildPipes);
    if (!scenario || !file || !out || !pipes) GTEST_SKIP() << "run by CommandsInAGroup's tests";
    int ready = -1;
    int go = -1;
    if (std::sscanf(pipes, "%d %d", &ready, &go) != 2) GTEST_SKIP() << "no pipes";
    std::optional<sheet_model::memory::SystemRoom> room;
    TwoWorkbooks t;
    t.platform->open_answers = {std::filesystem::path(file)};
    stop_at(ready, go, room);
    t.app.action_open();
    std::ofstream result(out);
    const bool opened = t.app.doc().path.has_value();
    result << "opened: " << (opened ? "yes" : "no") << "\n";
    if (opened && std::string_view(scenario) != "open") {
        Document& d = t.app.doc();
        const Workbook before = d.workbook;
        stop_at(ready, go, room);
        if (std::string_view(scenario) == "sort") {
            // The whole sheet, Z-A by column A.
            d.grid.anchor = {0, 0};
            d.grid.cursor = {grid::kLastRow, grid::kLastCol};
            d.grid.kind = grid::SelKind::All;
            t.app.sort_selection(false);
        } else {
            select(d, {0, 0}, {grid::kLastRow, 23});
            press(t.app, &dispatch::Shortcuts::d);
        }
        result << "workbook: " << (d.workbook == before ? "as before" : "changed") << "\n";
    }
    // Still in the group, the other workbook goes on being edited.
    Document& other = t.app.documents[0];
    other.workbook.active().set_value({1, 0}, CellValue::from_input("typed after"));
    const bool kept = other.modified && other.workbook.active().cell({0, 0}) &&
                      other.workbook.active().cell({0, 0})->display_string() == "typed first";
    result << "other: " << (kept ? "kept" : "lost") << "\n";
    for (const auto& m : t.platform->messages) result << "message: " << one_line(m.text) << "\n";
    set_memory_room(nullptr);
}

// How a child in a group ended, and what it reported.
struct ChildEnd {
    bool signalled = false;
    int signal = 0;
    int status = 0;
    std::vector<std::string> lines;
};

// A group's control file, as cgroup v1 or v2 names it.
std::filesystem::path control(const std::filesystem::path& group, const char* v1, const char* v2) {
    return std::filesystem::exists(group / v1) ? group / v1 : group / v2;
}

// Sets the group's limit to what it holds now and `room` more.
bool limit_to_usage_and(const std::filesystem::path& group, uint64_t room) {
    std::ifstream in(control(group, "memory.usage_in_bytes", "memory.current"));
    uint64_t usage = 0;
    if (!(in >> usage)) return false;
    std::ofstream limit(control(group, "memory.limit_in_bytes", "memory.max"));
    limit << usage + room;
    limit.flush();
    return limit.good();
}

// Runs the child's scenario on `file` in a group whose limit is what it
// holds at each stop and the room given for that stop; a sentence telling
// why not when no group can be made or entered.
std::expected<ChildEnd, std::string> run_in_group(const char* scenario,
                                                  const std::filesystem::path& file,
                                                  const std::vector<uint64_t>& rooms) {
    auto group = xlsx_core::read::testing::ChildGroup::make(uint64_t{4} << 30);
    if (!group) return std::unexpected(group.error());
    const std::filesystem::path out = file.parent_path() / "child.out";
    std::filesystem::remove(out);
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0)
        return std::unexpected(std::string("no pipe: ") + std::strerror(errno));
    // Everything the child needs is made before it is started: between
    // fork and exec only calls that take no lock may be made.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "quarantine_size_mb=8:thread_local_quarantine_size_kb=256:detect_leaks=0");
    env.push_back(std::string(kChildScenario) + "=" + scenario);
    env.push_back(std::string(kChildFile) + "=" + file.string());
    env.push_back(std::string(kChildOut) + "=" + out.string());
    env.push_back(std::string(kChildPipes) + "=" + std::to_string(ready[1]) + " " +
                  std::to_string(go[0]));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=CommandsInAGroup.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("no fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Started only once it is in the group, so that all it takes is
        // charged there.
        ::close(ready[0]);
        ::close(go[1]);
        char c = 0;
        if (::read(go[0], &c, 1) != 1 || c != 'y') ::_exit(126);
        ::execve(self.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(go[0]);
    const bool entered = (*group)->enter(pid);
    char word = entered ? 'y' : 'n';
    (void)::write(go[1], &word, 1);
    // At each stop the limit closes in on what the child holds.
    bool limited = entered;
    for (const uint64_t room : rooms) {
        char c = 0;
        if (!entered || ::read(ready[0], &c, 1) != 1) break;
        limited = limited && limit_to_usage_and((*group)->dir(), room);
        (void)::write(go[1], &word, 1);
    }
    ::close(ready[0]);
    ::close(go[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!entered) return std::unexpected("the kernel kept the child out of its group");
    if (!limited) return std::unexpected("the kernel refused the group's limit");
    ChildEnd end;
    end.signalled = WIFSIGNALED(status);
    end.signal = end.signalled ? WTERMSIG(status) : 0;
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) end.lines.push_back(line);
    return end;
}

bool has_line(const ChildEnd& end, const std::string& line) {
    return std::ranges::find(end.lines, line) != end.lines.end();
}

// A package of one sheet of `rows` rows: a number in A and ten shared
// formulas reading it in B to K, without results, as a program that leaves
// the calculation to the reader writes them: a few bytes of file a
// formula, and much memory once computed.
std::string formulas_workbook(uint32_t rows) {
    std::string data;
    data.reserve(size_t{rows} * 120);
    const std::string last = std::to_string(rows);
    for (uint32_t r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r % 977) +
                "</v></c>";
        for (int k = 0; k < 10; ++k) {
            const std::string col(1, static_cast<char>('B' + k));
            data += "<c r=\"" + col + n + "\"><f t=\"shared\" si=\"" + std::to_string(k) + "\"";
            if (r == 1) {
                data += " ref=\"" + col + "1:" + col + last + "\">A1*" + std::to_string(k + 2) +
                        "+" + std::to_string(k) + "</f></c>";
            } else {
                data += "/></c>";
            }
        }
        data += "</row>";
    }
    return xlsx_core::read::testing::Package::standard(
               {{"Sheet1", xlsx_core::read::testing::sheet_xml(data)}})
        .zip();
}

// In groups with less room than each command takes, the command ends with
// its message and the kernel ends nothing: the workbook it worked on is as
// it was, and the other one keeps its edit and takes another. A workbook of
// formulas opened with less room than reading and computing it take ends
// with the open's error or opens, never with a signal. The workbooks are
// smaller than in the measured shapes, and so are the rooms, for the
// sanitized build's sake: a sort of 40,000 rows x 12 and Fill Down over
// A1:X1048576 each with 64 MiB of room (less the bound's reserve of 48),
// the open of 20,000 rows x 10 formulas with 96 MiB.
TEST(CommandsInAGroup, EachEndsWithTheMessageNeverASignal) {
    struct Case {
        const char* scenario;
        std::function<std::string()> workbook;
        std::vector<uint64_t> rooms;  // at the open, and at the command
        const char* message;          // none: either the open's error or opened
    };
    const Case cases[] = {
        {"sort", [] { return xlsx_core::read::testing::numbers_workbook(40'000, 12); },
         {1024 * kMiB, 64 * kMiB}, "There is not enough memory to sort these cells."},
        {"fill", [] { return xlsx_core::read::testing::numbers_workbook(1, 24); },
         {1024 * kMiB, 64 * kMiB}, "There is not enough memory to fill these cells."},
        {"open", [] { return formulas_workbook(20'000); }, {96 * kMiB}, nullptr},
    };
    testing::TempDir dir("commandgroup");
    for (const Case& c : cases) {
        const auto file = dir.path() / (std::string(c.scenario) + ".xlsx");
        std::ofstream(file, std::ios::binary) << c.workbook();
        const auto end = run_in_group(c.scenario, file, c.rooms);
        if (!end) GTEST_SKIP() << "no control group for the test: " << end.error();
        std::string report;
        for (const auto& line : end->lines) report += "\n  " + line;
        EXPECT_FALSE(end->signalled) << c.scenario << " ended by signal " << end->signal << report;
        EXPECT_EQ(end->status, 0) << c.scenario << report;
        EXPECT_TRUE(has_line(*end, "other: kept")) << c.scenario << report;
        if (c.message) {
            EXPECT_TRUE(has_line(*end, "opened: yes")) << c.scenario << report;
            EXPECT_TRUE(has_line(*end, std::string("message: ") + c.message))
                << c.scenario << report;
            EXPECT_TRUE(has_line(*end, "workbook: as before")) << c.scenario << report;
        } else {
            const std::string refused = "message: Could not open file:|there is not enough "
                                        "memory to open \u201c" +
                                        file.filename().string() + "\u201d";
            EXPECT_TRUE(has_line(*end, "opened: yes") || has_line(*end, refused))
                << c.scenario << report;
        }
    }
}

}  // namespace
}  // namespace app
