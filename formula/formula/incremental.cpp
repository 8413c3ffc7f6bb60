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
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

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
// Formulas met in a list are asked for this many places ahead: far enough
// that the memory has answered by the time each is used.
constexpr size_t kAhead = 32;

// A pass visiting at least this many formulas writes results while it
// computes (see follow); for fewer, handing out the work costs more.
constexpr size_t kPipedFormulas = 4096;
// How often, in formulas, a pass says how far it is.
constexpr size_t kPassedEvery = 64;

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

}  // namespace

struct Recalculator::State {
    std::unique_ptr<Engine> engine;
    detail::Dependents dependents;
    std::optional<Workbook> last;  // the workbook as of the last call, results stored
    uint64_t generation = 0;
    bool cyclic = false;  // the last pass read a cell in progress
    Report report;

    // Working storage of following, kept from one call to the next: an edit
    // that reaches many formulas then writes into memory already held
    // instead of having fresh pages mapped in and cleared.
    std::vector<uint8_t> reached;  // by formula id; all zero between calls
    // Whether the visiting order is that of the ids, as a whole
    // recalculation makes it and fresh formulas below all others keep it.
    bool ids_in_order = true;
    std::vector<uint32_t> affected;
    std::vector<CellKey> queue;
    std::vector<uint32_t> readers;
    std::vector<uint32_t> visit;
    std::vector<std::vector<Coord>> keys;  // by sheet
    std::vector<std::vector<const Value*>> values;

    // The index of a whole recalculation is built on a thread of its own
    // once the results are stored, so that the call returns (and the
    // results can be shown) without waiting for it; the next call waits for
    // it first.
    std::thread indexing;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { wait_for_index(); }

    void whole(Workbook& workbook, const eval::UserFns& host, uint64_t host_generation);
    bool follow(Workbook& workbook, const eval::UserFns& host);
    void index_in_background();
    void wait_for_index() {
        if (indexing.joinable()) indexing.join();
    }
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
    s.wait_for_index();
    // Memory running out part way leaves what was learnt out of step with
    // the workbook, whose results are partly written: it is dropped, with
    // nothing taken (the heap is full), and the next call starts over.
    struct StartOverOnFailure {
        State& s;
        int failing = std::uncaught_exceptions();
        ~StartOverOnFailure() {
            if (std::uncaught_exceptions() <= failing) return;
            s.wait_for_index();
            s.engine.reset();
            s.last.reset();
        }
    } const start_over{s};
    const bool followable = s.engine && host_generation == s.generation && !s.cyclic &&
                            // Ids of formulas no longer in use pile up until a rebuild.
                            s.engine->formulas.size() <= 2 * s.engine->order.size() + 4096 &&
                            same_structure(workbook, *s.last);
    if (!followable || !s.follow(workbook, host)) {
        s.whole(workbook, host, host_generation);
        return;
    }
    if (s.dependents.added() > kMaxAddedRectangles) s.dependents.build(*s.engine);
}

void Recalculator::State::index_in_background() {
    try {
        indexing = std::thread([this] { dependents.build_index(*engine); });
    } catch (const std::system_error&) {
        dependents.build_index(*engine);  // no thread: built here
    }
}

