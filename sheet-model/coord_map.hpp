// An ordered map keyed by coordinate (row, then column), for a sheet's cells
// and notes. Undo keeps up to 100 whole-workbook copies, so copies must be
// cheap: entries live in small leaves of consecutive keys, leaves in nodes,
// and both are held by shared pointers. Copying a map copies only its list
// of nodes; a write copies the one node and the one leaf it touches. Leaves
// and nodes are bounded by their count of entries, not by rows, so a write
// costs about the same whatever the order of writes (row by row, column by
// column or scattered), and a wide row is no worse than a tall column.
// Iteration is in coordinate order.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/huge_pages.hpp"
#include "sheet-model/work_pool.hpp"

namespace sheet_model {

// Starts loading what copying `value` will write outside the value itself
// (a shared block's reference count), so that a loop copying many values
// has several such loads under way at once rather than waiting on each in
// turn. A type names its own through a `prefetch_counts(const T&)` found
// by argument-dependent lookup; other types have nothing to load.
template <class T>
void prefetch_for_copy(const T& value) noexcept {
    if constexpr (requires { prefetch_counts(value); }) prefetch_counts(value);
}

// A type whose values may borrow a shared block from the storage holding
// them: a copy of a leaf then copies its values without counting their
// blocks one by one, and holds keepers (T::BlockKeeper) that count them
// instead. has_block(v): v names such a block; counts_block(v): v counts it
// itself; keep_block(keeper, v) counts v's block in the keeper;
// borrow_into(blank, v) makes a default-made value a copy of v that borrows
// its block. A borrowing value copied or moved anywhere, its own leaf
// included, counts its block again, so only leaves hold borrowing values.
template <class T>
concept BorrowsBlocks = requires(const T& v, T& blank, typename T::BlockKeeper& keeper) {
    { has_block(v) } -> std::same_as<bool>;
    { counts_block(v) } -> std::same_as<bool>;
    keep_block(keeper, v);
    borrow_into(blank, v);
};

namespace detail {
template <class T>
struct LeafKeepers {
    struct type {};
};
template <BorrowsBlocks T>
struct LeafKeepers<T> {
    using type = std::vector<std::shared_ptr<const typename T::BlockKeeper>>;
};
}  // namespace detail

template <class T>
class CoordMap {
    class Leaf;
    struct Node;

  public:
    using Coord = coord::Coord;
    using value_type = std::pair<Coord, T>;

    // An entry as iteration shows it: its key, and the value where it is
    // stored. Storage keeps keys apart from values, so an entry is made on
    // reading; `const auto& [c, v] : map` binds it as it would a pair.
    struct Entry {
        Coord first;
        const T& second;
        friend bool operator==(const Entry& a, const Entry& b) {
            return a.first == b.first && a.second == b.second;
        }
        // Makes `it->first` work on an iterator whose entries are values.
        const Entry* operator->() const { return this; }
        // A copy, for containers of pairs filled from a map.
        template <class K, class V>
        requires std::constructible_from<K, Coord> && std::constructible_from<V, const T&>
        operator std::pair<K, V>() const {  // NOLINT: converts like the pair it stands for
            return {first, second};
        }
    };

    class const_iterator {
      public:
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = Entry;

        const_iterator() = default;
        Entry operator*() const { return leaf_->entry(index_); }
        Entry operator->() const { return **this; }
        const_iterator& operator++() {
            if (++index_ == leaf_->size()) {
                index_ = 0;
                if (++leaf_index_ == map_->nodes_[node_]->leaves.size()) {
                    leaf_index_ = 0;
                    ++node_;
                }
                leaf_ = map_->leaf_at(node_, leaf_index_);
            }
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.node_ == b.node_ && a.leaf_index_ == b.leaf_index_ && a.index_ == b.index_;
        }

      private:
        friend class CoordMap;
        // (node, leaf, index) of an entry; an index past its leaf, or a
        // leaf past its node, stands for the next entry there is.
        const_iterator(const CoordMap* map, size_t node, size_t leaf, size_t index)
            : map_(map), node_(node), leaf_index_(leaf), index_(index) {
            if (node_ < map_->nodes_.size() &&
                index_ == map_->nodes_[node_]->leaves[leaf_index_]->size()) {
                index_ = 0;
                ++leaf_index_;
            }
            if (node_ < map_->nodes_.size() && leaf_index_ == map_->nodes_[node_]->leaves.size()) {
                leaf_index_ = 0;
                ++node_;
            }
            leaf_ = map_->leaf_at(node_, leaf_index_);
        }
        const CoordMap* map_ = nullptr;
        const Leaf* leaf_ = nullptr;
        size_t node_ = 0;
        size_t leaf_index_ = 0;
        size_t index_ = 0;
    };

    // A half-open run of entries, usable in range-for.
    struct Range {
        const_iterator first;
        const_iterator last;
        const_iterator begin() const { return first; }
        const_iterator end() const { return last; }
    };

    [[nodiscard]] size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept {
        nodes_.clear();
        node_seps_.clear();
        size_ = 0;
    }

    [[nodiscard]] const_iterator begin() const { return {this, 0, 0, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, nodes_.size(), 0, 0}; }
    // The last entry in coordinate order, or nothing.
    [[nodiscard]] std::optional<Entry> back() const {
        if (nodes_.empty()) return std::nullopt;
        const Leaf& leaf = *nodes_.back()->leaves.back();
        return leaf.entry(leaf.size() - 1);
    }

    // The entry at `c`, or null.
    [[nodiscard]] const T* find(Coord c) const {
        if (nodes_.empty()) return nullptr;
        const auto [n, l] = locate(c);
        const Leaf& leaf = *nodes_[n]->leaves[l];
        const size_t i = leaf.index_of(c);
        return i < leaf.size() && leaf.key(i) == c ? &leaf.value(i) : nullptr;
    }
    [[nodiscard]] bool contains(Coord c) const { return find(c) != nullptr; }

    // A writable entry at `c` (its storage is unshared first), or null.
    [[nodiscard]] T* find_mut(Coord c) {
        return find_mut_if(c, [](const T&) { return true; });
    }

    // A writable entry at `c` for which pred(entry) holds, or null. The
    // storage is unshared only when the entry is there and passes, so a
    // write that turns out to change nothing keeps it shared with copies;
    // one search either way.
    template <class P>
    [[nodiscard]] T* find_mut_if(Coord c, P&& pred) {
        if (nodes_.empty()) return nullptr;
        const auto [n, l] = locate(c);
        const Leaf& leaf = *nodes_[n]->leaves[l];
        const size_t i = leaf.index_of(c);
        if (i == leaf.size() || leaf.key(i) != c || !pred(std::as_const(leaf.value(i))))
            return nullptr;
        return &own_leaf(n, l).value(i);
    }

    // For each of `keys`, in ascending order, held here and for which
    // wants(k, entry) holds (k: the key's index in `keys`), calls
    // write(k, entry&) on a writable entry. Storage is unshared only where
    // an entry is written. Walking the keys in order costs about one
    // search per leaf, not one per key.
    template <class W, class F>
    void update_each(std::span<const Coord> keys, W&& wants, F&& write) {
        walk_keys(
            keys, [](size_t) {}, wants, write);
    }

