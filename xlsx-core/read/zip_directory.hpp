// The central directory of a zip archive, read by the reader itself: the
// end record is found by one rule, the records it states are read into a
// compact table on the program's own (counted) heap, and entries are found
// by name in a sorted index. Every shape of directory costs time and memory
// in proportion to its bytes: one end record is read, never several; the
// records must fill the size and the count it states exactly; names are
// compared, never hashed, so no choice of names slows a lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx-core/read.hpp"

namespace xlsx_core::read::detail {

// The bytes of an archive: a file open for reading, or bytes in memory.
class ZipSource {
  public:
    static ZipSource of_memory(std::string_view bytes) {
        return ZipSource(bytes, -1, bytes.size());
    }
    // `fd` stays the caller's, open while the source is used.
    static ZipSource of_file(int fd, uint64_t size) { return ZipSource({}, fd, size); }

    [[nodiscard]] uint64_t size() const { return size_; }
    // The bytes in memory; null for a file.
    [[nodiscard]] const char* memory() const { return fd_ < 0 ? memory_.data() : nullptr; }
    // Up to `n` bytes at `offset` into `out`: how many (fewer only past the
    // end of the file), or kind Io when the system fails the read.
    [[nodiscard]] Result<size_t> read(uint64_t offset, char* out, size_t n) const;
    // The same as a ReadAt, whose failures read as no bytes.
    [[nodiscard]] ReadAt reader() const;

  private:
    ZipSource(std::string_view memory, int fd, uint64_t size)
        : memory_(memory), fd_(fd), size_(size) {}
    std::string_view memory_;
    int fd_;
    uint64_t size_;
};

// What the end of an archive states of its central directory.
struct ZipEnd {
    uint64_t entries = 0;
    uint64_t size = 0;    // the directory's bytes
    uint64_t offset = 0;  // where it starts
    uint64_t limit = 0;   // where it must end: the first end record (of 64 bits, if any)
    // The count is the 32-bit record's 16 bits: old writers store a larger
    // one modulo 65,536, and the records that fill the stated size tell.
    bool count_wraps = false;
};

// The end record of the archive, and the 64-bit one its locator points at
// when a locator lies just before it. The end record is the first one in
// the file's last 65,557 bytes whose comment ends where the file does (its
// comment may hold copies of end records, which are not read); when none
// does, as when bytes were added after the archive, the last one whose
// comment fits in the file. No other record is read: a file that holds
// several is read by that one alone. Kind Zip, "invalid Zip archive: Could
// not find EOCD", when there is none; kind Zip with the reason when the
// one found cannot be the end of an archive.
[[nodiscard]] Result<ZipEnd> find_zip_end(const ZipSource& source);

// One entry of the directory.
struct ZipEntry {
    uint64_t name_at = 0;  // in the directory's names
    uint64_t header = 0;   // the local header
    uint64_t data = 0;     // the entry's data, past its local header
    uint64_t stored = 0;   // the data's bytes
    uint64_t size = 0;     // the bytes it inflates to, as stated
    uint32_t crc = 0;
    uint16_t name_bytes = 0;
    uint16_t method = 0;
    uint16_t flags = 0;

    // Encrypted, traditionally or with AES (method 99).
    [[nodiscard]] bool encrypted() const { return (flags & 1) != 0 || method == 99; }
};

class ZipDirectory {
  public:
    // Reads the central directory `find_zip_end` gives: exactly the records
    // its end record states, filling exactly its stated size, each with its
    // local header, which must lie in the file and before the next entry's
    // data. Kind Zip with the reason when they do not, when two entries
    // share a name, or when entries share their data (a thousand entries of
    // one 100 MB record would cost as much as 100 GB of parts). Its table
    // takes some 50 bytes an entry beside the names, on the program's heap.
    [[nodiscard]] static Result<ZipDirectory> read(const ZipSource& source);

    // The entry of exactly that name (bytes as stored); null when none.
    [[nodiscard]] const ZipEntry* find(std::string_view name) const;
    [[nodiscard]] std::string_view name(const ZipEntry& entry) const {
        return std::string_view(names_).substr(entry.name_at, entry.name_bytes);
    }
    [[nodiscard]] size_t entries() const { return entries_.size(); }
    // The directory's bytes in the file.
    [[nodiscard]] uint64_t bytes() const { return bytes_; }

  private:
    std::vector<ZipEntry> entries_;  // sorted by name
    std::string names_;
    uint64_t bytes_ = 0;
};

}  // namespace xlsx_core::read::detail
