// Recalculation that follows changes, for a document recalculated after
// every change.
//
// Why recomputing only what changes reach gives the whole recalculation's
// results: the formulas a change reaches (those that read a changed cell,
// those that read those, and so on) are closed under "is read by", so no
// other formula reads one of them. A whole recalculation therefore computes
// them in the same order, from the same values, as computing just them in
// visiting order does, the others being done already with their values from
// last time; cells in progress and "#CIRC!" among them come out the same,
// and so does the order of their calls to user functions. The values of the
// others are the same as last time provided none of them depended on the
// order of computing, which holds when the last pass met no cycle at all:
// otherwise everything is recomputed.
#include <algorithm>
#include <bit>
#include <iterator>

#include "formula/formula/dependents.hpp"
#include "formula/formula/engine.hpp"

namespace formula {

using detail::Engine;
using detail::Formula;
using detail::Slot;
using eval::Value;
using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

namespace {

// Beyond this many changed cells at once, recomputing everything is about
// as cheap as following them.
constexpr size_t kMaxChanges = size_t{1} << 17;
// Finding the formulas a change reaches may look at this many spans per
// formula (and a few more); beyond, recomputing everything is cheaper.
constexpr int64_t kSpansPerFormula = 16;
constexpr int64_t kSpansAtLeast = int64_t{1} << 20;
// Rectangles of formulas added since the index of readers was built wait in
// lists that each lookup reads whole; past this many the index is rebuilt.
constexpr size_t kMaxAddedRectangles = size_t{1} << 14;

// A cell's content as formulas read it: a formatted blank reads as no cell.
const CellValue* content(const sheet_model::Cell* cell) {
    return cell && !cell->value.is_empty() ? &cell->value : nullptr;
}

// Whether formulas may read two contents differently: numbers to the bit,
// formulas by their source (their stored results are never read).
bool differs(const CellValue* a, const CellValue* b) {
    if (!a || !b) return a != b;
    if (a->kind() != b->kind()) return true;
    switch (a->kind()) {
        case CellValue::Kind::Number:
            return std::bit_cast<uint64_t>(a->number_value()) !=
                   std::bit_cast<uint64_t>(b->number_value());
        case CellValue::Kind::Text:
        case CellValue::Kind::Error:
            return a->text_value() != b->text_value();
        case CellValue::Kind::Bool:
            return a->bool_value() != b->bool_value();
        case CellValue::Kind::Formula:
            return a->formula_source() != b->formula_source();
        case CellValue::Kind::Empty:
            return false;
    }
    return true;
}

// What a change of cells cannot reach without being followed cell by cell:
// the sheets and their names, defined names and tables (a host resolves
// names through them), and hidden rows (SUBTOTAL reads them).
bool same_structure(const Workbook& a, const Workbook& b) {
    if (a.sheets.size() != b.sheets.size() || a.names != b.names) return false;
    for (size_t s = 0; s < a.sheets.size(); ++s) {
        const sheet_model::Sheet& x = a.sheets[s];
        const sheet_model::Sheet& y = b.sheets[s];
        if (x.name != y.name || x.tables != y.tables || x.hidden_rows != y.hidden_rows ||
            x.filter_hidden_rows != y.filter_hidden_rows)
            return false;
    }
    return true;
}

bool same_bits(const Value& a, const Value& b) {
    if (a.is_num() && b.is_num())
        return std::bit_cast<uint64_t>(a.number()) == std::bit_cast<uint64_t>(b.number());
    return a.kind() == b.kind() && a == b;
}

}  // namespace

struct Recalculator::State {
    std::unique_ptr<Engine> engine;
    detail::Dependents dependents;
    std::optional<Workbook> last;  // the workbook as of the last call, results stored
    uint64_t generation = 0;
    bool cyclic = false;  // the last pass read a cell in progress
    Report report;

