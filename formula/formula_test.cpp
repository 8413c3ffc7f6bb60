#include "formula/formula.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <unordered_map>

#include "formula/parser.hpp"

namespace formula {
namespace {

using eval::NoHost;
using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

Coord at(const char* a1) {
    return *Coord::parse_a1(a1);
}

void put(Workbook& wb, size_t sheet, const char* a1, const char* typed) {
    wb.sheets[sheet].set_value(at(a1), CellValue::from_input(typed));
}

CellValue result(const Workbook& wb, size_t sheet, const char* a1) {
    return wb.sheets[sheet].value(at(a1)).last_result();
}

TEST(Recalculate, CyclesErrorsAndSheets) {
    Workbook wb;
    wb.sheets.emplace_back("Sheet2");
    put(wb, 0, "A1", "=B1+1");
    put(wb, 0, "B1", "=A1+1");
    put(wb, 0, "C1", "=C1");
    put(wb, 0, "D1", "=1+");
    put(wb, 0, "E1", "=D1*2");
    put(wb, 0, "F1", "='Missing'!A1");
    put(wb, 0, "G1", "=sheet2!A1");
    put(wb, 1, "A1", "42");
    put(wb, 0, "H1", "=I1*2");
    put(wb, 0, "I1", "=3");
    put(wb, 0, "J1", "=Z99");
    put(wb, 0, "K1", "=IF(TRUE,1,K1)");
    put(wb, 0, "L1", "=NOSUCH()");
    put(wb, 0, "M1", "=SomeName");
    recalculate_workbook(wb, NoHost{});
    const struct {
        const char* a1;
        CellValue want;
    } cases[] = {
        {"A1", CellValue::error("#CIRC!")},
        {"B1", CellValue::error("#CIRC!")},
        {"C1", CellValue::error("#CIRC!")},
        {"D1", CellValue::error("#ERROR!")},
        {"E1", CellValue::error("#ERROR!")},
        {"F1", CellValue::error("#REF!")},
        {"G1", CellValue::number(42)},
        {"H1", CellValue::number(6)},
        {"J1", CellValue{}},
        {"K1", CellValue::number(1)},
        {"L1", CellValue::error("#NAME?")},
        {"M1", CellValue::error("#NAME?")},
    };
    for (const auto& c : cases) EXPECT_EQ(result(wb, 0, c.a1), c.want) << c.a1;
    EXPECT_EQ(wb.sheets[1].value(at("A1")), CellValue::number(42)) << "constants are not written";

    put(wb, 0, "I1", "=4");
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(result(wb, 0, "H1"), CellValue::number(8));
}

TEST(Recalculate, SubtotalAsksAboutTheRightSheet) {
    Workbook wb;
    wb.sheets.emplace_back("Sheet2");
    for (const char* a1 : {"A1", "A2", "A3"}) {
        put(wb, 0, a1, "1");
        put(wb, 1, a1, "10");
    }
    wb.sheets[1].filter_hidden_rows = {1};
    put(wb, 0, "B1", "=SUBTOTAL(109,A1:A3)");
    put(wb, 0, "B2", "=SUBTOTAL(109,Sheet2!A1:A3)");
    // A host's own hidden-row answers play no part in recalculation.
    class Hides : public NoHost {
      public:
        eval::RowHidden row_hidden(const std::optional<std::string>&, uint32_t) const override {
            return {true, true};
        }
    };
    recalculate_workbook(wb, Hides{});
    EXPECT_EQ(result(wb, 0, "B1"), CellValue::number(3));
    EXPECT_EQ(result(wb, 0, "B2"), CellValue::number(20));
}

// Deep enough that following the chain on the call stack would overflow it.
TEST(Recalculate, LongChainsComputeWithoutExhaustingTheStack) {
    constexpr uint32_t n = 100'000;
    Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r + 1 < n; ++r) {
        sheet.set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(r + 2) + "+1"));
    }
    sheet.set_value(Coord{n - 1, 0}, CellValue::number(0));
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(sheet.value(Coord{0, 0}).last_result(), CellValue::number(n - 1));
    EXPECT_EQ(sheet.value(Coord{n / 2, 0}).last_result(), CellValue::number(n - 1 - n / 2));
}

TEST(Recalculate, LongCycleStillReadsCirc) {
    constexpr uint32_t n = 5'000;
    Workbook wb;
    auto& sheet = wb.sheets[0];
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t next = (r + 1) % n;
        sheet.set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(next + 1) + "+1"));
    }
    recalculate_workbook(wb, NoHost{});
    for (uint32_t r : {0u, 1u, n / 2, n - 1}) {
        EXPECT_EQ(sheet.value(Coord{r, 0}).last_result(), CellValue::error("#CIRC!")) << r;
    }
}

