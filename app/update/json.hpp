// The updater's own JSON reader, just enough for the release feed. It is
// lenient where the feed's publishers have been sloppy (any Unicode white
// space between tokens, numbers such as "+1" and "1.", text after the
// document) and strict where a mistake would change meaning (a trailing
// comma, an unknown escape). Lone surrogate escapes become U+FFFD.
//
// The feed comes from the network, so the reader bounds what it accepts:
// documents nested deeper than `kMaxDepth` arrays and objects, or longer than
// `kMaxBytes`, are refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::update::json {

inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

struct Value;
struct Member;
struct Null {
    bool operator==(const Null&) const = default;
};
using Array = std::vector<Value>;
// Members in document order; duplicate keys remain.
using Object = std::vector<Member>;

struct Value {
    std::variant<Null, bool, double, std::string, Array, Object> data;

    // The value of the first member named `key`; none when this is not an
    // object or has no such member.
    [[nodiscard]] const Value* get(std::string_view key) const;
    [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data); }
    [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }

    bool operator==(const Value&) const;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

// Reads values from text decoded into code points (invalid UTF-8 becomes
// U+FFFD). Each read either yields its result, having consumed it, or fails;
// after a failure the position is unspecified.
class Parser {
  public:
    explicit Parser(std::string_view utf8);

    // value -> ws ( string | array | object | "true" | "false" | "null" | number )
    [[nodiscard]] std::optional<Value> value();
    // string -> '"' { char | escape } '"'
    [[nodiscard]] std::optional<std::string> string();
    // Consumes the literal when the text continues with it.
    [[nodiscard]] bool lit(std::u32string_view literal);

    // A read failed because arrays and objects nested deeper than kMaxDepth.
    [[nodiscard]] bool too_deep() const { return too_deep_; }

  private:
    void skip_space();
    [[nodiscard]] bool at(char32_t c) const { return pos_ < chars_.size() && chars_[pos_] == c; }
    [[nodiscard]] std::optional<Value> array();
    [[nodiscard]] std::optional<Value> object();
    [[nodiscard]] std::optional<Value> number();
    // Opens an array or object; false beyond the depth limit.
    [[nodiscard]] bool enter();
    // Consumes the closing bracket of the array or object being read.
    [[nodiscard]] bool leave(char32_t closing);

    std::u32string chars_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

enum class Error { Invalid, TooDeep, TooLarge };

// A document: optional white space and one value; what follows the value is
// not looked at.
[[nodiscard]] std::expected<Value, Error> parse(std::string_view bytes);

}  // namespace app::update::json
