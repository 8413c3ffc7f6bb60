// The workers against a real HTTPS server on the loopback address.
#include "app/update/workers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/update/test_support.hpp"

namespace app::update {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Both arguments go into the JSON unescaped. A test can therefore write a JSON escape in the
// version: "\\n" in the source is a backslash and an "n" in the feed, which JSON decodes to a line
// break. `platforms` is the inside of the object, so the caller supplies the commas between
// entries, and an empty text gives an empty object.
std::string feed(std::string_view version, std::string_view platforms) {
    return R"({"version": ")" + std::string(version) + R"(", "platforms": {)" +
           std::string(platforms) + "}}";
}

// Makes a zip archive's headers, local and central, claim `size` bytes
// for the member's inflated data.
void understate_size(const fs::path& zip, std::string_view member, std::uint32_t size) {
    // The bytes are patched in place and the length stays the same, so the offsets stored
    // elsewhere in the archive still hold.
    std::string data = read_file(zip);
    // Zip numbers are little-endian. Each byte goes through unsigned char first, since a plain
    // char of 0x80 or more may be negative and would spoil the result. The name "Ledgra.app/data"
    // is 15 bytes long, stored as 0F 00 and read as 15 | 0 << 8.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(data[at]) |
                                        static_cast<unsigned char>(data[at + 1]) << 8);
    };
    // Low byte first as well: a size of 10 is written as 0A 00 00 00.
    const auto put32 = [&](std::size_t at) {
        for (int k = 0; k < 4; ++k) data[at + k] = static_cast<char>(size >> (8 * k) & 0xFF);
    };
    // Signature, offset of the name's length, of the name, of the size.
    const struct {
        std::string_view signature;
        std::size_t name_length, name, size;
    } headers[] = {{"PK\x03\x04", 26, 30, 22}, {"PK\x01\x02", 28, 46, 24}};
    // Counts the headers changed, so that a member which was not found cannot pass unnoticed.
    int patched = 0;
    for (const auto& h : headers) {
        // Looks for the signature anywhere in the bytes instead of walking the archive's
        // structure. The same four bytes may also belong to another member's header, so a hit
        // counts when the name at its offset is `member`.
        for (std::size_t at = data.find(h.signature); at != std::string::npos;
             at = data.find(h.signature, at + 1)) {
            if (std::string_view(data).substr(at + h.name, u16(at + h.name_length)) == member) {
                // Just the inflated size changes; the compressed size beside it stays true, so the
                // member's data can still be found and inflated.
                put32(at + h.size);
                ++patched;
            }
        }
    }
    // One local and one central header. On another count ASSERT returns from this helper before
    // the write: the archive keeps its true sizes and the calling test goes on, though marked as
    // failed.
    ASSERT_EQ(patched, 2);
    write_file(zip, data);
}

using Check = ServedTest;