TEST(Recalculate, RunningTotalAcrossSheets) {
    // A first sheet reads the end of a long running total on a later sheet.
    constexpr uint32_t n = 3'000;
    Workbook wb;
    wb.sheets.emplace_back("Data");
    put(wb, 0, "A1", "=Data!B3000");
    for (uint32_t r = 0; r < n; ++r) {
        wb.sheets[1].set_value(Coord{r, 0}, CellValue::number(1));
        const std::string row = std::to_string(r + 1);
        wb.sheets[1].set_value(
            Coord{r, 1}, CellValue::formula(r == 0 ? "A1" : "B" + std::to_string(r) + "+A" + row));
    }
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(result(wb, 0, "A1"), CellValue::number(n));
}

TEST(Recalculate, DeepChainMatchesShallowOrderForCycles) {
    // The cycle is found where the chain comes back, whatever the depth: the
    // first formula of the chain is the one found in progress.
    Workbook wb;
    auto& sheet = wb.sheets[0];
    constexpr uint32_t n = 1'000;
    for (uint32_t r = 0; r + 1 < n; ++r)
        sheet.set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(r + 2)));
    sheet.set_value(Coord{n - 1, 0}, CellValue::formula("A1+0"));
    sheet.set_value(Coord{0, 1}, CellValue::formula("A500"));
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(sheet.value(Coord{0, 1}).last_result(), CellValue::error("#CIRC!"));
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

TEST(Recalculate, FormulasThatDifferOnlyInPlaceShareATree) {
    Workbook wb;
    wb.sheets.emplace_back("AB1");
    for (uint32_t r = 0; r < 5; ++r) wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r + 1));
    wb.sheets[1].set_value(Coord{0, 0}, CellValue::number(100));
    for (uint32_t r = 0; r < 5; ++r) {
        const std::string row = std::to_string(r + 1);
        wb.sheets[0].set_value(Coord{r, 1},
                               CellValue::formula("A" + row + "*10+$A$1+A$2+$A" + row));
        wb.sheets[0].set_value(Coord{r, 2}, CellValue::formula("SUM($A$1:A" + row + ")"));
        wb.sheets[0].set_value(Coord{r, 3}, CellValue::formula("AB1!A1+" + std::to_string(r)));
    }
    // Same shape one column over: the reference moves with it.
    wb.sheets[0].set_value(Coord{0, 4}, CellValue::formula("B1*10+$A$1+B$2+$A1"));
    recalculate_workbook(wb, NoHost{});
    for (uint32_t r = 0; r < 5; ++r) {
        const double a = r + 1;
        EXPECT_EQ(wb.sheets[0].value(Coord{r, 1}).last_result(),
                  CellValue::number(a * 10 + 1 + 2 + a))
            << r;
        EXPECT_EQ(wb.sheets[0].value(Coord{r, 2}).last_result(), CellValue::number(a * (a + 1) / 2))
            << r;
        EXPECT_EQ(wb.sheets[0].value(Coord{r, 3}).last_result(), CellValue::number(100 + r)) << r;
    }
    const double b1 = 14, b2 = 25;
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 4}).last_result(),
              CellValue::number(b1 * 10 + 1 + b2 + 1));
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

// Recalculation as plain recursion, the way the rules read: a results map,
// a list of cells in progress, each formula evaluated where it is first
// reached. Deep chains overflow it eventually; these workbooks stay shallow
// enough for it, but deep enough that recalculate_workbook sets evaluations
// aside and redoes them.
class Reference {
  public:
    Reference(const Workbook& wb, const eval::UserFns& host) : wb_(wb), host_(host) {}

    eval::Value compute(CellKey key) {
        if (const auto it = results_.find(key); it != results_.end()) return it->second;
        if (std::ranges::find(in_progress_, key) != in_progress_.end())
            return eval::Value::err("#CIRC!");
        if (key.sheet >= wb_.sheets.size()) return eval::Value::err("#REF!");
        const sheet_model::Cell* cell = wb_.sheets[key.sheet].cells.find(key.at);
        eval::Value v;
        if (cell && cell->value.is_formula()) {
            const auto tree = parser::parse(cell->value.formula_source());
            if (!tree) {
                v = eval::Value::err("#ERROR!");
            } else {
                in_progress_.push_back(key);
                const WithHidden host(host_, wb_, key.sheet);
                Cells cells(*this, key.sheet);
                v = eval::eval(*tree, cells, host);
                in_progress_.pop_back();
            }
        } else if (cell) {
            v = to_eval(cell->value);
        }
        results_[key] = v;
        return v;
    }

