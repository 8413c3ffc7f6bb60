/*
 * Reads and edits the cells of a sheet, names table columns, and keeps a workbook's sheets, active
 * index and defined names in step. Single writes end in the sheet's cell map, where a cell that
 * has become blank is erased rather than stored. Bulk format changes go through a helper that
 * first walks the stored cells, then finishes what could not be done during the walk. Sheets are
 * known by position, so each move, insertion or removal also renumbers the active index and the
 * names that refer to them.
 */
#include "sheet-model/sheet_model.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "sheet-model/numfmt.hpp"
#include "sheet-model/richtext.hpp"
#include "sheet-model/unicode.hpp"

namespace sheet_model {

// ---- cells ----

namespace {

// The number a cell shows through its format, if any.
std::optional<double> shown_number(const CellValue& v) {
    if (v.is_number()) return v.number_value();
    // A formula counts by its last result; one whose result is not a number is shown by its plain
    // display string instead.
    if (v.is_formula() && v.last_result().is_number()) return v.last_result().number_value();
    return std::nullopt;
}

}  // namespace

// Only a number under a format other than general goes through the number format, which may also
// give a colour. Everything else comes back as plain text without one.
std::pair<std::string, std::optional<Rgb>> Cell::display_formatted() const {
    const auto x = shown_number(value);
    if (x && !format->number_format.is_general()) {
        return numfmt::format_value(format->number_format.code(), *x);
    }
    return {value.display_string(), std::nullopt};
}

std::string Cell::display_string() const {
    return display_formatted().first;
}

// Rows 2 to 10 with a header and a totals row give 3 to 9. A one-row table at row 0 with a header
// gives first 1 and last 0, hence nothing. The 64-bit sums keep the added header row from wrapping
// and let the totals row take last down to -1.
std::optional<std::pair<uint32_t, uint32_t>> Table::data_rows() const {
    const uint64_t first = uint64_t{start.row} + (header_row ? 1 : 0);
    const int64_t last = int64_t{end.row} - (totals_row ? 1 : 0);
    if (last < 0 || static_cast<int64_t>(first) > last) return std::nullopt;
    return std::pair{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
}

std::string Sheet::header_text(const Table& table, uint32_t offset) const {
    // Widened before adding, so that a huge offset fails the test instead of wrapping round to a
    // column inside the grid.
    if (!table.header_row || uint64_t{table.start.col} + offset > coord::MAX_COLS - 1) return {};
    const Cell* header = cell({table.start.row, table.start.col + offset});
    return header ? header->value.display_string() : std::string();
}

// A kept name holds only while the header cell still shows the text recorded beside it; once the
// header is edited, the result is null and the name is worked out anew. The pointer leads into the
// table's own column_names, so it lasts no longer than that entry.
const std::string* Sheet::kept_column_name(const Table& table, uint32_t offset) const {
    if (offset >= table.column_names.size()) return nullptr;
    const Table::KeptName& kept = table.column_names[offset];
    if (kept.name.empty() || header_text(table, offset) != kept.header) return nullptr;
    return &kept.name;
}

// Each column takes its kept name, else its trimmed header text, else "Column" and its one-based
// position. Repeats, compared without ASCII case, get a number: headers "Qty", "qty", "Qty" become
// "Qty", "qty 2", "Qty 3".
std::vector<std::string> Sheet::table_column_names(const Table& table) const {
    // Both end columns count, so 2 to 4 is a width of 3. The end must not lie before the start, or
    // the unsigned difference wraps.
    const uint32_t width = table.end.col - table.start.col + 1;
    std::vector<std::string> names;
    names.reserve(width);
    // The names given so far, letters folded, and per candidate the next
    // suffix to try. A name once taken stays taken, so the search for a
    // candidate resumes where it last stopped: a header row of thousands of
    // equal texts costs linear time, not cubic.
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, size_t> next_suffix;
    for (uint32_t i = 0; i < width; ++i) {
        std::string candidate;
        if (const std::string* kept = kept_column_name(table, i)) {
            candidate = *kept;
        } else if (table.header_row) {
            const Cell* header = cell({table.start.row, table.start.col + i});
            // A header cell that holds no text, such as a number, leaves the candidate empty and
            // so gets the "Column" name, as does text that trims to nothing.
            if (header && header->value.is_text())
                candidate = std::string(unicode::trim(header->value.text_value()));
        }
        if (candidate.empty()) candidate = "Column" + std::to_string(uint64_t{i} + 1);
        std::string key = unicode::ascii_lower(candidate);
        if (taken.contains(key)) {
            // The count starts at 2 on the first repeat only. The map keeps its own copy of key,
            // so n stays valid when key is replaced inside the loop.
            size_t& n = next_suffix.try_emplace(key, 2).first->second;
            for (;; ++n) {
                std::string next = candidate + " " + std::to_string(n);
                std::string next_key = unicode::ascii_lower(next);
                if (!taken.contains(next_key)) {
                    candidate = std::move(next);
                    key = std::move(next_key);
                    ++n;
                    break;
                }
            }
        }
        taken.insert(std::move(key));
        names.push_back(std::move(candidate));
    }
    return names;
}

void Sheet::set(Coord c, Cell cell) {
    if (cell.is_blank()) {
        cells.erase(c);
    } else {
        cells.set(c, std::move(cell));
    }
}

CellValue Sheet::value(Coord c) const {
    const Cell* stored = cells.find(c);
    return stored ? stored->value : CellValue{};
}

CellFormat Sheet::format(Coord c) const {
    const Cell* stored = cells.find(c);
    return stored ? *stored->format : CellFormat{};
}

namespace {

// What set_value stores over `stored`: the value with the stored format and
// no runs, or nothing for a blank cell.
std::optional<Cell> with_value(CellValue v, const Cell* stored) {
    // The format handle is carried over, but the runs are left empty because they described the
    // text being replaced.
    Cell cell{std::move(v), stored ? stored->format : FormatRef{}, {}};
    if (cell.is_blank()) return std::nullopt;
    return cell;
}

}  // namespace

void Sheet::set_value(Coord c, CellValue v) {
    // One search for the stored cell and the store.
    cells.update(c, [&](const Cell* stored) { return with_value(std::move(v), stored); });
}

namespace {

// Writes of set_many and set_values: those that come in key order, as a
// paste's do, are applied as they stand, without being gathered again.
template <class V, class F>
void write_all(CoordMap<Cell>& cells, std::vector<std::pair<Coord, V>> writes, F&& fn) {
    // Only the coordinates are compared. Equal ones still pass as sorted, and the loop below
    // applies them in turn, so the later write to a cell wins there.
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(writes.begin(), writes.end(), by_key)) {
        cells.update_many(std::move(writes), fn);
        return;
    }
    for (auto& [c, v] : writes)
        cells.update(c, [&](const Cell* stored) { return fn(std::move(v), stored); });
}

}  // namespace

void Sheet::set_many(std::vector<std::pair<Coord, Cell>> writes) {
    // The stored cell is ignored: value, format and runs are all replaced, whereas set_values
    // keeps the stored format.
    write_all(cells, std::move(writes), [](Cell&& cell, const Cell*) -> std::optional<Cell> {
        if (cell.is_blank()) return std::nullopt;
        return std::move(cell);
    });
}

void Sheet::set_values(std::vector<std::pair<Coord, CellValue>> writes) {
    write_all(cells, std::move(writes),
              [](CellValue&& v, const Cell* stored) { return with_value(std::move(v), stored); });
}

void Sheet::set_value_rich(Coord c, CellValue v, std::vector<TextRun> runs) {
    const Cell* stored = cells.find(c);
    // The handle is copied out because `stored` points into the cell map, which the set below
    // changes.
    FormatRef f = stored ? stored->format : FormatRef{};
    RunList kept;
    // Runs are kept for text alone. This has to come before the store, which moves away both the
    // value and the format read here.
    if (v.is_text()) kept = richtext::kept_for(std::move(runs), v.text_value(), *f);
    set(c, Cell{std::move(v), std::move(f), std::move(kept)});
}

// Works on a copy of the cell and stores it through set, so a cell left blank by the new format is
// erased.
void Sheet::set_format(Coord c, CellFormat f) {
    const Cell* stored = cells.find(c);
    Cell cell = stored ? *stored : Cell{};
    if (!cell.runs.empty()) {
        auto& runs = cell.runs.edit();
        // Needs the old and the new format side by side, so it must run before the new one is
        // moved into the cell.
        richtext::mirror_format_change(runs, *cell.format, f);
        richtext::simplify(runs, f);
        if (runs.empty()) cell.runs.clear();
    }
    cell.format = std::move(f);
    set(c, std::move(cell));
}

namespace {

// One format change over many cells. Cells that shared a format before
// share the changed one after: results are kept by the old format's
// storage, which is held so that its address cannot be reused meanwhile.
class FormatUpdate {
  public:
    // The function is held by reference and must outlive this object; both callers use it within
    // the call that received it.
    explicit FormatUpdate(const std::function<void(CellFormat&)>& change) : change_(change) {}

