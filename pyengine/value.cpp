/*
 * Implements the shared payloads behind script values, their comparison and their text form.
 * Copying a value only raises the count in its text or list box; the mutating methods first
 * replace a box whose count is above one with a private copy, then change it. Facts derived from
 * the content live in the box beside it: the ASCII flag and character index of a text, the weight
 * and depth of a list. Each mutator must therefore carry over, update or reset them along with the
 * content. Text output goes through append_text, which calls itself for nested lists and stops at
 * a size limit.
 */
#include "pyengine/value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace pyengine::value {

std::string_view kind_name(PyErrorKind kind) {
    switch (kind) {
        case PyErrorKind::SyntaxError:
            return "SyntaxError";
        case PyErrorKind::NameError:
            return "NameError";
        case PyErrorKind::TypeError:
            return "TypeError";
        case PyErrorKind::ValueError:
            return "ValueError";
        case PyErrorKind::IndexError:
            return "IndexError";
        case PyErrorKind::ZeroDivisionError:
            return "ZeroDivisionError";
        case PyErrorKind::RecursionError:
            return "RecursionError";
        case PyErrorKind::RuntimeError:
            return "RuntimeError";
    }
    return "RuntimeError";
}

std::string PyError::display() const {
    std::string out(kind_name(kind));
    out += ": ";
    out += message;
    return out;
}