  private:
    // Every cell through compute; SUBTOTAL told which cells call SUBTOTAL.
    class Cells : public eval::CellReader {
      public:
        Cells(Reference& r, uint32_t sheet) : r_(r), sheet_(sheet) {}
        eval::Value get(const std::optional<std::string>& sheet, uint32_t row,
                        uint32_t col) override {
            const auto s = r_.sheet_of(sheet, sheet_);
            if (!s) return eval::Value::err("#REF!");
            return r_.compute(CellKey{*s, Coord{row, col}});
        }
        bool holds_subtotal(const std::optional<std::string>& sheet, uint32_t row,
                            uint32_t col) override {
            const auto s = r_.sheet_of(sheet, sheet_);
            if (!s) return false;
            const sheet_model::Cell* cell = r_.wb_.sheets[*s].cells.find(Coord{row, col});
            if (!cell || !cell->value.is_formula()) return false;
            const auto tree = parser::parse(cell->value.formula_source());
            return tree && parser::calls(*tree, "SUBTOTAL");
        }

      private:
        Reference& r_;
        uint32_t sheet_;
    };

    std::optional<uint32_t> sheet_of(const std::optional<std::string>& name, uint32_t own) const {
        if (!name) return own;
        for (uint32_t i = 0; i < wb_.sheets.size(); ++i) {
            if (same_name(wb_.sheets[i].name, *name)) return i;
        }
        return std::nullopt;
    }

    static bool same_name(std::string_view a, std::string_view b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
    }

    const Workbook& wb_;
    const eval::UserFns& host_;
    std::unordered_map<CellKey, eval::Value, CellKeyHash> results_;
    std::vector<CellKey> in_progress_;
};

// Random workbooks: two columns of 150 rows on each of two sheets, most
// cells formulas reading other cells of either sheet (forward and backward,
// so chains run long and cycles are common), some constants, some gaps.
Workbook random_workbook(uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    constexpr uint32_t rows = 150;
    const auto ref = [&] {
        std::string out = pick(4) == 0 ? "Data!" : "";
        out += pick(2) ? "A" : "B";
        return out + std::to_string(pick(rows) + 1);
    };
    const auto range = [&] {
        const uint32_t top = pick(rows) + 1;
        return std::string(pick(4) == 0 ? "Data!" : "") + "A" + std::to_string(top) + ":B" +
               std::to_string(std::min(rows, top + pick(4)));
    };
    const std::function<std::string()> templates[] = {
        [&] { return ref() + "+" + ref(); },
        [&] { return ref() + "*2-1"; },
        [&] {
            return "IF(" + ref() + ">" + std::to_string(pick(50)) + "," + ref() + "," + ref() + ")";
        },
        [&] { return "SUM(" + range() + ")"; },
        [&] { return "COUNT(" + range() + "," + ref() + ")"; },
        [&] { return "MAX(" + range() + ")&\"\""; },
        [&] { return "OR(" + ref() + "," + ref() + ")"; },
        [&] { return "SUBTOTAL(109," + range() + ")"; },
    };
    Workbook wb;
    wb.sheets.emplace_back("Data");
    for (uint32_t s = 0; s < 2; ++s) {
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t c = 0; c < 2; ++c) {
                const uint32_t kind = pick(10);
                if (kind == 0) continue;
                CellValue v = kind == 1   ? CellValue::number(pick(100))
                              : kind == 2 ? CellValue::text("t")
                                          : CellValue::formula(templates[pick(8)]());
                wb.sheets[s].set_value(Coord{r, c}, std::move(v));
            }
            if (pick(8) == 0) wb.sheets[s].hidden_rows.insert(r);
        }
    }
    return wb;
}

// Two values alike to the last bit (0 and -0 differ).
bool same_bits(const eval::Value& a, const eval::Value& b) {
    if (a.is_num() && b.is_num())
        return std::bit_cast<uint64_t>(a.number()) == std::bit_cast<uint64_t>(b.number());
    return a == b;
}

