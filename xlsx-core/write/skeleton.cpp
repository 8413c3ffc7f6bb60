// The text form every part shares (escaping, numbers, colours, references)
// and the four small parts that describe the package: content types, the
// workbook and worksheet relationships, and the workbook part.
#include <cmath>
#include <cstdio>

#include "formula/offset.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/write.hpp"
#include "xlsx-core/write/text.hpp"

namespace xlsx_core::write {

using sheet_model::coord::col_to_letters;
using sheet_model::coord::Coord;

namespace detail {

void append_number(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    char buf[NUMBER_ROOM];
    out.append(buf, put_number(buf, x));
}

char* put_number(char* p, double x) {
    return std::to_chars(p, p + NUMBER_ROOM, x, std::chars_format::fixed).ptr;
}

void append_size(std::string& out, float x) {
    if (!std::isfinite(x)) {
        append_number(out, static_cast<double>(x));
        return;
    }
    // Fixed notation of the largest float takes 39 digits, of the smallest
    // subnormal 47 characters.
    char buf[64];
    char* const end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr;
    // Readers take a size as a double and narrow it. Of the floats up to
    // the largest height only one, near 7e-27, has a shortest text whose
    // double then narrows to its neighbour: such a float is written exactly.
    double back = 0;
    (void)std::from_chars(buf, end, back);
    if (static_cast<float>(back) != x) {
        append_number(out, static_cast<double>(x));
        return;
    }
    out.append(buf, end);
}

void append_argb(std::string& out, sheet_model::format::Rgb c) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += "FF";
    for (const uint8_t b : {c.r, c.g, c.b}) {
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
}

char* put_ref(char* p, Coord c) {
    // Every cell of a sheet writes one: letters and digits go straight into
    // the caller's buffer.
    char letters[4];
    int n = 0;
    for (uint64_t col = uint64_t{c.col} + 1; col > 0 && n < 4; col = (col - 1) / 26)
        letters[n++] = static_cast<char>('A' + (col - 1) % 26);
    while (n > 0) *p++ = letters[--n];
    return std::to_chars(p, p + 12, uint64_t{c.row} + 1).ptr;
}

void append_ref(std::string& out, Coord c) {
    char buf[24];
    out.append(buf, put_ref(buf, c));
}

}  // namespace detail

namespace {

using namespace detail;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_x" four hex digits "_": the form the reader decodes into one character.
bool starts_hex_escape(std::string_view text, size_t i) {
    if (i + 7 > text.size() || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    for (size_t k = i + 2; k < i + 6; ++k) {
        if (!is_hex_digit(text[k])) return false;
    }
    return true;
}

void append_hex_escape(std::string& out, uint32_t cp) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(cp));
    out += buf;
}

// Length of the well-formed UTF-8 sequence starting at i and its code
// point; 0 when the bytes are not well-formed.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t& cp) {
    const auto d = sheet_model::unicode::decode_utf8(text, i);
    cp = d.code_point;
    return d.length;
}

}  // namespace

