// The worksheet part: cells with their values, formulas, formats and runs,
// column widths, row heights, hidden rows and columns, frozen panes, the tab
// colour and merged ranges, in one pass over the part's events.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sheet-model/huge_pages.hpp"
#include "sheet-model/memory.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"
#include "xlsx-core/read.hpp"
#include "xlsx-core/read/common.hpp"
#include "xlsx-core/read/shared_formula.hpp"

namespace xlsx_core::read {

using sheet_model::Cell;
using sheet_model::CellValue;
using sheet_model::FormatRef;
using sheet_model::RunList;
using sheet_model::Sheet;
using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

namespace {

// Serial day 0 of the 1904 date system is day 1462 of the 1900 system.
constexpr double DAYS_1904 = 1462;

// Trims only when an end byte could be white space: most texts are plain
// ASCII digits, and the full Unicode trim costs a decode per end.
std::string_view trimmed(std::string_view s) {
    if (s.empty()) return s;
    auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    if (plain(s.front()) && plain(s.back())) return s;
    return detail::trim(s);
}

std::optional<uint64_t> string_index(std::string_view v, size_t count) {
    const auto i = parse_u64(trimmed(v));
    if (!i || *i >= count) return std::nullopt;
    return i;
}

// "B7" in the form files write it (upper-case letters, then digits) without
// the general parser's trimming; anything else goes to Coord::parse_a1.
// False for text that is no reference inside the grid. Written through
// `out` rather than returned as an optional: this runs for every cell, and
// the optional's round trip through memory stalled it.
bool cell_ref(std::string_view s, Coord& out) {
    size_t i = 0;
    uint32_t col = 0;
    while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z' && i < 3)
        col = col * 26 + static_cast<uint32_t>(s[i++] - 'A' + 1);
    const size_t letters = i;
    uint32_t row = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - letters < 7)
        row = row * 10 + static_cast<uint32_t>(s[i++] - '0');
    if (letters == 0 || i == letters || i != s.size() || s[letters] == '0' || col > MAX_COLS ||
        row > MAX_ROWS) {
        const auto parsed = Coord::parse_a1(s);
        if (parsed) out = *parsed;
        return parsed.has_value();
    }
    out = Coord{row - 1, col - 1};
    return true;
}

ValueKind kind_of(std::string_view t) {
    using xml::same_name;
    if (same_name(t, "s")) return ValueKind::SharedString;
    if (same_name(t, "inlineStr")) return ValueKind::InlineString;
    if (same_name(t, "str")) return ValueKind::FormulaString;
    if (same_name(t, "b")) return ValueKind::Boolean;
    if (same_name(t, "e")) return ValueKind::ErrorCode;
    return ValueKind::Numeric;
}

CellValue text_value(std::string_view text) {
    std::string s(text);
    xml::decode_ooxml_escapes(s);
    return CellValue::text(std::move(s));
}

// The value of a cell apart from its formula. Shared strings come as ready
// values whose text blocks every cell shares.
CellValue plain_value(ValueKind kind, std::string_view v, std::string_view i,
                      const SheetContext* strings) {
    switch (kind) {
        case ValueKind::Numeric: {
            const std::string_view t = trimmed(v);
            if (t.empty()) return {};
            if (const auto x = parse_finite(t)) return CellValue::number(*x);
            return text_value(v);
        }
        case ValueKind::SharedString: {
            const auto idx = strings ? string_index(v, strings->string_count()) : std::nullopt;
            return idx ? strings->string(*idx) : CellValue::text(std::string());
        }
        case ValueKind::InlineString:
            return text_value(i);
        case ValueKind::FormulaString:
            return text_value(v);
        case ValueKind::Boolean:
            return CellValue::boolean(trimmed(v) == "1");
        case ValueKind::ErrorCode:
            return CellValue::error(detail::decoded(std::string(v)));
    }
    return {};
}

// A date format: day, month or year tokens (a lone "m" among hours or
// seconds is minutes). Durations and times of day are not shifted.
bool is_date_format(const sheet_model::format::NumberFormat& f) {
    using NF = sheet_model::format::NumberFormat;
    if (f.is<NF::ShortDate>() || f.is<NF::LongDate>() || f.is<NF::DateTime>()) return true;
    const auto* custom = f.get_if<NF::Custom>();
    if (!custom) return false;
    std::string_view code = custom->code;
    code = code.substr(0, code.find(';'));
    bool day_or_year = false, month = false, time = false;
    // Elapsed-time brackets ([h], [mm], [ss]) hide from the token scan.
    for (size_t k = 0; k + 1 < code.size(); ++k) {
        const char c = static_cast<char>(code[k + 1] | 0x20);
        if (code[k] == '[' && (c == 'h' || c == 'm' || c == 's')) time = true;
    }
    for (const auto& [pos, ch] : sheet_model::format::live_positions(code)) {
        const char c = static_cast<char>(ch | 0x20);
        if (c == 'd' || c == 'y' || c == 'e') day_or_year = true;
        if (c == 'm') month = true;
        if (c == 'h' || c == 's') time = true;
    }
    return day_or_year || (month && !time);
}

// ---- the scanner for the common shapes of rows and cells ----
//
// Nearly all of a sheet is rows and cells written one way: `<row r="7">`,
// `<c r="B7" s="3" t="s"><v>12</v></c>`, `<c r="C7"/>`, a formula or an
// inline text. Read event by event, a cell costs five events; the scanner
// reads such a cell straight from the text in one pass instead. It takes
// only what it reads exactly as the events would and leaves everything
// else to them (references in attributes or that do not resolve, CDATA,
// comments, prefixed names, namespace declarations, single quotes, an
// attribute twice, a cell cut by the end of the text held), and reads
// nothing where the events would not take a "c" or "row" as a cell or a row
// (inside a run of an inline text, where every element is a property of
// the run, or where names without a prefix are of another namespace), so
// that cells and failures are the same either way.

// One attribute as the scanner reads it: no references in the value.
struct ScanAttr {
    std::string_view name;
    std::string_view value;
};

// A tag's attributes. Cells and rows carry a few; a tag with more is left
// to the events.
struct ScanTag {
    static constexpr size_t MAX = 8;
    std::array<ScanAttr, MAX> attrs;
    size_t count = 0;
    bool empty = false;  // closed by "/>"
};

// Bytes of an attribute name the scanner takes; any other leaves the tag
// to the events.
constexpr std::array<bool, 256> SCAN_NAME_BYTES = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
    for (const unsigned char c : {':', '_', '-', '.'}) t[c] = true;
    return t;
}();

// Whether `s` is written in `text` at `i`. The texts compared are a few
// bytes long, where a plain loop beats a library call.
[[gnu::always_inline]] inline bool written_at(std::string_view text, size_t i, std::string_view s) {
    if (i > text.size() || text.size() - i < s.size()) return false;
    for (size_t k = 0; k < s.size(); ++k) {
        if (text[i + k] != s[k]) return false;
    }
    return true;
}

// Whether `text` at `i` starts a tag named `name`: "<name" then white
// space, ">" or "/".
[[gnu::always_inline]] inline bool tag_at(std::string_view text, size_t i, std::string_view name) {
    const size_t after = i + 1 + name.size();
    if (after >= text.size() || text[i] != '<' || !written_at(text, i + 1, name)) return false;
    const char c = text[after];
    return xml::is_space(c) || c == '>' || c == '/';
}

// Reads the attributes of a tag from `i`, just after its name, through its
// ">" or "/>", in the one form files write them: each after white space,
// name="value" with nothing around "=", no reference or carriage return in
// the value, no name twice, no namespace declared (which may put the tag
// itself in another namespace). The index after the tag, or 0 for anything
// else.
size_t scan_attrs(std::string_view text, size_t i, ScanTag& out) {
    out.count = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '>') {
            out.empty = false;
            return i + 1;
        }
        if (c == '/') {
            if (i + 1 >= n || text[i + 1] != '>') return 0;
            out.empty = true;
            return i + 2;
        }
        if (!xml::is_space(c)) return 0;
        while (++i < n && xml::is_space(text[i])) {
        }
        if (i >= n) return 0;
        if (text[i] == '>' || text[i] == '/') continue;
        const size_t name_start = i;
        while (i < n && SCAN_NAME_BYTES[static_cast<unsigned char>(text[i])]) ++i;
        if (i == name_start || i + 1 >= n || text[i] != '=' || text[i + 1] != '"') return 0;
        const std::string_view name = text.substr(name_start, i - name_start);
        if (name.starts_with("xmlns")) return 0;
        i += 2;
        const size_t value_start = i;
        while (i < n && text[i] != '"') {
            // One comparison passes the usual bytes, all above '&'.
            if (static_cast<unsigned char>(text[i]) <= '&' && (text[i] == '&' || text[i] == '\r'))
                return 0;
            ++i;
        }
        if (i >= n || out.count == ScanTag::MAX) return 0;
        for (size_t k = 0; k < out.count; ++k) {
            if (xml::same_name(out.attrs[k].name, name)) return 0;
        }
        out.attrs[out.count++] = {name, text.substr(value_start, i - value_start)};
        ++i;
    }
    return 0;
}

// Reads the text from `i` up to the end tag `close` and past it. The index
// after the end tag, or 0 where other markup comes first. A text with
// references ("&gt;" in a formula) or carriage returns comes resolved in
// `resolved`, which `out` then views; one whose references do not resolve
// is left to the events, which fail on it.
size_t scan_text(std::string_view text, size_t i, std::string_view close, std::string_view& out,
                 std::string& resolved) {
    const size_t start = i;
    const size_t n = text.size();
    // References, and line breaks that XML reads as one line feed. Both
    // bytes are at most '&', as few others are: one comparison a byte
    // finds the texts that may hold one, and only those are searched.
    bool low = false;
    while (i < n && text[i] != '<') {
        low |= static_cast<unsigned char>(text[i]) <= '&';
        ++i;
    }
    if (!written_at(text, i, close)) return 0;
    out = text.substr(start, i - start);
    if (low && std::ranges::any_of(out, [](char c) { return c == '&' || c == '\r'; })) {
        resolved.clear();
        if (!xml::unescape_append(out, resolved)) return 0;
        out = resolved;
    }
    return i + close.size();
}

