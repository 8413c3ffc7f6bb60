#include "app/grid/row_needs.hpp"

#include <algorithm>

namespace app::grid {

namespace {

template <class Block>
auto find_row(Block& block, uint32_t row) {
    return std::ranges::lower_bound(block, row, {}, &std::pair<uint32_t, float>::first);
}

}  // namespace

float RowNeeds::at(uint32_t row) const {
    const size_t b = row / kBlockRows;
    if (b >= blocks_.size() || !blocks_[b]) return 0.0f;
    const Block& block = *blocks_[b];
    const auto it = find_row(block, row);
    return it != block.end() && it->first == row ? it->second : 0.0f;
}

bool RowNeeds::set(uint32_t row, float points) {
    const size_t b = row / kBlockRows;
    const bool keep = points > 0;
    if (b >= blocks_.size()) {
        if (!keep) return false;
        blocks_.resize(b + 1);
    }
    std::shared_ptr<Block>& block = blocks_[b];
    if (!block) {
        if (!keep) return false;
        block = std::make_shared<Block>(Block{{row, points}});
        ++size_;
        return true;
    }
    auto it = find_row(*block, row);
    const bool there = it != block->end() && it->first == row;
    if (keep ? there && it->second == points : !there) return false;
    // A block another copy holds is copied before it is written.
    if (block.use_count() > 1) {
        const auto at = it - block->begin();
        block = std::make_shared<Block>(*block);
        it = block->begin() + at;
    }
    if (keep && there) {
        it->second = points;
    } else if (keep) {
        block->insert(it, {row, points});
        ++size_;
    } else {
        block->erase(it);
        --size_;
        if (block->empty()) block.reset();
        while (!blocks_.empty() && !blocks_.back()) blocks_.pop_back();
    }
    return true;
}

void RowNeeds::clear() {
    blocks_.clear();
    size_ = 0;
}

std::vector<std::pair<uint32_t, float>> RowNeeds::entries() const {
    std::vector<std::pair<uint32_t, float>> out;
    out.reserve(size_);
    for (const auto& block : blocks_) {
        if (block) out.insert(out.end(), block->begin(), block->end());
    }
    return out;
}

size_t RowNeeds::blocks_shared_with(const RowNeeds& other) const {
    size_t shared = 0;
    for (size_t b = 0; b < std::min(blocks_.size(), other.blocks_.size()); ++b) {
        if (blocks_[b] && blocks_[b] == other.blocks_[b]) ++shared;
    }
    return shared;
}

bool operator==(const RowNeeds& a, const RowNeeds& b) {
    if (a.size_ != b.size_ || a.blocks_.size() != b.blocks_.size()) return false;
    for (size_t k = 0; k < a.blocks_.size(); ++k) {
        const auto& x = a.blocks_[k];
        const auto& y = b.blocks_[k];
        if (x == y) continue;
        if (!x || !y || *x != *y) return false;
    }
    return true;
}

}  // namespace app::grid
