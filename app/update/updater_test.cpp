#include "app/update/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/update/test_support.hpp"

namespace app::update {
namespace {

using namespace testing;
using Kind = Status::Kind;
using Lines = std::vector<std::string>;

const Update kUpdate{.version_text = "0.34.0",
                     .version = {0, 34, 0},
                     .key = "linux-x86_64-zip",
                     .asset = {"https://127.0.0.1/p.zip", std::string(64, 'a'), "p.zip"}};

// Workers whose messages the test hands over: each worker waits for the
// test's word, then sends it or, for an empty one, ends without sending.
class Scripted {
  public:
    Updater::Workers workers() {
        return {
            .check = [this](Sender<Msg> tx,
                            const Cancel& cancel) { wait_and_send(std::move(tx), cancel); },
            .download =
                [this](Sender<Msg> tx, Update u, const Cancel& cancel) {
                    {
                        std::lock_guard lock(mutex_);
                        downloads_.push_back(std::move(u));
                    }
                    wait_and_send(std::move(tx), cancel);
                },
        };
    }

    // Lets the running worker finish with this message (none: it just ends).
    void release(std::optional<Msg> message) {
        std::lock_guard lock(mutex_);
        next_ = std::move(message);
        released_ = true;
    }

    [[nodiscard]] std::vector<Update> downloads() {
        std::lock_guard lock(mutex_);
        return downloads_;
    }
    [[nodiscard]] int started() const { return started_; }

