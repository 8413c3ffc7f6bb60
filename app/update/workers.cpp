#include "app/update/workers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/update/detail.hpp"
#include "app/update/process.hpp"
#include "app/update/swap.hpp"
#include "sheet-model/unicode.hpp"

namespace app::update {

namespace fs = std::filesystem;
namespace unicode = sheet_model::unicode;
using detail::ascii_lower;

using detail::quoted_list;

namespace {

// Limits on what the programs may print for us to read.
constexpr std::size_t kToolOutputLimit = 64 * 1024;
constexpr std::size_t kListingLimit = 16 * 1024 * 1024;

constexpr std::string_view kUnreadableFeed = "could not read the update information";
constexpr std::string_view kCancelled = "the download was cancelled: Ledgra is quitting";

bool is_https(std::string_view url) {
    return ascii_lower(url.substr(0, 8)) == "https://";
}

// curl kept to https, redirects included.
std::vector<std::string> curl_args(std::string_view max_time) {
    return {"curl",    "-sSL",   "--fail",        "--max-time", std::string(max_time),
            "--proto", "=https", "--proto-redir", "=https"};
}

// The address goes after "--" so that it is never read as an option.
std::vector<std::string> with_url(std::vector<std::string> args, std::string_view url) {
    args.emplace_back("--");
    args.emplace_back(url);
    return args;
}

std::string installable_keys() {
    const std::vector<std::string> keys(kInstallKeys.begin(), kInstallKeys.end());
    return quoted_list(keys);
}

Msg check_failed(const std::string& message) {
    log_line("check failed: " + message);
    return msg::Failed{message};
}

Msg unreadable_feed(FeedError error) {
    log_line(describe(error));
    return msg::Failed{std::string(kUnreadableFeed)};
}

// The first white-space separated word. sha256sum and shasum put a backslash
// before the digest when they had to escape the file's name.
std::string first_word(std::string_view text) {
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = unicode::next_code_point(text, i);
        if (unicode::is_white_space(c)) {
            if (!word.empty()) break;
            continue;
        }
        unicode::append_utf8(word, c);
    }
    if (word.starts_with('\\')) word.erase(0, 1);
    return word;
}

bool is_digest(std::string_view text) {
    return text.size() == kDigestLength && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The first digest tool that works decides; the second one's failure is
// reported when neither does.
std::expected<void, std::string> verify_digest(const fs::path& file, std::string_view expected) {
    const std::vector<std::vector<std::string>> tools = {
        {"shasum", "-a", "256", file.string()},
        {"sha256sum", file.string()},
    };
    std::string failure;
    for (const auto& argv : tools) {
        const std::string& name = argv.front();
        const auto run = run_captured(argv, kToolOutputLimit);
        if (!run) {
            failure = "could not run " + name + ": " + run.error();
            continue;
        }
        if (!run->success) {
            failure = name + " failed";
            continue;
        }
        const std::string actual = ascii_lower(first_word(run->out));
        if (actual.empty()) {
            failure = name + " produced no digest";
            continue;
        }
        if (actual != expected) {
            return std::unexpected("checksum mismatch (expected " + std::string(expected) +
                                   ", got " + actual + ")");
        }
        return {};
    }
    return std::unexpected(failure);
}

bool is_unsafe_member(std::string_view name) {
    if (name.starts_with('/')) return true;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        if (name.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

// How many files and folders unpacking the listed members (one a line)
// makes: each member and each folder on its way, counted once however
// often the listing names it, and counted only until past `limit`. A path
// is told apart by a 64-bit hash of its components, so that a listing of
// deep paths costs its length and no more.
std::uint64_t entries_made(std::string_view listing, std::uint64_t limit) {
    constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
    constexpr std::uint64_t kFnvPrime = 1099511628211ull;
    std::unordered_set<std::uint64_t> paths;
    while (!listing.empty() && paths.size() <= limit) {
        const std::size_t eol = std::min(listing.find('\n'), listing.size());
        const std::string_view name = listing.substr(0, eol);
        listing.remove_prefix(std::min(eol + 1, listing.size()));
        std::uint64_t hash = kFnvBasis;
        for (std::size_t start = 0; start < name.size() && paths.size() <= limit;) {
            const std::size_t slash = std::min(name.find('/', start), name.size());
            const std::string_view part = name.substr(start, slash - start);
            start = slash + 1;
            // "a//b", "./a" and a folder's own trailing "/" name no entry.
            if (part.empty() || part == ".") continue;
            for (const char c : part) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
            paths.insert(hash);
            hash = (hash ^ '/') * kFnvPrime;
        }
    }
    return paths.size();
}

bool is_within(const fs::path& p, const fs::path& base) {
    const auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
    return b == base.end();
}

// The first symbolic link under the directory that leads outside it, once
// every link on its way is followed; a link that cannot be resolved counts.
// A cancelled look gives the directory itself.
std::optional<fs::path> escaping_link(const fs::path& root, const Cancel& cancel) {
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return root;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (cancel.requested()) return root;
        std::error_code link_ec;
        if (!it->is_symlink(link_ec)) continue;
        // One step by hand: weakly_canonical leaves a dangling link's own
        // name unresolved. Links further along are checked in their turn.
        const fs::path target = fs::read_symlink(it->path(), link_ec);
        const fs::path resolved =
            link_ec ? fs::path() : fs::weakly_canonical(it->path().parent_path() / target, link_ec);
        if (link_ec || !is_within(resolved, base)) return it->path().lexically_relative(root);
    }
    if (ec) return root;
    return std::nullopt;
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

std::expected<fs::path, std::string> unpack_zip(const fs::path& file, const fs::path& work_dir,
                                                const Limits& limits, const Cancel& cancel) {
    const std::uint64_t max_bytes = limits.unpacked;
    // bsdtar would itself strip a leading "/" and skip ".." members; the
    // update is refused outright instead, before anything is written.
    const auto listing =
        run_captured({{"bsdtar", "-t", "-f", file.string()}}, kListingLimit, cancel);
    if (!listing) return std::unexpected("bsdtar: " + listing.error());
    if (cancel.requested()) return std::unexpected(std::string(kCancelled));
    if (!listing->success) return std::unexpected("could not unpack the update");
    std::string_view names = listing->out;
    while (!names.empty()) {
        const std::size_t eol = std::min(names.find('\n'), names.size());
        if (is_unsafe_member(names.substr(0, eol))) {
            return std::unexpected("the update archive holds an unsafe path: " +
                                   detail::quoted(names.substr(0, eol)));
        }
        names.remove_prefix(std::min(eol + 1, names.size()));
    }
    if (entries_made(listing->out, limits.entries) > limits.entries) {
        return std::unexpected("the update unpacks to more than " + std::to_string(limits.entries) +
                               " files and folders");
    }
    // A dry run first: every byte the members inflate to passes through us
    // and is counted, whatever the archive's headers claim, and the run is
    // stopped past the bound before anything is written to disk. bsdtar
    // fails an archive whose data and headers disagree, and the unpacking
    // itself writes no more than the dry run gave.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        return std::unexpected("bsdtar: " +
                               std::error_code(errno, std::generic_category()).message());
    }
    const auto counted =
        run_into({{"bsdtar", "-x", "-O", "-f", file.string()}}, null_fd, max_bytes, cancel);
    ::close(null_fd);
    if (!counted) return std::unexpected("bsdtar: " + counted.error());
    switch (*counted) {
        case Copied::Success:
            break;
        case Copied::Failed:
            return std::unexpected("could not unpack the update");
        case Copied::TooLarge:
            log_line("unpacking stopped: the update unpacks to more than " + megabytes(max_bytes));
            return std::unexpected("the update unpacks to more than " + megabytes(max_bytes));
        case Copied::Cancelled:
            return std::unexpected(std::string(kCancelled));
    }
    // Cut short by quitting, the unpacking leaves what it wrote for the
    // caller to remove with the work directory.
    const auto unpacked = run_captured(
        {{"bsdtar", "-x", "--no-same-owner", "-f", file.string(), "-C", work_dir.string()}},
        kToolOutputLimit, cancel);
    if (!unpacked) return std::unexpected("bsdtar: " + unpacked.error());
    if (cancel.requested()) return std::unexpected(std::string(kCancelled));
    if (!unpacked->success) return std::unexpected("could not unpack the update");
    const auto link = escaping_link(work_dir, cancel);
    if (cancel.requested()) return std::unexpected(std::string(kCancelled));
    if (link) {
        return std::unexpected("the update archive holds a symbolic link leading outside it: " +
                               detail::quoted(link->string()));
    }
    auto app = find_app(work_dir);
    if (!app) return std::unexpected("no .app found in the update archive");
    // Its path goes into the log and, through the swap script, into the
    // script's own log lines.
    if (detail::has_control_character(app->filename().string())) {
        return std::unexpected("the .app in the update archive has control characters in its name");
    }
    if (!is_bundle(*app)) {
        return std::unexpected("the .app in the update archive is not a Ledgra bundle");
    }
    return *app;
}

// The work directories of one download, removed when it ends, all but the
// one holding a staged bundle.
class WorkDirs {
  public:
    WorkDirs() = default;
    WorkDirs(const WorkDirs&) = delete;
    WorkDirs& operator=(const WorkDirs&) = delete;
    ~WorkDirs() {
        for (const fs::path& dir : dirs_) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
    std::expected<fs::path, std::string> make(std::string_view prefix) {
        auto dir = make_work_dir(prefix);
        if (dir) dirs_.push_back(*dir);
        return dir;
    }
    // Left in place: the swap script removes it.
    void keep(const fs::path& dir) { std::erase(dirs_, dir); }

  private:
    std::vector<fs::path> dirs_;
};

std::expected<fs::path, std::string> download_steps(const Update& update, const Cancel& cancel,
                                                    const Limits& limits) {
    const PlatformAsset& asset = update.asset;
    // Checked before anything is fetched: a package that cannot be verified
    // or that would be saved outside its directory is never downloaded.
    const std::string expected = ascii_lower(unicode::trim(asset.sha256));
    if (!is_digest(expected)) {
        return std::unexpected("the update manifest has no valid sha256 for this platform");
    }
    if (!is_plain_file_name(asset.file_name)) {
        return std::unexpected("the update's file name is not a plain file name: " +
                               detail::quoted(asset.file_name));
    }
    if (!is_https(asset.url)) return std::unexpected("the download address is not https");

    WorkDirs dirs;
    const auto download_dir = dirs.make("ledgra-dl");
    if (!download_dir) return std::unexpected("download dir: " + download_dir.error());
    const fs::path target = *download_dir / asset.file_name;
    log_line("downloading " + asset.url);
    if (!unicode::is_valid_utf8(target.string())) return std::unexpected("invalid download path");

    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected("download file: " +
                               std::error_code(errno, std::generic_category()).message());
    }
    const auto fetched = run_into(with_url(curl_args(kDownloadTimeoutSeconds), asset.url), fd,
                                  limits.package, cancel);
    ::close(fd);
    if (!fetched) return std::unexpected("could not run curl: " + fetched.error());
    switch (*fetched) {
        case Copied::Success:
            break;
        case Copied::Failed:
            return std::unexpected("the download failed");
        case Copied::TooLarge:
            log_line("download stopped: the package is larger than " + megabytes(limits.package));
            return std::unexpected("the update package is larger than " +
                                   megabytes(limits.package));
        case Copied::Cancelled:
            return std::unexpected(std::string(kCancelled));
    }

    if (auto verified = verify_digest(target, expected); !verified) {
        return std::unexpected(verified.error());
    }
    log_line("sha256 verified for " + asset.file_name);

    const auto work_dir = dirs.make("ledgra-update");
    if (!work_dir) return std::unexpected("temp dir: " + work_dir.error());
    // Once unpacked, the package is removed with its directory.
    auto bundle = extract_app(target, *work_dir, limits, cancel);
    if (bundle) dirs.keep(*work_dir);
    return bundle;
}

}  // namespace

Msg check_feed(const Cancel& cancel) {
    const std::string url = feed_url();
    log_line("checking " + url + " (running " + std::string(kRunningVersion) + ")");
    if (!is_https(url)) return check_failed("the update address is not https");

    std::vector<std::string> argv = curl_args(kFeedTimeoutSeconds);
    argv.insert(argv.end(), {"-H", "Cache-Control: no-cache", "-H",
                             "User-Agent: Ledgra/" + std::string(kRunningVersion)});
    // One byte more than a feed may hold tells a feed that is too large.
    const auto run = run_captured(with_url(std::move(argv), url), json::kMaxBytes + 1, cancel);
    if (!run) return check_failed("could not run curl: " + run.error());
    if (run->truncated) return unreadable_feed(FeedError::TooLarge);
    if (!run->success) return check_failed("the update server could not be reached");

    const auto manifest = Manifest::from_json(run->out);
    if (!manifest) return unreadable_feed(manifest.error());
    const std::vector<std::string> keys = manifest->platform_keys();
    log_line("feed advertises version=" + manifest->version_text + " (" +
             manifest->version.debug() + ") platforms=" + quoted_list(keys));

    const Version running = Version::parse(kRunningVersion).value();
    if (!(manifest->version > running)) {
        log_line("already up to date (running " + std::string(kRunningVersion) + " >= feed " +
                 manifest->version_text + ")");
        return msg::UpToDate{};
    }
    for (std::string_view key : kInstallKeys) {
        if (const PlatformAsset* asset = manifest->platform(key)) {
            log_line("newer than " + std::string(kRunningVersion) + "; will install '" +
                     asset->file_name + "' from key '" + std::string(key) + "'");
            return msg::Available{Update{.version_text = manifest->version_text,
                                         .version = manifest->version,
                                         .key = std::string(key),
                                         .asset = *asset}};
        }
    }
    log_line("newer version " + manifest->version_text +
             " found, but it lists no artefact this build can install silently (wanted one of " +
             installable_keys() + ", feed has " + quoted_list(keys) + ")");
    return msg::Failed{"the release has no package for this platform"};
}

std::expected<fs::path, std::string> download_update(const Update& update, const Cancel& cancel,
                                                     const Limits& limits) {
    auto bundle = download_steps(update, cancel, limits);
    if (bundle) {
        log_line("staged " + update.version_text + " at " + bundle->string());
    } else {
        log_line("download/verify/extract failed: " + bundle.error());
    }
    return bundle;
}

std::optional<fs::path> find_app(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().extension() == ".app") return it->path();
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> extract_app(const fs::path& file, const fs::path& work_dir,
                                                 const Limits& limits, const Cancel& cancel) {
    std::string ext = ascii_lower(file.filename().extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    if (ext == "zip") return unpack_zip(file, work_dir, limits, cancel);
    if (ext == "dmg") {
        return std::unexpected(
            "disk images (.dmg) cannot be installed on this system (a .zip of the app is "
            "required)");
    }
    return std::unexpected("unsupported update archive type: ." + ext +
                           " (a .zip of the app is required)");
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.starts_with('-')) return false;
    return std::ranges::none_of(name, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7F;
    });
}

}  // namespace app::update
