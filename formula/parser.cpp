/*
 * Turns formula text into an expression tree, and offers the builders and walkers that other code
 * uses on such trees. parse hands Python cells to pycell and lexes the rest into tokens for a
 * Parser, which descends from binary through pow and unary to operand and comes back to expr
 * inside brackets and call arguments. The methods share pos_, which only moves forward, and
 * depth_, the count of open nesting levels. Each partial result carries its height and longest
 * path, so node can refuse a tree as soon as it passes a limit. Strings are moved out of consumed
 * tokens, so the parser cannot go back and read them again.
 */
#include "formula/parser.hpp"

#include <algorithm>

#include "formula/pycell.hpp"
#include "sheet-model/coord.hpp"
#include "sheet-model/unicode.hpp"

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
    // The switch covers the whole enum, so this is reached only by a value outside it.
    return "?";
}

// The operands are taken by value and moved into boxes, so a caller that moves its trees in avoids
// a deep copy.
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

// Builds a new tree bottom-up and leaves the input as it was. Operators, function names and
// argument order are kept, so only what fn returns can differ from the source.
Expr map_refs(const Expr& e, const std::function<Expr(const Expr&)>& fn) {
    switch (e.kind()) {
        case Expr::Kind::Ref:
        case Expr::Kind::Range:
            // The result is taken as it is and not walked again, so fn may return a node of
            // another kind, such as an error literal for a reference that no longer exists.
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
            // Numbers, strings, booleans, names and error literals hold no references and are
            // copied whole.
            return e;
    }
}

}  // namespace detail

void for_each_node(const Expr& e, const std::function<void(const Expr&)>& fn) {
    fn(e);
    switch (e.kind()) {
        case Expr::Kind::Neg:
            for_each_node(*e.get_if<Neg>()->operand, fn);
            break;
        case Expr::Kind::Percent:
            for_each_node(*e.get_if<Percent>()->operand, fn);
            break;
        case Expr::Kind::Bin:
            // A chain such as 1+2+3 is stored as (1+2)+3, so this call recurses once per link and
            // the stack used grows with the length of the chain.
            for_each_node(*e.get_if<Bin>()->lhs, fn);
            for_each_node(*e.get_if<Bin>()->rhs, fn);
            break;
        case Expr::Kind::Func:
            for (const Expr& a : e.get_if<Func>()->args) for_each_node(a, fn);
            break;
        default:
            break;
    }
}

// The comparison is exact. The parser stores function names in upper case, so asking for "sum"
// would not find SUM.
bool calls(const Expr& e, std::string_view name) {
    bool found = false;
    for_each_node(e, [&](const Expr& node) {
        if (const auto* f = node.get_if<Func>()) found = found || f->name == name;
    });
    return found;
}