  private:
    // A leaf holding keys of a parallel walk: its run of keys, whether this
    // map alone holds it (and its node), in which case it is written where
    // it is, and the copy written, if any, put in place afterwards on the
    // calling thread, where its node is unshared. Whether the map alone holds
    // it is asked by the thread that walks it, as that reads the leaf's count.
    struct Job {
        size_t n;
        size_t l;
        size_t first;  // the keys [first, last) fall in the leaf
        size_t last;
        bool mine = false;
        bool later = false;  // left for the end of a started update
        std::shared_ptr<Leaf> fresh;  // the copy written, if any
    };

  public:
    // The walk of update_each, shared out over the shared WorkPool's threads
    // when the keys are many: each leaf holding keys is read, unshared and
    // written by one thread, so wants and write run concurrently on
    // different entries, in no particular order between leaves, and must be
    // safe to run so (writing nothing another call reads or writes); the
    // entries of a shared leaf are copied on those threads too, so copying
    // a T must be safe while other threads copy other entries that share its
    // counted blocks (atomic counts). A short run of keys is walked on the
    // calling thread. Storage without a wanted write stays shared, as with
    // update_each.
    template <class W, class F>
    void update_each_parallel(std::span<const Coord> keys, W&& wants, F&& write) {
        if (keys.size() < kParallelKeys || nodes_.empty()) {
            update_each(keys, wants, write);
            return;
        }
        std::vector<Job> jobs = jobs_for(keys);
        walk_jobs(jobs, keys, wants, write);
        put_in_place(jobs);
    }

    // The same update, started on the shared WorkPool's helpers while the
    // calling thread goes on working out what is written: a leaf's keys
    // [first, last) are walked once ready(last) holds, that is once wants
    // and write may be called for every key before index `last`. Meanwhile
    // entries are written only in copies of shared leaves, which take their
    // place in finish(), so the map may be read while the update runs; it
    // must not change until then. finish() walks what is left, leaves held
    // by this map alone included; ready(keys.size()) must hold by then. An
    // update that ends without finish() (the work that was to make its keys
    // ready failed) is dropped: the helpers stop waiting, and the map stays
    // as it was.
    template <class Ready, class W, class F>
    class StartedUpdate {
      public:
        StartedUpdate(CoordMap& map, std::span<const Coord> keys, Ready ready, W wants, F write)
            : map_(map),
              keys_(keys),
              ready_(std::move(ready)),
              wants_(std::move(wants)),
              write_(std::move(write)) {
            if (keys.empty() || map.nodes_.empty()) return;
            jobs_ = map.jobs_for(keys);
            started_ = WorkPool::shared().start(map.tasks_for(jobs_), task_);
        }
        StartedUpdate(const StartedUpdate&) = delete;
        StartedUpdate& operator=(const StartedUpdate&) = delete;
        // started_, the last member, then waits for the helpers.
        ~StartedUpdate() {
            if (!done_) dropped_.store(true, std::memory_order_relaxed);
        }

        void finish() {
            if (done_) return;
            done_ = true;
            started_.wait();
            std::vector<Job> later;
            for (const Job& job : jobs_) {
                if (job.later) later.push_back(job);
            }
            map_.walk_jobs(later, keys_, wants_, write_);
            map_.put_in_place(jobs_);
        }

      private:
        struct Task {
            StartedUpdate* self;
            void operator()(size_t t) const {
                StartedUpdate& u = *self;
                // A leaf this map alone holds would be written where
                // others may read it: it waits for finish().
                const auto shared_and_ready = [&](Job& job) {
                    if (u.map_.holds_alone(job)) {
                        job.later = true;
                        return false;
                    }
                    // Waiting on a pass that takes long (user functions)
                    // must not keep the helpers' cores busy.
                    for (int spins = 0; !u.ready_(job.last); ++spins) {
                        if (u.dropped_.load(std::memory_order_relaxed)) return false;
                        if (spins >= kYieldSpins) {
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                        } else if (spins >= kBusySpins) {
                            std::this_thread::yield();
                        }
                    }
                    return true;
                };
                u.map_.walk_task(t, u.jobs_, shared_and_ready, u.keys_, u.wants_, u.write_);
            }
        };

        static constexpr int kBusySpins = 64;
        static constexpr int kYieldSpins = 1024;

        CoordMap& map_;
        std::span<const Coord> keys_;
        Ready ready_;
        W wants_;
        F write_;
        std::vector<Job> jobs_;
        bool done_ = false;
        std::atomic<bool> dropped_{false};  // ended without finish()
        Task task_{this};
        WorkPool::Started started_;  // last: its end waits for the helpers
    };

    // The same walk over the entries at `keys`, which must ascend without
    // repeats: absent(key) for a key without an entry; for one with an entry,
    // write(key, value&) on a writable entry when wants(key, value) holds,
    // so storage without a wanted write stays shared. The callbacks must not
    // add or remove entries.
    template <class Absent, class Wants, class Write>
    void update_sorted(std::span<const Coord> keys, Absent&& absent, Wants&& wants, Write&& write) {
        walk_keys(
            keys, [&](size_t k) { absent(keys[k]); },
            [&](size_t k, const T& v) { return wants(keys[k], v); },
            [&](size_t k, T& v) { write(keys[k], v); });
    }

    // Inserts or replaces the entry at `c`. Appending in coordinate order
    // (as readers do) is amortised constant time; an insertion elsewhere
    // shifts the keys of one leaf and, now and then, cuts a leaf in two.
    void set(Coord c, T value) {
        update(c, [&](const T*) { return std::optional<T>(std::move(value)); });
    }

    // Removes the entry at `c`; false when there was none.
    bool erase(Coord c) {
        bool held = false;
        update(c, [&](const T* current) {
            held = current != nullptr;
            return std::optional<T>();
        });
        return held;
    }

    // Stores at `c` what fn(current entry, or null) returns: a value inserts
    // or replaces the entry, nothing removes it. One search either way;
    // storage is unshared only when something changes.
    template <class F>
    void update(Coord c, F&& fn) {
        if (nodes_.empty()) {
            if (std::optional<T> made = fn(static_cast<const T*>(nullptr)))
                push_back_in_new_leaf(c, std::move(*made));
            return;
        }
        const auto [n, l] = locate(c);
        const Leaf& leaf = *nodes_[n]->leaves[l];
        const size_t i = leaf.index_of(c);
        const bool held = i < leaf.size() && leaf.key(i) == c;
        std::optional<T> made = fn(held ? &leaf.value(i) : static_cast<const T*>(nullptr));
        if (held && made) {
            own_leaf(n, l).value(i) = std::move(*made);
        } else if (held) {
            remove_at(n, l, i);
        } else if (made) {
            insert_at(n, l, i, c, std::move(*made));
        }
    }

    // The map that update(key, current -> fn(std::move(value), current)) for
    // each (key, value) of `writes` in turn leaves (a later write to a key
    // sees what the earlier left), made by applying the writes in key
    // order: whatever order they come in, it costs about what writing them
    // row by row costs.
    template <class V, class F>
    void update_many(std::vector<std::pair<Coord, V>> writes, F&& fn) {
        std::vector<Coord> keys(writes.size());
        for (size_t k = 0; k < writes.size(); ++k) keys[k] = writes[k].first;
        // Moved into key order first, in one pass of independent reads,
        // rather than read from all over while the map is written.
        std::vector<std::pair<Coord, V>> sorted;
        sorted.reserve(writes.size());
        for (const uint32_t k : coord::stable_order(keys)) sorted.push_back(std::move(writes[k]));
        writes = {};
        for (auto& [key, value] : sorted)
            update(key, [&](const T* current) -> std::optional<T> {
                return fn(std::move(value), current);
            });
    }

