#include "app/grid/axis.hpp"

#include <algorithm>
#include <cmath>

namespace app::grid::detail {

AxisIndex::AxisIndex(uint32_t count, float default_size, std::vector<Special> specials)
    : count_(count), default_size_(default_size) {
    const double d = default_size;
    entries_.reserve(specials.size());
    for (const Special& s : specials) {
        entries_.push_back({s.index, s.size, total_delta_, s.index});
        total_delta_ += static_cast<double>(s.size) - d;
    }
    // Where a run of empty indices ends, filled in from the back.
    for (size_t j = entries_.size(); j-- > 0;) {
        Entry& e = entries_[j];
        if (e.size > 0) continue;
        const Entry* next = j + 1 < entries_.size() ? &entries_[j + 1] : nullptr;
        if (default_size_ > 0) {
            e.shown = next && next->index == e.index + 1 ? next->shown : e.index + 1;
        } else {
            e.shown = next ? next->shown : count_;
        }
    }
}

std::vector<AxisIndex::Entry>::const_iterator AxisIndex::at_or_after(uint32_t i) const {
    return std::lower_bound(entries_.begin(), entries_.end(), i,
                            [](const Entry& e, uint32_t v) { return e.index < v; });
}

double AxisIndex::before(size_t j) const {
    // Past the last entry: everything, resizes included.
    if (j >= entries_.size()) return total_delta_;
    double sum = entries_[j].before;
    if (!resized_.empty()) {
        for (size_t k = j; k > 0; k &= k - 1) sum += resized_[k - 1];
    }
    return sum;
}

double AxisIndex::added_before(uint32_t i) const {
    if (added_.empty()) return 0.0;
    const uint32_t block = std::min(i, count_) / kAddedBlock;
    double sum = 0.0;
    // The block sums exist once an added index changed size; until then
    // every added index has the default size and adds nothing.
    if (!added_blocks_.empty()) {
        for (size_t k = block; k > 0; k &= k - 1) sum += added_blocks_[k - 1];
    }
    const double d = default_size_;
    for (auto it = added_.lower_bound(block * kAddedBlock); it != added_.end() && it->first < i;
         ++it)
        sum += static_cast<double>(it->second) - d;
    return sum;
}

bool AxisIndex::resize(uint32_t i, float size) {
    if (!(size >= 0) || i >= count_) return false;
    const auto it = at_or_after(i);
    if (it == entries_.end() || it->index != i) {
        // Not listed: an index of the default size, or one added since.
        if (!(default_size_ > 0)) return !(size > 0);  // 0 stays 0
        if (!(size > 0)) return false;
        const auto at = added_.try_emplace(i, default_size_).first;
        const double delta = static_cast<double>(size) - static_cast<double>(at->second);
        at->second = size;
        if (delta == 0) return true;
        if (added_blocks_.empty()) added_blocks_.assign(count_ / kAddedBlock + 1, 0.0);
        // The change is its block's, which counts for the offsets of the
        // blocks after it.
        for (size_t k = i / kAddedBlock + 1; k <= added_blocks_.size(); k += k & (~k + 1))
            added_blocks_[k - 1] += delta;
        return true;
    }
    if ((it->size > 0) != (size > 0)) return false;
    const size_t j = static_cast<size_t>(it - entries_.begin());
    const double delta = static_cast<double>(size) - static_cast<double>(it->size);
    if (delta == 0) return true;
    if (resized_.empty()) resized_.assign(entries_.size(), 0.0);
    // Entry j's change counts for every entry after it.
    for (size_t k = j + 1; k <= entries_.size(); k += k & (~k + 1)) resized_[k - 1] += delta;
    entries_[j].size = size;
    total_delta_ += delta;
    return true;
}

bool operator==(const AxisIndex& a, const AxisIndex& b) {
    if (a.count_ != b.count_ || a.default_size_ != b.default_size_) return false;
    // Both lists, added indices merged in, leaving out those of the default
    // size that is not 0 (which are as if not listed); where an empty run
    // ends counts for empty indices only.
    const auto listed = [](const AxisIndex& x) {
        std::vector<AxisIndex::Entry> out;
        out.reserve(x.entries_.size() + x.added_.size());
        auto added = x.added_.begin();
        const auto keep = [&](const AxisIndex::Entry& e) {
            if (e.size == x.default_size_ && e.size > 0) return;
            out.push_back({e.index, e.size, 0.0, e.size > 0 ? 0 : e.shown});
        };
        for (const AxisIndex::Entry& e : x.entries_) {
            for (; added != x.added_.end() && added->first < e.index; ++added)
                keep({added->first, added->second, 0.0, added->first});
            keep(e);
        }
        for (; added != x.added_.end(); ++added) keep({added->first, added->second, 0.0, 0});
        return out;
    };
    const auto la = listed(a);
    const auto lb = listed(b);
    return std::ranges::equal(la, lb, [](const AxisIndex::Entry& x, const AxisIndex::Entry& y) {
        return x.index == y.index && x.size == y.size && x.shown == y.shown;
    });
}

float AxisIndex::size(uint32_t i) const {
    const auto it = at_or_after(i);
    if (it != entries_.end() && it->index == i) return it->size;
    if (!added_.empty()) {
        const auto added = added_.find(i);
        if (added != added_.end()) return added->second;
    }
    return default_size_;
}

double AxisIndex::offset(uint32_t i) const {
    const auto it = at_or_after(i);
    return static_cast<double>(i) * default_size_ +
           before(static_cast<size_t>(it - entries_.begin())) + added_before(i);
}

uint32_t AxisIndex::locate_by_offset(double pos) const {
    // The first index whose end, the offset of the next, lies beyond pos.
    uint32_t lo = 0;
    uint32_t hi = count_ - 1;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (offset(mid + 1) > pos) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

uint32_t AxisIndex::locate(double pos) const {
    if (count_ == 0) return 0;
    const uint32_t last = count_ - 1;
    if (std::isnan(pos)) return last;
    if (pos < 0) return 0;
    if (!added_.empty()) return locate_by_offset(pos);
    const double d = default_size_;
    // The offsets are cut into segments by the listed indices: between two of
    // them offset(m) = m * d + the deltas of the entries before. The answer is
    // m - 1 for the smallest m >= 1 whose offset exceeds pos; the segments'
    // largest offsets grow, so a binary search finds its segment.
    const size_t k = entries_.size();
    auto segment_end = [&](size_t j) {
        return j < k ? entries_[j].index * d + before(j)
                     : static_cast<double>(count_) * d + total_delta_;
    };
    if (segment_end(k) <= pos) return last;
    size_t lo_j = 0;
    size_t hi_j = k;
    while (lo_j < hi_j) {
        const size_t mid = (lo_j + hi_j) / 2;
        if (segment_end(mid) > pos) {
            hi_j = mid;
        } else {
            lo_j = mid + 1;
        }
    }
    const size_t j = lo_j;
    const double before = this->before(j);
    const uint64_t lo = j == 0 ? 1 : uint64_t{entries_[j - 1].index} + 1;
    const uint64_t hi = j < k ? entries_[j].index : count_;
    uint64_t m = lo;
    if (d > 0) {
        const double guess = std::floor((pos - before) / d) + 1;
        m = guess <= static_cast<double>(lo)   ? lo
            : guess >= static_cast<double>(hi) ? hi
                                               : static_cast<uint64_t>(guess);
        while (m > lo && static_cast<double>(m - 1) * d + before > pos) --m;
        while (m < hi && static_cast<double>(m) * d + before <= pos) ++m;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(m - 1, last));
}

uint32_t AxisIndex::next_shown(uint32_t i) const {
    if (i >= count_) return count_;
    const auto it = at_or_after(i);
    if (it != entries_.end() && it->index == i) return it->size > 0 ? i : it->shown;
    if (default_size_ > 0) return i;
    return it == entries_.end() ? count_ : it->shown;
}

}  // namespace app::grid::detail
