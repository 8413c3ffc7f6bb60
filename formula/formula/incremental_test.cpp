#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <new>
#include <random>

#include "formula/formula.hpp"
#include "sheet-model/memory.hpp"
#include "sheet-model/test_room.hpp"

namespace formula {
namespace {

using eval::FnArg;
using eval::NameTarget;
using eval::Value;
using sheet_model::Coord;
using sheet_model::Workbook;
using sheet_model::value::CellValue;

// A host as the document's: defined names and table columns resolved from
// the workbook, a user function TWICE and Python cells answered by rules
// that a generation number changes, and every call recorded in order.
class DocumentHost : public eval::UserFns {
  public:
    const Workbook* workbook = nullptr;
    double factor = 2;
    mutable std::vector<std::string> calls;

    std::optional<Value> call(std::string_view name,
                              const std::vector<FnArg>& args) const override {
        if (name != "TWICE" && name != "PY") return std::nullopt;
        std::string record(name);
        double total = 0;
        for (const FnArg& a : args) {
            const auto take = [&](const Value& v) {
                record += "|" + eval::to_text(v);
                if (v.is_num()) total += v.number();
            };
            if (a.is_range()) {
                for (const auto& row : a.range())
                    for (const Value& v : row) take(v);
            } else {
                take(a.value());
            }
        }
        calls.push_back(record);
        if (name == "TWICE" && !args.empty() && !args[0].is_range() && args[0].value().is_text())
            return Value::err("#VALUE!");
        return Value::num(total * factor);
    }

