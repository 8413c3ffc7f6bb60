#include "formula/parser.hpp"

#include <algorithm>
#include <span>

#include "formula/pycell.hpp"
#include "sheet-model/coord.hpp"

namespace formula::parser {

using lexer::Tok;
using sheet_model::coord::Coord;
using Kind = Tok::Kind;

std::string_view bin_op_text(BinOp op) {
    switch (op) {
        case BinOp::Add:
            return "+";
        case BinOp::Sub:
            return "-";
        case BinOp::Mul:
            return "*";
        case BinOp::Div:
            return "/";
        case BinOp::Pow:
            return "^";
        case BinOp::Concat:
            return "&";
        case BinOp::Eq:
            return "=";
        case BinOp::Ne:
            return "<>";
        case BinOp::Lt:
            return "<";
        case BinOp::Le:
            return "<=";
        case BinOp::Gt:
            return ">";
        case BinOp::Ge:
            return ">=";
    }
    return "?";
}

Expr bin(BinOp op, Expr lhs, Expr rhs) {
    return Bin{op, std::move(lhs), std::move(rhs)};
}
Expr neg(Expr operand) {
    return Neg{std::move(operand)};
}
Expr percent(Expr operand) {
    return Percent{std::move(operand)};
}

namespace detail {

Expr map_refs(const Expr& e, const std::function<Expr(const Expr&)>& fn) {
    switch (e.kind()) {
        case Expr::Kind::Ref:
        case Expr::Kind::Range:
            return fn(e);
        case Expr::Kind::Neg:
            return neg(map_refs(*e.get_if<Neg>()->operand, fn));
        case Expr::Kind::Percent:
            return percent(map_refs(*e.get_if<Percent>()->operand, fn));
        case Expr::Kind::Bin: {
            const Bin& b = *e.get_if<Bin>();
            return bin(b.op, map_refs(*b.lhs, fn), map_refs(*b.rhs, fn));
        }
        case Expr::Kind::Func: {
            const Func& f = *e.get_if<Func>();
            std::vector<Expr> args;
            args.reserve(f.args.size());
            for (const Expr& a : f.args) args.push_back(map_refs(a, fn));
            return Func{f.name, std::move(args)};
        }
        default:
            return e;
    }
}

}  // namespace detail

namespace {

constexpr std::string_view TOO_DEEP = "formula nested too deeply";

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The reference an identifier names, if it is a cell address: "$" first
// anchors the column, a "$" anywhere after that the row.
std::optional<CellRef> cell_ref(std::string_view s) {
    const auto c = Coord::parse_a1(s);
    if (!c) return std::nullopt;
    return CellRef{c->row, c->col, s.front() == '$', s.find('$', 1) != std::string_view::npos};
}

Parser::Result leaf(Expr e) {
    return Parser::Part{std::move(e), 1};
}

// A node over children whose tallest is `below` high.
Parser::Result node(Expr e, uint32_t below) {
    if (below + 1 > MAX_HEIGHT) return std::unexpected(std::string(TOO_DEEP));
    return Parser::Part{std::move(e), below + 1};
}

// Operators of the four looping levels, loosest first.
struct LevelOp {
    Kind tok;
    BinOp op;
};
constexpr LevelOp LEVEL_1[] = {{Kind::Eq, BinOp::Eq}, {Kind::Ne, BinOp::Ne}, {Kind::Lt, BinOp::Lt},
                               {Kind::Le, BinOp::Le}, {Kind::Gt, BinOp::Gt}, {Kind::Ge, BinOp::Ge}};
constexpr LevelOp LEVEL_2[] = {{Kind::Amp, BinOp::Concat}};
constexpr LevelOp LEVEL_3[] = {{Kind::Plus, BinOp::Add}, {Kind::Minus, BinOp::Sub}};
constexpr LevelOp LEVEL_4[] = {{Kind::Star, BinOp::Mul}, {Kind::Slash, BinOp::Div}};

std::span<const LevelOp> level_ops(int level) {
    switch (level) {
        case 1:
            return LEVEL_1;
        case 2:
            return LEVEL_2;
        case 3:
            return LEVEL_3;
        default:
            return LEVEL_4;
    }
}

}  // namespace

std::expected<Expr, std::string> parse(std::string_view text) {
    if (const auto code = pycell::py_prefix(text)) return pycell::python_call(text.substr(*code));
    auto tokens = lexer::lex(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Parser p(std::move(*tokens));
    auto r = p.expr();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!p.done())
        return std::unexpected("unexpected trailing tokens at " + std::to_string(p.pos()));
    return std::move(r->expr);
}

const Tok* Parser::peek(size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
}

bool Parser::next_is(Kind kind, size_t ahead) const {
    const Tok* t = peek(ahead);
    return t && t->kind == kind;
}

bool Parser::eat() {
    if (!next_is(Kind::RParen)) return false;
    ++pos_;
    return true;
}

std::optional<Tok> Parser::bump() {
    if (done()) return std::nullopt;
    return tokens_[pos_++];
}

std::expected<void, std::string> Parser::enter() {
    if (depth_ >= MAX_NESTING) return std::unexpected(std::string(TOO_DEEP));
    ++depth_;
    return {};
}

Parser::Result Parser::expr() {
    return binary_level(1);
}
Parser::Result Parser::concat() {
    return binary_level(2);
}
Parser::Result Parser::addsub() {
    return binary_level(3);
}
Parser::Result Parser::muldiv() {
    return binary_level(4);
}

// Levels 1 to 4 are left-associative loops: 8/4/2 is (8/4)/2.
Parser::Result Parser::binary_level(int level) {
    auto next_level = [&]() { return level == 4 ? pow() : binary_level(level + 1); };
    auto lhs = next_level();
    if (!lhs) return lhs;
    for (;;) {
        const Tok* t = peek();
        if (!t) return lhs;
        const auto ops = level_ops(level);
        const auto it = std::ranges::find(ops, t->kind, &LevelOp::tok);
        if (it == ops.end()) return lhs;
        ++pos_;
        auto rhs = next_level();
        if (!rhs) return rhs;
        const uint32_t below = std::max(lhs->height, rhs->height);
        lhs = node(bin(it->op, std::move(lhs->expr), std::move(rhs->expr)), below);
        if (!lhs) return lhs;
    }
}

// Right-associative: 2^3^2 is 2^(3^2); operands are unary, so -2^2 is (-2)^2.
Parser::Result Parser::pow() {
    auto lhs = unary();
    if (!lhs || !next_is(Kind::Caret)) return lhs;
    ++pos_;
    if (auto in = enter(); !in) return std::unexpected(std::move(in.error()));
    auto rhs = pow();
    leave();
    if (!rhs) return rhs;
    const uint32_t below = std::max(lhs->height, rhs->height);
    return node(bin(BinOp::Pow, std::move(lhs->expr), std::move(rhs->expr)), below);
}

Parser::Result Parser::unary() {
    while (next_is(Kind::Plus)) ++pos_;
    if (next_is(Kind::Minus)) {
        ++pos_;
        if (auto in = enter(); !in) return std::unexpected(std::move(in.error()));
        auto operand = unary();
        leave();
        if (!operand) return operand;
        // The sign takes its operand's postfix "%" with it: -5% is Neg(Percent(5)).
        return node(neg(std::move(operand->expr)), operand->height);
    }

    auto tok = bump();
    if (!tok) return std::unexpected("unexpected token " + lexer::debug(nullptr));
    Result result = std::unexpected(std::string());
    switch (tok->kind) {
        case Kind::Num:
            result = leaf(Num{tok->num});
            break;
        case Kind::Str:
            result = leaf(Str{std::move(tok->text)});
            break;
        case Kind::ErrLit:
            result = leaf(ErrLit{std::move(tok->text)});
            break;
        case Kind::LParen: {
            if (auto in = enter(); !in) return std::unexpected(std::move(in.error()));
            result = expr();
            leave();
            if (!result) return result;
            if (!eat()) return std::unexpected("expected ')'");
            break;
        }
        case Kind::SheetName:
            if (!next_is(Kind::Bang)) {
                return std::unexpected("sheet name " + lexer::debug_text(tok->text) +
                                       " must be followed by '!' and a reference");
            }
            ++pos_;
            result = qualified(std::move(tok->text));
            break;
        case Kind::Ident: {
            std::string& s = tok->text;
            if (next_is(Kind::Bang)) {
                ++pos_;
                result = qualified(std::move(s));
                break;
            }
            const std::string upper = ascii_upper(s);
            if (upper == "TRUE" || upper == "FALSE") {
                result = leaf(Bool{upper == "TRUE"});
            } else if (next_is(Kind::LParen)) {
                ++pos_;
                if (auto in = enter(); !in) return std::unexpected(std::move(in.error()));
                std::vector<Expr> args;
                uint32_t below = 0;
                if (!next_is(Kind::RParen)) {
                    for (;;) {
                        auto arg = expr();
                        if (!arg) {
                            leave();
                            return arg;
                        }
                        below = std::max(below, arg->height);
                        args.push_back(std::move(arg->expr));
                        if (!next_is(Kind::Comma)) break;
                        ++pos_;
                    }
                }
                leave();
                if (!eat()) return std::unexpected("expected ')' after arguments");
                result = node(Func{upper, std::move(args)}, below);
            } else if (auto ref = cell_ref(s)) {
                result = ref_or_range(std::nullopt, *ref);
            } else {
                result = leaf(Name{std::move(s)});
            }
            break;
        }
        default:
            return std::unexpected("unexpected token " + lexer::debug(&*tok));
    }
    if (!result) return result;
    while (next_is(Kind::Percent)) {
        ++pos_;
        result = node(percent(std::move(result->expr)), result->height);
        if (!result) return result;
    }
    return result;
}

Parser::Result Parser::ref_or_range(std::optional<std::string> sheet, CellRef first) {
    if (!next_is(Kind::Colon)) return leaf(Ref{std::move(sheet), first});
    ++pos_;
    if (next_is(Kind::SheetName) || (next_is(Kind::Ident) && next_is(Kind::Bang, 1))) {
        return std::unexpected("a range cannot span two sheets");
    }
    const auto tok = bump();
    if (!tok || tok->kind != Kind::Ident) {
        return std::unexpected("expected range end, got " + lexer::debug(tok ? &*tok : nullptr));
    }
    const auto second = cell_ref(tok->text);
    if (!second) {
        return std::unexpected("bad range end " + lexer::debug_text(tok->text));
    }
    // Sort per axis; each anchor flag travels with the index it belongs to,
    // and on a tie the start keeps the first reference's flag.
    CellRef start = first;
    CellRef end = *second;
    if (second->row < first.row) {
        start.row = second->row;
        start.row_abs = second->row_abs;
        end.row = first.row;
        end.row_abs = first.row_abs;
    }
    if (second->col < first.col) {
        start.col = second->col;
        start.col_abs = second->col_abs;
        end.col = first.col;
        end.col_abs = first.col_abs;
    }
    return leaf(Range{std::move(sheet), start, end});
}

Parser::Result Parser::qualified(std::string sheet) {
    const auto tok = bump();
    if (tok && tok->kind == Kind::Ident) {
        if (const auto ref = cell_ref(tok->text)) return ref_or_range(std::move(sheet), *ref);
        return std::unexpected(sheet + "!" + tok->text + " is not a cell reference");
    }
    return std::unexpected("expected a cell reference after " + lexer::debug_text(sheet) +
                           "!, got " + lexer::debug(tok ? &*tok : nullptr));
}

}  // namespace formula::parser
