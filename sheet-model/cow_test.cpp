/*
 * Exercises the copy-on-write handles: when they share a slot, when a write splits them, what a
 * move leaves behind, and how slots are reused. The format tests compare slot numbers through
 * shares_with. The run list tests count live slots instead, against a count taken at their start
 * because the table serves the whole program. That count is exact for run lists, while a format
 * slot can outlive the test's handles in the thread's table of recent formats.
 */
#include "sheet-model/cow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model {
namespace {

format::CellFormat with_fill(uint8_t red) {
    format::CellFormat f;
    f.fill = format::Rgb{red, 0, 0};
    return f;
}

TEST(FormatRef, EqualFormatsMadeApartShareOneBlock) {
    const FormatRef a = with_fill(1);
    // Built from a separate value, so sharing comes from the constructor finding the equal format
    // it remembered for a.
    const FormatRef b = with_fill(1);
    EXPECT_TRUE(a.shares_with(b));
    EXPECT_FALSE(a.shares_with(FormatRef(with_fill(2))));
    EXPECT_TRUE(FormatRef(format::CellFormat{}).shares_with(FormatRef()));
}

TEST(FormatRef, WritingOneCopyLeavesTheOthersAlone) {
    FormatRef a = with_fill(3);
    const FormatRef b = with_fill(3);
    // The slot is held by a, b and the table of recent formats, so edit() moves a to a new slot
    // first.
    a.edit().bold = true;
    EXPECT_TRUE(a->bold);
    EXPECT_FALSE(b->bold);
    // edit() does not remember its new slot, so this lookup still meets the unedited format.
    EXPECT_FALSE(FormatRef(with_fill(3))->bold) << "a later equal format is not the edited one";
    FormatRef d;
    d.edit().italic = true;
    EXPECT_TRUE(d->italic);
    EXPECT_FALSE(FormatRef()->italic) << "the shared default block never changes";
}

TEST(FormatRef, FormattingARangeCostsOneBlock) {
    Sheet s("S");
    for (uint32_t r = 0; r < 100; ++r) {
        format::CellFormat f = s.format(Coord{r, 0});
        f.bold = true;
        s.set_format(Coord{r, 0}, f);
    }
    // Over no cells the loop below would pass without checking anything.
    ASSERT_EQ(s.cells.size(), 100u);
    const FormatRef& first = s.cells.find(Coord{0, 0})->format;
    for (const auto& [c, cell] : s.cells) EXPECT_TRUE(cell.format.shares_with(first)) << c.row;
}

// A handle left behind by a move is a default format to everything that
// can look at it, and stays usable.
TEST(FormatRef, MovedFromHandleIsTheDefaultFormat) {
    FormatRef constructed_from = with_fill(4);
    const FormatRef taken(std::move(constructed_from));
    FormatRef assigned_from = with_fill(5);
    FormatRef target;
    // Move assignment swaps the numbers, so assigned_from ends as the default because target was
    // one.
    target = std::move(assigned_from);
    EXPECT_EQ(taken->fill, (format::Rgb{4, 0, 0}));
    EXPECT_EQ(target->fill, (format::Rgb{5, 0, 0}));

    for (FormatRef* left : {&constructed_from, &assigned_from}) {
        EXPECT_TRUE(left->is_default());
        EXPECT_EQ(**left, format::CellFormat{});
        EXPECT_FALSE((*left)->fill.has_value());
        EXPECT_EQ(*left, FormatRef());
        EXPECT_EQ(*left, FormatRef(format::CellFormat{}));
        EXPECT_TRUE(left->shares_with(FormatRef()));
        const FormatRef copy = *left;
        EXPECT_TRUE(copy.is_default());
        FormatRef reused = std::move(*left);
        EXPECT_TRUE(reused.is_default());
        // Number 0 has no slot to write to, so edit() makes one for this handle.
        left->edit().bold = true;
        EXPECT_TRUE((*left)->bold);
        EXPECT_FALSE(FormatRef()->bold) << "editing one default leaves the others alone";
        *left = with_fill(6);
        // The assignment swapped the bold slot into the temporary, which gave it back on ending.
        EXPECT_EQ((*left)->fill, (format::Rgb{6, 0, 0}));
    }
}

TEST(RunList, CopiesShareUntilWritten) {
    format::TextRun ab;
    ab.text = "ab";
    RunList a(std::vector<format::TextRun>{ab});
    // Run lists are not matched by value as formats are: only copying a handle shares its slot.
    const RunList b = a;
    a.edit().front().bold = true;
    EXPECT_TRUE(a[0].bold);
    EXPECT_FALSE(b[0].bold);
    RunList none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
}

// Takes a new slot on each call, even for a text used before, which the live counts below rely on.
RunList one_run(const std::string& text) {
    format::TextRun run;
    run.text = text;
    return RunList(std::vector<format::TextRun>{run});
}

// Handles are numbers of slots in chunks that double in size: thousands of
// lists, made, dropped and made again in the room of those dropped, each
// read back as its own, and the table holds as many values as are alive.
TEST(RunList, ManyListsKeepTheirOwnRuns) {
    const size_t before = detail::run_slots.live();
    std::vector<RunList> lists;
    // List 5000 needs at least place 5000 + 63 = 5063, in the chunk of places 4096 to 8191, so
    // seven chunks are in use.
    for (int i = 0; i < 5000; ++i) lists.push_back(one_run("run " + std::to_string(i)));
    EXPECT_EQ(detail::run_slots.live(), before + 5000);
    for (size_t i = 1; i < lists.size(); i += 2) lists[i].clear();
    EXPECT_EQ(detail::run_slots.live(), before + 2500);
    // The slot freed last is taken first, so lists[1] now gets the one lists[4999] gave up.
    for (size_t i = 1; i < lists.size(); i += 2) lists[i] = one_run("again " + std::to_string(i));
    EXPECT_EQ(detail::run_slots.live(), before + 5000);
    for (size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(lists[i].size(), 1u);
        EXPECT_EQ(lists[i][0].text, (i % 2 ? "again " : "run ") + std::to_string(i));
    }
    lists.clear();
    EXPECT_EQ(detail::run_slots.live(), before);
}

// Threads copy, drop and write shared handles and make their own at once:
// each sees its own values, and every slot is given back at the end.
TEST(RunList, ThreadsShareAndMakeHandles) {
    const size_t before = detail::run_slots.live();
    const RunList shared = one_run("shared");
    std::vector<std::thread> threads;
    // One counter per thread, so the threads never write the same element.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the rest outlives the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                RunList copy = shared;
                RunList own = one_run(std::to_string(t) + "/" + std::to_string(i));
                // shared keeps its own hold on the slot, so this edit must copy the runs in every
                // round that reaches it.
                if (i % 3 == 0) copy.edit().front().bold = true;
                if (own[0].text != std::to_string(t) + "/" + std::to_string(i)) ++wrong[t];
                if (copy[0].text != "shared" || copy[0].bold != (i % 3 == 0)) ++wrong[t];
            }
        });
    }
    // The counters and the live count are settled only once all threads have ended.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_FALSE(shared[0].bold);
    // The one slot left over is the one shared still holds.
    EXPECT_EQ(detail::run_slots.live(), before + 1);
}

}  // namespace
}  // namespace sheet_model