// Running totals (=SUM($A$1:A7) filled down, and the like) carry on the
// totals of the range above instead of adding every cell again; the results
// must be those of adding every cell, to the last bit, with texts, errors,
// formulas and cycles inside the ranges, and ranges that grow, shrink or
// start elsewhere.
TEST(Recalculate, RunningTotalsMatchAddingEveryCell) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        constexpr uint32_t rows = 240;
        Workbook wb;
        auto& sheet = wb.sheets[0];
        for (uint32_t r = 0; r < rows; ++r) {
            const std::string next = std::to_string(r + 1 + pick(20));
            for (uint32_t c = 0; c < 2; ++c) {
                const uint32_t kind = pick(40);
                CellValue v = CellValue::number(pick(1000) * 0.1 + pick(7) * 1e-3 - 30);
                if (kind == 0) v = CellValue::text("x");
                if (kind == 1) v = CellValue::formula("1/0");
                if (kind == 2) v = CellValue::formula("B" + next + "*1.1");
                if (kind == 3) v = CellValue::formula("L" + next);  // often a cycle
                if (kind == 4) v = CellValue::boolean(true);
                if (kind == 6) v = CellValue::formula("M" + next + "+0.5");
                if (kind != 5) sheet.set_value(Coord{r, c}, std::move(v));
            }
            const std::string n = std::to_string(r + 1);
            const std::string back = std::to_string(rows - r);
            const std::string formulas[] = {
                "SUM($A$1:A" + n + ")", "COUNT($A$1:A" + n + ")",   "MIN($A$2:B" + n + ")",
                "MAX($A$1:A" + n + ")", "AVERAGE(A$1:B" + n + ")",  "SUM($A$1:A" + back + ")",
                "SUM($B$9:B" + n + ")", "COUNT(A$1:B" + back + ")",
            };
            for (uint32_t f = 0; f < std::size(formulas); ++f)
                sheet.set_value(Coord{r, 11 + f}, CellValue::formula(formulas[f]));
        }
        Reference reference(wb, NoHost{});
        std::vector<std::pair<CellKey, eval::Value>> want;
        for (const auto& [c, cell] : sheet.cells) {
            if (cell.value.is_formula()) want.emplace_back(CellKey{0, c}, eval::Value{});
        }
        for (auto& [key, value] : want) value = reference.compute(key);
        recalculate_workbook(wb, NoHost{});
        for (const auto& [key, value] : want) {
            const eval::Value got = to_eval(sheet.value(key.at));
            EXPECT_TRUE(same_bits(got, value))
                << sheet.value(key.at).formula_source() << ": " << eval::to_text(got)
                << " instead of " << eval::to_text(value) << ", seed " << seed;
        }
    }
}

TEST(Recalculate, SameResultsAsPlainRecursion) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        Workbook wb = random_workbook(seed);
        Reference reference(wb, NoHost{});
        std::vector<std::pair<CellKey, eval::Value>> want;
        for (uint32_t s = 0; s < wb.sheets.size(); ++s) {
            for (const auto& [c, cell] : wb.sheets[s].cells) {
                if (cell.value.is_formula()) want.emplace_back(CellKey{s, c}, eval::Value{});
            }
        }
        for (auto& [key, value] : want) value = reference.compute(key);
        recalculate_workbook(wb, NoHost{});
        for (const auto& [key, value] : want) {
            const eval::Value got = to_eval(wb.sheets[key.sheet].value(key.at));
            EXPECT_TRUE(got == value)
                << eval::to_text(got) << " instead of " << eval::to_text(value) << ", seed " << seed
                << " sheet " << key.sheet << " " << sheet_model::coord::to_a1(key.at);
        }
    }
}