[[gnu::always_inline]] inline size_t skip_spaces(std::string_view text, size_t i) {
    while (i < text.size() && xml::is_space(text[i])) ++i;
    return i;
}

// An inline text's run as files write it when it has spaces at an end.
constexpr std::string_view PRESERVED_T = R"(<t xml:space="preserve">)";

// A cell in one of the common shapes: its attributes, then a formula, a
// value, both in that order, or an inline text of one plain run.
struct ScanCell {
    ScanTag tag;
    bool has_f = false, has_v = false, has_is = false;
    ScanTag f_tag;
    std::string_view f, v, is;
    // Where texts with references are resolved, each kept until the next
    // cell is read.
    std::string f_resolved, v_resolved, is_resolved;
};

// Reads a cell from the start of `text`, which starts with a "c" tag. The
// bytes it takes, or 0 where the events must read it.
size_t scan_cell(std::string_view text, ScanCell& out) {
    size_t i = scan_attrs(text, 2, out.tag);
    out.has_f = out.has_v = out.has_is = false;
    out.v = {};
    out.is = {};
    if (i == 0 || out.tag.empty) return i;
    while (true) {
        i = skip_spaces(text, i);
        if (written_at(text, i, "</c>")) return i + 4;
        if (out.has_v || out.has_is) return 0;
        if (!out.has_f && tag_at(text, i, "f")) {
            out.has_f = true;
            out.f = {};
            i = scan_attrs(text, i + 2, out.f_tag);
            if (i != 0 && !out.f_tag.empty) i = scan_text(text, i, "</f>", out.f, out.f_resolved);
        } else if (written_at(text, i, "<v>")) {
            out.has_v = true;
            i = scan_text(text, i + 3, "</v>", out.v, out.v_resolved);
        } else if (written_at(text, i, "<v/>")) {
            out.has_v = true;
            out.v = {};
            i += 4;
        } else if (!out.has_f && written_at(text, i, "<is>")) {
            out.has_is = true;
            i = skip_spaces(text, i + 4);
            if (written_at(text, i, "<t>")) {
                i += 3;
            } else if (written_at(text, i, PRESERVED_T)) {
                i += PRESERVED_T.size();
            } else {
                return 0;
            }
            i = scan_text(text, i, "</t>", out.is, out.is_resolved);
            if (i == 0) return 0;
            i = skip_spaces(text, i);
            if (!written_at(text, i, "</is>")) return 0;
            i += 5;
        } else {
            return 0;
        }
        if (i == 0) return 0;
    }
}

}  // namespace

CellValue build_value(ValueKind kind, std::string_view v, std::string_view f, std::string_view i,
                      std::span<const RichString> shared) {
    CellValue value;
    if (kind == ValueKind::SharedString) {
        const auto idx = string_index(v, shared.size());
        value = CellValue::text(idx ? shared[*idx].text : std::string());
    } else {
        value = plain_value(kind, v, i, nullptr);
    }
    if (!f.empty()) return CellValue::formula(detail::decoded(std::string(f)), std::move(value));
    return value;
}

namespace {

SharedStringList compact(std::span<const RichString> shared) {
    SharedStringList out;
    for (const auto& s : shared) out.add(s.text, s.runs);
    return out;
}

}  // namespace

template <class T>
SheetContext::Made<T>::Made(size_t n)
    // Zeroed memory from the system: the pages of a large table that no
    // cell reaches are never touched.
    : items_(static_cast<T**>(std::calloc(std::max<size_t>(n, 1), sizeof(T*)))), n_(n) {
    if (!items_) throw std::bad_alloc();
}

// Named through the injected class name: the name after `::~` must be found
// in the scope named before it.
template <class T>
SheetContext::Made<T>::Made::~Made() {
    for (size_t i = 0; i < n_; ++i) delete items_[i];
    std::free(items_);
}

template <class T>
template <class Make>
const T& SheetContext::Made<T>::get(size_t i, Make&& make) const {
    std::atomic_ref<T*> slot(items_[i]);
    if (T* made = slot.load(std::memory_order_acquire)) return *made;
    auto fresh = std::make_unique<T>(make());
    T* expected = nullptr;
    // Another thread may have made it meanwhile: theirs is kept.
    if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
        return *fresh.release();
    return *expected;
}

SheetContext::SheetContext(std::span<const RichString> shared,
                           std::span<const CellFormat> cell_formats, bool date1904)
    : SheetContext(compact(shared),
                   CellFormats(std::vector<CellFormat>(cell_formats.begin(), cell_formats.end())),
                   date1904) {}

SheetContext::SheetContext(SharedStringList shared, CellFormats cell_formats, bool date1904)
    : shared_(std::move(shared)),
      cell_formats_(std::move(cell_formats)),
      date1904_(date1904),
      formats_(cell_formats_.size()) {}

SheetContext::~SheetContext() = default;

const SheetContext::Format& SheetContext::made_format(size_t i) const {
    return formats_.get(i, [&] {
        CellFormat f = cell_formats_[i];
        const bool shift = date1904_ && is_date_format(f.number_format);
        Format made{f.is_default() ? FormatRef() : FormatRef(std::move(f)), shift};
        // Each format made holds its own copy of the texts its record
        // names by index (a font name, a style name, a format code): a
        // file may give a font a name of a megabyte and name that font in
        // every cell format.
        check_bound();
        return made;
    });
}

const FormatRef& SheetContext::format(size_t i) const {
    return made_format(i).ref;
}

bool SheetContext::shift_date(size_t i) const {
    return date1904_ && made_format(i).shift;
}

namespace {

using sheet_model::HugePageHeap;

// Carries a large sheet's cells from the thread that parses the sheet to
// the thread that stores them: storing costs about what parsing does,
// mostly in memory the sheet's storage touches for the first time, and the
// two then overlap. The cells are stored by the thread that asked for the
// sheet, so that their memory comes from where that thread's other memory
// does, as when the sheet is read in place. Cells go over in batches,
// stored in the order they come, so the sheet is the same as one filled in
// place.
class CellQueue {
  public:
    using Batch = std::vector<std::pair<Coord, Cell>>;

    // The parser's side: one more cell.
    void add(Coord at, Cell cell) {
        if (batch_.capacity() == 0) batch_.reserve(BATCH);
        // A reused batch was last written by the storing thread: asking
        // for its lines ahead of the writes hides the wait for them.
        if (batch_.size() + 16 < BATCH) __builtin_prefetch(batch_.data() + batch_.size() + 16, 1);
        batch_.emplace_back(at, std::move(cell));
        if (batch_.size() == BATCH) hand_over();
    }
    // The parser's side: cells read elsewhere, in order, after the cells
    // added before them.
    void add_batch(Batch cells) {
        if (!batch_.empty()) hand_over();
        Batch own = std::move(batch_);
        batch_ = std::move(cells);
        hand_over();
        if (batch_.capacity() == 0) batch_ = std::move(own);
    }
    // A batch for `n` cells read elsewhere (a block read ahead): a stored
    // one kept to reuse, emptied, when there is one. The batches go round
    // between the threads that fill them and the one that stores them, so
    // the read holds about as many as are under way at once, wherever they
    // were made, rather than each thread's heap keeping the room of every
    // batch it made and another thread gave back.
    Batch spare(size_t n) {
        Batch got;
        {
            const std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                got = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (got.capacity() < n) got.reserve(n);
        return got;
    }
    // The parser's side: hands over the cells still held.
    void flush() {
        if (!batch_.empty()) hand_over();
    }
    // The parser's side: no more cells, also when the parser failed (the
    // cells it still holds are dropped).
    void close() noexcept {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // The storer's side: stores every batch into `cells`, which starts
    // empty, until the parser closes the queue. Cells after every cell
    // before them, as files write them, are appended without a search; the
    // others are stored at the end as if set one by one in the order they
    // came, so that the sheet is the same as one filled cell by cell (a
    // later cell with the key of an earlier one never precedes it in the
    // appended run). When storing fails the queue is abandoned (the
    // parser's cells are dropped from then on) and the failure goes on.
    void store_all(sheet_model::CoordMap<Cell>& cells) {
        try {
            std::vector<std::pair<Coord, Cell>> late;
            std::optional<Coord> last;
            std::optional<HugePageHeap> heap;
            for (size_t stored = 0;; ++stored) {
                Batch batch;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
                    if (queue_.empty()) break;
                    batch = std::move(queue_.front());
                    queue_.pop_front();
                    waiting_ -= batch.size();
                }
                changed_.notify_all();
                // A small sheet leaves the heap as it is.
                if (stored == LARGE) heap.emplace();
                size_t run = 0;  // the first cell of the run in order
                for (size_t k = 0; k < batch.size(); ++k) {
                    const Coord at = batch[k].first;
                    if (!last || *last < at) {
                        last = at;
                        continue;
                    }
                    cells.append_sorted(std::span(batch).subspan(run, k - run));
                    late.push_back(std::move(batch[k]));
                    run = k + 1;
                    // Stored now and then rather than held to the end: a
                    // part that rewrites one cell over and over holds one.
                    // Later cells after every cell before them are after
                    // these too, so the order of the writes stays.
                    if (late.size() == LATE) store_late(cells, late);
                }
                cells.append_sorted(std::span(batch).subspan(run));
                if (heap) {
                    if (const auto back = cells.back()) heap->advise(&back->second);
                }
                batch.clear();
                const std::lock_guard lock(mutex_);
                // Batches read elsewhere come in without taking a spare one.
                if (spare_.size() < SPARES) spare_.push_back(std::move(batch));
            }
            store_late(cells, late);
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                abandoned_ = true;
            }
            changed_.notify_all();
            throw;
        }
    }

  private:
    static constexpr size_t BATCH = 1024;
    // Cells out of order held at most before they are stored.
    static constexpr size_t LATE = size_t{1} << 12;

