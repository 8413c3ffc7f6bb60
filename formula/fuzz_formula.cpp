// Feeds arbitrary text to the formula language: parse, print and parse again
// must give the same tree, and the rewriters and anchor cycling must neither
// crash nor produce a formula that no longer parses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formula/offset.hpp"
#include "formula/parser.hpp"
#include "formula/pycell.hpp"
#include "formula/reference.hpp"
#include "formula/shift.hpp"

namespace {

using namespace formula;
using parser::Expr;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "%s\ninput:  %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
                 input.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Printing turns Percent(Neg(x)) into text that reads as Neg(Percent(x)),
// the same value; such trees are compared after one more round.
bool has_percent_of_neg(const Expr& e) {
    switch (e.kind()) {
        case Expr::Kind::Percent: {
            const Expr& in = *e.get_if<parser::Percent>()->operand;
            return in.is<parser::Neg>() || has_percent_of_neg(in);
        }
        case Expr::Kind::Neg:
            return has_percent_of_neg(*e.get_if<parser::Neg>()->operand);
        case Expr::Kind::Bin: {
            const auto& b = *e.get_if<parser::Bin>();
            return has_percent_of_neg(*b.lhs) || has_percent_of_neg(*b.rhs);
        }
        case Expr::Kind::Func:
            for (const Expr& a : e.get_if<parser::Func>()->args) {
                if (has_percent_of_neg(a)) return true;
            }
            return false;
        default:
            return false;
    }
}

void check_round_trip(std::string_view text, const Expr& tree) {
    const std::string printed = offset::print_expr(tree, 0);
    const auto again = parser::parse(printed);
    if (!again) fail("printed formula does not parse", text, printed + " : " + again.error());
    // A Python cell prints as an ordinary PY(...) call whose ranges get sorted.
    const bool python = pycell::py_prefix(text).has_value();
    if (!python && !has_percent_of_neg(tree) && !(*again == tree)) {
        fail("printed formula parses to another tree", text, printed);
    }
    const std::string printed2 = offset::print_expr(*again, 0);
    const auto third = parser::parse(printed2);
    if (!third || !(*third == *again) || offset::print_expr(*third, 0) != printed2) {
        fail("printing is not stable", text, printed2);
    }
}

void check_rewritten(std::string_view text, const std::string& out, const char* what) {
    if (pycell::py_prefix(text)) {
        if (!pycell::py_prefix(out)) fail(what, text, out);
        return;
    }
    if (!parser::parse(out)) fail(what, text, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the rewrites; the rest is the formula.
    const uint8_t a = data[0];
    const uint8_t b = data[1];
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto tree = parser::parse(text);
    if (tree) {
        check_round_trip(text, *tree);
        check_rewritten(text, offset::offset_formula(text, int8_t(a), int8_t(b)),
                        "offset result does not parse");
        const bool big = a & 1;
        const shift::Shift s{(a & 2) ? std::optional<std::string>("Sheet1") : std::nullopt,
                             big ? 1'048'000u + b : b, (a >> 2) + 1u + (big ? 20000u : 0u),
                             (a & 0x40) != 0, (a & 0x80) != 0};
        check_rewritten(text, shift::shift_formula(text, s, "sheet1"),
                        "shifted formula does not parse");
    } else if (!pycell::py_prefix(text)) {
        if (offset::offset_formula(text, 1, 1) != text) fail("broken text changed", text, "");
    }
    if (auto cycled = reference::cycle_anchor(text, b % (text.size() + 1))) {
        if (cycled->second > cycled->first.size()) fail("caret past the end", text, cycled->first);
    }
    return 0;
}