// Runs check_feed against one address after another and compares both the message and the whole
// log. The expected texts spell out 0.33.0 as the running version, so the feeds are chosen around
// it and have to move with it. 0.9.9 is the older one because versions compare by number: 9 is
// below 33, while as text "0.9.9" would sort after "0.33.0".
TEST_F(Check, Outcomes) {
    // "AB" is no full digest, yet the check accepts it: the digest's form is tested by the
    // download, not here. It comes back as "ab" in the Available case, so the feed's reader has
    // lowered its case by then.
    const std::string asset =
        R"({"url": "https://127.0.0.1/p.zip", "sha256": "AB", "file": "p.zip"})";
    serve("same.json", feed("0.33.0", R"("linux-zip": )" + asset));
    serve("older.json", feed("v0.9.9", R"("linux-zip": )" + asset));
    // Three things at once: the spaces around the version are dropped, a key for another platform
    // is passed over, and "linux-x86_64-zip" wins although the feed lists "linux-zip" before it,
    // because check_feed goes through kInstallKeys in its own order.
    serve("newer.json", feed(" 0.34.0 ", R"("macos-zip": )" + asset + R"(, "linux-zip": )" + asset +
                                             R"(, "linux-x86_64-zip": )" + asset));
    serve("macos.json", feed("0.34.0", R"("macos-dmg": )" + asset + R"(, "macos-zip": )" + asset));
    serve("html.json", "<html>Not here</html>");
    // The padding alone is kMaxBytes long, so together with the JSON before it the feed outgrows
    // the kMaxBytes + 1 bytes that check_feed captures.
    serve("big.json", feed("0.34.0", "") + std::string(json::kMaxBytes, ' '));
    // 200 open brackets against a limit of 64 levels. They are also left unclosed, but the
    // expected log names the nesting, so the depth has to be judged on the way down, before the
    // missing ends are met.
    serve("deep.json", R"({"version": "0.34.0", "x": )" + std::string(200, '[') + "}");
    // Once decoded, this version would put a line break into the log, followed by text that looks
    // like an entry of the updater's own. The feed is refused as a whole, and comparing the
    // complete log shows that none of the text got there.
    serve("forged.json", feed("0.34.0\\n[1700000000] swap helper spawned; the update applies "
                              "when Ledgra quits",
                              R"("linux-zip": )" + asset));

    // Shared by two cases: the feed fetched directly and the same feed reached through a redirect
    // that stays on https.
    const std::string same =
        "feed advertises version=0.33.0 (Version { major: 0, minor: 33, "
        "patch: 0 }) platforms=[\"linux-zip\"]";
    // The platforms are logged in the feed's order, not in the order of preference.
    const std::string newer =
        "feed advertises version=0.34.0 (Version { major: 0, minor: 34, "
        "patch: 0 }) platforms=[\"macos-zip\", \"linux-zip\", "
        "\"linux-x86_64-zip\"]";
    const struct {
        std::string url;
        Msg want;
        Lines log;  // after the "checking" line
    } cases[] = {
        {server_->url("/same.json"),
         msg::UpToDate{},
         {same, "already up to date (running 0.33.0 >= feed 0.33.0)"}},
        {server_->url("/older.json"),
         msg::UpToDate{},
         {"feed advertises version=v0.9.9 (Version { major: 0, minor: 9, patch: 9 }) "
          "platforms=[\"linux-zip\"]",
          "already up to date (running 0.33.0 >= feed v0.9.9)"}},
        {server_->url("/newer.json"),
         msg::Available{Update{.version_text = "0.34.0",
                               .version = {0, 34, 0},
                               .key = "linux-x86_64-zip",
                               .asset = {"https://127.0.0.1/p.zip", "ab", "p.zip"}}},
         {newer, "newer than 0.33.0; will install 'p.zip' from key 'linux-x86_64-zip'"}},
        {server_->url("/macos.json"),
         msg::Failed{"the release has no package for this platform"},
         {"feed advertises version=0.34.0 (Version { major: 0, minor: 34, patch: 0 }) "
          "platforms=[\"macos-dmg\", \"macos-zip\"]",
          "newer version 0.34.0 found, but it lists no artefact this build can install silently "
          "(wanted one of [\"linux-x86_64-zip\", \"linux-zip\"], feed has [\"macos-dmg\", "
          "\"macos-zip\"])"}},
        {server_->url("/status/500"),
         msg::Failed{"the update server could not be reached"},
         {"check failed: the update server could not be reached"}},
        {server_->url("/missing.json"),
         msg::Failed{"the update server could not be reached"},
         {"check failed: the update server could not be reached"}},
        {"https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json",
         msg::Failed{"the update server could not be reached"},
         {"check failed: the update server could not be reached"}},
        // Redirects may not leave https.
        {server_->url("/redirect?to=http://127.0.0.1:1/same.json"),
         msg::Failed{"the update server could not be reached"},
         {"check failed: the update server could not be reached"}},
        {server_->url("/redirect?to=/same.json"),
         msg::UpToDate{},
         {same, "already up to date (running 0.33.0 >= feed 0.33.0)"}},
        {"http://127.0.0.1:1/latest.json",
         msg::Failed{"the update address is not https"},
         {"check failed: the update address is not https"}},
        {server_->url("/html.json"),
         msg::Failed{"could not read the update information"},
         {"could not parse the update feed — is it valid JSON with a \"version\" field and a "
          "\"platforms\" object?"}},
        {server_->url("/big.json"),
         msg::Failed{"could not read the update information"},
         {"could not parse the update feed — it is larger than 1 MB"}},
        {server_->url("/forged.json"),
         msg::Failed{"could not read the update information"},
         {"could not parse the update feed — a text in it holds control characters"}},
        {server_->url("/deep.json"),
         msg::Failed{"could not read the update information"},
         {"could not parse the update feed — it nests arrays and objects more than 64 levels "
          "deep"}},
    };
    // The cases run in one process and share the log file and the environment variable, so both
    // are set up anew in each round.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Without this the log would still hold the lines of the case before, and the exact
        // comparison below would fail. Removing a file that does not exist is no error, which
        // matters in the first round.
        fs::remove(log_path());
        ::setenv("LEDGRA_UPDATE_URL", c.url.c_str(), 1);
        // Compares the variant's alternative and its fields, so an UpToDate in place of a Failed,
        // or a different message text, both show.
        EXPECT_EQ(check_feed(), c.want);
        Lines want = {"checking " + c.url + " (running 0.33.0)"};
        want.insert(want.end(), c.log.begin(), c.log.end());
        // The whole list is compared, so a surplus line fails the test just as a missing one does.
        EXPECT_EQ(log_messages(), want);
    }
    // The feed is asked for without caching and names the running version.
    EXPECT_FALSE(server_->take_requests().empty());
}

