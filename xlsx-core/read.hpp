// Reading an Office Open XML spreadsheet package (.xlsx) into a workbook.
//
// `read` is the entry point: it opens the archive, reads the shared strings,
// the theme, the styles, the workbook relationships and the workbook part at
// their fixed paths, then each sheet with its notes and tables, and returns
// the whole workbook or the first error. Reading is all or nothing.
//
// The part readers and their small services are declared here too, each a
// function of a part's text, so that they can be tested one by one. Every
// part is inflated whole and walked once by the streaming reader of
// xlsx-core/xml.hpp; no tree of any part is built.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sheet-model/sheet_model.hpp"
#include "xlsx-core/error.hpp"
#include "xlsx-core/xml.hpp"

namespace xlsx_core::read {

using error::XlsxError;
using sheet_model::CellFormat;
using sheet_model::Coord;
using sheet_model::Rgb;
using sheet_model::TextRun;

template <class T>
using Result = std::expected<T, XlsxError>;

// ---- entry points ----

// What the reading changed in a file so that it could be used (a text cut
// to the cell limit, merged ranges dropped, a table the grid cannot hold
// left out), one line each in the order told. Each line also goes to
// standard error as it is told.
using Told = std::vector<std::string>;

// A workbook read, and the lines that tell what the reading changed in it
// and what the file holds that the workbook does not keep (charts, images,
// conditional formats, protection and the like, which a save leaves out),
// one line per kind, most missed first; the latter go to standard error
// at the end of the read.
struct Loaded {
    sheet_model::Workbook workbook;
    Told told;
    Told not_kept;
};

// Reads the package at `path`. A file that cannot be opened fails with kind
// Io, one that is not a zip archive with "zip container error: invalid Zip
// archive: Could not find EOCD"; every other failure is described with the
// part readers below.
[[nodiscard]] Result<sheet_model::Workbook> read(const std::filesystem::path& path);
// The same over a package held in memory (the bytes must outlive the call).
[[nodiscard]] Result<sheet_model::Workbook> read_memory(std::string_view bytes);
// `read` and `read_memory`, handing back the lines told with the workbook.
[[nodiscard]] Result<Loaded> load(const std::filesystem::path& path);
[[nodiscard]] Result<Loaded> load_memory(std::string_view bytes);
// A password-protected workbook is no zip archive but a compound file
// holding the encrypted package: all four fail with kind Zip and this text
// for one ("zip container error: the workbook is encrypted (protected with
// a password)"). No password is asked for or tried.
inline constexpr std::string_view ENCRYPTED_WORKBOOK =
    "the workbook is encrypted (protected with a password)";
[[nodiscard]] inline bool is_encrypted_workbook(const XlsxError& e) {
    return e.kind == XlsxError::Kind::Zip && e.message == ENCRYPTED_WORKBOOK;
}
// All four fail with out_of_memory() when memory runs out on the way, on any of
// the threads they start: "i/o error: not enough memory to open the
// workbook".
[[nodiscard]] XlsxError out_of_memory();

// ---- what a file may make ----

// The most records of each kind one package may state, far above what any
// program writes: the common spreadsheet program stops at 64,000 cell
// formats, and keeps a few hundred fonts, fills and borders, a few hundred
// number formats and named styles, and a handful of note authors. A file
// stating more is refused as soon as the read passes the count ("malformed
// workbook: xl/styles.xml holds more than 262144 fonts"), so that a small
// file of millions of records is told in a moment instead of being read
// into gigabytes.
struct RecordCaps {
    // In the styles part: number formats (each definition, repeated ids
    // too), fonts, fills, borders, cell formats (cellXfs), style formats
    // (cellStyleXfs), named cell styles and differential formats.
    static constexpr uint64_t num_fmts = uint64_t{1} << 18;
    static constexpr uint64_t fonts = uint64_t{1} << 18;
    static constexpr uint64_t fills = uint64_t{1} << 18;
    static constexpr uint64_t borders = uint64_t{1} << 18;
    static constexpr uint64_t cell_xfs = uint64_t{1} << 18;
    static constexpr uint64_t style_xfs = uint64_t{1} << 18;
    static constexpr uint64_t cell_styles = uint64_t{1} << 18;
    static constexpr uint64_t dxfs = uint64_t{1} << 18;
    // Defined names in the workbook part, each one written counted.
    static constexpr uint64_t defined_names = uint64_t{1} << 19;
    // Values one column filter of a table lists as shown: no column shows
    // more distinct texts than the grid has rows.
    static constexpr uint64_t filter_values = sheet_model::coord::MAX_ROWS;
    // Authors one comments part lists: at most one for each note a sheet
    // could hold in a generous workbook.
    static constexpr uint64_t note_authors = uint64_t{1} << 20;
};

// ---- memory ----

// A read runs under a sheet_model::memory::Bound made on the thread that
// starts it, which every thread the read starts joins: an allocation that
// would take the heap past the room the system leaves ends the read with
// out_of_memory(), whatever it was for, and what was read is dropped.
//
// What a workbook holds is bounded by what its parts really hold as well.
// Cells, rows and texts cost a few times the markup that states them (a
// number some 40 bytes for its 25, a shared formula's copy some 160 bytes
// for its 45, a text about its own length once), but one small record may
// be made into many copies of another: a font of a long name in every cell
// format a cell uses, a long formula shared by a column. What the read's
// own threads take during the read is compared with the bytes its parts
// inflated to so far:
// past MAX_HELD_PER_INFLATED_BYTE times those, and past HELD_FLOOR_BYTES,
// the file is refused as made to be large. No real workbook comes near: a
// million numbers hold about 2 times their markup, shared formulas 3 to 4,
// styled cells 3, rich text 2.
inline constexpr uint64_t MAX_HELD_PER_INFLATED_BYTE = 16;
inline constexpr uint64_t HELD_FLOOR_BYTES = uint64_t{256} << 20;
// Tests scale the floor down.
[[nodiscard]] constexpr uint64_t held_bound(uint64_t inflated_bytes,
                                            uint64_t floor = HELD_FLOOR_BYTES) {
    return std::max(floor, inflated_bytes > UINT64_MAX / MAX_HELD_PER_INFLATED_BYTE
                               ? UINT64_MAX
                               : inflated_bytes * MAX_HELD_PER_INFLATED_BYTE);
}
// The failure of a file whose workbook would pass held_bound of the bytes
// its parts inflated to: kind Malformed, "the workbook would take more than
// {bound} MB of memory, more than parts of {inflated} MB make of real
// content".
[[nodiscard]] XlsxError beyond_file_bound(uint64_t inflated_bytes,
                                          uint64_t floor = HELD_FLOOR_BYTES);
inline constexpr std::string_view BEYOND_FILE_BOUND = "the workbook would take more than ";
[[nodiscard]] inline bool is_beyond_file_bound(const XlsxError& e) {
    return e.kind == XlsxError::Kind::Malformed && e.message.starts_with(BEYOND_FILE_BOUND);
}

// What a read's own threads took from its start, against the bytes its
// parts inflated to (see held_bound). The archive counts what it inflates
// here and checks as each piece comes; the readers check where one record
// makes copies of another. Safe from any thread.
//
// The read's threads are those bound to the memory bound it runs under
// (sheet_model::memory::taken_while_bound): what other threads of the
// program take and give back meanwhile is not the file's. Blocks older
// than the read that its threads give back lower that count; the lowest
// it was seen at a check is where the read's growth is counted from, so
// what the read takes after them is charged in full.
class FileBound {
  public:
    // Made on a thread bound to the read's memory bound; where the count
    // of its threads is now is where the read starts.
    explicit FileBound(uint64_t floor = HELD_FLOOR_BYTES);
    FileBound(const FileBound&) = delete;
    FileBound& operator=(const FileBound&) = delete;

