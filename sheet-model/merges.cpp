/*
 * Keeps merged ranges in a plain vector and finds those that meet a box through a tree of bounding
 * boxes over their indices. Look-ups go through tree(), which builds the index on first need under
 * a lock; the mutating calls drop it so that the next look-up sees the change. A tree stores ids
 * only, so a search must be given the vector it was built over. The overlap pass at the end uses
 * such trees directly, testing each new range against those kept so far.
 */
#include "sheet-model/merges.hpp"

#include <algorithm>
#include <unordered_set>

namespace sheet_model {
namespace detail {

namespace {
// Ranges a leaf holds: few enough to test one by one.
constexpr std::uint32_t kLeaf = 8;
}  // namespace

MergeTree::MergeTree(const std::vector<MergeRange>& ranges, std::vector<std::uint32_t> ids)
    : ids_(std::move(ids)) {
    if (ids_.empty()) return;
    // An estimate only: 40 ids reserve 12 nodes, but halving them down to eight leaves of 5 makes
    // 15. nodes_ may therefore move during build, which is why build keeps the index `at` and no
    // reference.
    nodes_.reserve(2 * (ids_.size() / kLeaf + 1));
    build(ranges, 0, static_cast<std::uint32_t>(ids_.size()), true);
}

// Needs lo < hi, since the box starts from ids_[lo]. A parent is pushed before its children, so
// the root is node 0 and no child is, which lets 0 mark a leaf.
std::uint32_t MergeTree::build(const std::vector<MergeRange>& ranges, std::uint32_t lo,
                               std::uint32_t hi, bool by_row) {
    const auto at = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    MergeRange box = ranges[ids_[lo]];
    for (std::uint32_t k = lo + 1; k < hi; ++k) {
        const MergeRange& r = ranges[ids_[k]];
        box.first.row = std::min(box.first.row, r.first.row);
        box.first.col = std::min(box.first.col, r.first.col);
        box.second.row = std::max(box.second.row, r.second.row);
        box.second.col = std::max(box.second.col, r.second.col);
    }
    nodes_[at].box = box;
    nodes_[at].lo = lo;
    nodes_[at].hi = hi;
    if (hi - lo <= kLeaf) return at;
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // A full sort is not needed, only a lower and an upper half. Ids move within lo..hi alone, so
    // the box and bounds stored above stay true.
    std::nth_element(ids_.begin() + lo, ids_.begin() + mid, ids_.begin() + hi,
                     [&](std::uint32_t a, std::uint32_t b) {
                         const auto& ra = ranges[a].first;
                         const auto& rb = ranges[b].first;
                         return by_row ? ra.row < rb.row : ra.col < rb.col;
                     });
    const std::uint32_t left = build(ranges, lo, mid, !by_row);
    const std::uint32_t right = build(ranges, mid, hi, !by_row);
    nodes_[at].left = left;
    nodes_[at].right = right;
    return at;
}

}  // namespace detail

MergeList::MergeList(std::vector<MergeRange> ranges) : ranges_(std::move(ranges)) {}

MergeList& MergeList::operator=(const MergeList& o) {
    if (this != &o) {
        ranges_ = o.ranges_;
        drop_index();
    }
    return *this;
}

MergeList& MergeList::operator=(MergeList&& o) noexcept {
    ranges_ = std::move(o.ranges_);
    drop_index();
    return *this;
}

MergeList::~MergeList() = default;

void MergeList::push_back(const MergeRange& range) {
    ranges_.push_back(range);
    drop_index();
}

void MergeList::clear() {
    ranges_.clear();
    drop_index();
}

// Finish writing through the reference before the next look-up: that look-up builds an index which
// later writes through the same reference do not drop.
std::vector<MergeRange>& MergeList::edit() {
    drop_index();
    return ranges_;
}

void MergeList::drop_index() {
    const std::lock_guard guard(lock_);
    tree_.reset();
}

const detail::MergeTree& MergeList::tree() const {
    // Held across test and build, so that threads asking at once share one tree.
    const std::lock_guard guard(lock_);
    if (!tree_) {
        std::vector<std::uint32_t> ids(ranges_.size());
        for (std::uint32_t k = 0; k < ids.size(); ++k) ids[k] = k;
        tree_ = std::make_unique<detail::MergeTree>(ranges_, std::move(ids));
    }
    return *tree_;
}

std::vector<MergeRange> MergeList::meeting(const MergeRange& box) const {
    std::vector<std::uint32_t> found;
    if (ranges_.empty()) return {};
    tree().any_in(ranges_, box, [&](std::uint32_t id) {
        found.push_back(id);
        return false;
    });
    // The tree reports ids in its own order; sorting them restores list order.
    std::ranges::sort(found);
    std::vector<MergeRange> out;
    out.reserve(found.size());
    for (const std::uint32_t id : found) out.push_back(ranges_[id]);
    return out;
}

const MergeRange* MergeList::containing(coord::Coord cell) const {
    if (ranges_.empty()) return nullptr;
    std::uint32_t first = UINT32_MAX;
    tree().any_in(ranges_, {cell, cell}, [&](std::uint32_t id) {
        // The first hit need not be the earliest in the list, so the search runs on and keeps the
        // smallest id.
        first = std::min(first, id);
        return false;
    });
    return first == UINT32_MAX ? nullptr : &ranges_[first];
}

std::vector<MergeRange> keep_first_of_overlaps(std::vector<MergeRange> ranges,
                                               std::size_t& dropped) {
    dropped = 0;
    // The kept ranges sit in trees of 1, 2, 4, ... ranges; a new range joins
    // by merging the trees of its size upwards, so each range is placed in
    // about log n trees over the whole pass and each test asks log n trees.
    std::vector<MergeRange> kept;
    kept.reserve(ranges.size());
    std::vector<detail::MergeTree> trees;
    // Exact repeats are the common fault and cost a hash look-up only.
    struct Hash {
        std::size_t operator()(const MergeRange& r) const noexcept {
            std::uint64_t h = (std::uint64_t{r.first.row} << 32) ^ r.first.col;
            h = h * 0x9E3779B97F4A7C15ull ^ ((std::uint64_t{r.second.row} << 32) ^ r.second.col);
            return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ull >> 17);
        }
    };
    std::unordered_set<MergeRange, Hash> seen;
    for (const MergeRange& r : ranges) {
        // `seen` also holds ranges dropped for overlap: a repeat of one would meet the same kept
        // range again.
        if (!seen.insert(r).second) {
            ++dropped;
            continue;
        }
        const bool overlaps = std::ranges::any_of(trees, [&](const detail::MergeTree& t) {
            return t.any_in(kept, r, [](std::uint32_t) { return true; });
        });
        if (overlaps) {
            ++dropped;
            continue;
        }
        kept.push_back(r);
        std::vector<std::uint32_t> ids{static_cast<std::uint32_t>(kept.size() - 1)};
        // Works like a binary counter: with three ranges kept the trees hold 2 and 1; the fourth
        // absorbs the 1, then the 2, and becomes one tree of 4.
        while (!trees.empty() && trees.back().size() <= ids.size()) {
            const auto& more = trees.back().ids();
            ids.insert(ids.end(), more.begin(), more.end());
            trees.pop_back();
        }
        trees.emplace_back(kept, std::move(ids));
    }
    return kept;
}

}  // namespace sheet_model
