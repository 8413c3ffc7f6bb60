// The updater's slow work, done on worker threads: the check reads the
// release feed and decides whether a newer release has a package for this
// platform; the download fetches that package, verifies its SHA-256 digest
// and unpacks the bundle from it into a fresh private directory, where it
// stays staged for the swap. Each ends in one `Msg`, and logs every step.
//
// Programs used: curl (https only, redirects included), shasum or sha256sum,
// and bsdtar to unpack a zip. The downloaded package is removed once it is
// unpacked; the work directory of a staged bundle is left for the swap
// script, which removes it when the swap is done or has failed; everything
// of an update that failed, was refused or was cancelled is removed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/update/feed.hpp"
#include "app/update/process.hpp"

namespace app::update {

// Platform keys this build installs from, in order of preference.
inline constexpr std::array<std::string_view, 2> kInstallKeys = {"linux-x86_64-zip", "linux-zip"};
inline constexpr std::string_view kFeedTimeoutSeconds = "20";
inline constexpr std::string_view kDownloadTimeoutSeconds = "600";
inline constexpr std::size_t kDigestLength = 64;
// The largest package fetched. Its size shows only as it streams in (a
// server need not announce it); a release is a few tens of megabytes, so a
// larger stream is a fault or a hostile server filling the disk.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
// The most a package may unpack to, counted as it inflates, before
// anything is written. An installed bundle is the executable and a few
// small files, well under a hundred megabytes; ten times that leaves any
// real release room and keeps a hostile archive (a few megabytes that
// inflate to gigabytes) from filling the temporary directory.
inline constexpr std::uint64_t kMaxUnpackedBytes = 1024ull * 1024 * 1024;
// The most files and folders a package may unpack to, counted from its
// listing before anything is written: every member and every folder on a
// member's way (a folder weighs nothing in bytes, yet each takes a block of
// disk and time to remove). A bundle is the executable and a few small
// files, some tens of entries; even one carrying a language runtime's whole
// library stays within a few thousand. Ten thousand empty folders take about
// 40 MB and are removed in well under a second when quitting cuts an unpack
// short, within the time quitting waits for the worker.
inline constexpr std::uint64_t kMaxUnpackedEntries = 10'000;

// The bounds of one download; tests make them small.
struct Limits {
    std::uint64_t package = kMaxPackageBytes;
    std::uint64_t unpacked = kMaxUnpackedBytes;
    std::uint64_t entries = kMaxUnpackedEntries;
};

// A newer release with a package this build can install.
struct Update {
    std::string version_text;
    Version version;
    std::string key;
    PlatformAsset asset;
    bool operator==(const Update&) const = default;
};

// The one message a worker sends.
namespace msg {
// The feed's version is not newer than ours.
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
struct Available {
    Update update;
    bool operator==(const Available&) const = default;
};
// The download's result: the staged bundle, or why there is none.
struct Installed {
    std::expected<std::filesystem::path, std::string> bundle;
    bool operator==(const Installed&) const = default;
};
}  // namespace msg
using Msg = std::variant<msg::UpToDate, msg::Failed, msg::Available, msg::Installed>;

// The check: fetches the feed at `feed_url()` and reads it. UpToDate, or
// Available with the preferred package, or Failed with "could not run curl:
// <error>", "the update server could not be reached", "could not read the
// update information" or "the release has no package for this platform".
[[nodiscard]] Msg check_feed(const Cancel& cancel = kNeverCancelled);

// The download of an update: the staged bundle's path or why it failed.
// The digest's form and the file name are checked before anything is
// fetched; the file name must be one plain path component. A package larger
// than the package limit is refused as it streams in, and one unpacking to
// more than the unpacked or entries limit before it is unpacked; a cancelled
// download ends its programs at once, while fetching or unpacking. The
// package is removed once unpacked; nothing of an update that is not staged
// stays behind, and the staged bundle's work directory is the swap script's
// to remove.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_update(
    const Update& update, const Cancel& cancel = kNeverCancelled, const Limits& limits = {});

// The first entry directly inside the directory, in listing order, whose name
// has the extension "app"; none when the directory cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> find_app(const std::filesystem::path& dir);

// Unpacks a downloaded package into the work directory by its extension and
// returns the bundle in it. Only zip archives are installable; members with
// absolute paths or ".." and symbolic links leading out of the work directory
// are refused, and the bundle found must be a Ledgra bundle. An archive
// whose listing makes more than `limits.entries` files and folders ("the
// update unpacks to more than <n> files and folders"), or whose members
// inflate to more than `limits.unpacked` bytes ("the update unpacks to more
// than <n> MB"), is refused before anything is written. A cancelled
// unpacking stops at once ("the download was cancelled: Ledgra is
// quitting"). What a failed unpacking wrote stays in the work directory for
// the caller to remove.
[[nodiscard]] std::expected<std::filesystem::path, std::string> extract_app(
    const std::filesystem::path& file, const std::filesystem::path& work_dir,
    const Limits& limits = {}, const Cancel& cancel = kNeverCancelled);

// True for one plain file name: not empty, not "." or "..", no "/", no
// leading "-" and no control characters.
[[nodiscard]] bool is_plain_file_name(std::string_view name);

}  // namespace app::update