    std::optional<NameTarget> resolve_name(std::string_view name) const override {
        std::string upper(name);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (const auto it = workbook->names.find(upper); it != workbook->names.end()) {
            const auto& n = it->second;
            return NameTarget{workbook->sheets[n.sheet].name, n.start, n.end};
        }
        // Table column references: Table[Column].
        const size_t open = name.find('[');
        if (open == std::string_view::npos || name.back() != ']') return std::nullopt;
        const std::string_view table = name.substr(0, open);
        const std::string_view column = name.substr(open + 1, name.size() - open - 2);
        for (const auto& sheet : workbook->sheets) {
            for (const auto& t : sheet.tables) {
                if (t.name != table) continue;
                for (uint32_t c = t.start.col; c <= t.end.col; ++c) {
                    const auto head = sheet.value(Coord{t.start.row, c});
                    if (head.is_text() && head.text_value() == column)
                        return NameTarget{sheet.name, Coord{t.start.row + 1, c},
                                          Coord{t.end.row, c}};
                }
            }
        }
        return std::nullopt;
    }
};

bool same_bits(const CellValue& a, const CellValue& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_number()) {
        return std::bit_cast<uint64_t>(a.number_value()) ==
               std::bit_cast<uint64_t>(b.number_value());
    }
    if (a.is_formula()) {
        return a.formula_source() == b.formula_source() &&
               same_bits(a.last_result(), b.last_result());
    }
    return a == b;
}

// Whether every call of `part` occurs in `whole`, in the same order.
bool in_order_within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const std::string& call : part) {
        while (at < whole.size() && whole[at] != call) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

constexpr uint32_t kRows = 24;
constexpr uint32_t kCols = 6;

// Random edits of a small workbook of two or three sheets.
class Editor {
  public:
    explicit Editor(uint32_t seed) : rng_(seed) {}

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    // Formulas mostly read rows above their own, so that cycles are rare
    // but do happen.
    uint32_t row_above() {
        if (row_ == 0 || pick(300) == 0) return pick(kRows);
        return pick(row_);
    }
    std::string cell_text(bool anchored = false) {
        std::string col(1, static_cast<char>('A' + pick(kCols)));
        std::string row = std::to_string(row_above() + 1);
        if (anchored && pick(2)) return "$" + col + "$" + row;
        return col + row;
    }
    std::string ref() {
        const uint32_t where = pick(10);
        if (where == 0) return "Data!" + cell_text();
        if (where == 1) return "'Nope'!A1";
        return cell_text();
    }
    std::string range() {
        const uint32_t top = row_above() + 1;
        const char left = static_cast<char>('A' + pick(kCols));
        const char right =
            static_cast<char>(left + pick(static_cast<uint32_t>('A' + kCols - left)));
        const std::string sheet = pick(5) == 0 ? "Data!" : "";
        const uint32_t bottom = std::min(std::max(top, row_), top + pick(6));
        return sheet + left + std::to_string(top) + ":" + right + std::to_string(bottom);
    }
    std::string formula(uint32_t row) {
        row_ = row;
        const std::function<std::string()> kinds[] = {
            [&] { return ref() + "+" + ref(); },
            [&] { return ref() + "*2-1"; },
            [&] {
                return "IF(" + ref() + ">" + std::to_string(pick(40)) + "," + ref() + "," + ref() +
                       ")";
            },
            [&] { return "SUM(" + range() + ")"; },
            [&] { return "SUM($A$1:A" + std::to_string(std::max(row_, 1u)) + ")"; },
            [&] { return "COUNT(" + range() + ")"; },
            [&] { return "MAX(" + range() + ")"; },
            [&] { return "AVERAGE(" + range() + ")"; },
            [&] { return "COUNTA(" + range() + ")&\"\""; },
            [&] { return "OR(" + ref() + "," + range() + ")"; },
            [&] { return "SUBTOTAL(" + std::string(pick(2) ? "9," : "109,") + range() + ")"; },
            [&] { return "TWICE(" + ref() + ")"; },
            [&] { return "TWICE(" + range() + ")+1"; },
            [&] { return "Rate*" + ref(); },
            [&] { return "SUM(Block)+COUNT(T[Amt])"; },
            [&] { return "py " + cell_text() + " + 1"; },
            [&] { return ref() + "&\"x\""; },
            [&] { return "1+"; },
            [&] { return "ROUND(" + ref() + "/3,1)"; },
            [&] { return "MIN(" + cell_text(true) + ":" + cell_text() + ")"; },
        };
        return kinds[pick(static_cast<uint32_t>(std::size(kinds)))]();
    }
    CellValue value(uint32_t row) {
        const uint32_t kind = pick(row == 0 ? 7 : 10);
        if (kind < 5) return CellValue::number(pick(100) * 0.5 - 10);
        if (kind == 5) return CellValue::text(pick(2) ? "x" : "3");
        if (kind == 6) return CellValue::boolean(pick(2));
        return CellValue::formula(formula(row));
    }

    Workbook start() {
        Workbook wb;
        wb.sheets.emplace_back("Data");
        for (uint32_t s = 0; s < 2; ++s) {
            for (uint32_t r = 0; r < kRows; ++r) {
                for (uint32_t c = 0; c < kCols; ++c) {
                    if (pick(5) != 0) wb.sheets[s].set_value(Coord{r, c}, value(r));
                }
            }
        }
        wb.define_name("Rate", 1, Coord{0, 0}, Coord{0, 0});
        wb.define_name("Block", 0, Coord{1, 1}, Coord{4, 2});
        auto& data = wb.sheets[1];
        data.set_value(Coord{9, 0}, CellValue::text("Amt"));
        data.set_value(Coord{9, 1}, CellValue::text("Qty"));
        data.tables.push_back(
            sheet_model::Table{"T", Coord{9, 0}, Coord{19, 1}, {}, true, false, false});
        return wb;
    }

    // One change, as a command makes it; true when it changes the host.
    // The edits of the current step, for messages.
    std::string log;

    bool edit(Workbook& wb, std::vector<Workbook>& history) {
        const uint32_t which = pick(4) == 0 ? 1 : 0;
        auto& sheet = wb.sheets[which];
        const Coord at{pick(kRows), pick(kCols)};
        const uint32_t kind = pick(100);
        log += " [sheet " + std::to_string(which) + " " + sheet_model::coord::to_a1(at) + " kind " +
               std::to_string(kind) + "]";
        if (kind < 45) {
            sheet.set_value(at, value(at.row));
        } else if (kind < 55) {
            sheet.set_value(at, CellValue::formula(formula(at.row)));
        } else if (kind < 63) {
            sheet.set_value(at, CellValue{});
        } else if (kind < 67) {
            sheet_model::CellFormat bold;
            bold.bold = true;
            sheet.set(at, sheet_model::Cell{CellValue{}, bold, {}});  // a formatted blank
        } else if (kind < 75 && !history.empty()) {
            // Undo or redo: mostly the step before, sometimes one far back.
            const auto back = static_cast<uint32_t>(history.size());
            wb = history[pick(3) == 0 ? pick(back) : back - 1];
        } else if (kind < 77) {
            if (!sheet.hidden_rows.erase(at.row)) sheet.hidden_rows.insert(at.row);
        } else if (kind < 78) {
            sheet.filter_hidden_rows.insert(at.row);
        } else if (kind < 79) {
            wb.sheets[1].name = wb.sheets[1].name == "Data" ? "Other" : "Data";
        } else if (kind < 80) {
            wb.define_name("Rate", pick(2), at, at);
        } else if (kind < 81) {
            return true;
        } else if (kind < 84) {
            // Several cells at once, as a paste or a fill writes them.
            for (uint32_t r = at.row; r < std::min(kRows, at.row + 4); ++r)
                sheet.set_value(Coord{r, at.col}, value(r));
        } else {
            sheet.set_value(at, CellValue::number(pick(7)));
        }
        return false;
    }

  private:
    std::mt19937 rng_;
    uint32_t row_ = 0;  // the row of the formula being made
};

// What one change makes the recalculator recompute: the formulas the
// change reaches, or everything when it changed what cells cannot show.
TEST(Recalculator, RecomputesWhatAChangeReaches) {
    struct Case {
        const char* what;
        std::function<void(Workbook&, uint64_t& generation)> change;
        bool whole;
        size_t computed;  // when followed
    };
    const auto set = [](const char* a1, const char* typed) {
        return [=](Workbook& wb, uint64_t&) {
            wb.sheets[0].set_value(*Coord::parse_a1(a1), CellValue::from_input(typed));
        };
    };
    const Case cases[] = {
        {"nothing", [](Workbook&, uint64_t&) {}, false, 0},
        {"a number read by one formula and a sum", set("A5", "7"), false, 2},
        {"a number read by a user function too", set("A1", "7"), false, 3},
        {"the same number again", set("A5", "5"), false, 0},
        {"a formula", set("B3", "=A3*3"), false, 2},
        {"a formula read by nothing", set("E1", "=A1+A2"), false, 1},
        {"a cell no formula reads", set("A11", "5"), false, 0},
        {"a cell cleared", set("A2", ""), false, 2},
        {"a format",
         [](Workbook& wb, uint64_t&) {
             sheet_model::CellFormat bold;
             bold.bold = true;
             wb.sheets[0].set_format(Coord{4, 0}, bold);
         },
         false, 0},
        {"a row hidden", [](Workbook& wb, uint64_t&) { wb.sheets[0].hidden_rows.insert(3); }, true,
         0},
        {"a sheet renamed", [](Workbook& wb, uint64_t&) { wb.sheets[0].name = "First"; }, true, 0},
        {"a sheet added", [](Workbook& wb, uint64_t&) { wb.sheets.emplace_back("More"); }, true, 0},
        {"a name defined",
         [](Workbook& wb, uint64_t&) {
             wb.define_name("Five", 0, Coord{4, 0}, Coord{4, 0});
         },
         true, 0},
        {"the host's functions", [](Workbook&, uint64_t& generation) { ++generation; }, true, 0},
    };
    for (const Case& c : cases) {
        Workbook wb;
        for (uint32_t r = 0; r < 10; ++r) {
            const std::string row = std::to_string(r + 1);
            wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r + 1));
            wb.sheets[0].set_value(Coord{r, 1}, CellValue::formula("A" + row + "*2"));
        }
        wb.sheets[0].set_value(Coord{0, 2}, CellValue::formula("SUM(B1:B10)"));
        wb.sheets[0].set_value(Coord{0, 3}, CellValue::formula("TWICE(A1)"));
        DocumentHost host;
        host.workbook = &wb;
        uint64_t generation = 1;
        Recalculator recalculator;
        recalculator.recalculate(wb, host, generation);
        EXPECT_TRUE(recalculator.last_report().whole) << "the first call";
        c.change(wb, generation);
        host.calls.clear();
        recalculator.recalculate(wb, host, generation);
        const auto report = recalculator.last_report();
        EXPECT_EQ(report.whole, c.whole) << c.what;
        if (!c.whole) {
            EXPECT_EQ(report.computed, c.computed) << c.what;
        }
        Workbook whole = wb;
        recalculate_workbook(whole, host);
        EXPECT_TRUE(wb == whole) << c.what;
    }
}

