#include "formula/formula.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "formula/lexer.hpp"
#include "formula/pycell.hpp"

namespace formula {

using eval::Value;
using sheet_model::Coord;

namespace {

// How far a chain of formulas is followed on the call stack before the
// evaluation in hand is set aside: a count of nested formulas and the sum of
// their tree heights, each well within an 8 MB stack even with sanitizers.
constexpr size_t kMaxNativeFormulas = 96;
constexpr uint32_t kMaxNativeHeight = 1500;

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

uint32_t tree_height(const parser::Expr& e) {
    uint32_t below = 0;
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, parser::Neg> || std::is_same_v<T, parser::Percent>) {
                below = tree_height(*node.operand);
            } else if constexpr (std::is_same_v<T, parser::Bin>) {
                below = std::max(tree_height(*node.lhs), tree_height(*node.rhs));
            } else if constexpr (std::is_same_v<T, parser::Func>) {
                for (const auto& a : node.args) below = std::max(below, tree_height(a));
            }
        },
        e.node);
    return below + 1;
}

}  // namespace

namespace {

void append_size(std::string& key, size_t n) {
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

void append_text(std::string& key, std::string_view text) {
    append_size(key, text.size());
    key += text;
}

// The cache key of a source at a cell: its tokens, with each cell reference
// written as anchored indices or as offsets from the cell. Two sources with
// one key parse to trees that differ only by that offset. Python cells, and
// text the lexer refuses, are keyed by their text alone.
std::optional<std::string> relative_key(const std::string& source, Coord cell) {
    if (pycell::py_prefix(source)) return std::nullopt;
    const auto tokens = lexer::lex(source);
    if (!tokens) return std::nullopt;
    std::string key = "R";
    for (size_t i = 0; i < tokens->size(); ++i) {
        const lexer::Tok& t = (*tokens)[i];
        key += static_cast<char>(t.kind);
        switch (t.kind) {
            case lexer::Tok::Kind::Num:
                key.append(reinterpret_cast<const char*>(&t.num), sizeof t.num);
                break;
            case lexer::Tok::Kind::Str:
            case lexer::Tok::Kind::SheetName:
            case lexer::Tok::Kind::ErrLit:
                append_text(key, t.text);
                break;
            case lexer::Tok::Kind::Ident: {
                // A word before "(" is a function and before "!" a sheet, even
                // when it reads like an address (LOG10, AB1).
                const bool named =
                    i + 1 < tokens->size() && ((*tokens)[i + 1].kind == lexer::Tok::Kind::LParen ||
                                               (*tokens)[i + 1].kind == lexer::Tok::Kind::Bang);
                const auto c = named ? std::nullopt : Coord::parse_a1(t.text);
                if (!c) {
                    key += 'w';
                    append_text(key, t.text);
                    break;
                }
                const bool col_abs = t.text.front() == '$';
                const bool row_abs = t.text.find('$', 1) != std::string::npos;
                key += 'c';
                const int64_t row = row_abs ? int64_t{c->row} : int64_t{c->row} - cell.row;
                const int64_t col = col_abs ? int64_t{c->col} : int64_t{c->col} - cell.col;
                key += static_cast<char>(row_abs | col_abs << 1);
                key.append(reinterpret_cast<const char*>(&row), sizeof row);
                key.append(reinterpret_cast<const char*>(&col), sizeof col);
                break;
            }
            default:
                break;
        }
    }
    return key;
}

}  // namespace

CompiledFormula compile(const std::string& source, Coord cell, ParseCache& cache) {
    const auto relative = relative_key(source, cell);
    const std::string key = relative ? *relative : "T" + source;
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto parsed = std::make_shared<ParsedFormula>();
        parsed->anchor = cell;
        if (auto tree = parser::parse(source)) {
            parsed->height = tree_height(*tree);
            parsed->calls_subtotal = parser::calls(*tree, "SUBTOTAL");
            parsed->tree = std::move(*tree);
        }
        it = cache.emplace(key, std::move(parsed)).first;
    }
    CompiledFormula out{it->second};
    if (relative) {
        out.row_shift = int64_t{cell.row} - it->second->anchor.row;
        out.col_shift = int64_t{cell.col} - it->second->anchor.col;
    }
    return out;
}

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
            return CellValue::text(v.str());
        case Value::Kind::Bool:
            return CellValue::boolean(v.boolean_value());
        case Value::Kind::Err:
            return CellValue::error(v.str());
    }
    return {};
}