  private:
    // A cancelled worker ends without a word.
    void wait_and_send(Sender<Msg> tx, const Cancel& cancel) {
        ++started_;
        while (!cancel.requested()) {
            {
                std::lock_guard lock(mutex_);
                if (released_) {
                    released_ = false;
                    if (next_) tx.send(std::move(*next_));
                    return;  // an unsent sender closes the channel here
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::mutex mutex_;
    std::optional<Msg> next_;
    bool released_ = false;
    std::vector<Update> downloads_;
    std::atomic<int> started_{0};
};

class UpdaterTest : public UpdateTest {
  protected:
    void SetUp() override {
        UpdateTest::SetUp();
        install_ = root_ / "install/Ledgra.app";
        make_bundle(install_, "old");
    }

    Updater make() {
        Updater u(scripted_.workers(), SwapTarget{install_ / "bin/ledgra", dead_pid()});
        u.set_wake([this] { ++wakes_; });
        return u;
    }

    // Hands the worker its message and polls until the updater took it.
    void deliver(Updater& u, std::optional<Msg> message) {
        const int before = wakes_;
        scripted_.release(std::move(message));
        ASSERT_TRUE(eventually([&] { return wakes_ > before; }));
        u.poll();
    }

    // Waits for the swap script to finish its work.
    void await_helper() {
        ASSERT_TRUE(eventually([] {
            const auto lines = log_messages();
            return !lines.empty() && lines.back().starts_with("[helper] swap complete");
        }));
    }

    Scripted scripted_;
    std::atomic<int> wakes_{0};
    fs::path install_;
};

TEST_F(UpdaterTest, CheckOutcomes) {
    const struct {
        std::optional<Msg> message;
        Status want;
    } cases[] = {
        {msg::UpToDate{}, Status{}},
        {msg::Failed{"the update server could not be reached"},
         Status{Kind::Failed, "the update server could not be reached"}},
        {msg::Installed{std::unexpected("the download failed")},
         Status{Kind::Failed, "the download failed"}},
        // A worker that ends without a word must not leave the frame
        // repainting for the rest of the run.
        {std::nullopt, Status{Kind::Failed, "the update worker ended without a result"}},
    };
    for (const auto& c : cases) {
        Updater u = make();
        EXPECT_EQ(u.status(), Status{});
        u.check();
        EXPECT_EQ(u.status().kind, Kind::Checking);
        EXPECT_TRUE(u.busy());
        // Before the message every poll leaves everything as it is.
        for (int k = 0; k < 3; ++k) u.poll();
        EXPECT_EQ(u.status().kind, Kind::Checking);
        deliver(u, c.message);
        EXPECT_EQ(u.status(), c.want);
        EXPECT_FALSE(u.busy());
        EXPECT_FALSE(u.wants_repaint());
        u.poll();  // the channel is gone: nothing more happens
        EXPECT_EQ(u.status(), c.want);
        EXPECT_EQ(u.staged(), std::nullopt);
    }
    EXPECT_EQ(log_messages(), (Lines{"the update worker ended without a result"}));
}

TEST_F(UpdaterTest, RepaintsOnlyWithoutAWakeFunction) {
    Updater u(scripted_.workers(), SwapTarget{install_ / "bin/ledgra", dead_pid()});
    u.check();
    EXPECT_TRUE(u.wants_repaint());
    scripted_.release(msg::UpToDate{});
    ASSERT_TRUE(eventually([&] {
        u.poll();
        return !u.busy();
    }));
    EXPECT_FALSE(u.wants_repaint());

    Updater woken = make();
    woken.check();
    EXPECT_TRUE(woken.busy());
    EXPECT_FALSE(woken.wants_repaint());
    deliver(woken, msg::UpToDate{});
}

TEST_F(UpdaterTest, DownloadsStagesAndSwapsOnce) {
    make_bundle(root_ / "work/Ledgra.app", "new");
    Updater u = make();
    u.check();
    deliver(u, msg::Available{kUpdate});
    EXPECT_EQ(u.status().kind, Kind::Downloading);
    EXPECT_TRUE(u.busy());
    ASSERT_TRUE(eventually([&] { return scripted_.started() == 2; }));
    EXPECT_EQ(scripted_.downloads(), std::vector<Update>{kUpdate});

    // Neither a check nor anything else starts while the download runs.
    u.check();
    EXPECT_EQ(scripted_.started(), 2);
    EXPECT_EQ(u.status().kind, Kind::Downloading);

    deliver(u, msg::Installed{root_ / "work/Ledgra.app"});
    EXPECT_EQ(u.status(), (Status{Kind::Ready, ""}));
    EXPECT_EQ(u.staged(), root_ / "work/Ledgra.app");
    EXPECT_TRUE(u.swap_started());
    u.check();  // staged: nothing more to do this run
    EXPECT_EQ(u.status().kind, Kind::Ready);
    EXPECT_EQ(scripted_.started(), 2);

    await_helper();
    u.swap_at_exit();  // already started: not again
    u = make();        // nor when the updater goes
    const auto lines = log_messages();
    EXPECT_EQ(std::ranges::count(lines, std::string("swap helper spawned; the update applies "
                                                    "when Ledgra quits")),
              1);
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& l) { return l.starts_with("staging swap: "); }),
              1);
    EXPECT_EQ(read_file(install_ / "share/readme.txt"), "Ledgra new\n");
}

TEST_F(UpdaterTest, SwapThatCannotStartIsRetriedSilentlyAtExit) {
    const fs::path staged = root_ / "work/Ledgra.app";  // not there yet
    Updater u = make();
    u.check();
    deliver(u, msg::Available{kUpdate});
    deliver(u, msg::Installed{staged});
    EXPECT_EQ(u.status(), (Status{Kind::Failed, "refusing to swap: paths are not app bundles"}));
    EXPECT_EQ(u.staged(), staged);
    EXPECT_FALSE(u.swap_started());
    EXPECT_EQ(log_messages(),
              (Lines{"could not stage swap: refusing to swap: paths are not app bundles"}));

    // Still failing at exit: ignored, and not logged by the updater.
    u.swap_at_exit();
    EXPECT_EQ(u.staged(), std::nullopt);
    EXPECT_FALSE(u.swap_started());
    EXPECT_EQ(log_messages().size(), 1u);
}

TEST_F(UpdaterTest, DestructionStartsAPendingSwap) {
    const fs::path staged = root_ / "work/Ledgra.app";
    {
        Updater u = make();
        u.check();
        deliver(u, msg::Available{kUpdate});
        deliver(u, msg::Installed{staged});
        EXPECT_FALSE(u.swap_started());
        make_bundle(staged, "new");  // now it can go
        Updater moved = std::move(u);
        EXPECT_EQ(u.staged(), std::nullopt);  // the moved-from one starts nothing
        EXPECT_EQ(moved.staged(), staged);
    }
    await_helper();
    EXPECT_EQ(read_file(install_ / "share/readme.txt"), "Ledgra new\n");
    const auto lines = log_messages();
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& l) { return l.starts_with("staging swap: "); }),
              1);
}