// With no program to be found, curl cannot be started at all, which check_feed reports differently
// from a curl that ran and failed. The address has to be https, or the check would end before it
// tried to start anything.
TEST_F(Check, WithoutCurl) {
    only_programs({});
    ::setenv("LEDGRA_UPDATE_URL", server_->url("/same.json").c_str(), 1);
    EXPECT_EQ(check_feed(), Msg{msg::Failed{"could not run curl: No such file or directory"}});
}

// A package served under the name `file`, with its real digest.
class Download : public ServedTest {
  protected:
    // The file has to be in the server's folder before this is called, since its digest is taken
    // here. value_or evaluates its argument even when a digest was passed, so the test for
    // existence is what keeps a file that is not there, such as "absent.zip", from being hashed.
    // Without a file and without a digest the result is an empty digest, which the download
    // refuses.
    Update update_for(const std::string& file, std::optional<std::string> digest = std::nullopt) {
        const fs::path served = server_->www() / file;
        return Update{
            .version_text = "0.34.0",
            .version = {0, 34, 0},
            .key = "linux-x86_64-zip",
            .asset = {server_->url("/" + file),
                      digest.value_or(fs::exists(served) ? sha256_of(served) : ""), file}};
    }

    // Starts downloading `u` on a thread of its own, waits until
    // `under_way` holds for one of its work folders, runs `check` while the
    // download still runs, then cancels it as quitting does: the download
    // ends within seconds (its tools killed, not waited for), failing with
    // the cancel message.
    void cancel_when(
        const Update& u, const std::function<bool(const fs::path&)>& under_way,
        const std::function<void()>& check = [] {}) {
        // `cancel` and `got` are used by the worker through references, so they are declared
        // before the thread and it is joined before they go out of scope.
        Cancel cancel;
        std::optional<std::expected<fs::path, std::string>> got;
        // `got` needs no lock: the worker writes it and this thread reads it only after join().
        std::thread worker([&] { got = download_update(u, cancel); });
        const bool started = eventually([&] {
            // One download can have two folders here, first the package's and later the one it is
            // unpacked into. `under_way` is asked about each, so it should look for a file that
            // exists in just the folder it means.
            for (const auto& dir : fs::directory_iterator(root_ / "tmp")) {
                if (under_way(dir.path())) return true;
            }
            return false;
        });
        // EXPECT and not ASSERT: an ASSERT would return while the thread is still joinable, and
        // destroying a joinable std::thread ends the whole test program. Even a download that did
        // not get under way is cancelled and joined.
        EXPECT_TRUE(started);
        check();
        // Taken right before the request, so the five seconds cover ending the running program,
        // removing the work folders and returning from download_update.
        const auto asked = std::chrono::steady_clock::now();
        cancel.request();
        worker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        // First that the worker stored a result, then that the result is an error; error() may be
        // read only in that case.
        ASSERT_TRUE(got && !*got);
        EXPECT_EQ(got->error(), "the download was cancelled: Ledgra is quitting");
    }
};

// The whole path in one go: fetch, digest, unpacking, and what is left on disk and in the log
// afterwards.
TEST_F(Download, StagesTheBundle) {
    make_bundle_zip(server_->www() / "Ledgra-0.34.0.zip", "Ledgra.app", "0.34.0");
    Update u = update_for("Ledgra-0.34.0.zip");
    // The feed's digest may come in upper case.
    for (char& ch : u.asset.sha256) ch = static_cast<char>(std::toupper(ch));
    const auto bundle = download_update(u);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->filename(), "Ledgra.app");
    EXPECT_TRUE(is_bundle(*bundle));
    EXPECT_EQ(read_file(*bundle / "share/readme.txt"), "Ledgra 0.34.0\n");
    // A link whose target stays inside the bundle passes escaping_link and arrives as a link, not
    // as a copy of what it points to.
    EXPECT_EQ(fs::read_symlink(*bundle / "bin/ledgra-link"), "ledgra");
    // Unpacked into a private directory; the package, downloaded into
    // another, is gone with it.
    const fs::path work = bundle->parent_path();
    EXPECT_EQ(work.parent_path(), root_ / "tmp");
    EXPECT_TRUE(work.filename().string().starts_with("ledgra-update-"));
    EXPECT_EQ(fs::status(work).permissions(), fs::perms::owner_all);
    // Exactly one entry: download_steps calls keep() for the unpacking folder alone, so WorkDirs
    // removes the package's folder on success too.
    EXPECT_EQ(temp_entries(), Lines{work.filename().string()});
    EXPECT_EQ(staged_work_dir(*bundle), work);
    EXPECT_EQ(log_messages(),
              (Lines{"downloading " + u.asset.url, "sha256 verified for Ledgra-0.34.0.zip",
                     "staged 0.34.0 at " + bundle->string()}));
}

