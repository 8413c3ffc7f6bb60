// Formula parser: formula text (without its leading "=") to an expression
// tree, or a failure message that callers never show (evaluation turns it
// into "#ERROR!", the rewriters keep the text as typed).
//
// The tree. `Expr` is a value: it owns its children, copies deeply and
// compares structurally. `Expr::node` is a std::variant whose alternatives
// are, in this order (the order of `Expr::Kind`):
//
//   Num      { double value }
//   Str      { std::string value }                string literal content
//   Bool     { bool value }                       TRUE / FALSE in any case
//   Ref      { optional<string> sheet; CellRef ref }
//   Range    { optional<string> sheet; CellRef start, end }
//   Name     { std::string text }                 defined names, Table1[Col], as written
//   ErrLit   { std::string text }                 "#N/A", "#REF!", ...
//   Neg      { Box<Expr> operand }                prefix minus (prefix plus leaves no node)
//   Percent  { Box<Expr> operand }                postfix %
//   Bin      { BinOp op; Box<Expr> lhs, rhs }
//   Func     { std::string name; std::vector<Expr> args }   name in ASCII upper case
//
// References are resolved to zero-based row/column numbers at parse time;
// sheet names are kept as written (without apostrophes) and are absent for
// the formula's own sheet. A parsed Range has its corners sorted per axis
// (start row <= end row, start col <= end col); ranges found in Python cells
// and ranges moved by offset::shift may not be. Parentheses leave no node.
// A Python cell ("py A1 * 2") parses to Func "PY" whose first argument is a
// Str holding the rewritten code and whose further arguments are its
// references (see pycell.hpp).
//
// Walk a tree with `switch (e.kind())` and `e.get_if<Ref>()` (or std::visit
// on `e.node`); build one from any alternative (`Expr e = Num{1};`) or with
// bin/neg/percent below.
//
// Every tree the parser returns is at most MAX_HEIGHT levels tall, counting
// the nodes on the longest root-to-leaf path except the links of a chain of
// operators of one precedence (1+2+...+9 or 1+2-3 is one level however
// long: a sum of thousands of terms is an ordinary formula), and no path is
// longer than MAX_PATH nodes, chain links included, which lets walkers
// recurse without guarding their stack.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "formula/lexer.hpp"
#include "formula/reference.hpp"

namespace formula::parser {

using reference::CellRef;

// Text nested deeper than this fails to parse: brackets, prefix minus signs,
// function calls and the right side of "^" (unless it is a bracket, which
// counts instead) each hold one level while parsed
// (operators of rising precedence between them add at most four frames per
// level, so the parser's stack stays bounded), ...
inline constexpr uint32_t MAX_NESTING = 256;
// ... and trees taller than this (binary chains included). Every level of
// nesting can carry four operators of rising precedence ("1=1&1+1*("), so
// formulas at the nesting limit stay below it.
inline constexpr uint32_t MAX_HEIGHT = 2048;
// ... and paths longer than this. Every node on a path takes at least one
// character of the text of its own, so no formula within the file format's
// 8,192 characters reaches it.
inline constexpr uint32_t MAX_PATH = 8192;

// Operators with two operands, in precedence-table order.
enum class BinOp : uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge };

// The operator's sign as written: "+", "<>", ...
[[nodiscard]] std::string_view bin_op_text(BinOp op);

// An owning pointer with value semantics: copies deeply, compares the
// pointees. Never null once constructed from a value.
template <class T>
class Box {
  public:
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

  private:
    std::unique_ptr<T> p_;
};

struct Expr;

struct Num {
    double value = 0.0;
    friend bool operator==(const Num&, const Num&) = default;
};
struct Str {
    std::string value;
    friend bool operator==(const Str&, const Str&) = default;
};
struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
};
struct Ref {
    std::optional<std::string> sheet;
    CellRef ref;
    friend bool operator==(const Ref&, const Ref&) = default;
};
struct Range {
    std::optional<std::string> sheet;
    CellRef start;
    CellRef end;
    friend bool operator==(const Range&, const Range&) = default;
};
struct Name {
    std::string text;
    friend bool operator==(const Name&, const Name&) = default;
};
struct ErrLit {
    std::string text;
    friend bool operator==(const ErrLit&, const ErrLit&) = default;
};
struct Neg {
    Box<Expr> operand;
    friend bool operator==(const Neg&, const Neg&) = default;
};
struct Percent {
    Box<Expr> operand;
    friend bool operator==(const Percent&, const Percent&) = default;
};
struct Bin {
    BinOp op;
    Box<Expr> lhs;
    Box<Expr> rhs;
    friend bool operator==(const Bin&, const Bin&) = default;
};
struct Func {
    std::string name;
    std::vector<Expr> args;
    friend bool operator==(const Func&, const Func&);
};

namespace detail {
template <class T>
concept Alternative = std::is_same_v<T, Num> || std::is_same_v<T, Str> || std::is_same_v<T, Bool> ||
    std::is_same_v<T, Ref> || std::is_same_v<T, Range> || std::is_same_v<T, Name> ||
    std::is_same_v<T, ErrLit> || std::is_same_v<T, Neg> || std::is_same_v<T, Percent> ||
    std::is_same_v<T, Bin> || std::is_same_v<T, Func>;
}  // namespace detail

