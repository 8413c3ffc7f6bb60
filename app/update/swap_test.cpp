/*
 * Runs the swap and log functions inside a scratch directory and checks what they leave on disk
 * and in the log. The Swap tests call the C++ functions directly. The SwapScript tests run the
 * script's text under dash with a substitute mv first on the search path, so that a chosen move
 * can fail, and one Swap test lets finish_swap start the script against a live process. Where the
 * log and the temporary files go depends on HOME and TMPDIR, which the fixture sets before each
 * test and puts back afterwards, so tests may change both freely.
 */
#include "app/update/swap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/update/test_support.hpp"

namespace app::update {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

using Swap = UpdateTest;

TEST_F(Swap, LogLines) {
    log_line("checking");
    log_line("second line");
    EXPECT_EQ(log_path(), root_ / "home/Library/Logs/Ledgra/update.log");
    const std::string text = read_file(log_path());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // "[<seconds>] message\n", one line per call.
    const auto first_close = text.find("] checking\n");
    // Fatal on a miss, because the position is used below to cut out the stamp.
    ASSERT_NE(first_close, std::string::npos) << text;
    ASSERT_EQ(text[0], '[');
    // In "[1700000000] checking" the bracket closes at index 11, so the 10 characters from index 1
    // are the seconds. The five seconds of slack cover a slow run.
    EXPECT_LE(std::llabs(now - std::stoll(text.substr(1, first_close - 1))), 5);
    EXPECT_EQ(log_messages(), (Lines{"checking", "second line"}));
}

// Texts from the feed reach the log inside messages: whatever they hold,
// each message stays one line and cannot pass for another.
TEST_F(Swap, LogMessagesStayOnOneLine) {
    // The embedded line feed is followed by text shaped like a log line of its own. log_messages
    // splits at line feeds, so a raw one would give two entries instead of the single one
    // expected.
    log_line(
        "newer than 0.33.0; will install 'p.zip\n[1700000000] swap helper spawned' from "
        "key 'k'");
    // Control characters come out as visible escapes, including U+0085, which is two bytes in
    // UTF-8. Quotes, a backslash and other non-ASCII letters pass unchanged; since the backslash
    // is not doubled, the escaping cannot be undone reliably.
    log_line("a\r\tb\x1b[2K\x7f\u0085c \"quoted\" \\ é");
    EXPECT_EQ(log_messages(),
              (Lines{"newer than 0.33.0; will install 'p.zip\\n[1700000000] swap helper spawned' "
                     "from key 'k'",
                     "a\\r\\tb\\u{1b}[2K\\u{7f}\\u{85}c \"quoted\" \\ é"}));
}

TEST_F(Swap, LogPathWithoutHome) {
    const fs::path fallback = root_ / "tmp/ledgra-update.log";
    // The null entry stands for an unset HOME and the empty string for one that is set but empty;
    // both must choose the fallback.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        if (home) {
            ::setenv("HOME", home, 1);
        } else {
            ::unsetenv("HOME");
        }
        EXPECT_EQ(log_path(), fallback);
    }
    ::setenv("HOME", "/nonexistent/\xff", 1);  // not UTF-8
    // The byte 0xff occurs nowhere in valid UTF-8, so this HOME is set and non-empty but still
    // unusable.
    EXPECT_EQ(log_path(), fallback);
    log_line("to the temporary directory");
    EXPECT_EQ(log_messages(), (Lines{"to the temporary directory"}));
}

TEST_F(Swap, LogDoesNotFollowASymbolicLink) {
    ::unsetenv("HOME");
    write_file(root_ / "victim", "untouched\n");
    // The link sits exactly where the fallback log would be created, so a plain open for appending
    // would write through it into the other file.
    fs::create_symlink(root_ / "victim", root_ / "tmp/ledgra-update.log");
    log_line("planted");
    EXPECT_EQ(read_file(root_ / "victim"), "untouched\n");
}

