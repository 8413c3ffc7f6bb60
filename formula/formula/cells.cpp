// The stored cells as recalculation reads them: rows of slots built from the
// workbook once, single cells found by row and column, ranges walked over
// the cells they hold only, and the totals of a range carried on from a
// range with the same start taken earlier in the pass.
#include <algorithm>
#include <cmath>

#include "formula/formula/engine.hpp"
#include "sheet-model/work_pool.hpp"

namespace formula::detail {

namespace {

constexpr uint32_t kNoRow = UINT32_MAX;

}  // namespace

// ---- rows of slots ----

Slot SheetCells::constant_slot(uint32_t col, const sheet_model::value::CellValue& v) {
    if (v.is_number() && std::isfinite(v.number_value()))
        return Slot{col, Slot::kNumber, v.number_value()};
    constants_.push_back(to_eval(v));
    return Slot{col, Slot::kConstant | static_cast<uint32_t>(constants_.size() - 1), 0};
}

void SheetCells::clear() {
    row_ids_.clear();
    row_begin_.clear();
    slots_.clear();
    dense_.clear();
    constants_.clear();
}

void SheetCells::reserve(size_t cells, size_t rows, std::vector<std::span<std::byte>>* fresh) {
    reserve_room(slots_, cells, fresh);
    reserve_room(row_ids_, rows, fresh);
    reserve_room(row_begin_, rows + 1, fresh);
}

void SheetCells::append(uint32_t row, Slot s) {
    if (row_ids_.empty() || row_ids_.back() != row) {
        row_ids_.push_back(row);
        row_begin_.push_back(static_cast<uint32_t>(slots_.size()));
    }
    slots_.push_back(s);
}

// A direct row index when it costs no more than a few words per row that
// holds cells; otherwise rows are found by binary search.
void SheetCells::finish() {
    row_begin_.push_back(static_cast<uint32_t>(slots_.size()));
    dense_.clear();
    if (!row_ids_.empty() && row_ids_.back() < 4 * row_ids_.size() + 1024) {
        dense_.assign(size_t{row_ids_.back()} + 1, kNoRow);
        for (uint32_t i = 0; i < row_ids_.size(); ++i) dense_[row_ids_[i]] = i;
    }
}

void SheetCells::apply(const std::vector<std::pair<Coord, std::optional<Slot>>>& changes) {
    // Values changed in place need no new arrays.
    const bool in_place = std::all_of(changes.begin(), changes.end(),
                                      [&](const auto& ch) { return ch.second && find(ch.first); });
    if (in_place) {
        for (const auto& [c, slot] : changes) *find(c) = *slot;
        return;
    }
    std::vector<uint32_t> old_ids = std::move(row_ids_);
    std::vector<uint32_t> old_begin = std::move(row_begin_);
    std::vector<Slot> old_slots = std::move(slots_);
    row_ids_.clear();
    row_begin_.clear();
    slots_.clear();
    slots_.reserve(old_slots.size() + changes.size());
    size_t r = 0;  // old row
    size_t k = 0;  // old slot
    auto ch = changes.begin();
    const auto old_row = [&](size_t slot) {
        while (old_begin[r + 1] <= slot) ++r;
        return old_ids[r];
    };
    while (k < old_slots.size() || ch != changes.end()) {
        const std::optional<Coord> here =
            k < old_slots.size() ? std::optional<Coord>(Coord{old_row(k), old_slots[k].col})
                                 : std::nullopt;
        if (ch != changes.end() && (!here || !(*here < ch->first))) {
            if (here && *here == ch->first) ++k;  // replaced or removed
            if (ch->second) append(ch->first.row, *ch->second);
            ++ch;
            continue;
        }
        append(here->row, old_slots[k++]);
    }
    finish();
}

uint32_t SheetCells::row_index(uint32_t row) const {
    if (!dense_.empty() || row_ids_.empty()) return row < dense_.size() ? dense_[row] : kNoRow;
    const auto it = std::lower_bound(row_ids_.begin(), row_ids_.end(), row);
    return it != row_ids_.end() && *it == row ? static_cast<uint32_t>(it - row_ids_.begin())
                                              : kNoRow;
}

size_t SheetCells::first_row_from(uint32_t row) const {
    // With the direct index a row holding cells is found at once; a few rows
    // without are stepped over before searching.
    if (!dense_.empty()) {
        for (uint32_t r = row, steps = 0; r < dense_.size() && steps < 8; ++r, ++steps) {
            if (dense_[r] != kNoRow) return dense_[r];
        }
        if (row >= dense_.size()) return row_ids_.size();
    }
    return static_cast<size_t>(std::lower_bound(row_ids_.begin(), row_ids_.end(), row) -
                               row_ids_.begin());
}

const Slot* SheetCells::first_at(size_t i, uint32_t col) const {
    const Slot* p = slots_.data() + row_begin_[i];
    const Slot* const e = slots_.data() + row_begin_[i + 1];
    // Ranges mostly start at a row's first column or at one not far from it.
    if (p == e || p->col >= col) return p;
    if (e - p <= 16) {
        while (p != e && p->col < col) ++p;
        return p;
    }
    return std::lower_bound(p, e, col, [](const Slot& s, uint32_t c) { return s.col < c; });
}

const Slot* SheetCells::find(Coord c) const {
    const uint32_t i = row_index(c.row);
    if (i == kNoRow) return nullptr;
    const Slot* p = first_at(i, c.col);
    return p != slots_.data() + row_begin_[i + 1] && p->col == c.col ? p : nullptr;
}

// ---- building ----

namespace {

// Below this many formulas the arrays are filled as they come.
constexpr size_t kParallelMapping = size_t{1} << 16;

// Writes a byte of every page of each room on the work pool, before the
// rooms are filled on one thread: mapping fresh pages, not writing them,
// is most of what filling them costs, and several threads map them sooner.
void map_in_parallel(const std::vector<std::span<std::byte>>& rooms) {
    constexpr size_t kPage = 4096;
    constexpr size_t kPart = size_t{2} << 20;
    std::vector<std::span<std::byte>> parts;
    for (const auto room : rooms) {
        for (size_t at = 0; at < room.size(); at += kPart)
            parts.push_back(room.subspan(at, std::min(kPart, room.size() - at)));
    }
    sheet_model::WorkPool::shared().run(parts.size(), [&](size_t p) {
        for (size_t at = 0; at < parts[p].size(); at += kPage) parts[p][at] = std::byte{0};
    });
}

// Working storage of a finished recalculation, kept for the next one on the
// same thread: filling memory the process already holds is much cheaper
// than having fresh pages mapped in. Only storage for up to this many
// formulas is kept.
constexpr size_t kMaxSpareFormulas = size_t{1} << 21;

struct Spare {
    std::vector<SheetCells> sheets;
    std::vector<Formula> formulas;
    std::vector<Value> results;
    std::vector<uint32_t> order;
};

Spare& spare() {
    thread_local Spare kept;
    return kept;
}

}  // namespace

Engine::Engine(const sheet_model::Workbook& wb, const eval::UserFns& h) : workbook(&wb), host(&h) {
    Spare& kept = spare();
    sheets = std::move(kept.sheets);
    formulas = std::move(kept.formulas);
    results = std::move(kept.results);
    order = std::move(kept.order);
    build();
}

Engine::~Engine() {
    if (formulas.capacity() > kMaxSpareFormulas) return;
    Spare& kept = spare();
    if (formulas.capacity() <= kept.formulas.capacity()) return;
    formulas.clear();
    results.clear();
    kept.sheets = std::move(sheets);
    kept.formulas = std::move(formulas);
    kept.results = std::move(results);
    kept.order = std::move(order);
}

void Engine::build() {
    const auto& wb = *workbook;
    sheets.resize(wb.sheets.size());
    for (SheetCells& cells : sheets) cells.clear();
    formulas.clear();
    results.clear();
    order.clear();
    sheet_names_.clear();
    sheet_index_.clear();
    size_t count = 0;
    for (const auto& sheet : wb.sheets) {
        for (const auto& entry : sheet.cells) count += entry.second.value.is_formula();
    }
    // Filled once in a row; fresh, their pages are most of the cost.
    std::vector<std::span<std::byte>> fresh;
    auto* const map_first = count >= kParallelMapping ? &fresh : nullptr;
    reserve_room(formulas, count, map_first);
    reserve_room(results, count, map_first);
    reserve_room(order, count, map_first);
    std::vector<PendingCompile> pending;
    reserve_room(pending, count, map_first);
    cells_built = count > 0;
    for (uint32_t s = 0; s < wb.sheets.size() && cells_built; ++s) {
        const auto& stored = wb.sheets[s].cells;
        if (const auto last = stored.back()) {
            sheets[s].reserve(stored.size(), std::min<size_t>(stored.size(), last->first.row + 1),
                              map_first);
        }
    }
    map_in_parallel(fresh);
    for (uint32_t s = 0; s < wb.sheets.size(); ++s) {
        sheet_names_.push_back(sheet_model::unicode::ascii_lower(wb.sheets[s].name));
        if (!cells_built) {
            sheets[s].finish();
            continue;
        }
        for (const auto& [c, cell] : wb.sheets[s].cells) {
            if (cell.value.is_empty()) continue;  // a formatted blank reads as no cell
            if (!cell.value.is_formula()) {
                sheets[s].append(c.row, sheets[s].constant_slot(c.col, cell.value));
                continue;
            }
            const auto id = static_cast<uint32_t>(formulas.size());
            formulas.emplace_back().key = CellKey{s, c};
            results.emplace_back();
            pending.push_back(PendingCompile{id, &cell.value.formula_source()});
            order.push_back(id);
            sheets[s].append(c.row, Slot{c.col, id, 0});
        }
        sheets[s].finish();
    }
    compile_all(pending);
    // Sheet names are compared one by one up to this many sheets.
    constexpr size_t kMaxScannedSheets = 16;
    if (sheet_names_.size() > kMaxScannedSheets) {
        for (uint32_t s = 0; s < sheet_names_.size(); ++s)
            sheet_index_.try_emplace(sheet_names_[s], s);
    }
}

Slot Engine::slot_for(uint32_t sheet, Coord at, const sheet_model::value::CellValue& v) {
    if (!v.is_formula()) return sheets[sheet].constant_slot(at.col, v);
    const auto id = static_cast<uint32_t>(formulas.size());
    Formula& f = formulas.emplace_back();
    results.emplace_back();
    f.key = CellKey{sheet, at};
    f.compiled = &compile_cached(v.formula_source(), at);
    return Slot{at.col, id, 0};
}

// ---- reading ----

std::optional<uint32_t> Engine::Reader::resolve(const std::optional<std::string>& sheet) const {
    if (!sheet) return sheet_;
    return e_.sheet_index(*sheet);
}

Value Engine::Reader::value_of(uint32_t sheet, const Slot& slot) {
    if (slot.is_number()) return Value::num(slot.number);
    if (slot.is_formula()) return e_.compute_formula(slot.what);
    return e_.sheets[sheet].constant(slot);
}

bool Engine::Reader::is_subtotal(const Slot& slot) const {
    return slot.is_formula() && e_.formulas[slot.what].parsed().calls_subtotal;
}

Value Engine::Reader::get(const std::optional<std::string>& sheet, uint32_t row, uint32_t col) {
    if (e_.unwinding_) return {};
    const auto index = resolve(sheet);
    if (!index) return Value::err("#REF!");
    return e_.compute(CellKey{*index, Coord{row, col}});
}

bool Engine::Reader::sheet_exists(const std::optional<std::string>& sheet) {
    return resolve(sheet).has_value();
}

void Engine::Reader::walk(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                          const std::function<bool(uint32_t, uint32_t, const Value&)>& visit,
                          const std::function<bool(uint32_t)>& take_row, bool skip_subtotals) {
    if (e_.unwinding_) return;
    const auto index = resolve(sheet);
    if (!index) {
        // Every cell of a missing sheet reads "#REF!"; a range too large to
        // list shows it once, which every reader treats alike.
        const uint64_t cells = (uint64_t{hi.row} - lo.row + 1) * (uint64_t{hi.col} - lo.col + 1);
        if (cells > eval::MAX_HOST_RANGE_CELLS) hi = lo;
        eval::CellReader::walk(sheet, lo, hi, visit, take_row, skip_subtotals);
        return;
    }
    e_.sheets[*index].each(lo, hi, take_row ? &take_row : nullptr,
                           [&](uint32_t row, const Slot& slot) {
                               if (skip_subtotals && is_subtotal(slot)) return true;
                               const Value v = value_of(*index, slot);
                               return !e_.unwinding_ && visit(row, slot.col, v);
                           });
}

std::optional<Value> Engine::Reader::walk_numbers(const std::optional<std::string>& sheet, Coord lo,
                                                  Coord hi, std::vector<double>& out) {
    if (e_.unwinding_) return std::nullopt;
    const auto index = resolve(sheet);
    if (!index) return eval::CellReader::walk_numbers(sheet, lo, hi, out);
    std::optional<Value> error;
    e_.sheets[*index].each(lo, hi, nullptr, [&](uint32_t, const Slot& slot) {
        if (slot.is_number()) {
            out.push_back(slot.number);
            return true;
        }
        const Value v = value_of(*index, slot);
        if (e_.unwinding_) return false;
        return take_number(v, out, error);
    });
    return error;
}

// A range with the same sheet, first corner and last column as one whose
// totals were taken earlier in this pass, and reaching at least as far down,
// carries those totals on over its further rows: the same numbers in the
// same order give the same bits. Totals that read a cell in progress are not
// kept, since that cell reads its value, not "#CIRC!", once it is done.
std::optional<Value> Engine::Reader::total(const std::optional<std::string>& sheet, Coord lo,
                                           Coord hi, eval::Totals& totals, bool errors_end) {
    if (e_.unwinding_) return std::nullopt;
    const auto index = resolve(sheet);
    if (!index) return eval::CellReader::total(sheet, lo, hi, totals, errors_end);
    // Ranges of one row are many and never carried on.
    const bool kept = hi.row > lo.row;
    TotalsEntry* entry = nullptr;
    uint32_t from = lo.row;
    eval::Totals t = totals;
    if (kept) {
        // Elements of the map never move, so the entry stays where it is
        // while the walk below computes cells that keep totals of their own.
        entry = &e_.totals_of(TotalsKey{*index, lo, hi.col, errors_end});
        if (entry->taken && entry->row <= hi.row) {
            t = entry->totals;
            from = entry->row + 1;
            if (entry->row == hi.row) {
                totals = t;
                return std::nullopt;
            }
        }
    }
    const uint64_t circ_before = e_.circ_reads;
    std::optional<Value> error;
    e_.sheets[*index].each(Coord{from, lo.col}, hi, nullptr, [&](uint32_t, const Slot& slot) {
        if (slot.is_number()) {
            t.take(slot.number);
            return true;
        }
        const Value v = value_of(*index, slot);
        if (e_.unwinding_) return false;
        if (v.is_num()) t.take(v.number());
        if (!v.is_err() || !errors_end) return true;
        error = v;
        return false;
    });
    totals = t;
    if (error || e_.unwinding_ || e_.circ_reads != circ_before) return error;
    if (entry) *entry = TotalsEntry{hi.row, t, true};
    return std::nullopt;
}

TotalsEntry& Engine::totals_of(const TotalsKey& key) {
    if (!last_totals_ || !(last_totals_key_ == key)) {
        last_totals_ = &totals_[key];
        last_totals_key_ = key;
    }
    return *last_totals_;
}

bool Engine::Reader::holds_subtotal(const std::optional<std::string>& sheet, uint32_t row,
                                    uint32_t col) {
    const auto index = resolve(sheet);
    if (!index) return false;
    const Slot* slot = e_.sheets[*index].find(Coord{row, col});
    return slot && is_subtotal(*slot);
}

}  // namespace formula::detail