    void add_inflated(uint64_t bytes) { inflated_.fetch_add(bytes, std::memory_order_relaxed); }
    [[nodiscard]] uint64_t inflated() const { return inflated_.load(std::memory_order_relaxed); }
    // Throws std::bad_alloc once the heap grew past held_bound(inflated()),
    // which ends the read as a failure to allocate does; the read then
    // tells beyond_file_bound(passed_at()).
    void check() const;
    // Whether a check found the heap past the bound.
    [[nodiscard]] bool passed() const { return passed_.load(std::memory_order_relaxed); }
    // The bytes inflated when it was found.
    [[nodiscard]] uint64_t passed_at() const { return passed_at_.load(std::memory_order_relaxed); }
    [[nodiscard]] uint64_t floor() const { return floor_; }

  private:
    uint64_t floor_;
    // The lowest count of the read's threads seen, from the start.
    mutable std::atomic<int64_t> lowest_;
    std::atomic<uint64_t> inflated_{0};
    mutable std::atomic<bool> passed_{false};
    mutable std::atomic<uint64_t> passed_at_{0};
};

// The most of one text the readers gather, in bytes as written (references
// resolved): a cell's longest text, kMaxTextChars characters, even when
// every character is written in the longest form a file may give it
// ("_xD83D__xDE00_", 14 bytes). Past it a text is cut as it is read, so a
// gigabyte of one value never stands in memory.
inline constexpr size_t MAX_GATHERED_TEXT_BYTES = 16 * sheet_model::value::kMaxTextChars;

// ---- archive ----

// Uncompressed bytes one entry, and one whole read, may inflate to. A zip
// bomb fails with a message instead of exhausting memory. A worksheet part
// may inflate further by what its cells and merged ranges allow (below):
// its text is never held whole, and a sheet of the grid saved by this
// program can be larger than any fixed bound, while bytes that give no
// cell (padding, comments, elements nobody reads) stay within these.
inline constexpr uint64_t MAX_PART_BYTES = uint64_t{1} << 30;
inline constexpr uint64_t MAX_TOTAL_BYTES = uint64_t{4} << 30;

// The most the writer spends on one cell beside its texts: the start tag
// with a reference, a style index and a type, an array formula's element
// with its range, the value element and a number (written without an
// exponent: some 330 characters for the smallest).
inline constexpr uint64_t CELL_MARKUP_BYTES = 512;
// The most the writer spends on one byte of a cell's text (a formula, or a
// text it does not share): a control character is written "_x0001_".
inline constexpr uint64_t TEXT_BYTE_BYTES = 7;
// The most the writer spends on one merged range.
inline constexpr uint64_t MERGE_BYTES = 64;
// Bytes a worksheet part may inflate beyond MAX_PART_BYTES (and the read
// beyond MAX_TOTAL_BYTES) for one new cell stored from it, whose formula
// and unshared text as written are `text_bytes` long.
[[nodiscard]] constexpr uint64_t cell_allowance(uint64_t text_bytes) {
    return CELL_MARKUP_BYTES + TEXT_BYTE_BYTES * text_bytes;
}

// Bytes of formula text one sheet's shared formulas may expand to when they
// are moved into the cells that share them.
inline constexpr uint64_t MAX_SHARED_FORMULA_BYTES = uint64_t{1} << 30;

struct Limits {
    uint64_t part = MAX_PART_BYTES;
    uint64_t total = MAX_TOTAL_BYTES;
};

// Bytes of a file at an offset: fewer (or none) past its end.
using ReadAt = std::function<std::string(uint64_t offset, size_t size)>;
// Whether the file of `size` bytes is a compound file (signature D0 CF 11 E0
// A1 B1 1A E1) whose directory holds the stream of an encrypted package. An
// older binary workbook, a compound file too, is not.
[[nodiscard]] bool encrypted_package(const ReadAt& read_at, uint64_t size);

// An open zip archive, read-only. Closed when destroyed.
class Archive {
  public:
    [[nodiscard]] static Result<Archive> open(const std::filesystem::path& path,
                                              Limits limits = {});
    [[nodiscard]] static Result<Archive> open_memory(std::string_view bytes, Limits limits = {});
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    // The entry's text: absent when there is no entry of exactly that name.
    // An encrypted entry fails with kind Zip ("unsupported Zip archive:
    // Password required to decrypt file"), damaged data or a checksum
    // mismatch with kind Io, text that is not UTF-8 with kind Io ("stream did
    // not contain valid UTF-8"), an entry beyond the size limits with kind Zip.
    [[nodiscard]] Result<std::optional<std::string>> read_part(std::string_view name);

