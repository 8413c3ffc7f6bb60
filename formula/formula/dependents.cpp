#include "formula/formula/dependents.hpp"

#include <algorithm>

namespace formula::detail {

namespace {

// Spans of fewer rows are found by their first row; taller ones by groups.
constexpr uint32_t kShortRows = 64;
// Rectangles wider than this go to their sheet's list instead of each
// column.
constexpr uint32_t kMaxColumns = 64;
constexpr uint32_t kNoColumn = UINT32_MAX;

struct Rect {
    uint32_t sheet = 0;
    Coord lo;
    Coord hi;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace

void Dependents::build(Engine& engine) {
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
    for (const uint32_t id : engine.order) add_rectangles(engine, id, true);
    for (SheetDeps& sheet : sheets_) {
        for (Column& column : sheet.columns) {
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

void Dependents::add(Engine& engine, uint32_t id) {
    add_rectangles(engine, id, false);
}

// The cells a formula may read: each reference, range and name of its tree
// placed for its cell. Branches it may not take count too, so this is at
// least what it reads.
void Dependents::add_rectangles(Engine& engine, uint32_t id, bool building) {
    const Formula& f = engine.formulas[id];
    const int64_t dr = f.compiled->row_shift;
    const int64_t dc = f.compiled->col_shift;
    thread_local std::vector<Rect> rects;
    rects.clear();
    const auto sheet_of = [&](const std::optional<std::string>& name) -> std::optional<uint32_t> {
        if (!name) return f.key.sheet;
        return engine.sheet_index(*name);  // none: the reference reads "#REF!"
    };
    for (const parser::Expr* node : f.parsed().reads) {
        std::optional<uint32_t> sheet;
        Coord a;
        Coord b;
        if (const auto* r = node->get_if<parser::Ref>()) {
            sheet = sheet_of(r->sheet);
            a = b = eval::place(r->ref, dr, dc);
        } else if (const auto* r = node->get_if<parser::Range>()) {
            sheet = sheet_of(r->sheet);
            a = eval::place(r->start, dr, dc);
            b = eval::place(r->end, dr, dc);
        } else if (const auto* n = node->get_if<parser::Name>()) {
            const auto target = engine.host->resolve_name(n->text);
            if (!target) continue;
            sheet = sheet_of(target->sheet);
            a = target->start;
            b = target->end;
        }
        if (!sheet) continue;
        const Rect rect{*sheet, Coord{std::min(a.row, b.row), std::min(a.col, b.col)},
                        Coord{std::max(a.row, b.row), std::max(a.col, b.col)}};
        if (std::find(rects.begin(), rects.end(), rect) == rects.end()) rects.push_back(rect);
    }
    for (const Rect& r : rects) add_rectangle(r.sheet, r.lo, r.hi, id, building);
}

void Dependents::add_rectangle(uint32_t sheet, Coord lo, Coord hi, uint32_t id, bool building) {
    if (sheet >= sheets_.size()) sheets_.resize(sheet + 1);
    SheetDeps& deps = sheets_[sheet];
    if (uint64_t{hi.col} - lo.col + 1 > kMaxColumns) {
        deps.wide.push_back(Wide{lo, hi, id});
        return;
    }
    if (deps.column_at.size() <= hi.col) deps.column_at.resize(size_t{hi.col} + 1, kNoColumn);
    const Span span{lo.row, hi.row, id};
    for (uint64_t col = lo.col; col <= hi.col; ++col) {
        if (deps.column_at[col] == kNoColumn) {
            deps.column_at[col] = static_cast<uint32_t>(deps.columns.size());
            deps.columns.emplace_back();
        }
        Column& column = deps.columns[deps.column_at[col]];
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
