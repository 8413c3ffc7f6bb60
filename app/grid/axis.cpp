#include "app/grid/axis.hpp"

#include <algorithm>
#include <cmath>

namespace app::grid::detail {

AxisIndex::AxisIndex(uint32_t count, float default_size, std::vector<Run> runs)
    : count_(count), default_size_(default_size) {
    const double d = default_size;
    entries_.reserve(runs.size());
    for (const Run& r : runs) {
        if (!entries_.empty() && uint64_t{entries_.back().last} + 1 == r.first &&
            entries_.back().size == r.size) {
            entries_.back().last = r.last;
        } else {
            entries_.push_back({0.0, r.first, r.last, r.size, r.first});
        }
    }
    for (Entry& e : entries_) {
        e.before = total_delta_;
        total_delta_ +=
            (static_cast<double>(e.size) - d) * (static_cast<double>(e.last - e.first) + 1);
    }
    // Where a run of empty indices ends, filled in from the back.
    for (size_t j = entries_.size(); j-- > 0;) {
        Entry& e = entries_[j];
        if (e.size > 0) continue;
        const Entry* next = j + 1 < entries_.size() ? &entries_[j + 1] : nullptr;
        if (default_size_ > 0) {
            e.shown = next && next->first == uint64_t{e.last} + 1 ? next->shown : e.last + 1;
        } else {
            e.shown = next ? next->shown : count_;
        }
    }
}

size_t AxisIndex::entry_from(uint32_t i) const {
    const auto it = std::partition_point(entries_.begin(), entries_.end(),
                                         [&](const Entry& e) { return e.last < i; });
    return static_cast<size_t>(it - entries_.begin());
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

double AxisIndex::built_offset(uint32_t i, size_t j) const {
    double offset = static_cast<double>(i) * default_size_ + before(j);
    // Inside a run, its indices before i count at the run's size.
    if (j < entries_.size() && entries_[j].first < i) {
        const Entry& e = entries_[j];
        offset += static_cast<double>(i - e.first) * (static_cast<double>(e.size) - default_size_);
    }
    return offset;
}

double AxisIndex::added_before(uint32_t i) const {
    if (added_.empty()) return 0.0;
    const uint32_t block = std::min(i, count_) / kAddedBlock;
    double sum = 0.0;
    // The block sums exist once an added index changed size; until then
    // every added index has the size it had and adds nothing.
    if (!added_blocks_.empty()) {
        for (size_t k = block; k > 0; k &= k - 1) sum += added_blocks_[k - 1];
    }
    for (auto it = added_.lower_bound(block * kAddedBlock); it != added_.end() && it->first < i;
         ++it)
        sum += static_cast<double>(it->second.size) - static_cast<double>(it->second.base);
    return sum;
}

bool AxisIndex::resize(uint32_t i, float size) {
    if (!(size >= 0) || i >= count_) return false;
    const size_t j = entry_from(i);
    const bool inside = j < entries_.size() && entries_[j].first <= i;
    if (inside && entries_[j].first == entries_[j].last) {
        Entry& e = entries_[j];
        if ((e.size > 0) != (size > 0)) return false;
        const double delta = static_cast<double>(size) - static_cast<double>(e.size);
        if (delta == 0) return true;
        if (resized_.empty()) resized_.assign(entries_.size(), 0.0);
        // Entry j's change counts for every entry after it.
        for (size_t k = j + 1; k <= entries_.size(); k += k & (~k + 1)) resized_[k - 1] += delta;
        e.size = size;
        total_delta_ += delta;
        return true;
    }
    // An index of the default size, of a longer run, or one added since.
    const float base = inside ? entries_[j].size : default_size_;
    if (!(base > 0)) return !(size > 0);  // 0 stays 0
    if (!(size > 0)) return false;
    const auto at = added_.try_emplace(i, Added{base, base}).first;
    const double delta = static_cast<double>(size) - static_cast<double>(at->second.size);
    at->second.size = size;
    if (delta == 0) return true;
    if (added_blocks_.empty()) added_blocks_.assign(count_ / kAddedBlock + 1, 0.0);
    // The change is its block's, which counts for the offsets of the
    // blocks after it.
    for (size_t k = i / kAddedBlock + 1; k <= added_blocks_.size(); k += k & (~k + 1))
        added_blocks_[k - 1] += delta;
    return true;
}

bool operator==(const AxisIndex& a, const AxisIndex& b) {
    if (a.count_ != b.count_ || a.default_size_ != b.default_size_) return false;
    // Both lists as runs of one size, added indices cut in, leaving out
    // those of the default size that is not 0 (which are as if not
    // listed); where an empty run ends counts for empty indices only.
    const auto listed = [](const AxisIndex& x) {
        std::vector<AxisIndex::Run> out;
        out.reserve(x.entries_.size() + 2 * x.added_.size());
        const auto put = [&](uint32_t first, uint32_t last, float size) {
            if (size == x.default_size_ && size > 0) return;
            if (!out.empty() && uint64_t{out.back().last} + 1 == first && out.back().size == size) {
                out.back().last = last;
            } else {
                out.push_back({first, last, size});
            }
        };
        auto added = x.added_.begin();
        for (const AxisIndex::Entry& e : x.entries_) {
            for (; added != x.added_.end() && added->first < e.first; ++added)
                put(added->first, added->first, added->second.size);
            uint64_t from = e.first;
            for (; added != x.added_.end() && added->first <= e.last; ++added) {
                if (added->first > from) put(static_cast<uint32_t>(from), added->first - 1, e.size);
                put(added->first, added->first, added->second.size);
                from = uint64_t{added->first} + 1;
            }
            if (from <= e.last) put(static_cast<uint32_t>(from), e.last, e.size);
        }
        for (; added != x.added_.end(); ++added)
            put(added->first, added->first, added->second.size);
        return out;
    };
    const auto la = listed(a);
    const auto lb = listed(b);
    return std::ranges::equal(la, lb, [&](const AxisIndex::Run& x, const AxisIndex::Run& y) {
        return x.first == y.first && x.last == y.last && x.size == y.size &&
               (x.size > 0 || a.next_shown(x.first) == b.next_shown(y.first));
    });
}

float AxisIndex::size(uint32_t i) const {
    if (!added_.empty()) {
        const auto added = added_.find(i);
        if (added != added_.end()) return added->second.size;
    }
    const size_t j = entry_from(i);
    if (j < entries_.size() && entries_[j].first <= i) return entries_[j].size;
    return default_size_;
}

double AxisIndex::offset(uint32_t i) const {
    return built_offset(i, entry_from(i)) + added_before(i);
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
    const size_t k = entries_.size();
    if (built_offset(count_, k) <= pos) return last;
    // The offsets where the runs start grow: a binary search finds the
    // first run starting beyond pos. The answer, the first index m whose
    // end offset(m + 1) lies beyond pos, is then in the run before it or
    // the indices of the default size after that run.
    size_t lo_j = 0;
    size_t hi_j = k;
    while (lo_j < hi_j) {
        const size_t mid = (lo_j + hi_j) / 2;
        if (built_offset(entries_[mid].first, mid) > pos) {
            hi_j = mid;
        } else {
            lo_j = mid + 1;
        }
    }
    const size_t j = lo_j;
    const auto end_of = [&](uint64_t m) {
        const auto next = static_cast<uint32_t>(m + 1);
        return built_offset(next, j > 0 && next <= entries_[j - 1].last ? j - 1 : j);
    };
    uint64_t lo = j == 0 ? 0 : entries_[j - 1].first;
    uint64_t hi = j < k ? uint64_t{entries_[j].first} - 1 : last;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (end_of(mid) > pos) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return static_cast<uint32_t>(lo);
}

uint32_t AxisIndex::next_shown(uint32_t i) const {
    if (i >= count_) return count_;
    const size_t j = entry_from(i);
    if (j < entries_.size() && entries_[j].first <= i) {
        return entries_[j].size > 0 ? i : entries_[j].shown;
    }
    if (default_size_ > 0) return i;
    return j == entries_.size() ? count_ : entries_[j].shown;
}

}  // namespace app::grid::detail
