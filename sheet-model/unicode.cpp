/*
 * Implements the text helpers in three ways. Decoding goes through ICU's U8_NEXT, which yields a
 * negative value for ill-formed bytes; trim and valid_utf8 walk the text with next_code_point on
 * top of it. Boundary and counting functions never decode: they look for bytes of the form
 * 10xxxxxx, which continue a character, and step over them. Full case mapping converts to UTF-16,
 * maps there and converts back, with a shortcut for ASCII. ICU takes lengths as int32_t, so texts
 * are expected to stay below 2^31 bytes.
 */
#include "sheet-model/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

namespace sheet_model::unicode {

// `pos` must lie before the end of the text, since U8_NEXT reads the first byte without a check. A
// caller cannot tell a U+FFFD that was written from one that stands for bad bytes; decode_utf8
// can.
char32_t next_code_point(std::string_view text, size_t& pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    const int32_t n = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_NEXT(s, i, n, c);
    pos = static_cast<size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

Decoded decode_utf8(std::string_view text, size_t pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    // Failure is told by the length, not the code point, so a replacement character that was
    // really written comes back as U+FFFD with length 3. `pos` must lie before the end here too.
    if (c < 0) return {};
    return {static_cast<char32_t>(c), static_cast<size_t>(i) - pos};
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    // U8_APPEND_UNSAFE does not check its value, so it must be made valid first. What remains
    // takes at most four bytes, the size of the buffer.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    uint8_t bytes[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(bytes, len, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
}

bool is_white_space(char32_t c) {
    // The White_Space property includes the no-break space U+00A0, which ICU's similarly named
    // u_isWhitespace leaves out.
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

size_t floor_boundary(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    // The upper check matters when the offset equals the length: there is no byte there to look
    // at, and the end is already a boundary. In "aé" (61 C3 A9), offset 2 holds A9 and moves back
    // to 1.
    while (offset > 0 && offset < text.size() &&
           (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

size_t prev_boundary(std::string_view text, size_t offset) {
    // One byte back lands somewhere inside the previous character, and floor_boundary finds its
    // first byte.
    return offset == 0 ? 0 : floor_boundary(text, offset - 1);
}

size_t next_boundary(std::string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    // Leaves the current character's first byte before skipping continuation bytes; the loop alone
    // would stop at once on a boundary.
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        ++offset;
    return offset;
}

void pop_char(std::string& text) {
    text.resize(prev_boundary(text, text.size()));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ascii_upper(ch);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ascii_lower(ch);
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    // A first guess only: a single bad byte grows to three, so the result may be longer than the
    // input.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        // U+FFFD arises both from bad bytes and from a replacement character already in the text.
        // The two need no telling apart, as the same three bytes are appended either way. A
        // cut-short E2 82 decodes in one step and so gives one replacement.
        if (c != U'\uFFFD') {
            out.append(text.substr(start, pos - start));
            continue;
        }
        out += "\xEF\xBF\xBD";
    }
    return out;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    // `end` follows the last character that is not white space. For " a b " begin is 1 and end
    // moves to 2, then to 4, giving "a b" with its inner blank. Text of white space alone leaves
    // end at begin. The result is a view into the caller's text.
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

namespace {

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Room for `n` units: on the stack up to kUnits, on the heap past that. A
// sort lower-cases every text key, most of them a few words long, and three
// blocks from the heap for each took a good share of its time.
template <class T, size_t kUnits = 256>
class Units {
  public:
    explicit Units(size_t n) {
        if (n > kUnits) heap_.resize(n);
    }
    [[nodiscard]] T* data() { return heap_.empty() ? stack_.data() : heap_.data(); }
    // The capacity, not the `n` asked for: 256 by default for a short text. An empty heap_ is the
    // sign that the stack is in use, for data() as well.
    [[nodiscard]] int32_t size() const {
        return static_cast<int32_t>(heap_.empty() ? kUnits : heap_.size());
    }

  private:
    // Left uninitialised on purpose of speed or not, its contents mean nothing until written, so
    // callers read just the length ICU reports.
    std::array<T, kUnits> stack_;
    std::vector<T> heap_;
};

std::string convert_case(std::string_view text, CaseFn fn) {
    // ASCII fast path: most names and formula words are plain ASCII.
    bool ascii = true;
    for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) {
        std::string out(text);
        // The function pointer doubles as the direction flag, so a CaseFn other than u_strToUpper
        // lowers ASCII text.
        const bool upper = fn == &u_strToUpper;
        for (char& ch : out) ch = upper ? ascii_upper(ch) : ascii_lower(ch);
        return out;
    }
    // UTF-16 never needs more units than UTF-8 needs bytes, even with each bad sequence replaced
    // by one unit; the extra one is for the terminator. If ICU fails at this or a later step, the
    // text comes back unchanged.
    Units<UChar> utf16(text.size() + 1);
    int32_t len16 = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), utf16.size(), &len16, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::string(text);
    // Full case mapping can turn one unit into as many as three; a sharp s becomes two.
    Units<UChar> mapped(static_cast<size_t>(len16) * 3 + 1);
    err = U_ZERO_ERROR;
    const int32_t mapped_len = fn(mapped.data(), mapped.size(), utf16.data(), len16, "", &err);
    if (U_FAILURE(err)) return std::string(text);
    // A UTF-16 unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its
    // two units.
    Units<char, 768> out(static_cast<size_t>(mapped_len) * 3 + 1);
    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out.size(), &out_len, mapped.data(), mapped_len, &err);
    if (U_FAILURE(err)) return std::string(text);
    return {out.data(), static_cast<size_t>(out_len)};
}

}  // namespace

std::string to_upper(std::string_view text) {
    return convert_case(text, &u_strToUpper);
}
std::string to_lower(std::string_view text) {
    return convert_case(text, &u_strToLower);
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    for (char ch : text) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

std::string_view prefix_chars(std::string_view text, size_t max_chars) {
    // A text of no more bytes than that cannot hold more characters.
    if (text.size() <= max_chars) return text;
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // This byte starts the first character too many, so the cut falls before it. "déjà" cut at
        // 2 counts d at 0 and é at 1, then stops at j, byte 3.
        if (n == max_chars) return text.substr(0, i);
        ++n;
    }
    return text;
}

}  // namespace sheet_model::unicode
