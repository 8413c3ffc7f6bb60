#include "sheet-model/row_runs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/memory.hpp"

namespace sheet_model {
namespace {

using Heights = RowRuns<float>;
using Run = Heights::Run;

// The plain model the runs must answer as: a value by row.
using Model = std::map<uint32_t, float>;

// The model's rows as runs of equal neighbours, as the runs must hold them.
std::vector<Run> runs_of(const Model& model) {
    std::vector<Run> out;
    for (const auto& [row, value] : model) {
        if (!out.empty() && out.back().last + 1 == row && out.back().value == value) {
            out.back().last = row;
        } else {
            out.push_back({row, row, value});
        }
    }
    return out;
}

void set(Model& model, uint32_t first, uint32_t last, float value) {
    for (uint64_t r = first; r <= last; ++r) model[static_cast<uint32_t>(r)] = value;
}

uint64_t erase(Model& model, uint32_t first, uint32_t last) {
    uint64_t n = 0;
    for (auto it = model.lower_bound(first); it != model.end() && it->first <= last;) {
        it = model.erase(it);
        ++n;
    }
    return n;
}

// Moving up first clears the rows moved onto; values leaving the rows
// 0 .. 2^32 - 1 go.
void shift(Model& model, uint32_t at, int64_t by) {
    if (by < 0 && at > 0) {
        erase(model, static_cast<uint32_t>(std::max<int64_t>(int64_t{at} + by, 0)), at - 1);
    }
    Model out;
    for (const auto& [row, value] : model) {
        const int64_t to = row >= at ? int64_t{row} + by : row;
        if (to >= 0 && to <= int64_t{UINT32_MAX}) out[static_cast<uint32_t>(to)] = value;
    }
    model = std::move(out);
}

// Every row the model or the runs know, and one on each side, answers
// alike; the runs are the model's runs of equal neighbours.
void expect_same(const Heights& runs, const Model& model, const std::string& at) {
    const std::vector<Run> want = runs_of(model);
    ASSERT_EQ(std::vector<Run>(runs.begin(), runs.end()), want) << at;
    EXPECT_EQ(runs.run_count(), want.size()) << at;
    EXPECT_EQ(runs.row_count(), model.size()) << at;
    EXPECT_EQ(runs.empty(), model.empty()) << at;
    for (const Run& r : want) {
        for (const uint64_t row :
             {uint64_t{r.first} - 1, uint64_t{r.first}, uint64_t{r.last}, uint64_t{r.last} + 1}) {
            if (row > UINT32_MAX) continue;
            const auto k = static_cast<uint32_t>(row);
            const auto it = model.find(k);
            const float* got = runs.find(k);
            ASSERT_EQ(got != nullptr, it != model.end()) << at << " row " << k;
            if (got) {
                EXPECT_EQ(*got, it->second) << at << " row " << k;
            }
            // The stretch from the row holds one value to its end.
            const auto s = runs.stretch(k);
            EXPECT_LE(s.first, k);
            EXPECT_GT(s.end, k);
            EXPECT_EQ(s.value != nullptr, got != nullptr) << at << " row " << k;
        }
    }
    EXPECT_EQ(runs.last_row(),
              model.empty() ? std::nullopt : std::optional<uint32_t>(model.rbegin()->first))
        << at;
}

TEST(RowRuns, SetsEraseAndShiftsAsAValueByRow) {
    struct Op {
        enum Kind { Set, Erase, Shift } kind;
        uint32_t first;
        uint32_t last;  // for a shift, unused
        float value;    // for a shift, the rows moved by
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    constexpr uint32_t kTop = UINT32_MAX;
    const Case cases[] = {
        {"rows set in order join", {{Op::Set, 0, 0, 20}, {Op::Set, 1, 1, 20}, {Op::Set, 2, 5, 20}}},
        {"rows set backwards join",
         {{Op::Set, 9, 9, 20}, {Op::Set, 8, 8, 20}, {Op::Set, 5, 7, 20}}},
        {"a row between two equal runs joins them",
         {{Op::Set, 0, 4, 20}, {Op::Set, 6, 9, 20}, {Op::Set, 5, 5, 20}}},
        {"another value splits a run", {{Op::Set, 0, 9, 20}, {Op::Set, 4, 5, 30}}},
        {"another value at a run's ends",
         {{Op::Set, 0, 9, 20}, {Op::Set, 0, 0, 30}, {Op::Set, 9, 9, 30}}},
        {"a range over several runs",
         {{Op::Set, 0, 2, 10}, {Op::Set, 4, 6, 20}, {Op::Set, 8, 9, 30}, {Op::Set, 1, 8, 40}}},
        {"a range over runs takes their value",
         {{Op::Set, 0, 2, 10}, {Op::Set, 5, 6, 20}, {Op::Set, 8, 9, 10}, {Op::Set, 3, 7, 10}}},
        {"setting the value held changes nothing", {{Op::Set, 0, 9, 20}, {Op::Set, 3, 4, 20}}},
        {"erase splits a run", {{Op::Set, 0, 9, 20}, {Op::Erase, 3, 4, 0}}},
        {"erase over runs and gaps",
         {{Op::Set, 0, 2, 10}, {Op::Set, 5, 6, 20}, {Op::Set, 8, 9, 30}, {Op::Erase, 1, 8, 0}}},
        {"erase where nothing is",
         {{Op::Set, 5, 6, 20}, {Op::Erase, 0, 4, 0}, {Op::Erase, 7, 9, 0}}},
        {"erase all", {{Op::Set, 0, 2, 10}, {Op::Set, 4, 4, 20}, {Op::Erase, 0, kTop, 0}}},
        {"the last rows of the grid",
         {{Op::Set, kTop - 2, kTop, 10},
          {Op::Set, kTop, kTop, 20},
          {Op::Erase, kTop - 1, kTop - 1, 0}}},
        {"insert inside a run splits it", {{Op::Set, 0, 9, 20}, {Op::Shift, 4, 0, 3}}},
        {"insert before every run",
         {{Op::Set, 2, 3, 20}, {Op::Set, 7, 7, 30}, {Op::Shift, 0, 0, 5}}},
        {"insert after every run", {{Op::Set, 2, 3, 20}, {Op::Shift, 4, 0, 5}}},
        {"delete inside a run shrinks it", {{Op::Set, 0, 9, 20}, {Op::Shift, 6, 0, -3}}},
        {"delete between runs joins equal ones",
         {{Op::Set, 0, 3, 20}, {Op::Set, 6, 9, 20}, {Op::Shift, 6, 0, -2}}},
        {"delete over runs",
         {{Op::Set, 0, 3, 20}, {Op::Set, 4, 5, 30}, {Op::Set, 6, 9, 40}, {Op::Shift, 8, 0, -5}}},
        {"moving past the first row drops those rows",
         {{Op::Set, 0, 9, 20}, {Op::Shift, 3, 0, -7}}},
        {"moving past the last row drops those rows",
         {{Op::Set, kTop - 9, kTop, 20}, {Op::Shift, kTop - 4, 0, 2}}},
        {"a tall run",
         {{Op::Set, 0, 99'999, 20},
          {Op::Shift, 1000, 0, 7},
          {Op::Erase, 2000, 2999, 0},
          {Op::Shift, 10, 0, -5}}},
    };
    for (const Case& c : cases) {
        Heights runs;
        Model model;
        for (const Op& op : c.ops) {
            switch (op.kind) {
                case Op::Set:
                    runs.set(op.first, op.last, op.value);
                    set(model, op.first, op.last, op.value);
                    break;
                case Op::Erase:
                    EXPECT_EQ(runs.erase(op.first, op.last), erase(model, op.first, op.last))
                        << c.name;
                    break;
                case Op::Shift:
                    runs.shift(op.first, static_cast<int64_t>(op.value));
                    shift(model, op.first, static_cast<int64_t>(op.value));
                    break;
            }
        }
        expect_same(runs, model, c.name);
    }
}

// Random sets, erases, shifts and copies over a few dozen rows, where runs
// meet, split and join often: each copy answers as its model after every
// change, and at the end, whatever was done to the others.
TEST(RowRuns, AnswersAsAValueByRowWhileCopiesChangeApart) {
    std::mt19937 rng(5);
    const auto pick = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n)(rng);
    };
    std::vector<std::pair<Heights, Model>> copies(1);
    copies.reserve(3001);
    for (int step = 0; step < 3000; ++step) {
        auto& [runs, model] = copies[pick(static_cast<uint32_t>(copies.size() - 1))];
        const uint32_t first = pick(60);
        const uint32_t last = first + pick(pick(1) == 0 ? 3 : 20);
        const auto value = static_cast<float>(pick(2) * 10);
        const Heights before = runs;
        switch (pick(9)) {
            case 0:
                copies.emplace_back(runs, model);
                break;
            case 1:
            case 2:
                ASSERT_EQ(runs.erase(first, last), erase(model, first, last)) << step;
                break;
            case 3: {
                const int64_t by = static_cast<int64_t>(pick(10)) - 5;
                runs.shift(first, by);
                shift(model, first, by);
                break;
            }
            case 4:
                runs.set(first, value);
                model[first] = value;
                break;
            default:
                runs.set(first, last, value);
                set(model, first, last, value);
                break;
        }
        // A change moves the revision on; one that changes nothing may keep it.
        if (!(runs == before)) {
            EXPECT_NE(runs.revision(), before.revision()) << step;
        }
        expect_same(runs, model, "step " + std::to_string(step));
    }
    for (const auto& [got, want] : copies) expect_same(got, want, "at the end");
}

TEST(RowRuns, MarksAreASetOfRows) {
    RowMarks marks = {3, 4, 5, 9};
    EXPECT_EQ(marks.run_count(), 2u);
    EXPECT_TRUE(marks.contains(4));
    EXPECT_FALSE(marks.contains(6));
    EXPECT_FALSE(marks.insert(5));
    EXPECT_TRUE(marks.insert(6));
    EXPECT_EQ(marks.run_count(), 2u);
    marks.insert(7, 8);
    EXPECT_EQ(marks, (RowMarks{{3, 9, {}}}));
    EXPECT_EQ(marks.erase(5), 1u);
    EXPECT_EQ(marks.erase(5), 0u);
    EXPECT_EQ(marks, (RowMarks{3, 4, 6, 7, 8, 9}));
    marks.clear();
    EXPECT_EQ(marks, RowMarks{});
}

// Neighbours holding one NaN still join: a file's rows cannot make a run
// each by a value that equals nothing.
TEST(RowRuns, EqualBitsJoinEvenForNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Heights runs;
    for (uint32_t r = 0; r < 1000; ++r) runs.set(r, nan);
    EXPECT_EQ(runs.run_count(), 1u);
    EXPECT_TRUE(std::isnan(runs.at(999)));
    EXPECT_EQ(runs, runs);
}

// An undo step copies its sheet: the copy shares the runs, and a change to
// either copies them first, leaving the other as it was.
TEST(RowRuns, CopiesShareUntilOneChanges) {
    Heights a = {{0, 9, 20.0f}, {20, 29, 30.0f}};
    const Heights b = a;
    EXPECT_EQ(a.revision(), b.revision());
    a.set(5, 40.0f);
    EXPECT_NE(a, b);
    EXPECT_EQ(b, (Heights{{0, 9, 20.0f}, {20, 29, 30.0f}}));
    Heights moved = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT: a moved-from value is empty
    EXPECT_EQ(a.revision(), 0u);
    EXPECT_EQ(moved.run_count(), 4u);
}

// Every row of the grid given one height, row by row as a file gives them,
// holds one run, however the rows come.
TEST(RowRuns, AGridOfEqualRowsHoldsOneRun) {
    for (const bool backwards : {false, true}) {
        const uint64_t before = memory::allocated();
        Heights runs;
        for (uint32_t k = 0; k < coord::MAX_ROWS; ++k) {
            runs.set(backwards ? coord::MAX_ROWS - 1 - k : k, 20.0f);
        }
        const uint64_t held = memory::allocated() - std::min(memory::allocated(), before);
        EXPECT_EQ(runs.run_count(), 1u);
        EXPECT_EQ(runs.row_count(), coord::MAX_ROWS);
        // A counted block and a thread's unreported 64 KiB at most.
        EXPECT_LT(held, 256u * 1024) << backwards;
    }
}

}  // namespace
}  // namespace sheet_model
