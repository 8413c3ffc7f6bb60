// Helpers shared by the part readers: raw attribute access for the hot
// paths and the text forms of numbers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx-core/read.hpp"

namespace xlsx_core::read::detail {

// The raw value (references unresolved) of the first attribute named
// exactly `name`; the walk stops there, as attr_str's does.
[[nodiscard]] Result<std::optional<std::string_view>> attr_raw(const xml::Reader& element,
                                                               std::string_view name);

// Appends a raw text with its references resolved and its line breaks
// read as XML reads them.
[[nodiscard]] inline Result<void> append_text(std::string_view raw, std::string& out) {
    // Most texts are a cell's few digits: a plain loop beats a library
    // search there.
    const bool plain =
        raw.size() <= 32
            ? std::find_if(raw.begin(), raw.end(), [](char c) { return c == '&' || c == '\r'; }) ==
                  raw.end()
            : raw.find('&') == std::string_view::npos && raw.find('\r') == std::string_view::npos;
    if (plain) {
        out.append(raw);
        return {};
    }
    return xml::unescape_append(raw, out);
}

// The text with the "_xHHHH_" form decoded, in which files write characters
// XML cannot carry. Every text the readers take from a part goes through it.
[[nodiscard]] inline std::string decoded(std::string text) {
    xml::decode_ooxml_escapes(text);
    return text;
}

// The worksheet reader over a part's text or a source, in place. Without
// `scan` it reads every element as events, never through its scanner of
// the common shapes of rows and cells: the two must read alike.
[[nodiscard]] Result<sheet_model::Sheet> parse_worksheet(std::string_view text, std::string name,
                                                         const SheetContext& context, bool scan);
[[nodiscard]] Result<sheet_model::Sheet> parse_worksheet(xml::Source& source, std::string name,
                                                         const SheetContext& context, bool scan);

// What a reader changed in a file so that it could be used (a text cut to
// the cell limit, merged ranges dropped) is told as one line on standard
// error, the way the program reports what happens outside a user action,
// and added to `told` when there is one, for the caller to show.
inline void tell(Told* told, std::string line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    if (told) told->push_back(std::move(line));
}

// The runs of one rich text, a shared-string entry or a cell's inline
// string, gathered as their elements come: "r" begins a run, the elements
// of its properties go to apply_run_prop, the texts of its "t" to
// `run_text`.
struct RunsRead {
    std::vector<TextRun> runs;
    TextRun run;
    std::string run_text;
    bool in_run = false;
    bool merged = false;  // runs past kMaxRuns were met

    void clear();
    void begin();
    // Files the run begun last.
    void end();
};

// A rich text as read: `text` and `runs` with the "_xHHHH_" form decoded,
// the runs kept only when there are at least two and they join to exactly
// the text (a bare "t" beside runs would make them disagree), the text cut
// to the cell limit with its runs following the cut. Whether it was cut
// goes to `cut`.
[[nodiscard]] RichString rich_text(std::string text, std::vector<TextRun> runs, bool& cut);

// The failure of a part that states more records of one kind than
// RecordCaps allows: "xl/styles.xml holds more than 262144 fonts".
[[nodiscard]] inline XlsxError too_many(std::string_view part, uint64_t cap,
                                        std::string_view records) {
    return XlsxError::malformed(std::string(part) + " holds more than " + std::to_string(cap) +
                                " " + std::string(records));
}

// A count and its noun, singular for one: "1 text", "2 texts".
[[nodiscard]] inline std::string counted(size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Trims the Unicode White_Space characters at both ends.
[[nodiscard]] std::string_view trim(std::string_view text);

// The largest sizes the file format allows: a column 255 characters wide, a
// row 409.5 points high. Larger ones from a file are cut to these, so that
// what is stored (and written back) stays a size other programs accept;
// sizes up to them are kept as written. (A row the program grows to fit its
// text stops at 409 points: that bound is the grid's own.)
inline constexpr float MAX_COL_WIDTH = 255.0f;
inline constexpr float MAX_ROW_HEIGHT = 409.5f;

// A 32-bit float read as a size up to `max`: finite and not negative, else
// nothing; a larger size gives `max`.
[[nodiscard]] std::optional<float> parse_size(std::string_view text, float max);

// Appends a raw text (references resolved) to `text` up to
// MAX_GATHERED_TEXT_BYTES: what comes past it is dropped as it comes.
// False when the text was cut there, now or before.
[[nodiscard]] Result<bool> gather(std::string_view raw, std::string& text);

// load_memory within `limits`, and within what its parts hold above a
// floor of `held_floor` bytes.
[[nodiscard]] Result<Loaded> load_memory(std::string_view bytes, Limits limits,
                                         uint64_t held_floor = HELD_FLOOR_BYTES);

}  // namespace xlsx_core::read::detail