    static void store_late(sheet_model::CoordMap<Cell>& cells,
                           std::vector<std::pair<Coord, Cell>>& late) {
        if (late.empty()) return;
        cells.update_many(std::exchange(late, {}), [](Cell cell, const Cell*) {
            return std::optional<Cell>(std::move(cell));
        });
    }
    // Batches stored before the heap is grown in huge pages.
    static constexpr size_t LARGE = 16;
    // Cells waiting at most: the parser runs ahead by no more than this,
    // which covers the storer's longer pauses (a fresh huge page). Counted
    // in cells, not batches: a block read ahead comes as one batch of
    // thousands.
    static constexpr size_t WAITING = 32 * BATCH;
    // Stored batches kept to reuse, by the parser and the threads reading
    // blocks ahead; those past it are given back.
    static constexpr size_t SPARES = 4;

    void hand_over() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ < WAITING || abandoned_; });
        // Storing failed: the parser stops rather than read on for nothing.
        if (abandoned_) throw Abandoned();
        waiting_ += batch_.size();
        queue_.push_back(std::move(batch_));
        batch_ = Batch();
        if (!spare_.empty()) {
            batch_ = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
    }

    struct Abandoned {};

    Batch batch_;  // the parser's own
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<Batch> queue_;
    size_t waiting_ = 0;        // cells in queue_
    std::vector<Batch> spare_;  // stored batches, emptied, to reuse
    bool closed_ = false;
    bool abandoned_ = false;
};

using detail::SharedFormula;

// A block of rows cut from the middle of a sheet's data where a row
// begins, read ahead of the reader on a thread of its own: what the reader
// would have made of it, and whether it may take that instead of reading
// the block itself.
struct ParsedBlock {
    // The block's every row and cell were read by the scanner from the
    // block alone (its first row states its number, each formula that
    // moves from another cell moves from one inside the block): then the
    // reader, arriving at the block's start between rows, would have read
    // the same, and cannot fail inside it.
    bool clean = false;
    size_t end = 0;  // offset of the byte after the block
    CellQueue::Batch cells;
    sheet_model::RowRuns<float> heights;
    sheet_model::RowMarks custom_heights;
    sheet_model::RowMarks hidden;
    std::unordered_map<uint64_t, SharedFormula> shared;  // the last of each group
    uint64_t expanded = 0;
    uint64_t allowance = 0;            // what the block's cells let the part inflate by
    std::optional<Coord> last_new;     // its newest cell
    std::optional<uint64_t> kept_end;  // where its last kept thing ends, from its start
    size_t cut_texts = 0;              // texts cut to the cell limit
    size_t merged_runs = 0;            // inline strings whose runs past kMaxRuns were merged
    bool outlined = false;             // a row in an outline group
    // Where the block leaves the positions of rows and cells without one.
    std::optional<uint32_t> row;
    std::optional<uint32_t> last_row;
    bool last_known = false;  // the block set last_row
    uint32_t next_col = 0;
};

// The merged ranges of a part as it lists them, each kept when it overlaps
// no range kept before it: ranges that overlap are invalid in the format,
// and the program draws and writes each one, so only the first of them is
// kept. Deciding as the ranges come, rather than at the end, holds only
// the kept ones, however often a part repeats a range.
class KeptMerges {
  public:
    // Whether `range` is kept.
    bool keep(const sheet_model::MergeRange& range) {
        // Exact repeats are the common fault and cost a hash look-up only.
        if (seen_.contains(range) || overlaps(range)) {
            ++dropped_;
            return false;
        }
        seen_.insert(range);
        kept_.push_back(range);
        // The kept ranges sit in trees of 1, 2, 4, ... ranges; a new range
        // joins by merging the trees of its size upwards, so each range is
        // placed in about log n trees and each test asks log n trees.
        std::vector<uint32_t> ids{static_cast<uint32_t>(kept_.size() - 1)};
        while (!trees_.empty() && trees_.back().size() <= ids.size()) {
            const auto& more = trees_.back().ids();
            ids.insert(ids.end(), more.begin(), more.end());
            trees_.pop_back();
        }
        trees_.emplace_back(kept_, std::move(ids));
        return true;
    }
    [[nodiscard]] size_t dropped() const { return dropped_; }
    // The kept ranges in the order listed.
    std::vector<sheet_model::MergeRange> take() {
        trees_.clear();
        seen_.clear();
        return std::move(kept_);
    }

  private:
    bool overlaps(const sheet_model::MergeRange& range) const {
        return std::ranges::any_of(trees_, [&](const sheet_model::detail::MergeTree& t) {
            return t.any_in(kept_, range, [](uint32_t) { return true; });
        });
    }
    struct Hash {
        size_t operator()(const sheet_model::MergeRange& r) const noexcept {
            uint64_t h = (uint64_t{r.first.row} << 32) ^ r.first.col;
            h = h * 0x9E3779B97F4A7C15ull ^ ((uint64_t{r.second.row} << 32) ^ r.second.col);
            return static_cast<size_t>(h * 0x9E3779B97F4A7C15ull >> 17);
        }
    };
    std::vector<sheet_model::MergeRange> kept_;
    std::vector<sheet_model::detail::MergeTree> trees_;
    std::unordered_set<sheet_model::MergeRange, Hash> seen_;
    size_t dropped_ = 0;
};

// Columns in ranges, each range with a value, disjoint and by first
// column. A range set replaces what it covers at the cost of the ranges
// it cuts or removes, whatever its width: a part that repeats a record of
// a thousand columns a million times costs a million small steps, not a
// billion.
template <class T>
class ColumnRanges {
  public:
    void set(uint32_t first, uint32_t last, T value) {
        cut_before(first);
        cut_before(last + 1);
        ranges_.erase(ranges_.lower_bound(first), ranges_.upper_bound(last));
        ranges_.emplace(first, Range{last, value});
    }
    // fn(column, value) for every column of every range, in order.
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const auto& [first, range] : ranges_) {
            for (uint32_t c = first;; ++c) {
                fn(c, range.value);
                if (c == range.last) break;
            }
        }
    }

  private:
    struct Range {
        uint32_t last;
        T value;
    };
    // Splits the range holding `at` so that one starts there.
    void cut_before(uint32_t at) {
        auto it = ranges_.upper_bound(at);
        if (it == ranges_.begin()) return;
        --it;
        if (it->first < at && it->second.last >= at) {
            ranges_.emplace(at, Range{it->second.last, it->second.value});
            it->second.last = at - 1;
        }
    }
    std::map<uint32_t, Range> ranges_;
};

class RowBlocks;

class WorksheetReader {
  public:
    // Without `scan` every element is read as events.
    WorksheetReader(std::string_view text, std::string name, const SheetContext& context,
                    bool scan = true)
        : r_(text), sheet_(std::move(name)), ctx_(context), scan_(scan) {}
    // With a queue the cells go there, and the sheet comes back without them.
    WorksheetReader(xml::Source& source, std::string name, const SheetContext& context,
                    CellQueue* queue, bool scan = true)
        : r_(source), sheet_(std::move(name)), ctx_(context), queue_(queue), scan_(scan) {
        bound_events();
    }
    // The same, taking blocks of rows that `blocks` read ahead where they
    // begin.
    WorksheetReader(RowBlocks& blocks, std::string name, const SheetContext& context,
                    CellQueue& queue);
    // A block of rows: `text` from a row's start tag up to where another row
    // begins, read by the scanner alone as if inside the sheet's data.
    // Inline texts equal to ones met lately share their blocks with those
    // in `recent_texts`, which the thread keeps from block to block.
    WorksheetReader(std::string_view text, const SheetContext& context, ParsedBlock& out,
                    std::vector<CellValue>& recent_texts)
        : r_(text),
          sheet_(std::string()),
          ctx_(context),
          block_(&out),
          last_known_(false),
          recent_texts_(&recent_texts) {
        r_.skip_start(0, "sheetData");
    }

    void run_block() {
        ParsedBlock& b = *block_;
        auto ok = scan();
        b.clean = ok && !unsure_ && r_.unread().empty() && r_.open_element() == "sheetData" &&
                  !in_v_ && !in_f_ && !in_t_ && !in_phonetic_;
        if (!b.clean) {
            b.cells.clear();
            return;
        }
        b.heights = std::move(sheet_.row_heights);
        b.custom_heights = std::move(sheet_.custom_row_heights);
        b.hidden = std::move(sheet_.hidden_rows);
        b.shared = std::move(shared_);
        b.expanded = expanded_;
        b.allowance = allowance_;
        b.last_new = last_new_;
        if (kept_any_) b.kept_end = kept_end_;
        b.cut_texts = cut_texts_;
        b.merged_runs = merged_runs_;
        b.outlined = outlined_;
        b.row = row_;
        b.last_row = last_row_;
        b.last_known = last_known_;
        b.next_col = next_col_;
    }

    // Grants `stream` the allowance of the cells and merged ranges read, as
    // they are read: a part larger than the archive's bound is read as far
    // as its cells account for it.
    WorksheetReader& crediting(Archive::PartStream& stream) {
        credit_to_ = &stream;
        return *this;
    }
    // Has `blocks` bound what it hands over by where the last thing the
    // sheet kept ends.
    WorksheetReader& bounding(RowBlocks& blocks);

