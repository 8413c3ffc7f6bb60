// What the grid keeps by row of the rows it fitted, and what every undo step
// keeps with its workbook: what the content of rows needs, in points, and
// the line counts of their wrapped cells.
//
// Both are values like a map, but copied in O(blocks): the entries are
// held in blocks of 1,024 rows, and a copy shares every block with the
// original until one of them writes to it, which then copies that block
// alone. An undo step taken after a long scroll thus costs a pointer per
// block of rows, and a page of rows fitted after it the blocks of that
// page, never the whole record again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sheet-model/coord.hpp"

namespace app::grid {

namespace detail {

// Entries by key in copy-on-write blocks of `kBlockRows` rows. A key is a
// row, or a cell (ordered by row first), so the entries of a row lie side
// by side in one block.
template <class Key, class Value>
class RowBlocks {
  public:
    using Entry = std::pair<Key, Value>;
    static constexpr uint32_t kBlockRows = 1024;

    // The value kept under the key; null when none.
    [[nodiscard]] const Value* find(Key key) const {
        const size_t b = row_of(key) / kBlockRows;
        if (b >= blocks_.size() || !blocks_[b]) return nullptr;
        const Block& block = *blocks_[b];
        const auto it = lower_bound(block, key);
        return it != block.end() && it->first == key ? &it->second : nullptr;
    }

    // Keeps `value` under the key; true when that changed anything.
    bool put(Key key, Value value) {
        const size_t b = row_of(key) / kBlockRows;
        if (b >= blocks_.size()) blocks_.resize(b + 1);
        std::shared_ptr<Block>& block = blocks_[b];
        if (!block) {
            block = std::make_shared<Block>(Block{{key, value}});
            ++size_;
            return true;
        }
        auto it = lower_bound(*block, key);
        const bool there = it != block->end() && it->first == key;
        if (there && it->second == value) return false;
        it = own(block, it);
        if (there) {
            it->second = value;
        } else {
            block->insert(it, {key, value});
            ++size_;
        }
        return true;
    }

    // Removes what is kept under the key; true when there was something.
    bool erase(Key key) {
        const size_t b = row_of(key) / kBlockRows;
        if (b >= blocks_.size() || !blocks_[b]) return false;
        std::shared_ptr<Block>& block = blocks_[b];
        auto it = lower_bound(*block, key);
        if (it == block->end() || it->first != key) return false;
        it = own(block, it);  // before `block->`: own may replace the block
        block->erase(it);
        --size_;
        trim(b);
        return true;
    }

    void clear() {
        blocks_.clear();
        size_ = 0;
    }

    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // The entries of one row, by key.
    [[nodiscard]] std::span<const Entry> row(uint32_t r) const {
        const size_t b = r / kBlockRows;
        if (b >= blocks_.size() || !blocks_[b]) return {};
        const Block& block = *blocks_[b];
        const auto first = std::ranges::lower_bound(block, r, {}, [](const Entry& e) {
            return row_of(e.first);
        });
        const auto last = std::ranges::upper_bound(first, block.end(), r, {}, [](const Entry& e) {
            return row_of(e.first);
        });
        return {first, last};
    }

    // Every entry of rows `first` .. `last`, by key.
    [[nodiscard]] std::vector<Entry> rows(uint32_t first, uint32_t last) const {
        std::vector<Entry> out;
        for (size_t b = first / kBlockRows; b < blocks_.size() && b <= last / kBlockRows; ++b) {
            if (!blocks_[b]) continue;
            for (const Entry& e : *blocks_[b]) {
                if (row_of(e.first) >= first && row_of(e.first) <= last) out.push_back(e);
            }
        }
        return out;
    }

    // Every entry, by key.
    [[nodiscard]] std::vector<Entry> entries() const {
        std::vector<Entry> out;
        out.reserve(size_);
        for (const auto& block : blocks_) {
            if (block) out.insert(out.end(), block->begin(), block->end());
        }
        return out;
    }

    // Replaces the entries of rows `first` .. `last` by `entries` (each of
    // a row among those, in any order, each key once): the blocks those
    // rows fall in are built again, the others stay shared.
    void replace_rows(uint32_t first, uint32_t last, std::vector<Entry> entries) {
        if (first > last) return;
        std::ranges::sort(entries, {}, &Entry::first);
        const size_t b0 = first / kBlockRows;
        const size_t b1 = last / kBlockRows;
        if (blocks_.size() <= b1) blocks_.resize(b1 + 1);
        auto next = entries.begin();
        for (size_t b = b0; b <= b1; ++b) {
            Block block;
            const auto outside = [&](const Entry& e) {
                return row_of(e.first) < first || row_of(e.first) > last;
            };
            auto old_it = blocks_[b] ? blocks_[b]->begin() : typename Block::iterator{};
            const auto old_end = blocks_[b] ? blocks_[b]->end() : typename Block::iterator{};
            if (blocks_[b]) size_ -= blocks_[b]->size();
            // The kept entries before, among and after the new ones, by key.
            const auto block_end = [&](const Entry& e) { return row_of(e.first) / kBlockRows > b; };
            while (old_it != old_end || (next != entries.end() && !block_end(*next))) {
                const bool take_old =
                    old_it != old_end &&
                    (next == entries.end() || block_end(*next) || old_it->first < next->first);
                if (take_old) {
                    if (outside(*old_it)) block.push_back(*old_it);
                    ++old_it;
                } else {
                    block.push_back(*next++);
                }
            }
            size_ += block.size();
            blocks_[b] = block.empty() ? nullptr : std::make_shared<Block>(std::move(block));
        }
        trim(b1);
    }