namespace {

bool ascii_only(std::string_view text) {
    // The bytes are read as unsigned char because a signed char would make those from 0x80 up
    // negative, and the test would miss them.
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

PyValue PyValue::str(std::string text) {
    PyValue v;
    v.s_ = new detail::StrBox{1, std::move(text), -1, nullptr};
    // The tag is set only after the box exists: if the allocation throws, v is still None and its
    // destructor releases nothing.
    v.tag_ = Tag::Str;
    return v;
}

PyValue PyValue::list(List items) {
    // Weight is the list's own length plus the weight of each element, so a nested list counts
    // once for every place it appears: [[1, 2], [1, 2], 3] gives 3 + 2 + 2 = 7, with depth 2.
    std::size_t weight = items.size();
    std::uint32_t depth = 1;
    for (const auto& item : items) {
        weight += item.weight();
        if (item.depth() + 1 > depth) depth = item.depth() + 1;
    }
    PyValue v;
    v.l_ = new detail::ListBox{1, std::move(items), weight, depth};
    v.tag_ = Tag::List;
    return v;
}

void PyValue::retain() const noexcept {
    if (tag_ == Tag::Str) {
        ++s_->refs;
    } else if (tag_ == Tag::List) {
        ++l_->refs;
    }
}

void PyValue::release() noexcept {
    if (tag_ == Tag::Str) {
        if (--s_->refs == 0) delete s_;
    } else if (tag_ == Tag::List) {
        // Deleting the box destroys its elements, which release their own payloads in turn, so
        // this recurses as deep as the lists are nested.
        if (--l_->refs == 0) delete l_;
    }
    tag_ = Tag::None;
}

std::string& PyValue::str_mut() {
    if (s_->refs > 1) {
        auto* fresh = new detail::StrBox{1, s_->text, -1, nullptr};
        --s_->refs;
        s_ = fresh;
    }
    // The caches are reset when the reference is handed out, not when it is written to, so finish
    // writing before asking for str_is_ascii or building an index again.
    s_->ascii = -1;
    s_->chars.reset();
    return s_->text;
}

void PyValue::str_append(std::string_view tail) {
    if (s_->refs > 1) {
        auto* fresh = new detail::StrBox{
            1,
            {},
            s_->ascii,
            s_->chars ? std::make_unique<detail::CharIndex>(*s_->chars) : nullptr};
        fresh->text.reserve(s_->text.size() + tail.size());
        fresh->text += s_->text;
        --s_->refs;
        s_ = fresh;
    }
    // An ASCII tail leaves the flag as it was, unknown included; a non-ASCII one settles it at 0
    // whatever came before.
    if (!ascii_only(tail)) s_->ascii = 0;
    s_->text += tail;
}

detail::CharIndex& PyValue::new_char_index() const {
    s_->chars = std::make_unique<detail::CharIndex>();
    return *s_->chars;
}

List& PyValue::list_mut() {
    if (l_->refs > 1) {
        // Copying the items only raises the counts of nested payloads, so inner lists stay shared
        // until they are changed themselves.
        auto* fresh = new detail::ListBox{1, l_->items, l_->weight, l_->depth};
        --l_->refs;
        l_ = fresh;
    }
    return l_->items;
}

void PyValue::set_list_item(std::size_t i, PyValue v) {
    List& items = list_mut();
    // Must run before the element is replaced, while items[i] still has the old weight. Putting
    // [[1, 2]] (weight 3) in place of a number turns 7 into 7 - 0 + 3 = 10. The index must be in
    // range.
    l_->weight = l_->weight - items[i].weight() + v.weight();
    // Depth is raised but not lowered here, so after a deep element is replaced it is an upper
    // bound.
    if (v.depth() + 1 > l_->depth) l_->depth = v.depth() + 1;
    items[i] = std::move(v);
}

void PyValue::extend_list(const PyValue& other) {
    // Copy the source first: it may be this very list.
    PyValue source = other;
    // When a list is extended by itself, source has raised the count to at least two, so this call
    // moves to a fresh box and the insert reads from a different vector than the one it grows.
    List& items = list_mut();
    items.insert(items.end(), source.as_list().begin(), source.as_list().end());
    l_->weight += source.l_->weight;
    if (source.l_->depth > l_->depth) l_->depth = source.l_->depth;
}

bool PyValue::str_is_ascii() const noexcept {
    if (s_->ascii < 0) s_->ascii = ascii_only(s_->text) ? 1 : 0;
    return s_->ascii == 1;
}

bool PyValue::same_payload(const PyValue& other) const noexcept {
    if (tag_ != other.tag_) return false;
    if (tag_ == Tag::Str) return s_ == other.s_;
    if (tag_ == Tag::List) return l_ == other.l_;
    return false;
}

std::string_view PyValue::type_name() const noexcept {
    switch (tag_) {
        case Tag::None:
            return "NoneType";
        case Tag::Bool:
            return "bool";
        case Tag::Int:
            return "int";
        case Tag::Float:
            return "float";
        case Tag::Str:
            return "str";
        case Tag::List:
            return "list";
    }
    return "NoneType";
}

bool PyValue::truthy() const noexcept {
    switch (tag_) {
        case Tag::None:
            return false;
        case Tag::Bool:
            return b_;
        case Tag::Int:
            return i_ != 0;
        case Tag::Float:
            return f_ != 0.0;
        case Tag::Str:
            return !s_->text.empty();
        case Tag::List:
            return !l_->items.empty();
    }
    return false;
}

bool PyValue::operator==(const PyValue& other) const {
    if (tag_ != other.tag_) return false;
    switch (tag_) {
        case Tag::None:
            return true;
        case Tag::Bool:
            return b_ == other.b_;
        case Tag::Int:
            return i_ == other.i_;
        case Tag::Float:
            // Beyond identical bits, the second test makes 0.0 equal to -0.0 and the third matches
            // NaNs whose bits differ.
            return std::memcmp(&f_, &other.f_, sizeof f_) == 0 || f_ == other.f_ ||
                   (std::isnan(f_) && std::isnan(other.f_));
        case Tag::Str:
            return s_ == other.s_ || s_->text == other.s_->text;
        case Tag::List:
            return l_ == other.l_ || l_->items == other.l_->items;
    }
    return false;
}

std::string float_text(double f) {
    if (std::isnan(f)) return "nan";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    // The shortest round-trip digits come from the scientific form; they are
    // then laid out positionally, padding with zeros, since no exponent is
    // ever written.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, res.ptr - buf);
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    // from_chars accepts a minus sign but not a plus, so a plus is skipped.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
    // The value is 0.digits * 10^(exp + 1).
    int point = exp + 1;
    // Three layouts, by where the point falls: 1e-7 has digits 1 and point -6, giving six zeros
    // after "0."; 1.5e20 has digits 15 and point 21, giving 19 zeros at the end; 2.5 has point 1,
    // inside its digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    }
    // A whole value has no decimal point yet at this stage, so ".0" marks it as a float; from 1e16
    // up it is left out.
    if (std::trunc(f) == f && std::fabs(f) < 1e16) out += ".0";
    return out;
}

bool append_text(std::string& out, const PyValue& v, std::size_t limit) {
    switch (v.tag()) {
        case Tag::None:
            out += "None";
            break;
        case Tag::Bool:
            out += v.as_bool() ? "True" : "False";
            break;
        case Tag::Int:
            out += std::to_string(v.as_int());
            break;
        case Tag::Float:
            out += float_text(v.as_float());
            break;
        case Tag::Str: {
            const auto& s = v.as_str();
            if (out.size() + s.size() > limit) {
                out.append(s, 0, limit - out.size());
                return false;
            }
            out += s;
            break;
        }
        case Tag::List: {
            out += '[';
            bool first = true;
            for (const auto& item : v.as_list()) {
                if (!first) out += ", ";
                first = false;
                // Quotes appear only around texts inside a list, and nothing within them is
                // escaped.
                if (item.is(Tag::Str)) {
                    out += '\'';
                    if (!append_text(out, item, limit)) return false;
                    out += '\'';
                } else if (!append_text(out, item, limit)) {
                    return false;
                }
                if (out.size() > limit) return false;
            }
            out += ']';
            break;
        }
    }
    return out.size() <= limit;
}

std::string PyValue::text() const {
    if (tag_ == Tag::Str) return s_->text;
    std::string out;
    // Numbers and punctuation are appended before the size is checked, so the result can overshoot
    // and is trimmed here; min keeps resize from padding a shorter one.
    if (!append_text(out, *this, max_text_bytes)) out.resize(std::min(out.size(), max_text_bytes));
    return out;
}

}  // namespace pyengine::value
