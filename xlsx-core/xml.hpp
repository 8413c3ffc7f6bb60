// A small streaming XML pull reader for the parts of a workbook package.
//
// It walks an in-memory document once and hands out one event at a time as
// views into the text: nothing is copied and no tree is built, so a sheet of
// millions of cells costs only its own text. Texts and attribute values keep
// their references until a caller asks for them resolved, and attributes are
// split only when a caller walks them, so a fault in an attribute nobody
// reads is no error. It knows only what package parts use: the predefined
// entities and character references, no DTD processing and no namespace
// processing (names are compared as written; `local_name` drops a prefix).
// A document too large to hold whole can instead come piece by piece from a
// Source; the reader then keeps only the event it is reading.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "xlsx-core/error.hpp"

namespace xlsx_core::read::xml {

using error::XlsxError;

enum class Event : uint8_t {
    Start,    // <a ...>
    Empty,    // <a .../>, one event rather than a start and an end
    End,      // </a>
    Text,     // character data, untrimmed, references unresolved
    CData,    // <![CDATA[...]]>, its content as written
    Comment,  // <!--...-->
    Decl,     // <?xml ...?>
    PI,       // <?target ...?>
    DocType,  // <!DOCTYPE ...>, skipped without processing
    Eof,
};

// One attribute as written: its whole name (prefix included) and its value
// between the quotes, references unresolved.
struct Attr {
    std::string_view name;
    std::string_view raw;
};

// Walks the attributes of one tag in document order. A malformed attribute
// or a name met twice fails with kind XmlAttr when the walk reaches it.
class AttrIter {
  public:
    AttrIter() = default;
    explicit AttrIter(std::string_view text) : text_(text) {}

    // The next attribute into `out`; false at the end of the list.
    [[nodiscard]] std::expected<bool, XlsxError> next(Attr& out);

  private:
    [[nodiscard]] std::expected<bool, XlsxError> next_unchecked(Attr& out);
    [[nodiscard]] bool seen_before(std::string_view name);

    std::string_view text_;
    size_t pos_ = 0;
    // Names met so far. Tags with more attributes than fit in the array are
    // rare (hostile files), so only they pay for a hash set. The array is
    // left unset until used: clearing it cost more than the walk of a
    // cell's few attributes.
    static constexpr size_t kSeen = 16;
    alignas(std::string_view) unsigned char seen_[kSeen * sizeof(std::string_view)];
    size_t seen_count_ = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> more_seen_;
};

// White space as XML has it.
[[nodiscard]] constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text after the first ":" of a name, or the whole name.
[[nodiscard]] constexpr std::string_view local_name(std::string_view name) {
    // Names are a few bytes long: a plain loop beats a library search,
    // and every element of a sheet asks.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':') return name.substr(i + 1);
    }
    return name;
}

// Whether two names are the same. Names are a few bytes long and most
// compared ones differ in length or first byte: a plain loop answers
// without the library call a string comparison makes, and every cell of a
// sheet compares several.
[[nodiscard]] constexpr bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Supplies a document piece by piece.
class Source {
  public:
    virtual ~Source() = default;
    // Appends more of the document to `out`, about `want` bytes where it can
    // (any amount will do); false once nothing is left.
    [[nodiscard]] virtual std::expected<bool, XlsxError> more(std::string& out, size_t want) = 0;
};

class Reader {
  public:
    // Elements open at once at most, deeper than any program writes (the
    // common XML libraries stop at 256 too), and bytes of their names
    // together: a file of a megabyte may nest millions of elements, whose
    // names the reader keeps until they close. An element past either
    // fails with kind Xml as it opens.
    //
    // But for one inside an extension list (an element "extLst", in which
    // other programs keep their additions to a part, and which no part
    // reader reads but to note what it holds): that element and all it
    // holds are passed over without events, their depth counted, their
    // tags, comments and sections still checked to be complete (their end
    // tags are matched by count, not by name), and the reading goes on
    // after it. Nesting needs the names only where it is read.
    static constexpr size_t MAX_DEPTH = 256;
    static constexpr size_t MAX_OPEN_NAMES = size_t{64} << 10;

    // The document must outlive the reader and every view it hands out.
    explicit Reader(std::string_view document);
    // A document read from `source` as far as the events need it; the source
    // must outlive the reader, and the views of an event last only until the
    // next call of next(). A failure of the source ends the reading with it.
    explicit Reader(Source& source);

    // The next event. Ill-formed markup (an unterminated tag, comment or
    // section, an end tag that does not match the open element, elements
    // still open at the end) fails with kind Xml, and so does a document
    // that is not one root element with nothing but white space, comments
    // and processing instructions around it (an empty text included); after
    // a failure or Eof every call returns the same.
    [[nodiscard]] std::expected<Event, XlsxError> next();