    // The entry read piece by piece, for parts too large to hold whole: the
    // same checks and failures as read_part, met as the pieces arrive. The
    // archive must outlive the stream.
    // A worksheet part is opened `credited`: it may inflate beyond the
    // part's limit by what PartStream::allow grants, whatever size its
    // header states.
    class PartStream;
    [[nodiscard]] Result<std::optional<PartStream>> open_part(std::string_view name,
                                                              bool credited = false);

    // Counts every byte the archive inflates from now on on `bound`, and
    // checks it as each piece comes; none when null. The bound must
    // outlive the archive's reads.
    void bound_by(FileBound* bound);

  private:
    struct Impl;
    struct Entry;
    explicit Archive(std::unique_ptr<Impl> impl);
    [[nodiscard]] Result<std::optional<Entry>> open_entry(std::string_view name,
                                                         bool credited = false);
    [[nodiscard]] static XlsxError too_big(std::string_view entry);
    std::unique_ptr<Impl> impl_;
};

class Archive::PartStream final : public xml::Source {
  public:
    PartStream(PartStream&&) noexcept;
    PartStream& operator=(PartStream&&) noexcept;
    ~PartStream() override;

    [[nodiscard]] Result<bool> more(std::string& out, size_t want) override;
    // Reads whatever is left of the entry, so that a fault of the entry
    // itself (damaged data, a checksum mismatch, text that is not UTF-8, a
    // size beyond the limits) can be told ahead of a fault in its text, as
    // when the entry is read whole first.
    [[nodiscard]] Result<void> drain();
    // Lets the entry, and the read, inflate `bytes` further: the reader of a
    // worksheet grants cell_allowance for each new cell it stores, and
    // MERGE_BYTES for each merged range it keeps. Safe from any thread.
    void allow(uint64_t bytes);
    // The entry's fixed bound, beyond which it inflates on what allow grants.
    [[nodiscard]] uint64_t fixed_bound() const;
    // The failure of an entry that inflates beyond what this reader accepts.
    [[nodiscard]] XlsxError too_big() const;