// A workbook of values alone keeps no copy of its cells: edits of values are
// followed without computing anything, and the first formula brings every
// cell back for it to read.
TEST(Recalculator, ValuesAloneUntilAFormulaComes) {
    Workbook wb;
    for (uint32_t r = 0; r < 300; ++r) wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r));
    DocumentHost host;
    host.workbook = &wb;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 1);
    wb.sheets[0].set_value(Coord{5, 0}, CellValue::number(50));
    recalculator.recalculate(wb, host, 1);
    EXPECT_FALSE(recalculator.last_report().whole);
    EXPECT_EQ(recalculator.last_report().computed, 0u);

    wb.sheets[0].set_value(Coord{0, 1}, CellValue::formula("SUM(A1:A300)"));
    recalculator.recalculate(wb, host, 1);
    EXPECT_TRUE(recalculator.last_report().whole);
    wb.sheets[0].set_value(Coord{7, 0}, CellValue::number(70));
    recalculator.recalculate(wb, host, 1);
    EXPECT_FALSE(recalculator.last_report().whole);
    EXPECT_EQ(recalculator.last_report().computed, 1u);
    Workbook whole = wb;
    recalculate_workbook(whole, host);
    EXPECT_TRUE(wb == whole);
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 1}).last_result(),
              CellValue::number(300.0 * 299 / 2 - 5 + 50 - 7 + 70));
}

