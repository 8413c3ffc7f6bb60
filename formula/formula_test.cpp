#include "formula/formula.hpp"

#include <gtest/gtest.h>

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
