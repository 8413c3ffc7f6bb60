#include <algorithm>
#include <array>
#include <cstring>

#include "xlsx-core/xml.hpp"

namespace xlsx_core::read::xml {

namespace {

// How a byte stands in an attribute name: 0 inside it, 1 ending it (white
// space or "="), 2 not allowed in it. One look-up a byte: every cell of a
// sheet has its attributes walked.
constexpr std::array<uint8_t, 256> ATTR_NAME_BYTES = [] {
    std::array<uint8_t, 256> t{};
    for (const unsigned char c : {' ', '\t', '\n', '\r', '='}) t[c] = 1;
    for (const unsigned char c : {'<', '>', '&', '"', '\'', '/'}) t[c] = 2;
    return t;
}();

// How a byte stands in an element name: 0 inside it, 1 ending it (white
// space, ">" or "/"), 2 not allowed in it.
constexpr std::array<uint8_t, 256> NAME_BYTES = [] {
    std::array<uint8_t, 256> t{};
    for (const unsigned char c : {' ', '\t', '\n', '\r', '>', '/'}) t[c] = 1;
    for (const unsigned char c : {'<', '&', '"', '\'', '='}) t[c] = 2;
    return t;
}();

// The first `c` in `text` at or after `from`, or npos. The spans searched
// here (a cell's value, an attribute value, the rest of an end tag) are
// mostly a few bytes long, where a plain loop beats a library call.
inline size_t find_byte(std::string_view text, size_t from, char c) {
    const size_t near = std::min(text.size(), from + 16);
    for (size_t i = from; i < near; ++i) {
        if (text[i] == c) return i;
    }
    if (near == text.size()) return std::string_view::npos;
    return text.find(c, near);
}

std::string quoted_name(std::string_view name) {
    return "<" + std::string(name) + ">";
}

void append_utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of a character reference body ("#65", "#x41"), or nothing
// when it is not a number or names no character XML allows.
std::expected<uint32_t, XlsxError> char_ref(std::string_view body) {
    auto invalid = [&] {
        return std::unexpected(
            XlsxError::xml("invalid character reference &" + std::string(body) + ";"));
    };
    uint64_t cp = 0;
    std::string_view digits = body.substr(1);
    const bool hex = !digits.empty() && digits[0] == 'x';
    if (hex) digits.remove_prefix(1);
    if (digits.empty()) return invalid();
    for (const char c : digits) {
        const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return invalid();
        cp = cp * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (cp > 0x10FFFF) return invalid();
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return invalid();
    return static_cast<uint32_t>(cp);
}

}  // namespace

// ---- attributes ----

bool AttrIter::seen_before(std::string_view name) {
    for (size_t i = 0; i < seen_count_; ++i) {
        std::string_view seen;
        std::memcpy(&seen, seen_ + i * sizeof seen, sizeof seen);
        if (same_name(seen, name)) return true;
    }
    if (seen_count_ < kSeen) {
        std::memcpy(seen_ + seen_count_++ * sizeof name, &name, sizeof name);
        return false;
    }
    if (!more_seen_) more_seen_ = std::make_unique<std::unordered_set<std::string_view>>();
    return !more_seen_->insert(name).second;
}

std::expected<bool, XlsxError> AttrIter::next(Attr& out) {
    auto more = next_unchecked(out);
    if (!more.has_value()) return std::unexpected(std::move(more.error()));
    if (!*more) return false;
    if (seen_before(out.name)) {
        return std::unexpected(
            XlsxError::xml_attr("duplicated attribute `" + std::string(out.name) + "`"));
    }
    return true;
}

std::expected<bool, XlsxError> AttrIter::next_unchecked(Attr& out) {
    const std::string_view t = text_;
    size_t i = pos_;
    const size_t before = i;
    while (i < t.size() && is_space(t[i])) ++i;
    if (i == t.size()) {
        pos_ = i;
        return false;
    }
    if (i == before && i != 0) {
        return std::unexpected(
            XlsxError::xml_attr("attributes are not separated by white space at `" +
                                std::string(t.substr(i, 20)) + "`"));
    }
    const size_t name_start = i;
    while (i < t.size()) {
        const uint8_t kind = ATTR_NAME_BYTES[static_cast<unsigned char>(t[i])];
        if (kind == 1) break;
        if (kind == 2) {
            return std::unexpected(
                XlsxError::xml_attr("invalid character in attribute name `" +
                                    std::string(t.substr(name_start, i - name_start + 1)) + "`"));
        }
        ++i;
    }
    const std::string_view name = t.substr(name_start, i - name_start);
    if (name.empty()) return std::unexpected(XlsxError::xml_attr("attribute without a name"));
    while (i < t.size() && is_space(t[i])) ++i;
    if (i == t.size() || t[i] != '=') {
        return std::unexpected(
            XlsxError::xml_attr("attribute `" + std::string(name) + "` has no value"));
    }
    ++i;
    while (i < t.size() && is_space(t[i])) ++i;
    if (i == t.size() || (t[i] != '"' && t[i] != '\'')) {
        return std::unexpected(
            XlsxError::xml_attr("value of attribute `" + std::string(name) + "` is not quoted"));
    }
    const char quote = t[i++];
    const size_t close = find_byte(t, i, quote);
    if (close == std::string_view::npos) {
        return std::unexpected(
            XlsxError::xml_attr("value of attribute `" + std::string(name) + "` is not closed"));
    }
    out.name = name;
    out.raw = t.substr(i, close - i);
    pos_ = close + 1;
    return true;
}

// ---- reader ----

namespace {

// Bytes asked of a source at a time; a longer event asks for as much again
// as it already holds, so that rescanning it costs no more than reading it.
constexpr size_t PIECE = size_t{1} << 18;

// Namespace prefixes declared and in scope at once that are kept: files
// declare a few dozen at most.
constexpr size_t MAX_DECLARED = 1024;

// Enough of a markup declaration to tell "<![CDATA[" from "<!DOCTYPE" and
// the XML declaration from other processing instructions.
constexpr size_t MARKUP_LOOKAHEAD = 9;

}  // namespace

Reader::Reader(std::string_view document) : doc_(document) {
    // A byte-order mark is not part of the document.
    if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    bom_checked_ = true;
}

Reader::Reader(Source& source) : source_(&source), final_(false) {}

XlsxError Reader::fail(std::string message) {
    return fail(std::move(message), base_ + start_);
}

XlsxError Reader::fail(std::string message, size_t position) {
    done_ = true;
    failure_ = XlsxError::xml(std::move(message) + " at position " + std::to_string(position));
    return *failure_;
}

void Reader::refuse_open(std::string_view name) {
    (void)fail(too_deep(name), base_ + pos_);
}

std::string Reader::too_deep(std::string_view name) const {
    if (open_lens_.size() >= MAX_DEPTH)
        return "element " + quoted_name(name) + " nested more than " + std::to_string(MAX_DEPTH) +
               " deep";
    return "element " + quoted_name(name.substr(0, 64)) + " nested inside elements whose names " +
           "take more than " + std::to_string(MAX_OPEN_NAMES) + " bytes";
}

std::expected<Event, XlsxError> Reader::need_more() {
    short_ = true;
    return std::unexpected(XlsxError{});
}

std::expected<void, XlsxError> Reader::refill() {
    // Everything before the unfinished event has been handed out already.
    const size_t want = std::max(PIECE, buf_.size() - start_);
    buf_.erase(0, start_);
    base_ += start_;
    pos_ = start_ = 0;
    const size_t before = buf_.size();
    auto more = source_->more(buf_, want);
    if (!more) return std::unexpected(std::move(more.error()));
    // A source that reports more but delivers nothing would never end.
    if (!*more || buf_.size() == before) final_ = true;
    doc_ = buf_;
    return {};
}

std::expected<void, XlsxError> Reader::fetch() {
    if (done_ || final_ || pos_ < doc_.size()) return {};
    start_ = pos_;
    auto ok = refill();
    if (!ok) {
        done_ = true;
        failure_ = ok.error();
        return std::unexpected(std::move(ok.error()));
    }
    return {};
}

std::string_view Reader::open_back() const {
    const std::string_view all = open_names_;
    return all.substr(all.size() - open_lens_.back());
}

std::expected<Event, XlsxError> Reader::next() {
    if (done_) {
        if (failure_) return std::unexpected(*failure_);
        return Event::Eof;
    }
    while (true) {
        start_ = pos_;
        const bool passing = passed_depth_ != 0;
        auto ev = step();
        if (!short_) {
            // What an element passed over holds, its end included, gives no
            // event.
            if (ev && (passing || passed_depth_ != 0)) continue;
            // Inside the root element every event is fine as it is.
            if (!ev || open_lens_.size() > 1) return ev;
            return top_level(*ev);
        }
        short_ = false;
        pos_ = start_;
        if (markup_bound_ != 0 && doc_.size() - start_ > markup_bound_) {
            return std::unexpected(fail("markup longer than " + std::to_string(markup_bound_) +
                                        " bytes"));
        }
        auto ok = refill();
        if (!ok) {
            done_ = true;
            failure_ = std::move(ok.error());
            return std::unexpected(*failure_);
        }
    }
}

// A document is one element: before it only the declaration, comments,
// processing instructions, a document type and white space; after it only
// comments, processing instructions and white space. A part that is empty
// or not XML at all thus fails instead of reading as a part with nothing in
// it.
std::expected<Event, XlsxError> Reader::top_level(Event ev) {
    switch (ev) {
        case Event::Start:
            if (open_lens_.size() != 1) return ev;
            [[fallthrough]];
        case Event::Empty:
            if (!open_lens_.empty() && ev == Event::Empty) return ev;
            if (root_seen_) return std::unexpected(fail("a second root element"));
            root_seen_ = true;
            return ev;
        case Event::Text:
            if (!open_lens_.empty()) return ev;
            for (const char c : raw_) {
                if (!is_space(c)) return std::unexpected(fail("text outside the root element"));
            }
            return ev;
        case Event::CData:
            if (!open_lens_.empty()) return ev;
            return std::unexpected(fail("CDATA section outside the root element"));
        case Event::DocType:
            if (!root_seen_) return ev;
            return std::unexpected(fail("document type declaration after the root element"));
        case Event::Eof:
            if (root_seen_) return ev;
            return std::unexpected(fail("no root element"));
        default:
            return ev;
    }
}

void Reader::declare_prefixes(bool empty) {
    // Declarations are rare: most tags are passed at a glance.
    if (attrs_.find("xmlns") == std::string_view::npos) return;
    const bool root = open_lens_.size() == (empty ? 0 : 1);
    const size_t depth = open_lens_.size() + (empty ? 1 : 0);
    const auto uri = [](std::string_view raw) {
        auto resolved = unescape(raw);
        return resolved ? std::move(*resolved) : std::string(raw);
    };
    std::vector<std::pair<std::string_view, std::string>> found;
    std::optional<std::string> default_ns;
    AttrIter it(attrs_);
    Attr a;
    // A file declaring prefixes by the thousand is hostile: declarations
    // past the bound, or behind thousands of other attributes, are taken as
    // never made, so that what is kept and walked stays small whatever the
    // part holds.
    for (size_t walked = 0; walked < 4 * MAX_DECLARED; ++walked) {
        // A fault in the list is told to a reader that walks it.
        auto more = it.next(a);
        if (!more || !*more) break;
        if (a.name == "xmlns") {
            default_ns = uri(a.raw);
        } else if (a.name.starts_with("xmlns:") && declared_.size() + found.size() < MAX_DECLARED) {
            found.emplace_back(a.name.substr(6), uri(a.raw));
        }
    }
    if (root) {
        const std::string_view l = local_name(name_);
        if (l.size() == name_.size()) {
            root_ns_ = default_ns.value_or(std::string());
        } else {
            const std::string_view prefix = name_.substr(0, name_.size() - l.size() - 1);
            for (const auto& [p, ns] : found) {
                if (p == prefix) root_ns_ = ns;
            }
        }
    }
    // The default namespace is kept as the empty prefix.
    if (default_ns && declared_.size() + found.size() < MAX_DECLARED)
        found.emplace_back(std::string_view(), std::move(*default_ns));
    for (auto& [prefix, ns] : found) {
        const bool other = ns != root_ns_;
        prefixes_[std::string(prefix)].push_back(other);
        declared_.emplace_back(depth, std::string(prefix));
        foreign_count_ += other ? 1 : 0;
    }
}

void Reader::end_declarations() {
    while (!declared_.empty() && declared_.back().first > open_lens_.size()) {
        const auto it = prefixes_.find(declared_.back().second);
        foreign_count_ -= it->second.back() ? 1 : 0;
        it->second.pop_back();
        if (it->second.empty()) prefixes_.erase(it);
        declared_.pop_back();
    }
}

bool Reader::foreign(std::string_view prefix) const {
    const auto it = prefixes_.find(prefix);
    return it != prefixes_.end() && it->second.back();
}

std::expected<Event, XlsxError> Reader::step() {
    if (!declared_.empty()) end_declarations();
    if (!bom_checked_) {
        if (doc_.size() < 3 && partial()) return need_more();
        // A byte-order mark is not part of the document.
        if (doc_.starts_with("\xEF\xBB\xBF")) start_ = pos_ = 3;
        bom_checked_ = true;
    }
    if (pos_ >= doc_.size()) {
        if (partial()) return need_more();
        if (!open_lens_.empty()) {
            return std::unexpected(fail("unexpected end of document: element " +
                                        quoted_name(open_back()) + " is not closed"));
        }
        done_ = true;
        return Event::Eof;
    }
    if (doc_[pos_] != '<') {
        const size_t lt = find_byte(doc_, pos_, '<');
        // Text runs on until the next markup, which may not have arrived.
        if (lt == std::string_view::npos && partial()) {
            if (text_piece_ == 0 || doc_.size() - pos_ < text_piece_) return need_more();
            // A piece of it now: it ends before a reference not yet closed
            // and before a carriage return, whose line feed may follow.
            const std::string_view held = doc_.substr(pos_);
            size_t cut = held.size();
            const size_t amp = held.rfind('&');
            if (amp != std::string_view::npos && held.find(';', amp) == std::string_view::npos)
                cut = amp;
            if (cut > 0 && held[cut - 1] == '\r') --cut;
            // A reference as long as the piece names nothing: the caller's
            // resolution fails it.
            if (cut == 0) cut = held.size();
            raw_ = held.substr(0, cut);
            pos_ += cut;
            return Event::Text;
        }
        const size_t end = lt == std::string_view::npos ? doc_.size() : lt;
        raw_ = doc_.substr(pos_, end - pos_);
        pos_ = end;
        return Event::Text;
    }
    return markup();
}

std::expected<Event, XlsxError> Reader::markup() {
    const std::string_view rest = doc_.substr(pos_);
    if (rest.size() < 2) {
        if (partial()) return need_more();
        return std::unexpected(fail("unexpected end of document inside a tag"));
    }
    if ((rest[1] == '?' || rest[1] == '!') && rest.size() < MARKUP_LOOKAHEAD + 1 && partial())
        return need_more();
    switch (rest[1]) {
        case '/':
            return end_tag();
        case '?': {
            const bool decl = rest.starts_with("<?xml") && rest.size() > 5 &&
                              (is_space(rest[5]) || rest[5] == '?');
            return until("?>", 2, decl ? Event::Decl : Event::PI, "processing instruction");
        }
        case '!':
            if (rest.starts_with("<!--")) return until("-->", 4, Event::Comment, "comment");
            if (rest.starts_with("<![CDATA["))
                return until("]]>", 9, Event::CData, "CDATA section");
            if (rest.starts_with("<!DOCTYPE")) return doctype();
            return std::unexpected(fail("unknown markup declaration"));
        default:
            return start_tag();
    }
}

std::expected<Event, XlsxError> Reader::until(std::string_view close, size_t skip, Event kind,
                                              const char* what) {
    const size_t end = doc_.find(close, pos_ + skip);
    if (end == std::string_view::npos) {
        if (partial()) return need_more();
        return std::unexpected(fail(std::string("unterminated ") + what));
    }
    raw_ = doc_.substr(pos_ + skip, end - pos_ - skip);
    pos_ = end + close.size();
    return kind;
}

std::expected<Event, XlsxError> Reader::doctype() {
    // The declaration is skipped whole: its internal subset may hold ">" inside
    // brackets and quotes, and nothing in it is ever processed.
    size_t i = pos_ + 9;
    int depth = 0;
    while (i < doc_.size()) {
        const char c = doc_[i];
        if (c == '"' || c == '\'') {
            const size_t close = doc_.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (c == '>' && depth == 0) {
            raw_ = doc_.substr(pos_ + 9, i - pos_ - 9);
            pos_ = i + 1;
            return Event::DocType;
        }
        ++i;
    }
    if (partial()) return need_more();
    return std::unexpected(fail("unterminated document type declaration"));
}

std::expected<Event, XlsxError> Reader::start_tag() {
    size_t i = pos_ + 1;
    const size_t n = doc_.size();
    while (i < n) {
        const uint8_t kind = NAME_BYTES[static_cast<unsigned char>(doc_[i])];
        if (kind == 1) break;
        if (kind == 2) return std::unexpected(fail("invalid character in element name"));
        ++i;
    }
    if (i == n && partial()) return need_more();
    if (i == pos_ + 1) return std::unexpected(fail("element without a name"));
    name_ = doc_.substr(pos_ + 1, i - pos_ - 1);
    const size_t attrs_start = i;
    // Find the closing ">" outside quoted attribute values.
    while (i < n && doc_[i] != '>') {
        const char c = doc_[i];
        if (c == '"' || c == '\'') {
            const size_t close = find_byte(doc_, i + 1, c);
            // A value never closed runs to the end: the tag is never closed.
            if (close == std::string_view::npos) {
                i = n;
                break;
            }
            i = close + 1;
        } else {
            ++i;
        }
    }
    if (i >= n) {
        if (partial()) return need_more();
        return std::unexpected(fail("unexpected end of document inside tag " + quoted_name(name_)));
    }
    pos_ = i + 1;
    const bool empty = doc_[i - 1] == '/' && i - 1 >= attrs_start;
    attrs_ = doc_.substr(attrs_start, i - (empty ? 1 : 0) - attrs_start);
    if (passed_depth_ != 0) {
        if (!empty) ++passed_depth_;
        return empty ? Event::Empty : Event::Start;
    }
    if (empty) {
        declare_prefixes(true);
        return Event::Empty;
    }
    if (!may_open(name_)) {
        if (!passing_over()) return std::unexpected(fail(too_deep(name_)));
        passed_depth_ = 1;
        return Event::Start;
    }
    open_names_.append(name_);
    open_lens_.push_back(static_cast<uint32_t>(name_.size()));
    if (extension_depth_ == 0 && same_name(local_name(name_), "extLst"))
        extension_depth_ = open_lens_.size();
    declare_prefixes(false);
    return Event::Start;
}

std::expected<Event, XlsxError> Reader::end_tag() {
    const size_t close = find_byte(doc_, pos_ + 2, '>');
    if (close == std::string_view::npos) {
        if (partial()) return need_more();
        return std::unexpected(fail("unexpected end of document inside an end tag"));
    }
    std::string_view name = doc_.substr(pos_ + 2, close - pos_ - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (passed_depth_ != 0) {
        --passed_depth_;
        name_ = name;
        pos_ = close + 1;
        return Event::End;
    }
    if (open_lens_.empty())
        return std::unexpected(fail("unexpected end tag </" + std::string(name) + ">"));
    if (!same_name(open_back(), name)) {
        return std::unexpected(fail("mismatched end tag: expected </" + std::string(open_back()) +
                                    ">, found </" + std::string(name) + ">"));
    }
    if (open_lens_.size() == extension_depth_) extension_depth_ = 0;
    open_names_.resize(open_names_.size() - open_lens_.back());
    open_lens_.pop_back();
    name_ = name;
    pos_ = close + 1;
    return Event::End;
}

// ---- references ----

void append_line_feeds(std::string_view raw, std::string& out) {
    size_t i = 0;
    while (true) {
        const size_t cr = raw.find('\r', i);
        if (cr == std::string_view::npos) {
            out.append(raw.substr(i));
            return;
        }
        out.append(raw.substr(i, cr - i));
        out += '\n';
        i = cr + 1;
        if (i < raw.size() && raw[i] == '\n') ++i;
    }
}

std::expected<void, XlsxError> unescape_append(std::string_view raw, std::string& out) {
    size_t i = 0;
    while (true) {
        const size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            append_line_feeds(raw.substr(i), out);
            return {};
        }
        append_line_feeds(raw.substr(i, amp - i), out);
        const size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos || semi - amp > 32) {
            return std::unexpected(XlsxError::xml("unterminated reference `" +
                                                  std::string(raw.substr(amp, 12)) + "`"));
        }
        const std::string_view body = raw.substr(amp + 1, semi - amp - 1);
        if (body == "amp") {
            out += '&';
        } else if (body == "lt") {
            out += '<';
        } else if (body == "gt") {
            out += '>';
        } else if (body == "quot") {
            out += '"';
        } else if (body == "apos") {
            out += '\'';
        } else if (!body.empty() && body[0] == '#') {
            auto cp = char_ref(body);
            if (!cp) return std::unexpected(std::move(cp.error()));
            append_utf8(*cp, out);
        } else {
            return std::unexpected(
                XlsxError::xml("unrecognized entity `" + std::string(body) + "`"));
        }
        i = semi + 1;
    }
}

std::expected<std::string, XlsxError> unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    auto ok = unescape_append(raw, out);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

void decode_ooxml_escapes(std::string& text) {
    size_t i = text.find("_x");
    if (i == std::string::npos) return;
    // The code unit of "_xHHHH_" at position p, or -1.
    auto unit_at = [&](size_t p) -> int {
        if (p + 7 > text.size() || text[p] != '_' || text[p + 1] != 'x' || text[p + 6] != '_')
            return -1;
        int v = 0;
        for (size_t k = p + 2; k < p + 6; ++k) {
            const int d = hex_digit(text[k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    };
    std::string out(text, 0, i);
    while (i < text.size()) {
        const int unit = unit_at(i);
        if (unit < 0) {
            out += text[i++];
            continue;
        }
        uint32_t cp = static_cast<uint32_t>(unit);
        size_t used = 7;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A character beyond the basic plane comes as two escaped halves.
            const int low = unit_at(i + 7);
            if (low < 0xDC00 || low > 0xDFFF) {
                out += text[i++];
                continue;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint32_t>(low - 0xDC00);
            used = 14;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            out += text[i++];
            continue;
        }
        append_utf8(cp, out);
        i += used;
    }
    text = std::move(out);
}

}  // namespace xlsx_core::read::xml
