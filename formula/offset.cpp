#include "formula/offset.hpp"

#include <algorithm>
#include <cmath>

#include "formula/pycell.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/value.hpp"

namespace formula::offset {

using namespace parser;
using sheet_model::coord::Coord;
using sheet_model::coord::MAX_COLS;
using sheet_model::coord::MAX_ROWS;

namespace {

constexpr uint8_t OPERAND_LEVEL = 6;  // operands of Neg, Percent and the left side of ^

uint8_t level(BinOp op) {
    switch (op) {
        case BinOp::Eq:
        case BinOp::Ne:
        case BinOp::Lt:
        case BinOp::Le:
        case BinOp::Gt:
        case BinOp::Ge:
            return 1;
        case BinOp::Concat:
            return 2;
        case BinOp::Add:
        case BinOp::Sub:
            return 3;
        case BinOp::Mul:
        case BinOp::Div:
            return 4;
        case BinOp::Pow:
            return 5;
    }
    return 0;
}

void print_number(std::string& out, double x) {
    if (std::isinf(x)) {
        // 1E+309 overflows back to infinity when read; "inf" would read as a name.
        out += x < 0 ? "-1E+309" : "1E+309";
        return;
    }
    if (std::isnan(x)) {  // no literal reads as NaN; parsing never produces one
        out += "NaN";
        return;
    }
    if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
        out += std::to_string(static_cast<int64_t>(x));  // -0 prints 0
        return;
    }
    // The shortest digits that read back as x, spelled out: 1e23 is a 1 and
    // 23 zeros, not the float's exact value 99999999999999991611392.
    out += sheet_model::value::trim_zeros(sheet_model::value::shortest_fixed(x));
}

void print_cell(std::string& out, const std::optional<std::string>& sheet) {
    if (sheet) out += sheet_qualifier(*sheet);
}

// Where a reference was printed: its first byte, the byte after its sheet
// qualifier, the byte after it, and the reference.
struct Printed {
    size_t at = 0;
    size_t address = 0;
    size_t end = 0;
    const Expr* ref = nullptr;
};

// Prints `e`; with `places`, notes there where each reference went.
void print(std::string& out, const Expr& e, uint8_t minimum,
           std::vector<Printed>* places = nullptr) {
    switch (e.kind()) {
        case Expr::Kind::Num:
            print_number(out, e.get_if<Num>()->value);
            return;
        case Expr::Kind::Str: {
            out += '"';
            for (char c : e.get_if<Str>()->value) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
            return;
        }
        case Expr::Kind::Bool:
            out += e.get_if<Bool>()->value ? "TRUE" : "FALSE";
            return;
        case Expr::Kind::Ref: {
            const Ref& r = *e.get_if<Ref>();
            const size_t at = out.size();
            print_cell(out, r.sheet);
            const size_t address = out.size();
            out += r.ref.to_a1();
            if (places) places->push_back({at, address, out.size(), &e});
            return;
        }
        case Expr::Kind::Range: {
            const Range& r = *e.get_if<Range>();
            const size_t at = out.size();
            print_cell(out, r.sheet);
            const size_t address = out.size();
            out += r.start.to_a1();
            out += ':';
            out += r.end.to_a1();
            if (places) places->push_back({at, address, out.size(), &e});
            return;
        }
        case Expr::Kind::Name:
            out += e.get_if<Name>()->text;
            return;
        case Expr::Kind::ErrLit:
            out += e.get_if<ErrLit>()->text;
            return;
        case Expr::Kind::Neg:
            out += '-';
            print(out, *e.get_if<Neg>()->operand, OPERAND_LEVEL, places);
            return;
        case Expr::Kind::Percent:
            print(out, *e.get_if<Percent>()->operand, OPERAND_LEVEL, places);
            out += '%';
            return;
        case Expr::Kind::Bin: {
            const Bin& b = *e.get_if<Bin>();
            const uint8_t l = level(b.op);
            const bool parens = l < minimum;
            if (parens) out += '(';
            print(out, *b.lhs, b.op == BinOp::Pow ? OPERAND_LEVEL : l, places);
            out += bin_op_text(b.op);
            print(out, *b.rhs, static_cast<uint8_t>(l + 1), places);
            if (parens) out += ')';
            return;
        }
        case Expr::Kind::Func: {
            const Func& f = *e.get_if<Func>();
            out += f.name;
            out += '(';
            for (size_t i = 0; i < f.args.size(); ++i) {
                if (i > 0) out += ',';
                print(out, f.args[i], 0, places);
            }
            out += ')';
            return;
        }
    }
}

bool plain_sheet_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_';
}

// One index moved by a copy, or none when it leaves the grid at either end
// (the cell it would name does not exist, as after a deletion).
std::optional<uint32_t> moved(uint32_t index, bool anchored, int64_t delta, uint32_t limit) {
    if (anchored) return index;
    // Deltas beyond the grid move every reference off it; clamping keeps the
    // sum in range.
    const int64_t d = std::clamp<int64_t>(delta, -int64_t{limit}, int64_t{limit});
    const int64_t to = int64_t{index} + d;
    if (to < 0 || to >= int64_t{limit}) return std::nullopt;
    return static_cast<uint32_t>(to);
}