    // For the walk over stored cells: whether the cell's block must be
    // written, and the write.
    bool wants(Coord c, const Cell& cell) {
        // Left for write, which does not look the format up again. The walk must therefore write a
        // cell before it asks about the next one.
        pending_ = &of(cell.format);
        // Counts each cell the walk asks about, including those whose format turns out unchanged.
        ++visited_;
        if (pending_->same) return false;
        if (cell.runs.empty()) return true;
        with_runs_.push_back(c);  // the runs follow the font, as set_format does
        return false;
    }
    void write(Coord c, Cell& cell) {
        cell.format = pending_->new_format;
        // Erasing waits for finish, since the walk is still going through the map at this point.
        if (cell.is_blank()) blank_.push_back(c);
    }

    // The cells the walk could not write in place, then the cells that were
    // not stored.
    void finish(Sheet& sheet, std::span<const Coord> absent) {
        for (const Coord c : blank_) sheet.cells.erase(c);
        for (const Coord c : with_runs_) {
            // The walk left these cells untouched, so they still carry their old format and the
            // lookup finds the result already worked out for it.
            sheet.set_format(c, *of(sheet.cell(c)->format).new_format);
        }
        // A cell that is not stored counts as having the default format. If the change leaves that
        // format as it is, there is nothing to store for the absent cells.
        const Changed& fresh = of(FormatRef());
        if (fresh.same) return;
        for (const Coord c : absent) {
            Cell added;
            added.format = fresh.new_format;
            sheet.cells.set(c, std::move(added));
        }
    }

