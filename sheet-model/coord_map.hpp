// An ordered map keyed by coordinate (row, then column), for a sheet's cells
// and notes. Entries live in blocks of consecutive rows held by shared
// pointers: copying a map copies only the block list, and a write copies the
// one block it touches. Undo keeps up to 100 whole-workbook copies, so this
// is what makes a snapshot cheap. Iteration is in coordinate order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"

namespace sheet_model {

template <class T>
class CoordMap {
  public:
    using Coord = coord::Coord;
    using value_type = std::pair<Coord, T>;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CoordMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return (*map_->blocks_[block_]).entries[index_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++index_ == map_->blocks_[block_]->entries.size()) {
                ++block_;
                index_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            auto copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.block_ == b.block_ && a.index_ == b.index_;
        }

      private:
        friend class CoordMap;
        const_iterator(const CoordMap* map, size_t block, size_t index)
            : map_(map), block_(block), index_(index) {}
        const CoordMap* map_ = nullptr;
        size_t block_ = 0;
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
        blocks_.clear();
        size_ = 0;
    }

    [[nodiscard]] const_iterator begin() const { return {this, 0, 0}; }
    // The last entry in coordinate order, or null.
    [[nodiscard]] const value_type* back() const {
        return blocks_.empty() ? nullptr : &blocks_.back()->entries.back();
    }
    [[nodiscard]] const_iterator end() const { return {this, blocks_.size(), 0}; }

    // The entry at `c`, or null.
    [[nodiscard]] const T* find(Coord c) const {
        const size_t b = block_index(c.row);
        if (b == blocks_.size() || blocks_[b]->id != block_id(c.row)) return nullptr;
        const auto& entries = blocks_[b]->entries;
        auto it = entry_lower_bound(entries, c);
        return it != entries.end() && it->first == c ? &it->second : nullptr;
    }
    [[nodiscard]] bool contains(Coord c) const { return find(c) != nullptr; }

    // A writable entry at `c` (its block is unshared first), or null.
    [[nodiscard]] T* find_mut(Coord c) {
        const size_t b = block_index(c.row);
        if (b == blocks_.size() || blocks_[b]->id != block_id(c.row)) return nullptr;
        auto& entries = own(b).entries;
        auto it = entry_lower_bound(entries, c);
        return it != entries.end() && it->first == c ? &it->second : nullptr;
    }

    // A writable entry at `c` for which pred(entry) holds, or null. The
    // block is unshared only when the entry is there and passes, so a
    // write that turns out to change nothing keeps the storage shared with
    // copies; one search either way.
    template <class P>
    [[nodiscard]] T* find_mut_if(Coord c, P&& pred) {
        const size_t b = block_index(c.row);
        if (b == blocks_.size() || blocks_[b]->id != block_id(c.row)) return nullptr;
        const auto& shared_entries = blocks_[b]->entries;
        auto it = entry_lower_bound(shared_entries, c);
        if (it == shared_entries.end() || it->first != c || !pred(std::as_const(it->second)))
            return nullptr;
        const auto i = it - shared_entries.begin();
        return &own(b).entries[static_cast<size_t>(i)].second;
    }