// A cycle made by an edit reads "#CIRC!" as in a whole recalculation; while
// it lasts every call recomputes everything, and once it is gone changes
// are followed again.
TEST(Recalculator, CyclesComeAndGo) {
    Workbook wb;
    wb.sheets[0].set_value(Coord{0, 0}, CellValue::number(1));
    wb.sheets[0].set_value(Coord{0, 1}, CellValue::formula("A1+C1"));
    wb.sheets[0].set_value(Coord{0, 2}, CellValue::number(2));
    wb.sheets[0].set_value(Coord{0, 3}, CellValue::formula("COUNT(B1:C1)"));
    DocumentHost host;
    host.workbook = &wb;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 0);
    const struct {
        const char* a1;
        const char* typed;
        bool whole;
        CellValue b1;
    } steps[] = {
        {"A1", "5", false, CellValue::number(7)},
        {"C1", "=B1", false, CellValue::error("#CIRC!")},
        {"A1", "6", true, CellValue::error("#CIRC!")},
        {"C1", "3", true, CellValue::number(9)},
        {"A1", "1", false, CellValue::number(4)},
    };
    for (const auto& step : steps) {
        wb.sheets[0].set_value(*Coord::parse_a1(step.a1), CellValue::from_input(step.typed));
        recalculator.recalculate(wb, host, 0);
        EXPECT_EQ(recalculator.last_report().whole, step.whole) << step.a1 << " " << step.typed;
        EXPECT_EQ(wb.sheets[0].value(Coord{0, 1}).last_result(), step.b1)
            << step.a1 << " " << step.typed;
        Workbook whole = wb;
        recalculate_workbook(whole, host);
        EXPECT_TRUE(wb == whole) << step.a1 << " " << step.typed;
    }
}

// A change whose readers are too many to look through (here: thousands of
// formulas reading wide ranges, each looked at for every cell the change
// reaches) is recomputed whole instead, with the same results.
TEST(Recalculator, ChangesTooCostlyToFollowAreRecomputedWhole) {
    Workbook wb;
    for (uint32_t r = 0; r < 3000; ++r) {
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r));
        wb.sheets[0].set_value(Coord{r, 1}, CellValue::formula("A" + std::to_string(r + 1) + "+1"));
        wb.sheets[0].set_value(
            Coord{r, 2}, CellValue::formula("COUNT(D1:CZ" + std::to_string(r % 50 + 1) + ")"));
    }
    eval::NoHost host;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 0);
    for (uint32_t r = 0; r < 3000; ++r) wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(-1));
    recalculator.recalculate(wb, host, 0);
    EXPECT_TRUE(recalculator.last_report().whole);
    Workbook whole = wb;
    recalculate_workbook(whole, host);
    EXPECT_TRUE(wb == whole);
}