// Each case spoils one thing and leaves the rest as it would be for a good download, so the
// message names the check that was meant. download_steps tests the digest first, then the file
// name, then the address.
TEST_F(Download, FailuresBeforeAnythingIsFetched) {
    make_bundle_zip(server_->www() / "good.zip", "Ledgra.app", "0.34.0");
    // The real digest is the base of the bad ones: without its first character it has 63, which
    // fails on length, while "g" in that place keeps 64 and fails on the character alone.
    const std::string digest = sha256_of(server_->www() / "good.zip");
    const struct {
        std::string file;
        std::string digest;
        std::string url;  // empty: the file's
        std::string want;
    } cases[] = {
        {"good.zip", "", "", "the update manifest has no valid sha256 for this platform"},
        {"good.zip", digest.substr(1), "",
         "the update manifest has no valid sha256 for this platform"},
        {"good.zip", "g" + digest.substr(1), "",
         "the update manifest has no valid sha256 for this platform"},
        {"../good.zip", digest, "",
         "the update's file name is not a plain file name: \"../good.zip\""},
        {"sub/good.zip", digest, "",
         "the update's file name is not a plain file name: \"sub/good.zip\""},
        {"/tmp/good.zip", digest, "",
         "the update's file name is not a plain file name: \"/tmp/good.zip\""},
        {"..", digest, "", "the update's file name is not a plain file name: \"..\""},
        {".", digest, "", "the update's file name is not a plain file name: \".\""},
        {"", digest, "", "the update's file name is not a plain file name: \"\""},
        {"-o.zip", digest, "", "the update's file name is not a plain file name: \"-o.zip\""},
        {"a\nb.zip", digest, "", "the update's file name is not a plain file name: \"a\\nb.zip\""},
        {"good.zip", digest, "http://127.0.0.1:1/good.zip", "the download address is not https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.digest);
        fs::remove(log_path());
        Update u = update_for("good.zip", c.digest);
        // Set after update_for, so the address still leads to the real package: if the name were
        // let through, curl would have something to fetch and the request would show up below.
        u.asset.file_name = c.file;
        if (!c.url.empty()) u.asset.url = c.url;
        const auto got = download_update(u);
        // ASSERT, because error() must not be called on a result that holds a path.
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
        // No "downloading" line comes before it, since download_steps returns before it logs one.
        EXPECT_EQ(log_messages(), (Lines{"download/verify/extract failed: " + c.want}));
    }
    // Asked once after the loop, for all the cases together: the server saw no request, and no
    // work folder was left.
    EXPECT_TRUE(server_->take_requests().empty());
    EXPECT_TRUE(temp_entries().empty());
}

TEST_F(Download, Failures) {
    // The upper-case extension is still taken as a zip, because extract_app lowers it before
    // comparing.
    make_bundle_zip(server_->www() / "Update.ZIP", "Ledgra.app", "0.34.0");
    // This one, the .dmg and the one without an extension are real zip archives with a proper
    // bundle inside, which shows that the name alone decides how a package is treated.
    make_bundle_zip(server_->www() / "update.tar.gz", "Ledgra.app", "0.34.0");
    make_bundle_zip(server_->www() / "Ledgra.dmg", "Ledgra.app", "0.34.0");
    make_bundle_zip(server_->www() / "noext", "Ledgra.app", "0.34.0");
    make_zip(server_->www() / "nobundle.zip", {{ZipEntry::Kind::File, "Ledgra/readme.txt", "x"}});
    // It has a folder with the right extension and a program in it, but lacks the "ledgra-bundle"
    // entry that the other hand-made bundles carry, so find_app finds it and is_bundle turns it
    // down.
    make_zip(server_->www() / "nomarker.zip",
             {{ZipEntry::Kind::File, "Ledgra.app/bin/ledgra", "x"}});
    write_file(server_->www() / "notzip.zip", "this is no archive");
    // 64 hex digits have the form of a digest, so the download gets past is_digest and goes on to
    // fetch.
    const std::string wrong(64, '0');
    const struct {
        std::string file;
        std::optional<std::string> digest;
        std::string want;  // empty: staged
    } cases[] = {
        {"Update.ZIP", std::nullopt, ""},
        {"update.tar.gz", std::nullopt,
         "unsupported update archive type: .gz (a .zip of the app is required)"},
        {"noext", std::nullopt,
         "unsupported update archive type: . (a .zip of the app is required)"},
        {"Ledgra.dmg", std::nullopt,
         "disk images (.dmg) cannot be installed on this system (a .zip of the app is required)"},
        {"nobundle.zip", std::nullopt, "no .app found in the update archive"},
        {"nomarker.zip", std::nullopt, "the .app in the update archive is not a Ledgra bundle"},
        {"notzip.zip", std::nullopt, "could not unpack the update"},
        {"absent.zip", wrong, "the download failed"},
        {"Update.ZIP", wrong,
         "checksum mismatch (expected " + wrong + ", got " +
             sha256_of(server_->www() / "Update.ZIP") + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Without a digest of its own a case gets the file's real one, so it passes verify_digest
        // and fails, if it does, in the steps after it. "absent.zip" brings a digest because there
        // is no file to take one from.
        const auto got = download_update(update_for(c.file, c.digest));
        if (c.want.empty()) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.want);
        }
    }
    // The log is not cleared between these cases, so its last line belongs to the last one. A case
    // added at the end has to be a failing one, or the comparison below no longer fits.
    const auto lines = log_messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "download/verify/extract failed: " + cases[std::size(cases) - 1].want);
    // Only the staged update's work directory stays; every package and
    // every failed update's unpacked files are gone.
    const auto entries = temp_entries();
    // "Update.ZIP" appears twice, but the second time its digest is wrong and it fails before an
    // unpacking folder is made, so one folder remains.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].starts_with("ledgra-update-"));
}