    [[nodiscard]] size_t visited() const { return visited_; }

  private:
    struct Changed {
        FormatRef old_format;
        FormatRef new_format;
        bool same = false;
    };

    // Runs the change once per distinct format storage, not once per cell: a thousand cells
    // sharing one format cost one call. The change should thus depend on nothing but the format it
    // is given.
    const Changed& of(const FormatRef& old_format) {
        // Neighbouring cells mostly share a format: ask the map only on a change.
        const CellFormat* key = &*old_format;
        if (key == last_key_) return *last_;
        auto found = changed_.find(key);
        if (found == changed_.end()) {
            // Changed as a copy, because other cells may share the old format.
            CellFormat f = *old_format;
            change_(f);
            const bool same = f == *old_format;
            found = changed_.emplace(key, Changed{old_format, FormatRef(std::move(f)), same}).first;
        }
        last_key_ = key;
        // Entries of an unordered_map keep their address when it grows, which is what lets last_
        // and pending_ point at them.
        last_ = &found->second;
        return *last_;
    }

    const std::function<void(CellFormat&)>& change_;
    std::unordered_map<const CellFormat*, Changed> changed_;
    const CellFormat* last_key_ = nullptr;
    const Changed* last_ = nullptr;
    const Changed* pending_ = nullptr;
    std::vector<Coord> with_runs_;
    std::vector<Coord> blank_;
    size_t visited_ = 0;
};

}  // namespace

void Sheet::update_formats(std::span<const Coord> at,
                           const std::function<void(CellFormat&)>& change) {
    // Declared outside the block because `at` may come to view it, and the walk reads `at`
    // afterwards.
    std::vector<Coord> sorted;
    if (!std::is_sorted(at.begin(), at.end())) {
        sorted.assign(at.begin(), at.end());
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        at = sorted;
    }
    FormatUpdate update(change);
    std::vector<Coord> absent;
    // Coordinates without a stored cell are only gathered here; finish stores them once the walk
    // is over.
    cells.update_sorted(
        at, [&](Coord c) { absent.push_back(c); },
        [&](Coord c, const Cell& cell) { return update.wants(c, cell); },
        [&](Coord c, Cell& cell) { update.write(c, cell); });
    update.finish(*this, absent);
}

// Reaches stored cells only: empty places in the range get no format, hence the empty list given
// to finish. The result counts the stored cells visited, changed or not.
size_t Sheet::update_formats_in(Coord first, Coord last,
                                const std::function<void(CellFormat&)>& change) {
    FormatUpdate update(change);
    cells.update_in(
        first, last, [&](Coord c, const Cell& cell) { return update.wants(c, cell); },
        [&](Coord c, Cell& cell) { update.write(c, cell); });
    update.finish(*this, {});
    return update.visited();
}

void Sheet::set_formula_cache(Coord c, CellValue result) {
    // One lookup; a cell that is no formula leaves its block shared.
    Cell* stored = cells.find_mut_if(c, [](const Cell& cell) { return cell.value.is_formula(); });
    // Without a formula at this place, the result is dropped.
    if (stored) stored->value.set_last_result(std::move(result));
}

void Sheet::set_note(Coord c, Note n) {
    if (unicode::is_blank(n.text)) {
        notes.erase(c);
    } else {
        notes.set(c, std::move(n));
    }
}

// Where tables overlap, the first in the list wins. The pointer leads into the sheet's tables and
// is good only until they change.
const Table* Sheet::table_at(Coord c) const {
    for (const auto& t : tables) {
        if (t.contains(c)) return &t;
    }
    return nullptr;
}

void Sheet::add_merge(std::pair<Coord, Coord> range) {
    const auto [a, b] = range;
    // A single cell is no merge, and asking for one leaves the existing merges alone.
    if (a == b) return;
    // Drops each merge sharing a cell with the new one, so that merges do not overlap. Rows 0 to
    // 1, columns 0 to 1 meets rows 1 to 2, columns 1 to 3 at row 1, column 1, and goes. The test
    // expects a to be the top left corner and b the bottom right.
    std::erase_if(merges.edit(), [&](const std::pair<Coord, Coord>& m) {
        return m.first.row <= b.row && a.row <= m.second.row && m.first.col <= b.col &&
               a.col <= m.second.col;
    });
    merges.push_back(range);
}

// ---- workbook ----

Workbook::Workbook() : styles(default_styles()) {
    // The active sheet is found by clamping to the last index, which needs at least one sheet to
    // exist.
    sheets.emplace_back("Sheet1");
}

std::map<std::string, style::CellStyle> default_styles() {
    std::map<std::string, style::CellStyle> out;
    for (auto& s : style::builtin_styles()) {
        // Copied before the style is moved, as the name is part of what moves.
        std::string key = s.name;
        out.emplace(std::move(key), std::move(s));
    }
    return out;
}

bool is_valid_name(std::string_view text) {
    // The limit counts bytes, not characters, so accented letters use it up faster.
    if (text.empty() || text.size() > 255) return false;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const char32_t c = unicode::next_code_point(text, pos);
        const bool ok = unicode::is_alphabetic(c) || c == U'_' ||
                        (!first && (unicode::is_numeric(c) || c == U'.'));
        if (!ok) return false;
        first = false;
    }
    // Text that reads as a cell reference is refused: "AB12" is no name, while "Rate_2" is. "2x"
    // has already failed on its leading digit.
    return !Coord::parse_a1(text).has_value();
}