void Recalculator::State::whole(Workbook& workbook, const eval::UserFns& host,
                                uint64_t host_generation) {
    last.reset();  // storage it shares with the workbook would be copied on every write
    engine.reset();
    engine = std::make_unique<Engine>(workbook, host);
    engine->compute_all();
    ids_in_order = true;
    detail::store_all(*engine, workbook);
    // The host is asked about names now: it may be gone when the index is
    // built.
    dependents.answer_names(*engine);
    index_in_background();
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
                // Past the cap the whole recalculation follows: an insertion
                // at the top of a large sheet changes every cell below it,
                // and gathering them all would only be thrown away.
                return changes.size() <= kMaxChanges;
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

    // The engine's cells follow; a changed formula cell gets a new id, so
    // the ids from here on are those of fresh formulas.
    const auto first_fresh = static_cast<uint32_t>(e.formulas.size());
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
        ids_in_order = std::ranges::is_sorted(e.order);
    }
    for (const uint32_t id : fresh) dependents.add(e, id);

    // The formulas the changes reach, each once, marked not done for the
    // pass below while their cells are at hand. The marks are taken down
    // again whichever way this ends.
    reached.resize((e.formulas.size() + 7) / 8 * 8, 0);  // read in words below
    affected.assign(fresh.begin(), fresh.end());
    for (const uint32_t id : fresh) reached[id] = 1;
    struct Unmark {
        State& s;
        ~Unmark() {
            for (const uint32_t id : s.affected) s.reached[id] = 0;
        }
    } unmark{*this};
    queue.clear();
    for (const Change& ch : changes) queue.push_back(CellKey{ch.sheet, ch.at});
    int64_t budget = kSpansAtLeast + kSpansPerFormula * static_cast<int64_t>(e.order.size());
    for (size_t q = 0; q < queue.size(); ++q) {
        readers.clear();
        if (!dependents.readers(queue[q].sheet, queue[q].at, readers, budget)) return false;
        for (size_t r = 0; r < readers.size(); ++r) {
            // A running total read by every formula below it has a reader in
            // every row: ask for their cells well before they are needed.
            if (r + kAhead < readers.size()) __builtin_prefetch(&e.formulas[readers[r + kAhead]]);
            const uint32_t id = readers[r];
            if (reached[id]) continue;
            Formula& f = e.formulas[id];
            if (!f.compiled) continue;
            reached[id] = 1;
            f.done = false;
            affected.push_back(id);
            if (dependents.column_read(f.key.sheet, f.key.at.col)) queue.push_back(f.key);
        }
    }

    // Their visiting order: sorted when few, else picked out of the whole.
    visit.clear();
    if (affected.size() * 16 < e.order.size()) {
        visit.assign(affected.begin(), affected.end());
        if (ids_in_order) {
            std::sort(visit.begin(), visit.end());
        } else {
            std::sort(visit.begin(), visit.end(), [&](uint32_t a, uint32_t b) {
                return e.formulas[a].key < e.formulas[b].key;
            });
        }
    } else if (ids_in_order) {
        // The marks in id order, eight at a time: each set mark is the low
        // bit of its byte, the first byte the lowest.
        static_assert(std::endian::native == std::endian::little);
        for (size_t i = 0; i < reached.size(); i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, reached.data() + i, sizeof word);
            for (; word != 0; word &= word - 1)
                visit.push_back(static_cast<uint32_t>(i + std::countr_zero(word) / 8));
        }
    } else {
        for (const uint32_t id : e.order) {
            if (reached[id]) visit.push_back(id);
        }
    }

    // Recompute them, the others done with last time's values, and gather
    // what changed: results that differ from last time's (a fresh formula's
    // from what its cell holds). Every formula before the one in hand in
    // visiting order is done by then, and a result once settled stays.
    keys.resize(workbook.sheets.size());
    values.resize(workbook.sheets.size());
    last.reset();  // so that writes copy only storage an undo step still holds
    e.start_pass();

    // In a long pass the results of the sheet it visits most are written
    // while it computes, on other threads, a stretch of storage as soon as
    // the pass is past the formulas it holds: a result once settled stays.
    // Storage an undo step shares is written in copies, put in place once
    // the pass is over; what the calling thread reads meanwhile is as it was.
    // What a write of results asks: whether a visited formula's result may
    // differ from what its cell holds, whether the cell's is another, and
    // the write itself.
    const auto may_differ = [&](uint32_t id) {
        return e.formulas[id].changed || id >= first_fresh;
    };
    const auto stale = [](const sheet_model::Cell& c, const Value& v) {
        return c.value.is_formula() && !detail::holds_result(c.value, v);
    };
    const auto put = [](sheet_model::Cell& c, const Value& v) {
        c.value.set_last_result(to_cell(v));
    };
    std::atomic<size_t> passed{0};  // visit[0, passed) are settled
    uint32_t piped = UINT32_MAX;    // the sheet written so, if any
    size_t piped_from = 0;          // where its formulas start in visit
    std::vector<Coord> piped_keys;
    if (visit.size() >= kPipedFormulas) {
        // visit is in key order, so each sheet's formulas are one run.
        const auto sheet_of = [&](size_t k) { return e.formulas[visit[k]].key.sheet; };
        size_t longest = 0;
        if (sheet_of(0) == sheet_of(visit.size() - 1)) {
            longest = visit.size();
            piped = sheet_of(0);
        } else {
            for (size_t k = 0; k < visit.size();) {
                const size_t from = k;
                while (k < visit.size() && sheet_of(k) == sheet_of(from)) ++k;
                if (k - from > longest) {
                    longest = k - from;
                    piped = sheet_of(from);
                    piped_from = from;
                }
            }
        }
        piped_keys.reserve(longest);
        for (size_t k = piped_from; k < piped_from + longest; ++k) {
            if (k + kAhead < visit.size()) __builtin_prefetch(&e.formulas[visit[k + kAhead]]);
            piped_keys.push_back(e.formulas[visit[k]].key.at);
        }
    }
    const auto ready = [&](size_t end) {
        return passed.load(std::memory_order_acquire) >= piped_from + end;
    };
    const auto wants = [&](size_t k, const sheet_model::Cell& c) {
        const uint32_t id = visit[piped_from + k];
        return may_differ(id) && stale(c, e.results[id]);
    };
    const auto write = [&](size_t k, sheet_model::Cell& c) {
        put(c, e.results[visit[piped_from + k]]);
    };
    std::optional<sheet_model::CoordMap<sheet_model::Cell>::StartedUpdate<
        decltype(ready), decltype(wants), decltype(write)>>
        pipe;
    if (!piped_keys.empty())
        pipe.emplace(workbook.sheets[piped].cells, piped_keys, ready, wants, write);
    for (size_t k = 0; k < visit.size(); ++k) {
        if (k + kAhead < visit.size()) __builtin_prefetch(&e.formulas[visit[k + kAhead]]);
        const uint32_t id = visit[k];
        const Formula& f = e.formulas[id];
        if (!f.done) e.run(id);
        if (k % kPassedEvery == 0) passed.store(k + 1, std::memory_order_release);
        if (f.key.sheet == piped || !may_differ(id)) continue;
        keys[f.key.sheet].push_back(f.key.at);
        values[f.key.sheet].push_back(&e.results[id]);
    }
    passed.store(visit.size(), std::memory_order_release);
    cyclic = e.circ_reads > 0;
    if (pipe) pipe->finish();

    // Store the rest, and, in storage the copy does not share, results the
    // workbook holds that are not this engine's (an undo brings back results
    // computed long ago).
    const auto store = [&] {
        for (size_t s = 0; s < keys.size(); ++s) {
            // The callbacks only read the engine's results and write the
            // one cell they are given, so cells may be written on several
            // threads at once.
            workbook.sheets[s].cells.update_each_parallel(
                keys[s],
                [&](size_t k, const sheet_model::Cell& c) { return stale(c, *values[s][k]); },
                [&](size_t k, sheet_model::Cell& c) { put(c, *values[s][k]); });
            keys[s].clear();
            values[s].clear();
        }
    };
    store();
    for (const CellKey& key : unchanged) {
        const Slot* slot = e.sheets[key.sheet].find(key.at);
        if (!slot || !slot->is_formula()) continue;
        keys[key.sheet].push_back(key.at);
        values[key.sheet].push_back(&e.results[slot->what]);
    }
    store();
    last = workbook;
    report = Report{false, visit.size()};
    return true;
}

}  // namespace formula