    // The first entry at or after `c`.
    [[nodiscard]] const_iterator lower_bound(Coord c) const {
        if (nodes_.empty()) return end();
        const auto [n, l] = locate(c);
        return {this, n, l, nodes_[n]->leaves[l]->index_of(c)};
    }

    // The entries whose row lies in [first_row, last_row].
    [[nodiscard]] Range rows(uint32_t first_row, uint32_t last_row) const {
        if (first_row > last_row) return {end(), end()};
        const auto first = lower_bound(Coord{first_row, 0});
        const auto last = last_row == UINT32_MAX ? end() : lower_bound(Coord{last_row + 1, 0});
        return {first, last};
    }

    // Calls fn(coord, value) for each entry inside the inclusive rectangle,
    // in order. Costs what the stored entries of its rows cost.
    template <class F>
    void for_each_in(Coord start, Coord end_corner, F&& fn) const {
        for (const auto& [c, v] : rows(start.row, end_corner.row)) {
            if (c.col >= start.col && c.col <= end_corner.col) fn(c, v);
        }
    }

    // The largest column of any entry; nothing when the map is empty. Reads
    // about two keys a row rather than all of them: rows tend to hold alike
    // numbers of entries, so a row's last key is first looked for where the
    // previous row's length puts it.
    [[nodiscard]] std::optional<uint32_t> max_col() const {
        if (empty()) return std::nullopt;
        uint32_t best = 0;
        size_t guess = 1;
        for (const auto& node : nodes_) {
            for (const auto& leaf : node->leaves) best = std::max(best, leaf->max_col(guess));
        }
        return best;
    }

    // Replaces every entry of rows first_row..last_row by what `fill` emits:
    // it is called once with an emitter, emit(coord, value), which it must
    // call in coordinate order and only for coordinates of those rows. The
    // rows are rebuilt in one pass into full leaves, so rewriting many rows
    // at once (a sort) costs what their entries cost; storage holding only
    // other rows stays shared with copies of the map, and of the rest only
    // the entries of the two leaves the band's edges cut are copied.
    template <class F>
    void replace_rows(uint32_t first_row, uint32_t last_row, F&& fill) {
        if (first_row > last_row) return;
        CoordMap out;
        append_range(out, std::nullopt, Coord{first_row, 0});
        // Many rows rebuilt (a sort of a large sheet) fill fresh heap.
        std::optional<HugePageHeap> heap;
        if (last_row - first_row >= kHugeHeapRows && size_ >= kHugeHeapRows) heap.emplace();
        size_t pushed = 0;
        fill([&](Coord c, T value) {
            out.push_back(c, std::move(value));
            if (heap && ++pushed % kAdviseEvery == 0) heap->advise(&out.back()->second);
        });
        if (last_row != UINT32_MAX) append_range(out, Coord{last_row + 1, 0}, std::nullopt);
        *this = std::move(out);
    }

    // Appends `entries`, moving their values out; their keys must ascend
    // strictly and lie above every key held. The map is the one push_back
    // of each in turn would make, full leaves and all, but built a leaf at
    // a time: a reader storing millions of cells spends its time on them,
    // not on the checks of each single append. Storage shared with another
    // map is never written.
    void append_sorted(std::span<value_type> entries) {
        size_t k = 0;
        if (!entries.empty() && !nodes_.empty() && nodes_.back().use_count() == 1) {
            Node& node = *nodes_.back();
            const std::shared_ptr<Leaf>& leaf = node.leaves.back();
            if (leaf.use_count() == 1 && leaf->size() < kLeafMax) {
                k = std::min(kLeafMax - leaf->size(), entries.size());
                leaf->append_run(entries.first(k));
                node.count += k;
                size_ += k;
            }
        }
        while (k < entries.size()) {
            const size_t n = std::min(kLeafMax, entries.size() - k);
            auto leaf = new_leaf();
            leaf->append_run(entries.subspan(k, n));
            push_back_leaf(std::move(leaf));
            k += n;
        }
    }

    // The walk of for_each_in over the entries inside the inclusive
    // rectangle, in order: write(key, value&) on a writable entry when
    // wants(key, value) holds, so storage without a wanted write stays
    // shared. Costs what the stored entries of its rows cost. The callbacks
    // must not add or remove entries.
    template <class Wants, class Write>
    void update_in(Coord start, Coord end_corner, Wants&& wants, Write&& write) {
        if (nodes_.empty() || start.row > end_corner.row || start.col > end_corner.col) return;
        auto [n, l] = locate(start);
        for (; n < nodes_.size(); ++n, l = 0) {
            for (; l < nodes_[n]->leaves.size(); ++l) {
                Leaf* owned = nullptr;
                const Leaf& shared = *nodes_[n]->leaves[l];
                for (size_t i = 0; i < shared.size(); ++i) {
                    const Coord c = shared.key(i);
                    if (c.row > end_corner.row) return;
                    if (c.row < start.row || c.col < start.col || c.col > end_corner.col) continue;
                    const Leaf& leaf = owned ? *owned : shared;
                    if (!wants(c, std::as_const(leaf.value(i)))) continue;
                    if (!owned) owned = &own_leaf(n, l);
                    write(c, owned->value(i));
                }
            }
        }
    }

    // Calls fn(coord, value&) on every entry, unsharing all storage.
    template <class F>
    void update_all(F&& fn) {
        for (size_t n = 0; n < nodes_.size(); ++n) {
            for (size_t l = 0; l < nodes_[n]->leaves.size(); ++l) {
                Leaf& leaf = own_leaf(n, l);
                for (size_t i = 0; i < leaf.size(); ++i)
                    fn(static_cast<const Coord&>(leaf.key(i)), leaf.value(i));
            }
        }
    }

    // Keeps the entries for which pred(coord, value) holds; pred must give
    // the same answer when asked twice. Storage that keeps every entry
    // stays shared with copies of the map.
    template <class F>
    void retain(F&& pred) {
        const auto keeps_all = [&](const Leaf& leaf) {
            for (size_t i = 0; i < leaf.size(); ++i) {
                if (!pred(leaf.key(i), leaf.value(i))) return false;
            }
            return true;
        };
        CoordMap out;
        for (auto& node : nodes_) {
            if (std::all_of(node->leaves.begin(), node->leaves.end(),
                            [&](const auto& leaf) { return keeps_all(*leaf); })) {
                out.push_back_node(std::move(node));
                continue;
            }
            for (const auto& leaf : node->leaves) {
                if (keeps_all(*leaf)) {
                    out.push_back_leaf(leaf);  // a copy: the node may be shared
                    continue;
                }
                for (size_t i = 0; i < leaf->size(); ++i) {
                    if (pred(leaf->key(i), leaf->value(i)))
                        out.push_back(leaf->key(i), leaf->value(i));
                }
            }
        }
        *this = std::move(out);
    }