bool Workbook::define_name(std::string_view name, size_t sheet, Coord a, Coord b) {
    if (!is_valid_name(name) || sheet >= sheets.size()) return false;
    const Coord start{std::min(a.row, b.row), std::min(a.col, b.col)};
    const Coord end{std::max(a.row, b.row), std::max(a.col, b.col)};
    // The key is upper case, so defining "rate" after "Rate" replaces it, while the entry keeps
    // the spelling last given.
    names.insert_or_assign(unicode::to_upper(name),
                           NamedRange{std::string(name), sheet, start, end});
    return true;
}

std::vector<size_t> Workbook::visible_sheets() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (!sheets[i].hidden) out.push_back(i);
    }
    return out;
}

// Refuses to hide the last visible sheet. If the active sheet is hidden, the next visible one
// after it takes over, or else the nearest before it; the refusal above ensures that one exists.
bool Workbook::hide_sheet(size_t index) {
    if (index >= sheets.size() || sheets[index].hidden) return false;
    if (visible_sheets().size() <= 1) return false;
    sheets[index].hidden = true;
    if (active_index == index) {
        for (size_t i = index + 1; i < sheets.size(); ++i) {
            if (!sheets[i].hidden) {
                active_index = i;
                return true;
            }
        }
        for (size_t i = index; i-- > 0;) {
            if (!sheets[i].hidden) {
                active_index = i;
                return true;
            }
        }
    }
    return true;
}

