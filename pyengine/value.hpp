// Script values and errors. Every value a script computes, receives or hands
// back is a PyValue; every failure anywhere in the engine is a PyError.
//
// Values have copy semantics: two variables never share a list as far as a
// script can tell. Internally the text and list payloads are reference counted
// and copied only when a shared one is about to change, so reading a variable
// costs a counter increment instead of a deep copy. The counters are not
// atomic: a value, and every copy of it, belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pyengine::value {

// Failure kinds, in their fixed order; the display name is the enumerator name.
enum class PyErrorKind : std::uint8_t {
    SyntaxError,
    NameError,
    TypeError,
    ValueError,
    IndexError,
    ZeroDivisionError,
    RecursionError,
    RuntimeError,
};

// "SyntaxError", "NameError", ...
[[nodiscard]] std::string_view kind_name(PyErrorKind kind);

struct PyError {
    PyErrorKind kind = PyErrorKind::RuntimeError;
    std::string message;  // without the kind's name

    // The kind's name, ": " and the message, as callers show it to the user.
    [[nodiscard]] std::string display() const;
    bool operator==(const PyError&) const = default;
};

enum class Tag : std::uint8_t { None, Bool, Int, Float, Str, List };

class PyValue;
using List = std::vector<PyValue>;

namespace detail {
// Every char_stride-th character of an indexed text has its byte offset
// noted, so finding any character walks fewer than char_stride of them.
inline constexpr std::size_t char_stride = 32;
// What a walk over a non-ASCII text learned of its characters (Unicode
// scalar values): their count and the byte offsets of characters 0,
// char_stride, 2 * char_stride, ...
struct CharIndex {
    std::size_t count = 0;
    std::vector<std::size_t> marks;
};
struct StrBox {
    std::size_t refs = 1;
    std::string text;
    // -1 unknown, 0 holds non-ASCII bytes, 1 pure ASCII (indexing by character
    // is then indexing by byte).
    mutable std::int8_t ascii = -1;
    // Null until a walk built it; most texts are never indexed.
    mutable std::unique_ptr<CharIndex> chars;
};
struct ListBox {
    std::size_t refs = 1;
    List items;
    // Elements counted through every nested list, and the nesting depth; the
    // interpreter bounds both so no value is too large to copy, compare,
    // print or destroy.
    std::size_t weight = 0;
    std::uint32_t depth = 1;
};
}  // namespace detail

class PyValue {
  public:
    PyValue() noexcept : tag_(Tag::None), i_(0) {}
    static PyValue boolean(bool b) noexcept {
        PyValue v;
        v.tag_ = Tag::Bool;
        v.b_ = b;
        return v;
    }
    static PyValue integer(std::int64_t i) noexcept {
        PyValue v;
        v.tag_ = Tag::Int;
        v.i_ = i;
        return v;
    }
    static PyValue floating(double f) noexcept {
        PyValue v;
        v.tag_ = Tag::Float;
        v.f_ = f;
        return v;
    }
    static PyValue str(std::string text);
    static PyValue list(List items);

    // Copies and moves are inline: the interpreter makes one on nearly every
    // step, and for numbers they are a few register moves.
    PyValue(const PyValue& other) noexcept : tag_(other.tag_), i_(other.i_) {
        if (has_payload()) retain();
    }
    PyValue(PyValue&& other) noexcept : tag_(other.tag_), i_(other.i_) { other.tag_ = Tag::None; }
    PyValue& operator=(const PyValue& other) noexcept {
        if (other.has_payload()) other.retain();
        if (has_payload()) release();
        tag_ = other.tag_;
        i_ = other.i_;
        return *this;
    }
    PyValue& operator=(PyValue&& other) noexcept {
        if (this == &other) return *this;
        if (has_payload()) release();
        tag_ = other.tag_;
        i_ = other.i_;
        other.tag_ = Tag::None;
        return *this;
    }
    ~PyValue() {
        if (has_payload()) release();
    }

    [[nodiscard]] Tag tag() const noexcept { return tag_; }
    [[nodiscard]] bool is(Tag t) const noexcept { return tag_ == t; }
    // Bool, Int or Float.
    [[nodiscard]] bool is_number() const noexcept {
        return tag_ == Tag::Bool || tag_ == Tag::Int || tag_ == Tag::Float;
    }