    // Gives entries new keys: fn(coord) returns the new key, or nothing to
    // drop the entry, and must give the same answer when asked twice.
    // Storage whose entries all keep their keys stays shared with copies of
    // the map, so an edit below some row leaves the storage above it shared
    // with undo snapshots. Moved entries are placed in old-key order, after
    // the unmoved ones: where two land on one key the one placed last wins.
    // The sheet's edits move entries onto unmoved ones only towards lower
    // keys, so that is always the entry with the larger old key. Each moved
    // entry is stored once, in the leaf that keeps it, and is moved rather
    // than copied out of storage no copy of the map shares.
    template <class F>
    void remap(F&& fn) {
        const auto still = [&](const Leaf& leaf) {
            for (size_t i = 0; i < leaf.size(); ++i) {
                const std::optional<Coord> to = fn(leaf.key(i));
                if (!to || *to != leaf.key(i)) return false;
            }
            return true;
        };
        std::vector<Kept> kept;  // in key order
        Placed moved;
        std::vector<bool> unmoved;
        for (auto& node : nodes_) {
            unmoved.clear();
            for (const auto& leaf : node->leaves) unmoved.push_back(still(*leaf));
            if (std::all_of(unmoved.begin(), unmoved.end(), [](bool b) { return b; })) {
                kept.push_back({std::move(node), nullptr});
                continue;
            }
            const bool node_mine = node.use_count() == 1;
            for (size_t l = 0; l < node->leaves.size(); ++l) {
                if (unmoved[l]) {
                    kept.push_back({nullptr, node->leaves[l]});  // the node may be shared
                    continue;
                }
                Leaf& leaf = *node->leaves[l];
                const bool mine = node_mine && node->leaves[l].use_count() == 1;
                for (size_t i = 0; i < leaf.size(); ++i) {
                    const std::optional<Coord> to = fn(leaf.key(i));
                    if (!to) continue;
                    if (mine) {
                        moved.add(*to, std::move(leaf.value(i)));
                    } else {
                        moved.add(*to, std::as_const(leaf.value(i)));
                    }
                }
            }
        }
        *this = merge(std::move(kept), std::move(moved).finish());
    }

    // How many storage leaves two maps share: copies share all of theirs
    // until written.
    [[nodiscard]] size_t shared_blocks(const CoordMap& other) const {
        size_t shared = 0;
        Cursor b{&other};
        for (const auto& node : nodes_) {
            for (const auto& leaf : node->leaves) {
                const Coord first = leaf->front_key();
                while (!b.done() && b.leaf()->front_key() < first) b.next_leaf();
                if (!b.done() && b.leaf() == leaf.get()) ++shared;
            }
        }
        return shared;
    }

    // Calls fn(coord, here, there) for every key held in storage this map
    // does not share with `other`, in coordinate order: `here` and `there`
    // point at the two entries (null where a map has none; both set does
    // not mean the values differ). Shared storage is skipped unread, so
    // comparing a copy with its original after a few writes costs about
    // one pointer comparison per node plus the leaves written. An fn that
    // returns bool stops the walk by returning false.
    template <class F>
    void for_each_unshared(const CoordMap& other, F&& fn) const {
        const auto call = [&](Coord c, const T* here, const T* there) {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Coord, const T*, const T*>>) {
                fn(c, here, there);
                return true;
            } else {
                return static_cast<bool>(fn(c, here, there));
            }
        };
        Cursor a{this};
        Cursor b{&other};
        while (!a.done() || !b.done()) {
            if (!a.done() && !b.done()) {
                if (a.at_node_start() && b.at_node_start() && a.node() == b.node()) {
                    a.next_node();
                    b.next_node();
                    continue;
                }
                if (a.i == 0 && b.i == 0 && a.leaf() == b.leaf()) {
                    a.next_leaf();
                    b.next_leaf();
                    continue;
                }
            }
            const std::optional<Entry> here =
                a.done() ? std::nullopt : std::optional<Entry>(a.entry());
            const std::optional<Entry> there =
                b.done() ? std::nullopt : std::optional<Entry>(b.entry());
            bool go_on = true;
            if (here && there && here->first == there->first) {
                go_on = call(here->first, &here->second, &there->second);
                a.next_entry();
                b.next_entry();
            } else if (here && (!there || here->first < there->first)) {
                go_on = call(here->first, &here->second, nullptr);
                a.next_entry();
            } else {
                go_on = call(there->first, nullptr, &there->second);
                b.next_entry();
            }
            if (!go_on) return;
        }
    }

