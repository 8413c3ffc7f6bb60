/*
 * Builds statement trees from the lexer's tokens by recursive descent. parse hands the tokens to a
 * Parser, whose module loop calls statement, which picks a rule by keyword and reads nested bodies
 * through block. Expressions descend from expression ("or") through and_expr, not_expr, add_expr,
 * mul_expr and unary to atom, so deeper methods bind tighter. All share the position pos_, which
 * moves forward only, and the counter depth_, which bounds recursion. The first error is passed up
 * as a value and ends the parse; a method that has called enter must call leave before it returns.
 */
#include "pyengine/parser.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pyengine::parser {

using ast::Expr;
using ast::Stmt;
using lexer::Tok;
using value::PyError;
using value::PyErrorKind;
using Kind = Tok::Kind;

// Takes the value of an expected-returning call into a new variable, or
// returns its error.
#define PY_TRY(var, call)                                                       \
    auto var##_result = (call);                                                 \
    if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
    auto var = std::move(*var##_result)

// Like PY_TRY for calls whose value is not needed. The loop wrapper keeps the temporary in its own
// scope, so the macro can be used repeatedly in one block.
#define PY_CHECK(call)                                                                \
    do {                                                                              \
        auto check_result_ = (call);                                                  \
        if (!check_result_) return std::unexpected(std::move(check_result_.error())); \
    } while (0)

namespace {

// The bare unexpected converts to an expected of any value type, so methods with different results
// can all return it.
std::unexpected<PyError> syntax(std::string message) {
    return std::unexpected(PyError{PyErrorKind::SyntaxError, std::move(message)});
}

std::unexpected<PyError> too_deep() {
    return syntax("nesting too deep");
}

// Builds an operator node over its children, refusing trees taller than the bound.
std::expected<Expr, PyError> node(Expr::Kind kind, std::uint8_t op, std::vector<Expr> kids) {
    Expr e;
    e.kind = kind;
    e.op = op;
    std::uint32_t h = 0;
    // Height is one more than the tallest child, and 1 without children, as for the call f(). This
    // bound is needed beside max_nesting: 1 + 2 + 3 + ... is read by a loop without deeper
    // recursion, yet each operator makes the tree one level taller.
    for (const auto& k : kids) h = std::max(h, k.height);
    e.height = h + 1;
    if (e.height > max_height) return too_deep();
    e.kids = std::move(kids);
    return e;
}

// Operands are moved in one by one because a braced list would copy both subtrees. The order
// matters to readers of kids: left first, then right.
std::expected<Expr, PyError> binary(Expr::Kind kind, std::uint8_t op, Expr left, Expr right) {
    std::vector<Expr> kids;
    kids.reserve(2);
    kids.push_back(std::move(left));
    kids.push_back(std::move(right));
    return node(kind, op, std::move(kids));
}

Expr leaf(Expr::Kind kind) {
    Expr e;
    e.kind = kind;
    return e;
}

}  // namespace

// Consumes the expression. Since atom drops parentheses, (a) = 1 is accepted as a plain name,
// while True = 1 is refused because atom has already made True a Bool.
std::expected<ast::Target, PyError> expr_to_target(Expr e) {
    ast::Target t;
    if (e.kind == Expr::Kind::Name) {
        t.kind = ast::Target::Kind::Name;
        t.name = std::move(e.text);
        return t;
    }
    if (e.kind == Expr::Kind::Index) {
        t.kind = ast::Target::Kind::Index;
        // unary builds an Index with the object first and the subscript second. For a[0][1] the
        // object is itself the Index a[0].
        t.object = std::make_unique<Expr>(std::move(e.kids[0]));
        t.index = std::make_unique<Expr>(std::move(e.kids[1]));
        return t;
    }
    return syntax("cannot assign to this expression");
}

const Tok& Parser::peek() const {
    // Past the end eof_ stands in, so callers can look ahead without a bounds check even if the
    // list has no Eof token.
    return pos_ < toks_.size() ? toks_[pos_] : eof_;
}

Tok Parser::bump() {
    if (pos_ >= toks_.size()) return eof_;
    // The token is moved out, so its text can be read just once and the parser cannot step back.
    // Anything needed from peek must be used before this call.
    return std::move(toks_[pos_++]);
}

// On a mismatch nothing is consumed. Callers pass kinds without a payload, so a missing colon
// reads "expected Colon, found Newline".
std::expected<void, PyError> Parser::eat(Kind kind) {
    if (peek().kind != kind) {
        return syntax("expected " + lexer::debug(Tok::make(kind)) + ", found " +
                      lexer::debug(peek()));
    }
    bump();
    return {};
}

std::expected<std::string, PyError> Parser::name() {
    if (peek().kind != Kind::Name) return syntax("expected a name, found " + lexer::debug(peek()));
    return bump().text;
}

bool Parser::is_kw(const char* word) const {
    const Tok& t = peek();
    // Keywords arrive as ordinary names, so the text decides. The kind is tested too, otherwise
    // the string literal "if" would match.
    return t.kind == Kind::Name && t.text == word;
}

std::expected<void, PyError> Parser::enter() {
    if (++depth_ > max_nesting) {
        // The count is taken back on failure, so callers owe a leave only after enter has
        // succeeded.
        --depth_;
        return too_deep();
    }
    return {};
}

Parser::BlockResult Parser::module() {
    std::vector<Stmt> out;
    while (true) {
        while (at(Kind::Newline)) bump();
        // Unexpected indentation at the top level has no rule here: it travels down to atom, which
        // fails with "unexpected token Indent".
        if (at(Kind::Eof)) return out;
        PY_TRY(s, statement());
        out.push_back(std::move(s));
    }
}

// Keywords are tried before simple_stmt, which would otherwise read them as variables. Simple
// statements must eat their own Newline; compound ones end with block, which has already consumed
// the Dedent.
Parser::StmtResult Parser::statement() {
    if (is_kw("if")) return if_stmt();
    if (is_kw("while")) {
        bump();
        PY_TRY(cond, expression());
        PY_CHECK(eat(Kind::Colon));
        PY_TRY(body, block());
        Stmt s;
        s.kind = Stmt::Kind::While;
        s.value = std::move(cond);
        s.body = std::move(body);
        return s;
    }
    if (is_kw("for")) return for_stmt();
    if (is_kw("def")) return def_stmt();
    if (is_kw("return")) {
        bump();
        Stmt s;
        s.kind = Stmt::Kind::Return;
        // A bare return leaves value unset, which sets it apart from return None, where value
        // holds a None leaf.
        if (at(Kind::Newline)) {
            bump();
            return s;
        }
        PY_TRY(v, expression());
        PY_CHECK(eat(Kind::Newline));
        s.value = std::move(v);
        return s;
    }
    for (auto [word, kind] :
         {std::pair{"pass", Stmt::Kind::Pass}, std::pair{"break", Stmt::Kind::Break},
          std::pair{"continue", Stmt::Kind::Continue}}) {
        if (is_kw(word)) {
            bump();
            PY_CHECK(eat(Kind::Newline));
            Stmt s;
            s.kind = kind;
            return s;
        }
    }
    return simple_stmt();
}

// if -> "if" expression ":" block { "elif" expression ":" block } [ "else" ":" block ]
Parser::StmtResult Parser::if_stmt() {
    Stmt s;
    s.kind = Stmt::Kind::If;
    // The body runs first because statement has already seen "if". Each "elif" then adds a branch
    // in source order, so if/elif/else gives two branches and an orelse.
    do {
        bump();  // "if" or "elif"
        PY_TRY(cond, expression());
        PY_CHECK(eat(Kind::Colon));
        PY_TRY(body, block());
        s.branches.push_back(ast::IfBranch{std::move(cond), std::move(body)});
    } while (is_kw("elif"));
    // block refuses an empty body, so an empty orelse means that there was no "else".
    if (is_kw("else")) {
        bump();
        PY_CHECK(eat(Kind::Colon));
        PY_TRY(body, block());
        s.orelse = std::move(body);
    }
    return s;
}

// for -> "for" name "in" expression ":" block
Parser::StmtResult Parser::for_stmt() {
    bump();
    PY_TRY(var, name());
    // The loop variable is a single name: "for a, b in c" stops here at the comma.
    if (!is_kw("in")) return syntax("expected 'in' in for-statement");
    bump();
    PY_TRY(iter, expression());
    PY_CHECK(eat(Kind::Colon));
    PY_TRY(body, block());
    Stmt s;
    s.kind = Stmt::Kind::For;
    s.var = std::move(var);
    s.value = std::move(iter);
    s.body = std::move(body);
    return s;
}

// def -> "def" name "(" [ name { "," name } ] ")" ":" block
Parser::StmtResult Parser::def_stmt() {
    bump();
    auto def = std::make_unique<ast::FuncDef>();
    PY_TRY(fname, name());
    def->name = std::move(fname);
    PY_CHECK(eat(Kind::LParen));
    if (!at(Kind::RParen)) {
        while (true) {
            PY_TRY(param, name());
            def->params.push_back(std::move(param));
            // A comma must be followed by another name, so "def f(a,)" is refused, unlike the
            // trailing comma that arg_list accepts in calls and lists.
            if (!at(Kind::Comma)) break;
            bump();
        }
    }
    PY_CHECK(eat(Kind::RParen));
    PY_CHECK(eat(Kind::Colon));
    PY_TRY(body, block());
    def->body = std::move(body);
    Stmt s;
    s.kind = Stmt::Kind::Def;
    s.def = std::move(def);
    return s;
}

// The left side is read as an ordinary expression, and the token after it decides what the
// statement is. This avoids looking ahead for an assignment sign.
Parser::StmtResult Parser::simple_stmt() {
    PY_TRY(e, expression());
    Stmt s;
    switch (peek().kind) {
        case Kind::Assign: {
            bump();
            PY_TRY(v, expression());
            PY_CHECK(eat(Kind::Newline));
            // The target is checked last, so an error in the right side is reported before "cannot
            // assign to this expression". Chained assignment fails earlier: in a = b = 1 the
            // Newline check finds the second Assign.
            PY_TRY(target, expr_to_target(std::move(e)));
            s.kind = Stmt::Kind::Assign;
            s.target = std::move(target);
            s.value = std::move(v);
            return s;
        }
        case Kind::PlusEq:
        case Kind::MinusEq:
        case Kind::StarEq:
        case Kind::SlashEq: {
            Kind k = bump().kind;
            // The case labels let through four kinds only, so the final branch can be nothing but
            // SlashEq.
            s.op = k == Kind::PlusEq    ? ast::BinOp::Add
                   : k == Kind::MinusEq ? ast::BinOp::Sub
                   : k == Kind::StarEq  ? ast::BinOp::Mul
                                        : ast::BinOp::Div;
            PY_TRY(v, expression());
            PY_CHECK(eat(Kind::Newline));
            PY_TRY(target, expr_to_target(std::move(e)));
            s.kind = Stmt::Kind::AugAssign;
            s.target = std::move(target);
            s.value = std::move(v);
            return s;
        }
        default:
            PY_CHECK(eat(Kind::Newline));
            s.kind = Stmt::Kind::Expr;
            s.value = std::move(e);
            return s;
    }
}

Parser::BlockResult Parser::block() {
    // A body on the same line is not accepted: "if x: pass" fails here, as a Name follows the
    // colon.
    PY_CHECK(eat(Kind::Newline));
    PY_CHECK(eat(Kind::Indent));
    // Nested blocks and nested expressions draw on the same depth limit.
    PY_CHECK(enter());
    std::vector<Stmt> body;
    while (true) {
        while (at(Kind::Newline)) bump();
        if (at(Kind::Dedent)) {
            bump();
            break;
        }
        // The end of the tokens also closes a block, so a missing Dedent does not loop forever.
        if (at(Kind::Eof)) break;
        // PY_TRY would return at once and skip leave, so the error is handled by hand.
        auto s = statement();
        if (!s) {
            leave();
            return std::unexpected(std::move(s.error()));
        }
        body.push_back(std::move(*s));
    }
    leave();
    if (body.empty()) return syntax("expected an indented block");
    return body;
}

// Parentheses, subscripts and arguments all come back through here, so counting depth at this
// point bounds their recursion. Errors are kept in left rather than returned, so that leave runs
// on every path after enter.
Parser::ExprResult Parser::expression() {
    PY_CHECK(enter());
    auto left = and_expr();
    while (left && is_kw("or")) {
        bump();
        auto right = and_expr();
        if (!right) {
            left = std::unexpected(std::move(right.error()));
            break;
        }
        left = binary(Expr::Kind::BoolOp, 0, std::move(*left), std::move(*right));
        // "and" and "or" share the BoolOp kind. Only this flag tells them apart; and_expr leaves
        // it at its default.
        if (left) left->flag = true;
    }
    leave();
    return left;
}

// Operands of "or" are whole "and" chains, so a or b and c groups as a or (b and c). No depth is
// held here, which is why PY_TRY may return directly.
Parser::ExprResult Parser::and_expr() {
    PY_TRY(left, not_expr());
    while (is_kw("and")) {
        bump();
        PY_TRY(right, not_expr());
        PY_TRY(combined, binary(Expr::Kind::BoolOp, 0, std::move(left), std::move(right)));
        left = std::move(combined);
    }
    return left;
}

Parser::ExprResult Parser::not_expr() {
    if (is_kw("not")) {
        bump();
        PY_CHECK(enter());
        // Recursing into not_expr rather than add_expr takes in a whole comparison, so not a == b
        // means not (a == b), and it allows not not a.
        auto operand = not_expr();
        leave();
        if (!operand) return operand;
        std::vector<Expr> kids;
        kids.push_back(std::move(*operand));
        return node(Expr::Kind::Unary, static_cast<std::uint8_t>(ast::UnaryOp::Not),
                    std::move(kids));
    }
    PY_TRY(first, add_expr());
    auto cmp_of = [](Kind k) -> std::optional<ast::CmpOp> {
        switch (k) {
            case Kind::EqEq:
                return ast::CmpOp::Eq;
            case Kind::NotEq:
                return ast::CmpOp::NotEq;
            case Kind::Lt:
                return ast::CmpOp::Lt;
            case Kind::LtEq:
                return ast::CmpOp::LtEq;
            case Kind::Gt:
                return ast::CmpOp::Gt;
            case Kind::GtEq:
                return ast::CmpOp::GtEq;
            default:
                return std::nullopt;
        }
    };
    // Without a comparison the operand passes through unchanged, with no Compare node around it.
    if (!cmp_of(peek().kind)) return first;
    std::vector<Expr> operands;
    std::vector<ast::CmpOp> ops;
    operands.push_back(std::move(first));
    // A chain becomes one flat node: a < b <= c has three kids and the operators Lt, LtEq.
    // Operator i stands between kids i and i + 1, so there is one kid more than operators.
    while (auto op = cmp_of(peek().kind)) {
        bump();
        PY_TRY(operand, add_expr());
        ops.push_back(*op);
        operands.push_back(std::move(operand));
    }
    PY_TRY(e, node(Expr::Kind::Compare, 0, std::move(operands)));
    e.cmp_ops = std::move(ops);
    return e;
}

Parser::ExprResult Parser::add_expr() {
    PY_TRY(left, mul_expr());
    // Folding into left makes the operators group from the left: 10 - 3 - 2 is (10 - 3) - 2, which
    // is 5.
    while (at(Kind::Plus) || at(Kind::Minus)) {
        auto op = bump().kind == Kind::Plus ? ast::BinOp::Add : ast::BinOp::Sub;
        PY_TRY(right, mul_expr());
        PY_TRY(combined, binary(Expr::Kind::BinOp, static_cast<std::uint8_t>(op), std::move(left),
                                std::move(right)));
        left = std::move(combined);
    }
    return left;
}

Parser::ExprResult Parser::mul_expr() {
    PY_TRY(left, unary());
    while (true) {
        ast::BinOp op;
        switch (peek().kind) {
            case Kind::Star:
                op = ast::BinOp::Mul;
                break;
            case Kind::Slash:
                op = ast::BinOp::Div;
                break;
            case Kind::DoubleSlash:
                op = ast::BinOp::FloorDiv;
                break;
            case Kind::Percent:
                op = ast::BinOp::Mod;
                break;
            default:
                // Any other token ends the product. The remaining cases each set op, so it has a
                // value whenever it is used below.
                return left;
        }
        bump();
        PY_TRY(right, unary());
        PY_TRY(combined, binary(Expr::Kind::BinOp, static_cast<std::uint8_t>(op), std::move(left),
                                std::move(right)));
        left = std::move(combined);
    }
}

Parser::ExprResult Parser::unary() {
    if (at(Kind::Plus) || at(Kind::Minus)) {
        auto op = bump().kind == Kind::Plus ? ast::UnaryOp::Pos : ast::UnaryOp::Neg;
        PY_CHECK(enter());
        // The sign's operand includes any power after it, so -2 ** 2 is -(2 ** 2), or -4.
        auto operand = unary();
        leave();
        if (!operand) return operand;
        std::vector<Expr> kids;
        kids.push_back(std::move(*operand));
        return node(Expr::Kind::Unary, static_cast<std::uint8_t>(op), std::move(kids));
    }
    PY_TRY(e, atom());
    // Calls and subscripts are applied in the order written, so f(1)[0] indexes the result of the
    // call.
    while (true) {
        if (at(Kind::LParen)) {
            bump();
            PY_TRY(args, arg_list(Kind::RParen));
            PY_CHECK(eat(Kind::RParen));
            // Tested after the arguments are read, so an error inside them comes first. It refuses
            // f(1)(2), where e is already a Call.
            if (e.kind != Expr::Kind::Name) return syntax("call target must be a name");
            // The name must be saved before e is replaced. A Call keeps it in text, and its kids
            // are the arguments alone.
            std::string fname = std::move(e.text);
            PY_TRY(call, node(Expr::Kind::Call, 0, std::move(args)));
            call.text = std::move(fname);
            e = std::move(call);
        } else if (at(Kind::LBracket)) {
            bump();
            PY_TRY(index, expression());
            PY_CHECK(eat(Kind::RBracket));
            PY_TRY(indexed, binary(Expr::Kind::Index, 0, std::move(e), std::move(index)));
            e = std::move(indexed);
        } else {
            break;
        }
    }
    if (at(Kind::DoubleStar)) {
        bump();
        PY_CHECK(enter());
        // The exponent is read by unary itself, so powers group from the right, 2 ** 3 ** 2 being
        // 2 ** 9, and a signed exponent as in 2 ** -1 is allowed.
        auto exponent = unary();
        leave();
        if (!exponent) return exponent;
        return binary(Expr::Kind::BinOp, static_cast<std::uint8_t>(ast::BinOp::Pow), std::move(e),
                      std::move(*exponent));
    }
    return e;
}

// atom -> Int | Float | Str | Name | "(" expression ")" | "[" arg_list "]"
Parser::ExprResult Parser::atom() {
    Tok t = bump();
    switch (t.kind) {
        case Kind::Int: {
            Expr e = leaf(Expr::Kind::Int);
            e.int_value = t.int_value;
            return e;
        }
        case Kind::Float: {
            Expr e = leaf(Expr::Kind::Float);
            e.float_value = t.float_value;
            return e;
        }
        case Kind::Str: {
            Expr e = leaf(Expr::Kind::Str);
            e.text = std::move(t.text);
            return e;
        }
        case Kind::Name: {
            if (t.text == "True" || t.text == "False") {
                Expr e = leaf(Expr::Kind::Bool);
                e.flag = t.text == "True";
                return e;
            }
            if (t.text == "None") return leaf(Expr::Kind::None);
            Expr e = leaf(Expr::Kind::Name);
            e.text = std::move(t.text);
            return e;
        }
        case Kind::LParen: {
            // Parentheses leave no node: (1 + 2) * 3 shows its grouping only by the sum being a
            // child of the product. A comma inside fails at the RParen check.
            PY_TRY(inner, expression());
            PY_CHECK(eat(Kind::RParen));
            return inner;
        }
        case Kind::LBracket: {
            PY_TRY(items, arg_list(Kind::RBracket));
            PY_CHECK(eat(Kind::RBracket));
            return node(Expr::Kind::List, 0, std::move(items));
        }
        default:
            return syntax("unexpected token " + lexer::debug(t));
    }
}

// Leaves the closing token for the caller to eat. An empty list is allowed and so is one trailing
// comma: [1, 2,] has two items, while [,] fails in atom.
std::expected<std::vector<Expr>, PyError> Parser::arg_list(Kind closing) {
    std::vector<Expr> items;
    if (at(closing)) return items;
    while (true) {
        PY_TRY(item, expression());
        items.push_back(std::move(item));
        if (!at(Kind::Comma)) break;
        bump();
        if (at(closing)) break;
    }
    return items;
}

std::expected<std::vector<ast::Stmt>, PyError> parse(std::vector<lexer::Tok> tokens) {
    // The Parser takes over the tokens and empties them as it reads, so it serves for one parse.
    Parser p(std::move(tokens));
    return p.module();
}

}  // namespace pyengine::parser
