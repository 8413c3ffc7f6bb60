// Helpers shared by the part readers: raw attribute access for the hot
// paths and the text forms of numbers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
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
// row 409 points high. Larger ones from a file are cut to these, so that
// what is stored (and written back) stays a size other programs accept.
inline constexpr float MAX_COL_WIDTH = 255.0f;
inline constexpr float MAX_ROW_HEIGHT = 409.0f;

// A 32-bit float read as a size up to `max`: finite and not negative, else
// nothing; a larger size gives `max`.
[[nodiscard]] std::optional<float> parse_size(std::string_view text, float max);

// The memory the system leaves the process, read from the kernel's files
// each time it is asked: MemAvailable of /proc/meminfo (else the free
// physical pages), or less where the process's control group, or a group
// above it, has a memory limit that leaves less room. A desktop session
// often runs in a group limited below the machine's free memory, and
// passing the limit ends the process as running out of memory does. The
// groups with a limit (cgroup v2's memory.max, v1's
// memory.limit_in_bytes) are found once, when the room is made; their
// usage is read at each ask. `root` stands for the file system's root
// (tests give a folder of their own).
class SystemRoom final : public MemoryRoom {
  public:
    explicit SystemRoom(const std::filesystem::path& root = "/");
    [[nodiscard]] uint64_t room() const override;

  private:
    // A group with a memory limit: the limit's text and the files that
    // state its use.
    struct Limited {
        std::string limit;
        std::filesystem::path usage, stat;
    };
    std::filesystem::path meminfo_;
    bool physical_;  // the free physical pages stand in where meminfo says nothing
    std::vector<Limited> groups_;
};

// Bytes of memory the process may take now (SystemRoom's room); UINT64_MAX
// when nothing is known.
[[nodiscard]] uint64_t available_memory(const std::filesystem::path& root = "/");
// MemAvailable of a /proc/meminfo text, in bytes.
[[nodiscard]] std::optional<uint64_t> mem_available(std::string_view meminfo);
// The room a control group's memory limit leaves: the limit ("max", or a
// number of bytes above 2^62, is none) less what the group uses that it
// cannot give back (its usage less its inactive file pages, "inactive_file"
// or "total_inactive_file" of its memory.stat text). Nothing when there is
// no limit or the texts do not read.
[[nodiscard]] std::optional<uint64_t> group_room(std::string_view limit, std::string_view usage,
                                                 std::string_view stat);
// Hands the heap's free pages back to the system: a read ended for want of
// memory leaves the program, and its control group, the room it took.
void give_back_free_memory();

// What the heap adds to each block it gives: its header and rounding.
inline constexpr uint64_t HEAP_BLOCK_BYTES = 16;
// A record in a list that grows as a part is read counts twice: the list
// doubles as it grows, and holds its old block while it moves.
inline constexpr uint64_t GROWTH = 2;

// Bytes a text holds beyond its own record: its heap block, when it has one.
[[nodiscard]] inline uint64_t heap_bytes(const std::string& text) {
    const std::less<const char*> before;
    const char* const self = reinterpret_cast<const char*>(&text);
    const bool inside = !before(text.data(), self) && before(text.data(), self + sizeof text);
    return inside ? 0 : text.capacity() + 1 + HEAP_BLOCK_BYTES;
}

// Ends the read, as counting past the memory does, once a text being
// gathered (a note's, a shared string's) alone passes all the room left: a
// part may pad one text with a gigabyte of blanks, which is counted only
// when the text is whole.
inline void check_gathered(HeldMemory* memory, const std::string& text) {
    if (memory && text.size() > memory->available() - std::min(memory->available(), memory->held()))
        memory->hold(text.size());
}

// Bytes a list of runs holds: its block, each run's record and the heap
// blocks of its texts. A cell of a thousand short runs holds some 90 KB
// for a kilobyte of text.
[[nodiscard]] uint64_t runs_bytes(std::span<const TextRun> runs);

// load_memory within `limits`, counting what the workbook holds against
// `memory_available` bytes instead of what the machine has, and asking
// `room`, when given, for what is left as the read goes on.
[[nodiscard]] Result<Loaded> load_memory(std::string_view bytes, Limits limits,
                                         uint64_t memory_available,
                                         const MemoryRoom* room = nullptr);

}  // namespace xlsx_core::read::detail