  private:
    friend class Archive;
    struct Impl;
    explicit PartStream(std::unique_ptr<Impl> impl);
    // Inflates up to `want` more bytes onto `out`, unchecked as text.
    [[nodiscard]] Result<size_t> inflate(std::string& out, size_t want);
    std::unique_ptr<Impl> impl_;
};

[[nodiscard]] inline Result<std::optional<std::string>> read_part(Archive& archive,
                                                                  std::string_view name) {
    return archive.read_part(name);
}

// The elements of the part `name`, as written, without its texts,
// comments, instructions and what lies between elements; absent when there
// is no such entry. The part is read as it inflates, in bounded pieces, so
// a relationships part or a theme padded with a gigabyte of blanks costs
// only its elements. For parts whose readers look only at elements and
// their attributes; its faults are those of reading the part whole.
[[nodiscard]] Result<std::optional<std::string>> read_markup(Archive& archive,
                                                             std::string_view name);

// ---- small services ----

// The value of the first attribute named exactly `name` (prefix included, as
// in "r:id"), references resolved; absent when there is none. A malformed or
// repeated attribute met before it fails with kind XmlAttr, a value whose
// references cannot be resolved with kind Xml; later attributes are not read.
[[nodiscard]] Result<std::optional<std::string>> attr_str(const xml::Reader& element,
                                                          std::string_view name);
// True for exactly "1" or "true"; false for any other value or none.
[[nodiscard]] Result<bool> attr_flag(const xml::Reader& element, std::string_view name);
// An on/off property element: no "val" is true, "0" and "false" are false.
[[nodiscard]] Result<bool> ooxml_bool(const xml::Reader& element);

// A workbook-level relationship target as an entry name: leading "/"s
// dropped, then "xl/" put in front unless it is there already.
[[nodiscard]] std::string normalize_part_path(std::string_view target);
// A part-level relationship target resolved against the folder of its part
// ("xl/worksheets"): "." and ".." segments resolved, empty ones dropped. A
// target starting with "/" is package-absolute and ignores the folder.
[[nodiscard]] std::string resolve_relative(std::string_view base_folder, std::string_view target);

// The "Target" of the first "Relationship" whose "Type" ends with
// `type_suffix` (absent when that one has none, or none matches).
[[nodiscard]] Result<std::optional<std::string>> find_rel_target(std::string_view rels,
                                                                 std::string_view type_suffix);
// Every such target in document order; matches without "Target" skipped.
[[nodiscard]] Result<std::vector<std::string>> find_rel_targets(std::string_view rels,
                                                                std::string_view type_suffix);

struct DefinedRef {
    std::string sheet;
    Coord start;
    Coord end;
    friend bool operator==(const DefinedRef&, const DefinedRef&) = default;
};
// "'My Sheet'!$A$1:$B$5" into its sheet and corners (as written, not
// reordered); nothing without "!" or when a corner does not parse.
[[nodiscard]] std::optional<DefinedRef> parse_defined_ref(std::string_view text);

// Text forms of numbers in the parts. None accepts blanks.
// Unsigned decimal: optional "+", then ASCII digits within range.
[[nodiscard]] std::optional<uint32_t> parse_u32(std::string_view text);
[[nodiscard]] std::optional<uint64_t> parse_u64(std::string_view text);
// A decimal number that is finite; "nan", "inf" and overflow give nothing.
[[nodiscard]] std::optional<double> parse_finite(std::string_view text);

// ---- theme and colours ----

// Theme colours in the order cell colours index them: lt1, dk1, lt2, dk2,
// accent1..accent6, hlink, folHlink.
using ThemeColors = std::array<Rgb, 12>;

struct Theme {
    ThemeColors colors;
    std::optional<std::string> major_font;
    std::optional<std::string> minor_font;
};

[[nodiscard]] const ThemeColors& default_theme();
// The 12 colours from the slots captured in a theme part, each missing slot
// taking its default.
[[nodiscard]] ThemeColors build_theme_order(const std::unordered_map<std::string, Rgb>& captured);
// True for the 12 slot element names ("dk1", "accent3", "folHlink", ...).
[[nodiscard]] bool scheme_slot(std::string_view local_name);
// Records an "srgbClr" val or a "sysClr" lastClr under the current slot;
// the first colour captured for a slot wins.
[[nodiscard]] Result<void> theme_capture(const xml::Reader& element,
                                         const std::optional<std::string>& slot,
                                         std::unordered_map<std::string, Rgb>& captured);
enum class FontScheme : uint8_t { None, Major, Minor };
// Records the first non-empty "typeface" of a "latin" element per scheme.
[[nodiscard]] Result<void> capture_latin(const xml::Reader& element, FontScheme scheme,
                                         std::optional<std::string>& major,
                                         std::optional<std::string>& minor);
// Reads a theme part.
[[nodiscard]] Result<Theme> read_theme(std::string_view text);

// One colour element ("color", "fgColor", ...): auto, rgb, theme index or
// palette index, then tint. Nothing for the automatic colour or a colour
// that does not resolve. `theme` may be empty (run colours).
[[nodiscard]] Result<std::optional<Rgb>> resolve_color(const xml::Reader& element,
                                                       std::span<const Rgb> theme);
// Lightens (tint > 0) or darkens (tint < 0) in HSL space; tint in -1..1.
[[nodiscard]] Rgb apply_tint(Rgb color, double tint);

// ---- shared strings ----

struct RichString {
    std::string text;
    std::vector<TextRun> runs;  // empty, or runs that join to `text`
    friend bool operator==(const RichString&, const RichString&) = default;
};

// Applies one run-property element ("b", "sz", "color", ...) to a run.
[[nodiscard]] Result<void> apply_run_prop(std::string_view local_name, const xml::Reader& element,
                                          TextRun& run);
[[nodiscard]] Result<std::vector<RichString>> read_shared_strings(std::string_view text);

// The shared strings of a package as the cells hold them: each entry's
// text in one block that every cell using the entry shares, so that a text
// is held once however many cells show it, and runs only for the entries
// that have them, shared the same way. Empty entries share one block.
class SharedStringList {
  public:
    void add(std::string text, std::vector<TextRun> runs);
    [[nodiscard]] size_t size() const { return values_.size(); }
    // Entry i (below size()) as a cell's value, and its runs (empty for an
    // entry without).
    [[nodiscard]] const sheet_model::CellValue& value(size_t i) const { return values_[i]; }
    [[nodiscard]] std::string_view text(size_t i) const { return values_[i].text_value(); }
    [[nodiscard]] const sheet_model::RunList& runs(size_t i) const {
        // Most tables have no runs, and every cell of a shared string asks.
        return runs_.empty() ? no_runs() : entry_runs(i);
    }
    void shrink();

  private:
    [[nodiscard]] static const sheet_model::RunList& no_runs();
    [[nodiscard]] const sheet_model::RunList& entry_runs(size_t i) const;