std::optional<CellRef> moved(CellRef r, int64_t row_delta, int64_t col_delta) {
    const auto row = moved(r.row, r.row_abs, row_delta, MAX_ROWS);
    const auto col = moved(r.col, r.col_abs, col_delta, MAX_COLS);
    if (!row || !col) return std::nullopt;
    r.row = *row;
    r.col = *col;
    return r;
}

}  // namespace

std::string print_expr(const Expr& e, uint8_t minimum) {
    std::string out;
    print(out, e, minimum);
    return out;
}

std::string sheet_qualifier(std::string_view name) {
    const bool plain = !name.empty() &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z') ||
                        name[0] == '_') &&
                       std::all_of(name.begin(), name.end(), plain_sheet_char) &&
                       !Coord::parse_a1(name);
    if (plain) return std::string(name) + "!";
    std::string out = "'";
    for (char c : name) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += "'!";
    return out;
}

Expr shift(const Expr& e, int64_t row_delta, int64_t col_delta) {
    return detail::map_refs(e, [&](const Expr& ref) -> Expr {
        if (const Ref* r = ref.get_if<Ref>()) {
            if (const auto to = moved(r->ref, row_delta, col_delta)) return Ref{r->sheet, *to};
            return ErrLit{"#REF!"};
        }
        const Range& g = *ref.get_if<Range>();
        const auto start = moved(g.start, row_delta, col_delta);
        const auto end = moved(g.end, row_delta, col_delta);
        if (!start || !end) return ErrLit{"#REF!"};
        // The corners are not re-sorted; parsing the printed text sorts them.
        return Range{g.sheet, *start, *end};
    });
}

std::string offset_formula(std::string_view text, int64_t row_delta, int64_t col_delta) {
    const auto move = [&](const Expr& e) { return shift(e, row_delta, col_delta); };
    if (auto py = pycell::rewrite_refs(text, move)) return std::move(*py);
    const auto tree = parse(text);
    if (!tree) return std::string(text);
    return print_expr(move(*tree), 0);
}

std::optional<CopyPattern> CopyPattern::of(std::string_view text) {
    if (const auto code = pycell::py_prefix(text)) {
        // The code stays as written; only the references found in it move.
        CopyPattern p;
        p.text_ = std::string(text);
        p.python_ = true;
        const auto hits = pycell::scan_refs(text.substr(*code));
        p.places_.reserve(hits.size());
        for (const pycell::Hit& h : hits) {
            Place place{*code + h.start, h.end - h.start, 0, {}, std::nullopt};
            if (const Ref* ref = h.expr.get_if<Ref>()) {
                place.start = ref->ref;
            } else {
                const Range& range = *h.expr.get_if<Range>();
                place.start = range.start;
                place.end = range.end;
            }
            p.places_.push_back(place);
        }
        return p;
    }
    const auto tree = parse(text);
    if (!tree) return std::nullopt;
    std::vector<Printed> printed;
    CopyPattern p;
    print(p.text_, *tree, 0, &printed);
    p.places_.reserve(printed.size());
    for (const Printed& r : printed) {
        Place place{r.at, r.end - r.at, r.address - r.at, {}, std::nullopt};
        if (const Ref* ref = r.ref->get_if<Ref>()) {
            place.start = ref->ref;
        } else {
            const Range& range = *r.ref->get_if<Range>();
            place.start = range.start;
            place.end = range.end;
        }
        p.places_.push_back(place);
    }
    return p;
}

// Each reference is printed as `shift` and `print_expr` would: moved, or
// "#REF!" without its sheet when a corner leaves the grid (in Python code
// what pycell::rewrite_refs puts there instead). A reference is
// printed alike at every operator level, so the text around it stays.
std::string CopyPattern::moved(int64_t row_delta, int64_t col_delta) const {
    std::string out;
    out.reserve(text_.size() + text_.size() / 4);
    size_t from = 0;
    for (const Place& p : places_) {
        out.append(text_, from, p.at - from);
        from = p.at + p.length;
        const auto start = offset::moved(p.start, row_delta, col_delta);
        const auto end = p.end ? offset::moved(*p.end, row_delta, col_delta) : std::nullopt;
        if (!start || (p.end && !end)) {
            out += python_ ? pycell::DEAD_REF_CODE : std::string_view("#REF!");
            continue;
        }
        out.append(text_, p.at, p.qualifier);
        out += start->to_a1();
        if (end) {
            out += ':';
            out += end->to_a1();
        }
    }
    out.append(text_, from);
    return out;
}

size_t CopyPattern::bytes() const {
    return sizeof(CopyPattern) + text_.capacity() + places_.capacity() * sizeof(Place);
}

}  // namespace formula::offset
