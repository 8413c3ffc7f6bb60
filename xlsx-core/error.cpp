/*
 * Renders errors as text and quotes names taken from a file. Both display and debug choose a
 * prefix by kind, and one escaper serves debug, which passes it the whole message, and quoted,
 * which cuts long text first.
 */
#include "xlsx-core/error.hpp"

#include <cstdio>

#include "sheet-model/unicode.hpp"

namespace xlsx_core::error {

std::string XlsxError::display() const {
    switch (kind) {
        case Kind::Io:
            return "i/o error: " + message;
        case Kind::Zip:
            return "zip container error: " + message;
        case Kind::Xml:
            return "xml error: " + message;
        case Kind::XmlAttr:
            return "xml attribute error: " + message;
        case Kind::Malformed:
            return "malformed workbook: " + message;
    }
    return message;
}

namespace {

// The text in double quotes, escaped as `quoted` escapes it, whole.
std::string escaped(std::string_view text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as negative chars they would test
    // below 0x20 and be escaped.
    for (const unsigned char ch : text) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (ch < 0x20 || ch == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    return out + "\"";
}

}  // namespace

std::string quoted(std::string_view text) {
    // Cut before escaping, so the limit counts source characters and no escape is split.
    const std::string_view shown = sheet_model::unicode::prefix_chars(text, kQuotedChars);
    if (shown.size() == text.size()) return escaped(text);
    std::string out = escaped(shown);
    // The escaped text ends with its closing quote, so this position puts the ellipsis just inside
    // it.
    out.insert(out.size() - 1, "\u2026");
    return out;
}

std::string XlsxError::debug() const {
    switch (kind) {
        case Kind::Io:
            return "Io(" + message + ")";
        case Kind::Zip:
            return "Zip(" + message + ")";
        case Kind::Xml:
            return "Xml(" + message + ")";
        case Kind::XmlAttr:
            return "XmlAttr(" + message + ")";
        case Kind::Malformed:
            // Only this kind is quoted and escaped; the others show their message raw.
            return "Malformed(" + escaped(message) + ")";
    }
    return message;
}

}  // namespace xlsx_core::error
