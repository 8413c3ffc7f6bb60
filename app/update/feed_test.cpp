/*
 * Pins down how feed texts, version numbers and the feed address are read. The table-driven tests
 * run their rows through one function and attach the input to each failure, so a broken row names
 * itself. The Manifest tests pass whole JSON documents to from_json() and so exercise the JSON
 * reader as well. The address test changes a process-wide environment variable, which its fixture
 * saves and puts back.
 */
#include "app/update/feed.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace app::update {
namespace {

const std::string kDigest(64, 'a');

// The rows at the edge of the range show that only the major part is strict: 4294967296 as the
// minor part reads as 0, as the major part it fails the parse. "1. 2 . 3" passes because each part
// is trimmed on its own.
TEST(Version, Parse) {
    const struct {
        const char* text;
        std::optional<Version> want;
    } cases[] = {
        {"0.33.0", Version{0, 33, 0}},
        {"V1.2.3-rc.1", Version{1, 2, 3}},
        {"v1.2.3+build.7", Version{1, 2, 3}},
        {"  V0.34.0\t", Version{0, 34, 0}},
        {"2.0", Version{2, 0, 0}},
        {"2", Version{2, 0, 0}},
        {"1.x.7", Version{1, 0, 7}},
        {"1. 2 . 3", Version{1, 2, 3}},
        {"1.2.3.4", Version{1, 2, 3}},
        {"1..3", Version{1, 0, 3}},
        {"4294967295.4294967296.1", Version{4294967295u, 0, 1}},
        {"vv1.0", std::nullopt},
        {"x.1", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".1", std::nullopt},
        {"-1.0", std::nullopt},
        {"4294967296.0", std::nullopt},
        {"+1.0", std::nullopt},
        {"\u0661.0", std::nullopt},  // Arabic-Indic digit one: not an ASCII digit
    };
    for (const auto& c : cases) EXPECT_EQ(Version::parse(c.text), c.want) << c.text;
}

// The major part decides first, then minor, then patch, so 0.32.99 is below 0.33.0 and 1.0.0 above
// 0.99.99. The running version itself must not count as greater.
TEST(Version, Order) {
    const Version running{0, 33, 0};
    // The inner parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE((Version{0, 33, 0}) > running);
    EXPECT_TRUE((Version{0, 33, 1}) > running);
    EXPECT_TRUE((Version{0, 34, 0}) > running);
    EXPECT_TRUE((Version{1, 0, 0}) > running);
    EXPECT_FALSE((Version{0, 32, 99}) > running);
    EXPECT_TRUE((Version{1, 0, 0}) > (Version{0, 99, 99}));
    EXPECT_EQ(running.debug(), "Version { major: 0, minor: 33, patch: 0 }");
}

// One document holds the odd cases together: text after the closing brace, which the reader does
// not reach; a digest that is a number and so counts as absent; an empty "file", which gives way
// to the URL's name; and entries without a "url" string, which are dropped.
TEST(Manifest, ReadsAFeed) {
    const auto m = Manifest::from_json(R"({
        "version": "  V0.34.0 ",
        "published": "2024-05-01",
        "notes_url": "",
        "platforms": {
            "linux-zip": {"url": "https://h/dl/pkg-0.34.0.zip?sig=abc", "sha256": " ABCDEF0123 "},
            "linux-x86_64-zip": {"url": "https://h/x", "file": "Ledgra.zip", "sha256": 5},
            "no-url": {"file": "x.zip"},
            "url-not-text": {"url": 1},
            "not-an-object": "https://h/y",
            "slash": {"url": "https://h/dir/#frag"},
            "bare": {"url": "pkg.zip", "file": ""},
            "linux-zip": {"url": "https://h/second"}
        },
        "extra": [1, 2, 3]
    } and then some)");
    // Stops the test on failure, since the lines below dereference m.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version_text, "V0.34.0");
    EXPECT_EQ(m->version, (Version{0, 34, 0}));
    EXPECT_EQ(m->published, "2024-05-01");
    EXPECT_EQ(m->notes_url, std::nullopt);
    // The expected order is the document's, and the second "linux-zip" is still in the list. The
    // "slash" URL ends in a slash once its fragment is cut, so it gets the fixed name.
    const std::vector<std::pair<std::string, PlatformAsset>> want = {
        {"linux-zip", {"https://h/dl/pkg-0.34.0.zip?sig=abc", "abcdef0123", "pkg-0.34.0.zip"}},
        {"linux-x86_64-zip", {"https://h/x", "", "Ledgra.zip"}},
        {"slash", {"https://h/dir/#frag", "", "ledgra-update"}},
        {"bare", {"pkg.zip", "", "pkg.zip"}},
        {"linux-zip", {"https://h/second", "", "second"}},
    };
    EXPECT_EQ(m->platforms, want);
    // Look-ups take the first platform with the key.
    EXPECT_EQ(m->platform("linux-zip")->url, "https://h/dl/pkg-0.34.0.zip?sig=abc");
    EXPECT_EQ(m->platform("macos-zip"), nullptr);
}

// An array in place of the object counts as no platforms rather than as an error.
TEST(Manifest, PlatformsAreOptional) {
    for (const char* doc : {R"({"version": "1.0"})", R"({"version": "1.0", "platforms": []})",
                            R"({"version": "1.0", "platforms": {}})"}) {
        const auto m = Manifest::from_json(doc);
        ASSERT_TRUE(m) << doc;
        EXPECT_TRUE(m->platforms.empty()) << doc;
    }
}