// A package that unpacks to more than the bound is stopped while it is
// counted, before anything is written, however small it is and whatever its
// headers say. A bundle under the bound still unpacks; an archive whose
// headers disagree with its data is refused.
TEST_F(Download, UnpackingStopsPastTheBound) {
    using K = ZipEntry::Kind;
    // A whole megabyte, because the message divides by 1024 * 1024 and drops the rest: 1048576
    // bytes give "1 MB", and half of that would read "0 MB".
    constexpr std::uint64_t kBound = 1024 * 1024;
    const std::string b = "Ledgra.app/";
    // Adds the two files that make a valid bundle, 7 bytes in all, so that an archive is refused
    // for its extra entries and for nothing else.
    const auto bundle_with = [&](std::vector<ZipEntry> extra) {
        extra.insert(extra.begin(),
                     {{K::File, b + "bin/ledgra", "x"}, {K::File, b + "ledgra-bundle", "Ledgra"}});
        return extra;
    };
    // One letter over and over: a few kilobytes once deflated.
    const auto filler = [&](std::size_t bytes) {
        // The last field says how often the text is repeated, so "z" with 524288 makes a file of
        // that many bytes.
        return ZipEntry{K::File, b + "data", "z", bytes};
    };
    std::vector<ZipEntry> parts;  // each well under the bound, together over it
    // The bound applies to the running total and not to a single member. Each part has 262144
    // bytes, so the two bundle files and four parts make 7 + 1048576 bytes, already past the bound
    // with four parts to go.
    for (int k = 0; k < 8; ++k) {
        parts.push_back({K::File, b + "part" + std::to_string(k), "z", kBound / 4});
    }
    make_zip(server_->www() / "fits.zip", bundle_with({filler(kBound / 2)}));
    make_zip(server_->www() / "bomb.zip", bundle_with({filler(3 * kBound)}));
    make_zip(server_->www() / "parts.zip", bundle_with(parts));
    // The headers will claim 10 bytes for 3 MB of data. The dry run counts what comes out, so it
    // passes the bound whatever they claim, and the size is reported as the reason.
    make_zip(server_->www() / "lying.zip", bundle_with({filler(3 * kBound)}));
    // Patched before update_for reads the file in the loop, so the digest is that of the patched
    // archive and verification does not stop it earlier.
    understate_size(server_->www() / "lying.zip", b + "data", 10);
    // Here 1000 bytes stay far below the bound, so counting does not stop the run; it ends with
    // bsdtar failing over the size that does not match.
    make_zip(server_->www() / "lying-small.zip", bundle_with({filler(1000)}));
    understate_size(server_->www() / "lying-small.zip", b + "data", 10);

    const std::string over = "the update unpacks to more than 1 MB";
    const struct {
        const char* file;
        std::string want;  // empty: staged
    } cases[] = {
        {"fits.zip", ""},
        {"bomb.zip", over},
        {"parts.zip", over},
        {"lying.zip", over},
        {"lying-small.zip", "could not unpack the update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(log_path());
        // The limits not named here keep their defaults, so the package size and the number of
        // entries play no part.
        const auto got = download_update(update_for(c.file), kNeverCancelled, {.unpacked = kBound});
        if (c.want.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(fs::file_size(*got / "data"), kBound / 2);
            // A staged bundle's folder is left for the swap script, which does not run here. If it
            // stayed, the later cases would not find the temporary folder empty.
            fs::remove_all(got->parent_path());
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
        const auto lines = log_messages();
        ASSERT_FALSE(lines.empty());
        // Passing the bound logs a line of its own just before the general failure. The archive
        // that bsdtar itself rejects has no such line.
        if (c.want == over) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "unpacking stopped: " + over);
        }
        EXPECT_EQ(lines.back(), "download/verify/extract failed: " + c.want);
        EXPECT_TRUE(temp_entries().empty());
    }
}