namespace {

// How a text is placed: as element content or as an attribute value.
enum class Place : uint8_t { Content, Attribute };

void append_escaped_impl(std::string& out, std::string_view text, Place place) {
    size_t copied = 0;  // text[copied, i) is still to be copied unchanged
    const auto replace = [&](size_t i, size_t len, std::string_view with) {
        out.append(text.data() + copied, i - copied);
        out += with;
        copied = i + len;
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            uint32_t cp = 0;
            const size_t len = utf8_sequence(text, i, cp);
            if (len == 0) {
                replace(i, 1, "\xEF\xBF\xBD");
                ++i;
            } else if (cp == 0xFFFE || cp == 0xFFFF) {
                out.append(text.data() + copied, i - copied);
                append_hex_escape(out, cp);
                copied = i + len;
                i += len;
            } else {
                i += len;
            }
            continue;
        }
        switch (c) {
            case '&':
                replace(i, 1, "&amp;");
                break;
            case '<':
                replace(i, 1, "&lt;");
                break;
            case '>':
                replace(i, 1, "&gt;");
                break;
            case '"':
                replace(i, 1, "&quot;");
                break;
            case '\'':
                replace(i, 1, "&apos;");
                break;
            case '_':
                if (starts_hex_escape(text, i)) replace(i, 1, "_x005F_");
                break;
            // XML readers turn a carriage return into a line feed, and a
            // line feed or tab inside an attribute value into a blank; as
            // character references they read back as themselves.
            case '\r':
                replace(i, 1, "&#13;");
                break;
            case '\n':
                if (place == Place::Attribute) replace(i, 1, "&#10;");
                break;
            case '\t':
                if (place == Place::Attribute) replace(i, 1, "&#9;");
                break;
            default:
                if (c < 0x20) {
                    out.append(text.data() + copied, i - copied);
                    append_hex_escape(out, c);
                    copied = i + 1;
                }
        }
        ++i;
    }
    out.append(text.data() + copied, text.size() - copied);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    append_escaped_impl(out, text, Place::Content);
}

void append_escaped_attribute(std::string& out, std::string_view text) {
    append_escaped_impl(out, text, Place::Attribute);
}

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// ---- content types ----

namespace {

constexpr std::string_view CT_PREFIX = "application/vnd.openxmlformats-officedocument.";

void write_default(std::string& out, std::string_view extension, std::string_view type) {
    out += "<Default Extension=\"";
    out += extension;
    out += "\" ContentType=\"";
    out += type;
    out += "\"/>";
}

void write_override(std::string& out, std::string_view part, std::string_view type) {
    out += "<Override PartName=\"";
    out += part;
    out += "\" ContentType=\"";
    out += CT_PREFIX;
    out += type;
    out += "\"/>";
}

std::string numbered(std::string_view prefix, size_t n, std::string_view suffix) {
    std::string s(prefix);
    append_uint(s, n);
    s += suffix;
    return s;
}

}  // namespace

std::string content_types(size_t sheet_count, const std::vector<size_t>& noted_sheets,
                          size_t table_count) {
    std::string out(XML_DECL);
    out += "<Types xmlns=\"";
    out += NS_CONTENT_TYPES;
    out += "\">";
    write_default(out, "rels", "application/vnd.openxmlformats-package.relationships+xml");
    write_default(out, "xml", "application/xml");
    if (!noted_sheets.empty()) {
        write_default(out, "vml", "application/vnd.openxmlformats-officedocument.vmlDrawing");
    }
    write_override(out, "/xl/workbook.xml", "spreadsheetml.sheet.main+xml");
    write_override(out, "/xl/styles.xml", "spreadsheetml.styles+xml");
    write_override(out, "/xl/sharedStrings.xml", "spreadsheetml.sharedStrings+xml");
    for (size_t n = 1; n <= sheet_count; ++n) {
        write_override(out, numbered("/xl/worksheets/sheet", n, ".xml"),
                       "spreadsheetml.worksheet+xml");
    }
    for (const size_t n : noted_sheets) {
        write_override(out, numbered("/xl/comments", n, ".xml"), "spreadsheetml.comments+xml");
    }
    for (size_t t = 1; t <= table_count; ++t) {
        write_override(out, numbered("/xl/tables/table", t, ".xml"), "spreadsheetml.table+xml");
    }
    out += "</Types>";
    return out;
}

// ---- relationships ----

namespace {

void write_relationships_open(std::string& out) {
    out += XML_DECL;
    out += "<Relationships xmlns=\"";
    out += NS_PKG_REL;
    out += "\">";
}

// `type` is the last path segment of the office-document relationship type.
void write_relationship(std::string& out, size_t id, std::string_view type,
                        std::string_view target) {
    out += "<Relationship Id=\"rId";
    append_uint(out, id);
    out += "\" Type=\"";
    out += NS_DOC_REL;
    out += '/';
    out += type;
    out += "\" Target=\"";
    out += target;
    out += "\"/>";
}

}  // namespace