TEST(Manifest, Refusals) {
    const struct {
        std::string text;
        FeedError want;
    } cases[] = {
        {"[]", FeedError::Unreadable},
        {R"({"version": 1.2})", FeedError::Unreadable},
        {R"({"platforms": {}})", FeedError::Unreadable},
        {R"({"version": "x.1"})", FeedError::Unreadable},
        {R"({"version": "1.0", "platforms": {"a": {"url": "u",}}})", FeedError::Unreadable},
        {R"({"version": "\x41"})", FeedError::Unreadable},
        {"<html>not json</html>", FeedError::Unreadable},
        {"", FeedError::Unreadable},
        {R"({"version": "1.0", "deep": )" + std::string(100, '[') + std::string(100, ']') + "}",
         FeedError::TooDeep},
        {R"({"version": "1.0", "pad": ")" + std::string(1 << 20, ' ') + "\"}", FeedError::TooLarge},
        // Texts that would break a log line, or hide in one.
        {R"({"version": "0.34.0\n[1700000000] swap helper spawned"})",
         FeedError::ControlCharacters},
        {R"({"version": "0.34.0", "platforms": {"linux-zip": {"url": "https://h/p.zip",
             "file": "p.zip\r\n[1] staged"}}})",
         FeedError::ControlCharacters},
        {R"({"version": "0.34.0", "platforms": {"linux\u0000zip": {"url": "https://h/p.zip"}}})",
         FeedError::ControlCharacters},
        {R"({"version": "0.34.0", "platforms": {"linux-zip": {"url": "https://h/\u001b[2Kp.zip"}}})",
         FeedError::ControlCharacters},
        {R"({"version": "0.34.0", "platforms": {"linux-zip": {"url": "https://h/p.zip",
             "sha256": "ab\u0085cd"}}})",
         FeedError::ControlCharacters},
        {R"({"version": "0.34.0", "notes_url": "https://h/\tnotes"})",
         FeedError::ControlCharacters},
    };
    for (const auto& c : cases) {
        const auto m = Manifest::from_json(c.text);
        // error() may be read only when there is no value, so a wrongly accepted text ends the
        // test here. The cut to 80 bytes keeps the megabyte row out of the message.
        ASSERT_FALSE(m) << c.text.substr(0, 80);
        EXPECT_EQ(m.error(), c.want) << c.text.substr(0, 80);
    }
}

// A look-up stops at the first member with the key, even when its type is wrong: the leading 3
// gets the document refused although a readable version follows.
TEST(Manifest, FirstVersionCounts) {
    const auto m = Manifest::from_json(R"({"version": "0.40.0", "version": "0.1.0"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, (Version{0, 40, 0}));
    EXPECT_FALSE(Manifest::from_json(R"({"version": 3, "version": "0.1.0"})"));
}

// The wording is compared in full, so a change to a message in describe() has to be made here too.
TEST(Manifest, FeedErrorsAreDescribed) {
    EXPECT_EQ(describe(FeedError::Unreadable),
              "could not parse the update feed — is it valid JSON with a \"version\" field and a "
              "\"platforms\" object?");
    EXPECT_EQ(describe(FeedError::TooDeep),
              "could not parse the update feed — it nests arrays and objects more than 64 levels "
              "deep");
    EXPECT_EQ(describe(FeedError::TooLarge),
              "could not parse the update feed — it is larger than 1 MB");
    EXPECT_EQ(describe(FeedError::ControlCharacters),
              "could not parse the update feed — a text in it holds control characters");
}

// Restores LEDGRA_UPDATE_URL after each case.
class FeedUrl : public ::testing::Test {
  protected:
    // Copied into a string at once, because a later setenv() may invalidate what getenv()
    // returned.
    void SetUp() override {
        if (const char* v = std::getenv("LEDGRA_UPDATE_URL")) saved_ = v;
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("LEDGRA_UPDATE_URL", saved_->c_str(), 1);
        } else {
            ::unsetenv("LEDGRA_UPDATE_URL");
        }
    }
    // None means the variable was unset, which TearDown() must tell apart from set but empty.
    std::optional<std::string> saved_;
};

// The blank rows include an ideographic space (U+3000), since trimming goes by Unicode white
// space, not just ASCII.
TEST_F(FeedUrl, Choice) {
    const struct {
        std::optional<std::string> env;
        std::string want;
    } cases[] = {
        {std::nullopt, std::string(kDefaultFeedUrl)},
        {"", std::string(kDefaultFeedUrl)},
        {" \t\n", std::string(kDefaultFeedUrl)},
        {"\u3000", std::string(kDefaultFeedUrl)},
        {"https://127.0.0.1:9/feed.json", "https://127.0.0.1:9/feed.json"},
        {"  https://h/f.json\n", "https://h/f.json"},
        {"https://h/\xff", std::string(kDefaultFeedUrl)},  // not UTF-8
    };
    for (const auto& c : cases) {
        // The row without a value needs an explicit unset, whatever the caller's environment or an
        // earlier row left there.
        if (c.env) {
            ::setenv("LEDGRA_UPDATE_URL", c.env->c_str(), 1);
        } else {
            ::unsetenv("LEDGRA_UPDATE_URL");
        }
        EXPECT_EQ(feed_url(), c.want) << c.env.value_or("(unset)");
    }
    EXPECT_TRUE(kDefaultFeedUrl.starts_with("https://"));
    EXPECT_TRUE(kDefaultFeedUrl.ends_with("/ledgra-releases/updates/latest.json"));
}

}  // namespace
}  // namespace app::update
