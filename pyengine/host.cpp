/*
 * Keeps one exchange of cell values per thread and runs the two script functions on it. begin()
 * fills the Sink and drops what an earlier run left, call() reads from it and records writes in
 * it, and end() empties it and hands the writes over. An address from a script goes through
 * normalize() before it is looked up, so the snapshot's keys must already have that form.
 */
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
    // Only A to Z change here; a single byte from 0x80 up sends the whole text through ICU
    // instead.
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

// Bytes a value adds to the pending writes beyond its entry: its text, or its
// elements. Texts and lists shared with other values count in full, since
// the script may drop the others.
std::size_t held_bytes(const PyValue& v) {
    if (v.is(value::Tag::Str)) return v.as_str().size();
    return v.weight() * sizeof(PyValue);
}

}  // namespace

Sink& sink() {
    return SINK;
}

void begin(CellMap cells, CellReader reader) {
    Sink& s = sink();
    s.cells = std::move(cells);
    s.reader = std::move(reader);
    // These two go together: newest holds indexes into writes.
    s.writes.clear();
    s.newest.clear();
    s.pending_bytes = 0;
    s.active = true;
}

Writes end() {
    Sink& s = sink();
    s.active = false;
    s.cells.clear();
    s.reader = nullptr;
    s.newest.clear();
    s.pending_bytes = 0;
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
    // The size test keeps a lone quote from being both the opening and the closing one, so '!A1
    // keeps it and gives '!a1.
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        std::string_view inner = sheet.substr(1, sheet.size() - 2);
        sheet_text.clear();
        for (std::size_t i = 0; i < inner.size(); ++i) {
            sheet_text += inner[i];
            // A doubled quote gives one: the first is appended and its partner skipped.
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
    }
    std::string out = lower(sheet_text);
    out += '!';
    out += lower(lexer::detail::trim_space(address.substr(bang + 1)));
    return out;
}

bool is_function(std::string_view name) {
    return name == "get_cell" || name == "set_cell";
}

std::size_t call_cost(std::span<const PyValue> args) {
    // call() refuses such arguments before it normalizes anything, so there is no work to charge.
    if (args.empty() || !args[0].is(value::Tag::Str)) return 0;
    // Measured against the interpreter's own steps: trimming and lower-casing
    // ASCII takes about a quarter of a step a byte, other text, lower-cased
    // through ICU, about three.
    std::size_t n = args[0].as_str().size();
    return args[0].str_is_ascii() ? n / 4 : n * 3;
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
        const std::string& address = args[0].as_str();
        std::string key = normalize(address);
        std::size_t bytes = sizeof(Writes::value_type) + address.size() + held_bytes(args[1]);
        auto found = s.newest.find(key);
        // newest keeps one key per cell, so only the first write to a cell pays for it.
        if (found == s.newest.end()) bytes += key.size();
        // Each accepted write keeps pending_bytes within the bound, so this subtraction cannot
        // wrap below zero. A refused write changes nothing.
        if (s.writes.size() >= max_pending_writes || bytes > max_pending_bytes - s.pending_bytes) {
            return std::unexpected(PyError{PyErrorKind::RuntimeError, "too many cell writes"});
        }
        s.pending_bytes += bytes;
        if (found == s.newest.end()) {
            // The size before the append is the index the new write will get.
            s.newest.emplace(std::move(key), s.writes.size());
        } else {
            found->second = s.writes.size();
        }
        s.writes.emplace_back(address, args[1]);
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
        // The script's own newest write hides the snapshot, and the snapshot hides the reader.
        if (auto w = s.newest.find(key); w != s.newest.end()) return s.writes[w->second].second;
        auto found = s.cells.find(key);
        if (found != s.cells.end()) return found->second;
        if (s.reader) {
            // The answer is not stored, so the reader is asked again at the next read of the same
            // cell.
            if (auto read = s.reader(key)) return std::move(*read);
        }
        return PyValue();
    }
    return std::nullopt;
}

}  // namespace pyengine::host