    void whole(Workbook& workbook, const eval::UserFns& host, uint64_t host_generation);
    bool follow(Workbook& workbook, const eval::UserFns& host);
};

Recalculator::Recalculator() : state_(std::make_unique<State>()) {}
Recalculator::~Recalculator() = default;
Recalculator::Recalculator(Recalculator&&) noexcept = default;
Recalculator& Recalculator::operator=(Recalculator&&) noexcept = default;

void Recalculator::forget() {
    state_ = std::make_unique<State>();
}

Recalculator::Report Recalculator::last_report() const {
    return state_->report;
}

void Recalculator::recalculate(Workbook& workbook, const eval::UserFns& host,
                               uint64_t host_generation) {
    State& s = *state_;
    const bool followable = s.engine && host_generation == s.generation && !s.cyclic &&
                            // Ids of formulas no longer in use pile up until a rebuild.
                            s.engine->formulas.size() <= 2 * s.engine->order.size() + 4096 &&
                            same_structure(workbook, *s.last);
    if (!followable || !s.follow(workbook, host)) s.whole(workbook, host, host_generation);
    if (s.dependents.added() > kMaxAddedRectangles) s.dependents.build(*s.engine);
}

void Recalculator::State::whole(Workbook& workbook, const eval::UserFns& host,
                                uint64_t host_generation) {
    last.reset();  // storage it shares with the workbook would be copied on every write
    engine.reset();
    engine = std::make_unique<Engine>(workbook, host);
    engine->compute_all();
    detail::store_all(*engine, workbook);
    dependents.build(*engine);
    cyclic = engine->circ_reads > 0;
    last = workbook;
    generation = host_generation;
    report = Report{true, engine->order.size()};
}

bool Recalculator::State::follow(Workbook& workbook, const eval::UserFns& host) {
    Engine& e = *engine;
    e.workbook = &workbook;
    e.host = &host;

    // The cells that changed since the last call, in coordinate order; and
    // formula cells that did not, in storage no longer shared with the copy
    // (their stored results may not be this engine's, after an undo).
    struct Change {
        uint32_t sheet;
        Coord at;
        const CellValue* now;  // null: no cell now
    };
    std::vector<Change> changes;
    std::vector<CellKey> unchanged;
    for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
        workbook.sheets[s].cells.for_each_unshared(
            last->sheets[s].cells,
            [&](Coord at, const sheet_model::Cell* now, const sheet_model::Cell* before) {
                const CellValue* n = content(now);
                if (differs(n, content(before))) {
                    changes.push_back(Change{s, at, n});
                } else if (n && n->is_formula()) {
                    unchanged.push_back(CellKey{s, at});
                }
            });
        if (changes.size() > kMaxChanges) return false;
    }
    // A table's columns are named by its first row: a change there can
    // change what a name stands for.
    for (const Change& ch : changes) {
        for (const auto& t : workbook.sheets[ch.sheet].tables) {
            if (ch.at.row == t.start.row && ch.at.col >= t.start.col && ch.at.col <= t.end.col)
                return false;
        }
    }

    // Without formulas no cell is read or kept: nothing to follow unless a
    // formula came, which needs every cell.
    if (!e.cells_built) {
        if (std::ranges::any_of(changes,
                                [](const Change& ch) { return ch.now && ch.now->is_formula(); })) {
            return false;
        }
        last = workbook;
        report = Report{false, 0};
        return true;
    }

    // The engine's cells follow; a changed formula cell gets a new id.
    std::vector<uint32_t> fresh;
    std::vector<uint32_t> gone;
    for (size_t i = 0; i < changes.size();) {
        const uint32_t s = changes[i].sheet;
        std::vector<std::pair<Coord, std::optional<Slot>>> slots;
        for (; i < changes.size() && changes[i].sheet == s; ++i) {
            const Change& ch = changes[i];
            if (const Slot* old = e.sheets[s].find(ch.at); old && old->is_formula())
                gone.push_back(old->what);
            if (!ch.now) {
                slots.emplace_back(ch.at, std::nullopt);
                continue;
            }
            const Slot slot = e.slot_for(s, ch.at, *ch.now);
            if (slot.is_formula()) fresh.push_back(slot.what);
            slots.emplace_back(ch.at, slot);
        }
        e.sheets[s].apply(slots);
    }
    for (const uint32_t id : gone) e.formulas[id].compiled = nullptr;
    if (!gone.empty()) {
        std::erase_if(e.order, [&](uint32_t id) { return !e.formulas[id].compiled; });
    }
    if (!fresh.empty()) {
        // Fresh ids came in coordinate order, sheet by sheet.
        const auto by_key = [&](uint32_t a, uint32_t b) {
            return e.formulas[a].key < e.formulas[b].key;
        };
        std::vector<uint32_t> merged;
        merged.reserve(e.order.size() + fresh.size());
        std::merge(e.order.begin(), e.order.end(), fresh.begin(), fresh.end(),
                   std::back_inserter(merged), by_key);
        e.order = std::move(merged);
    }
    for (const uint32_t id : fresh) dependents.add(e, id);

