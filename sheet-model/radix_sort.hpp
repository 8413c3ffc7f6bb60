// A stable sort by 64-bit words, for the many-key sorts of the model and the
// application (writes gathered in any order, a million rows' sort keys).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sheet_model {

// Stable LSD radix sort of `items` by the 64-bit word key(item): a million
// keys in a few passes over memory, where a comparison sort pays for a
// branch per comparison. Bytes that all keys share cost no pass.
template <class T, class KeyOf>
void radix_sort(std::vector<T>& items, KeyOf&& key) {
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const T& item : items) {
        const uint64_t k = key(item);
        for (size_t b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
    }
    std::vector<T> out(items.size());
    for (size_t b = 0; b < 8; ++b) {
        auto& count = counts[b];
        if (std::ranges::find(count, items.size()) != count.end()) continue;
        size_t at = 0;
        for (size_t& c : count) at += std::exchange(c, at);
        for (T& item : items) out[count[(key(item) >> (8 * b)) & 0xFF]++] = std::move(item);
        items.swap(out);
    }
}

}  // namespace sheet_model