TEST_F(Swap, LogThatCannotBeWrittenIsSkipped) {
    // HOME is a file, so the log's folders cannot be made.
    write_file(root_ / "plain-file", "");
    ::setenv("HOME", (root_ / "plain-file").c_str(), 1);
    log_line("nowhere to go");  // neither fails nor throws
    // A path below a plain file counts as not found, so exists answers false here instead of
    // throwing.
    EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(Swap, TemporaryNames) {
    const std::string name = unique_temp_dir("ledgra-dl").filename().string();
    EXPECT_EQ(unique_temp_dir("ledgra-dl").parent_path(), root_ / "tmp");
    ASSERT_TRUE(name.starts_with("ledgra-dl-")) << name;
    // The prefix "ledgra-dl-" is 10 characters long, so everything from index 10 on must be
    // digits.
    EXPECT_TRUE(std::ranges::all_of(name.substr(10), [](char c) { return c >= '0' && c <= '9'; }));
    // Asks for at least 16 digits: a count of seconds has 10 and one of milliseconds 13, so both
    // would be too short, while nanoseconds have 19.
    EXPECT_GT(name.size(), 10u + 15u);  // nanoseconds since 1970
    EXPECT_FALSE(fs::exists(unique_temp_dir("ledgra-dl")));

    const auto a = make_work_dir("ledgra-update");
    const auto b = make_work_dir("ledgra-update");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), root_ / "tmp");
    EXPECT_TRUE(a->filename().string().starts_with("ledgra-update-"));
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    // The mask keeps only the permission bits, since st_mode also carries the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::setenv("TMPDIR", (root_ / "missing/deeper").c_str(), 1);
    const auto made = make_work_dir("ledgra-dl");
    ASSERT_TRUE(made);  // missing parents are made
    EXPECT_EQ(made->parent_path(), root_ / "missing/deeper");
}