    // Payload accessors; each requires the matching tag.
    [[nodiscard]] bool as_bool() const noexcept { return b_; }
    [[nodiscard]] std::int64_t as_int() const noexcept { return i_; }
    [[nodiscard]] double as_float() const noexcept { return f_; }
    [[nodiscard]] const std::string& as_str() const noexcept { return s_->text; }
    [[nodiscard]] const List& as_list() const noexcept { return l_->items; }
    // Writable payloads: a shared payload is copied first, so the change shows
    // through this value only. A list changed this way must have its weight
    // and depth kept up to date by the caller (see set_list_item); a text
    // changed this way forgets what was known of its characters.
    [[nodiscard]] std::string& str_mut();
    [[nodiscard]] List& list_mut();
    // Appends to a Str (unsharing it first). Growing at the end keeps what
    // is known of the text: whether it is ASCII, and its character index,
    // which the caller extends by the appended characters or clears.
    void str_append(std::string_view tail);

    // The float value of a number (Bool and Int converted).
    [[nodiscard]] double number() const noexcept {
        return tag_ == Tag::Float ? f_ : static_cast<double>(tag_ == Tag::Bool ? b_ : i_);
    }
    // Elements of a list counted through nested lists (0 for a non-list).
    [[nodiscard]] std::size_t weight() const noexcept { return tag_ == Tag::List ? l_->weight : 0; }
    // List nesting depth: 0 for a non-list, 1 for a flat list.
    [[nodiscard]] std::uint32_t depth() const noexcept { return tag_ == Tag::List ? l_->depth : 0; }
    // Whether a Str holds only ASCII bytes (cached).
    [[nodiscard]] bool str_is_ascii() const noexcept;
    // True when the text or list payload is held by another value too, so a
    // change through str_mut or list_mut would copy it first.
    [[nodiscard]] bool shared() const noexcept {
        return tag_ == Tag::Str ? s_->refs > 1 : tag_ == Tag::List && l_->refs > 1;
    }
    // The character index of a Str, a cache kept with the text (null until
    // built); building, reading and extending it is the business of the
    // text operations. new_char_index replaces it with an empty one.
    [[nodiscard]] detail::CharIndex* char_index() const noexcept { return s_->chars.get(); }
    detail::CharIndex& new_char_index() const;
    void drop_char_index() const noexcept { s_->chars.reset(); }
    // True when both values hold the very same text or list payload.
    [[nodiscard]] bool same_payload(const PyValue& other) const noexcept;
    // Replaces element i of a List (unsharing it first), keeping weight and depth.
    void set_list_item(std::size_t i, PyValue v);
    // Appends copies of another list's elements (unsharing first), keeping
    // weight and depth.
    void extend_list(const PyValue& other);

    // "NoneType", "bool", "int", "float", "str" or "list".
    [[nodiscard]] std::string_view type_name() const noexcept;
    // The truth value: None false, numbers when not zero, texts and lists when not empty.
    [[nodiscard]] bool truthy() const noexcept;
    // The text form, as str() gives it. Never fails; a text longer than
    // max_text_bytes is cut there, which only a hostile value can reach.
    [[nodiscard]] std::string text() const;

    // Exact structural equality: same tags and payloads (1 and 1.0 differ;
    // NaN equals NaN). For tests and callers; scripts compare with py_eq.
    bool operator==(const PyValue& other) const;

  private:
    [[nodiscard]] bool has_payload() const noexcept { return tag_ >= Tag::Str; }
    void release() noexcept;
    void retain() const noexcept;

    Tag tag_;
    union {
        bool b_;
        std::int64_t i_;
        double f_;
        detail::StrBox* s_;
        detail::ListBox* l_;
    };
};

// Limits that keep a hostile script from exhausting memory.
inline constexpr std::size_t max_text_bytes = 100'000'000;
inline constexpr std::size_t max_list_weight = 10'000'000;
inline constexpr std::uint32_t max_list_depth = 1'000;

// Appends the text form of v to out. Returns false (leaving out cut short)
// once out would grow beyond limit.
bool append_text(std::string& out, const PyValue& v, std::size_t limit);

// Text form of a float: one decimal place for whole values below 1e16,
// otherwise the shortest round-trip digits; never an exponent.
[[nodiscard]] std::string float_text(double f);

}  // namespace pyengine::value
