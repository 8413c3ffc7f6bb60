/*
 * Renders syntax trees back into text, with parentheses around each operator expression so that
 * the grouping the parser chose can be seen. A statement prints its target and its expressions,
 * and reaches nested statements through block, which calls the statement form of to_string again;
 * an expression recurses through its kids in the same way. The symbol functions supply the
 * operator spelling for both. The tree is only read and no state is kept between calls. Fields
 * filled in at load, such as slot and callee, play no part, so a tree prints the same before and
 * after loading.
 */
#include "pyengine/ast.hpp"

#include "pyengine/lexer.hpp"

namespace pyengine::ast {

const char* symbol(BinOp op) {
    switch (op) {
        case BinOp::Add:
            return "+";
        case BinOp::Sub:
            return "-";
        case BinOp::Mul:
            return "*";
        case BinOp::Div:
            return "/";
        case BinOp::FloorDiv:
            return "//";
        case BinOp::Mod:
            return "%";
        case BinOp::Pow:
            return "**";
    }
    // The switch has no default, so a compiler can warn about an enumerator left out; this line is
    // reached only by a value outside the enum.
    return "?";
}

const char* symbol(CmpOp op) {
    switch (op) {
        case CmpOp::Eq:
            return "==";
        case CmpOp::NotEq:
            return "!=";
        case CmpOp::Lt:
            return "<";
        case CmpOp::LtEq:
            return "<=";
        case CmpOp::Gt:
            return ">";
        case CmpOp::GtEq:
            return ">=";
    }
    return "?";
}

namespace {

// Joins text pieces with one allocation (and without the chains of
// temporaries that operator+ builds).
template <typename... Parts>
std::string cat(const Parts&... parts) {
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

// Shared by list elements and call arguments. An empty vector gives an empty string, so the
// callers print [] and f().
std::string join(const std::vector<Expr>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += to_string(items[i]);
    }
    return out;
}

std::string block(const std::vector<Stmt>& body) {
    std::string out = "{ ";
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i > 0) out += "; ";
        out += to_string(body[i]);
    }
    return cat(out, " }");
}

// An Index target dereferences object and index, so both must be set whenever kind is Index; a
// Name target leaves them unused.
std::string target_text(const Target& t) {
    if (t.kind == Target::Kind::Name) return t.name;
    return cat(to_string(*t.object), "[", to_string(*t.index), "]");
}

}  // namespace

std::string to_string(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::None:
            return "None";
        case Expr::Kind::Bool:
            return e.flag ? "True" : "False";
        case Expr::Kind::Int:
            return std::to_string(e.int_value);
        case Expr::Kind::Float:
            return lexer::detail::float_debug(e.float_value);
        case Expr::Kind::Str:
            return lexer::detail::quoted(e.text);
        case Expr::Kind::Name:
            return e.text;
        case Expr::Kind::List:
            return cat("[", join(e.kids), "]");
        case Expr::Kind::Unary: {
            // The word form carries its own trailing space while the signs attach directly: (-x)
            // but (not x).
            const char* op = e.unary_op() == UnaryOp::Neg   ? "-"
                             : e.unary_op() == UnaryOp::Pos ? "+"
                                                            : "not ";
            return cat("(", op, to_string(e.kids[0]), ")");
        }
        case Expr::Kind::BinOp:
            return cat("(", to_string(e.kids[0]), " ", symbol(e.bin_op()), " ",
                       to_string(e.kids[1]), ")");
        case Expr::Kind::BoolOp:
            return cat("(", to_string(e.kids[0]), e.flag ? " or " : " and ", to_string(e.kids[1]),
                       ")");
        case Expr::Kind::Compare: {
            std::string out = cat("(", to_string(e.kids[0]));
            // A chain is one node with one more operand than operators, so a < b < c has two
            // cmp_ops and three kids and prints as (a < b < c), without inner parentheses.
            for (std::size_t i = 0; i < e.cmp_ops.size(); ++i) {
                out += cat(" ", symbol(e.cmp_ops[i]), " ", to_string(e.kids[i + 1]));
            }
            return cat(out, ")");
        }
        case Expr::Kind::Call:
            return cat(e.text, "(", join(e.kids), ")");
        case Expr::Kind::Index:
            return cat(to_string(e.kids[0]), "[", to_string(e.kids[1]), "]");
    }
    return "?";
}

std::string to_string(const Stmt& s) {
    switch (s.kind) {
        case Stmt::Kind::Assign:
            return cat(target_text(s.target), " = ", to_string(*s.value));
        case Stmt::Kind::AugAssign:
            // The binary operator is stored without its equals sign, so Add prints as "+" followed
            // by "= ", giving x += 1.
            return cat(target_text(s.target), " ", symbol(s.op), "= ", to_string(*s.value));
        case Stmt::Kind::Expr:
            return to_string(*s.value);
        case Stmt::Kind::Return:
            // A bare return has no value, so the optional is tested before it is read.
            return s.value ? cat("return ", to_string(*s.value)) : "return";
        case Stmt::Kind::If: {
            std::string out;
            for (std::size_t i = 0; i < s.branches.size(); ++i) {
                // Later branches start with a space because each follows the closing brace of the
                // block before it.
                out += i == 0 ? "if " : " elif ";
                out += cat(to_string(s.branches[i].cond), " ", block(s.branches[i].body));
            }
            // orelse is an optional, so a missing else prints nothing, while one that is present
            // prints even if its body is empty.
            if (s.orelse) out += cat(" else ", block(*s.orelse));
            return out;
        }
        case Stmt::Kind::While:
            return cat("while ", to_string(*s.value), " ", block(s.body));
        case Stmt::Kind::For:
            return cat("for ", s.var, " in ", to_string(*s.value), " ", block(s.body));
        case Stmt::Kind::Def: {
            std::string out = cat("def ", s.def->name, "(");
            for (std::size_t i = 0; i < s.def->params.size(); ++i) {
                if (i > 0) out += ", ";
                out += s.def->params[i];
            }
            return cat(out, ") ", block(s.def->body));
        }
        case Stmt::Kind::Break:
            return "break";
        case Stmt::Kind::Continue:
            return "continue";
        case Stmt::Kind::Pass:
            return "pass";
    }
    return "?";
}

}  // namespace pyengine::ast