    std::vector<sheet_model::CellValue> values_;
    std::unordered_map<size_t, sheet_model::RunList> runs_;
    sheet_model::CellValue empty_ = sheet_model::CellValue::text(std::string());
};
// Reads the part as it inflates: its text is never held whole, nor any
// entry's beyond MAX_GATHERED_TEXT_BYTES. What it changes is told, and
// added to `told` when there is one.
[[nodiscard]] Result<SharedStringList> read_shared_string_list(Archive::PartStream& part,
                                                               Told* told = nullptr);

// ---- styles ----

struct FontRec {
    std::optional<std::string> name;
    std::optional<Rgb> color;
    std::optional<uint8_t> size;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    sheet_model::format::ScriptPos script = sheet_model::format::ScriptPos::Baseline;
    sheet_model::format::UnderlineKind underline_kind = sheet_model::format::UnderlineKind::Single;
};

// A fill: solid in a colour, a pattern, or neither (no fill).
struct FillRec {
    std::optional<Rgb> solid;
    std::optional<sheet_model::format::PatternFill> pattern;
};

// A cell format as the styles part states it: indices into its tables.
// Table indices past 32 bits stand at UINT32_MAX (past the end of any
// table) and such a number format id at 0 (none): a part may state a
// million of these, so they are kept small.
struct XfRecord {
    uint32_t num_fmt = 0;
    uint32_t font = 0;
    uint32_t fill = 0;
    uint32_t border = 0;
    uint64_t xf_id = 0;  // the named style's record
    std::optional<sheet_model::format::HAlign> h_align;
    std::optional<sheet_model::format::VAlign> v_align;
    uint8_t indent = 0;
    uint8_t rotation = 0;
    bool wrap = false;
    bool shrink = false;
};

// How far the tables of a styles part had been read when an xf element
// was: a cell format refers to what was there then, and to nothing that
// comes later in the part.
struct TablesSeen {
    uint32_t fonts = 0;
    uint32_t fills = 0;
    uint32_t borders = 0;
    uint32_t num_fmts = 0;  // custom number formats recorded (each id's every definition)

    friend bool operator==(const TablesSeen&, const TablesSeen&) = default;
};

// The tables a styles part's cell formats refer to.
struct FormatTables {
    // A custom number format's latest definition, and how many definitions
    // of any id came before it.
    struct NumFmt {
        std::string code;
        uint32_t order = 0;
    };
    std::unordered_map<uint32_t, NumFmt> num_fmts;  // by id
    // Definitions a later one of the same id replaced, by id, in order.
    std::unordered_map<uint32_t, std::vector<NumFmt>> replaced_num_fmts;
    uint32_t num_fmt_count = 0;
    std::vector<FontRec> fonts;
    std::vector<FillRec> fills;
    std::vector<sheet_model::format::Borders> borders;
    std::vector<XfRecord> cell_xfs;
    // The style records (cellStyleXfs) and what each one's apply flags say.
    std::vector<std::pair<XfRecord, sheet_model::style::StyleApplies>> style_xfs;
    // What the tables held when each run of records was read, as pairs of
    // the run's first position and the tables seen, by position. A part in
    // the usual order has one run per list.
    using SeenRuns = std::vector<std::pair<uint32_t, TablesSeen>>;
    SeenRuns cell_xfs_seen;
    SeenRuns style_xfs_seen;
    // The named styles, in file order.
    struct NamedStyle {
        std::string name;
        uint64_t xf_id = 0;
        std::optional<uint32_t> builtin_id;
    };
    std::vector<NamedStyle> named;
    // The named style of each style record cells may point to, as pairs of
    // the record and an index into `named`, by record ("Normal" is no name:
    // it is the plain format). A sorted table rather than a map: a part may
    // name a million styles.
    std::vector<std::pair<uint64_t, uint32_t>> style_of_xf;

    // The name of the style record `xf_id` names, if any.
    [[nodiscard]] const std::string* style_name(uint64_t xf_id) const;
    // What the tables held when record `position` of a list was read.
    [[nodiscard]] static TablesSeen seen_at(const SeenRuns& runs, size_t position);
    // The code number format `id` had when `seen` was read; none when no
    // custom definition came before.
    [[nodiscard]] const std::string* num_fmt_code(uint32_t id, const TablesSeen& seen) const;
};

// The cell formats of a styles part, one per cellXfs entry, each made from
// its record when asked for: a part may state a million formats of which
// cells use a few, and a number format is parsed only for those.
class CellFormats {
  public:
    CellFormats() = default;
    explicit CellFormats(std::vector<CellFormat> ready) : ready_(std::move(ready)) {}
    explicit CellFormats(std::shared_ptr<const FormatTables> tables) : tables_(std::move(tables)) {}

    [[nodiscard]] size_t size() const {
        return tables_ ? tables_->cell_xfs.size() : ready_.size();
    }
    // Format i, below size().
    [[nodiscard]] CellFormat operator[](size_t i) const;

  private:
    std::shared_ptr<const FormatTables> tables_;
    std::vector<CellFormat> ready_;
};

// A cell format from its record and the tables it refers to as they stood
// when it was read; indices past what was read then leave that part at its
// default.
[[nodiscard]] CellFormat make_format(const FormatTables& tables, const XfRecord& record,
                                     const TablesSeen& seen);

// The named styles of a styles part in file order, each made from its
// record when asked for: a part may name a million styles of which a
// workbook keeps a thousand.
class NamedStyles {
  public:
    NamedStyles() = default;
    explicit NamedStyles(std::shared_ptr<const FormatTables> tables) : tables_(std::move(tables)) {}

