/*
 * Checks how snapshots move between the undo and redo stacks, reading both directly and telling
 * snapshots apart by cursor row.
 */
#include "app/history.hpp"

#include <gtest/gtest.h>

namespace app::history {
namespace {

using sheet_model::Coord;

// A snapshot told apart by its cursor row.
Snapshot step(uint32_t n) {
    return {sheet_model::Workbook{}, Coord{n, 0}};
}

TEST(History, RecordDropsTheOldestBeyondTheLimitAndEmptiesRedo) {
    History h;
    // One step more than the 100 kept, so step 1 is dropped and step 2 becomes the oldest.
    for (uint32_t n = 1; n <= 101; ++n) h.record(step(n));
    ASSERT_EQ(h.undo_stack.size(), kMaxSteps);
    EXPECT_EQ(h.undo_stack.front().cursor.row, 2u);
    EXPECT_EQ(h.undo_stack.back().cursor.row, 101u);

    // Puts a step on the redo stack, so that the next record has something to empty.
    ASSERT_TRUE(h.undo(step(500)));
    EXPECT_EQ(h.redo_stack.size(), 1u);
    h.record(step(102));
    EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, UndoAndRedoTradeOneForOne) {
    History h;
    h.record(step(1));
    h.record(step(2));
    auto back = h.undo(step(3));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cursor.row, 2u);
    EXPECT_EQ(h.redo_stack.back().cursor.row, 3u);
    // Hands back the state undo returned, so the undo stack holds 1 and 2 again.
    auto forward = h.redo(step(2));
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->cursor.row, 3u);
    EXPECT_EQ(h.undo_stack.size(), 2u);
    EXPECT_TRUE(h.redo_stack.empty());
}

TEST(History, NothingToUndoOrRedoDropsTheCurrentState) {
    History h;
    EXPECT_FALSE(h.undo(step(1)));
    EXPECT_FALSE(h.redo(step(1)));
    EXPECT_TRUE(h.undo_stack.empty());
    EXPECT_TRUE(h.redo_stack.empty());
}

}  // namespace
}  // namespace app::history
