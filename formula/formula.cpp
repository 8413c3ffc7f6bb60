// The rule of recalculation. Everything that makes it fast (compiled
// shapes, rows of slots, range totals, deep chains) lives in formula/formula/
// and is reached through the engine's state; what a cell reads, and when it
// reads "#CIRC!", is decided here and nowhere else.
#include "formula/formula.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "formula/formula/engine.hpp"
#include "sheet-model/stop.hpp"
#include "sheet-model/unicode.hpp"

namespace formula {

using eval::Value;
using sheet_model::Coord;

Value to_eval(const sheet_model::value::CellValue& v) {
    using K = sheet_model::value::CellValue::Kind;
    switch (v.kind()) {
        case K::Empty:
            return {};
        case K::Number:
            return eval::finite(v.number_value());
        case K::Text:
            return Value::text(v.text_value());
        case K::Bool:
            return Value::boolean(v.bool_value());
        case K::Error:
            return Value::err(v.text_value());
        case K::Formula:
            return to_eval(v.last_result());
    }
    return {};
}

sheet_model::value::CellValue to_cell(const Value& v) {
    using sheet_model::value::CellValue;
    switch (v.kind()) {
        case Value::Kind::Empty:
            return {};
        case Value::Kind::Num:
            return std::isfinite(v.number()) ? CellValue::number(v.number())
                                             : CellValue::error("#NUM!");
        case Value::Kind::Text:
            // A result no cell could hold (a long text passed on by
            // reference or from a user function) is an error, as for "&".
            if (eval::too_long_for_cell(v.str())) return CellValue::error("#VALUE!");
            return CellValue::text(v.str());
        case Value::Kind::Bool:
            return CellValue::boolean(v.boolean_value());
        case Value::Kind::Err:
            return CellValue::error(v.str());
    }
    return {};
}

// A named sheet is the first whose name matches ignoring ASCII case; without
// a name, the formula's own sheet. No such sheet: no row is hidden.
eval::RowHidden WithHidden::row_hidden(const std::optional<std::string>& sheet_name,
                                       uint32_t row) const {
    const sheet_model::Sheet* s = nullptr;
    if (sheet_name) {
        for (const auto& candidate : workbook.sheets) {
            if (sheet_model::unicode::ascii_iequal(candidate.name, *sheet_name)) {
                s = &candidate;
                break;
            }
        }
    } else if (sheet < workbook.sheets.size()) {
        s = &workbook.sheets[sheet];
    }
    if (!s) return {};
    return {s->filter_hidden_rows.contains(row), s->hidden_rows.contains(row)};
}

namespace detail {

// The value of a cell in this pass.
Value Engine::compute(CellKey key) {
    if (key.sheet >= sheets.size()) return Value::err("#REF!");
    const SheetCells& cells = sheets[key.sheet];
    const Slot* slot = cells.find(key.at);
    if (!slot) return {};
    if (slot->is_number()) return Value::num(slot->number);
    if (!slot->is_formula()) return cells.constant(*slot);
    return compute_formula(slot->what);
}

// A formula cell: computed once, its recorded value read ever after. A cell
// found in progress is where a chain of references came back to itself: it
// reads "#CIRC!", which is not recorded, and flows outward like any error,
// so each formula of the cycle records what it computed from it.
Value Engine::compute_formula(uint32_t id) {
    Formula& f = formulas[id];
    if (f.done) return results[id];
    if (f.in_progress) {
        ++circ_reads;
        return Value::err("#CIRC!");
    }
    return settle(f).value_or(Value{});
}

// Evaluates a formula, in progress meanwhile, and records its value. A
// source that does not parse is "#ERROR!". Nothing when the evaluation was
// set aside (the chain grew too deep): the driver settles it again later.
std::optional<Value> Engine::settle(Formula& f) {
    f.in_progress = true;
    std::optional<Value> v = f.parsed().tree ? evaluate(f) : Value::err("#ERROR!");
    f.in_progress = false;
    if (!v) return std::nullopt;
    Value& result = results[static_cast<size_t>(&f - formulas.data())];
    f.changed = !same_bits(result, *v);
    result = *v;
    f.done = true;
    return v;
}

void Engine::compute_all() {
    for (const uint32_t id : order) {
        if (!formulas[id].done) run(id);
    }
}

void Engine::start_pass() {
    circ_reads = 0;
    totals_.clear();
    last_totals_ = nullptr;
}

std::optional<uint32_t> Engine::sheet_index(std::string_view name) const {
    // Few names are compared in place, without allocating; many are looked up.
    if (!sheet_index_.empty()) {
        const auto it = sheet_index_.find(sheet_model::unicode::ascii_lower(name));
        if (it == sheet_index_.end()) return std::nullopt;
        return it->second;
    }
    for (uint32_t s = 0; s < sheet_names_.size(); ++s) {
        if (sheet_model::unicode::ascii_iequal(name, sheet_names_[s])) return s;
    }
    return std::nullopt;
}

}  // namespace detail

Recalc::Recalc(const sheet_model::Workbook& workbook, const eval::UserFns& host)
    : engine_(std::make_unique<detail::Engine>(workbook, host)) {}

Recalc::~Recalc() = default;

Value Recalc::compute(CellKey key) {
    return engine_->compute(key);
}

void Recalc::compute_all() {
    engine_->compute_all();
}

const Value& Recalc::result(CellKey key) const {
    const detail::Slot* slot =
        key.sheet < engine_->sheets.size() ? engine_->sheets[key.sheet].find(key.at) : nullptr;
    if (!slot || !slot->is_formula() || !engine_->formulas[slot->what].done)
        sheet_model::stop("result asked of a cell that was not computed");
    return engine_->results[slot->what];
}

namespace detail {

bool same_bits(const Value& a, const Value& b) {
    if (a.is_num() && b.is_num())
        return std::bit_cast<uint64_t>(a.number()) == std::bit_cast<uint64_t>(b.number());
    return a.kind() == b.kind() && a == b;
}

// Whether a formula's stored last result is already exactly `v` (numbers
// bit for bit, so 0 and -0 differ): then storing it again changes nothing
// and leaves storage shared with earlier copies of the workbook.
bool holds_result(const sheet_model::value::CellValue& formula, const Value& v) {
    using K = sheet_model::value::CellValue::Kind;
    const auto& last = formula.last_result();
    switch (v.kind()) {
        case Value::Kind::Empty:
            return last.kind() == K::Empty;
        case Value::Kind::Num:
            return last.kind() == K::Number && std::bit_cast<uint64_t>(last.number_value()) ==
                                                   std::bit_cast<uint64_t>(v.number());
        case Value::Kind::Bool:
            return last.kind() == K::Bool && last.bool_value() == v.boolean_value();
        case Value::Kind::Text:
            return last.kind() == K::Text && last.text_value() == v.str();
        case Value::Kind::Err:
            return last.kind() == K::Error && last.text_value() == v.str();
    }
    return false;
}

// Stores the result of every formula of a freshly built engine whose
// stored last result differs from it. The formula cells come in visiting
// order, as the ids of such an engine do.
// A freshly built engine's formula ids follow the cells, sheet by sheet, so
// each sheet's formulas are one run of ids in coordinate order. The writes
// are shared out over the work pool: each reads the engine's results and
// writes the one cell it is given.
void store_all(const Engine& engine, sheet_model::Workbook& workbook) {
    std::vector<sheet_model::Coord> keys;
    keys.reserve(engine.formulas.size());
    size_t id = 0;
    for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
        const size_t first = id;
        keys.clear();
        for (; id < engine.formulas.size() && engine.formulas[id].key.sheet == s; ++id)
            keys.push_back(engine.formulas[id].key.at);
        workbook.sheets[s].cells.update_each_parallel(
            keys,
            [&](size_t k, const sheet_model::Cell& c) {
                return c.value.is_formula() && !holds_result(c.value, engine.results[first + k]);
            },
            [&](size_t k, sheet_model::Cell& c) {
                c.value.set_last_result(to_cell(engine.results[first + k]));
            });
    }
}

}  // namespace detail

// Every formula is computed, in visiting order, before any result is
// stored: no formula reads a result stored by an earlier pass.
void recalculate_workbook(sheet_model::Workbook& workbook, const eval::UserFns& host) {
    detail::Engine engine(workbook, host);
    engine.compute_all();
    detail::store_all(engine, workbook);
}

}  // namespace formula