    // Inserts or replaces the entry at `c`. Appending in coordinate order
    // (as readers do) is amortised constant time.
    void set(Coord c, T value) {
        const uint32_t id = block_id(c.row);
        size_t b = block_index(c.row);
        if (b == blocks_.size() || blocks_[b]->id != id) {
            auto block = std::make_shared<Block>();
            block->id = id;
            // Neighbouring row blocks tend to hold alike numbers of cells:
            // sizing a new one like its predecessor avoids growth slack.
            if (b > 0) block->entries.reserve(blocks_[b - 1]->entries.size());
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b), std::move(block));
        }
        auto& entries = own(b).entries;
        if (entries.empty() || entries.back().first < c) {
            entries.emplace_back(c, std::move(value));
            ++size_;
            return;
        }
        auto it = entry_lower_bound(entries, c);
        if (it != entries.end() && it->first == c) {
            it->second = std::move(value);
        } else {
            entries.emplace(it, c, std::move(value));
            ++size_;
        }
    }

    // Removes the entry at `c`; false when there was none.
    bool erase(Coord c) {
        const size_t b = block_index(c.row);
        if (b == blocks_.size() || blocks_[b]->id != block_id(c.row)) return false;
        {
            const auto& shared_entries = blocks_[b]->entries;
            auto it = entry_lower_bound(shared_entries, c);
            if (it == shared_entries.end() || it->first != c) return false;
        }
        auto& entries = own(b).entries;
        entries.erase(entry_lower_bound(entries, c));
        --size_;
        if (entries.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
        return true;
    }

    // The first entry at or after `c`.
    [[nodiscard]] const_iterator lower_bound(Coord c) const {
        size_t b = block_index(c.row);
        if (b == blocks_.size()) return end();
        if (blocks_[b]->id != block_id(c.row)) return {this, b, 0};
        const auto& entries = blocks_[b]->entries;
        const size_t i = static_cast<size_t>(entry_lower_bound(entries, c) - entries.begin());
        if (i == entries.size()) return {this, b + 1, 0};
        return {this, b, i};
    }

    // The entries whose row lies in [first_row, last_row].
    [[nodiscard]] Range rows(uint32_t first_row, uint32_t last_row) const {
        if (first_row > last_row) return {end(), end()};
        const auto first = lower_bound(Coord{first_row, 0});
        const auto last = last_row == UINT32_MAX ? end() : lower_bound(Coord{last_row + 1, 0});
        return {first, last};
    }

    // The largest column of any entry; nothing when the map is empty. Reads
    // about two entries a row rather than all of them: rows tend to hold
    // alike numbers of entries, so a row's last entry is first looked for
    // where the previous row's length puts it.
    [[nodiscard]] std::optional<uint32_t> max_col() const {
        if (empty()) return std::nullopt;
        uint32_t best = 0;
        size_t guess = 1;
        for (const auto& block : blocks_) {
            const auto& entries = block->entries;
            size_t i = 0;
            while (i < entries.size()) {
                const uint32_t row = entries[i].first.row;
                size_t end = std::min(i + guess, entries.size());
                const bool row_ends_there =
                    entries[end - 1].first.row == row &&
                    (end == entries.size() || entries[end].first.row != row);
                if (!row_ends_there) {
                    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(i);
                    end = static_cast<size_t>(std::partition_point(first, entries.end(),
                                                                   [row](const value_type& e) {
                                                                       return e.first.row == row;
                                                                   }) -
                                              entries.begin());
                }
                best = std::max(best, entries[end - 1].first.col);
                guess = end - i;
                i = end;
            }
        }
        return best;
    }

    // Calls fn(coord, value) for each entry inside the inclusive rectangle,
    // in order. Costs what the stored entries of its rows cost.
    template <class F>
    void for_each_in(Coord start, Coord end_corner, F&& fn) const {
        for (const auto& [c, v] : rows(start.row, end_corner.row)) {
            if (c.col >= start.col && c.col <= end_corner.col) fn(c, v);
        }
    }

    // Replaces every entry of rows first_row..last_row by what `fill` emits:
    // it is called once with an emitter, emit(coord, value), which it must
    // call in coordinate order and only for coordinates of those rows. The
    // rows' blocks are rebuilt in one pass, so rewriting many rows at once
    // (a sort) costs what their entries cost; blocks of other rows stay
    // shared with copies of the map.
    template <class F>
    void replace_rows(uint32_t first_row, uint32_t last_row, F&& fill) {
        if (first_row > last_row) return;
        const size_t b_first = block_index(first_row);
        size_t b_end = b_first;
        while (b_end < blocks_.size() && blocks_[b_end]->id <= block_id(last_row)) ++b_end;
        std::vector<std::shared_ptr<Block>> out;
        size_t removed = 0;
        auto emit = [&](Coord c, T value) {
            if (out.empty() || out.back()->id != block_id(c.row)) {
                out.push_back(std::make_shared<Block>());
                out.back()->id = block_id(c.row);
                // Sized like the block before it, as rows tend to be alike.
                if (out.size() > 1)
                    out.back()->entries.reserve(out[out.size() - 2]->entries.size());
            }
            out.back()->entries.emplace_back(c, std::move(value));
        };
        // Entries of the first and last block outside the rows are kept.
        for (size_t b = b_first; b < b_end; ++b) {
            for (const auto& [c, v] : blocks_[b]->entries) {
                if (c.row < first_row) emit(c, v);
            }
        }
        fill(emit);
        for (size_t b = b_first; b < b_end; ++b) {
            removed += blocks_[b]->entries.size();
            for (const auto& [c, v] : blocks_[b]->entries) {
                if (c.row > last_row) emit(c, v);
            }
        }
        size_t added = 0;
        for (const auto& block : out) added += block->entries.size();
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b_first),
                      blocks_.begin() + static_cast<std::ptrdiff_t>(b_end));
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b_first), out.begin(),
                       out.end());
        size_ = size_ - removed + added;
    }

    // The same walk over the entries inside the inclusive rectangle, in
    // order: write(key, value&) on an unshared block when wants(key, value)
    // holds. Costs what the stored entries of its rows cost.
    template <class Wants, class Write>
    void update_in(Coord start, Coord end_corner, Wants&& wants, Write&& write) {
        for (size_t b = block_index(start.row);
             b < blocks_.size() && blocks_[b]->id <= block_id(end_corner.row); ++b) {
            const auto& entries = blocks_[b]->entries;
            for (size_t i = 0; i < entries.size(); ++i) {
                const Coord c = entries[i].first;
                if (c.row < start.row || c.row > end_corner.row || c.col < start.col ||
                    c.col > end_corner.col) {
                    continue;
                }
                if (wants(c, std::as_const(entries[i].second))) write(c, own(b).entries[i].second);
            }
        }
    }

    // One walk over the entries at `keys`, which must ascend without
    // repeats: absent(key) for a key without an entry; for one with an entry,
    // write(key, value&) on an unshared block when wants(key, value) holds,
    // so blocks without a wanted write stay shared. Costs a step per key and
    // per entry passed rather than a search per key. The callbacks must not
    // add or remove entries.
    template <class Absent, class Wants, class Write>
    void update_sorted(std::span<const Coord> keys, Absent&& absent, Wants&& wants, Write&& write) {
        size_t b = 0;
        size_t i = 0;
        for (const Coord k : keys) {
            const uint32_t id = block_id(k.row);
            while (b < blocks_.size() && blocks_[b]->id < id) {
                ++b;
                i = 0;
            }
            if (b == blocks_.size() || blocks_[b]->id != id) {
                absent(k);
                continue;
            }
            const auto& entries = blocks_[b]->entries;
            while (i < entries.size() && entries[i].first < k) ++i;
            if (i == entries.size() || entries[i].first != k) {
                absent(k);
                continue;
            }
            if (wants(k, std::as_const(entries[i].second))) write(k, own(b).entries[i].second);
        }
    }

    // Calls fn(coord, value&) on every entry, unsharing every block.
    template <class F>
    void update_all(F&& fn) {
        for (size_t b = 0; b < blocks_.size(); ++b) {
            for (auto& [c, v] : own(b).entries) fn(static_cast<const Coord&>(c), v);
        }
    }

    // Keeps the entries for which pred(coord, value) holds; pred must give
    // the same answer when asked twice. Blocks that keep every entry stay
    // shared with copies of the map.
    template <class F>
    void retain(F&& pred) {
        size_t kept = 0;
        for (size_t b = 0; b < blocks_.size(); ++b) {
            const auto& entries = blocks_[b]->entries;
            const bool all = std::all_of(entries.begin(), entries.end(), [&](const value_type& e) {
                return pred(e.first, e.second);
            });
            if (!all) {
                auto& owned = own(b).entries;
                const size_t before = owned.size();
                std::erase_if(owned, [&](const value_type& e) { return !pred(e.first, e.second); });
                size_ -= before - owned.size();
            }
            if (blocks_[b]->entries.empty()) continue;
            if (kept != b) blocks_[kept] = std::move(blocks_[b]);
            ++kept;
        }
        blocks_.resize(kept);
    }

    // Gives entries new keys: fn(coord) returns the new key, or nothing to
    // drop the entry, and must give the same answer when asked twice. Blocks
    // whose entries all keep their keys stay shared with copies of the map,
    // so an edit below some row leaves the storage above it shared with undo
    // snapshots. Moved entries are placed in old-key order, after the
    // unmoved ones: where two land on one key the one placed last wins. The
    // sheet's edits move entries onto unmoved ones only towards lower keys,
    // so that is always the entry with the larger old key.
    template <class F>
    void remap(F&& fn) {
        std::vector<std::shared_ptr<Block>> unmoved;
        // The moved entries are placed in old-key order; entries of a block
        // no copy shares are moved rather than copied.
        Builder moved;
        for (auto& block : blocks_) {
            const auto& entries = block->entries;
            const bool still =
                std::all_of(entries.begin(), entries.end(), [&](const value_type& e) {
                    const std::optional<Coord> to = fn(e.first);
                    return to && *to == e.first;
                });
            if (still) {
                unmoved.push_back(std::move(block));
                continue;
            }
            const bool mine = block.use_count() == 1;
            for (auto& [c, v] : block->entries) {
                if (const std::optional<Coord> to = fn(c)) {
                    if (mine) {
                        moved.add(*to, std::move(v));
                    } else {
                        moved.add(*to, v);
                    }
                }
            }
        }
        std::vector<std::shared_ptr<Block>> moved_blocks = std::move(moved).finish();
        // Merge the two block lists, both ordered by block id.
        std::vector<std::shared_ptr<Block>> out;
        out.reserve(unmoved.size() + moved_blocks.size());
        size_t size = 0;
        auto u = unmoved.begin();
        auto m = moved_blocks.begin();
        while (u != unmoved.end() || m != moved_blocks.end()) {
            std::shared_ptr<Block> next;
            if (m == moved_blocks.end() || (u != unmoved.end() && (*u)->id < (*m)->id)) {
                next = std::move(*u++);
            } else if (u == unmoved.end() || (*m)->id < (*u)->id) {
                next = std::move(*m++);
            } else {
                next = merged(**u++, **m++);
            }
            size += next->entries.size();
            out.push_back(std::move(next));
        }
        blocks_ = std::move(out);
        size_ = size;
    }

    // How many storage blocks two maps share: copies share all of theirs
    // until written.
    [[nodiscard]] size_t shared_blocks(const CoordMap& other) const {
        size_t n = 0;
        size_t j = 0;
        for (const auto& block : blocks_) {
            while (j < other.blocks_.size() && other.blocks_[j]->id < block->id) ++j;
            if (j < other.blocks_.size() && other.blocks_[j] == block) ++n;
        }
        return n;
    }

    friend bool operator==(const CoordMap& a, const CoordMap& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    // 16 rows a block: a write copies at most 16 rows, a snapshot copies one
    // pointer per 16 rows.
    static constexpr uint32_t kShift = 4;
    struct Block {
        uint32_t id = 0;
        std::vector<value_type> entries;
    };

    static uint32_t block_id(uint32_t row) { return row >> kShift; }

    // Index of the first block whose id is not below the row's. Rows at or
    // past the last block are answered without a search: readers fill a
    // sheet in order, so nearly every write of a read lands there.
    size_t block_index(uint32_t row) const {
        const uint32_t id = block_id(row);
        if (!blocks_.empty()) {
            const uint32_t last = blocks_.back()->id;
            if (last < id) return blocks_.size();
            if (last == id) return blocks_.size() - 1;
        }
        auto it =
            std::lower_bound(blocks_.begin(), blocks_.end(), id,
                             [](const std::shared_ptr<Block>& b, uint32_t v) { return b->id < v; });
        return static_cast<size_t>(it - blocks_.begin());
    }

    template <class V>
    static auto entry_lower_bound(V& entries, Coord c) {
        return std::lower_bound(entries.begin(), entries.end(), c,
                                [](const value_type& e, const Coord& k) { return e.first < k; });
    }

    // One block from an unmoved and a moved block of the same rows; on an
    // equal key the moved entry wins.
    static std::shared_ptr<Block> merged(const Block& unmoved, const Block& moved) {
        auto block = std::make_shared<Block>();
        block->id = unmoved.id;
        auto& out = block->entries;
        out.reserve(unmoved.entries.size() + moved.entries.size());
        auto u = unmoved.entries.begin();
        auto m = moved.entries.begin();
        while (u != unmoved.entries.end() || m != moved.entries.end()) {
            if (m == moved.entries.end() || (u != unmoved.entries.end() && u->first < m->first)) {
                out.push_back(*u++);
            } else {
                if (u != unmoved.entries.end() && u->first == m->first) ++u;
                out.push_back(*m++);
            }
        }
        return block;
    }

    // Builds blocks from entries given in old-key order, for remap. When they
    // arrive in key order, as every shift gives them, each block is built
    // from a group of entries gathered first, so it is allocated once at its
    // size: one allocation a block keeps the allocator from dominating an
    // edit that moves a million cells. Otherwise they are sorted by key;
    // of entries landing on one key the last placed wins.
    class Builder {
      public:
        template <class V>
        void add(Coord key, V&& value) {
            if (unordered_) {
                rest_.emplace_back(key, std::forward<V>(value));
                return;
            }
            if (!group_.empty()) {
                if (key == group_.back().first) {
                    group_.back().second = std::forward<V>(value);
                    return;
                }
                if (key < group_.back().first) {
                    give_up_order();
                    rest_.emplace_back(key, std::forward<V>(value));
                    return;
                }
                if (block_id(key.row) != block_id(group_.back().first.row)) flush();
            }
            group_.emplace_back(key, std::forward<V>(value));
        }

        std::vector<std::shared_ptr<Block>> finish() && {
            if (!unordered_) {
                flush();
                return std::move(blocks_);
            }
            // By key, then by placing order, so the last placed comes last.
            std::vector<size_t> order(rest_.size());
            for (size_t k = 0; k < order.size(); ++k) order[k] = k;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return rest_[a].first < rest_[b].first ||
                       (rest_[a].first == rest_[b].first && a < b);
            });
            for (size_t k = 0; k < order.size(); ++k) {
                value_type& e = rest_[order[k]];
                if (k + 1 < order.size() && rest_[order[k + 1]].first == e.first) continue;
                if (!group_.empty() && block_id(e.first.row) != block_id(group_.back().first.row)) {
                    flush();
                }
                group_.push_back(std::move(e));
            }
            flush();
            return std::move(blocks_);
        }

      private:
        void flush() {
            if (group_.empty()) return;
            auto block = std::make_shared<Block>();
            block->id = block_id(group_.front().first.row);
            block->entries.reserve(group_.size());
            std::move(group_.begin(), group_.end(), std::back_inserter(block->entries));
            group_.clear();
            blocks_.push_back(std::move(block));
        }
        void give_up_order() {
            unordered_ = true;
            for (auto& block : blocks_) {
                std::move(block->entries.begin(), block->entries.end(), std::back_inserter(rest_));
            }
            std::move(group_.begin(), group_.end(), std::back_inserter(rest_));
            blocks_.clear();
            group_.clear();
        }

        std::vector<std::shared_ptr<Block>> blocks_;
        std::vector<value_type> group_;  // the block being gathered
        std::vector<value_type> rest_;   // everything, once the order broke
        bool unordered_ = false;
    };

    Block& own(size_t b) {
        if (blocks_[b].use_count() != 1) blocks_[b] = std::make_shared<Block>(*blocks_[b]);
        return *blocks_[b];
    }

    std::vector<std::shared_ptr<Block>> blocks_;
    size_t size_ = 0;
};

}  // namespace sheet_model
