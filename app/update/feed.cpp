/*
 * Finds the feed's address and turns a feed document into a Manifest. from_json() hands the text
 * to json::parse(), looks members up by key in the resulting tree, copies what it needs into the
 * manifest and, as its last step, refuses the whole when a kept text holds a control character.
 * Failures travel as FeedError values, which describe() words for the log. Nothing is kept between
 * calls; feed_url() reads the environment anew each time.
 */
#include "app/update/feed.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

#include "app/update/detail.hpp"
#include "sheet-model/unicode.hpp"

namespace app::update {

namespace unicode = sheet_model::unicode;

namespace {

// A run of ASCII digits that fits 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // With only digits left, from_chars can fail just by overflow: 4294967295 is read, 4294967296
    // gives none.
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The package's name when the feed gives none: the URL's last path segment.
std::string file_name_from_url(std::string_view url) {
    // The query and fragment go first, since a slash in them would otherwise be taken for the last
    // one: "dl/pkg.zip?sig=a/b" gives "pkg.zip".
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // A path that ends in a slash leaves no segment, hence the fixed name.
    return path.empty() ? std::string("ledgra-update") : std::string(path);
}

// A missing member, one of another type and an empty string all give none, so callers need a
// single fallback.
std::optional<std::string> non_empty_string(const json::Value& top, std::string_view key) {
    const json::Value* v = top.get(key);
    const std::string* s = v ? v->as_string() : nullptr;
    if (!s || s->empty()) return std::nullopt;
    return *s;
}

}  // namespace

std::string feed_url() {
    if (const char* env = std::getenv("LEDGRA_UPDATE_URL"); env && unicode::is_valid_utf8(env)) {
        const std::string_view trimmed = unicode::trim(env);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(kDefaultFeedUrl);
}

std::optional<Version> Version::parse(std::string_view text) {
    text = unicode::trim(text);
    // Only one v is dropped, so "vv1.0" leaves "v1" as the major part and fails.
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    // Cutting at the first sign also settles "-1.0": nothing is left, the major part is empty and
    // the parse fails.
    text = text.substr(0, text.find_first_of("-+"));
    std::uint32_t parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const std::size_t dot = text.find('.');
        const auto part = read_u32(unicode::trim(text.substr(0, dot)));
        if (k == 0 && !part) return std::nullopt;
        parts[k] = part.value_or(0);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return Version{parts[0], parts[1], parts[2]};
}

std::string Version::debug() const {
    return "Version { major: " + std::to_string(major) + ", minor: " + std::to_string(minor) +
           ", patch: " + std::to_string(patch) + " }";
}

std::expected<Manifest, FeedError> Manifest::from_json(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) {
        switch (doc.error()) {
            case json::Error::TooDeep:
                return std::unexpected(FeedError::TooDeep);
            case json::Error::TooLarge:
                return std::unexpected(FeedError::TooLarge);
            case json::Error::Invalid:
                break;
        }
        return std::unexpected(FeedError::Unreadable);
    }
    // get() gives null on a value that is no object, so a document such as [] is refused here too.
    const json::Value* version_value = doc->get("version");
    const std::string* version_string = version_value ? version_value->as_string() : nullptr;
    if (!version_string) return std::unexpected(FeedError::Unreadable);

    Manifest m;
    m.version_text = std::string(unicode::trim(*version_string));
    const auto version = Version::parse(m.version_text);
    if (!version) return std::unexpected(FeedError::Unreadable);
    m.version = *version;

    const json::Value* platforms_value = doc->get("platforms");
    if (const json::Object* platforms = platforms_value ? platforms_value->as_object() : nullptr) {
        for (const json::Member& p : *platforms) {
            const json::Value* url_value = p.value.get("url");
            const std::string* url = url_value ? url_value->as_string() : nullptr;
            // An entry that is no object ends up here as well, since get() finds no "url" in it.
            if (!url) continue;
            const json::Value* digest_value = p.value.get("sha256");
            const std::string* digest = digest_value ? digest_value->as_string() : nullptr;
            // Repeated keys are all kept, in document order; platform() relies on that order to
            // return the first.
            m.platforms.emplace_back(
                p.key,
                PlatformAsset{
                    .url = *url,
                    .sha256 = digest ? detail::ascii_lower(unicode::trim(*digest)) : "",
                    .file_name =
                        non_empty_string(p.value, "file").value_or(file_name_from_url(*url))});
        }
    }
    m.published = non_empty_string(*doc, "published");
    m.notes_url = non_empty_string(*doc, "notes_url");

    // This runs after trimming, so a line break at the end of the version is gone by now, while
    // one inside it is refused. Version::parse() alone would let that through: in "0.34.0\n[1]"
    // the patch part is malformed and reads as 0. Skipped platforms and unused members are not
    // looked at.
    bool control = detail::has_control_character(m.version_text) ||
                   detail::has_control_character(m.published.value_or("")) ||
                   detail::has_control_character(m.notes_url.value_or(""));
    for (const auto& [key, asset] : m.platforms) {
        control = control || detail::has_control_character(key) ||
                  detail::has_control_character(asset.url) ||
                  detail::has_control_character(asset.sha256) ||
                  detail::has_control_character(asset.file_name);
    }
    if (control) return std::unexpected(FeedError::ControlCharacters);
    return m;
}

// The pointer leads into `platforms`, so it is good only while the manifest lives and that vector
// is unchanged. It is null when no key matches.
const PlatformAsset* Manifest::platform(std::string_view key) const {
    for (const auto& [k, asset] : platforms) {
        if (k == key) return &asset;
    }
    return nullptr;
}

// A key the feed repeats is listed as often as it occurs.
std::vector<std::string> Manifest::platform_keys() const {
    std::vector<std::string> keys;
    keys.reserve(platforms.size());
    for (const auto& p : platforms) keys.push_back(p.first);
    return keys;
}

// The views refer to string literals and so outlive the call. Unreadable leaves the switch for the
// text at the end.
std::string_view describe(FeedError error) {
    switch (error) {
        case FeedError::TooDeep:
            return "could not parse the update feed — it nests arrays and objects more than 64 "
                   "levels deep";
        case FeedError::TooLarge:
            return "could not parse the update feed — it is larger than 1 MB";
        case FeedError::ControlCharacters:
            return "could not parse the update feed — a text in it holds control characters";
        case FeedError::Unreadable:
            break;
    }
    return "could not parse the update feed — is it valid JSON with a \"version\" field and a "
           "\"platforms\" object?";
}

}  // namespace app::update