namespace {

constexpr std::string_view TOO_DEEP = "formula nested too deeply";

// The reference an identifier names, if it is a cell address: "$" first
// anchors the column, a "$" anywhere after that the row.
std::optional<CellRef> cell_ref(std::string_view s) {
    const auto c = Coord::parse_a1(s);
    if (!c) return std::nullopt;
    // The search for the row's "$" starts at index 1 so that a leading "$" is not counted twice:
    // $A1 anchors the column only, A$1 the row only, $A$1 both.
    return CellRef{c->row, c->col, s.front() == '$', s.find('$', 1) != std::string_view::npos};
}

Parser::Result leaf(Expr e) {
    return Parser::Part{std::move(e), 1, 1};
}

// A node `height` levels high over children whose longest path is `below`.
Parser::Result node(Expr e, uint32_t height, uint32_t below) {
    // Both limits are inclusive: a child path of 8191 gives a node of 8192, which is accepted, and
    // one more fails.
    if (height > MAX_HEIGHT || below + 1 > MAX_PATH) return std::unexpected(std::string(TOO_DEEP));
    return Parser::Part{std::move(e), height, below + 1};
}

// A node over one child.
Parser::Result node(Expr e, const Parser::Part& child) {
    // Only the child's two numbers are read, so callers may already have moved its expression into
    // e. Each wrapper adds a level: 5%% is 3 high.
    return node(std::move(e), child.height + 1, child.path);
}

// The two-operand operator a token stands for, with its precedence level
// (1 loosest: comparisons, 2 "&", 3 "+" "-", 4 "*" "/"); "^" is handled apart
// because it is right-associative.
struct LevelOp {
    BinOp op;
    uint8_t level;
};

std::optional<LevelOp> level_op(const Tok* t) {
    // A null token means the end of the text; returning nothing there ends the loop in binary just
    // as a ")" or a "," does.
    if (!t) return std::nullopt;
    switch (t->kind) {
        case Kind::Eq:
            return LevelOp{BinOp::Eq, 1};
        case Kind::Ne:
            return LevelOp{BinOp::Ne, 1};
        case Kind::Lt:
            return LevelOp{BinOp::Lt, 1};
        case Kind::Le:
            return LevelOp{BinOp::Le, 1};
        case Kind::Gt:
            return LevelOp{BinOp::Gt, 1};
        case Kind::Ge:
            return LevelOp{BinOp::Ge, 1};
        case Kind::Amp:
            return LevelOp{BinOp::Concat, 2};
        case Kind::Plus:
            return LevelOp{BinOp::Add, 3};
        case Kind::Minus:
            return LevelOp{BinOp::Sub, 3};
        case Kind::Star:
            return LevelOp{BinOp::Mul, 4};
        case Kind::Slash:
            return LevelOp{BinOp::Div, 4};
        default:
            return std::nullopt;
    }
}

// Failures are built out of line: the recursive functions stay small, which
// matters for the stack at the nesting limit (sanitizer builds give every
// temporary its own guarded slot).
[[gnu::noinline]] Parser::Result fail(std::string message) {
    return std::unexpected(std::move(message));
}

[[gnu::noinline]] Parser::Result unexpected_token(const Tok* t) {
    return fail("unexpected token " + lexer::debug(t));
}

}  // namespace