std::string workbook_rels(size_t sheet_count) {
    std::string out;
    write_relationships_open(out);
    for (size_t n = 1; n <= sheet_count; ++n) {
        write_relationship(out, n, "worksheet", numbered("worksheets/sheet", n, ".xml"));
    }
    write_relationship(out, sheet_count + 1, "styles", "styles.xml");
    write_relationship(out, sheet_count + 2, "sharedStrings", "sharedStrings.xml");
    out += "</Relationships>";
    return out;
}

std::string sheet_rels_xml(size_t sheet_pos, bool has_notes,
                           const std::vector<size_t>& table_numbers) {
    std::string out;
    write_relationships_open(out);
    size_t id = 1;
    if (has_notes) {
        write_relationship(out, id++, "vmlDrawing",
                           numbered("../drawings/vmlDrawing", sheet_pos, ".vml"));
        write_relationship(out, id++, "comments", numbered("../comments", sheet_pos, ".xml"));
    }
    for (const size_t t : table_numbers) {
        write_relationship(out, id++, "table", numbered("../tables/table", t, ".xml"));
    }
    out += "</Relationships>";
    return out;
}

// ---- workbook ----

namespace {

void append_absolute(std::string& out, Coord c) {
    out += '$';
    out += col_to_letters(c.col);
    out += '$';
    append_uint(out, uint64_t{c.row} + 1);
}

// "Sheet1!$A$1:$B$5", or 'Q1 Data'!$B$2 with the sheet name quoted.
std::string defined_ref(std::string_view sheet_name, Coord start, Coord end) {
    // Quoted exactly as formula references quote it, so that a name starting
    // with a digit or shaped like a cell reference reads back as the sheet.
    std::string ref = formula::offset::sheet_qualifier(sheet_name);
    append_absolute(ref, start);
    if (start != end) {
        ref += ':';
        append_absolute(ref, end);
    }
    return ref;
}

void write_sheet_entry(std::string& out, const sheet_model::Sheet& sheet, size_t n) {
    out += "<sheet name=\"";
    append_escaped_attribute(out, sheet.name);
    out += "\" sheetId=\"";
    append_uint(out, n);
    out += '"';
    if (sheet.hidden) out += " state=\"hidden\"";
    out += " r:id=\"rId";
    append_uint(out, n);
    out += "\"/>";
}

void write_defined_names(std::string& out, const sheet_model::Workbook& wb) {
    out += "<definedNames>";
    for (const auto& [key, named] : wb.names) {
        if (named.sheet >= wb.sheets.size()) continue;
        out += "<definedName name=\"";
        append_escaped_attribute(out, named.name);
        out += "\">";
        append_escaped(out, defined_ref(wb.sheets[named.sheet].name, named.start, named.end));
        out += "</definedName>";
    }
    out += "</definedNames>";
}

}  // namespace

std::string workbook_xml(const sheet_model::Workbook& wb) {
    std::string out(XML_DECL);
    out += "<workbook xmlns=\"";
    out += NS_MAIN;
    out += "\" xmlns:r=\"";
    out += NS_DOC_REL;
    out += "\">";
    const size_t active = wb.sheets.empty() ? 0 : std::min(wb.active_index, wb.sheets.size() - 1);
    out += "<bookViews><workbookView activeTab=\"";
    append_uint(out, active);
    out += "\"/></bookViews>";
    out += "<sheets>";
    for (size_t i = 0; i < wb.sheets.size(); ++i) write_sheet_entry(out, wb.sheets[i], i + 1);
    out += "</sheets>";
    if (!wb.names.empty()) write_defined_names(out, wb);
    out += "</workbook>";
    return out;
}

}  // namespace xlsx_core::write