    // Name of the current Start, Empty or End event.
    [[nodiscard]] std::string_view name() const { return name_; }
    // The name after its prefix, by which the part readers know elements;
    // but for an element of another namespace than the root element's (a
    // prefix, or a default namespace, declared for another one), as other
    // programs put their extensions in parts, a name that matches no element
    // the readers know: the whole name, or ":" and the name where it has no
    // prefix. A prefix never declared is taken as the root's, and so is no
    // prefix where no default namespace is declared.
    [[nodiscard]] std::string_view local() const {
        const std::string_view l = local_name(name_);
        if (foreign_count_ == 0) return l;
        if (l.size() == name_.size()) {
            if (!foreign({})) return l;
            unprefixed_foreign_.assign(":").append(name_);
            return unprefixed_foreign_;
        }
        return foreign(name_.substr(0, name_.size() - l.size() - 1)) ? name_ : l;
    }
    // Content of the current Text, CData, Comment, Decl, PI or DocType event.
    [[nodiscard]] std::string_view raw() const { return raw_; }
    // Attributes of the current Start or Empty event.
    [[nodiscard]] AttrIter attrs() const { return AttrIter(attrs_); }
    // The same as written, from the name's end to the tag's ">" or "/>".
    [[nodiscard]] std::string_view attrs_text() const { return attrs_; }
    // Byte offset of the current event in the document.
    [[nodiscard]] size_t position() const { return base_ + start_; }

    // For callers that read common shapes of markup themselves, faster than
    // event by event. The text not yet read that is held now (perhaps not
    // all that follows: a streamed document holds a piece at a time), or
    // nothing outside the root element and after Eof or a failure, where
    // only events keep the document's rules.
    [[nodiscard]] std::string_view unread() const {
        if (done_ || open_lens_.empty()) return {};
        return doc_.substr(pos_);
    }
    // Whether an element written without a prefix is now of another
    // namespace than the root element's: local() then tells it from the
    // elements the readers know.
    [[nodiscard]] bool unprefixed_foreign() const { return foreign_count_ != 0 && foreign({}); }
    // The name of the innermost open element; empty outside the root.
    [[nodiscard]] std::string_view open_element() const {
        return open_lens_.empty() ? std::string_view() : open_back();
    }
    // Consumes the first `n` bytes of unread(), which the caller has checked
    // to be text and whole elements, well-formed, as events would have
    // read them.
    void skip(size_t n) { pos_ += n; }
    // The same for a start tag of element `name` as its first `n` bytes: the
    // element is open afterwards. One nested too deep ends the reading with
    // the failure next() then reports, as if read by events.
    void skip_start(size_t n, std::string_view name) {
        if (!may_open(name)) [[unlikely]] {
            refuse_open(name);
            return;
        }
        open_names_.append(name);
        open_lens_.push_back(static_cast<uint32_t>(name.size()));
        pos_ += n;
    }
    // Reads a streamed document in bounded memory whatever it holds: a
    // text longer than `text_bytes` comes as several Text events, each cut
    // where the text may be (never inside a reference, nor between a
    // carriage return and its line feed), for the caller to join; any
    // other event (a tag, a comment, a section, an instruction) longer
    // than `markup_bytes` fails with kind Xml. Without it an event is held
    // whole, however long: a part of a few kilobytes may inflate to a
    // gigabyte of blanks in one text.
    void bound_events(size_t text_bytes, size_t markup_bytes) {
        text_piece_ = text_bytes;
        markup_bound_ = markup_bytes;
    }
    // Reads more of a streamed document where all that is held was read:
    // a failure is the one next() then reports.
    [[nodiscard]] std::expected<void, XlsxError> fetch();
    // Byte offset in the document of unread().
    [[nodiscard]] size_t offset() const { return base_ + pos_; }
    // Consumes all of unread() and then the next `n` bytes of the document,
    // which the caller has read as whole elements, well-formed, and had the
    // source drop: the source's next piece starts after them.
    void skip_dropped(size_t n) {
        pos_ = doc_.size();
        base_ += n;
    }
    // The same for the end tag of the innermost open element.
    void skip_end(size_t n) {
        if (open_lens_.size() == extension_depth_) extension_depth_ = 0;
        open_names_.resize(open_names_.size() - open_lens_.back());
        open_lens_.pop_back();
        pos_ += n;
        if (!declared_.empty()) end_declarations();
    }