// The files and folders a package unpacks to are counted from its listing
// before anything is written: each member and each folder on a member's
// way, once however often it is named. Empty folders weigh nothing in
// bytes but count here.
TEST_F(Download, UnpackingStopsPastTheEntryBound) {
    using K = ZipEntry::Kind;
    // The count is refused when it is greater than the limit, so exactly ten entries still pass
    // and eleven do not.
    constexpr std::uint64_t kBound = 10;
    const std::string b = "Ledgra.app/";
    // Four entries: the bundle's folder, bin/, bin/ledgra and the marker.
    const auto bundle_with = [&](std::vector<ZipEntry> extra) {
        extra.insert(extra.begin(),
                     {{K::File, b + "bin/ledgra", "x"}, {K::File, b + "ledgra-bundle", "Ledgra"}});
        return extra;
    };
    // `more` comes first in the result and the empty folders follow it. Each adds one entry, as
    // the bundle's own folder is already counted.
    const auto empty_folders = [&](int n, std::vector<ZipEntry> more = {}) {
        for (int k = 0; k < n; ++k) {
            more.push_back({K::Dir, b + "empty" + std::to_string(k) + "/", ""});
        }
        return more;
    };
    const std::string over = "the update unpacks to more than 10 files and folders";
    // The sums: "fits.zip" makes 4 + 6 = 10, and the two folders named again add nothing because
    // entries_made keeps a set. "folders.zip" makes 4 + 7 = 11. "deep.zip" adds one member, but
    // its path brings a, b, c, d, e, f and the file, again 4 + 7 = 11.
    const struct {
        const char* file;
        std::vector<ZipEntry> entries;
        std::string want;  // empty: staged
    } cases[] = {
        // The bundle's folder and bin/ named once more: still ten.
        {"fits.zip", bundle_with(empty_folders(6, {{K::Dir, b, ""}, {K::Dir, b + "bin/", ""}})),
         ""},
        {"folders.zip", bundle_with(empty_folders(7)), over},
        // One member, six folders on its way.
        {"deep.zip", bundle_with({{K::File, b + "a/b/c/d/e/f/file", "x"}}), over},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(log_path());
        // Written before update_for is called, which takes the digest from the finished file.
        make_zip(server_->www() / c.file, c.entries);
        const auto got = download_update(update_for(c.file), kNeverCancelled, {.entries = kBound});
        if (c.want.empty()) {
            ASSERT_TRUE(got) << got.error();
            // The last of the six, numbered from 0: folders without content are unpacked too.
            EXPECT_TRUE(fs::is_directory(*got / "empty5"));
            fs::remove_all(got->parent_path());
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
        const auto lines = log_messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "download/verify/extract failed: " + c.want);
        EXPECT_TRUE(temp_entries().empty());
    }
}

// Quitting while the bundle is unpacked ends bsdtar at once and removes the
// work folder with whatever was unpacked into it.
TEST_F(Download, CancelWhileUnpackingEndsItAndRemovesTheWorkFolder) {
    make_bundle_zip(server_->www() / "Ledgra.zip", "Ledgra.app", "0.34.0");
    const Update u = update_for("Ledgra.zip");
    // bsdtar as it is, except that an unpacking into a folder, once done,
    // goes on as a long one would until it is killed.
    only_programs({"curl", "sha256sum", "bsdtar"});
    const fs::path bsdtar = root_ / "bin/bsdtar";
    // only_programs puts links into this folder. The link's target is read while the link still
    // exists, since the script below has to call the real program.
    const fs::path real = fs::read_symlink(bsdtar);
    // The link goes before the script is written: opening it for writing would follow it and write
    // to the real bsdtar.
    fs::remove(bsdtar);
    // The listing and the dry run have no -C, so they finish as usual. The unpacking has one, and
    // once its files are written the script turns into a sleep of ten minutes. `exec` keeps the
    // process id, so killing the process that was started ends the sleep as well. A failure of the
    // real bsdtar is passed on with its own exit status.
    write_file(bsdtar, "#!/bin/sh\n" + real.string() +
                           " \"$@\" || exit $?\n"
                           "for a in \"$@\"; do [ \"$a\" = -C ] && exec /bin/sleep 600; done\n"
                           "exit 0\n");
    fs::permissions(bsdtar, fs::perms::owner_all);

    // Had bsdtar not been killed, the worker would still wait for it.
    cancel_when(u,
                [](const fs::path& work) { return fs::exists(work / "Ledgra.app/ledgra-bundle"); });
    // The package's folder goes as well as the unpacking folder: a cancelled extract_app returns
    // an error, so keep() is not reached.
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_EQ(log_messages().back(),
              "download/verify/extract failed: the download was cancelled: Ledgra is quitting");
}