// The broken bundles start as complete ones and then differ in one respect, so a wrong answer
// points at the rule that was missed.
TEST_F(Swap, BundlesByLayout) {
    make_bundle(root_ / "good/Ledgra.app", "1");
    make_bundle(root_ / "nomarker/Ledgra.app", "1");
    fs::remove(root_ / "nomarker/Ledgra.app" / kBundleMarker);
    make_bundle(root_ / "othermarker/Ledgra.app", "1");
    write_file(root_ / "othermarker/Ledgra.app" / kBundleMarker, "Something else\n");
    make_bundle(root_ / "noexe/Ledgra.app", "1");
    fs::remove(root_ / "noexe/Ledgra.app" / kBundleExecutable);
    make_bundle(root_ / "named/Ledgra", "1");
    // The name is nothing but the ending. std::filesystem sees ".app" as a stem without an
    // extension, whereas a bare comparison of the last four characters would accept it.
    make_bundle(root_ / "dotapp/.app", "1");
    fs::create_directories(root_ / "linked");
    // The link's target is a good bundle, so a check that follows links would say yes.
    fs::create_directory_symlink(root_ / "good/Ledgra.app", root_ / "linked/Ledgra.app");
    // An ancestor ending in ".app" does not make a bundle.
    write_file(root_ / "Outer.app/build/bin/ledgra", "");

    const struct {
        fs::path dir;
        bool bundle;
    } cases[] = {
        {root_ / "good/Ledgra.app", true},
        {root_ / "nomarker/Ledgra.app", false},
        {root_ / "othermarker/Ledgra.app", false},
        {root_ / "noexe/Ledgra.app", false},
        {root_ / "named/Ledgra", false},
        {root_ / "dotapp/.app", false},
        {root_ / "linked/Ledgra.app", false},
        {root_ / "missing/Ledgra.app", false},
        {root_ / "Outer.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_bundle(c.dir), c.bundle) << c.dir;

    EXPECT_EQ(bundle_of(root_ / "good/Ledgra.app/bin/ledgra"), root_ / "good/Ledgra.app");
    EXPECT_EQ(bundle_of(root_ / "good/Ledgra.app/bin/other"), std::nullopt);
    EXPECT_EQ(bundle_of(root_ / "good/Ledgra.app/ledgra"), std::nullopt);
    // The directory two levels above the executable is "build", so the search must not go on up to
    // Outer.app.
    EXPECT_EQ(bundle_of(root_ / "Outer.app/build/bin/ledgra"), std::nullopt);
    // The position of the executable is right here, so the answer shows that bundle_of also asks
    // for the marker.
    EXPECT_EQ(bundle_of(root_ / "nomarker/Ledgra.app/bin/ledgra"), std::nullopt);
}

TEST_F(Swap, RunningFromTheBuildTreeIsNoBundle) {
    const SwapTarget self = SwapTarget::running();
    ASSERT_TRUE(self.executable);
    EXPECT_EQ(self.pid, ::getpid());
    make_bundle(root_ / "new/Ledgra.app", "2");
    // The new bundle is good, so the refusal can only come from the running executable. This call
    // uses the default target; the other tests pass their own.
    EXPECT_EQ(finish_swap(root_ / "new/Ledgra.app").error(),
              "not running from a .app bundle (nothing to replace)");
}

TEST_F(Swap, Refusals) {
    make_bundle(root_ / "install/Ledgra.app", "1");
    make_bundle(root_ / "new/Ledgra.app", "2");
    // The layout is complete and only the path's text is at fault, which gives this case its own
    // error instead of the one for a bad bundle.
    make_bundle(root_ / "bad\xff/Ledgra.app", "2");
    write_file(root_ / "notdir.app", "");
    const fs::path exe = root_ / "install/Ledgra.app/bin/ledgra";
    // The process ids belong to ended processes, so no case depends on a live one.
    const struct {
        SwapTarget target;
        fs::path fresh;
        std::string want;
    } cases[] = {
        {{std::nullopt, dead_pid()},
         root_ / "new/Ledgra.app",
         "not running from a .app bundle (nothing to replace)"},
        {{root_ / "Outer.app/bin/ledgra", dead_pid()},
         root_ / "new/Ledgra.app",
         "not running from a .app bundle (nothing to replace)"},
        {{exe, dead_pid()},
         root_ / "missing/Ledgra.app",
         "refusing to swap: paths are not app bundles"},
        {{exe, dead_pid()}, root_ / "notdir.app", "refusing to swap: paths are not app bundles"},
        {{exe, dead_pid()}, root_ / "install", "refusing to swap: paths are not app bundles"},
        {{exe, dead_pid()}, root_ / "bad\xff/Ledgra.app", "bad new path"},
    };
    for (const auto& c : cases) {
        const auto got = finish_swap(c.fresh, c.target);
        ASSERT_FALSE(got) << c.fresh;
        EXPECT_EQ(got.error(), c.want) << c.fresh;
    }
    // No script was written and nothing was logged.
    EXPECT_TRUE(temp_entries().empty());
    // The "staging swap" line must therefore be logged only after the checks have passed.
    EXPECT_FALSE(fs::exists(log_path()));
}

// Runs the swap script under dash with a search path whose mv fails as the
// case asks; gives its exit status.
class SwapScript : public UpdateTest {
  protected:
    // The base class must run first: it creates the scratch directory and points HOME at it, and
    // both paths below depend on that.
    void SetUp() override {
        UpdateTest::SetUp();
        script_ = root_ / "swap.sh";
        // The script does not create the log's folders itself, and these tests do not go through
        // log_line, which would.
        fs::create_directories(log_path().parent_path());
        // A mv that fails for one source, optionally after copying part of
        // it to the destination, as a move across file systems can.
        write_file(root_ / "fakebin/mv", R"SH(#!/bin/sh
[ "$1" = "--" ] && shift
if [ -n "$FAIL_MV_SOURCE" ]; then
  case "$1" in
    *"$FAIL_MV_SOURCE")
      if [ -n "$FAIL_MV_HALFWAY" ]; then mkdir -p "$2" && echo partial >"$2/partial"; fi
      exit 1 ;;
  esac
fi
exec /bin/mv -- "$@"
)SH");
        // A file written through a stream has no execute bit, and the search path needs one. The
        // fake mv hands over to /bin/mv by its full path, as the bare name would find the fake
        // again.
        fs::permissions(root_ / "fakebin/mv", fs::perms::owner_all);
    }

    // The script removes itself, and `work` when given, however it ends.
    int run(const fs::path& cur, const fs::path& fresh, std::string_view fail_source = "",
            bool halfway = false, const fs::path& work = {}) {
        // Written anew for every run, because the script deletes its own file.
        write_file(script_, swap_script());
        // env sets the variables for the script alone, leaving the test's own environment as it
        // is. An empty FAIL_MV_SOURCE or FAIL_MV_HALFWAY switches that failure off, and an empty
        // work directory is still passed as an argument.
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "PATH=" + (root_ / "fakebin").string() + ":/usr/bin:/bin",
                                         "FAIL_MV_SOURCE=" + std::string(fail_source),
                                         std::string("FAIL_MV_HALFWAY=") + (halfway ? "1" : ""),
                                         "dash",
                                         script_.string(),
                                         std::to_string(dead_pid()),
                                         cur.string(),
                                         fresh.string(),
                                         log_path().string(),
                                         work.string()};
        const auto r = run_captured(argv, 1 << 16);
        // The ASSERT macros return without a value, so a function returning int has to use EXPECT.
        EXPECT_TRUE(r);
        EXPECT_FALSE(fs::exists(script_));
        if (!work.empty()) {
            EXPECT_FALSE(fs::exists(work));
        }
        // Everything goes to the log when there is one.
        if (fs::exists(log_path().parent_path())) {
            EXPECT_EQ(r->out, "");
        }
        // Gives 0 or 1 only: any unsuccessful end counts as 1, whatever the script's exit code
        // was.
        return r && r->success ? 0 : 1;
    }

    // A missing bundle gives an empty string, so a comparison fails with a readable message.
    static std::string version_in(const fs::path& bundle) {
        return read_file(bundle / "share/readme.txt");
    }

    fs::path script_;
};