    // How many blocks of rows this and `other` hold in common, unshared.
    [[nodiscard]] size_t blocks_shared_with(const RowBlocks& other) const {
        size_t shared = 0;
        for (size_t b = 0; b < std::min(blocks_.size(), other.blocks_.size()); ++b) {
            if (blocks_[b] && blocks_[b] == other.blocks_[b]) ++shared;
        }
        return shared;
    }

    friend bool operator==(const RowBlocks& a, const RowBlocks& b) {
        if (a.size_ != b.size_ || a.blocks_.size() != b.blocks_.size()) return false;
        for (size_t k = 0; k < a.blocks_.size(); ++k) {
            const auto& x = a.blocks_[k];
            const auto& y = b.blocks_[k];
            if (x == y) continue;
            if (!x || !y || *x != *y) return false;
        }
        return true;
    }

  private:
    // The entries of one block, by key; never empty.
    using Block = std::vector<Entry>;

    static uint32_t row_of(uint32_t row) { return row; }
    static uint32_t row_of(sheet_model::coord::Coord cell) { return cell.row; }
    template <class B>
    static auto lower_bound(B& block, Key key) {
        return std::ranges::lower_bound(block, key, {}, &Entry::first);
    }
    // The block made this copy's own before it is written (copied when
    // another copy holds it too), and `it` moved into it.
    static typename Block::iterator own(std::shared_ptr<Block>& block,
                                        typename Block::iterator it) {
        if (block.use_count() == 1) return it;
        const auto at = it - block->begin();
        block = std::make_shared<Block>(*block);
        return block->begin() + at;
    }
    // Drops block `b` when it is empty, and empty blocks at the end.
    void trim(size_t b) {
        if (b < blocks_.size() && blocks_[b] && blocks_[b]->empty()) blocks_[b].reset();
        while (!blocks_.empty() && !blocks_.back()) blocks_.pop_back();
    }

    // By row / kBlockRows, up to the last block holding an entry; null for
    // a block without entries. A block held by more than one copy is not
    // written.
    std::vector<std::shared_ptr<Block>> blocks_;
    size_t size_ = 0;
};

}  // namespace detail

// What the content of rows needs, in points, by row.
class RowNeeds {
  public:
    // The need of the row; 0 when none is kept.
    [[nodiscard]] float at(uint32_t row) const {
        const float* need = blocks_.find(row);
        return need ? *need : 0.0f;
    }
    // Keeps what the row needs; 0 or less (or not a number) removes it.
    // True when that changed anything.
    bool set(uint32_t row, float points) {
        return points > 0 ? blocks_.put(row, points) : blocks_.erase(row);
    }
    void clear() { blocks_.clear(); }

    [[nodiscard]] size_t size() const { return blocks_.size(); }
    [[nodiscard]] bool empty() const { return blocks_.empty(); }
    // Every row with its need, by row.
    [[nodiscard]] std::vector<std::pair<uint32_t, float>> entries() const {
        return blocks_.entries();
    }
    // How many blocks of rows this and `other` hold in common, unshared.
    [[nodiscard]] size_t blocks_shared_with(const RowNeeds& other) const {
        return blocks_.blocks_shared_with(other.blocks_);
    }

    friend bool operator==(const RowNeeds&, const RowNeeds&) = default;

  private:
    detail::RowBlocks<uint32_t, float> blocks_;
};

// The line counts wrapped cells were laid out in, by cell: 2 or more; a
// cell of one line (or not counted) keeps nothing.
class LineCounts {
  public:
    using Cell = sheet_model::coord::Coord;
    using Entry = std::pair<Cell, uint32_t>;

    // The cell's count; 1 when none is kept.
    [[nodiscard]] uint32_t at(Cell cell) const {
        const uint32_t* lines = blocks_.find(cell);
        return lines ? *lines : 1;
    }
    [[nodiscard]] bool contains(Cell cell) const { return blocks_.find(cell) != nullptr; }
    // Keeps the cell's count; 1 or less removes it. True when that changed
    // anything.
    bool set(Cell cell, uint32_t lines) {
        return lines > 1 ? blocks_.put(cell, lines) : blocks_.erase(cell);
    }
    void clear() { blocks_.clear(); }

    [[nodiscard]] size_t size() const { return blocks_.size(); }
    [[nodiscard]] bool empty() const { return blocks_.empty(); }
    // The counts of one row's cells, by column.
    [[nodiscard]] std::span<const Entry> row(uint32_t r) const { return blocks_.row(r); }
    // The counts of rows `first` .. `last`, by cell.
    [[nodiscard]] std::vector<Entry> rows(uint32_t first, uint32_t last) const {
        return blocks_.rows(first, last);
    }
    // Every count, by cell.
    [[nodiscard]] std::vector<Entry> entries() const { return blocks_.entries(); }
    // Replaces the counts of rows `first` .. `last` by `counts` (cells of
    // those rows, each once, in any order, each above 1).
    void replace_rows(uint32_t first, uint32_t last, std::vector<Entry> counts) {
        blocks_.replace_rows(first, last, std::move(counts));
    }
    // How many blocks of rows this and `other` hold in common, unshared.
    [[nodiscard]] size_t blocks_shared_with(const LineCounts& other) const {
        return blocks_.blocks_shared_with(other.blocks_);
    }

    friend bool operator==(const LineCounts&, const LineCounts&) = default;

  private:
    detail::RowBlocks<Cell, uint32_t> blocks_;
};

}  // namespace app::grid
