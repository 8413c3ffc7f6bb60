// Syntax tree of the script language: the statements and expressions that the
// parser builds and the interpreter runs. A plain owned tree: every node owns
// its children, and a parsed module is a list of Stmt.
//
// A few fields (slot, callee, builtin, literal) are not syntax: the
// interpreter fills them in once when it loads the code, so that running it
// finds variables by slot number and functions by pointer instead of by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pyengine/value.hpp"

namespace pyengine::ast {

enum class UnaryOp : std::uint8_t { Neg, Pos, Not };
enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
enum class CmpOp : std::uint8_t { Eq, NotEq, Lt, LtEq, Gt, GtEq };

// "+", "-", "*", "/", "//", "%", "**".
[[nodiscard]] const char* symbol(BinOp op);
// "==", "!=", "<", "<=", ">", ">=".
[[nodiscard]] const char* symbol(CmpOp op);

struct FuncDef;

struct Expr {
    enum class Kind : std::uint8_t {
        None,
        Bool,
        Int,
        Float,
        Str,
        Name,
        List,
        Unary,
        BinOp,
        BoolOp,
        Compare,
        Call,
        Index,
    };

    Kind kind = Kind::None;
    std::uint8_t op = 0;  // UnaryOp for Unary, BinOp for BinOp
    bool flag = false;    // the Bool literal; for BoolOp true means or, false and
    std::int64_t int_value = 0;
    double float_value = 0.0;
    std::string text;  // Str literal, Name, Call's function name
    // Children: List elements; Unary operand; BinOp and BoolOp left and right;
    // Compare operands (cmp_ops[k] sits between kids[k] and kids[k + 1]);
    // Call arguments; Index object and index.
    std::vector<Expr> kids;
    std::vector<CmpOp> cmp_ops;
    // Height of the tree below this node (a leaf is 1); the parser bounds it.
    std::uint32_t height = 1;

    // Filled in when the interpreter loads the code.
    std::int32_t slot = -1;           // Name: the local variable slot, or -1
    const FuncDef* callee = nullptr;  // Call: the module function it names
    std::int16_t builtin = -1;        // Call: the built-in it names, or -1
    value::PyValue literal;           // Str: the value, built once

    [[nodiscard]] UnaryOp unary_op() const { return static_cast<UnaryOp>(op); }
    [[nodiscard]] BinOp bin_op() const { return static_cast<BinOp>(op); }
};

// The left side of an assignment: a plain name or an indexing.
struct Target {
    enum class Kind : std::uint8_t { Name, Index };
    Kind kind = Kind::Name;
    std::string name;              // Name
    std::unique_ptr<Expr> object;  // Index
    std::unique_ptr<Expr> index;   // Index
    std::int32_t slot = -1;        // filled in at load: the slot of name
};

struct Stmt;

struct IfBranch {
    Expr cond;
    std::vector<Stmt> body;
};

struct Stmt {
    enum class Kind : std::uint8_t {
        Assign,
        AugAssign,
        Expr,
        Return,
        If,
        While,
        For,
        Def,
        Break,
        Continue,
        Pass,
    };

    Kind kind = Kind::Pass;
    BinOp op = BinOp::Add;  // AugAssign: Add, Sub, Mul or Div
    Target target;          // Assign, AugAssign
    // The value of Assign and AugAssign, the expression of an Expr statement,
    // the condition of While, the iterable of For.
    std::optional<ast::Expr> value;
    std::vector<IfBranch> branches;           // If: the if branch, then each elif
    std::optional<std::vector<Stmt>> orelse;  // If: the else body
    std::vector<Stmt> body;                   // While, For
    std::string var;                          // For: the loop variable
    std::int32_t slot = -1;                   // For: filled in at load
    std::unique_ptr<FuncDef> def;             // Def
};

struct FuncDef {
    std::string name;
    std::vector<std::string> params;
    std::vector<Stmt> body;

    // Filled in at load: the number of local slots and each parameter's slot.
    std::uint32_t slot_count = 0;
    std::vector<std::int32_t> param_slots;
};

// Fully parenthesised forms for reading and testing parse results:
// 1 + 2 * 3 prints as (1 + (2 * 3)), f(x)[0] as f(x)[0], not a as (not a).
[[nodiscard]] std::string to_string(const Expr& e);
// One statement; blocks print as "{ s1; s2 }": "if x { y = 1 } else { pass }".
[[nodiscard]] std::string to_string(const Stmt& s);

}  // namespace pyengine::ast