// Workbooks of many formulas met for the first time: their texts are
// compiled on several threads in batches, one tree per shape. Columns filled
// with one shape, texts repeated in many cells, shapes repeated at random
// places, sheet-qualified and address-like names, Python cells, texts that
// do not parse and one-off shapes; the results are those of the plain
// recursion, on a thread that has compiled nothing yet and again on one that
// has compiled them all.
TEST(Recalculate, ManyFormulasMetFirstMatchPlainRecursion) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        constexpr uint32_t rows = 3'000;
        Workbook wb;
        wb.sheets.emplace_back("Data");
        wb.sheets.emplace_back("AB1");
        wb.sheets[1].set_value(Coord{4, 0}, CellValue::number(7));
        wb.sheets[2].set_value(Coord{0, 0}, CellValue::number(11));
        auto& sheet = wb.sheets[0];
        const auto cell = [&](char col, uint32_t row) { return col + std::to_string(row); };
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t n = r + 1;
            const uint32_t up = pick(rows) + 1;
            sheet.set_value(Coord{r, 0}, pick(9) == 0 ? CellValue::text("t")
                                                      : CellValue::number(pick(200) * 0.25));
            sheet.set_value(Coord{r, 1}, CellValue::formula(cell('A', n) + "*2"));
            sheet.set_value(Coord{r, 2}, CellValue::formula("SUM($A$1:" + cell('A', n) + ")"));
            sheet.set_value(Coord{r, 3},
                            CellValue::formula(cell('A', up) + "+" + std::to_string(pick(40))));
            sheet.set_value(Coord{r, 4},
                            CellValue::formula("$A$" + std::to_string(pick(5) + 1) + "*3"));
            const std::string others[] = {
                "Data!A5+" + cell('B', up),
                "AB1!A1*" + cell('C', up),
                "LOG10(" + cell('A', up) + "+1)",
                "IF(" + cell('A', n) + ">" + std::to_string(pick(50)) + "," + cell('D', up) +
                    ",\"no\")",
                "COUNT(" + cell('A', up) + ":" + cell('C', up + pick(5)) + ")",
                "1+",
                "py " + cell('A', n) + " + 1",
                "'Missing'!A1",
                "ROUND(" + cell('E', n) + "/" + std::to_string(pick(1000) + 1) + ",3)",
                "MAX(A$1:" + cell('B', n) + ")-" + std::to_string(n),
                // Numbers with exponents, words in lower case, blanks
                // before "(" and "!", mixed anchors, a word that is no
                // address.
                "1E2+" + cell('A', up) + "*2.5e-1",
                "sum (" + cell('a', n) + ":" + cell('b', up) + ")",
                "AB1 !A1+$A" + std::to_string(up) + "+A$" + std::to_string(up),
                "A1.5+" + cell('A', n),
            };
            sheet.set_value(Coord{r, 5}, CellValue::formula(others[pick(std::size(others))]));
        }
        const NoHost no_host;
        Reference reference(wb, no_host);
        std::vector<std::pair<CellKey, eval::Value>> want;
        for (const auto& [c, held] : sheet.cells) {
            if (held.value.is_formula()) want.emplace_back(CellKey{0, c}, eval::Value{});
        }
        for (auto& [key, value] : want) value = reference.compute(key);

        Workbook first = wb;
        std::thread([&] { recalculate_workbook(first, NoHost{}); }).join();
        Workbook again = wb;
        recalculate_workbook(again, NoHost{});
        recalculate_workbook(again, NoHost{});
        for (const Workbook* got_from : {&first, &again}) {
            for (const auto& [key, value] : want) {
                const eval::Value got = to_eval(got_from->sheets[0].value(key.at).last_result());
                EXPECT_TRUE(same_bits(got, value))
                    << sheet.value(key.at).formula_source() << ": " << eval::to_text(got)
                    << " instead of " << eval::to_text(value) << ", seed " << seed
                    << (got_from == &first ? ", first" : ", again");
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The tallest and most deeply nested formulas the parser accepts evaluate,
// alone and when one reads another, and the next link beyond them is
// "#ERROR!".
TEST(Recalculate, DeepestAcceptedFormulasEvaluate) {
    using parser::MAX_HEIGHT;
    using parser::MAX_NESTING;
    Workbook wb;
    put(wb, 0, "B1", "1");
    const auto formula = [&](const char* a1, const std::string& source) {
        wb.sheets[0].set_value(at(a1), CellValue::formula(source));
    };
    formula("A500", "A1001+A1002+A1003+A1004");
    formula("A1001", "B1" + repeat("+B1", MAX_HEIGHT - 1));
    formula("A1002", repeat("1=1&1+1*(", MAX_NESTING) + "1" + repeat(")", MAX_NESTING));
    formula("A1003", repeat("SUM(", MAX_NESTING) + "B1" + repeat(")", MAX_NESTING));
    formula("A1004", repeat("-", MAX_NESTING) + "B1");
    formula("A1005", "B1" + repeat("+B1", parser::MAX_PATH));
    formula("A1006", repeat("(", MAX_NESTING + 1) + "1" + repeat(")", MAX_NESTING + 1));
    // The longest chain of one operator: longer than any the file format
    // holds, and not a level of nesting per link.
    formula("A1007", "B1" + repeat("+B1", parser::MAX_PATH - 1));
    // A chain of formulas, each also reading the tallest one, visited first:
    // the deep formulas are computed at the far end of the chain.
    for (uint32_t r = 0; r < 400; ++r) {
        wb.sheets[0].set_value(Coord{r, 2},
                               CellValue::formula("C" + std::to_string(r + 2) + "+A1001"));
    }
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(result(wb, 0, "A1001"), CellValue::number(MAX_HEIGHT));
    EXPECT_EQ(result(wb, 0, "A1002"), CellValue::boolean(false));
    EXPECT_EQ(result(wb, 0, "A1003"), CellValue::number(1));
    EXPECT_EQ(result(wb, 0, "A1004"), CellValue::number(1));
    EXPECT_EQ(result(wb, 0, "A500"), CellValue::number(MAX_HEIGHT + 2));
    EXPECT_EQ(result(wb, 0, "A1005"), CellValue::error("#ERROR!"));
    EXPECT_EQ(result(wb, 0, "A1006"), CellValue::error("#ERROR!"));
    EXPECT_EQ(result(wb, 0, "A1007"), CellValue::number(parser::MAX_PATH));
    EXPECT_EQ(result(wb, 0, "C1"), CellValue::number(400.0 * MAX_HEIGHT));
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

// A user function runs once per formula that calls it, also when the
// formula is part of a chain too deep to follow on the call stack.
TEST(Recalculate, UserFunctionsRunOnceInDeepChains) {
    class Counting : public NoHost {
      public:
        mutable uint32_t calls = 0;
        std::optional<eval::Value> call(std::string_view name,
                                        const std::vector<eval::FnArg>&) const override {
            if (name != "ONE") return std::nullopt;
            ++calls;
            return eval::Value::num(1);
        }
    };
    constexpr uint32_t n = 2'000;
    Workbook wb;
    for (uint32_t r = 0; r < n; ++r) {
        const std::string next = "A" + std::to_string(r + 2);
        // Calls before and after the reference that leads down the chain.
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("ONE()+" + next + "+ONE()*ONE()"));
    }
    Counting host;
    recalculate_workbook(wb, host);
    EXPECT_EQ(result(wb, 0, "A1"), CellValue::number(2 * n));
    EXPECT_EQ(host.calls, 3 * n);
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

// Range walks visit only stored cells, stepping or jumping over those left
// and right of the range; the results must be those of reading every
// coordinate. Rows hold up to 150 cells so that both kinds of skip happen.
TEST(Recalculate, RangeWalksMatchReadingEveryCell) {
    std::mt19937 rng(7);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto cell = [](uint32_t row, uint32_t col) {
        return sheet_model::coord::to_a1(Coord{row, col});
    };
    for (uint32_t round = 0; round < 5; ++round) {
        Workbook wb;
        wb.sheets.emplace_back("Data");
        auto& data = wb.sheets[1];
        for (uint32_t r = 0; r < 40; ++r) {
            for (uint32_t c = 0; c < 150; ++c) {
                const uint32_t kind = pick(10);
                if (kind < 4) data.set_value(Coord{r, c}, CellValue::number(pick(100)));
                if (kind == 4) data.set_value(Coord{r, c}, CellValue::text("x"));
                if (kind == 5)
                    data.set_value(Coord{r, c}, CellValue::formula(cell(r, c + 1) + "+1"));
            }
            if (pick(5) == 0) data.hidden_rows.insert(r);
            if (pick(5) == 0) data.filter_hidden_rows.insert(r);
        }
        const char* kinds[] = {"SUM", "COUNTA",        "COUNT",      "AND",
                               "MAX", "SUBTOTAL(109,", "SUBTOTAL(3,"};
        for (uint32_t r = 0; r < 60; ++r) {
            const uint32_t r1 = pick(40), r2 = pick(40), c1 = pick(160), c2 = pick(160);
            const std::string k = kinds[pick(7)];
            const std::string open = k.back() == ',' ? k : k + "(";
            wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula(open + "Data!" + cell(r1, c1) +
                                                                   ":" + cell(r2, c2) + ")"));
        }
        Reference reference(wb, NoHost{});
        std::vector<eval::Value> want;
        for (uint32_t r = 0; r < 60; ++r)
            want.push_back(reference.compute(CellKey{0, Coord{r, 0}}));
        recalculate_workbook(wb, NoHost{});
        for (uint32_t r = 0; r < 60; ++r) {
            const eval::Value got = to_eval(wb.sheets[0].value(Coord{r, 0}));
            EXPECT_TRUE(got == want[r])
                << wb.sheets[0].value(Coord{r, 0}).formula_source() << ": " << eval::to_text(got)
                << " instead of " << eval::to_text(want[r]);
        }
    }
}

}  // namespace
}  // namespace formula