// A package larger than the limit is stopped as it streams in, whether or
// not the server announced its length, and leaves nothing behind.
TEST_F(Download, TooLargeIsStoppedAsItComes) {
    // Three times the limit below, so the stream has to be stopped on the way. The content need
    // not be a zip, as it is not looked at.
    write_file(server_->www() / "big.zip", std::string(3 * 1024 * 1024, 'x'));
    constexpr std::uint64_t kLimit = 1024 * 1024;
    const std::string want = "the update package is larger than 1 MB";
    // 3145728 is 3 * 1024 * 1024, the same amount as the file, so the two addresses differ in how
    // the bytes are sent and not in how many there are.
    for (const std::string& url : {server_->url("/big.zip"), server_->url("/unsized/3145728")}) {
        SCOPED_TRACE(url);
        fs::remove(log_path());
        Update u = update_for("big.zip");
        u.asset.url = url;
        const auto got = download_update(u, kNeverCancelled, {.package = kLimit});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), want);
        // There is no "sha256 verified" line: the package is given up before its digest is
        // computed.
        EXPECT_EQ(log_messages(), (Lines{"downloading " + url,
                                         "download stopped: the package is larger than 1 MB",
                                         "download/verify/extract failed: " + want}));
        EXPECT_TRUE(temp_entries().empty());
        EXPECT_TRUE(curl_children().empty());
    }
}

// Cancelling (Ledgra quits) ends the download and its curl at once, and
// removes the partial package.
TEST_F(Download, CancelEndsCurlAndLeavesNothing) {
    // No such file lies in the server's folder, so a digest has to be passed. It needs the right
    // form to get past the first check, but it is not compared, since the download does not
    // finish.
    Update u = update_for("endless.zip", std::string(64, 'a'));
    // cancel_when waits until more than 4096 bytes are on disk, so the cancel arrives while curl
    // is writing and not before it has started.
    u.asset.url = server_->url("/slow/endless.zip");
    // Under way: curl runs and part of the package is on disk.
    cancel_when(
        u, [](const fs::path& work) { return holds_more_than(work / "endless.zip", 4096); },
        [&] { EXPECT_EQ(curl_children().size(), 1u); });
    EXPECT_TRUE(curl_children().empty());
    EXPECT_TRUE(temp_entries().empty());
}

// Entries that try to reach outside the work folder. Bad names are caught in the listing, before
// anything is written. The listing gives names and not link targets, so links are judged by
// escaping_link after unpacking, except where bsdtar itself refuses to go on.
TEST_F(Download, HostileArchives) {
    using K = ZipEntry::Kind;
    const fs::path outside = root_ / "outside";
    const std::string b = "Ledgra.app/";
    // A complete bundle is part of each archive, so without the refusal under test the download
    // would succeed.
    const std::vector<ZipEntry> bundle = {
        {K::File, b + "bin/ledgra", "x"},
        {K::File, b + "ledgra-bundle", "Ledgra"},
    };
    const auto with = [&](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> all = bundle;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // In "link-chain.zip" x/s leads to Ledgra.app. The path x/s/../.. looks as if it ended at
    // Ledgra.app too, but once x/s is followed, one ".." gives the work folder and the next its
    // parent. In "link-through.zip" a file is to be written through a link, which bsdtar rejects,
    // so the message is the general one.
    const struct {
        const char* file;
        std::vector<ZipEntry> entries;
        std::string want;
    } cases[] = {
        {"absolute.zip", with({{K::File, outside.string() + "/abs", "x"}}),
         "the update archive holds an unsafe path: \"" + outside.string() + "/abs\""},
        {"dotdot.zip", with({{K::File, b + "../../../outside/dots", "x"}}),
         "the update archive holds an unsafe path: \"" + b + "../../../outside/dots\""},
        {"backslash.zip", with({{K::File, "..\\..\\outside\\bs", "x"}}),
         "the update archive holds an unsafe path: \"../../outside/bs\""},
        {"link-absolute.zip", with({{K::Symlink, b + "etc", "/etc"}}),
         "the update archive holds a symbolic link leading outside it: \"Ledgra.app/etc\""},
        {"link-up.zip", with({{K::Symlink, b + "up", "../../outside"}}),
         "the update archive holds a symbolic link leading outside it: \"Ledgra.app/up\""},
        // Each link alone stays inside; followed one after the other they do not.
        {"link-chain.zip",
         with({{K::Dir, b + "x/", ""},
               {K::Symlink, b + "x/s", ".."},
               {K::Symlink, b + "chain", "x/s/../.."}}),
         "the update archive holds a symbolic link leading outside it: \"Ledgra.app/chain\""},
        {"link-through.zip",
         with({{K::Symlink, b + "out", outside.string()}, {K::File, b + "out/through", "x"}}),
         "could not unpack the update"},
    };
    // The folder has to exist: a write that got out would then have somewhere to land, and
    // is_empty below would fail on a missing path.
    fs::create_directories(outside);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        make_zip(server_->www() / c.file, c.entries);
        const auto got = download_update(update_for(c.file));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.want);
    }
    // Nothing landed outside the work directories.
    EXPECT_TRUE(fs::is_empty(outside));
    // The target of "link-up.zip": from Ledgra.app, two steps up lead to the folder that holds the
    // work folders, not to `outside`.
    EXPECT_FALSE(fs::exists(root_ / "tmp/outside"));
}