// Run outside a bundle, a staged update cannot be swapped: its bundle is
// kept for the retry at exit, then removed with its work directory.
TEST_F(UpdaterTest, BundleThatCannotBeSwappedIsRemovedAtExit) {
    const auto work = make_work_dir("ledgra-update");
    ASSERT_TRUE(work);
    make_bundle(*work / "Ledgra.app", "new");
    {
        Updater u(scripted_.workers(), SwapTarget{std::nullopt, dead_pid()});
        u.set_wake([this] { ++wakes_; });
        u.check();
        deliver(u, msg::Available{kUpdate});
        deliver(u, msg::Installed{*work / "Ledgra.app"});
        EXPECT_EQ(u.status(),
                  (Status{Kind::Failed, "not running from a .app bundle (nothing to replace)"}));
        EXPECT_TRUE(is_bundle(*work / "Ledgra.app"));
    }
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_EQ(read_file(install_ / "share/readme.txt"), "Ledgra old\n");
}

// A download that staged its bundle just as Ledgra quits, before a frame
// polled its message, is swapped all the same, and leaves nothing behind.
TEST_F(UpdaterTest, DestructionSwapsABundleNobodyPolled) {
    const auto work = make_work_dir("ledgra-update");
    ASSERT_TRUE(work);
    make_bundle(*work / "Ledgra.app", "new");
    {
        Updater u = make();
        u.check();
        deliver(u, msg::Available{kUpdate});
        const int before = wakes_;
        scripted_.release(msg::Installed{*work / "Ledgra.app"});
        ASSERT_TRUE(eventually([&] { return wakes_ > before; }));
    }
    await_helper();
    EXPECT_EQ(read_file(install_ / "share/readme.txt"), "Ledgra new\n");
    EXPECT_TRUE(eventually([&] { return temp_entries().empty(); }));
}

TEST_F(UpdaterTest, OneWakePerMessage) {
    Updater u = make();
    u.check();
    EXPECT_EQ(wakes_, 0);
    deliver(u, msg::Available{kUpdate});
    EXPECT_EQ(wakes_, 1);
    deliver(u, msg::Installed{std::unexpected("the download failed")});
    EXPECT_EQ(wakes_, 2);
}

TEST(Channel, ClosesWhenTheSenderGoesWithoutSending) {
    int wakes = 0;
    auto [tx, rx] = one_shot<int>([&] { ++wakes; });
    EXPECT_TRUE(std::holds_alternative<channel::Pending>(rx.try_receive()));
    { Sender<int> gone = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<channel::Closed>(rx.try_receive()));
    EXPECT_EQ(wakes, 1);

    auto [tx2, rx2] = one_shot<int>({});
    tx2.send(7);
    const auto got = rx2.try_receive();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 7);

    // A receiver that went away is not woken for, and the message is dropped.
    int late = 0;
    auto [tx3, rx3] = one_shot<int>([&] { ++late; });
    { Receiver<int> gone = std::move(rx3); }
    tx3.send(1);
    EXPECT_EQ(late, 0);
}

// The whole run against the HTTPS server: check, download, verify, unpack,
// stage, and the swap of an installed bundle by the real script once the
// "application" process has ended.
using UpdaterServed = ServedTest;