    [[nodiscard]] size_t size() const { return tables_ ? tables_->named.size() : 0; }
    [[nodiscard]] const std::string& name(size_t i) const { return tables_->named[i].name; }
    // Style i, below size().
    [[nodiscard]] sheet_model::style::CellStyle operator[](size_t i) const;

  private:
    std::shared_ptr<const FormatTables> tables_;
};

struct StylesResult {
    CellFormats formats;  // one per cellXfs entry
    NamedStyles styles;
};

// The styles part's event handlers (see read/styles.cpp for the rules).
class StyleParse {
  public:
    explicit StyleParse(const Theme& theme);
    [[nodiscard]] Result<void> on_open(const xml::Reader& element);
    void on_empty(std::string_view local_name);
    void on_close(std::string_view local_name);
    [[nodiscard]] StylesResult finish();

  private:
    [[nodiscard]] Result<XfRecord> make_xf(const xml::Reader& element);
    void push_xf();

    ThemeColors theme_;
    std::optional<std::string> major_font_;
    std::optional<std::string> minor_font_;
    FormatTables tables_;
    FontRec font_;
    std::optional<Rgb> fill_color_;
    std::optional<Rgb> fill_bg_;
    bool fill_solid_ = false;
    std::optional<sheet_model::format::Pattern> fill_pattern_;
    sheet_model::format::Borders border_;
    // The edge of border_ colours go to: 0 top .. 3 left, 4 diagonal, -1 none.
    int edge_ = -1;
    std::optional<XfRecord> xf_;
    TablesSeen xf_seen_;  // the tables when xf_ was read
    sheet_model::style::StyleApplies xf_applies_;
    bool in_fonts_ = false, in_fills_ = false, in_borders_ = false, in_cell_xfs_ = false,
         in_style_xfs_ = false;
    // Records met that the tables do not count one by one.
    uint64_t num_fmts_met_ = 0, cell_styles_met_ = 0, dxfs_met_ = 0;
};

[[nodiscard]] Result<StylesResult> read_styles(std::string_view text, const Theme& theme);
// Reads the part as it inflates: its text is never held whole.
[[nodiscard]] Result<StylesResult> read_styles(Archive::PartStream& part, const Theme& theme);

// ---- worksheets ----

enum class ValueKind : uint8_t {
    Numeric,
    SharedString,
    InlineString,
    FormulaString,
    Boolean,
    ErrorCode
};

// The value of one cell element from its collected texts (value, formula,
// inline text); a non-empty formula text makes a formula with that result.
[[nodiscard]] sheet_model::CellValue build_value(ValueKind kind, std::string_view v,
                                                 std::string_view f, std::string_view i,
                                                 std::span<const RichString> shared);

// What one worksheet part holds that its sheet does not keep, marked by
// the worksheet reader as it meets the elements that say so.
struct SheetHolds {
    bool conditional_formats = false;
    bool validations = false;
    size_t hyperlinks = 0;
    bool filter = false;           // the sheet's own, not a table's
    bool headers_footers = false;  // with a text of the user's making
    bool protection = false;
    bool outline = false;  // rows or columns in outline groups
    // Inside a header or footer element: its text so far, judged at its end.
    bool in_header_footer = false;
    std::string header_footer_text;
};

// Marks in `holds` what the sheet-level element the reader is at says the
// sheet holds. It looks at the element's name after its prefix (extensions
// write validation and conditional formats in a namespace of their own),
// and at an attribute of sheetProtection: cheap enough for every element
// the events meet. What it only tells never fails a read: a fault in that
// attribute is passed over.
void note_sheet_element(const xml::Reader& element, bool empty, SheetHolds& holds);
// A text (references unresolved) or, with `section` set, the content of a
// CDATA section, met outside a cell: kept while inside a header or footer.
void note_sheet_text(std::string_view raw, bool section, SheetHolds& holds);
// An element's end met outside a cell: a header or footer ends there, and
// its text is judged.
void note_sheet_end(SheetHolds& holds);
// Whether a header's or footer's text (references resolved) is what a
// program puts there by default rather than the user's own: only fields
// (sheet name, page, pages, date, time, file name and path), font, size,
// style and colour codes and sections, with at most the word for "page" in
// a language producers ship directly before the page number ("Page &P",
// "Seite &P"). A word ends at any code. An empty text is too.
[[nodiscard]] bool producer_default_header(std::string_view text);
// Whether a row's or column's attribute puts it in an outline group.
[[nodiscard]] bool outline_attr(std::string_view name, std::string_view value);

// What a whole package holds that the workbook does not keep, gathered as
// the read goes.
struct NotKept {
    size_t charts = 0, images = 0, shapes = 0;  // on worksheets' drawings
    std::set<std::string> chart_sheet_ids;      // workbook relationships of chart sheets
    std::vector<std::string> chart_sheets;
    std::vector<std::string> sheet_order;  // every sheet, as added
    std::vector<std::string> conditional_formats, validations, filters, headers_footers,
        print_areas, print_titles, protected_sheets, outlines;  // sheet names
    size_t hyperlinks = 0;
    bool workbook_protection = false;
    size_t pivot_tables = 0;
    size_t external_links = 0;
    bool macros = false;
    // The parts sheets' relationships list that were found, by kind
    // ("table", "note", "drawing") and path: each is read once, for the
    // first sheet that lists it. Later listings of one are counted, with
    // their kinds and the sheets that made them. Parts not found are not
    // kept here: a file may list millions of them, and finding one is cheap.
    std::set<std::pair<std::string, std::string>> found_parts;
    size_t repeated_listings = 0;
    std::set<std::string> repeated_kinds;
    std::vector<std::string> repeated_sheets;

