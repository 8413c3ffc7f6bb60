// Script parser: a hand-written recursive descent over the lexer's tokens with
// one token of look-ahead, producing the statements of the syntax tree.
// Keywords are recognised by the text of Name tokens where the grammar expects
// them; error messages name tokens in their debug form, not lines.
//
// Script text comes from workbook files, so nesting is bounded: more than
// max_nesting levels of brackets, prefix operators, ** chains or blocks, or an
// expression tree taller than max_height, is a SyntaxError instead of a deep
// native recursion later.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "pyengine/ast.hpp"
#include "pyengine/lexer.hpp"
#include "pyengine/value.hpp"

namespace pyengine::parser {

inline constexpr int max_nesting = 256;
inline constexpr std::uint32_t max_height = 1000;

// Parses a module's tokens into its statements. Every failure is a
// SyntaxError; no partial tree is returned.
[[nodiscard]] std::expected<std::vector<ast::Stmt>, value::PyError> parse(
    std::vector<lexer::Tok> tokens);

// Turns the left side of an assignment into a target: a Name or an Index;
// anything else fails with "cannot assign to this expression".
[[nodiscard]] std::expected<ast::Target, value::PyError> expr_to_target(ast::Expr e);

class Parser {
  public:
    explicit Parser(std::vector<lexer::Tok> tokens) : toks_(std::move(tokens)) {}

    using ExprResult = std::expected<ast::Expr, value::PyError>;
    using StmtResult = std::expected<ast::Stmt, value::PyError>;
    using BlockResult = std::expected<std::vector<ast::Stmt>, value::PyError>;

    // module -> { Newline } { statement { Newline } } Eof
    BlockResult module();

    // statement -> if | while | for | def | return | pass | break | continue
    //            | expression [ ("=" | "+=" | "-=" | "*=" | "/=") expression ] Newline
    StmtResult statement();
    // block -> Newline Indent { statement } (Dedent | Eof)
    BlockResult block();
    // expression -> and_expr { "or" and_expr }
    ExprResult expression();
    // and_expr -> not_expr { "and" not_expr }
    ExprResult and_expr();
    // not_expr -> "not" not_expr | add_expr { cmp_op add_expr }
    ExprResult not_expr();
    // add_expr -> mul_expr { ("+" | "-") mul_expr }
    ExprResult add_expr();
    // mul_expr -> unary { ("*" | "/" | "//" | "%") unary }
    ExprResult mul_expr();
    // unary -> ("+" | "-") unary | atom { "(" arg_list ")" | "[" expression "]" } [ "**" unary ]
    ExprResult unary();
    // arg_list -> [ expression { "," expression } [ "," ] ]   (up to the closing token)
    std::expected<std::vector<ast::Expr>, value::PyError> arg_list(lexer::Tok::Kind closing);

  private:
    [[nodiscard]] const lexer::Tok& peek() const;
    lexer::Tok bump();
    std::expected<void, value::PyError> eat(lexer::Tok::Kind kind);
    std::expected<std::string, value::PyError> name();
    [[nodiscard]] bool is_kw(const char* word) const;
    [[nodiscard]] bool at(lexer::Tok::Kind kind) const { return peek().kind == kind; }
    std::expected<void, value::PyError> enter();
    void leave() { --depth_; }

    StmtResult if_stmt();
    StmtResult for_stmt();
    StmtResult def_stmt();
    StmtResult simple_stmt();
    ExprResult atom();

    std::vector<lexer::Tok> toks_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    lexer::Tok eof_ = lexer::Tok::make(lexer::Tok::Kind::Eof);
};

}  // namespace pyengine::parser
