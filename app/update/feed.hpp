// The release feed: where it is looked for, what a feed document holds once
// read (`Manifest`), and release version numbers with their order. Nothing
// here touches the network or the file system.
//
// A feed is a JSON object:
//   {"version": "0.34.1",
//    "platforms": {"linux-x86_64-zip": {"url": "https://...", "sha256": "<64 hex>",
//                                       "file": "Ledgra-0.34.1.zip"}},
//    "published": "...", "notes_url": "..."}
// Only "version" is required; members this reader does not use are ignored.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/update/json.hpp"

namespace app::update {

// The version of this build, as the check compares it and the log shows it.
inline constexpr std::string_view kRunningVersion = "0.33.0";

// Where the feed lives unless LEDGRA_UPDATE_URL says otherwise.
inline constexpr std::string_view kDefaultFeedUrl =
    "https://storage.googleapis.com/ledgra-releases/updates/latest.json";

// The feed address: LEDGRA_UPDATE_URL trimmed of white space when it is
// valid UTF-8 and not blank, else the default.
[[nodiscard]] std::string feed_url();

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // "1.2.3", " V1.2.3-rc.1 " (suffixes after "-" or "+" are ignored), "2.0"
    // (missing or malformed minor and patch parts read as 0). None when the
    // major part is not a run of digits fitting 32 bits.
    [[nodiscard]] static std::optional<Version> parse(std::string_view text);

    // "Version { major: 0, minor: 33, patch: 0 }", as the log shows it.
    [[nodiscard]] std::string debug() const;

    auto operator<=>(const Version&) const = default;
};

// The downloadable package of a release for one platform.
struct PlatformAsset {
    std::string url;
    // Trimmed and lower-cased; empty when the feed gives none. Its form is
    // checked only when the package is downloaded.
    std::string sha256;
    std::string file_name;
    bool operator==(const PlatformAsset&) const = default;
};

// Why a feed document could not be read.
// A feed whose texts hold control characters is refused whole: they could
// forge lines of the update log, and no release needs them.
enum class FeedError { Unreadable, TooDeep, TooLarge, ControlCharacters };

struct Manifest {
    std::string version_text;  // as the feed gives it, trimmed
    Version version;
    std::vector<std::pair<std::string, PlatformAsset>> platforms;  // document order
    std::optional<std::string> published;
    std::optional<std::string> notes_url;

    // Reads a feed document. Fails when it is not JSON, not an object, or
    // has no "version" string that parses; platforms without a "url" string
    // are skipped, and a missing "platforms" object gives none.
    [[nodiscard]] static std::expected<Manifest, FeedError> from_json(std::string_view text);

    // The first platform with exactly this key.
    [[nodiscard]] const PlatformAsset* platform(std::string_view key) const;
    [[nodiscard]] std::vector<std::string> platform_keys() const;
};

// The log's line for a feed that could not be read.
[[nodiscard]] std::string_view describe(FeedError error);

}  // namespace app::update