    Result<Sheet> run() {
        while (true) {
            if (scan_) {
                auto ok = scan();
                if (!ok) return std::unexpected(std::move(ok.error()));
            }
            auto ev = r_.next();
            if (!ev) return std::unexpected(std::move(ev.error()));
            switch (*ev) {
                case xml::Event::Start:
                case xml::Event::Empty: {
                    auto ok = open(*ev == xml::Event::Empty);
                    if (!ok) return std::unexpected(std::move(ok.error()));
                    break;
                }
                case xml::Event::End: {
                    auto ok = close(r_.local());
                    if (!ok) return std::unexpected(std::move(ok.error()));
                    break;
                }
                case xml::Event::Text: {
                    std::string* target = in_v_ ? &v_ : in_f_ ? &f_ : in_t_ ? &i_ : nullptr;
                    if (target) {
                        const size_t before = target->size();
                        // A value longer than a cell holds is cut as it
                        // comes; a formula that long is refused.
                        auto kept = detail::gather(r_.raw(), *target);
                        if (!kept) return std::unexpected(std::move(kept.error()));
                        if (target == &f_ && !*kept) long_formula_ = true;
                        if (target == &i_ && inline_runs_.in_run)
                            inline_runs_.run_text.append(i_, before);
                    } else if (ctx_.holds) {
                        note_sheet_text(r_.raw(), false, *ctx_.holds);
                    }
                    break;
                }
                case xml::Event::CData:
                    if (ctx_.holds) note_sheet_text(r_.raw(), true, *ctx_.holds);
                    break;
                case xml::Event::Eof:
                    finish();
                    return std::move(sheet_);
                default:
                    break;
            }
        }
    }

  private:
    using Fail = std::unexpected<XlsxError>;

    // A part read as it inflates is read in bounded memory: a long text
    // (a value, blanks in a header) comes in pieces, and markup longer
    // than any program writes fails.
    void bound_events() { r_.bound_events(xml::PART_TEXT_PIECE, xml::PART_MARKUP_BYTES); }

    // Reads the rows and cells ahead that the scanner reads as the events
    // would, up to the first it leaves to them. Only between texts: inside
    // a value, formula or inline text the events collect the text. Cells
    // only outside cells: a scanned cell leaves its texts where they are,
    // and the end of a cell around it would store the texts it left.
    Result<void> scan() {
        // Names without a prefix that are of another namespace, and a
        // header's or footer's text, which the events gather across the
        // elements inside it, leave everything to the events. Only the
        // events change either, but for the end of a row (below). A block
        // read ahead never holds a header: its scanner stops at one.
        if (r_.unprefixed_foreign() || (!block_ && ctx_.holds && ctx_.holds->in_header_footer))
            return {};
        ScanCell cell;
        ScanTag tag;
        while (!in_v_ && !in_f_ && !in_t_ && !in_phonetic_ && !inline_runs_.in_run && !unsure_) {
            const std::string_view text = r_.unread();
            // White space between elements is no text of the sheet's.
            const size_t i = skip_spaces(text, 0);
            const std::string_view rest = text.substr(i);
            size_t used = 0;
            if (open_cells_ == 0 && tag_at(rest, 0, "c")) {
                used = scan_cell(rest, cell);
                if (used != 0) {
                    take_cell(cell);
                    r_.skip(i + used);
                    auto ok = complete_cell(cell.v, cell.is);
                    if (!ok) return ok;
                    continue;
                }
            } else if (tag_at(rest, 0, "row")) {
                if (blocks_ && open_cells_ == 0 && at_block(r_.offset() + i)) {
                    auto took = take_block(r_.offset() + i);
                    if (!took) return std::unexpected(std::move(took.error()));
                    if (*took) continue;
                }
                used = scan_attrs(rest, 4, tag);
                if (used != 0) {
                    RowAttrs attrs;
                    for (size_t k = 0; k < tag.count; ++k)
                        attrs.take(tag.attrs[k].name, tag.attrs[k].value);
                    begin_row(attrs);
                    if (tag.empty) {
                        r_.skip(i + used);
                    } else {
                        r_.skip(i);
                        r_.skip_start(used, "row");
                    }
                    continue;
                }
            } else if (written_at(rest, 0, "</row>") && xml::same_name(r_.open_element(), "row")) {
                r_.skip(i);
                r_.skip_end(6);
                // The namespaces a row begun by the events declared end
                // with it.
                if (r_.unprefixed_foreign()) return {};
                continue;
            }
            r_.skip(i);
            return {};
        }
        return {};
    }

    // The pending cell as its elements would leave it, but for the texts
    // of its value and inline string, which stay in the text read.
    void take_cell(const ScanCell& cell) {
        reset_cell();
        // As begin_cell: an inline string or runs begun outside the cell
        // are not the cell's.
        in_is_ = false;
        if (!inline_runs_.runs.empty() || inline_runs_.in_run) inline_runs_.clear();
        for (size_t k = 0; k < cell.tag.count; ++k) {
            const ScanAttr& a = cell.tag.attrs[k];
            if (a.name.size() == 1 && (a.name[0] == 'r' || a.name[0] == 's' || a.name[0] == 't'))
                cell_attr(a.name, a.value);
        }
        if (cell.has_f) {
            f_ = cell.f;
            for (size_t k = 0; k < cell.f_tag.count; ++k)
                formula_attr(cell.f_tag.attrs[k].name, cell.f_tag.attrs[k].value);
        }
    }

    Result<void> open(bool empty) {
        const std::string_view local = r_.local();
        // The properties of a run of an inline string.
        if (inline_runs_.in_run && !xml::same_name(local, "t"))
            return apply_run_prop(local, r_, inline_runs_.run);
        Result<void> ok;
        if (local.size() == 1) {
            switch (local[0]) {
                case 'c':
                    ok = begin_cell();
                    if (ok && empty) return complete_cell(v_, i_);
                    ++open_cells_;
                    return ok;
                case 'v':
                    v_.clear();
                    in_v_ = !empty;
                    return {};
                case 'f':
                    f_.clear();
                    long_formula_ = false;
                    in_f_ = !empty;
                    return formula_attrs();
                case 't':
                    in_t_ = !empty && !in_phonetic_;
                    return {};
                case 'r':
                    if (in_is_ && !empty && !in_phonetic_) inline_runs_.begin();
                    return {};
                default:
                    return {};
            }
        }
        if (local == "is") {
            in_is_ = !empty;
            return {};
        }
        // A phonetic guide inside an inline string is a reading, not text.
        if (local == "rPh") {
            in_phonetic_ = !empty;
            return {};
        }
        if (local == "row") return row();
        if (local == "col") return col();
        if (local == "pane") return pane();
        if (local == "tabColor") return tab_color();
        if (local == "mergeCell") return merge();
        if (local == "sheetFormatPr") return sheet_format();
        if (ctx_.holds) note_sheet_element(r_, empty, *ctx_.holds);
        return {};
    }

    Result<void> close(std::string_view local) {
        if (local == "rPh") in_phonetic_ = false;
        if (local == "is") in_is_ = false;
        if (local.size() != 1) {
            if (ctx_.holds) note_sheet_end(*ctx_.holds);
            return {};
        }
        switch (local[0]) {
            case 'c':
                --open_cells_;
                return complete_cell(v_, i_);
            case 'v':
                in_v_ = false;
                break;
            case 'f':
                in_f_ = false;
                break;
            case 't':
                in_t_ = false;
                break;
            case 'r':
                if (inline_runs_.in_run) inline_runs_.end();
                break;
            default:
                break;
        }
        return {};
    }

    // Walks the attributes of the current element in document order, calling
    // fn(name, value) with references resolved for the first of each wanted
    // name. Like reading each wanted attribute on its own, the walk ends once
    // all of them are found: a fault past the last one is never reached, and
    // the values of attributes nobody reads are never resolved.
    template <class F>
    Result<void> each_attr(std::initializer_list<std::string_view> wanted, F&& fn) {
        xml::AttrIter it = r_.attrs();
        xml::Attr a;
        const uint32_t all = (uint32_t{1} << wanted.size()) - 1;
        uint32_t seen = 0;
        while (seen != all) {
            auto more = it.next(a);
            if (!more) return Fail(std::move(more.error()));
            if (!*more) return {};
            uint32_t bit = 1;
            for (const std::string_view w : wanted) {
                if (xml::same_name(w, a.name)) break;
                bit <<= 1;
            }
            if ((bit & all) == 0 || (seen & bit) != 0) continue;
            seen |= bit;
            std::string_view value = a.raw;
            if (std::find_if(value.begin(), value.end(),
                             [](char c) { return c == '&' || c == '\r'; }) != value.end()) {
                scratch_.clear();
                auto ok = xml::unescape_append(value, scratch_);
                if (!ok) return ok;
                value = scratch_;
            }
            fn(a.name, value);
        }
        return {};
    }

    Result<void> begin_cell() {
        reset_cell();
        in_is_ = false;
        if (!inline_runs_.runs.empty() || inline_runs_.in_run) inline_runs_.clear();
        // Each name is one of the three: its one letter tells which.
        return each_attr({"r", "s", "t"}, [&](std::string_view name, std::string_view value) {
            cell_attr(name, value);
        });
    }

    void reset_cell() {
        has_r_ = false;
        coord_ok_ = false;
        style_.reset();
        kind_ = ValueKind::Numeric;
        v_.clear();
        f_.clear();
        long_formula_ = false;
        i_.clear();
        shared_si_.reset();
        shared_formula_ = false;
        array_formula_ = false;
        array_ref_.clear();
    }

    // One of the cell's attributes "r", "s" and "t".
    void cell_attr(std::string_view name, std::string_view value) {
        if (name[0] == 'r') {
            has_r_ = true;
            coord_ok_ = cell_ref(value, coord_);
        } else if (name[0] == 's') {
            style_ = parse_u32(value);
        } else {
            kind_ = kind_of(value);
        }
    }

    Result<void> formula_attrs() {
        return each_attr({"t", "si", "ref"}, [&](std::string_view name, std::string_view value) {
            formula_attr(name, value);
        });
    }

    // One of the formula's attributes "t", "si" and "ref".
    void formula_attr(std::string_view name, std::string_view value) {
        if (name == "t") {
            shared_formula_ = value == "shared";
            array_formula_ = value == "array";
        }
        if (name == "si") shared_si_ = parse_u64(value);
        if (name == "ref") array_ref_ = std::string(value);
    }