// Rows inserted at the top of a sheet holding more cells than are worth
// following change every one of them: recomputed whole, the same results
// as a whole recalculation, on the edited sheet and on one reading it.
TEST(Recalculator, EveryCellMovedIsRecomputedWhole) {
    Workbook wb;
    wb.sheets.emplace_back("Other");
    for (uint32_t r = 0; r < 70'000; ++r) {
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r));
        wb.sheets[0].set_value(Coord{r, 1}, CellValue::text("item"));
        if (r % 10 == 0)
            wb.sheets[0].set_value(Coord{r, 2},
                                   CellValue::formula("A" + std::to_string(r + 1) + "*2"));
    }
    wb.sheets[1].set_value(Coord{0, 0}, CellValue::formula("SUM(Sheet1!C1:C100)"));
    eval::NoHost host;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 0);
    ASSERT_TRUE(wb.sheets[0].shift_rows(0, 3));
    recalculator.recalculate(wb, host, 0);
    EXPECT_TRUE(recalculator.last_report().whole);
    Workbook whole = wb;
    recalculate_workbook(whole, host);
    EXPECT_TRUE(wb == whole);
    EXPECT_NE(wb.sheets[1].cells.find(Coord{0, 0})->value.last_result(),
              CellValue::number(0));
}

// A chain too deep for the call stack, changed at its far end: every link
// is recomputed, as deep as it goes, and undo brings the old results back.
TEST(Recalculator, DeepChainsAndUndo) {
    constexpr uint32_t n = 20'000;
    Workbook wb;
    for (uint32_t r = 0; r + 1 < n; ++r)
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::formula("A" + std::to_string(r + 2) + "+1"));
    wb.sheets[0].set_value(Coord{n - 1, 0}, CellValue::number(0));
    eval::NoHost host;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 0);
    const Workbook before = wb;
    wb.sheets[0].set_value(Coord{n - 1, 0}, CellValue::number(100));
    recalculator.recalculate(wb, host, 0);
    EXPECT_FALSE(recalculator.last_report().whole);
    EXPECT_EQ(recalculator.last_report().computed, n - 1);
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 0}).last_result(), CellValue::number(100 + n - 1));
    wb = before;
    recalculator.recalculate(wb, host, 0);
    EXPECT_FALSE(recalculator.last_report().whole);
    EXPECT_EQ(wb.sheets[0].value(Coord{0, 0}).last_result(), CellValue::number(n - 1));
    EXPECT_TRUE(wb == before);
}

// Formulas typed above others get ids after theirs, so the visiting order
// is no longer that of the ids until a whole recalculation: edits reaching
// many formulas and few, with the ids in order and out of it, compute what a
// whole recalculation computes and call the user function in its order.
// Column C reads the row below, so each C cell needs the next B cell first.
TEST(Recalculator, VisitingOrderOfFormulasTypedAmongOthers) {
    constexpr uint32_t rows = 40;
    Workbook wb;
    for (uint32_t r = 0; r < rows; ++r) {
        const std::string n = std::to_string(r + 1);
        const std::string below = std::to_string(r + 2);
        wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r % 7));
        wb.sheets[0].set_value(Coord{r, 1}, CellValue::formula("TWICE(SUM($A$1:A" + n + "))"));
        wb.sheets[0].set_value(Coord{r, 2}, CellValue::formula("B" + below + "+C" + below));
    }
    DocumentHost host;
    host.workbook = &wb;
    Recalculator recalculator;
    recalculator.recalculate(wb, host, 0);
    const struct {
        const char* a1;
        const char* typed;
    } steps[] = {
        {"A1", "5"},               // every formula, ids in order
        {"A40", "2"},              // a few
        {"D3", "=TWICE(A2)+B9"},   // a formula above others: ids out of order
        {"A1", "6"},               // every formula
        {"A2", "-1"},              // every formula and the new one
        {"A39", "3"},              // a few
        {"D3", ""},                // the formula gone
        {"B41", "=TWICE(A1)"},     // one below all others
        {"A1", "7"},               // every formula
        {"B20", "=TWICE(A20)*2"},  // a formula changed in place
        {"A20", "1"},              // every formula
        {"A30", "0.5"},
    };
    for (const auto& step : steps) {
        wb.sheets[0].set_value(*Coord::parse_a1(step.a1), CellValue::from_input(step.typed));
        host.calls.clear();
        recalculator.recalculate(wb, host, 0);
        EXPECT_FALSE(recalculator.last_report().whole) << step.a1 << " " << step.typed;
        const std::vector<std::string> made = host.calls;
        Workbook whole = wb;
        DocumentHost reference = host;
        reference.workbook = &whole;
        reference.calls.clear();
        recalculate_workbook(whole, reference);
        EXPECT_TRUE(wb == whole) << step.a1 << " " << step.typed;
        EXPECT_TRUE(in_order_within(made, reference.calls)) << step.a1 << " " << step.typed;
    }
}

