#include "formula/formula/dependents.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sheet-model/huge_pages.hpp"
#include "sheet-model/work_pool.hpp"

namespace formula::detail {

namespace {

// Spans of fewer rows are found by their first row; taller ones by groups.
constexpr uint32_t kShortRows = 64;
// Rectangles wider than this go to their sheet's list instead of each
// column.
constexpr uint32_t kMaxColumns = 64;
constexpr uint32_t kNoColumn = UINT32_MAX;

// Formulas whose rectangles one task of the work pool works out.
constexpr size_t kFormulasPerTask = 4096;
// Below this many formulas the index is built on the calling thread alone.
constexpr size_t kParallelFormulas = 4 * kFormulasPerTask;

}  // namespace

// What the host answered for each name the formulas read. Asked once per
// name, one question at a time: the host need not be safe to share among
// the work pool's threads, and an index built after the host is gone reads
// only the answers kept.
class Dependents::Names {
  public:
    void set_host(const eval::UserFns* host) {
        const std::lock_guard lock(mutex_);
        host_ = host;
    }
    std::optional<eval::NameTarget> resolve(const std::string& name) {
        const std::lock_guard lock(mutex_);
        auto it = answers_.find(name);
        if (it != answers_.end()) return it->second;
        if (!host_) return std::nullopt;  // every name was asked about before
        return answers_.emplace(name, host_->resolve_name(name)).first->second;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        answers_.clear();
    }

