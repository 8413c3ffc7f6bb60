// Small pieces of text every part writer shares: the declaration line, the
// namespaces, and numbers, colours and cell references in the one form the
// parts use. Only the writers include this header.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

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
// The most a finite number's text takes: fixed notation of the smallest
// subnormal needs 327 characters.
inline constexpr size_t NUMBER_ROOM = 400;
// A finite number's text as append_number writes it, at `p` (at most
// NUMBER_ROOM bytes); returns the end.
char* put_number(char* p, double x);

// A size kept as a 32-bit float (a width, a height), as the shortest
// decimal that reads back as the same float, never in exponent form: 8.43f
// is written "8.43", as the file said, where its exact double value would
// be "8.430000305175781" and every save would differ from the file read.
void append_size(std::string& out, float x);

// "FF" and the colour's six upper-case hex digits.
void append_argb(std::string& out, sheet_model::format::Rgb c);

// Column letters and the 1-based row: "B7".
void append_ref(std::string& out, sheet_model::coord::Coord c);
// The same written at `p` (at most 23 bytes); returns the end.
char* put_ref(char* p, sheet_model::coord::Coord c);

// A value per cell format met while walking cells, looked up by the
// address of the format's shared storage: cells mostly share a few formats,
// so nearly every cell is answered without hashing its format. The
// addresses stay valid while the workbook is unchanged, as during a save.
class FormatCache {
  public:
    // The value kept for `format`, or null.
    [[nodiscard]] const size_t* find(const sheet_model::format::CellFormat& format) const {
        const Slot& s = slots_[slot(&format)];
        return s.key == &format ? &s.value : nullptr;
    }
    // Keeps `value` for `format` (in place of another format that shares
    // its slot) and returns it.
    size_t put(const sheet_model::format::CellFormat& format, size_t value) {
        slots_[slot(&format)] = {&format, value};
        return value;
    }

  private:
    static constexpr size_t SLOTS = 64;
    struct Slot {
        const void* key = nullptr;
        size_t value = 0;
    };
    static size_t slot(const void* p) {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ULL >>
                                   58);
    }
    std::array<Slot, SLOTS> slots_{};
};

// The threads a save spreads its work over, the calling one included.
inline size_t save_threads() {
    return std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
}

}  // namespace xlsx_core::write::detail