// Expects the stored results of `wb` to equal those of a whole
// recalculation to the last bit; returns the calls that recalculation made.
std::vector<std::string> expect_same_as_whole(const Workbook& wb, const DocumentHost& host,
                                              const std::string& context) {
    Workbook whole = wb;
    DocumentHost reference = host;
    reference.workbook = &whole;
    reference.calls.clear();
    recalculate_workbook(whole, reference);
    for (size_t s = 0; s < wb.sheets.size(); ++s) {
        EXPECT_EQ(wb.sheets[s].cells.size(), whole.sheets[s].cells.size()) << context;
        if (wb.sheets[s].cells.size() != whole.sheets[s].cells.size()) continue;
        auto it = whole.sheets[s].cells.begin();
        for (const auto& [at, cell] : wb.sheets[s].cells) {
            EXPECT_EQ(at, it->first) << context;
            EXPECT_TRUE(same_bits(cell.value, it->second.value))
                << "sheet " << s << " " << sheet_model::coord::to_a1(at) << " ="
                << (cell.value.is_formula() ? cell.value.formula_source() : "") << ": "
                << cell.value.display_string() << " instead of "
                << it->second.value.display_string() << ", " << context;
            ++it;
        }
    }
    return reference.calls;
}

// Random workbooks and random sequences of edits, undo and redo included:
// after every step the recalculator's stored results equal those of a whole
// recalculation to the last bit, and the user functions it calls come in the
// order a whole recalculation calls them.
TEST(Recalculator, SameResultsAsWholeRecalculation) {
    size_t followed = 0;
    size_t steps = 0;
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        Editor editor(seed);
        Workbook wb = editor.start();
        std::vector<Workbook> history;
        Recalculator recalculator;
        DocumentHost host;
        uint64_t generation = 0;
        for (int step = 0; step < 60; ++step) {
            editor.log.clear();
            if (step > 0) {
                history.push_back(wb);
                const uint32_t edits = 1 + editor.pick(2);
                for (uint32_t e = 0; e < edits; ++e) {
                    if (editor.edit(wb, history)) {
                        host.factor += 1;
                        ++generation;
                    }
                }
            }
            host.workbook = &wb;
            host.calls.clear();
            recalculator.recalculate(wb, host, generation);
            const std::vector<std::string> made = host.calls;
            followed += !recalculator.last_report().whole;
            ++steps;

            const std::vector<std::string> calls = expect_same_as_whole(
                wb, host,
                "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                    (recalculator.last_report().whole ? ", whole" : ", followed") + " after" +
                    editor.log);
            EXPECT_TRUE(in_order_within(made, calls)) << "seed " << seed << " step " << step;
            if (testing::Test::HasFailure()) return;
        }
    }
    // Most steps are followed rather than recomputed whole.
    EXPECT_GT(followed * 2, steps) << followed << " of " << steps;
}

