// Widget ids: 64-bit FNV-1a hashes of a key text, seeded with the enclosing
// scope's id. Ids are recomputed on every widget call, so hashing folds the
// key's bytes straight into the seed without allocating.
#pragma once

#include <cstdint>
#include <string_view>

namespace ui_core::id {

inline constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ULL;
inline constexpr std::uint64_t kPrime = 0x100000001B3ULL;

// Folds one byte into a running FNV-1a-64 hash.
[[nodiscard]] constexpr std::uint64_t fold_byte(std::uint64_t h, std::uint8_t byte) {
    return (h ^ byte) * kPrime;
}

// Folds every byte of `bytes` into `h`, in order.
[[nodiscard]] constexpr std::uint64_t fold(std::uint64_t h, std::string_view bytes) {
    for (char c : bytes) h = fold_byte(h, static_cast<std::uint8_t>(c));
    return h;
}

// Folds `n` little-endian bytes of `value` into `h` (n <= 8).
[[nodiscard]] constexpr std::uint64_t fold_le(std::uint64_t h, std::uint64_t value, int n) {
    for (int i = 0; i < n; ++i) h = fold_byte(h, static_cast<std::uint8_t>(value >> (8 * i)));
    return h;
}

// The id of `key` inside the scope whose id is `seed`.
[[nodiscard]] constexpr std::uint64_t hash(std::string_view key,
                                           std::uint64_t seed = kOffsetBasis) {
    return fold(seed, key);
}

}  // namespace ui_core::id