    // The rows and columns an array formula's "ref" spans; one cell when it
    // has none that reads as a range.
    std::pair<uint32_t, uint32_t> array_extent() const {
        const std::string_view text = array_ref_;
        const size_t colon = text.find(':');
        const auto a =
            Coord::parse_a1(colon == std::string_view::npos ? text : text.substr(0, colon));
        const auto b =
            Coord::parse_a1(colon == std::string_view::npos ? text : text.substr(colon + 1));
        if (!a || !b) return {1, 1};
        const uint32_t rows = (a->row > b->row ? a->row - b->row : b->row - a->row) + 1;
        const uint32_t cols = (a->col > b->col ? a->col - b->col : b->col - a->col) + 1;
        return {rows, cols};
    }

    // Stores the pending cell, whose value and inline texts are `v` and `i`.
    Result<void> complete_cell(std::string_view v, std::string_view i) {
        // A cell without "r" follows the previous cell of its row; one whose
        // "r" is not a reference inside the grid is dropped.
        std::optional<Coord> at;
        if (coord_ok_) at = coord_;
        if (!has_r_) {
            if (row_ && next_col_ < MAX_COLS) at = Coord{*row_, next_col_};
        }
        coord_ok_ = false;
        has_r_ = false;
        if (!at) return {};
        row_ = at->row;
        next_col_ = at->col + 1;
        // The texts as the events gather them: read by the scanner they
        // may be longer.
        if (v.size() > MAX_GATHERED_TEXT_BYTES) [[unlikely]]
            v = std::string_view(v.data(), MAX_GATHERED_TEXT_BYTES);
        if (i.size() > MAX_GATHERED_TEXT_BYTES) [[unlikely]]
            i = std::string_view(i.data(), MAX_GATHERED_TEXT_BYTES);
        if (long_formula_ || f_.size() > MAX_GATHERED_TEXT_BYTES) [[unlikely]]
            return std::unexpected(long_formula(*at));

        RunList rich_runs;
        CellValue value = kind_ == ValueKind::InlineString ? inline_value(i, rich_runs)
                                                           : plain_value(kind_, v, i, &ctx_);
        if (!inline_runs_.runs.empty() || inline_runs_.in_run) inline_runs_.clear();
        cut_long_text(value);
        xml::decode_ooxml_escapes(f_);
        std::string_view source = f_;
        std::string moved;
        if (shared_formula_ && shared_si_) {
            if (!f_.empty()) {
                shared_.insert_or_assign(*shared_si_, SharedFormula(*at, f_));
            } else if (auto it = shared_.find(*shared_si_); it != shared_.end()) {
                // Every cell of the group stays a formula: where the engine
                // cannot read the master, its references move as text. The
                // cell keeps its cached result until it can be computed.
                // One long formula shared by a million cells would become a
                // million copies: the copies have a budget, like a part's
                // inflated size.
                moved = it->second.moved_to(*at, expanded_);
                if (expanded_ > ctx_.shared_formula_bytes) {
                    return std::unexpected(XlsxError::malformed(
                        "shared formulas expand beyond the size this reader accepts"));
                }
                // One formula made into a copy for each cell of its group.
                ctx_.check_bound();
                source = moved;
            } else if (block_) {
                // The group may begin before the block.
                unsure_ = true;
                return {};
            }
        }
        // A cell without a style index has the file's first cell format, as
        // the programs that write one mean it.
        const uint32_t style = style_.value_or(0);
        const bool styled = style < ctx_.format_count();
        if (styled) look_up_style(style);
        if (styled && value.is_number() && style_shift_) {
            value = CellValue::number(value.number_value() + DAYS_1904);
        }
        // Texts in the shared-string part are written there, not here; a
        // formula moved from its group's first cell is written there too.
        const bool own_text = value.is_text() && kind_ != ValueKind::SharedString;
        const size_t text_bytes = own_text ? value.text_value().size() : 0;
        const uint64_t allowance = cell_allowance(f_.size() + text_bytes);
        if (!source.empty()) {
            if (array_formula_) {
                const auto [rows, cols] = array_extent();
                value = CellValue::array_formula(std::string(source), rows, cols, std::move(value));
            } else {
                value = CellValue::formula(std::string(source), std::move(value));
            }
        }

        RunList runs = std::move(rich_runs);
        if (kind_ == ValueKind::SharedString) {
            if (const auto idx = string_index(v, ctx_.string_count()))
                runs = ctx_.string_runs(*idx);
        }
        // A blank cell is told apart before a cell is made, so a sheet full
        // of styled blanks builds and drops no cells.
        // A blank cell without a style index says no more than a cell the
        // file leaves out, which is not kept either.
        const FormatRef& format = styled ? *style_format_ : default_format_;
        if (value.is_empty() && runs.empty() && (format.is_default() || !style_)) return {};
        keep_cell(*at, allowance);
        if (block_) {
            block_->cells.emplace_back(*at, Cell{std::move(value), format, std::move(runs)});
        } else if (queue_) {
            queue_->add(*at, Cell{std::move(value), format, std::move(runs)});
        } else {
            sheet_.cells.set(*at, Cell{std::move(value), format, std::move(runs)});
        }
        return {};
    }

    [[gnu::cold]] [[gnu::noinline]] static XlsxError long_formula(Coord at) {
        return XlsxError::malformed(
            "the formula of cell " + sheet_model::coord::to_a1(at) + " is longer than the " +
            std::to_string(MAX_GATHERED_TEXT_BYTES) + " bytes this reader accepts");
    }

    // What a row's attributes say.
    struct RowAttrs {
        std::optional<uint32_t> r;
        bool has_r = false, hidden = false, custom_height = false, outlined = false;
        std::optional<float> height;

        // One of the row's attributes "r", "ht", "customHeight" and "hidden".
        void take(std::string_view name, std::string_view value) {
            if (name == "r") {
                has_r = true;
                r = parse_u32(value);
            } else if (name == "ht") {
                height = detail::parse_size(value, detail::MAX_ROW_HEIGHT);
            } else if (name == "hidden") {
                hidden = value == "true" || value == "1";
            } else if (name == "customHeight") {
                custom_height = value == "true" || value == "1";
            } else if (outline_attr(name, value)) {
                outlined = true;
            }
        }
    };

    Result<void> row() {
        RowAttrs attrs;
        auto ok = each_attr(
            {"r", "ht", "customHeight", "hidden", "outlineLevel"},
            [&](std::string_view name, std::string_view value) { attrs.take(name, value); });
        if (!ok) return ok;
        begin_row(attrs);
        return {};
    }

    void begin_row(RowAttrs attrs) {
        next_col_ = 0;
        outlined_ = outlined_ || attrs.outlined;
        if (!attrs.has_r) {
            // A row without "r" is the one after the previous row: a block
            // read ahead cannot tell which that is before its first row
            // that states its number.
            if (!last_known_) {
                unsure_ = true;
                return;
            }
            attrs.r = last_row_ ? *last_row_ + 2 : 1;
        }
        if (!attrs.r || *attrs.r == 0 || *attrs.r > MAX_ROWS) {
            row_.reset();
            return;
        }
        const uint32_t index = *attrs.r - 1;
        row_ = index;
        last_row_ = index;
        last_known_ = true;
        if (attrs.height || attrs.hidden) kept_here();
        if (attrs.height) {
            sheet_.row_heights.set(index, *attrs.height);
            // Without the flag the height is the one the writing program
            // worked out for the row's contents; the grid works it out again.
            if (attrs.custom_height) sheet_.custom_row_heights.insert(index);
        }
        if (attrs.hidden) sheet_.hidden_rows.insert(index);
    }

    Result<void> col() {
        std::optional<uint32_t> min, max;
        std::optional<float> width;
        bool hidden = false;
        auto ok = each_attr({"min", "max", "width", "hidden", "outlineLevel"},
                            [&](std::string_view name, std::string_view value) {
                                if (outline_attr(name, value)) outlined_ = true;
                                if (name == "min") min = parse_u32(value);
                                if (name == "max") max = parse_u32(value);
                                if (name == "width")
                                    width = detail::parse_size(value, detail::MAX_COL_WIDTH);
                                if (name == "hidden") hidden = value == "true" || value == "1";
                            });
        if (!ok) return ok;
        if (!min || !max || *min < 1 || *min > *max || *min > MAX_COLS) return {};
        // A range is wide or narrow as the file states it; columns past XFD
        // then do not exist.
        const bool narrow = *max - *min <= 1024;
        const uint32_t last = std::min(*max, MAX_COLS);
        if (hidden && narrow) hidden_cols_.set(*min - 1, last - 1, true);
        if (width) {
            if (narrow) {
                col_widths_.set(*min - 1, last - 1, *width);
            } else {
                sheet_.default_col_width = *width;
            }
        }
        return {};
    }

    Result<void> pane() {
        std::optional<std::string> state;
        uint32_t x = 0, y = 0;
        auto ok = each_attr({"state", "xSplit", "ySplit"},
                            [&](std::string_view name, std::string_view value) {
                                if (name == "state") state = std::string(value);
                                if (name == "xSplit") x = parse_u32(value).value_or(0);
                                if (name == "ySplit") y = parse_u32(value).value_or(0);
                            });
        if (!ok) return ok;
        if (state == "frozen" || state == "frozenSplit") {
            // At least one row and one column stay scrollable.
            sheet_.frozen_rows = std::min(y, MAX_ROWS - 1);
            sheet_.frozen_cols = std::min(x, MAX_COLS - 1);
        }
        return {};
    }

    Result<void> tab_color() {
        return each_attr({"rgb"}, [&](std::string_view name, std::string_view value) {
            if (name == "rgb") sheet_.tab_color = Rgb::from_hex(value);
        });
    }

    Result<void> merge() {
        std::optional<std::string> ref;
        auto ok = each_attr({"ref"}, [&](std::string_view name, std::string_view value) {
            if (name == "ref") ref = std::string(value);
        });
        if (!ok || !ref) return ok;
        const std::string_view text = *ref;
        const size_t colon = text.find(':');
        const auto a =
            Coord::parse_a1(colon == std::string_view::npos ? text : text.substr(0, colon));
        const auto b =
            Coord::parse_a1(colon == std::string_view::npos ? text : text.substr(colon + 1));
        if (!a || !b || *a == *b) return {};
        keep_merge({Coord{std::min(a->row, b->row), std::min(a->col, b->col)},
                    Coord{std::max(a->row, b->row), std::max(a->col, b->col)}});
        return {};
    }

