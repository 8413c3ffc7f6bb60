#include "app/history.hpp"

#include <utility>

namespace app::history {

namespace {

std::optional<Snapshot> trade(std::vector<Snapshot>& from, std::vector<Snapshot>& to,
                              Snapshot current) {
    if (from.empty()) return std::nullopt;
    // The push first: when it cannot take the memory it needs, both lists
    // stay as they were.
    to.push_back(std::move(current));
    Snapshot restored = std::move(from.back());
    from.pop_back();
    return restored;
}

}  // namespace

void History::record(Snapshot before) {
    undo_stack.push_back(std::move(before));
    if (undo_stack.size() > kMaxSteps) undo_stack.erase(undo_stack.begin());
    redo_stack.clear();
}

std::optional<Snapshot> History::undo(Snapshot current) {
    return trade(undo_stack, redo_stack, std::move(current));
}

std::optional<Snapshot> History::redo(Snapshot current) {
    return trade(redo_stack, undo_stack, std::move(current));
}

}  // namespace app::history