    void add_sheet(const std::string& name, const SheetHolds& holds);
    // Whether a sheet listed the part at `path` (resolved), of kind `kind`,
    // before and it was found; if so, the listing by `sheet` is counted.
    [[nodiscard]] bool listed_before(std::string_view kind, std::string_view path,
                                     const std::string& sheet);
    // The part at `path` of kind `kind` was found: read now, never again.
    void found(std::string_view kind, std::string_view path);
    // Chart sheets, links to other workbooks and macros, from the workbook's
    // relationships part (read once already: a fault in it is ignored).
    void add_workbook_rels(std::string_view rels);
    // The pivot tables and drawings a sheet's relationships part names
    // (`folder` is the sheet part's), each part once in the workbook; a
    // drawing that cannot be read is left uncounted, never failing the
    // read. A chart sheet's drawing is its chart.
    void add_sheet_parts(Archive& archive, std::string_view folder, std::string_view rels,
                         bool chart_sheet, const std::string& sheet);
    // A defined name: a print area or print titles of `sheet` count, unless
    // `ref` refers to nothing (empty, or every area of it "#REF!").
    void add_print_name(std::string_view name, std::string_view ref, std::string sheet);
    // One line per kind, most missed first: drawings, chart sheets,
    // conditional formats, data validation, sheet filters, hyperlinks,
    // page setup, protection, pivot tables, links to other workbooks,
    // macros, outline groups, repeated listings of parts. Sheets are named
    // (the first three), things counted.
    [[nodiscard]] Told lines() const;
};

// Worksheet parts below this size are read whole on the calling thread.
inline constexpr uint64_t SMALL_WORKSHEET_BYTES = uint64_t{1} << 18;
// What may lie between two things a sheet keeps in a part beyond its fixed
// bound. The writer's worst cell, a formula of 8,192 characters and a text
// of the cell limit, takes their cell_allowance, some 290 KB; other
// programs write rows of up to 16,384 blank cells that keep nothing, some
// 30 bytes each. A kibibyte for every column of a row is well above both.
inline constexpr uint64_t MAX_KEPT_GAP_BYTES = uint64_t{sheet_model::coord::MAX_COLS} << 10;
// A row of the grid's every column at the most markup the writer spends
// on a cell: rows written this way, and blocks of shorter rows, are read
// ahead whole; longer ones (long texts) are read as they inflate.
inline constexpr uint64_t MAX_ROW_BLOCK_BYTES =
    uint64_t{sheet_model::coord::MAX_COLS} * CELL_MARKUP_BYTES;

// What every sheet of one package shares, built once per read: the shared
// strings as values and the cell formats as shared handles, so that a
// million cells hold a few blocks between them. Each handle is made when a
// cell first uses it (from any thread), so formats no cell uses cost only
// their record.
class SheetContext {
  public:
    SheetContext(std::span<const RichString> shared, std::span<const CellFormat> formats,
                 bool date1904);
    SheetContext(SharedStringList shared, CellFormats formats, bool date1904);
    SheetContext(const SheetContext&) = delete;
    SheetContext& operator=(const SheetContext&) = delete;
    ~SheetContext();

    [[nodiscard]] size_t string_count() const { return shared_.size(); }
    // Shared string i (below string_count) as a value and its runs.
    [[nodiscard]] const sheet_model::CellValue& string(size_t i) const {
        return shared_.value(i);
    }
    [[nodiscard]] const sheet_model::RunList& string_runs(size_t i) const {
        return shared_.runs(i);
    }

    [[nodiscard]] size_t format_count() const { return cell_formats_.size(); }
    // Cell format i (below format_count) as a shared handle, and whether
    // its serials move from the 1904 date system (a date format in a
    // workbook of that system).
    [[nodiscard]] const sheet_model::FormatRef& format(size_t i) const;
    [[nodiscard]] bool shift_date(size_t i) const;

    // Formula text the shared formulas of one sheet may expand to; beyond it
    // the read fails.
    uint64_t shared_formula_bytes = MAX_SHARED_FORMULA_BYTES;
    // A worksheet part that inflates to fewer bytes is read whole and parsed
    // on the calling thread; a larger one inflates, is parsed and has its
    // cells stored on threads of their own, a piece at a time.
    uint64_t small_part_bytes = SMALL_WORKSHEET_BYTES;
    // A larger part is inflated this many bytes at a time, and threads read
    // its rows ahead of the reader in blocks of about that size: at most
    // this many threads (fewer on a machine with fewer cores).
    uint64_t piece_bytes = uint64_t{1} << 18;
    size_t read_ahead_threads = 6;
    // Beyond its fixed bound, a worksheet part may run this many bytes past
    // the last thing its sheet kept (a cell, a merged range, a row's height
    // or hidden mark) before the read fails as too big: an allowance earned
    // by many cells cannot be spent on one run of padding, which the XML
    // reader would hold whole as one event.
    uint64_t kept_gap_bytes = MAX_KEPT_GAP_BYTES;
    // The most text a block of rows read ahead holds; longer rows are read
    // by the reader itself as they inflate.
    uint64_t row_block_bytes = MAX_ROW_BLOCK_BYTES;
    // The bound of the read by what its parts hold, checked where one
    // record makes copies of another (a shared formula moved into a cell,
    // a cell format made); none when null.
    const FileBound* bound = nullptr;
    // Throws std::bad_alloc when the read passed its bound.
    void check_bound() const {
        if (bound) bound->check();
    }
    // Where a sheet's reader adds the lines that tell what it changed, as
    // well as standard error; none when null. One sheet is read at a time.
    Told* told = nullptr;
    // Where a sheet's reader marks what the part holds that the sheet does
    // not keep; none when null.
    SheetHolds* holds = nullptr;

