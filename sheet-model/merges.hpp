// The merged ranges of a sheet: the ranges in the order they were added,
// read like a vector, and an index that finds the ranges meeting a
// rectangle (the cells on screen, one cell) without visiting the others, so
// that a sheet of a million merged ranges draws as fast as one of a few.
//
// The index is built on the first look-up after a change and kept until the
// next change; every change goes through the few mutating calls below
// (`edit` hands out the list itself). Look-ups on one list from several
// threads at once are safe; changes are not, as for any value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"

namespace sheet_model {

// A merged range: (top-left, bottom-right), inclusive.
using MergeRange = std::pair<coord::Coord, coord::Coord>;

namespace detail {

// A static tree over rectangles: nodes split the rectangles at the median
// of their first row or first column, in turn, and each node keeps the box
// around its rectangles, so a look-up only descends where boxes meet.
class MergeTree {
  public:
    MergeTree() = default;
    // Over ranges[ids[k]] for every k.
    MergeTree(const std::vector<MergeRange>& ranges, std::vector<std::uint32_t> ids);

    // Calls `visit(id)` for every range meeting the inclusive box until it
    // returns true (then true).
    template <class Visit>
    bool any_in(const std::vector<MergeRange>& ranges, const MergeRange& box, Visit&& visit) const;

    [[nodiscard]] std::size_t size() const { return ids_.size(); }
    [[nodiscard]] const std::vector<std::uint32_t>& ids() const { return ids_; }

  private:
    struct Node {
        MergeRange box;
        std::uint32_t lo = 0, hi = 0;      // ids_[lo..hi)
        std::uint32_t left = 0, right = 0;  // children; 0 for a leaf
    };
    std::uint32_t build(const std::vector<MergeRange>& ranges, std::uint32_t lo, std::uint32_t hi,
                        bool by_row);

    std::vector<std::uint32_t> ids_;
    std::vector<Node> nodes_;
};

[[nodiscard]] inline bool meets(const MergeRange& a, const MergeRange& b) {
    return a.first.row <= b.second.row && b.first.row <= a.second.row &&
           a.first.col <= b.second.col && b.first.col <= a.second.col;
}

template <class Visit>
bool MergeTree::any_in(const std::vector<MergeRange>& ranges, const MergeRange& box,
                       Visit&& visit) const {
    if (nodes_.empty()) return false;
    std::uint32_t stack[64];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& n = nodes_[stack[--top]];
        if (!meets(n.box, box)) continue;
        if (n.left == 0) {
            for (std::uint32_t k = n.lo; k < n.hi; ++k) {
                if (meets(ranges[ids_[k]], box) && visit(ids_[k])) return true;
            }
            continue;
        }
        stack[top++] = n.right;
        stack[top++] = n.left;
    }
    return false;
}

}  // namespace detail

class MergeList {
  public:
    using value_type = MergeRange;
    using const_iterator = std::vector<MergeRange>::const_iterator;
    using iterator = const_iterator;

    MergeList() = default;
    MergeList(std::vector<MergeRange> ranges);  // NOLINT: a vector converts implicitly
    MergeList(std::initializer_list<MergeRange> ranges) : MergeList(std::vector(ranges)) {}
    // Copies carry the ranges; each copy builds its own index when asked.
    MergeList(const MergeList& o) : ranges_(o.ranges_) {}
    MergeList(MergeList&& o) noexcept : ranges_(std::move(o.ranges_)) {}
    MergeList& operator=(const MergeList& o);
    MergeList& operator=(MergeList&& o) noexcept;
    ~MergeList();

    // ---- the list ----
    [[nodiscard]] const std::vector<MergeRange>& list() const { return ranges_; }
    [[nodiscard]] const_iterator begin() const { return ranges_.begin(); }
    [[nodiscard]] const_iterator end() const { return ranges_.end(); }
    [[nodiscard]] std::size_t size() const { return ranges_.size(); }
    [[nodiscard]] bool empty() const { return ranges_.empty(); }
    [[nodiscard]] const MergeRange& operator[](std::size_t i) const { return ranges_[i]; }

    // ---- changes (each drops the index) ----
    void push_back(const MergeRange& range);
    void clear();
    // The list itself, to change in place.
    [[nodiscard]] std::vector<MergeRange>& edit();

    // ---- look-ups ----
    // The ranges that share a cell with the inclusive box, in list order.
    [[nodiscard]] std::vector<MergeRange> meeting(const MergeRange& box) const;
    // The first range in list order that holds the cell.
    [[nodiscard]] const MergeRange* containing(coord::Coord cell) const;

    friend bool operator==(const MergeList& a, const MergeList& b) {
        return a.ranges_ == b.ranges_;
    }
    friend bool operator==(const MergeList& a, const std::vector<MergeRange>& b) {
        return a.ranges_ == b;
    }

  private:
    const detail::MergeTree& tree() const;
    void drop_index();

    std::vector<MergeRange> ranges_;
    // Built by the first look-up after a change, under the lock.
    mutable std::unique_ptr<detail::MergeTree> tree_;
    mutable std::mutex lock_;
};

// Of ranges in file order, those that overlap no range kept before them:
// the first of overlapping ranges is kept. Works through a million ranges
// in about the time sorting them takes. `dropped` counts the others.
[[nodiscard]] std::vector<MergeRange> keep_first_of_overlaps(std::vector<MergeRange> ranges,
                                                             std::size_t& dropped);

}  // namespace sheet_model
