// Attribute access, part paths, relationship lookups, defined-name
// references and number texts.
#include <cmath>
#include <limits>

#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"

namespace xlsx_core::read {

namespace detail {

// Walks the attributes in document order and stops at the first one whose written name equals
// name, prefix included. A fault ahead of the match is returned as the error, and one behind it
// goes unnoticed. The value comes back as a view with its references still unresolved; attr_str is
// the step that resolves them.
Result<std::optional<std::string_view>> attr_raw(const xml::Reader& element,
                                                 std::string_view name) {
    xml::AttrIter it = element.attrs();
    xml::Attr a;
    while (true) {
        auto more = it.next(a);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::nullopt;
        if (a.name == name) return a.raw;
    }
}

std::string_view trim(std::string_view text) {
    return sheet_model::unicode::trim(text);
}

// Appends raw to text with references resolved, holding text to MAX_GATHERED_TEXT_BYTES. True
// means all of raw was kept, false that its tail was dropped. The room left is measured from
// text.size(), so a caller with several pieces passes the same string for each.
Result<bool> gather(std::string_view raw, std::string& text) {
    // Most texts are a cell's few bytes.
    if (text.size() + raw.size() <= MAX_GATHERED_TEXT_BYTES) {
        auto ok = append_text(raw, text);
        if (!ok) return std::unexpected(std::move(ok.error()));
        return true;
    }
    // Resolving only shortens a text: the raw bytes up to the room left
    // make no more than that, and what is dropped is never looked at.
    bool cut = false;
    while (!raw.empty()) {
        if (text.size() >= MAX_GATHERED_TEXT_BYTES) {
            cut = true;
            break;
        }
        // The floor of 64 bytes lets a whole reference fit into a piece when little room is left.
        // With 3 bytes of room and "&amp;&lt;&gt;&quot;" to come, all 19 bytes are resolved to 4
        // characters and the last is trimmed off below.
        size_t take = std::min(raw.size(), std::max<size_t>(MAX_GATHERED_TEXT_BYTES - text.size(), 64));
        if (take < raw.size()) {
            // Not inside a reference, nor between a carriage return and
            // the line feed that may follow it.
            const size_t amp = raw.rfind('&', take - 1);
            // A reference without its semicolon in this piece is left for the next one. At amp ==
            // 0 backing up would make take zero and the loop would not advance, hence the test for
            // amp > 0.
            if (amp != std::string_view::npos && amp > 0 &&
                raw.substr(amp, take - amp).find(';') == std::string_view::npos)
                take = amp;
            if (take > 1 && raw[take - 1] == '\r') --take;
        }
        auto ok = append_text(raw.substr(0, take), text);
        if (!ok) return std::unexpected(std::move(ok.error()));
        raw.remove_prefix(take);
    }
    // The 64-byte floor can carry text past the bound by up to 63 bytes, so the excess is trimmed
    // here and reported as a cut.
    if (text.size() > MAX_GATHERED_TEXT_BYTES) {
        text.resize(MAX_GATHERED_TEXT_BYTES);
        cut = true;
    }
    return !cut;
}

// Refuses negative and non-finite sizes and lowers larger ones to max. The comparison is made in
// double, so a value such as 1e300 is clamped before it is narrowed to float.
std::optional<float> parse_size(std::string_view text, float max) {
    const auto x = parse_finite(text);
    if (!x || *x < 0) return std::nullopt;
    return static_cast<float>(std::min(*x, static_cast<double>(max)));
}

}  // namespace detail

// ---- attributes ----

Result<std::optional<std::string>> attr_str(const xml::Reader& element, std::string_view name) {
    auto raw = detail::attr_raw(element, name);
    if (!raw) return std::unexpected(std::move(raw.error()));
    // An absent attribute gives nullopt, while one written as x="" gives an empty string.
    if (!*raw) return std::nullopt;
    std::string out;
    auto ok = detail::append_text(**raw, out);
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// Off unless the value is exactly "1" or "true". Case counts, so "TRUE" is off, and so is a
// missing attribute.
Result<bool> attr_flag(const xml::Reader& element, std::string_view name) {
    auto v = attr_str(element, name);
    if (!v) return std::unexpected(std::move(v.error()));
    return *v && (**v == "1" || **v == "true");
}

// The default is the reverse of attr_flag's: the element being there switches the property on, and
// just "0" or "false" in val switches it off. A missing val, an empty one and "yes" all read as
// on.
Result<bool> ooxml_bool(const xml::Reader& element) {
    auto v = attr_str(element, "val");
    if (!v) return std::unexpected(std::move(v.error()));
    return !*v || (**v != "0" && **v != "false");
}

// ---- part paths ----

std::string normalize_part_path(std::string_view target) {
    while (target.starts_with('/')) target.remove_prefix(1);
    // The comparison is case-sensitive and dot segments are not resolved, so "XL/a.xml" becomes
    // "xl/XL/a.xml".
    if (target.starts_with("xl/")) return std::string(target);
    return "xl/" + std::string(target);
}

// Keeps a stack of path segments and joins it at the end. For "xl/worksheets" and
// "../comments1.xml" the stack holds xl and worksheets, ".." pops the latter, and the result is
// "xl/comments1.xml".
std::string resolve_relative(std::string_view base_folder, std::string_view target) {
    std::vector<std::string_view> segments;
    auto split = [](std::string_view text, auto&& fn) {
        size_t start = 0;
        // With <= an empty text or a trailing slash yields one last empty segment, which both
        // callbacks skip.
        while (start <= text.size()) {
            const size_t slash = text.find('/', start);
            const size_t end = slash == std::string_view::npos ? text.size() : slash;
            fn(text.substr(start, end - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    };
    // A target starting with "/" names the entry from the package root.
    if (!target.starts_with('/')) {
        split(base_folder, [&](std::string_view s) {
            if (!s.empty()) segments.push_back(s);
        });
    }
    split(target, [&](std::string_view s) {
        if (s.empty() || s == ".") return;
        if (s == "..") {
            // A ".." with nothing left to pop is ignored, so the path stays at the package root:
            // "../x.xml" against an empty base gives "x.xml".
            if (!segments.empty()) segments.pop_back();
            return;
        }
        segments.push_back(s);
    });
    std::string out;
    for (const auto s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// ---- parts ----

Result<std::optional<std::string>> read_markup(Archive& archive, std::string_view name) {
    auto part = archive.open_part(name);
    if (!part) return std::unexpected(std::move(part.error()));
    // A part that is not in the archive is nullopt, which callers can tell from a part that fails
    // to read.
    if (!*part) return std::nullopt;
    xml::Reader r(**part);
    r.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES);
    std::string out;
    while (true) {
        auto ev = r.next();
        if (!ev) {
            // A fault of the entry itself further on is the one to tell, as
            // when the part is inflated whole before it is read.
            if (auto rest = (*part)->drain(); !rest) return std::unexpected(std::move(rest.error()));
            return std::unexpected(std::move(ev.error()));
        }
        switch (*ev) {
            case xml::Event::Start:
            case xml::Event::Empty:
                // The attribute text is copied as written, references unresolved, so the result is
                // still markup that a reader can parse again.
                out.append("<").append(r.name()).append(r.attrs_text());
                out.append(*ev == xml::Event::Empty ? "/>" : ">");
                break;
            case xml::Event::End:
                out.append("</").append(r.name()).append(">");
                break;
            case xml::Event::Eof:
                return out;
            default:
                break;
        }
    }
}

// ---- relationships ----

namespace {

// Calls fn(type, reader) for each Relationship element until fn returns
// true or the part ends.
template <class F>
Result<void> each_relationship(std::string_view rels, F&& fn) {
    xml::Reader r(rels);
    while (true) {
        auto ev = r.next();
        if (!ev) return std::unexpected(std::move(ev.error()));
        if (*ev == xml::Event::Eof) return {};
        // Matching on the local name accepts any prefix, as in p:Relationship.
        if ((*ev != xml::Event::Start && *ev != xml::Event::Empty) || r.local() != "Relationship")
            continue;
        auto type = attr_str(r, "Type");
        if (!type) return std::unexpected(std::move(type.error()));
        // A missing Type is handed on as an empty string, which no non-empty suffix matches.
        auto stop = fn(type->value_or(std::string()), r);
        if (!stop) return std::unexpected(std::move(stop.error()));
        if (*stop) return {};
    }
}

}  // namespace

// Types are compared by their ending. With a leading slash, as in "/table", the whole last segment
// of the type has to match.
Result<std::optional<std::string>> find_rel_target(std::string_view rels,
                                                   std::string_view type_suffix) {
    std::optional<std::string> found;
    auto ok =
        each_relationship(rels, [&](const std::string& type, const xml::Reader& r) -> Result<bool> {
            if (!type.ends_with(type_suffix)) return false;
            auto target = attr_str(r, "Target");
            if (!target) return std::unexpected(std::move(target.error()));
            found = std::move(*target);
            // Stops even if Target was missing and found is still nullopt; later matches are not
            // tried.
            return true;
        });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return found;
}

// Keeps document order and repeated targets, and skips matches that have no Target. A fault
// anywhere in the part discards what was collected.
Result<std::vector<std::string>> find_rel_targets(std::string_view rels,
                                                  std::string_view type_suffix) {
    std::vector<std::string> found;
    auto ok =
        each_relationship(rels, [&](const std::string& type, const xml::Reader& r) -> Result<bool> {
            if (!type.ends_with(type_suffix)) return false;
            auto target = attr_str(r, "Target");
            if (!target) return std::unexpected(std::move(target.error()));
            if (*target) found.push_back(std::move(**target));
            return false;
        });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return found;
}

// ---- defined names ----

std::optional<DefinedRef> parse_defined_ref(std::string_view text) {
    // The last "!" divides the text, since a quoted sheet name may itself contain one.
    const size_t bang = text.rfind('!');
    if (bang == std::string_view::npos) return std::nullopt;
    std::string_view sheet = detail::trim(text.substr(0, bang));
    DefinedRef out;
    // A quoted name loses one pair of quotes, and its doubled quotes stand
    // for one: '''lead' names the sheet 'lead. An unquoted name is as written.
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        sheet = sheet.substr(1, sheet.size() - 2);
        // Copies one quote of each doubled pair and steps over the other: the four quotes left of
        // '''''' come out as two.
        for (size_t i = 0; i < sheet.size(); ++i) {
            out.sheet += sheet[i];
            if (sheet[i] == '\'' && i + 1 < sheet.size() && sheet[i + 1] == '\'') ++i;
        }
    } else {
        out.sheet = sheet;
    }
    std::string ref;
    for (const char c : text.substr(bang + 1)) {
        if (c != '$') ref += c;
    }
    const size_t colon = ref.find(':');
    const std::string_view whole(ref);
    const auto a = Coord::parse_a1(colon == std::string::npos ? whole : whole.substr(0, colon));
    // Without a colon both ends are parsed from the same text, so a single cell is a range of one.
    // The ends are not put in order: B5:A1 stays as written.
    const auto b = Coord::parse_a1(colon == std::string::npos ? whole : whole.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    out.start = *a;
    out.end = *b;
    return out;
}

// ---- numbers ----

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const T d = static_cast<T>(c - '0');
        // Tests before multiplying, so value cannot wrap. For uint32_t with value 429496729, the
        // digit 5 passes, as (4294967295 - 5) / 10 is 429496729, but 6 gives 429496728 and is
        // refused.
        if (value > (std::numeric_limits<T>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

}  // namespace

std::optional<uint32_t> parse_u32(std::string_view text) {
    return parse_unsigned<uint32_t>(text);
}
std::optional<uint64_t> parse_u64(std::string_view text) {
    return parse_unsigned<uint64_t>(text);
}

std::optional<double> parse_finite(std::string_view text) {
    // Whole numbers of up to 15 digits, most of a sheet's numbers, are
    // exact in a double: read without the general parser.
    if (!text.empty() && text.size() <= 16) {
        // A leading "+" is not handled here; it fails the digit test below and goes to the general
        // parser.
        const bool negative = text[0] == '-';
        const std::string_view digits = text.substr(negative ? 1 : 0);
        if (!digits.empty() && digits.size() <= 15) {
            uint64_t n = 0;
            bool whole = true;
            for (const char c : digits) {
                if (c < '0' || c > '9') {
                    whole = false;
                    break;
                }
                n = n * 10 + static_cast<uint64_t>(c - '0');
            }
            // The sign is applied after the conversion, so "-0" gives a negative zero, which an
            // integer could not hold.
            if (whole) return negative ? -static_cast<double>(n) : static_cast<double>(n);
        }
    }
    const auto x = sheet_model::value::parse_decimal(text);
    // Overflowing texts such as "1e999" are refused, while "1e-400" passes as zero.
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return x;
}

}  // namespace xlsx_core::read