namespace formula {
namespace {

// A range that ends in a row full of cells right of it, followed by a row
// with cells left of it: the walk stops at the range's last row.
TEST(Recalculate, RangeWalkStopsAtItsLastRow) {
    Workbook wb;
    wb.sheets.emplace_back("Sums");
    for (uint32_t c = 0; c < 52; ++c) {
        wb.sheets[0].set_value(Coord{0, c}, CellValue::number(1));
        wb.sheets[0].set_value(Coord{1, c}, CellValue::number(100));
    }
    const std::pair<const char*, double> cases[] = {
        {"SUM(Sheet1!B1:C1)", 2},
        {"COUNT(Sheet1!B1:C2)", 4},
        {"SUM(Sheet1!AX1:AZ2)", 303},
        {"SUM(Sheet1!A2:AZ2)", 5200},
    };
    for (uint32_t r = 0; r < std::size(cases); ++r)
        wb.sheets[1].set_value(Coord{r, 0}, CellValue::formula(cases[r].first));
    recalculate_workbook(wb, NoHost{});
    for (uint32_t r = 0; r < std::size(cases); ++r) {
        EXPECT_EQ(wb.sheets[1].value(Coord{r, 0}).last_result(), CellValue::number(cases[r].second))
            << cases[r].first;
    }
}

// Compiled formulas outlive one call: the same text, or a text of the same
// shape, met again at another cell of another workbook reads its own cells.
TEST(Recalculate, TextsMetInEarlierCallsReadTheirOwnCells) {
    struct Case {
        const char* cell;
        const char* text;
        double a1;  // A1's value; A2..A10 hold their row number
        double want;
    };
    const Case cases[] = {
        {"C5", "A1*2", 1, 2},
        {"D9", "A1*2", 1, 2},
        {"C6", "A2*2", 1, 4},
        {"E1", "$A$3+A4", 1, 7},
        {"F2", "$A$3+A4", 1, 7},
        {"F3", "$A$3+A5", 1, 8},
        {"C5", "A1*2", 100, 200},
        {"B2", "SUM(A$1:A2)", 100, 102},
        {"B3", "SUM(A$1:A3)", 100, 105},
        {"J10", "SUM(A$1:A3)", 100, 105},
        {"B1", "A1+", 1, 0},
        {"B2", "A1+", 1, 0},
    };
    for (const Case& c : cases) {
        Workbook wb;
        wb.sheets[0].set_value(Coord{0, 0}, CellValue::number(c.a1));
        for (uint32_t r = 1; r < 10; ++r)
            wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r + 1));
        wb.sheets[0].set_value(at(c.cell), CellValue::formula(c.text));
        recalculate_workbook(wb, NoHost{});
        const CellValue want = std::string_view(c.text).ends_with('+') ? CellValue::error("#ERROR!")
                                                                       : CellValue::number(c.want);
        EXPECT_EQ(result(wb, 0, c.cell), want) << c.text << " in " << c.cell;
    }
}