  private:
    const eval::UserFns* host_ = nullptr;
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<eval::NameTarget>> answers_;
};

Dependents::Dependents() : names_(std::make_unique<Names>()) {}
Dependents::~Dependents() = default;
Dependents::Dependents(Dependents&&) noexcept = default;
Dependents& Dependents::operator=(Dependents&&) noexcept = default;

void Dependents::answer_names(Engine& engine) {
    Names& names = *names_;
    names.clear();
    names.set_host(engine.host);
    // Formulas of one shape share their tree: each tree is looked at once.
    // The trees met last, by address, catch the columns of a row.
    constexpr size_t kRecent = 64;
    std::array<const ParsedFormula*, kRecent> recent{};
    std::unordered_set<const ParsedFormula*> seen;
    for (const uint32_t id : engine.order) {
        const ParsedFormula* parsed = &engine.formulas[id].parsed();
        const size_t slot = (reinterpret_cast<uintptr_t>(parsed) / alignof(ParsedFormula)) % kRecent;
        if (recent[slot] == parsed) continue;
        recent[slot] = parsed;
        if (!seen.insert(parsed).second) continue;
        for (const parser::Expr* node : parsed->reads) {
            if (const auto* n = node->get_if<parser::Name>()) (void)names.resolve(n->text);
        }
    }
    names.set_host(nullptr);
}

void Dependents::build(Engine& engine) {
    answer_names(engine);
    build_index(engine);
}

void Dependents::build_index(const Engine& engine) {
    // The lists are emptied but keep their room: a rebuild refills memory
    // already mapped instead of having fresh pages mapped in.
    sheets_.resize(engine.sheets.size());
    for (SheetDeps& sheet : sheets_) {
        for (Column& column : sheet.columns) {
            column.short_spans.clear();
            column.tall_spans.clear();
            column.tall_groups.clear();
            column.added.clear();
        }
        sheet.wide.clear();
    }
    added_ = 0;
    const std::vector<uint32_t>& order = engine.order;
    Names& names = *names_;
    if (order.size() < kParallelFormulas) {
        std::vector<Rect> rects;
        for (const uint32_t id : order) {
            rectangles(engine, id, names, rects);
            for (const Rect& r : rects) add_rectangle(r.sheet, r.lo, r.hi, id, true);
        }
        finish_columns(0, 1);
        return;
    }

    // The rectangles of each run of formulas, worked out on the pool; then
    // the columns they reach are taken in the formulas' order, so that each
    // column is numbered and holds its spans as one formula after another
    // would have it, and each column's spans are filled and sorted on the
    // pool, every task walking all rectangles for the columns it owns.
    sheet_model::WorkPool& pool = sheet_model::WorkPool::shared();
    const size_t tasks = (order.size() + kFormulasPerTask - 1) / kFormulasPerTask;
    std::vector<std::vector<Placed>> placed(tasks);
    pool.run(tasks, [&](size_t t) {
        std::vector<Rect> rects;
        std::vector<Placed>& out = placed[t];
        const size_t end = std::min(order.size(), (t + 1) * kFormulasPerTask);
        out.reserve(end - t * kFormulasPerTask);
        for (size_t i = t * kFormulasPerTask; i < end; ++i) {
            rectangles(engine, order[i], names, rects);
            for (const Rect& r : rects) out.push_back(Placed{r, order[i]});
        }
    });

    struct Count {
        size_t short_spans = 0;
        size_t tall_spans = 0;
    };
    std::vector<std::vector<Count>> counts(sheets_.size());
    for (const std::vector<Placed>& run : placed) {
        for (const Placed& p : run) {
            const Rect& r = p.rect;
            SheetDeps& deps = sheet_of(r.sheet);
            if (uint64_t{r.hi.col} - r.lo.col + 1 > kMaxColumns) {
                deps.wide.push_back(Wide{r.lo, r.hi, p.id});
                continue;
            }
            if (counts.size() < sheets_.size()) counts.resize(sheets_.size());
            std::vector<Count>& sheet_counts = counts[r.sheet];
            const bool tall = r.hi.row - r.lo.row >= kShortRows;
            for (uint64_t col = r.lo.col; col <= r.hi.col; ++col) {
                const uint32_t at = column_index(deps, static_cast<uint32_t>(col));
                if (sheet_counts.size() <= at) sheet_counts.resize(size_t{at} + 1);
                ++(tall ? sheet_counts[at].tall_spans : sheet_counts[at].short_spans);
            }
        }
    }
    for (uint32_t s = 0; s < counts.size(); ++s) {
        for (uint32_t c = 0; c < counts[s].size(); ++c) {
            Column& column = sheets_[s].columns[c];
            sheet_model::reserve_huge(column.short_spans, counts[s][c].short_spans);
            sheet_model::reserve_huge(column.tall_spans, counts[s][c].tall_spans);
        }
    }

    const size_t owners = pool.threads();
    pool.run(owners, [&](size_t owner) {
        size_t k = 0;  // the running number of the column among all sheets'
        std::vector<size_t> first_of(sheets_.size());
        for (uint32_t s = 0; s < sheets_.size(); ++s) {
            first_of[s] = k;
            k += sheets_[s].columns.size();
        }
        for (const std::vector<Placed>& run : placed) {
            for (const Placed& p : run) {
                const Rect& r = p.rect;
                if (uint64_t{r.hi.col} - r.lo.col + 1 > kMaxColumns) continue;
                SheetDeps& deps = sheets_[r.sheet];
                const Span span{r.lo.row, r.hi.row, p.id};
                const bool tall = r.hi.row - r.lo.row >= kShortRows;
                for (uint64_t col = r.lo.col; col <= r.hi.col; ++col) {
                    const uint32_t at = deps.column_at[col];
                    if ((first_of[r.sheet] + at) % owners != owner) continue;
                    Column& column = deps.columns[at];
                    (tall ? column.tall_spans : column.short_spans).push_back(span);
                }
            }
        }
    });
    pool.run(owners, [&](size_t owner) { finish_columns(owner, owners); });
}

void Dependents::add(Engine& engine, uint32_t id) {
    // The answers kept hold until the next build: a call with other names
    // (or another host generation) recomputes whole.
    names_->set_host(engine.host);
    std::vector<Rect> rects;
    rectangles(engine, id, *names_, rects);
    names_->set_host(nullptr);
    for (const Rect& r : rects) add_rectangle(r.sheet, r.lo, r.hi, id, false);
}

Dependents::SheetDeps& Dependents::sheet_of(uint32_t sheet) {
    if (sheet >= sheets_.size()) sheets_.resize(sheet + 1);
    return sheets_[sheet];
}

uint32_t Dependents::column_index(SheetDeps& deps, uint32_t col) {
    if (deps.column_at.size() <= col) deps.column_at.resize(size_t{col} + 1, kNoColumn);
    if (deps.column_at[col] == kNoColumn) {
        deps.column_at[col] = static_cast<uint32_t>(deps.columns.size());
        deps.columns.emplace_back();
    }
    return deps.column_at[col];
}

// Sorts the spans of every column whose running number among all sheets'
// columns is `owner` modulo `owners`, and groups the tall ones.
void Dependents::finish_columns(size_t owner, size_t owners) {
    size_t k = 0;
    for (SheetDeps& sheet : sheets_) {
        for (Column& column : sheet.columns) {
            if (k++ % owners != owner) continue;
            const auto by_first = [](const Span& a, const Span& b) { return a.first < b.first; };
            // Formulas come in row order, so their spans mostly do too.
            if (!std::is_sorted(column.short_spans.begin(), column.short_spans.end(), by_first))
                std::sort(column.short_spans.begin(), column.short_spans.end(), by_first);
            std::sort(column.tall_spans.begin(), column.tall_spans.end(),
                      [](const Span& a, const Span& b) {
                          return a.first != b.first ? a.first < b.first : a.last < b.last;
                      });
            for (uint32_t i = 0; i < column.tall_spans.size(); ++i) {
                if (i == 0 || column.tall_spans[i].first != column.tall_spans[i - 1].first)
                    column.tall_groups.push_back(i);
            }
        }
    }
}

// The cells a formula may read: each reference, range and name of its tree
// placed for its cell, each rectangle once. Branches it may not take count
// too, so this is at least what it reads.
void Dependents::rectangles(const Engine& engine, uint32_t id, Names& names,
                            std::vector<Rect>& rects) {
    const Formula& f = engine.formulas[id];
    const int64_t dr = f.compiled->row_shift;
    const int64_t dc = f.compiled->col_shift;
    rects.clear();
    const auto sheet_named = [&](const std::optional<std::string>& name) -> std::optional<uint32_t> {
        if (!name) return f.key.sheet;
        return engine.sheet_index(*name);  // none: the reference reads "#REF!"
    };
    for (const parser::Expr* node : f.parsed().reads) {
        std::optional<uint32_t> sheet;
        Coord a;
        Coord b;
        if (const auto* r = node->get_if<parser::Ref>()) {
            sheet = sheet_named(r->sheet);
            a = b = eval::place(r->ref, dr, dc);
        } else if (const auto* r = node->get_if<parser::Range>()) {
            sheet = sheet_named(r->sheet);
            a = eval::place(r->start, dr, dc);
            b = eval::place(r->end, dr, dc);
        } else if (const auto* n = node->get_if<parser::Name>()) {
            const auto target = names.resolve(n->text);
            if (!target) continue;
            sheet = sheet_named(target->sheet);
            a = target->start;
            b = target->end;
        }
        if (!sheet) continue;
        const Rect rect{*sheet, Coord{std::min(a.row, b.row), std::min(a.col, b.col)},
                        Coord{std::max(a.row, b.row), std::max(a.col, b.col)}};
        if (std::find(rects.begin(), rects.end(), rect) == rects.end()) rects.push_back(rect);
    }
}

void Dependents::add_rectangle(uint32_t sheet, Coord lo, Coord hi, uint32_t id, bool building) {
    SheetDeps& deps = sheet_of(sheet);
    if (uint64_t{hi.col} - lo.col + 1 > kMaxColumns) {
        deps.wide.push_back(Wide{lo, hi, id});
        return;
    }
    const Span span{lo.row, hi.row, id};
    for (uint64_t col = lo.col; col <= hi.col; ++col) {
        Column& column = deps.columns[column_index(deps, static_cast<uint32_t>(col))];
        if (!building) {
            column.added.push_back(span);
            ++added_;
        } else if (hi.row - lo.row < kShortRows) {
            column.short_spans.push_back(span);
        } else {
            column.tall_spans.push_back(span);
        }
    }
}

bool Dependents::column_read(uint32_t sheet, uint32_t col) const {
    if (sheet >= sheets_.size()) return false;
    const SheetDeps& deps = sheets_[sheet];
    return !deps.wide.empty() || (col < deps.column_at.size() && deps.column_at[col] != kNoColumn);
}

bool Dependents::readers(uint32_t sheet, Coord at, std::vector<uint32_t>& out,
                         int64_t& budget) const {
    if (sheet >= sheets_.size()) return true;
    const SheetDeps& deps = sheets_[sheet];
    budget -= static_cast<int64_t>(deps.wide.size());
    for (const Wide& w : deps.wide) {
        if (at.row >= w.lo.row && at.row <= w.hi.row && at.col >= w.lo.col && at.col <= w.hi.col)
            out.push_back(w.id);
    }
    if (at.col >= deps.column_at.size() || deps.column_at[at.col] == kNoColumn) return budget >= 0;
    const Column& column = deps.columns[deps.column_at[at.col]];
    const uint32_t row = at.row;
    const uint32_t from = row >= kShortRows - 1 ? row - (kShortRows - 1) : 0;
    auto it = std::lower_bound(column.short_spans.begin(), column.short_spans.end(), from,
                               [](const Span& s, uint32_t r) { return s.first < r; });
    for (; it != column.short_spans.end() && it->first <= row; ++it) {
        --budget;
        if (it->last >= row) out.push_back(it->id);
    }
    for (size_t g = 0; g < column.tall_groups.size(); ++g) {
        const auto begin = column.tall_spans.begin() + column.tall_groups[g];
        const auto end = g + 1 < column.tall_groups.size()
                             ? column.tall_spans.begin() + column.tall_groups[g + 1]
                             : column.tall_spans.end();
        if (begin->first > row) break;
        --budget;
        auto in =
            std::lower_bound(begin, end, row, [](const Span& s, uint32_t r) { return s.last < r; });
        budget -= end - in;
        for (; in != end; ++in) out.push_back(in->id);
    }
    budget -= static_cast<int64_t>(column.added.size());
    for (const Span& s : column.added) {
        if (s.first <= row && row <= s.last) out.push_back(s.id);
    }
    return budget >= 0;
}

}  // namespace formula::detail
