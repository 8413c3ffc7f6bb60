// The one error type of the workbook file layer. Every read (and the save of
// a package) returns its result or exactly one XlsxError; nothing wraps it or
// adds context on the way up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace xlsx_core::error {

struct XlsxError {
    enum class Kind { Io, Zip, Xml, XmlAttr, Malformed };

    Kind kind = Kind::Malformed;
    // The cause's message text: the operating system's, the zip reader's or
    // the XML reader's, or the layer's own text for Malformed.
    std::string message;

    [[nodiscard]] static XlsxError io(std::string m) { return {Kind::Io, std::move(m)}; }
    [[nodiscard]] static XlsxError zip(std::string m) { return {Kind::Zip, std::move(m)}; }
    [[nodiscard]] static XlsxError xml(std::string m) { return {Kind::Xml, std::move(m)}; }
    [[nodiscard]] static XlsxError xml_attr(std::string m) { return {Kind::XmlAttr, std::move(m)}; }
    [[nodiscard]] static XlsxError malformed(std::string m) {
        return {Kind::Malformed, std::move(m)};
    }

    // "i/o error: ...", "zip container error: ...", "xml error: ...",
    // "xml attribute error: ...", "malformed workbook: ...".
    [[nodiscard]] std::string display() const;
    // The kind's name and the payload in parentheses, e.g. Malformed("...").
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const XlsxError&, const XlsxError&) = default;
};

// Text in double quotes with quotes, backslashes and control characters
// escaped, as error texts show names taken from a file. A file may hold a
// name of any length: past kQuotedChars characters it is cut, and "…"
// stands for the rest, so that a message stays a line.
inline constexpr size_t kQuotedChars = 100;
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace xlsx_core::error