std::expected<Expr, std::string> parse(std::string_view text) {
    // The Python prefix is tested before lexing, so Python code is not put through the formula
    // lexer. The value returned is the offset at which the code starts.
    if (const auto code = pycell::py_prefix(text)) return pycell::python_call(text.substr(*code));
    auto tokens = lexer::lex(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Parser p(std::move(*tokens));
    auto r = p.expr();
    if (!r) return std::unexpected(std::move(r.error()));
    // expr stops without an error at the first token it cannot use, so leftovers are caught only
    // here. For "1+2)" it returns the sum and stops at 3, which is the index of a token, not of a
    // character.
    if (!p.done())
        return std::unexpected("unexpected trailing tokens at " + std::to_string(p.pos()));
    return std::move(r->expr);
}

// The pointer stays valid while pos_ moves on, because the token vector is not resized after
// construction.
const Tok* Parser::peek(size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
}

// False at the end of the tokens, so callers need no separate end check.
bool Parser::next_is(Kind kind, size_t ahead) const {
    const Tok* t = peek(ahead);
    return t && t->kind == kind;
}

bool Parser::eat() {
    if (!next_is(Kind::RParen)) return false;
    ++pos_;
    return true;
}

// Returns a copy, unlike operand, which takes the text out of the token itself.
std::optional<Tok> Parser::bump() {
    if (done()) return std::nullopt;
    return tokens_[pos_++];
}

bool Parser::enter() {
    // On refusal the count is unchanged, so a caller that gets false must return without calling
    // leave. After a success, leave must run on the failure paths too.
    if (depth_ >= MAX_NESTING) return false;
    ++depth_;
    return true;
}

Parser::Result Parser::expr() {
    return binary(1);
}
// Starting at level 2 leaves a comparison unread: for 1&2=3 this returns 1&2 with "=" as the next
// token.
Parser::Result Parser::concat() {
    return binary(2);
}
Parser::Result Parser::addsub() {
    return binary(3);
}
Parser::Result Parser::muldiv() {
    return binary(4);
}

// Levels 1 to 4 by precedence climbing: operands are parsed at the next
// tighter level, so each level is a left-associative loop (8/4/2 is
// (8/4)/2) and 1+2*3 is 1+(2*3).
Parser::Result Parser::binary(uint8_t min_level) {
    Result lhs = pow();
    if (!lhs) return lhs;
    // Zero is no operator's level, so the first operator of this call always adds a level of
    // height.
    uint8_t last_level = 0;
    for (;;) {
        const auto op = level_op(peek());
        // A looser operator is left for the caller. In 1*2+3 the operand after "*" is read at
        // level 5, sees "+" at level 3 and returns just 2; the outer loop then takes "+" with 1*2
        // as its left side.
        if (!op || op->level < min_level) return lhs;
        ++pos_;
        // The operand is parsed one level tighter, so between two brackets
        // (or signs, or calls) these steps nest at most four deep and need
        // no count of their own.
        Result rhs = binary(static_cast<uint8_t>(op->level + 1));
        if (!rhs) return rhs;
        // A link of a chain of one precedence adds no level: only its
        // operand stands one level below it.
        const uint32_t height = op->level == last_level
                                    ? std::max(lhs->height, rhs->height + 1)
                                    : std::max(lhs->height, rhs->height) + 1;
        // Unlike the height, the path counts each link: 1+2-3 has height 2 but path 3. Walkers
        // recurse along the path, so it needs a limit of its own.
        const uint32_t below = std::max(lhs->path, rhs->path);
        lhs = node(bin(op->op, std::move(lhs->expr), std::move(rhs->expr)), height, below);
        if (!lhs) return lhs;
        // Remembered so that the next turn can tell a continued chain from a new level: in 1*2+3
        // the "+" follows level 4 and raises the height from 2 to 3.
        last_level = op->level;
    }
}

// Right-associative: 2^3^2 is 2^(3^2); operands are unary, so -2^2 is (-2)^2.
Parser::Result Parser::pow() {
    Result lhs = unary();
    if (!lhs || !next_is(Kind::Caret)) return lhs;
    ++pos_;
    // A bracket right after "^" is the same level of nesting as the "^": a
    // chain 2^3^4 prints as 2^(3^4), and the printed text must parse too.
    const bool bracket = next_is(Kind::LParen);
    if (!bracket && !enter()) return fail(std::string(TOO_DEEP));
    // Calling pow again, not unary, is what groups to the right: after "2^" it reads all of 3^2 as
    // the exponent.
    Result rhs = pow();
    // The level is given back before the result is checked, so a failed operand does not leave the
    // count too high.
    if (!bracket) leave();
    if (!rhs) return rhs;
    return node(bin(BinOp::Pow, std::move(lhs->expr), std::move(rhs->expr)),
                std::max(lhs->height, rhs->height) + 1, std::max(lhs->path, rhs->path));
}

// Leading plus signs are dropped and leave no node, so +A1 and A1 give equal trees. A minus
// recurses, which lets signs mix: -+-1 becomes Neg(Neg(1)).
Parser::Result Parser::unary() {
    while (next_is(Kind::Plus)) ++pos_;
    if (next_is(Kind::Minus)) {
        ++pos_;
        if (!enter()) return fail(std::string(TOO_DEEP));
        Result operand = unary();
        leave();
        if (!operand) return operand;
        // The sign takes its operand's postfix "%" with it: -5% is Neg(Percent(5)).
        return node(neg(std::move(operand->expr)), *operand);
    }
    Result result = operand();
    // The result is tested on each turn because wrapping it in another Percent can itself fail on
    // the height limit.
    while (result && next_is(Kind::Percent)) {
        ++pos_;
        result = node(percent(std::move(result->expr)), *result);
    }
    return result;
}

Parser::Result Parser::operand() {
    if (done()) return unexpected_token(nullptr);
    // Taken by reference so that the text can be moved into the tree. The end check above must
    // come first, since this indexes the vector directly.
    Tok& tok = tokens_[pos_++];
    switch (tok.kind) {
        case Kind::Num:
            return leaf(Num{tok.num});
        case Kind::Str:
            return leaf(Str{std::move(tok.text)});
        case Kind::ErrLit:
            return leaf(ErrLit{std::move(tok.text)});
        case Kind::LParen:
            return parenthesised();
        case Kind::SheetName:
            // A quoted name has no meaning by itself; unlike a bare identifier, it cannot be a
            // function, a boolean or a defined name.
            if (!next_is(Kind::Bang)) {
                return fail("sheet name " + lexer::debug_text(tok.text) +
                            " must be followed by '!' and a reference");
            }
            ++pos_;
            return qualified(std::move(tok.text));
        case Kind::Ident:
            return word(tok.text);
        default:
            return unexpected_token(&tok);
    }
}

// The opening bracket has already been consumed by operand. The inner tree is returned with its
// height and path unchanged, as brackets add no node.
Parser::Result Parser::parenthesised() {
    if (!enter()) return fail(std::string(TOO_DEEP));
    Result inner = expr();
    leave();
    // An error from inside the brackets takes precedence; the missing bracket is reported only
    // when the content itself parsed.
    if (inner && !eat()) return fail("expected ')'");
    return inner;
}

// The order of the tests decides what a word means. "!" comes first, so TRUE!A1 refers to a sheet
// called TRUE. "(" comes before the address test, so LOG10(5) is a call although LOG10 also reads
// as a cell. What matches nothing is kept as a name, in the case it was typed in.
Parser::Result Parser::word(std::string& s) {
    if (next_is(Kind::Bang)) {
        ++pos_;
        return qualified(std::move(s));
    }
    // TRUE() and FALSE() are calls: other programs save boolean cells so.
    if (next_is(Kind::LParen)) {
        ++pos_;
        return call(sheet_model::unicode::ascii_upper(s));
    }
    if (sheet_model::unicode::ascii_iequal(s, "TRUE")) return leaf(Bool{true});
    if (sheet_model::unicode::ascii_iequal(s, "FALSE")) return leaf(Bool{false});
    if (const auto ref = cell_ref(s)) return ref_or_range(std::nullopt, *ref);
    return leaf(Name{std::move(s)});
}

Parser::Result Parser::call(std::string name) {
    if (!enter()) return fail(std::string(TOO_DEEP));
    std::vector<Expr> args;
    // These stay zero for a call without arguments, so NOW() gets height 1 and path 1, the same as
    // a leaf.
    uint32_t height = 0, below = 0;
    if (!next_is(Kind::RParen)) {
        for (;;) {
            // Once a comma is consumed another argument has to follow, so F(1,) fails here on the
            // ")".
            Result arg = expr();
            if (!arg) {
                leave();
                return arg;
            }
            // The tallest argument counts, not their sum: SUM(1,2*3) is 3 high, because 2*3 is 2.
            height = std::max(height, arg->height);
            below = std::max(below, arg->path);
            args.push_back(std::move(arg->expr));
            if (!next_is(Kind::Comma)) break;
            ++pos_;
        }
    }
    leave();
    if (!eat()) return fail("expected ')' after arguments");
    return node(Func{std::move(name), std::move(args)}, height + 1, below);
}

Parser::Result Parser::ref_or_range(std::optional<std::string> sheet, CellRef first) {
    if (!next_is(Kind::Colon)) return leaf(Ref{std::move(sheet), first});
    ++pos_;
    // Looks one token past the identifier to recognise A1:Sheet2!B2 and report it as such. Without
    // this, Sheet2 would be rejected as a bad range end.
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
    // Rows and columns are swapped independently, so a corner may combine both references: B$1:A5
    // becomes A$1:B5, the column indices trading places while the rows stay put.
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

// Called with the "!" already consumed. Only a cell address may follow, so a defined name after a
// sheet is an error. The sheet name is moved only on the successful return and is still intact for
// the messages.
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