// `to` is the place the sheet has afterwards, as it is taken out before being put back.
void Workbook::move_sheet(size_t from, size_t to) {
    if (from == to || from >= sheets.size() || to >= sheets.size()) return;
    const size_t a = std::min(active_index, sheets.size() - 1);
    Sheet moving = std::move(sheets[from]);
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(from));
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
    // The active sheet and every defined name keep the sheet they pointed at.
    const auto follow = [&](size_t i) {
        // Moving 1 to 3 sends index 1 to 3, 2 to 1 and 3 to 2; indices outside that span stay.
        if (i == from) return to;
        if (from < i && i <= to) return i - 1;
        if (to <= i && i < from) return i + 1;
        return i;
    };
    active_index = follow(a);
    for (auto& [key, n] : names) n.sheet = follow(n.sheet);
}

void Workbook::insert_sheet(size_t index, Sheet sheet) {
    // An index past the end appends.
    const size_t pos = std::min(index, sheets.size());
    sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(pos), std::move(sheet));
    // The same sheet stays active: with 2 active, inserting at 2 makes it 3.
    if (active_index >= pos) ++active_index;
    for (auto& [key, n] : names) {
        if (n.sheet >= pos) ++n.sheet;
    }
}

bool Workbook::remove_sheet(size_t index) {
    if (index >= sheets.size() || sheets.size() < 2) return false;
    // A hidden sheet may go even when only one visible sheet is left.
    if (!sheets[index].hidden && visible_sheets().size() < 2) return false;
    const size_t a = std::min(active_index, sheets.size() - 1);
    sheets.erase(sheets.begin() + static_cast<std::ptrdiff_t>(index));
    // Must come before the renumbering: a name on the following sheet would otherwise drop to this
    // index and be erased too.
    std::erase_if(names, [&](const auto& kv) { return kv.second.sheet == index; });
    for (auto& [key, n] : names) {
        if (n.sheet > index) --n.sheet;
    }
    if (a > index) {
        active_index = a - 1;
    } else if (a == index) {
        // The nearest visible sheet, the one that followed first on a tie;
        // one was kept, as the last visible sheet is never removed.
        active_index = std::min(index, sheets.size() - 1);
        // After the erase, index is the sheet that followed. With 2 removed, the order tried is 2,
        // 1, 3, 0; the test d < index keeps the subtraction from wrapping.
        for (size_t d = 0; d < sheets.size(); ++d) {
            if (index + d < sheets.size() && !sheets[index + d].hidden) {
                active_index = index + d;
                break;
            }
            if (d < index && !sheets[index - d - 1].hidden) {
                active_index = index - d - 1;
                break;
            }
        }
    }
    return true;
}

Sheet& Workbook::active() {
    // An active index past the end reads as the last sheet.
    return sheets[std::min(active_index, sheets.size() - 1)];
}
const Sheet& Workbook::active() const {
    return sheets[std::min(active_index, sheets.size() - 1)];
}

// Gives the lowest free number across all sheets, ignoring ASCII case: beside "table1" and
// "Table3" the result is "Table2".
std::string Workbook::unique_table_name() const {
    for (uint64_t n = 1;; ++n) {
        const std::string candidate = "Table" + std::to_string(n);
        bool taken = false;
        for (const auto& sheet : sheets) {
            for (const auto& t : sheet.tables)
                taken = taken || unicode::ascii_iequal(t.name, candidate);
        }
        if (!taken) return candidate;
    }
}

}  // namespace sheet_model