// verify_digest tries shasum first and sha256sum second. The table takes away one or both; the
// steps after it replace them with programs that run but give no digest.
TEST_F(Download, DigestTools) {
    make_bundle_zip(server_->www() / "Ledgra.zip", "Ledgra.app", "0.34.0");
    const Update u = update_for("Ledgra.zip");
    const struct {
        std::vector<std::string> programs;
        std::string want;  // empty: staged
    } cases[] = {
        {{"curl", "bsdtar", "sha256sum"}, ""},
        {{"curl", "bsdtar"}, "could not run sha256sum: No such file or directory"},
        {{"curl", "bsdtar", "shasum"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programs.size());
        only_programs(c.programs);
        const auto got = download_update(u);
        if (c.want.empty()) {
            EXPECT_TRUE(got) << got.error();
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.want);
        }
    }
    // A tool that runs but fails lets the next one try.
    only_programs({"curl", "bsdtar", "sha256sum"});
    // /bin/false starts and exits with a failure, which is a different branch from a tool that is
    // missing. It stays in place as shasum for the rest of the test, so sha256sum decides from
    // here on.
    fs::create_symlink("/bin/false", root_ / "bin/shasum");
    EXPECT_TRUE(download_update(u));
    // create_symlink fails when the name is taken, so the old link is removed before each new one.
    fs::remove(root_ / "bin/sha256sum");
    fs::create_symlink("/bin/true", root_ / "bin/sha256sum");
    // /bin/true succeeds without printing anything, so the first word of its output is empty and
    // does not count as a digest.
    EXPECT_EQ(download_update(u).error(), "sha256sum produced no digest");
    fs::remove(root_ / "bin/sha256sum");
    fs::create_symlink("/bin/false", root_ / "bin/sha256sum");
    // Both tools fail now, and the message names the second because each failure replaces the one
    // before.
    EXPECT_EQ(download_update(u).error(), "sha256sum failed");
}

TEST(FindApp, FirstEntryWithTheExtension) {
    // The process id keeps two runs at the same time apart; a folder left by an earlier process
    // with the same id is removed first.
    const fs::path dir =
        fs::temp_directory_path() / ("ledgra-find-app-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // None of these has the extension ".app": a name that is just ".app" counts as a stem without
    // an extension, "Upper.APP" differs in case, "app" has no dot, and the extension of
    // "x.app.zip" is ".zip".
    for (const char* name : {"readme.txt", ".app", "Upper.APP", "app", "x.app.zip"}) {
        write_file(dir / name, "");
    }
    EXPECT_EQ(find_app(dir), std::nullopt);
    fs::create_directories(dir / "nested/Deep.app");
    EXPECT_EQ(find_app(dir), std::nullopt);  // not searched below
    fs::create_directories(dir / "Ledgra.app");
    // The only match in the folder, so the order in which entries are listed, which is not
    // specified, does not affect the result.
    EXPECT_EQ(find_app(dir), dir / "Ledgra.app");
    // The iterator reports the missing folder through its error code, so the loop is not entered
    // and the answer is the same as for a folder without a match.
    EXPECT_EQ(find_app(dir / "missing"), std::nullopt);
    fs::remove_all(dir);
}

// Dots are refused only when they are the whole name, so "..zip" and "x.." pass, and a backslash
// is an ordinary character here. "é" consists of bytes above 0x7F: the cast to unsigned char keeps
// them from being negative, which would put them below 0x20 among the control characters.
TEST(PlainFileName, Cases) {
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"Ledgra-0.34.0.zip", true},
        {"a b.zip", true},
        {"..zip", true},
        {"x..", true},
        {"é.zip", true},
        {"back\\slash.zip", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/a", false},
        {"-a", false},
        {"a\tb", false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace app::update