// A result equal to the stored one is not written again, so the cells stay
// shared with copies of the workbook (undo keeps such copies); "equal"
// tells 0 from -0 and an error from a text of the same letters.
TEST(Recalculate, UnchangedResultsStayShared) {
    struct Case {
        const char* text;
        CellValue stored;
        CellValue want;
        bool bit_sign;  // the result is -0
    };
    const Case cases[] = {
        {"-A1", CellValue::number(0), CellValue::number(0), true},
        {"A1", CellValue::number(-0.0), CellValue::number(0), false},
        {"A1", CellValue::number(0), CellValue::number(0), false},
        {"\"#N/A\"", CellValue::error("#N/A"), CellValue::text("#N/A"), false},
        {"#N/A", CellValue::text("#N/A"), CellValue::error("#N/A"), false},
        {"A2", CellValue::number(0), CellValue{}, false},
        {"A1=0", CellValue::boolean(true), CellValue::boolean(true), false},
    };
    for (const Case& c : cases) {
        Workbook wb;
        wb.sheets[0].set_value(Coord{0, 0}, CellValue::number(0));
        wb.sheets[0].set_value(Coord{0, 1}, CellValue::formula(c.text, c.stored));
        recalculate_workbook(wb, NoHost{});
        const CellValue got = result(wb, 0, "B1");
        EXPECT_EQ(got, c.want) << c.text;
        if (got.is_number()) {
            EXPECT_EQ(std::signbit(got.number_value()), c.bit_sign) << c.text;
        }
    }

    Workbook wb;
    for (uint32_t r = 0; r < 200; ++r) {
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r));
        wb.sheets[0].set_value(Coord{r, 1}, CellValue::formula("A" + std::to_string(r + 1) + "*2"));
    }
    recalculate_workbook(wb, NoHost{});
    const Workbook copy = wb;
    const auto& cells = wb.sheets[0].cells;
    const size_t all = copy.sheets[0].cells.shared_blocks(copy.sheets[0].cells);
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(cells.shared_blocks(copy.sheets[0].cells), all);
    // A changed input unshares only the block whose result changed.
    wb.sheets[0].set_value(Coord{150, 0}, CellValue::number(-1));
    recalculate_workbook(wb, NoHost{});
    EXPECT_EQ(result(wb, 0, "B151"), CellValue::number(-2));
    EXPECT_EQ(cells.shared_blocks(copy.sheets[0].cells), all - 1);
    EXPECT_EQ(result(copy, 0, "B151"), CellValue::number(300));
}