  private:
    [[nodiscard]] std::expected<Event, XlsxError> step();
    [[nodiscard]] std::expected<Event, XlsxError> top_level(Event ev);
    // The event runs past what the source has delivered so far.
    [[nodiscard]] bool partial() const { return source_ != nullptr && !final_; }
    [[nodiscard]] std::expected<Event, XlsxError> need_more();
    [[nodiscard]] std::expected<void, XlsxError> refill();
    [[nodiscard]] std::string_view open_back() const;
    [[nodiscard]] XlsxError fail(std::string message);
    [[nodiscard]] XlsxError fail(std::string message, size_t position);
    // Whether an element `name` may open inside those open now.
    [[nodiscard]] bool may_open(std::string_view name) const {
        return open_lens_.size() < MAX_DEPTH && open_names_.size() + name.size() <= MAX_OPEN_NAMES;
    }
    [[nodiscard]] std::string too_deep(std::string_view name) const;
    // Whether an element nested too deep to open is passed over: inside an
    // extension list.
    [[nodiscard]] bool passing_over() const { return extension_depth_ != 0; }
    // Fails the reading at the start tag of `name` unread, nested too deep.
    [[gnu::cold]] void refuse_open(std::string_view name);
    [[nodiscard]] std::expected<Event, XlsxError> markup();
    [[nodiscard]] std::expected<Event, XlsxError> start_tag();
    [[nodiscard]] std::expected<Event, XlsxError> end_tag();
    [[nodiscard]] std::expected<Event, XlsxError> until(std::string_view close, size_t skip,
                                                        Event kind, const char* what);
    [[nodiscard]] std::expected<Event, XlsxError> doctype();
    // Notes the prefixes the current start or empty tag declares.
    void declare_prefixes(bool empty);
    void end_declarations();
    [[nodiscard]] bool foreign(std::string_view prefix) const;

    std::string_view doc_;
    size_t pos_ = 0;
    size_t start_ = 0;
    std::string_view name_;
    std::string_view raw_;
    std::string_view attrs_;
    // Names of the open elements, joined, with their lengths: owned, because
    // a streamed document drops the text they were read from.
    std::string open_names_;
    std::vector<uint32_t> open_lens_;
    // The depth of the outermost open extension list (0: none), and how
    // many elements are open beyond the names kept while one is passed
    // over.
    size_t extension_depth_ = 0;
    uint64_t passed_depth_ = 0;
    bool done_ = false;
    bool root_seen_ = false;
    // The namespace of the root element (empty when it declares none); per
    // prefix declared in the open elements (the default namespace as the
    // empty prefix) whether it names another namespace, innermost last; the declarations in document order with
    // the depth of the element making them (dropped at the first event after
    // that element ends); how many of those name another namespace.
    std::string root_ns_;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<bool>, NameHash, std::equal_to<>> prefixes_;
    std::vector<std::pair<size_t, std::string>> declared_;
    size_t foreign_count_ = 0;
    // What local() gives an element without a prefix in another namespace.
    mutable std::string unprefixed_foreign_;
    std::optional<XlsxError> failure_;

    // Streaming: the text not yet consumed, and where it starts in the whole
    // document.
    Source* source_ = nullptr;
    std::string buf_;
    size_t base_ = 0;
    bool final_ = true;  // the source has nothing more
    bool short_ = false;
    bool bom_checked_ = false;
    // What bound_events set; 0: no bound.
    size_t text_piece_ = 0;
    size_t markup_bound_ = 0;
};

// The bounds the part readers read parts with as they inflate: texts in
// pieces of 256 KiB, and markup of at most 4 MiB (the longest tag a
// program writes holds a value of a cell's 32,767 characters, each written
// as a reference: some 330 KB).
inline constexpr size_t PART_TEXT_PIECE = size_t{1} << 18;
inline constexpr size_t PART_MARKUP_BYTES = size_t{4} << 20;

// Appends `raw` to `out` with every line break written in it (a carriage
// return and line feed, or a carriage return alone) as one line feed, the
// way XML reads a document. A carriage return written as a reference
// ("&#13;") is a character of the text and stays.
void append_line_feeds(std::string_view raw, std::string& out);

// Appends `raw` to `out` with the five predefined entities and decimal or
// hexadecimal character references resolved and its line breaks read as
// append_line_feeds reads them. Any other entity, a reference without ";"
// or one naming no character fails with kind Xml.
[[nodiscard]] std::expected<void, XlsxError> unescape_append(std::string_view raw,
                                                             std::string& out);
[[nodiscard]] std::expected<std::string, XlsxError> unescape(std::string_view raw);

// Decodes the "_xHHHH_" form in which spreadsheet files write characters
// XML cannot carry (control characters such as "_x000D_"); "_x005F_" is a
// literal underscore, so "_x005F_x000D_" reads as the text "_x000D_".
// Sequences that name no character stay as written.
void decode_ooxml_escapes(std::string& text);

}  // namespace xlsx_core::read::xml