    // What only the whole part decides: which merged ranges stay, and the
    // lines that tell what the reading changed.
    void finish() {
        col_widths_.for_each([&](uint32_t c, float width) { sheet_.col_widths[c] = width; });
        hidden_cols_.for_each([&](uint32_t c, bool) { sheet_.hidden_cols.insert(c); });
        const size_t dropped = merges_.dropped();
        sheet_.merges = merges_.take();
        // What the reading changed, told with the sheet's name.
        const auto tell = [&](std::string line) {
            detail::tell(ctx_.told, "sheet " + sheet_.name + ": " + std::move(line));
        };
        if (dropped > 0) {
            tell(detail::counted(dropped, "merged range", "merged ranges") +
                 (dropped == 1 ? " dropped that repeats or overlaps"
                               : " dropped that repeat or overlap") +
                 " an earlier one");
        }
        if (outlined_ && ctx_.holds) ctx_.holds->outline = true;
        if (cut_texts_ > 0) {
            tell(detail::counted(cut_texts_, "text", "texts") + " longer than " +
                 std::to_string(sheet_model::value::kMaxTextChars) +
                 " characters cut to that length");
        }
        if (merged_runs_ > 0) {
            tell(detail::counted(merged_runs_, "text", "texts") + " with more than " +
                 std::to_string(sheet_model::richtext::kMaxRuns) +
                 " runs; the runs past the last kept one take its formatting");
        }
    }

    // A text value longer than a cell holds, cut to the limit and counted.
    // Shared strings come cut already.
    void cut_long_text(CellValue& value) {
        using sheet_model::value::kMaxTextChars;
        if (!value.is_text() || value.text_value().size() <= kMaxTextChars) return;
        const std::string_view kept =
            sheet_model::unicode::prefix_chars(value.text_value(), kMaxTextChars);
        if (kept.size() == value.text_value().size()) return;
        value = CellValue::text(std::string(kept));
        ++cut_texts_;
    }

    Result<void> sheet_format() {
        return each_attr({"defaultColWidth", "defaultRowHeight"}, [&](std::string_view name,
                                                                      std::string_view value) {
            if (name == "defaultColWidth") {
                if (const auto w = detail::parse_size(value, detail::MAX_COL_WIDTH))
                    sheet_.default_col_width = *w;
            } else if (name == "defaultRowHeight") {
                if (const auto h = detail::parse_size(value, detail::MAX_ROW_HEIGHT))
                    sheet_.default_row_height = *h;
            }
        });
    }

    // Points style_format_ and style_shift_ at cell format `style` (below
    // the context's count). The context is asked once for each run of cells
    // of one style, as cells mostly come, rather than twice a cell.
    void look_up_style(uint32_t style) {
        if (style == looked_up_style_) return;
        looked_up_style_ = style;
        style_format_ = &ctx_.format(style);
        style_shift_ = ctx_.shift_date(style);
    }

    // An inline string's value. One of runs reads as a shared string of
    // them does, and leaves its runs in `runs`.
    CellValue inline_value(std::string_view i, RunList& runs) {
        if (inline_runs_.runs.size() <= 1) return inline_text(i);
        bool cut = false;
        RichString rich = detail::rich_text(std::string(i), std::move(inline_runs_.runs), cut);
        cut_texts_ += cut ? 1 : 0;
        merged_runs_ += inline_runs_.merged ? 1 : 0;
        if (!rich.runs.empty()) runs = std::move(rich.runs);
        return CellValue::text(std::move(rich.text));
    }

    // The pending cell's inline text. A column of a few labels over a
    // million rows repeats them: equal texts met lately share one text
    // block, as shared strings do, instead of a block a cell. Each hash has
    // two places, the text met last first.
    CellValue inline_text(std::string_view i) {
        std::string text(i);
        xml::decode_ooxml_escapes(text);
        std::vector<CellValue>& recent = recent_texts_ ? *recent_texts_ : own_recent_texts_;
        // Made at the first inline text: most sheets have none.
        if (recent.empty()) recent.resize(RECENT_TEXTS);
        const size_t at = std::hash<std::string>{}(text) % (recent.size() / 2) * 2;
        CellValue& last = recent[at];
        CellValue& before = recent[at + 1];
        if (last.is_text() && last.text_value() == text) return last;
        if (!before.is_text() || before.text_value() != text) {
            before = CellValue::text(std::move(text));
        }
        std::swap(last, before);
        return last;
    }

    // Adds to the allowance of what was read, handed to the part in steps.
    void allow(uint64_t bytes) {
        allowance_ += bytes;
        if (credit_to_ && allowance_ - granted_ >= GRANT_STEP) {
            credit_to_->allow(allowance_ - granted_);
            granted_ = allowance_;
        }
    }

    // A cell stored at `at`. Only a cell after every cell stored before it
    // is surely new and earns its allowance: files write cells in order,
    // and one written elsewhere may rewrite a stored cell, which keeps
    // nothing more.
    void keep_cell(Coord at, uint64_t allowance) {
        kept_here();
        if (!last_new_ || *last_new_ < at) {
            last_new_ = at;
            allow(allowance);
        }
    }

    // A merged range, kept when it overlaps none kept before it: only kept
    // ranges earn their allowance.
    void keep_merge(const sheet_model::MergeRange& range) {
        if (!merges_.keep(range)) return;
        kept_here();
        allow(MERGE_BYTES);
    }

    // The sheet kept something that ends where the reader is.
    void kept_here() {
        kept_end_ = r_.offset();
        kept_any_ = true;
    }

    // Whether a block read ahead begins at `at`, and taking it: false when
    // the reader must read the block itself.
    bool at_block(size_t at);
    Result<bool> take_block(size_t at);

    xml::Reader r_;
    Sheet sheet_;
    const SheetContext& ctx_;
    CellQueue* queue_ = nullptr;                // where cells go instead of into sheet_
    ParsedBlock* block_ = nullptr;              // where a block's cells and rows go
    RowBlocks* blocks_ = nullptr;               // blocks read ahead, to take instead of reading
    Archive::PartStream* credit_to_ = nullptr;  // granted the allowance
    uint64_t allowance_ = 0;                    // of the cells and merged ranges read
    uint64_t granted_ = 0;                      // of that, handed to credit_to_
    static constexpr uint64_t GRANT_STEP = uint64_t{1} << 16;
    bool unsure_ = false;     // a block read ahead is not clean
    bool last_known_ = true;  // last_row_ is known (a block's is not, at first)
    bool scan_ = true;        // common rows and cells read by scan()
    size_t open_cells_ = 0;   // cell elements begun by events and not ended
    const FormatRef default_format_;
    // The cell format last looked up, by its index.
    uint32_t looked_up_style_ = UINT32_MAX;
    const FormatRef* style_format_ = nullptr;
    bool style_shift_ = false;
    std::string scratch_;

    // The pending cell.
    bool has_r_ = false;
    Coord coord_{};
    bool coord_ok_ = false;  // coord_ holds the cell's own reference
    std::optional<uint32_t> style_;
    ValueKind kind_ = ValueKind::Numeric;
    std::string v_, f_, i_;
    bool long_formula_ = false;  // f_ was cut as it was gathered
    bool in_v_ = false, in_f_ = false, in_t_ = false, in_phonetic_ = false;
    bool in_is_ = false;            // inside the cell's inline string
    detail::RunsRead inline_runs_;  // the runs of the inline string
    bool shared_formula_ = false;
    std::optional<uint64_t> shared_si_;
    bool array_formula_ = false;
    std::string array_ref_;

    // Positions for cells and rows that do not state their own.
    std::optional<uint32_t> row_;
    std::optional<uint32_t> last_row_;
    uint32_t next_col_ = 0;

    std::unordered_map<uint64_t, SharedFormula> shared_;
    uint64_t expanded_ = 0;  // bytes of formula text made by moving shared formulas
    static constexpr size_t RECENT_TEXTS = 4096;
    // Inline texts met lately, by hash of the text: the reader's own, or
    // those its thread keeps from block to block.
    std::vector<CellValue> own_recent_texts_;
    std::vector<CellValue>* recent_texts_ = nullptr;

    KeptMerges merges_;
    // What the sheet keeps, for the bounds on what a part may hold: the
    // newest cell, and where the last kept thing ended in the part.
    std::optional<Coord> last_new_;
    uint64_t kept_end_ = 0;
    bool kept_any_ = false;
    size_t cut_texts_ = 0;
    size_t merged_runs_ = 0;  // inline strings whose runs past kMaxRuns were merged
    bool outlined_ = false;   // a row or column in an outline group
    // The widths and hidden marks of the columns, put into the sheet at
    // the end of the part.
    ColumnRanges<float> col_widths_;
    ColumnRanges<bool> hidden_cols_;
};

// Bytes a part's stream is asked for at least, however small the pieces.
constexpr uint64_t MIN_INFLATE = uint64_t{1} << 16;

// The first row start tag in `text`, or npos.
size_t find_row_start(std::string_view text) {
    for (size_t at = text.find("<row"); at != std::string_view::npos;
         at = text.find("<row", at + 1)) {
        if (tag_at(text, at, "row")) return at;
    }
    return std::string_view::npos;
}