// A change reaching thousands of formulas has their results written while
// the pass computes: the same results as a whole recalculation, whether undo
// steps share the storage or not, with formulas on two sheets reached at
// once, user functions, hidden rows under SUBTOTAL, and cycles coming and
// going.
TEST(Recalculator, LongPassesMatchWholeRecalculation) {
    constexpr uint32_t kTall = 1500;
    std::mt19937 rng(11);
    Workbook wb;
    wb.sheets.emplace_back("Data");
    for (uint32_t r = 0; r < kTall; ++r) {
        const std::string n = std::to_string(r + 1);
        auto& main = wb.sheets[0];
        main.set_value(Coord{r, 0}, CellValue::number(static_cast<double>(rng() % 50)));
        main.set_value(Coord{r, 1}, CellValue::formula("SUM($A$1:A" + n + ")"));
        main.set_value(Coord{r, 2}, CellValue::formula("IF(B" + n + ">" +
                                                       std::to_string(rng() % 40000) + ",A" + n +
                                                       ",-A" + n + ")"));
        main.set_value(Coord{r, 3}, CellValue::formula("TWICE(A" + n + ")+C" + n));
        auto& data = wb.sheets[1];
        data.set_value(Coord{r, 0}, CellValue::number(static_cast<double>(rng() % 9)));
        const std::string above = std::to_string(std::max(r, 3U) - 2);
        data.set_value(Coord{r, 1}, CellValue::formula("SUBTOTAL(109,A" + above + ":A" + n +
                                                       ")+Sheet1!B" + n));
        if (r % 5 == 0)
            data.set_value(Coord{r, 2}, CellValue::formula("B" + n + "&\" rows\""));
    }
    Recalculator recalculator;
    DocumentHost host;
    host.workbook = &wb;
    recalculator.recalculate(wb, host, 0);
    std::vector<Workbook> history;
    size_t long_passes = 0;
    std::optional<uint32_t> cycle;  // the row of a cycle made by the last step
    for (int step = 0; step < 24; ++step) {
        // Every third step without an undo step, so the storage is the
        // workbook's alone.
        if (step % 3 != 2) history.push_back(wb);
        // Mostly rows near the top, so that changes reach most formulas.
        const uint32_t row = cycle ? *cycle : static_cast<uint32_t>(rng() % (kTall / 5));
        const uint32_t kind = cycle ? 0 : static_cast<uint32_t>(rng() % 10);
        cycle.reset();
        std::string what;
        if (kind < 5) {
            wb.sheets[0].set_value(Coord{row, 0}, CellValue::number(static_cast<double>(rng() % 50)));
            what = "number in Sheet1";
        } else if (kind == 5) {
            // Reads a total that reads it: a cycle.
            wb.sheets[0].set_value(Coord{row, 0}, CellValue::formula("B" + std::to_string(row + 3)));
            what = "cycle";
            cycle = row;
        } else if (kind == 6) {
            if (!wb.sheets[1].hidden_rows.erase(row)) wb.sheets[1].hidden_rows.insert(row);
            wb.sheets[1].set_value(Coord{row, 0}, CellValue::number(static_cast<double>(rng() % 9)));
            what = "hidden row";
        } else if (kind == 7 && !history.empty()) {
            wb = history[rng() % history.size()];
            what = "undo";
        } else {
            wb.sheets[1].set_value(Coord{row, 0}, CellValue::number(static_cast<double>(rng() % 9)));
            what = "number in Data";
        }
        host.workbook = &wb;
        recalculator.recalculate(wb, host, 0);
        const Recalculator::Report report = recalculator.last_report();
        long_passes += !report.whole && report.computed >= 4096;
        expect_same_as_whole(wb, host,
                             "step " + std::to_string(step) + ", " + what + " at row " +
                                 std::to_string(row + 1) + (report.whole ? ", whole" : ", followed"));
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(long_passes, 8U);
}

// A workbook large enough for the index of readers to be built on the work
// pool, on a thread of its own after the first call: the names the formulas
// read are answered by the first call's host, which is gone before the
// index is done; running totals, ranges too wide for one column at a time
// and references to the other sheet are followed after it as in a small
// workbook, with the results of a whole recalculation.
TEST(Recalculator, LargeWorkbooksFollowChangesAsSmallOnes) {
    constexpr uint32_t kTall = 4500;
    Workbook wb;
    wb.sheets.emplace_back("Data");
    wb.names["RATE"] = sheet_model::NamedRange{"Rate", 1, Coord{0, 3}, Coord{0, 3}};
    wb.names["TOP"] = sheet_model::NamedRange{"Top", 0, Coord{0, 0}, Coord{99, 0}};
    wb.sheets[1].set_value(Coord{0, 3}, CellValue::number(1.5));
    for (uint32_t r = 0; r < kTall; ++r) {
        const std::string n = std::to_string(r + 1);
        auto& main = wb.sheets[0];
        main.set_value(Coord{r, 0}, CellValue::number(r % 17));
        main.set_value(Coord{r, 1}, CellValue::formula("SUM($A$1:A" + n + ")"));
        main.set_value(Coord{r, 2}, CellValue::formula("A" + n + "*Rate+SUM(Top)"));
        // Few: every change is looked for in each of them.
        if (r % 500 == 0)
            main.set_value(Coord{r, 3}, CellValue::formula("SUM(AE" + n + ":CZ" + n + ")+A" + n));
        main.set_value(Coord{r, 4}, CellValue::formula("Data!B" + n + "+1"));
        auto& data = wb.sheets[1];
        data.set_value(Coord{r, 0}, CellValue::number(r % 5));
        data.set_value(Coord{r, 1}, CellValue::formula("A" + n + "*2+Sheet1!A" + n));
    }
    Recalculator recalculator;
    {
        DocumentHost first;
        first.workbook = &wb;
        recalculator.recalculate(wb, first, 0);
        ASSERT_TRUE(recalculator.last_report().whole);
    }
    DocumentHost host;
    host.workbook = &wb;
    expect_same_as_whole(wb, host, "first call");

    struct Step {
        uint32_t sheet;
        Coord at;
        CellValue value;
        const char* what;
    };
    const Step steps[] = {
        {0, Coord{4000, 0}, CellValue::number(40), "number read by the last running totals"},
        {0, Coord{1500, 60}, CellValue::number(3), "number inside a wide range only"},
        {1, Coord{0, 3}, CellValue::number(2.25), "the named rate"},
        {1, Coord{3210, 0}, CellValue::number(9), "number on Data read from Sheet1"},
        {0, Coord{42, 0}, CellValue::formula("Data!A3*3"), "formula inside a named range"},
        {0, Coord{4000, 30}, CellValue::number(-8), "number at a wide range's first column"},
    };
    for (const Step& step : steps) {
        wb.sheets[step.sheet].set_value(step.at, step.value);
        recalculator.recalculate(wb, host, 0);
        EXPECT_FALSE(recalculator.last_report().whole) << step.what;
        expect_same_as_whole(wb, host, step.what);
        if (testing::Test::HasFailure()) return;
    }
}

// Memory running out part way through a call (a bound refusing it), at
// every point from compiling the texts to storing the results, whole or
// followed: the next call, unbound, stores the right results, and so do
// fresh texts compiled on the same thread afterwards. The results are
// checked against arithmetic, not against another recalculation, which
// would read the same cache of compiled texts.
TEST(Recalculator, RunningOutOfMemoryPartWayLeavesTheNextCallRight) {
    constexpr uint32_t kTall = 6'000;
    DocumentHost host;
    size_t refused = 0;
    for (uint32_t round = 0; round < 16; ++round) {
        // Texts of their own each round, so that each round compiles them
        // afresh and in batches: B = A*2 + a constant, C = B + A1.
        const auto constant = [&](uint32_t r) { return uint64_t{round} * 100'000 + r; };
        Workbook wb;
        for (uint32_t r = 0; r < kTall; ++r) {
            const std::string n = std::to_string(r + 1);
            wb.sheets[0].set_value(Coord{r, 0}, CellValue::number(r % 13));
            wb.sheets[0].set_value(
                Coord{r, 1}, CellValue::formula("A" + n + "*2+" + std::to_string(constant(r))));
            wb.sheets[0].set_value(Coord{r, 2}, CellValue::formula("B" + n + "+A$1"));
        }
        host.workbook = &wb;
        const auto expect_right = [&](const std::string& context) {
            const auto& cells = wb.sheets[0];
            const double a1 = cells.value(Coord{0, 0}).number_value();
            for (uint32_t r = 0; r < kTall; ++r) {
                const double a = cells.value(Coord{r, 0}).number_value();
                const double b = a * 2 + double(constant(r));
                const CellValue got_b = cells.value(Coord{r, 1}).last_result();
                const CellValue got_c = cells.value(Coord{r, 2}).last_result();
                if (!got_b.is_number() || got_b.number_value() != b || !got_c.is_number() ||
                    got_c.number_value() != b + a1) {
                    ADD_FAILURE() << "row " << r + 1 << ": " << got_b.display_string() << ", "
                                  << got_c.display_string() << " instead of " << b << ", "
                                  << b + a1 << "; " << context;
                    return;
                }
            }
        };
        // Growth allowed: a quarter of a mebibyte, doubled each round.
        const uint64_t growth = (uint64_t{1} << 18) << round;
        const size_t refused_before = refused;
        const auto bounded = [&](Recalculator& recalculator) {
            const auto room = sheet_model::memory::testing::room_for_growth(growth);
            try {
                const sheet_model::memory::Bound bound(room);
                recalculator.recalculate(wb, host, 0);
            } catch (const std::bad_alloc&) {
                ++refused;
            }
        };
        const std::string context = "round " + std::to_string(round);
        Recalculator recalculator;
        bounded(recalculator);
        recalculator.recalculate(wb, host, 0);
        expect_right(context + ", whole");
        // A change every formula of column C reads.
        wb.sheets[0].set_value(Coord{0, 0}, CellValue::number(50 + round));
        const Workbook undo_step = wb;  // results are then stored in copies
        bounded(recalculator);
        recalculator.recalculate(wb, host, 0);
        expect_right(context + ", followed");
        if (testing::Test::HasFailure()) return;
        // Rooms that hold it all only show the same again.
        if (refused == refused_before) break;
    }
    EXPECT_GE(refused, 4U);
}

}  // namespace
}  // namespace formula