    // The formulas the changes reach, each once.
    std::vector<uint8_t> reached(e.formulas.size(), 0);
    std::vector<uint32_t> affected = fresh;
    for (const uint32_t id : fresh) reached[id] = 1;
    std::vector<CellKey> queue;
    queue.reserve(changes.size());
    for (const Change& ch : changes) queue.push_back(CellKey{ch.sheet, ch.at});
    int64_t budget = kSpansAtLeast + kSpansPerFormula * static_cast<int64_t>(e.order.size());
    std::vector<uint32_t> readers;
    for (size_t q = 0; q < queue.size(); ++q) {
        readers.clear();
        if (!dependents.readers(queue[q].sheet, queue[q].at, readers, budget)) return false;
        for (const uint32_t id : readers) {
            if (reached[id] || !e.formulas[id].compiled) continue;
            reached[id] = 1;
            affected.push_back(id);
            queue.push_back(e.formulas[id].key);
        }
    }

    // Their visiting order: sorted when few, else picked out of the whole.
    std::vector<uint32_t> visit;
    if (affected.size() * 16 < e.order.size()) {
        visit = affected;
        std::sort(visit.begin(), visit.end(),
                  [&](uint32_t a, uint32_t b) { return e.formulas[a].key < e.formulas[b].key; });
    } else {
        visit.reserve(affected.size());
        for (const uint32_t id : e.order) {
            if (reached[id]) visit.push_back(id);
        }
    }

    // Recompute them, the others done with last time's values.
    std::vector<Value> before(visit.size());
    for (size_t k = 0; k < visit.size(); ++k) before[k] = std::move(e.formulas[visit[k]].result);
    e.start_pass(visit);
    for (const uint32_t id : visit) {
        if (!e.formulas[id].done) e.run(id);
    }
    cyclic = e.circ_reads > 0;

    // Store what changed: results that differ from last time's (a fresh
    // formula's from what its cell holds), and, in storage the copy does not
    // share, results the workbook holds that are not this engine's (an undo
    // brings back results computed long ago).
    last.reset();  // so that writes copy only storage an undo step still holds
    std::vector<uint8_t> is_fresh(e.formulas.size(), 0);
    for (const uint32_t id : fresh) is_fresh[id] = 1;
    std::vector<std::vector<Coord>> keys(workbook.sheets.size());
    std::vector<std::vector<const Value*>> values(workbook.sheets.size());
    const auto store = [&] {
        for (size_t s = 0; s < keys.size(); ++s) {
            // The callbacks only read the engine's results and write the
            // one cell they are given, so cells may be written on several
            // threads at once.
            workbook.sheets[s].cells.update_each_parallel(
                keys[s],
                [&](size_t k, const sheet_model::Cell& c) {
                    return c.value.is_formula() && !detail::holds_result(c.value, *values[s][k]);
                },
                [&](size_t k, sheet_model::Cell& c) {
                    c.value.set_last_result(to_cell(*values[s][k]));
                });
            keys[s].clear();
            values[s].clear();
        }
    };
    for (size_t k = 0; k < visit.size(); ++k) {
        const Formula& f = e.formulas[visit[k]];
        if (!is_fresh[visit[k]] && same_bits(before[k], f.result)) continue;
        keys[f.key.sheet].push_back(f.key.at);
        values[f.key.sheet].push_back(&f.result);
    }
    store();
    for (const CellKey& key : unchanged) {
        const Slot* slot = e.sheets[key.sheet].find(key.at);
        if (!slot || !slot->is_formula()) continue;
        keys[key.sheet].push_back(key.at);
        values[key.sheet].push_back(&e.formulas[slot->what].result);
    }
    store();
    last = workbook;
    report = Report{false, visit.size()};
    return true;
}

}  // namespace formula