struct Expr {
    enum class Kind : uint8_t { Num, Str, Bool, Ref, Range, Name, ErrLit, Neg, Percent, Bin, Func };
    using Node = std::variant<Num, Str, Bool, Ref, Range, Name, ErrLit, Neg, Percent, Bin, Func>;

    Node node;

    // Any alternative converts to a tree: Expr e = Num{1};
    template <class T>
    requires detail::Alternative<T> Expr(T alt)
        : node(std::move(alt)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(node.index()); }
    template <class T>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<T>(node);
    }
    template <class T>
    [[nodiscard]] const T* get_if() const {
        return std::get_if<T>(&node);
    }
    template <class T>
    [[nodiscard]] T* get_if() {
        return std::get_if<T>(&node);
    }

    friend bool operator==(const Expr&, const Expr&) = default;
};

// Expr::Kind names the variant's alternatives by position.
static_assert(std::is_same_v<std::variant_alternative_t<size_t(Expr::Kind::Ref), Expr::Node>, Ref>);
static_assert(
    std::is_same_v<std::variant_alternative_t<size_t(Expr::Kind::Func), Expr::Node>, Func>);
static_assert(std::variant_size_v<Expr::Node> == size_t(Expr::Kind::Func) + 1);

inline bool operator==(const Func& a, const Func& b) {
    return a.name == b.name && a.args == b.args;
}

// Builders for the common nodes, mostly for tests and rewriters.
[[nodiscard]] Expr bin(BinOp op, Expr lhs, Expr rhs);
[[nodiscard]] Expr neg(Expr operand);
[[nodiscard]] Expr percent(Expr operand);

// Parses formula text. A Python cell becomes the "PY" call; anything else is
// lexed and parsed whole. Fails with the lexer's messages or the parser's:
// "unexpected trailing tokens at {i}", "unexpected token {t}",
// "sheet name {s} must be followed by '!' and a reference",
// "expected ')' after arguments", "expected ')'",
// "a range cannot span two sheets", "bad range end {t}",
// "expected range end, got {t}", "{sheet}!{word} is not a cell reference",
// "expected a cell reference after {sheet}!, got {t}",
// and "formula nested too deeply" beyond MAX_NESTING / MAX_HEIGHT / MAX_PATH.
[[nodiscard]] std::expected<Expr, std::string> parse(std::string_view text);

// Calls fn on every node of the tree: a node before its operands and
// arguments, those left to right.
void for_each_node(const Expr& e, const std::function<void(const Expr&)>& fn);

// Whether the tree calls the function (a name in upper case) anywhere.
[[nodiscard]] bool calls(const Expr& e, std::string_view name);

namespace detail {
// A copy of the tree with every Ref and Range replaced by `fn` of it; the
// rewriters' common walk.
[[nodiscard]] Expr map_refs(const Expr& e, const std::function<Expr(const Expr&)>& fn);
}  // namespace detail

// The parser's state during one parse: the tokens and the next one's index.
// One method per precedence level, loosest first:
//
//   expr    -> concat { ("=" | "<>" | "<" | "<=" | ">" | ">=") concat }
//   concat  -> addsub { "&" addsub }
//   addsub  -> muldiv { ("+" | "-") muldiv }
//   muldiv  -> pow { ("*" | "/") pow }
//   pow     -> unary [ "^" pow ]
//   unary   -> { "+" } ( "-" unary | operand { "%" } )
//   operand -> Num | Str | ErrLit | "(" expr ")" | SheetName "!" qualified
//            | Ident "!" qualified | TRUE | FALSE | Ident "(" [ expr { "," expr } ] ")"
//            | Ident ref_or_range | Ident
class Parser {
  public:
    explicit Parser(std::vector<lexer::Tok> tokens) : tokens_(std::move(tokens)) {}

    // A tree with its height (levels as MAX_HEIGHT counts them) and its
    // longest path (every node), kept alongside so that the limits are
    // checked as the tree grows.
    struct Part {
        Expr expr;
        uint32_t height;
        uint32_t path;
    };
    using Result = std::expected<Part, std::string>;

    Result expr();
    Result concat();
    Result addsub();
    Result muldiv();
    Result pow();
    Result unary();
    // ref_or_range -> [ ":" Ident ]   after the first reference
    Result ref_or_range(std::optional<std::string> sheet, CellRef first);
    // qualified -> Ident ref_or_range   after "Sheet!"
    Result qualified(std::string sheet);

    // Consumes a closing parenthesis if it is next.
    bool eat();
    // The next token, consumed; nothing at the end.
    std::optional<lexer::Tok> bump();

    [[nodiscard]] size_t pos() const { return pos_; }
    [[nodiscard]] bool done() const { return pos_ == tokens_.size(); }

  private:
    [[nodiscard]] const lexer::Tok* peek(size_t ahead = 0) const;
    [[nodiscard]] bool next_is(lexer::Tok::Kind kind, size_t ahead = 0) const;
    // The levels from min_level (1 to 4) to the tightest.
    Result binary(uint8_t min_level);
    Result operand();
    Result parenthesised();
    Result word(std::string& s);
    Result call(std::string name);
    // One more level of nesting; false beyond MAX_NESTING.
    bool enter();
    void leave() { --depth_; }

    std::vector<lexer::Tok> tokens_;
    size_t pos_ = 0;
    uint32_t depth_ = 0;
};

}  // namespace formula::parser