    friend bool operator==(const CoordMap& a, const CoordMap& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    // A leaf holds at most this many entries: an insertion shifts at most
    // that many keys, and a write into a copy duplicates that many entries.
    static constexpr size_t kLeafMax = 128;
    // A node holds at most this many leaves; a copy of the map copies one
    // pointer per node.
    static constexpr size_t kNodeMax = 64;
    // A rebuild of at least this many rows, of a map of at least this many
    // entries, takes its storage in huge pages (see HugePageHeap), told
    // where it stores every so many entries.
    static constexpr uint32_t kHugeHeapRows = uint32_t{1} << 16;
    static constexpr size_t kAdviseEvery = 4096;
    // update_each_parallel walks fewer keys than this on the calling
    // thread: handing them out would cost more than it saves.
    static constexpr size_t kParallelKeys = 4096;
    // The leaves one of its tasks walks: a task of this many full leaves
    // takes some tens of microseconds, long beside taking a task.
    static constexpr size_t kLeavesPerTask = 8;

    // Values of consecutive keys, stored in the order they came, with their
    // keys in key order beside them: a search reads only the compact key
    // array, and an insertion shifts keys and byte-sized positions, never
    // values, so it costs the same wherever the key falls. Each key is kept
    // once, in the key array, and the values take only the room they fill
    // (up to a whole leaf): a leaf cut in two does not keep room for twice
    // its values. Values stay put until the leaf splits.
    class Leaf {
      public:
        Leaf() = default;
        // A copy of values that can borrow their blocks shares other's
        // keepers, adds one for the blocks other's values count themselves,
        // and borrows; any other copy reads the values in order and loads
        // what copying each writes a few values ahead, so those loads overlap.
        Leaf(const Leaf& other)
            : keepers_(other.keepers_),
              wide_(other.wide_),
              base_row_(other.base_row_),
              narrow_(other.narrow_),
              order_(other.order_) {
            const size_t n = other.slab_.size();
            if constexpr (BorrowsBlocks<T>) {
                keep_blocks_of(other);
                slab_.resize(n);
                for (size_t j = 0; j < n; ++j) borrow_into(slab_[j], other.slab_[j]);
            } else {
                slab_.reserve(n);
                for_each_prefetched(other, [&](const T& v) { slab_.push_back(v); });
            }
        }
        Leaf(Leaf&&) = delete;
        Leaf& operator=(const Leaf&) = delete;
        Leaf& operator=(Leaf&&) = delete;
        ~Leaf() = default;

        [[nodiscard]] size_t size() const { return slab_.size(); }
        // Starts loading the leaf: its keys and its values.
        void prefetch() const {
            const char* self = reinterpret_cast<const char*>(this);
            for (size_t b = 0; b < sizeof(Leaf); b += 64) __builtin_prefetch(self + b);
            const char* values = reinterpret_cast<const char*>(slab_.data());
            for (size_t b = 0; b < slab_.size() * sizeof(T); b += 64) __builtin_prefetch(values + b);
        }
        // The value and the key of the i-th entry in key order.
        [[nodiscard]] const T& value(size_t i) const { return slab_[order_[i]]; }
        [[nodiscard]] T& value(size_t i) { return slab_[order_[i]]; }
        [[nodiscard]] Coord key(size_t i) const {
            if (!wide_.empty()) return wide_[i];
            return {base_row_ + (narrow_[i] >> kColBits), narrow_[i] & kColMask};
        }
        [[nodiscard]] Entry entry(size_t i) const { return {key(i), value(i)}; }
        [[nodiscard]] Coord front_key() const { return key(0); }
        [[nodiscard]] Coord back_key() const { return key(size() - 1); }
        // The largest column of the leaf's keys, read from about two keys a
        // row: `guess` carries the length of the row read last, where the
        // next row's last key is looked for first.
        [[nodiscard]] uint32_t max_col(size_t& guess) const {
            uint32_t best = 0;
            const size_t n = size();
            for (size_t i = 0; i < n;) {
                const uint32_t row = key(i).row;
                size_t end = std::min(i + guess, n);
                if (key(end - 1).row != row || (end < n && key(end).row == row)) {
                    // The first index past the row.
                    size_t lo = i + 1;
                    size_t hi = n;
                    while (lo < hi) {
                        const size_t mid = lo + (hi - lo) / 2;
                        if (key(mid).row == row) {
                            lo = mid + 1;
                        } else {
                            hi = mid;
                        }
                    }
                    end = lo;
                }
                best = std::max(best, key(end - 1).col);
                guess = end - i;
                i = end;
            }
            return best;
        }
        // Key-order index of the first entry not below `c`, looking on from
        // index `from` (all entries before it are below `c`).
        [[nodiscard]] size_t index_from(size_t from, Coord c) const {
            while (from < size() && key(from) < c) ++from;
            return from;
        }
        // Key-order index of the first entry not below `c`.
        [[nodiscard]] size_t index_of(Coord c) const {
            if (!wide_.empty()) {
                return static_cast<size_t>(
                    std::lower_bound(wide_.begin(), wide_.begin() + size(), c) - wide_.begin());
            }
            if (c.row < base_row_) return 0;
            // A column past the narrow ones lies after the row's keys, at the
            // start of the next row.
            const uint64_t target = (uint64_t{c.row - base_row_} << kColBits) +
                                    std::min<uint64_t>(c.col, uint64_t{kColMask} + 1);
            return static_cast<size_t>(
                std::lower_bound(narrow_.begin(), narrow_.begin() + size(), target,
                                 [](uint32_t k, uint64_t t) { return uint64_t{k} < t; }) -
                narrow_.begin());
        }
        void reserve(size_t n) { slab_.reserve(n); }
        // Requires room, and `c` to belong at key-order index i.
        template <class V>
        void insert(size_t i, Coord c, V&& value) {
            const auto slot = static_cast<uint8_t>(slab_.size());
            if (slab_.size() == slab_.capacity())
                slab_.reserve(std::min(kLeafMax, std::max<size_t>(2 * slab_.size(), 8)));
            slab_.emplace_back(std::forward<V>(value));
            if (wide_.empty() && (slot == 0 || !fits(c))) make_room_for(c);
            if (wide_.empty()) {
                std::copy_backward(narrow_.begin() + i, narrow_.begin() + slot,
                                   narrow_.begin() + slot + 1);
                narrow_[i] = ((c.row - base_row_) << kColBits) | c.col;
            } else {
                std::copy_backward(wide_.begin() + i, wide_.begin() + slot,
                                   wide_.begin() + slot + 1);
                wide_[i] = c;
            }
            std::copy_backward(order_.begin() + i, order_.begin() + slot,
                               order_.begin() + slot + 1);
            order_[i] = slot;
        }
        template <class V>
        void push_back(Coord c, V&& value) {
            insert(size(), c, std::forward<V>(value));
        }
        // Appends entries whose keys ascend above every key held, moving
        // their values out; requires room for them. A key that fits the
        // compact form is written in place; the others take insert's way,
        // which changes the form.
        void append_run(std::span<std::pair<Coord, T>> run) {
            if (slab_.capacity() < slab_.size() + run.size()) slab_.reserve(kLeafMax);
            for (auto& [c, value] : run) {
                const size_t slot = slab_.size();
                if (!wide_.empty() || slot == 0 || !fits(c)) {
                    insert(slot, c, std::move(value));
                    continue;
                }
                slab_.emplace_back(std::move(value));
                narrow_[slot] = ((c.row - base_row_) << kColBits) | c.col;
                order_[slot] = static_cast<uint8_t>(slot);
            }
        }
        void erase(size_t i) {
            const uint8_t slot = order_[i];
            const auto last = static_cast<uint8_t>(slab_.size() - 1);
            if (wide_.empty()) {
                std::copy(narrow_.begin() + i + 1, narrow_.begin() + last + 1, narrow_.begin() + i);
            } else {
                std::copy(wide_.begin() + i + 1, wide_.begin() + last + 1, wide_.begin() + i);
            }
            std::copy(order_.begin() + i + 1, order_.begin() + last + 1, order_.begin() + i);
            if (slot != last) {
                slab_[slot] = std::move(slab_[last]);
                *std::find(order_.begin(), order_.begin() + last, last) = slot;
            }
            slab_.pop_back();
        }
        // A leaf of the entries [from, to) in key order, moved out of this
        // one when `take` is set, else copied.
        [[nodiscard]] std::shared_ptr<Leaf> cut(size_t from, size_t to, bool take) {
            auto out = std::make_shared<Leaf>();
            out->reserve(to - from);
            for (size_t i = from; i < to; ++i) {
                if (take) {
                    out->push_back(key(i), std::move(value(i)));
                } else {
                    out->push_back(key(i), value(i));
                }
            }
            return out;
        }

      private:
        // A leaf copied again and again while its values change keeps at most
        // this many keepers: past it one keeper takes all the blocks its
        // values name, and the keepers of blocks no value names any more go.
        static constexpr size_t kMaxKeepers = 4;

        // fn(v) for each value of `other`, loading what copying a value
        // writes a few values ahead, so that those loads overlap.
        template <class F>
        static void for_each_prefetched(const Leaf& other, F&& fn) {
            constexpr size_t kAhead = 8;
            const size_t n = other.slab_.size();
            for (size_t j = 0; j < std::min(n, kAhead); ++j) prefetch_for_copy(other.slab_[j]);
            for (size_t j = 0; j < n; ++j) {
                if (j + kAhead < n) prefetch_for_copy(other.slab_[j + kAhead]);
                fn(other.slab_[j]);
            }
        }
        // Gives this copy of `other`, which holds other's keepers, a keeper
        // for the blocks other's values count themselves, which the copy's
        // values are about to borrow.
        void keep_blocks_of(const Leaf& other) {
            const bool counting = std::ranges::any_of(
                other.slab_, [](const T& v) { return counts_block(v); });
            if (!counting) return;
            const bool all = keepers_.size() >= kMaxKeepers;
            if (all) keepers_.clear();
            auto keeper = std::make_shared<typename T::BlockKeeper>();
            keeper->reserve(other.slab_.size());
            for_each_prefetched(other, [&](const T& v) {
                if (all ? has_block(v) : counts_block(v)) keep_block(*keeper, v);
            });
            keepers_.push_back(std::move(keeper));
        }

        // Keys are kept in four bytes, as the row's distance from the leaf's
        // base row and the column, while every key of the leaf fits (a
        // sheet's columns always do, and its rows unless the leaf spans
        // more than this many rows); else all in full.
        static constexpr uint32_t kColBits = 14;
        static constexpr uint32_t kColMask = (1U << kColBits) - 1;
        static constexpr uint32_t kRowSpan = 1U << (32 - kColBits);

        [[nodiscard]] bool fits(Coord c) const {
            return c.col <= kColMask && c.row >= base_row_ && c.row - base_row_ < kRowSpan;
        }
        // Makes the narrow keys able to hold `c` as well, by lowering the
        // base row, or else keeps every key in full from now on. The new
        // entry's value is in the slab already, its key not yet stored.
        void make_room_for(Coord c) {
            const size_t n = slab_.size() - 1;
            if (n == 0 && c.col <= kColMask) {
                base_row_ = c.row;
                return;
            }
            if (c.col <= kColMask && c.row < base_row_ &&
                uint64_t{key(n - 1).row} - c.row < kRowSpan) {
                const uint32_t shift = (base_row_ - c.row) << kColBits;
                for (size_t j = 0; j < n; ++j) narrow_[j] += shift;
                base_row_ = c.row;
                return;
            }
            std::vector<Coord> all(kLeafMax);
            for (size_t j = 0; j < n; ++j) all[j] = key(j);
            wide_ = std::move(all);
        }

        static_assert(kLeafMax <= 256, "a leaf's positions are kept in bytes");
        // Declared before the values, so ending after them.
        [[no_unique_address]] typename detail::LeafKeepers<T>::type keepers_;
        std::vector<T> slab_;      // never empty in a map
        std::vector<Coord> wide_;  // the keys in full, or empty
        uint32_t base_row_ = 0;
        std::array<uint32_t, kLeafMax> narrow_;
        std::array<uint8_t, kLeafMax> order_;
    };

    // seps[l] for l > 0 lies above every key of leaf l - 1 and at or below
    // every key of leaf l; seps[0] is never read, keys below leaf 1 belong
    // to leaf 0. The nodes' separators in node_seps_ work the same way.
    struct Node {
        std::vector<std::shared_ptr<Leaf>> leaves;  // never empty in a map
        std::vector<Coord> seps;
        size_t count = 0;  // entries in all leaves
    };

    // Position of an entry while walking two maps side by side.
    struct Cursor {
        const CoordMap* map;
        size_t n = 0;
        size_t l = 0;
        size_t i = 0;
        bool done() const { return n == map->nodes_.size(); }
        bool at_node_start() const { return l == 0 && i == 0; }
        const Node* node() const { return map->nodes_[n].get(); }
        const Leaf* leaf() const { return map->nodes_[n]->leaves[l].get(); }
        Entry entry() const { return leaf()->entry(i); }
        void next_node() {
            ++n;
            l = 0;
            i = 0;
        }
        void next_leaf() {
            i = 0;
            if (++l == node()->leaves.size()) next_node();
        }
        void next_entry() {
            if (++i == leaf()->size()) next_leaf();
        }
    };

    const Leaf* leaf_at(size_t n, size_t l) const {
        return n < nodes_.size() ? nodes_[n]->leaves[l].get() : nullptr;
    }

    // The last separator not above `c` in seps (0 when every one is).
    // Keys at or past the last separator are answered without a search:
    // readers fill a sheet in order, so nearly every write of a read lands
    // there.
    static size_t sep_index(const std::vector<Coord>& seps, Coord c) {
        if (seps.size() == 1 || !(c < seps.back())) return seps.size() - 1;
        const auto it = std::upper_bound(seps.begin() + 1, seps.end(), c);
        return static_cast<size_t>(it - seps.begin()) - 1;
    }

    // The node and leaf that hold `c`, or would. Requires an entry.
    std::pair<size_t, size_t> locate(Coord c) const {
        const size_t n = sep_index(node_seps_, c);
        return {n, sep_index(nodes_[n]->seps, c)};
    }

    // The leaves `keys` (ascending) fall in. A key near the last one is
    // found by stepping over the leaves between, any other by a search.
    std::vector<Job> jobs_for(std::span<const Coord> keys) const {
        std::vector<Job> jobs;
        size_t n = 0;
        size_t l = 0;
        for (size_t k = 0; k < keys.size();) {
            if (k == 0) {
                std::tie(n, l) = locate(keys[k]);
            } else {
                const std::vector<Coord>& seps = nodes_[n]->seps;
                while (l + 1 < seps.size() && !(keys[k] < seps[l + 1])) ++l;
                if (l + 1 == seps.size() && n + 1 < node_seps_.size() &&
                    !(keys[k] < node_seps_[n + 1]))
                    std::tie(n, l) = locate(keys[k]);
            }
            const Coord* bound = l + 1 < nodes_[n]->seps.size() ? &nodes_[n]->seps[l + 1]
                                 : n + 1 < node_seps_.size()    ? &node_seps_[n + 1]
                                                                : nullptr;
            size_t last = k + 1;
            while (last < keys.size() && (!bound || keys[last] < *bound)) ++last;
            jobs.push_back({n, l, k, last, false, false, nullptr});
            k = last;
        }
        return jobs;
    }

    // Whether this map alone holds the job's leaf, its node included.
    bool holds_alone(const Job& job) const {
        return nodes_[job.n].use_count() == 1 && nodes_[job.n]->leaves[job.l].use_count() == 1;
    }

    static size_t tasks_for(const std::vector<Job>& jobs) {
        return (jobs.size() + kLeavesPerTask - 1) / kLeavesPerTask;
    }

    // Walks the keys of one leaf: writes into it when this map alone holds
    // it, else into a copy made at the first wanted write.
    template <class W, class F>
    void walk_leaf(Job& job, std::span<const Coord> keys, W& wants, F& write) {
        Leaf* const held = nodes_[job.n]->leaves[job.l].get();
        Leaf* owned = job.mine ? held : nullptr;
        size_t i = 0;
        for (size_t k = job.first; k < job.last; ++k) {
            const Leaf& leaf = owned ? *owned : *held;
            i = k == job.first ? leaf.index_of(keys[k]) : leaf.index_from(i, keys[k]);
            if (i == leaf.size() || leaf.key(i) != keys[k]) continue;
            if (!wants(k, std::as_const(leaf.value(i)))) continue;
            if (!owned) {
                job.fresh = std::make_shared<Leaf>(std::as_const(*held));
                owned = job.fresh.get();
            }
            write(k, owned->value(i));
        }
    }

    // Task t of a parallel walk: its jobs for which before(job) holds.
    template <class Before, class W, class F>
    void walk_task(size_t t, std::vector<Job>& jobs, Before&& before, std::span<const Coord> keys,
                   W& wants, F& write) {
        const size_t begin = t * kLeavesPerTask;
        const size_t end = std::min(jobs.size(), begin + kLeavesPerTask);
        const auto leaf_of = [&](size_t j) { return nodes_[jobs[j].n]->leaves[jobs[j].l].get(); };
        leaf_of(begin)->prefetch();
        for (size_t j = begin; j < end; ++j) {
            if (j + 1 < end) leaf_of(j + 1)->prefetch();
            if (before(jobs[j])) walk_leaf(jobs[j], keys, wants, write);
        }
    }

    // Every job, on the shared WorkPool's threads.
    template <class W, class F>
    void walk_jobs(std::vector<Job>& jobs, std::span<const Coord> keys, W& wants, F& write) {
        WorkPool::shared().run(tasks_for(jobs), [&](size_t t) {
            const auto mine = [&](Job& job) {
                job.mine = holds_alone(job);
                return true;
            };
            walk_task(t, jobs, mine, keys, wants, write);
        });
    }

    // Puts the copies the jobs wrote in place. A shared node is copied with
    // them in it, so the leaves they replace are not counted again.
    void put_in_place(std::vector<Job>& jobs) {
        for (size_t j = 0; j < jobs.size();) {
            const size_t n = jobs[j].n;
            size_t end = j;
            bool fresh = false;
            for (; end < jobs.size() && jobs[end].n == n; ++end) fresh |= jobs[end].fresh != nullptr;
            if (!fresh) {
                j = end;
                continue;
            }
            if (nodes_[n].use_count() != 1) {
                const Node& old = *nodes_[n];
                auto node = std::make_shared<Node>();
                node->seps = old.seps;
                node->count = old.count;
                node->leaves.reserve(old.leaves.size());
                for (size_t l = 0, k = j; l < old.leaves.size(); ++l) {
                    if (k < end && jobs[k].l == l && jobs[k].fresh) {
                        node->leaves.push_back(std::move(jobs[k++].fresh));
                    } else {
                        if (k < end && jobs[k].l == l) ++k;
                        node->leaves.push_back(old.leaves[l]);
                    }
                }
                nodes_[n] = std::move(node);
            }
            for (; j < end; ++j) {
                if (jobs[j].fresh) nodes_[n]->leaves[jobs[j].l] = std::move(jobs[j].fresh);
            }
        }
    }

    Node& own_node(size_t n) {
        if (nodes_[n].use_count() != 1) nodes_[n] = std::make_shared<Node>(*nodes_[n]);
        return *nodes_[n];
    }

    // The node is unshared first: a leaf held only by a shared node is
    // still shared with the copies that hold the node.
    Leaf& own_leaf(size_t n, size_t l) {
        auto& leaf = own_node(n).leaves[l];
        if (leaf.use_count() != 1) leaf = std::make_shared<Leaf>(*leaf);
        return *leaf;
    }

    static std::shared_ptr<Leaf> new_leaf() {
        auto leaf = std::make_shared<Leaf>();
        leaf->reserve(kLeafMax);
        return leaf;
    }

    // A node at the end with room for one more leaf: the last node when it
    // has room and is not shared, else a new node whose first key will be
    // `first`.
    Node& node_with_room(Coord first) {
        const bool reuse = !nodes_.empty() && nodes_.back()->leaves.size() < kNodeMax &&
                           nodes_.back().use_count() == 1;
        if (!reuse) {
            nodes_.push_back(std::make_shared<Node>());
            node_seps_.push_back(first);
        }
        return own_node(nodes_.size() - 1);
    }

    // Appends an entry after every entry held, in a new leaf.
    void push_back_in_new_leaf(Coord c, T&& value) {
        Node& node = node_with_room(c);
        node.leaves.push_back(new_leaf());
        node.seps.push_back(c);
        node.leaves.back()->push_back(c, std::move(value));
        ++node.count;
        ++size_;
    }

    // Appends an entry after every entry held, building a map in order:
    // storage shared with another map is never written.
    void push_back(Coord c, T value) {
        if (nodes_.empty() || nodes_.back().use_count() != 1) {
            push_back_in_new_leaf(c, std::move(value));
            return;
        }
        Node& node = *nodes_.back();
        auto& leaf = node.leaves.back();
        if (leaf.use_count() != 1 || leaf->size() >= kLeafMax) {
            push_back_in_new_leaf(c, std::move(value));
            return;
        }
        leaf->push_back(c, std::move(value));
        ++node.count;
        ++size_;
    }

    // Appends a whole leaf, or a whole node, after every entry held,
    // keeping it shared.
    void push_back_leaf(std::shared_ptr<Leaf> leaf) {
        const Coord first = leaf->front_key();
        Node& node = node_with_room(first);
        node.seps.push_back(first);
        node.count += leaf->size();
        size_ += leaf->size();
        node.leaves.push_back(std::move(leaf));
    }
    void push_back_node(std::shared_ptr<Node> node) {
        node_seps_.push_back(node->leaves.front()->front_key());
        size_ += node->count;
        nodes_.push_back(std::move(node));
    }

    // Inserts an entry that belongs at key-order index i of leaf l of node n.
    void insert_at(size_t n, size_t l, size_t i, Coord c, T&& value) {
        const Leaf& leaf = *nodes_[n]->leaves[l];
        if (leaf.size() >= kLeafMax) {
            // Past a full leaf's last entry: a fresh leaf after it, so that
            // a run of writes in key order (a row, or the ends of rows
            // written column by column) leaves full leaves behind it.
            if (i == leaf.size()) {
                insert_leaf(n, l + 1, c, std::move(value));
                return;
            }
            // Else cut where `c` goes, within the middle half, so the next
            // writes of such a run land at the end of the first part.
            split_leaf(n, l, std::clamp(i, kLeafMax / 4, kLeafMax - kLeafMax / 4));
            const auto [n2, l2] = locate(c);  // the part that takes `c` has room now
            insert_at(n2, l2, nodes_[n2]->leaves[l2]->index_of(c), c, std::move(value));
            return;
        }
        own_leaf(n, l).insert(i, c, std::move(value));
        ++nodes_[n]->count;
        ++size_;
    }

    // Removes the entry at key-order index i of leaf l of node n; a leaf or
    // node left empty goes.
    void remove_at(size_t n, size_t l, size_t i) {
        Leaf& leaf = own_leaf(n, l);
        leaf.erase(i);
        Node& node = *nodes_[n];
        --node.count;
        --size_;
        if (leaf.size() != 0) return;
        node.leaves.erase(node.leaves.begin() + static_cast<std::ptrdiff_t>(l));
        node.seps.erase(node.seps.begin() + static_cast<std::ptrdiff_t>(l));
        if (node.leaves.empty()) {
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(n));
            node_seps_.erase(node_seps_.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

    // A new leaf holding one entry, placed at index l of node n.
    void insert_leaf(size_t n, size_t l, Coord c, T&& value) {
        Node& node = own_node(n);
        auto leaf = new_leaf();
        leaf->push_back(c, std::move(value));
        node.leaves.insert(node.leaves.begin() + static_cast<std::ptrdiff_t>(l), std::move(leaf));
        node.seps.insert(node.seps.begin() + static_cast<std::ptrdiff_t>(l), c);
        ++node.count;
        ++size_;
        if (node.leaves.size() > kNodeMax) split_node(n);
    }

    // Cuts leaf l of node n before its entry `at`, the second part
    // following the first; a node grown past its bound is cut in two.
    void split_leaf(size_t n, size_t l, size_t at) {
        Node& node = own_node(n);
        Leaf& from = *node.leaves[l];
        const bool take = node.leaves[l].use_count() == 1;
        auto right = from.cut(at, from.size(), take);
        node.leaves[l] = from.cut(0, at, take);
        const Coord sep = right->front_key();
        node.leaves.insert(node.leaves.begin() + static_cast<std::ptrdiff_t>(l) + 1,
                           std::move(right));
        node.seps.insert(node.seps.begin() + static_cast<std::ptrdiff_t>(l) + 1, sep);
        if (node.leaves.size() > kNodeMax) split_node(n);
    }

    void split_node(size_t n) {
        Node& node = *nodes_[n];
        const size_t half = node.leaves.size() / 2;
        auto right = std::make_shared<Node>();
        right->leaves.assign(std::make_move_iterator(node.leaves.begin() + half),
                             std::make_move_iterator(node.leaves.end()));
        right->seps.assign(node.seps.begin() + half, node.seps.end());
        node.leaves.resize(half);
        node.seps.resize(half);
        for (const auto& leaf : right->leaves) right->count += leaf->size();
        node.count -= right->count;
        const Coord sep = right->seps.front();
        nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(n) + 1, std::move(right));
        node_seps_.insert(node_seps_.begin() + static_cast<std::ptrdiff_t>(n) + 1, sep);
    }

    // The walk of update_each and update_sorted: for each of `keys`
    // (ascending without repeats; k its index), absent(k) where no entry is
    // held, else write(k, entry&) on a writable entry when wants(k, entry)
    // holds. A key in the leaf of the key before it is found by stepping on
    // from there, any other by one search.
    template <class A, class W, class F>
    void walk_keys(std::span<const Coord> keys, A&& absent, W&& wants, F&& write) {
        size_t n = 0;
        size_t l = 0;
        size_t i = 0;  // keys before this index of the leaf are below the next key
        Leaf* owned = nullptr;
        std::optional<Coord> bound;  // keys from here on lie in later leaves
        bool placed = false;
        for (size_t k = 0; k < keys.size(); ++k) {
            const Coord c = keys[k];
            if (nodes_.empty()) {
                absent(k);
                continue;
            }
            const bool step = placed && (!bound || c < *bound);
            if (!step) {
                std::tie(n, l) = locate(c);
                placed = true;
                owned = nullptr;
                bound.reset();
                if (l + 1 < nodes_[n]->seps.size()) {
                    bound = nodes_[n]->seps[l + 1];
                } else if (n + 1 < node_seps_.size()) {
                    bound = node_seps_[n + 1];
                }
            }
            const Leaf& leaf = owned ? *owned : *nodes_[n]->leaves[l];
            i = step ? leaf.index_from(i, c) : leaf.index_of(c);
            if (i == leaf.size() || leaf.key(i) != c) {
                absent(k);
                continue;
            }
            if (!wants(k, std::as_const(leaf.value(i)))) continue;
            if (!owned) owned = &own_leaf(n, l);
            write(k, owned->value(i));
        }
    }

    // Appends to `out`, whose keys all lie below `from`, this map's entries
    // whose keys lie in [from, to) (without a bound where none is given).
    // Nodes and leaves wholly inside go whole, still shared; only the
    // entries of the leaves a bound cuts are copied.
    void append_range(CoordMap& out, std::optional<Coord> from, std::optional<Coord> to) const {
        if (nodes_.empty()) return;
        const auto inside = [&](Coord first, Coord last) {
            return (!from || !(first < *from)) && (!to || last < *to);
        };
        auto [n, l] = from ? locate(*from) : std::pair<size_t, size_t>{0, 0};
        for (; n < nodes_.size(); ++n, l = 0) {
            const Node& node = *nodes_[n];
            if (l == 0 &&
                inside(node.leaves.front()->front_key(), node.leaves.back()->back_key())) {
                out.push_back_node(nodes_[n]);
                continue;
            }
            for (; l < node.leaves.size(); ++l) {
                const std::shared_ptr<Leaf>& leaf = node.leaves[l];
                if (inside(leaf->front_key(), leaf->back_key())) {
                    out.push_back_leaf(leaf);
                    continue;
                }
                for (size_t i = from ? leaf->index_of(*from) : 0; i < leaf->size(); ++i) {
                    const Coord c = leaf->key(i);
                    if (to && !(c < *to)) return;
                    out.push_back(c, leaf->value(i));
                }
            }
        }
    }

    // Remap's moved entries, placed in old-key order. While they come in
    // key order, as every shift gives them, each is appended to the map
    // being built, into full leaves; once the order breaks they are
    // gathered, and ordered by key and placing order at the end. Of entries
    // landing on one key the one placed last is kept.
    class Placed {
      public:
        template <class V>
        void add(Coord key, V&& value) {
            if (in_order_) {
                const std::optional<Entry> last = map_.back();
                if (!last || last->first < key) {
                    map_.push_back(key, std::forward<V>(value));
                    return;
                }
                if (last->first == key) {
                    Leaf& leaf = *map_.nodes_.back()->leaves.back();  // built here: not shared
                    leaf.value(leaf.size() - 1) = std::forward<V>(value);
                    return;
                }
                give_up_order();
            }
            rest_.emplace_back(key, std::forward<V>(value));
        }

        CoordMap finish() && {
            if (in_order_) return std::move(map_);
            std::vector<std::pair<Coord, size_t>> order(rest_.size());
            for (size_t k = 0; k < rest_.size(); ++k) order[k] = {rest_[k].first, k};
            std::sort(order.begin(), order.end());
            CoordMap out;
            for (size_t k = 0; k < order.size(); ++k) {
                if (k + 1 < order.size() && order[k + 1].first == order[k].first) continue;
                out.push_back(order[k].first, std::move(rest_[order[k].second].second));
            }
            return out;
        }

      private:
        void give_up_order() {
            in_order_ = false;
            rest_.reserve(map_.size() + 1);
            for (const auto& node : map_.nodes_) {
                for (const auto& leaf : node->leaves) {
                    for (size_t i = 0; i < leaf->size(); ++i)
                        rest_.emplace_back(leaf->key(i), std::move(leaf->value(i)));
                }
            }
            map_.clear();
        }

        CoordMap map_;
        std::vector<value_type> rest_;  // everything, once the order broke
        bool in_order_ = true;
    };

    // Storage remap keeps as it is: a whole node, or a leaf.
    struct Kept {
        std::shared_ptr<Node> node;
        std::shared_ptr<Leaf> leaf;
    };

    // Remap's result: the kept storage, in key order, with the moved
    // entries, which win on an equal key. Kept storage that no moved key
    // falls inside stays whole and shared, and moved leaves that no kept
    // key falls inside go whole; entries are stored one by one only where
    // the two interleave.
    static CoordMap merge(std::vector<Kept> kept, CoordMap moved) {
        CoordMap out;
        size_t n = 0;  // the next moved entry: node, leaf and index
        size_t l = 0;
        size_t i = 0;
        const auto done = [&] { return n == moved.nodes_.size(); };
        const auto leaf = [&]() -> std::shared_ptr<Leaf>& { return moved.nodes_[n]->leaves[l]; };
        const auto key = [&] { return leaf()->key(i); };
        const auto next_leaf = [&] {
            i = 0;
            if (++l == moved.nodes_[n]->leaves.size()) {
                l = 0;
                ++n;
            }
        };
        // Moves the moved entries below `bound` (all, without one) into out.
        const auto take_moved = [&](std::optional<Coord> bound) {
            while (!done() && (!bound || key() < *bound)) {
                std::shared_ptr<Leaf>& from = leaf();
                if (i == 0 && (!bound || from->back_key() < *bound)) {
                    out.push_back_leaf(std::move(from));
                    next_leaf();
                    continue;
                }
                out.push_back(key(), std::move(from->value(i)));
                if (++i == from->size()) next_leaf();
            }
        };
        const auto take_kept_leaf = [&](std::shared_ptr<Leaf> kept_leaf) {
            take_moved(kept_leaf->front_key());
            if (done() || kept_leaf->back_key() < key()) {
                out.push_back_leaf(std::move(kept_leaf));
                return;
            }
            for (size_t j = 0; j < kept_leaf->size(); ++j) {
                const Coord c = kept_leaf->key(j);
                take_moved(c);
                if (done() || key() != c) out.push_back(c, std::as_const(*kept_leaf).value(j));
            }
        };
        for (Kept& k : kept) {
            if (!k.node) {
                take_kept_leaf(std::move(k.leaf));
                continue;
            }
            take_moved(k.node->leaves.front()->front_key());
            if (done() || k.node->leaves.back()->back_key() < key()) {
                out.push_back_node(std::move(k.node));
                continue;
            }
            for (const auto& kept_leaf : k.node->leaves) take_kept_leaf(kept_leaf);
        }
        take_moved(std::nullopt);
        return out;
    }

    std::vector<std::shared_ptr<Node>> nodes_;
    std::vector<Coord> node_seps_;
    size_t size_ = 0;
};

}  // namespace sheet_model