eval::RowHidden WithHidden::row_hidden(const std::optional<std::string>& sheet_name,
                                       uint32_t row) const {
    const sheet_model::Sheet* s = nullptr;
    if (sheet_name) {
        const std::string wanted = ascii_lower(*sheet_name);
        for (const auto& candidate : workbook.sheets) {
            if (ascii_lower(candidate.name) == wanted) {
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

// ---- one recalculation ----

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kNumber = UINT32_MAX - 1;  // a constant number, held in the slot

}  // namespace

namespace {

constexpr size_t kMaxCachedTexts = size_t{1} << 21;
constexpr size_t kMaxCachedBytes = size_t{256} << 20;
// What an entry of the cache costs besides its text: the entry itself,
// its index slots, the allocator's header.
constexpr size_t kCachedEntryBytes = 112;

}  // namespace

// Compiled formulas kept across recalculations on this thread, by source
// text: a parse is a pure function of the text, and a text's tree and shift
// do not depend on the cell it stands in. A full cache is replaced by a
// fresh one; recalculations still using the old one keep it alive. Entries
// never move, so formulas point straight at them.
struct Recalc::Cache {
    ParseCache shapes;
    // The compiled sources in the order first met, and an open-addressed
    // index over them: each slot holds the upper half of the text's hash
    // and the entry's position plus one (zero: free). A lookup touches one
    // slot and, when the hash agrees, one entry.
    std::deque<std::pair<std::string, CompiledFormula>> entries;
    std::vector<uint64_t> slots;
    size_t bytes = 0;

    static uint64_t tag(size_t hash) { return uint64_t{hash} >> 32 << 32; }

    const CompiledFormula* find(const std::string& text, size_t hash) const {
        if (slots.empty()) return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
            if ((slots[i] >> 32 << 32) != tag(hash)) continue;
            const auto& entry = entries[(slots[i] & 0xffffffffU) - 1];
            if (entry.first == text) return &entry.second;
        }
        return nullptr;
    }

    const CompiledFormula& insert(const std::string& text, size_t hash, CompiledFormula compiled) {
        if (2 * (entries.size() + 1) > slots.size()) {
            slots.assign(std::max<size_t>(1024, 2 * slots.size()), 0);
            for (size_t e = 0; e < entries.size(); ++e)
                place(std::hash<std::string>{}(entries[e].first), e);
        }
        entries.emplace_back(text, std::move(compiled));
        place(hash, entries.size() - 1);
        bytes += kCachedEntryBytes + text.size();
        return entries.back().second;
    }

    void place(size_t hash, size_t entry) {
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = tag(hash) | (entry + 1);
    }
};

const CompiledFormula& Recalc::compile_cached(const std::string& source, Coord cell) {
    thread_local std::shared_ptr<Cache> current;
    if (!current) current = std::make_shared<Cache>();
    const size_t hash = std::hash<std::string>{}(source);
    const CompiledFormula* found = current->find(source, hash);
    if (!found && (current->entries.size() >= kMaxCachedTexts || current->bytes >= kMaxCachedBytes))
        current = std::make_shared<Cache>();
    if (caches_.empty() || caches_.back() != current) caches_.push_back(current);
    if (found) return *found;
    return current->insert(source, hash, compile(source, cell, current->shapes));
}

struct Recalc::Formula {
    const CompiledFormula* compiled = nullptr;
    const sheet_model::value::CellValue* cell = nullptr;  // as stored in the workbook
    Value result;
    bool in_progress = false;
    bool done = false;

    const ParsedFormula& parsed() const { return *compiled->parsed; }
};

// The stored cells of one sheet as flat arrays, row-major: a cell is found,
// and a rectangle walked, without touching the cells around it.
struct Recalc::Grid {
    struct Slot {
        uint32_t col = 0;
        uint32_t formula = kNone;  // index into formulas_, kNumber or kNone for a constant
        const sheet_model::value::CellValue* value = nullptr;
        double number = 0;

        Value constant() const { return formula == kNumber ? Value::num(number) : to_eval(*value); }
    };
    std::vector<uint32_t> row_ids;    // rows holding cells, ascending
    std::vector<uint32_t> row_begin;  // row_ids[i] holds slots [row_begin[i], row_begin[i + 1])
    std::vector<Slot> slots;
    std::vector<uint32_t> dense;  // row to its index in row_ids (kNone: no cells), when kept
    // The same cells column by column, each column top to bottom, built the
    // first time a one-column range is walked: such a walk (a running
    // total) then reads consecutive memory instead of a slot per row.
    struct ColumnSlot {
        uint32_t row = 0;
        Slot slot;
    };
    std::vector<ColumnSlot> by_col;
    std::vector<uint32_t> col_begin;  // column c holds by_col[col_begin[c], col_begin[c + 1])
    bool by_col_built = false;

    void build_columns() {
        by_col_built = true;
        uint32_t cols = 0;
        for (const Slot& slot : slots) cols = std::max(cols, slot.col + 1);
        col_begin.assign(size_t{cols} + 1, 0);
        for (const Slot& slot : slots) ++col_begin[slot.col + 1];
        for (uint32_t c = 0; c < cols; ++c) col_begin[c + 1] += col_begin[c];
        by_col.resize(slots.size());
        std::vector<uint32_t> next(col_begin.begin(), col_begin.end() - 1);
        for (size_t i = 0; i + 1 < row_begin.size(); ++i) {
            for (uint32_t k = row_begin[i]; k < row_begin[i + 1]; ++k)
                by_col[next[slots[k].col]++] = ColumnSlot{row_ids[i], slots[k]};
        }
    }

    void add(Coord c, uint32_t formula, const sheet_model::value::CellValue& value) {
        if (row_ids.empty() || row_ids.back() != c.row) {
            row_ids.push_back(c.row);
            row_begin.push_back(static_cast<uint32_t>(slots.size()));
        }
        if (formula == kNone && value.is_number() && std::isfinite(value.number_value())) {
            slots.push_back(Slot{c.col, kNumber, &value, value.number_value()});
        } else {
            slots.push_back(Slot{c.col, formula, &value});
        }
    }

    void clear() {
        row_ids.clear();
        row_begin.clear();
        slots.clear();
        dense.clear();
        by_col.clear();
        col_begin.clear();
        by_col_built = false;
    }

    void finish() {
        row_begin.push_back(static_cast<uint32_t>(slots.size()));
        // A direct row index when it costs no more than a few words per row
        // that holds cells; otherwise rows are found by binary search.
        if (!row_ids.empty() && row_ids.back() < 4 * row_ids.size() + 1024) {
            dense.assign(size_t{row_ids.back()} + 1, kNone);
            for (uint32_t i = 0; i < row_ids.size(); ++i) dense[row_ids[i]] = i;
        }
    }

    uint32_t row_index(uint32_t row) const {
        if (!dense.empty() || row_ids.empty()) return row < dense.size() ? dense[row] : kNone;
        const auto it = std::lower_bound(row_ids.begin(), row_ids.end(), row);
        return it != row_ids.end() && *it == row ? static_cast<uint32_t>(it - row_ids.begin())
                                                 : kNone;
    }

    // The first slot of row index `i` whose column is at least `col`.
    const Slot* first_at(uint32_t i, uint32_t col) const {
        const Slot* p = slots.data() + row_begin[i];
        const Slot* const e = slots.data() + row_begin[i + 1];
        if (e - p <= 16) {
            while (p != e && p->col < col) ++p;
            return p;
        }
        return std::lower_bound(p, e, col, [](const Slot& s, uint32_t c) { return s.col < c; });
    }

    const Slot* find(Coord c) const {
        const uint32_t i = row_index(c.row);
        if (i == kNone) return nullptr;
        const Slot* p = first_at(i, c.col);
        return p != slots.data() + row_begin[i + 1] && p->col == c.col ? p : nullptr;
    }
};

class Recalc::Host : public eval::UserFns {
  public:
    Host(const WithHidden& inner, Recalc& recalc, uint32_t formula)
        : inner_(inner), recalc_(recalc), formula_(formula) {}

    std::optional<Value> call(std::string_view name,
                              const std::vector<eval::FnArg>& args) const override {
        auto& answers = recalc_.host_answers_[formula_];
        if (next_ < answers.size()) return answers[next_++];
        auto answer = inner_.call(name, args);
        // The user's function may have run other evaluations: look again.
        recalc_.host_answers_[formula_].push_back(answer);
        ++next_;
        return answer;
    }
    std::optional<eval::NameTarget> resolve_name(std::string_view name) const override {
        return inner_.resolve_name(name);
    }
    // As WithHidden answers, with the sheet found through the
    // recalculation's index of names: SUBTOTAL asks once per row.
    eval::RowHidden row_hidden(const std::optional<std::string>& sheet,
                               uint32_t row) const override {
        std::optional<uint32_t> index = static_cast<uint32_t>(inner_.sheet);
        if (sheet) {
            if (!named_ || *sheet != *named_) {
                named_ = *sheet;
                named_index_ = recalc_.sheet_index(*sheet);
            }
            index = named_index_;
        }
        if (!index || *index >= recalc_.workbook_.sheets.size()) return {};
        const sheet_model::Sheet& s = recalc_.workbook_.sheets[*index];
        return {s.filter_hidden_rows.contains(row), s.hidden_rows.contains(row)};
    }

  private:
    const WithHidden& inner_;
    Recalc& recalc_;
    uint32_t formula_;
    mutable size_t next_ = 0;
    mutable std::optional<std::string> named_;  // the sheet name last asked about
    mutable std::optional<uint32_t> named_index_;
};

// The cells of the workbook as one formula's evaluation reads them.
class Recalc::Reader : public eval::CellReader {
  public:
    Reader(Recalc& recalc, uint32_t sheet) : r_(recalc), sheet_(sheet) {}

    Value get(const std::optional<std::string>& sheet, uint32_t row, uint32_t col) override {
        if (r_.abandoning_) return {};
        const auto index = resolve(sheet);
        if (!index) return Value::err("#REF!");
        return r_.compute(CellKey{*index, Coord{row, col}});
    }

    void walk(const std::optional<std::string>& sheet, Coord lo, Coord hi,
              const std::function<bool(uint32_t, uint32_t, const Value&)>& visit,
              const std::function<bool(uint32_t)>& take_row, bool skip_subtotals) override {
        if (r_.abandoning_) return;
        const auto index = resolve(sheet);
        if (!index) {
            // Every cell of a missing sheet reads "#REF!"; a range too large
            // to list shows it once, which every reader treats alike.
            const uint64_t cells =
                (uint64_t{hi.row} - lo.row + 1) * (uint64_t{hi.col} - lo.col + 1);
            if (cells > eval::MAX_HOST_RANGE_CELLS) hi = lo;
            eval::CellReader::walk(sheet, lo, hi, visit, take_row, skip_subtotals);
            return;
        }
        each(*index, lo, hi, take_row ? &take_row : nullptr,
             [&](uint32_t row, uint32_t col, const Grid::Slot& slot) {
                 if (skip_subtotals && is_subtotal(slot)) return true;
                 const Value v = value_of(*index, row, slot);
                 return !r_.abandoning_ && visit(row, col, v);
             });
    }

    bool holds_subtotal(const std::optional<std::string>& sheet, uint32_t row,
                        uint32_t col) override {
        const auto index = resolve(sheet);
        if (!index) return false;
        const Grid::Slot* slot = r_.grids_[*index].find(Coord{row, col});
        return slot && is_subtotal(*slot);
    }

    std::optional<Value> walk_numbers(const std::optional<std::string>& sheet, Coord lo, Coord hi,
                                      std::vector<double>& out) override {
        if (r_.abandoning_) return std::nullopt;
        const auto index = resolve(sheet);
        if (!index) return eval::CellReader::walk_numbers(sheet, lo, hi, out);
        std::optional<Value> error;
        each(*index, lo, hi, nullptr, [&](uint32_t row, uint32_t, const Grid::Slot& slot) {
            if (slot.formula == kNumber) {
                out.push_back(slot.number);
                return true;
            }
            const Value v = value_of(*index, row, slot);
            if (r_.abandoning_) return false;
            return take_number(v, out, error);
        });
        return error;
    }

    bool abandoning() const override { return r_.abandoning_; }

  private:
    bool is_subtotal(const Grid::Slot& slot) const {
        return slot.formula < kNumber && r_.formulas_[slot.formula].parsed().calls_subtotal;
    }

    Value value_of(uint32_t index, uint32_t row, const Grid::Slot& slot) {
        return slot.formula >= kNumber
                   ? slot.constant()
                   : r_.compute_formula(CellKey{index, Coord{row, slot.col}}, slot.formula);
    }

    // Calls fn(row, col, slot) for the stored cells of [lo, hi] on a sheet
    // in row-major order until it returns false. A row `take_row` refuses
    // is passed over before any of its cells is read. Rows that hold no
    // cells are never looked at, and in the others the search starts at the
    // range's first column; one column is walked column-wise, which is the
    // same cells in the same order.
    template <class F>
    void each(uint32_t index, Coord lo, Coord hi, const std::function<bool(uint32_t)>* take_row,
              F&& fn) {
        Grid& grid = r_.grids_[index];
        if (lo.col == hi.col) {
            if (!grid.by_col_built) grid.build_columns();
            if (size_t{lo.col} + 1 >= grid.col_begin.size()) return;
            const Grid::ColumnSlot* const first = grid.by_col.data() + grid.col_begin[lo.col];
            const Grid::ColumnSlot* const e = grid.by_col.data() + grid.col_begin[lo.col + 1];
            for (auto *p = std::lower_bound(
                     first, e, lo.row,
                     [](const Grid::ColumnSlot&s, uint32_t row) { return s.row < row; });
                 p != e && p->row <= hi.row; ++p) {
                if (take_row && !(*take_row)(p->row)) continue;
                if (!fn(p->row, lo.col, p->slot)) return;
            }
            return;
        }
        const auto& ids = grid.row_ids;
        for (auto row = std::lower_bound(ids.begin(), ids.end(), lo.row);
             row != ids.end() && *row <= hi.row; ++row) {
            const auto i = static_cast<uint32_t>(row - ids.begin());
            const Grid::Slot* p = grid.first_at(i, lo.col);
            const Grid::Slot* const e = grid.slots.data() + grid.row_begin[i + 1];
            if (p == e || p->col > hi.col) continue;
            if (take_row && !(*take_row)(*row)) continue;
            for (; p != e && p->col <= hi.col; ++p) {
                if (!fn(*row, p->col, *p)) return;
            }
        }
    }

    std::optional<uint32_t> resolve(const std::optional<std::string>& sheet) const {
        if (!sheet) return sheet_;
        return r_.sheet_index(*sheet);
    }

    Recalc& r_;
    uint32_t sheet_;
};

namespace {

// Working storage of a finished recalculation, kept for the next one on
// the same thread: filling memory the process already holds is much
// cheaper than having fresh pages mapped in. Only storage for up to this
// many formulas is kept.
constexpr size_t kMaxSpareFormulas = kMaxCachedTexts;

// Sheet names are compared one by one up to this many sheets.
constexpr size_t kMaxScannedSheets = 16;

}  // namespace

struct Recalc::Spare {
    std::vector<CellKey> order;
    std::vector<Grid> grids;
    std::vector<Formula> formulas;
};

Recalc::Spare& Recalc::spare() {
    thread_local Spare spare;
    return spare;
}

Recalc::Recalc(const sheet_model::Workbook& workbook, const eval::UserFns& host)
    : workbook_(workbook), host_(host) {
    // Trees come from the thread's cache of compiled sources; formulas of
    // one shape (a column filled down) share the tree parsed for the first.
    Spare& kept = spare();
    order_ = std::move(kept.order);
    grids_ = std::move(kept.grids);
    formulas_ = std::move(kept.formulas);
    order_.clear();
    formulas_.clear();
    grids_.resize(workbook.sheets.size());
    for (Grid& grid : grids_) grid.clear();
    size_t count = 0;
    for (const auto& sheet : workbook.sheets) {
        for (const auto& entry : sheet.cells) count += entry.second.value.is_formula();
    }
    order_.reserve(count);
    formulas_.reserve(count);
    sheet_names_.reserve(workbook.sheets.size());
    for (uint32_t s = 0; s < workbook.sheets.size(); ++s) {
        sheet_names_.push_back(ascii_lower(workbook.sheets[s].name));
        Grid& grid = grids_[s];
        grid.slots.reserve(workbook.sheets[s].cells.size());
        for (const auto& [c, cell] : workbook.sheets[s].cells) {
            if (!cell.value.is_formula()) {
                grid.add(c, kNone, cell.value);
                continue;
            }
            grid.add(c, static_cast<uint32_t>(formulas_.size()), cell.value);
            order_.push_back(CellKey{s, c});
            Formula& f = formulas_.emplace_back();
            f.compiled = &compile_cached(cell.value.formula_source(), c);
            f.cell = &cell.value;
        }
        grid.finish();
    }
    if (sheet_names_.size() > kMaxScannedSheets) {
        for (uint32_t s = 0; s < sheet_names_.size(); ++s)
            sheet_index_.try_emplace(sheet_names_[s], s);
    }
}

Recalc::~Recalc() {
    if (formulas_.capacity() > kMaxSpareFormulas) return;
    Spare& kept = spare();
    formulas_.clear();
    if (formulas_.capacity() > kept.formulas.capacity()) {
        kept.order = std::move(order_);
        kept.grids = std::move(grids_);
        kept.formulas = std::move(formulas_);
    }
}

std::optional<uint32_t> Recalc::sheet_index(const std::string& name) const {
    // The first sheet of the name wins. Few names are compared in place,
    // without allocating; many are looked up.
    if (!sheet_index_.empty()) {
        const auto it = sheet_index_.find(ascii_lower(name));
        if (it == sheet_index_.end()) return std::nullopt;
        return it->second;
    }
    for (uint32_t s = 0; s < sheet_names_.size(); ++s) {
        const std::string& lowered = sheet_names_[s];
        if (lowered.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const char ch = name[i];
            same = (ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch) == lowered[i];
        }
        if (same) return s;
    }
    return std::nullopt;
}

Recalc::Formula* Recalc::formula_at(CellKey key) {
    if (key.sheet >= grids_.size()) return nullptr;
    const Grid::Slot* slot = grids_[key.sheet].find(key.at);
    return slot && slot->formula < kNumber ? &formulas_[slot->formula] : nullptr;
}

Value Recalc::evaluate(CellKey key, Formula& f) {
    Reader reader(*this, key.sheet);
    reader.row_shift = f.compiled->row_shift;
    reader.col_shift = f.compiled->col_shift;
    const WithHidden hidden(host_, workbook_, key.sheet);
    const auto index = static_cast<uint32_t>(&f - formulas_.data());
    const Host host(hidden, *this, index);
    Value v = eval::eval(*f.parsed().tree, reader, host);
    if (!abandoning_ && !host_answers_.empty()) host_answers_.erase(index);
    return v;
}

Value Recalc::compute(CellKey key) {
    if (abandoning_) return {};
    if (key.sheet >= workbook_.sheets.size()) return Value::err("#REF!");
    const Grid::Slot* slot = grids_[key.sheet].find(key.at);
    if (!slot) return {};
    if (slot->formula >= kNumber) return slot->constant();
    return compute_formula(key, slot->formula);
}

Value Recalc::compute_formula(CellKey key, uint32_t index) {
    if (abandoning_) return {};
    Formula* f = &formulas_[index];
    if (f->done) return f->result;
    if (f->in_progress) return Value::err("#CIRC!");
    if (!f->parsed().tree) {
        f->result = Value::err("#ERROR!");
        f->done = true;
        return f->result;
    }
    if (native_chain_.size() >= kMaxNativeFormulas ||
        native_height_ + f->parsed().height > kMaxNativeHeight) {
        // Too deep for the call stack: unwind to the driver, which computes
        // this cell first and then redoes the evaluations that waited on it.
        abandoning_ = true;
        pending_ = native_chain_;
        pending_.push_back(key);
        return {};
    }
    f->in_progress = true;
    native_chain_.push_back(key);
    native_height_ += f->parsed().height;
    Value v = evaluate(key, *f);
    native_height_ -= f->parsed().height;
    native_chain_.pop_back();
    f->in_progress = false;
    if (abandoning_) return {};
    f->result = v;
    f->done = true;
    return v;
}

void Recalc::run(CellKey root) {
    std::vector<CellKey> stack{root};
    formula_at(root)->in_progress = true;
    while (!stack.empty()) {
        const CellKey key = stack.back();
        Formula& f = *formula_at(key);
        if (f.done) {
            f.in_progress = false;
            stack.pop_back();
            continue;
        }
        Value v;
        if (!f.parsed().tree) {
            v = Value::err("#ERROR!");
        } else {
            native_chain_.clear();
            native_height_ = f.parsed().height;
            v = evaluate(key, f);
        }
        if (abandoning_) {
            // Everything on the way down stays in progress, in order.
            abandoning_ = false;
            for (const CellKey k : pending_) {
                formula_at(k)->in_progress = true;
                stack.push_back(k);
            }
            pending_.clear();
            continue;
        }
        f.result = std::move(v);
        f.done = true;
        f.in_progress = false;
        stack.pop_back();
    }
}

void Recalc::compute_all() {
    for (uint32_t i = 0; i < order_.size(); ++i) {
        if (!formulas_[i].done) run(order_[i]);
    }
}

const Value& Recalc::result(CellKey key) const {
    const Grid::Slot* slot = key.sheet < grids_.size() ? grids_[key.sheet].find(key.at) : nullptr;
    if (!slot || slot->formula >= kNumber || !formulas_[slot->formula].done) {
        std::fputs("result asked of a cell that was not computed\n", stderr);
        std::abort();
    }
    return formulas_[slot->formula].result;
}

namespace {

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

}  // namespace

void recalculate_workbook(sheet_model::Workbook& workbook, const eval::UserFns& host) {
    std::vector<std::pair<CellKey, sheet_model::value::CellValue>> computed;
    {
        Recalc recalc(workbook, host);
        recalc.compute_all();
        for (size_t i = 0; i < recalc.order_.size(); ++i) {
            const Recalc::Formula& f = recalc.formulas_[i];
            if (holds_result(*f.cell, f.result)) continue;
            computed.emplace_back(recalc.order_[i], to_cell(f.result));
        }
    }
    for (auto& [key, value] : computed)
        workbook.sheets[key.sheet].set_formula_cache(key.at, std::move(value));
}

}  // namespace formula