// Inflates a large part on a thread of its own while the worksheet reader
// works through the pieces before, and has a few more threads read blocks
// of rows ahead of the reader: a block runs from the first row start tag
// in one piece to the first in a later piece. Where the reader arrives at
// a block's start between rows and the block is clean, it takes what the
// block's thread made and skips the block's text; elsewhere (the start
// lies inside a comment, a row depends on the rows before, a shape the
// scanner leaves to the events) it reads the text itself, so that the
// sheet and its first failure are those of a read from start to end. The
// read then costs about what the slowest of inflating, taking blocks and
// storing cells costs. The inflating thread runs a bounded number of
// pieces ahead of the reader, so that memory stays that of a few pieces
// and blocks a thread. Where no thread can be started the part is
// inflated on the reading thread, and no block is read ahead.
class RowBlocks final : public xml::Source {
  public:
    // `head` is the start of the part, already read from the stream; the
    // blocks' cells are read into batches `cells` keeps to reuse.
    RowBlocks(Archive::PartStream& stream, std::string head, const SheetContext& context,
              CellQueue& cells)
        : stream_(stream), context_(context), cells_(cells), head_(std::move(head)) {
        // The reader, the inflating thread and the thread storing the cells
        // are at work too.
        const size_t cores = std::thread::hardware_concurrency();
        const size_t helpers = std::min(cores > 2 ? cores - 2 : 0, context.read_ahead_threads);
        // A thread that cannot be started, for want of threads or of
        // memory, leaves its work to the reader.
        try {
            for (size_t k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error&) {
            // Fewer helpers read blocks ahead.
        } catch (const std::bad_alloc&) {
        }
        helping_ = !helpers_.empty();
        try {
            inflater_ = std::thread([this] { inflate(); });
        } catch (const std::system_error&) {
            // Read in place below.
        } catch (const std::bad_alloc&) {
        }
    }
    RowBlocks(const RowBlocks&) = delete;
    RowBlocks& operator=(const RowBlocks&) = delete;
    ~RowBlocks() override {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        inflate_wait_.notify_all();
        work_wait_.notify_all();
        if (inflater_.joinable()) inflater_.join();
        for (auto& t : helpers_) t.join();
    }

    Result<bool> more(std::string& out, size_t want) override {
        // The reader asks for more when it has read all it was handed but
        // an unfinished element or text.
        if (auto ok = within_gap(); !ok) return std::unexpected(std::move(ok.error()));
        const size_t before = out.size();
        if (!inflater_.joinable()) {
            if (!head_.empty()) {
                out.append(head_);
                head_ = std::string();
                delivered_ = out.size() - before;
                if (out.size() - before >= want) return true;
            }
            const size_t held = out.size();
            auto got = stream_.more(out, want);
            if (!got) return got;
            delivered_ += out.size() - held;
            if (!*got) return out.size() > before;
            return got;
        }
        // Blocks starting before what the reader holds can no longer be
        // taken: the reader is past them, or inside an event there.
        forget_before(delivered_);
        // An event longer than a piece asks for as much as it already
        // holds: pieces are joined until that much has come.
        do {
            if (failure_) return std::unexpected(*failure_);
            if (!current_) {
                if (ended_) return out.size() > before;
                auto got = next_piece();
                if (!got) return std::unexpected(std::move(got.error()));
                if (!*got) continue;
            }
            out.append(current_->text, current_pos_);
            delivered_ = current_->start + current_->text.size();
            current_.reset();
        } while (out.size() - before < want);
        return true;
    }

    // The reader's side: where the last thing its sheet kept ends in the
    // part, watched by more() from now on; null when no reader watches.
    void watch_kept(const uint64_t* kept_end) { kept_end_ = kept_end; }

    // Reads the rest of the part, for a fault of the entry further on.
    Result<void> drain() {
        // Only faults of the entry itself are looked for.
        kept_end_ = nullptr;
        std::string scratch;
        while (true) {
            scratch.clear();
            auto more = this->more(scratch, context_.piece_bytes);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
        }
    }

    // The reader's side: whether a block read ahead starts at `at`. Asked
    // at every row the reader comes to, in order.
    bool starts_block(size_t at) {
        while (!rows_.empty() && rows_.front() < at) rows_.pop_front();
        return !rows_.empty() && rows_.front() == at;
    }

    // The reader's side: the block that starts at `at`, waited for where a
    // helper reads it, read here where none has begun; nothing where the
    // block's end is not known.
    std::optional<ParsedBlock> take(size_t at) {
        std::unique_lock lock(mutex_);
        drop_slots_before(at);
        const auto it = slots_.find(at);
        if (it == slots_.end()) return std::nullopt;
        if (it->second.state == Slot::Queued) {
            std::erase(queued_, at);
            Job job = std::move(it->second.job);
            slots_.erase(it);
            lock.unlock();
            return parse(job, reader_text_, reader_recent_texts_);
        }
        block_done_.wait(lock, [&] { return it->second.state == Slot::Done; });
        ParsedBlock block = std::move(it->second.result);
        slots_.erase(it);
        return block;
    }

    // The reader's side: drops the text up to `end`, past all the reader
    // was handed, which the reader took as a block.
    void skip_to(size_t end) {
        while (delivered_ < end) {
            if (!current_) {
                auto got = next_piece();
                // The block's text was all inflated, whole and sound.
                if (!got || !*got) return;
            }
            const size_t piece_end = current_->start + current_->text.size();
            if (piece_end <= end) {
                delivered_ = piece_end;
                current_.reset();
            } else {
                current_pos_ = end - current_->start;
                delivered_ = end;
            }
        }
    }

  private:
    // Beyond the part's fixed bound, the text the reader was handed and read
    // may run only so far past the last thing the sheet kept.
    Result<void> within_gap() const {
        if (!kept_end_ || delivered_ <= stream_.fixed_bound()) return {};
        if (delivered_ - std::min<uint64_t>(*kept_end_, delivered_) <= context_.kept_gap_bytes)
            return {};
        return std::unexpected(stream_.too_big());
    }

    // Pieces inflated ahead of the reader at most: a few for each helper.
    [[nodiscard]] size_t lead() const { return 4 + 2 * helpers_.size(); }

    struct Piece {
        size_t start = 0;  // offset in the part
        std::string text;
        std::optional<size_t> row;  // offset of its first row start tag
    };
    using PieceRef = std::shared_ptr<const Piece>;
    // A piece handed over, with the outcome of inflating it.
    struct Inflated {
        Result<bool> got;
        PieceRef piece;
    };
    struct Job {
        size_t start = 0, end = 0;
        std::vector<PieceRef> pieces;  // those the block's text lies in
    };
    struct Slot {
        enum State : uint8_t { Queued, Running, Done } state = Queued;
        Job job;
        ParsedBlock result;
    };

    // The inflating thread. Memory it cannot have ends its work, and the
    // reader's read with a failure to allocate once it has taken the pieces
    // handed over before.
    void inflate() {
        const sheet_model::memory::Bound::Joined joined;
        try {
            inflate_pieces();
        } catch (const std::bad_alloc&) {
            {
                const std::lock_guard lock(mutex_);
                out_of_memory_ = true;
            }
            piece_ready_.notify_all();
        }
    }

    void inflate_pieces() {
        size_t offset = 0;
        std::optional<size_t> open;  // start of the block not yet cut
        std::vector<PieceRef> span;  // pieces of that block so far
        bool first = true;
        while (true) {
            auto piece = std::make_shared<Piece>();
            Result<bool> got = true;
            if (first && !head_.empty()) {
                piece->text = std::move(head_);
                head_ = std::string();
            } else {
                {
                    std::unique_lock lock(mutex_);
                    inflate_wait_.wait(lock, [&] { return ahead_ < lead() || stop_; });
                    if (stop_) return;
                }
                // The stream is asked for no less than a usual piece at a
                // time; smaller pieces are cut from what it gave.
                if (pending_.empty()) {
                    got = stream_.more(pending_,
                                       std::max<uint64_t>(context_.piece_bytes, MIN_INFLATE));
                }
                if (got) {
                    const size_t take = std::min<size_t>(pending_.size(), context_.piece_bytes);
                    if (take == pending_.size()) {
                        piece->text = std::move(pending_);
                        pending_ = std::string();
                    } else {
                        piece->text.assign(pending_, 0, take);
                        pending_.erase(0, take);
                    }
                }
            }
            first = false;
            piece->start = offset;
            offset += piece->text.size();
            const bool last = !got || !*got;
            std::optional<Job> job;
            if (!last && helping_) {
                if (const size_t at = find_row_start(piece->text); at != std::string_view::npos)
                    piece->row = piece->start + at;
                // A block longer than a row of the grid holds is left to the
                // reader, which reads it as it inflates rather than whole.
                const auto too_long = [&](size_t end) {
                    return end - *open > context_.row_block_bytes;
                };
                if (piece->row) {
                    if (open && !too_long(*piece->row)) {
                        span.push_back(piece);
                        job = Job{*open, *piece->row, std::move(span)};
                    }
                    span = {piece};
                    open = piece->row;
                } else if (open) {
                    if (too_long(piece->start + piece->text.size())) {
                        open.reset();
                        span.clear();
                    } else {
                        span.push_back(piece);
                    }
                }
            }
            {
                const std::lock_guard lock(mutex_);
                ready_.push_back({std::move(got), std::move(piece)});
                ++ahead_;
                if (job) {
                    const size_t start = job->start;
                    slots_.emplace(start, Slot{Slot::Queued, std::move(*job), {}});
                    queued_.push_back(start);
                }
            }
            piece_ready_.notify_all();
            if (job) work_wait_.notify_one();
            if (last) return;
        }
    }

    // A helper: reads the blocks queued, in order.
    void help() {
        const sheet_model::memory::Bound::Joined joined;
        // One block's text at a time, in room that is kept from block to
        // block rather than taken and given back each time, and the inline
        // texts met lately, which the blocks' cells share.
        std::string text;
        std::vector<CellValue> recent_texts;
        std::unique_lock lock(mutex_);
        while (true) {
            work_wait_.wait(lock, [&] { return stop_ || !queued_.empty(); });
            if (stop_) return;
            const size_t start = queued_.front();
            queued_.pop_front();
            const auto it = slots_.find(start);
            it->second.state = Slot::Running;
            const Job job = std::move(it->second.job);
            lock.unlock();
            ParsedBlock block = parse(job, text, recent_texts);
            lock.lock();
            // The reader may have passed the block meanwhile.
            if (const auto found = slots_.find(start); found != slots_.end()) {
                found->second.result = std::move(block);
                found->second.state = Slot::Done;
                block_done_.notify_all();
            }
        }
    }

    // Reads a block, joining its text in `text`; its inline texts share
    // blocks with `recent_texts`.
    ParsedBlock parse(const Job& job, std::string& text,
                      std::vector<CellValue>& recent_texts) const {
        ParsedBlock block;
        block.end = job.end;
        try {
            text.clear();
            text.reserve(job.end - job.start);
            for (const PieceRef& p : job.pieces) {
                const size_t from = std::max(job.start, p->start);
                const size_t to = std::min(job.end, p->start + p->text.size());
                if (from < to) text.append(p->text, from - p->start, to - from);
            }
            // About the bytes files write for a cell.
            block.cells = cells_.spare(text.size() / 24);
            WorksheetReader(text, context_, block, recent_texts).run_block();
        } catch (...) {
            // The reader reads the block itself, and meets what failed here.
            block.clean = false;
            block.cells.clear();
        }
        return block;
    }

    // The next piece as the current one: false at the end of the part.
    Result<bool> next_piece() {
        Inflated next;
        {
            std::unique_lock lock(mutex_);
            piece_ready_.wait(lock, [&] { return !ready_.empty() || out_of_memory_; });
            if (ready_.empty()) throw std::bad_alloc();
            next = std::move(ready_.front());
            ready_.pop_front();
            --ahead_;
        }
        inflate_wait_.notify_all();
        if (!next.got) {
            failure_ = std::move(next.got.error());
            return std::unexpected(*failure_);
        }
        if (!*next.got) {
            ended_ = true;
            return false;
        }
        current_ = std::move(next.piece);
        current_pos_ = 0;
        if (current_->row) rows_.push_back(*current_->row);
        return true;
    }

    void forget_before(size_t at) {
        const std::lock_guard lock(mutex_);
        drop_slots_before(at);
    }
    // With mutex_ held.
    void drop_slots_before(size_t at) {
        while (!slots_.empty() && slots_.begin()->first < at) {
            if (slots_.begin()->second.state == Slot::Queued)
                std::erase(queued_, slots_.begin()->first);
            slots_.erase(slots_.begin());
        }
    }

    Archive::PartStream& stream_;
    const SheetContext& context_;
    CellQueue& cells_;
    std::string head_;     // the inflating thread's, or the reader's without one
    std::string pending_;  // the inflating thread's: inflated, not yet a piece

    std::mutex mutex_;
    std::condition_variable inflate_wait_;  // room for another piece, or stop
    std::condition_variable piece_ready_;
    std::condition_variable work_wait_;  // a block queued, or stop
    std::condition_variable block_done_;
    // Guarded by mutex_: pieces handed over in order, blocks by their start.
    bool stop_ = false;
    bool out_of_memory_ = false;  // the inflating thread could not go on
    std::deque<Inflated> ready_;
    size_t ahead_ = 0;
    std::map<size_t, Slot> slots_;
    std::deque<size_t> queued_;
    bool helping_ = false;  // set before the inflating thread starts

    // The reader's own: the piece being handed over and how much of it was,
    // the part's offset after what was handed over, the row starts of the
    // pieces met, in order, and whether the part has ended or failed.
    PieceRef current_;
    size_t current_pos_ = 0;
    size_t delivered_ = 0;
    std::deque<size_t> rows_;
    // A block's text and the inline texts met lately, for blocks read here.
    std::string reader_text_;
    std::vector<CellValue> reader_recent_texts_;
    bool ended_ = false;
    std::optional<XlsxError> failure_;
    const uint64_t* kept_end_ = nullptr;  // the reader's, while it reads

    // Last, so that they start after the rest exists.
    std::vector<std::thread> helpers_;
    std::thread inflater_;
};

WorksheetReader::WorksheetReader(RowBlocks& blocks, std::string name, const SheetContext& context,
                                 CellQueue& queue)
    : r_(blocks), sheet_(std::move(name)), ctx_(context), queue_(&queue), blocks_(&blocks) {
    bound_events();
}

WorksheetReader& WorksheetReader::bounding(RowBlocks& blocks) {
    blocks.watch_kept(&kept_end_);
    return *this;
}

bool WorksheetReader::at_block(size_t at) {
    return blocks_->starts_block(at);
}

Result<bool> WorksheetReader::take_block(size_t at) {
    std::optional<ParsedBlock> got = blocks_->take(at);
    if (!got || !got->clean) return false;
    ParsedBlock& b = *got;
    // Past the budget the block is read here, to fail where it does.
    if (b.expanded > ctx_.shared_formula_bytes - expanded_) return false;
    // Its cells earn their allowance as new cells only after the reader's;
    // otherwise the reader reads the block and tells which are new.
    if (!b.cells.empty() && last_new_ && !(*last_new_ < b.cells.front().first)) return false;
    queue_->add_batch(std::move(b.cells));
    for (const auto& run : b.heights) sheet_.row_heights.set(run.first, run.last, run.value);
    for (const auto& run : b.custom_heights) sheet_.custom_row_heights.insert(run.first, run.last);
    for (const auto& run : b.hidden) sheet_.hidden_rows.insert(run.first, run.last);
    for (auto& [si, formula] : b.shared) shared_.insert_or_assign(si, std::move(formula));
    expanded_ += b.expanded;
    allow(b.allowance);
    if (b.last_new) last_new_ = b.last_new;
    if (b.kept_end) {
        kept_end_ = at + *b.kept_end;
        kept_any_ = true;
    }
    cut_texts_ += b.cut_texts;
    merged_runs_ += b.merged_runs;
    outlined_ = outlined_ || b.outlined;
    if (b.last_known) last_row_ = b.last_row;
    row_ = b.row;
    next_col_ = b.next_col;
    // On past the block's text, what the reader holds of it and the rest.
    const size_t from = r_.offset();
    const size_t held = r_.unread().size();
    if (b.end - from <= held) {
        r_.skip(b.end - from);
    } else {
        r_.skip_dropped(b.end - from - held);
        blocks_->skip_to(b.end);
    }
    if (r_.unread().empty()) {
        auto ok = r_.fetch();
        if (!ok) return std::unexpected(std::move(ok.error()));
    }
    return true;
}

}  // namespace

