// Small pieces of text every part writer shares: the declaration line, the
// namespaces, and numbers, colours and cell references in the one form the
// parts use. Only the writers include this header.
#pragma once

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "sheet-model/coord.hpp"
#include "sheet-model/format.hpp"

namespace xlsx_core::write::detail {

inline constexpr std::string_view XML_DECL =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

inline constexpr std::string_view NS_MAIN =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view NS_DOC_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view NS_PKG_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view NS_CONTENT_TYPES =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// Appends an unsigned integer in plain decimal.
inline void append_uint(std::string& out, uint64_t n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// Appends the shortest decimal text that reads back as exactly `x`, never in
// exponent form ("15", "0.1", "0.0000001", "-0"; "NaN", "inf", "-inf").
void append_number(std::string& out, double x);

// A size kept as a 32-bit float, widened exactly first (8.43f is written
// "8.430000305175781").
inline void append_size(std::string& out, float x) {
    append_number(out, static_cast<double>(x));
}

// "FF" and the colour's six upper-case hex digits.
void append_argb(std::string& out, sheet_model::format::Rgb c);

// Column letters and the 1-based row: "B7".
void append_ref(std::string& out, sheet_model::coord::Coord c);
// The same written at `p` (at most 23 bytes); returns the end.
char* put_ref(char* p, sheet_model::coord::Coord c);

// Appends the pieces in order, each dropped once appended, growing `out`
// once.
inline void append_joined(std::string& out, std::vector<std::string>& pieces) {
    size_t total = out.size();
    for (const auto& piece : pieces) total += piece.size();
    out.reserve(total + 64);
    for (auto& piece : pieces) {
        out += piece;
        piece = std::string();
    }
}

// Calls fn(k) for every k in [0, count), spread over up to eight threads
// (the calling one included) that each take the next k still to do. Where
// no thread can be started the calling thread does it all.
template <class F>
void parallel_for(size_t count, F&& fn) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next++; k < count; k = next++) fn(k);
    };
    const size_t threads =
        std::min<size_t>(count, std::max(1u, std::min(std::thread::hardware_concurrency(), 8u)));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& t : pool) t.join();
}

}  // namespace xlsx_core::write::detail