TEST_F(SwapScript, IsPosix) {
    write_file(script_, swap_script());
    // With -n dash parses the script without running any of it, so this finds syntax errors but
    // not commands that dash lacks.
    const auto r = run_captured({{"dash", "-n", script_.string()}}, 4096);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
}

TEST_F(SwapScript, Outcomes) {
    // Quotes, blanks, a glob and what the shell would expand stay as they are.
    const std::string odd = "Led gra $HOME `x` \\n 'q' \"d\" *";
    // Names the move that fails, in the order they happen: staged bundle to "Ledgra.app.new",
    // current bundle to "Ledgra.app.old", then "Ledgra.app.new" to the current name.
    enum class Fails { Nothing, Staging, MovingAside, MovingIn };
    const struct {
        const char* name;
        Fails fails;
        bool halfway;  // the failing mv leaves a partial copy behind
        std::string last;
    } cases[] = {
        {"success", Fails::Nothing, false, "[helper] swap complete: CUR is now the new build"},
        {"staging fails half-way", Fails::Staging, true,
         "[helper] FAILED staging the new app next to the current one; nothing was changed"},
        {"moving aside fails", Fails::MovingAside, false,
         "[helper] FAILED moving the current app aside (permissions / App Management?)"},
        {"moving into place fails half-way", Fails::MovingIn, true,
         "[helper] FAILED moving the new app into place; restoring the old build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name keeps the cases apart on disk. The odd folder is also part of the logged
        // paths, where dash's echo would turn its backslash and n into a line break.
        const fs::path dir = root_ / c.name / odd;
        const fs::path cur = dir / "Ledgra.app";
        const fs::path work = root_ / c.name / "staged";
        const fs::path fresh = work / "Ledgra.app";
        make_bundle(cur, "old");
        make_bundle(fresh, "new");
        // The fake mv compares this with the end of its source path, taken literally, so each
        // value picks a single move. "Ledgra.app.new" does not match "Ledgra.app.old", so putting
        // the old build back still works after the last move has failed.
        const std::string fail_source = c.fails == Fails::Staging       ? "staged/Ledgra.app"
                                        : c.fails == Fails::MovingAside ? odd + "/Ledgra.app"
                                        : c.fails == Fails::MovingIn    ? "Ledgra.app.new"
                                                                        : "";
        // The log is only appended to, so lines of the previous case would otherwise show up in
        // this one.
        fs::remove(log_path());
        const bool swapped = c.fails == Fails::Nothing;
        EXPECT_EQ(run(cur, fresh, fail_source, c.halfway, work), swapped ? 0 : 1);

        EXPECT_EQ(version_in(cur), swapped ? "Ledgra new\n" : "Ledgra old\n");
        EXPECT_TRUE(is_bundle(cur));
        // When moving in fails half-way, a directory holding "partial" already stands at the
        // current name. It has to go before the old build is put back, because mv would otherwise
        // move the old bundle into that directory.
        EXPECT_FALSE(fs::exists(cur / "partial"));
        EXPECT_FALSE(fs::exists(dir / "Ledgra.app.old"));
        EXPECT_FALSE(fs::exists(dir / "Ledgra.app.new"));
        std::string last = c.last;
        // Only the success line holds the placeholder, since the path differs from case to case;
        // the search is case-sensitive and passes over "current".
        if (const auto at = last.find("CUR"); at != std::string::npos) {
            last.replace(at, 3, cur.string());
        }
        auto got = log_messages();
        ASSERT_FALSE(got.empty());
        // The process id differs per run.
        if (got[0].starts_with("[helper] started: waiting for pid ")) {
            got[0] = "[helper] started: waiting for pid PID";
        }
        EXPECT_EQ(got, (Lines{"[helper] started: waiting for pid PID",
                              "[helper]   current: " + cur.string(),
                              "[helper]   new:     " + fresh.string(),
                              "[helper] app exited; swapping", last}));
    }
}

TEST_F(SwapScript, GoesAheadWithoutALog) {
    make_bundle(root_ / "install/Ledgra.app", "old");
    make_bundle(root_ / "staged/Ledgra.app", "new");
    ::setenv("HOME", (root_ / "no/such/home").c_str(), 1);
    // The log's folders do not exist under the new HOME, and the script must neither stop for that
    // nor create them.
    EXPECT_EQ(run(root_ / "install/Ledgra.app", root_ / "staged/Ledgra.app"), 0);
    EXPECT_EQ(version_in(root_ / "install/Ledgra.app"), "Ledgra new\n");
    EXPECT_FALSE(fs::exists(root_ / "no"));
}

TEST_F(SwapScript, Refusals) {
    // Complete in everything but its name, so the first case can be refused only for the missing
    // ending.
    make_bundle(root_ / "install/Ledgra", "old");
    make_bundle(root_ / "install/Ledgra.app", "old");
    const struct {
        fs::path cur;
        fs::path fresh;
        std::string last;
    } cases[] = {
        {root_ / "install/Ledgra", root_ / "install/Ledgra.app",
         "[helper] refusing: current is not a .app"},
        {root_ / "install/Ledgra.app", root_ / "missing/Ledgra.app",
         "[helper] refusing: new bundle is missing"},
    };
    for (const auto& c : cases) {
        fs::remove(log_path());
        // Made again for each case because the script removes it, even when it refuses. It is
        // separate from the bundles passed in, so its removal says nothing about them.
        make_bundle(root_ / "work/Ledgra.app", "new");
        EXPECT_EQ(run(c.cur, c.fresh, "", false, root_ / "work"), 1);
        const auto lines = log_messages();
        // The three opening lines and the refusal: the script stops before it reports that the
        // application has exited.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(version_in(root_ / "install/Ledgra.app"), "Ledgra old\n");
        EXPECT_EQ(version_in(root_ / "install/Ledgra"), "Ledgra old\n");
    }
}

// The whole swap as the application starts it: the script waits for the
// process to end before it touches anything, and nothing of the update but
// the installed bundle stays: the package is gone since it was unpacked, and
// the staged bundle's work directory and the script are gone after it.
TEST_F(Swap, FinishSwapWaitsForTheProcessThenSwaps) {
    const fs::path cur = root_ / "opt/Ledgra.app";
    const auto work = make_work_dir("ledgra-update");
    ASSERT_TRUE(work);
    const fs::path fresh = *work / "Ledgra.app";
    make_bundle(cur, "old");
    make_bundle(fresh, "new");
    const int app = sleeping_child("1");
    ASSERT_TRUE(finish_swap(fresh, SwapTarget{cur / "bin/ledgra", app}));

    // The script was written to the temporary directory, not executable.
    const auto entries = temp_entries();
    // Names come back sorted, and "ledgra-swap-" sorts before "ledgra-update-", so the script is
    // first and the work directory second. Both are still there because the child is still
    // sleeping.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], work->filename());
    EXPECT_TRUE(entries[0].starts_with("ledgra-swap-") && entries[0].ends_with(".sh"));
    EXPECT_EQ(read_file(root_ / "tmp" / entries[0]), swap_script());
    EXPECT_EQ(fs::status(root_ / "tmp" / entries[0]).permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // Long enough for the script to start, yet well within the child's one second, so the old
    // build must still be in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_file(cur / "share/readme.txt"), "Ledgra old\n");
    // Until it is reaped, an ended child stays behind as a zombie whose process id still exists,
    // so the script could go on waiting for it.
    reap(app);
    ASSERT_TRUE(eventually([&] {
        const auto lines = log_messages();
        return !lines.empty() && lines.back().starts_with("[helper] swap complete");
    }));
    EXPECT_EQ(read_file(cur / "share/readme.txt"), "Ledgra new\n");
    // Needs a wait of its own, because the script cleans up after writing its last log line.
    EXPECT_TRUE(eventually([&] { return temp_entries().empty(); }));
    EXPECT_EQ(log_messages(),
              (Lines{"staging swap: " + fresh.string() + " -> " + cur.string(),
                     "[helper] started: waiting for pid " + std::to_string(app),
                     "[helper]   current: " + cur.string(), "[helper]   new:     " + fresh.string(),
                     "[helper] app exited; swapping",
                     "[helper] swap complete: " + cur.string() + " is now the new build"}));
}

// Only a work directory the updater made for a staged bundle is its to
// remove.
TEST_F(Swap, StagedWorkDirectories) {
    const auto work = make_work_dir("ledgra-update");
    const auto other = make_work_dir("ledgra-dl");
    ASSERT_TRUE(work && other);
    const struct {
        fs::path bundle;
        std::optional<fs::path> want;
    } cases[] = {
        {*work / "Ledgra.app", *work},
        {*other / "Ledgra.app", std::nullopt},
        {*work / "nested/Ledgra.app", std::nullopt},
        {root_ / "ledgra-update-1/Ledgra.app", std::nullopt},  // not in the temporary directory
    };
    for (const auto& c : cases) {
        make_bundle(c.bundle, "new");
        EXPECT_EQ(staged_work_dir(c.bundle), c.want) << c.bundle;
    }
    // A separate loop, because the third bundle lies inside the first one's work directory.
    // Discarding right after each check would remove that directory in the first round, the third
    // round would create it again, and discard_staged would then leave it there.
    for (const auto& c : cases) discard_staged(c.bundle);
    EXPECT_FALSE(fs::exists(*work));
    EXPECT_TRUE(is_bundle(*other / "Ledgra.app"));
    EXPECT_TRUE(is_bundle(root_ / "ledgra-update-1/Ledgra.app"));
}

}  // namespace
}  // namespace app::update