  private:
    struct Format {
        sheet_model::FormatRef ref;
        bool shift = false;
    };
    [[nodiscard]] const Format& made_format(size_t i) const;
    // Items made on first use: a table of pointers, null until made, that
    // threads fill in with one atomic exchange each.
    template <class T>
    class Made {
      public:
        explicit Made(size_t n);
        Made(const Made&) = delete;
        Made& operator=(const Made&) = delete;
        ~Made();
        template <class Make>
        const T& get(size_t i, Make&& make) const;

      private:
        T** items_;
        size_t n_;
    };

    SharedStringList shared_;
    CellFormats cell_formats_;
    bool date1904_;
    Made<Format> formats_;
};

// Reads the worksheet at `entry` (kind Malformed "missing worksheet part
// {entry}" when there is none) into a new sheet called `name`.
[[nodiscard]] Result<sheet_model::Sheet> read_worksheet(Archive& archive, std::string_view entry,
                                                        std::string name,
                                                        const SheetContext& context);
// The same over a part's text.
[[nodiscard]] Result<sheet_model::Sheet> parse_worksheet(std::string_view text, std::string name,
                                                         const SheetContext& context);

// ---- sheet names ----

// A name other programs open a sheet under: 1 to 31 characters, none of
// : \ / ? * [ ], neither first nor last a quote (').
[[nodiscard]] bool valid_sheet_name(std::string_view name);
// The names of a workbook's sheets, in order, made valid and unique
// ignoring letter case. Valid names keep their spelling (of names equal but
// for case, the first does); the others get "_" for each reserved character
// and for a quote that begins or ends them, "Sheet{n}" when empty, are cut
// to 31 characters, and take " (2)", " (3)"
// and so on until no other name equals them.
[[nodiscard]] std::vector<std::string> unique_sheet_names(const std::vector<std::string>& names);

// Old sheet names to new ones: exact spellings first, then upper-cased for
// references that spell a name in another letter case.
struct SheetRenames {
    std::map<std::string, std::string> exact;
    std::map<std::string, std::string> folded;
    [[nodiscard]] bool empty() const { return exact.empty(); }
    // The new name of a sheet a formula names `name`, or nothing.
    [[nodiscard]] std::optional<std::string> lookup(std::string_view name) const;
};
// The formula text with every qualifier of a renamed sheet ("Old!",
// "'Old name'!") naming the new one, quoted where needed. Strings, and
// sheets of other workbooks ("[1]Old!"), are left alone.
[[nodiscard]] std::string rename_sheets_in_formula(std::string_view source,
                                                   const SheetRenames& renames);

// ---- comments ----

// The notes of a comments part, one per cell: a later comment for a cell
// replaces the earlier one as it is read, in the earlier one's place.
[[nodiscard]] Result<std::vector<std::pair<Coord, sheet_model::Note>>> parse_comments(
    std::string_view text);
// The same as the part inflates: its text is never held whole, nor a
// note's or an author's beyond MAX_GATHERED_TEXT_BYTES. Notes and authors
// longer than a cell's text are cut to its length, and counted on
// `cut_texts` when given.
[[nodiscard]] Result<std::vector<std::pair<Coord, sheet_model::Note>>> parse_comments(
    Archive::PartStream& part, size_t* cut_texts = nullptr);

// ---- tables ----

// A column filter as the table part states it.
struct RawFilter {
    uint32_t col_id = 0;
    std::vector<std::string> shown_values;
    bool blank = false;
    // A plain list of values; any other kind of filter (custom, top ten,
    // dynamic, colour, icon, date groups) cannot be turned into hidden texts.
    bool value_list = false;
    friend bool operator==(const RawFilter&, const RawFilter&) = default;
};

struct ParsedTable {
    sheet_model::Table table;
    std::vector<RawFilter> filters;
    // Set (to the range as written) when the range names cells beyond the
    // grid: the table cannot be kept, and the reader says so.
    std::string outside_grid;
};

// Nothing when the part names no table or no usable range; a range of
// well-formed references beyond the grid gives a table with `outside_grid`.
[[nodiscard]] Result<std::optional<ParsedTable>> parse_table(std::string_view text);
// The same as the part inflates: a table part is never held whole, so that
// columns named by long texts cost only what is kept of them.
[[nodiscard]] Result<std::optional<ParsedTable>> parse_table(Archive::PartStream& part);
// Turns the shown values of each value-list filter (texts as the cells
// display them under their number formats, or as their values' own display
// texts) into the value display texts of the table's data rows in `sheet`
// that the column hides.
void convert_filters(sheet_model::Table& table, const std::vector<RawFilter>& filters,
                     const sheet_model::Sheet& sheet);
// Keeps beside each column name the table part gave what the column's
// header cell in `sheet` shows, so that the name lasts while the cell
// shows that.
void note_column_headers(sheet_model::Table& table, const sheet_model::Sheet& sheet);

}  // namespace xlsx_core::read
