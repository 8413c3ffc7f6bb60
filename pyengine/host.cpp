#include "pyengine/host.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pyengine/lexer.hpp"

namespace pyengine::host {

using value::PyError;
using value::PyErrorKind;
using value::PyValue;

namespace {

std::string lower(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return out;
    }
    auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

PyError address_error() {
    return PyError{PyErrorKind::TypeError, "cell address must be a string like \"A1\""};
}

}  // namespace

Sink& sink() {
    return SINK;
}

void begin(CellMap cells) {
    Sink& s = sink();
    s.cells = std::move(cells);
    s.writes.clear();
    s.newest.clear();
    s.active = true;
}

Writes end() {
    Sink& s = sink();
    s.active = false;
    s.cells.clear();
    s.newest.clear();
    Writes out = std::move(s.writes);
    s.writes.clear();
    return out;
}

bool active() {
    return sink().active;
}

std::string normalize(std::string_view address) {
    auto bang = address.rfind('!');
    if (bang == std::string_view::npos) return lower(lexer::detail::trim_space(address));
    std::string_view sheet = lexer::detail::trim_space(address.substr(0, bang));
    std::string sheet_text(sheet);
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        std::string_view inner = sheet.substr(1, sheet.size() - 2);
        sheet_text.clear();
        for (std::size_t i = 0; i < inner.size(); ++i) {
            sheet_text += inner[i];
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
    }
    std::string out = lower(sheet_text);
    out += '!';
    out += lower(lexer::detail::trim_space(address.substr(bang + 1)));
    return out;
}

std::optional<std::expected<PyValue, PyError>> call(std::string_view name,
                                                    std::span<PyValue> args) {
    if (name == "set_cell") {
        if (args.size() != 2) {
            return std::unexpected(PyError{PyErrorKind::TypeError,
                                           "set_cell() takes 2 arguments (address, value) but " +
                                               std::to_string(args.size()) + " were given"});
        }
        if (!args[0].is(value::Tag::Str)) return std::unexpected(address_error());
        Sink& s = sink();
        s.newest[normalize(args[0].as_str())] = s.writes.size();
        s.writes.emplace_back(args[0].as_str(), args[1]);
        return PyValue();
    }
    if (name == "get_cell") {
        if (args.size() != 1) {
            return std::unexpected(
                PyError{PyErrorKind::TypeError, "get_cell() takes 1 argument (address) but " +
                                                    std::to_string(args.size()) + " were given"});
        }
        if (!args[0].is(value::Tag::Str)) return std::unexpected(address_error());
        std::string key = normalize(args[0].as_str());
        Sink& s = sink();
        if (auto w = s.newest.find(key); w != s.newest.end()) return s.writes[w->second].second;
        auto found = s.cells.find(key);
        if (found != s.cells.end()) return found->second;
        return PyValue();
    }
    return std::nullopt;
}

}  // namespace pyengine::host