// Sheets whose rows lie far apart: cells are found and ranges walked
// without an index over every row number.
TEST(Recalculate, FarApartRowsMatchReadingEveryCell) {
    Workbook wb;
    wb.sheets.emplace_back("Data");
    const uint32_t rows[] = {0, 1, 7, 1'500, 3'000, 3'001, 9'000, 20'000};
    for (const uint32_t r : rows) {
        for (uint32_t c = 0; c < 3; ++c)
            wb.sheets[1].set_value(Coord{r, c}, CellValue::number(r % 1000 + c));
    }
    wb.sheets[1].set_value(Coord{3'000, 5}, CellValue::formula("A3002+Data!C1"));
    wb.sheets[1].set_value(Coord{0, 6}, CellValue::formula("SUM(G1:G2)"));
    wb.sheets[1].set_value(Coord{9'000, 6}, CellValue::formula("SUM(A1:A20001)"));
    wb.sheets[1].hidden_rows.insert(1'500);
    const char* formulas[] = {
        "Data!A1",
        "Data!B1048576",
        "Data!A8",
        "Data!A9",
        "Data!A3001",
        "Data!F3001",
        "SUM(Data!A1:C20001)",
        "COUNT(Data!B2:B3001)",
        "SUM(Data!A8:C1501)",
        "MAX(Data!A1502:B2999)",
        "COUNTA(Data!A1:F20001)",
        "SUM(Data!C9001:F20001)",
        // One column: its cells in row order, formulas and hidden rows included.
        "SUM(Data!F1:F20001)",
        "SUBTOTAL(109,Data!A1:A20001)",
        "COUNTA(Data!Z1:Z100)",
        "SUM(Data!A2:A3001)",
        "Data!G1",
        "COUNT(Data!G1:G20001)",
    };
    for (uint32_t r = 0; r < std::size(formulas); ++r)
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula(formulas[r]));
    Reference reference(wb, NoHost{});
    std::vector<eval::Value> want;
    for (uint32_t r = 0; r < std::size(formulas); ++r)
        want.push_back(reference.compute(CellKey{0, Coord{r, 0}}));
    recalculate_workbook(wb, NoHost{});
    for (uint32_t r = 0; r < std::size(formulas); ++r) {
        const eval::Value got = to_eval(wb.sheets[0].value(Coord{r, 0}));
        EXPECT_TRUE(got == want[r]) << formulas[r] << ": " << eval::to_text(got) << " instead of "
                                    << eval::to_text(want[r]);
    }
}

// Sheet names in references ignore ASCII case, in workbooks of few sheets
// and of many alike.
TEST(Recalculate, SheetNamesFoundAmongFewAndManySheets) {
    for (const uint32_t sheets : {3U, 40U}) {
        Workbook wb;
        for (uint32_t s = 1; s < sheets; ++s)
            wb.sheets.emplace_back("Sheet" + std::to_string(s + 1));
        for (uint32_t s = 0; s < sheets; ++s)
            wb.sheets[s].set_value(Coord{0, 0}, CellValue::number(s + 1));
        const std::pair<std::string, CellValue> cases[] = {
            {"Sheet2!A1*10", CellValue::number(20)},
            {"sHEET3!A1+Sheet1!A1", CellValue::number(4)},
            {"SHEET" + std::to_string(sheets) + "!A1", CellValue::number(sheets)},
            {"SUM(sheet2!A1:B2)", CellValue::number(2)},
            {"Sheet" + std::to_string(sheets + 1) + "!A1", CellValue::error("#REF!")},
            {"SUM(Sheet0!A1:A2)", CellValue::error("#REF!")},
        };
        for (uint32_t r = 0; r < std::size(cases); ++r)
            wb.sheets[0].set_value(Coord{r + 1, 1}, CellValue::formula(cases[r].first));
        recalculate_workbook(wb, NoHost{});
        for (uint32_t r = 0; r < std::size(cases); ++r) {
            EXPECT_EQ(wb.sheets[0].value(Coord{r + 1, 1}).last_result(), cases[r].second)
                << cases[r].first << " among " << sheets;
        }
    }
}

}  // namespace
}  // namespace formula