TEST_F(UpdaterServed, EndToEnd) {
    const fs::path install = root_ / "opt/Ledgra.app";
    make_bundle(install, "0.33.0");
    make_bundle_zip(server_->www() / "Ledgra-0.34.0.zip", "Ledgra.app", "0.34.0");
    const std::string zip_url = server_->url("/Ledgra-0.34.0.zip");
    serve("latest.json", R"({"version": "0.34.0", "platforms": {"linux-zip": {"url": ")" + zip_url +
                             R"(", "sha256": ")" + sha256_of(server_->www() / "Ledgra-0.34.0.zip") +
                             R"("}}})");
    const std::string feed = server_->url("/latest.json");
    ::setenv("LEDGRA_UPDATE_URL", feed.c_str(), 1);

    const int app = sleeping_child("30");
    std::atomic<int> wakes{0};
    Updater u(Updater::Workers::real(), SwapTarget{install / "bin/ledgra", app});
    u.set_wake([&] { ++wakes; });
    u.check();
    ASSERT_TRUE(eventually([&] {
        u.poll();
        return !u.busy();
    }));
    ASSERT_EQ(u.status(), (Status{Kind::Ready, ""})) << u.status().message;
    ASSERT_TRUE(u.staged());
    const fs::path staged = *u.staged();
    EXPECT_TRUE(u.swap_started());
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(read_file(install / "share/readme.txt"), "Ledgra 0.33.0\n");  // still running

    ::kill(app, SIGTERM);
    reap(app);
    ASSERT_TRUE(eventually([] {
        const auto lines = log_messages();
        return !lines.empty() && lines.back().starts_with("[helper] swap complete");
    }));
    EXPECT_EQ(read_file(install / "share/readme.txt"), "Ledgra 0.34.0\n");
    EXPECT_TRUE(is_bundle(install));
    EXPECT_FALSE(fs::exists(root_ / "opt/Ledgra.app.old"));
    EXPECT_FALSE(fs::exists(root_ / "opt/Ledgra.app.new"));
    // Neither the package, nor the work directory, nor the script stays.
    EXPECT_TRUE(eventually([&] { return temp_entries().empty(); })) << temp_entries().size();
    // The script writes to the log while the updater does, so their lines
    // are compared apart.
    Lines ours;
    Lines helper;
    for (const std::string& line : log_messages()) {
        (line.starts_with("[helper]") ? helper : ours).push_back(line);
    }
    EXPECT_EQ(ours, (Lines{
                        "checking " + feed + " (running 0.33.0)",
                        "feed advertises version=0.34.0 (Version { major: 0, minor: 34, patch: "
                        "0 }) platforms=[\"linux-zip\"]",
                        "newer than 0.33.0; will install 'Ledgra-0.34.0.zip' from key 'linux-zip'",
                        "downloading " + zip_url,
                        "sha256 verified for Ledgra-0.34.0.zip",
                        "staged 0.34.0 at " + staged.string(),
                        "staging swap: " + staged.string() + " -> " + install.string(),
                        "swap helper spawned; the update applies when Ledgra quits",
                    }));
    EXPECT_EQ(helper, (Lines{
                          "[helper] started: waiting for pid " + std::to_string(app),
                          "[helper]   current: " + install.string(),
                          "[helper]   new:     " + staged.string(),
                          "[helper] app exited; swapping",
                          "[helper] swap complete: " + install.string() + " is now the new build",
                      }));
    EXPECT_EQ(server_->take_requests(), (Lines{"/latest.json", "/Ledgra-0.34.0.zip"}));
}

// Quitting while the package downloads: the updater's end cancels the
// download, and when it is gone so are its curl and every partial file.
TEST_F(UpdaterServed, QuittingEndsTheDownloadAndLeavesNothing) {
    const std::string zip_url = server_->url("/slow/Ledgra-0.34.0.zip");
    serve("latest.json", R"({"version": "0.34.0", "platforms": {"linux-zip": {"url": ")" + zip_url +
                             R"(", "sha256": ")" + std::string(64, 'a') + R"("}}})");
    ::setenv("LEDGRA_UPDATE_URL", server_->url("/latest.json").c_str(), 1);
    const int app = sleeping_child("30");
    std::optional<Updater> u;
    u.emplace(Updater::Workers::real(), SwapTarget{root_ / "opt/Ledgra.app/bin/ledgra", app});
    u->set_wake([] {});
    u->check();
    ASSERT_TRUE(eventually([&] {
        u->poll();
        return u->status().kind == Kind::Downloading && !curl_children().empty() &&
               temp_entries().size() == 1;
    }));
    // Part of the package is on disk.
    ASSERT_TRUE(eventually([&] {
        return holds_more_than(root_ / "tmp" / temp_entries().front() / "Ledgra-0.34.0.zip", 4096);
    }));
    const auto asked = std::chrono::steady_clock::now();
    u.reset();
    const auto quitting = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(quitting, std::chrono::seconds(5));
    EXPECT_TRUE(curl_children().empty());
    EXPECT_TRUE(temp_entries().empty());
    const auto lines = log_messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "download/verify/extract failed: the download was cancelled: Ledgra is quitting");
    ::kill(app, SIGTERM);
    reap(app);
}

}  // namespace
}  // namespace app::update