Result<Sheet> parse_worksheet(std::string_view text, std::string name,
                              const SheetContext& context) {
    return WorksheetReader(text, std::move(name), context).run();
}

namespace detail {

Result<Sheet> parse_worksheet(std::string_view text, std::string name, const SheetContext& context,
                              bool scan) {
    return WorksheetReader(text, std::move(name), context, scan).run();
}

Result<Sheet> parse_worksheet(xml::Source& source, std::string name, const SheetContext& context,
                              bool scan) {
    return WorksheetReader(source, std::move(name), context, nullptr, scan).run();
}

}  // namespace detail

namespace {

// Reads a part too large to be read in place: inflated, parsed and stored
// on threads of their own (see RowBlocks and CellQueue). `head` is its
// start, already inflated.
Result<Sheet> read_large_part(Archive::PartStream& stream, std::string head, std::string name,
                              const SheetContext& context) {
    // Parsed on a thread of its own while this one stores the cells.
    CellQueue queue;
    RowBlocks source(stream, std::move(head), context, queue);
    Result<Sheet> sheet = std::unexpected(XlsxError{});
    std::exception_ptr parse_failed;
    std::thread parser;
    // A failure to allocate on the parsing thread is handed to this one,
    // which ends the read with it.
    const auto parse = [&](CellQueue* to) {
        // On a thread of its own, bound with the read.
        const sheet_model::memory::Bound::Joined joined;
        try {
            sheet = to ? WorksheetReader(source, std::move(name), context, *to)
                             .crediting(stream)
                             .bounding(source)
                             .run()
                       : WorksheetReader(source, std::move(name), context, nullptr)
                             .crediting(stream)
                             .bounding(source)
                             .run();
            source.watch_kept(nullptr);
            if (to) to->flush();
        } catch (...) {
            source.watch_kept(nullptr);
            parse_failed = std::current_exception();
        }
        if (to) to->close();
    };
    try {
        parser = std::thread(parse, &queue);
    } catch (const std::system_error&) {
        parse(nullptr);
    }
    if (parser.joinable()) {
        sheet_model::CoordMap<Cell> cells;
        try {
            queue.store_all(cells);
        } catch (...) {
            parser.join();
            throw;
        }
        parser.join();
        if (sheet) sheet->cells = std::move(cells);
    }
    if (parse_failed) std::rethrow_exception(parse_failed);
    if (!sheet) {
        // A fault of the entry itself further on is the one to tell.
        if (auto rest = source.drain(); !rest) return std::unexpected(std::move(rest.error()));
    }
    return sheet;
}

}  // namespace

Result<Sheet> read_worksheet(Archive& archive, std::string_view entry, std::string name,
                             const SheetContext& context) {
    // The part is parsed as it inflates: a large sheet's text is never held
    // whole next to the cells made from it.
    auto stream = archive.open_part(entry, true);
    if (!stream) return std::unexpected(std::move(stream.error()));
    if (!*stream)
        return std::unexpected(
            XlsxError::malformed("missing worksheet part " + std::string(entry)));
    // A small part is read whole here and parsed in place: for a sheet of a
    // few cells, starting the threads that inflate, parse and store a large
    // sheet costs more than the read itself (a workbook of 10,000 such
    // sheets would start 20,000 threads).
    std::string head;
    while (head.size() < context.small_part_bytes) {
        auto got = (*stream)->more(head, std::max(context.small_part_bytes, MIN_INFLATE));
        if (!got) return std::unexpected(std::move(got.error()));
        if (!*got) return WorksheetReader(std::string_view(head), std::move(name), context).run();
    }
    Result<Sheet> sheet = read_large_part(**stream, std::move(head), std::move(name), context);
    // The threads that read the part are gone. What they took and gave back
    // meanwhile (the batches, the blocks' texts) is free in their heaps,
    // which the process would keep for good: it goes back to the system now.
    sheet_model::memory::give_back_free_memory();
    return sheet;
}

}  // namespace xlsx_core::read
