// Telling a password-protected workbook from other files that are not zip
// archives. Such a workbook is a compound file (a small file system of
// sectors, a table that chains them and a directory of streams) whose
// stream "EncryptedPackage" holds the encrypted package. Older binary
// workbooks are compound files too, without that stream: they are not
// called encrypted.
#include "xlsx-core/read.hpp"

namespace xlsx_core::read {

namespace {

uint32_t le32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

uint16_t le16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr uint32_t LAST_REGULAR_SECTOR = 0xFFFFFFFA;
// The header's own list of the sectors that hold the chain table.
constexpr size_t HEADER_TABLE_SECTORS = 109;
// Directory sectors followed at most: a directory chain that loops, or one
// of millions of entries, is no encrypted workbook's.
constexpr size_t MAX_DIRECTORY_SECTORS = 4096;
constexpr size_t MAX_TABLE_SECTORS = 1u << 20;

// The stream's name as the directory writes it: UTF-16, little-endian.
std::string utf16_name(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

bool encrypted_package(const ReadAt& read_at, uint64_t size) {
    const std::string header = read_at(0, 512);
    if (header.size() < 512 || !header.starts_with(SIGNATURE)) return false;
    const uint16_t shift = le16(header, 30);
    if (shift != 9 && shift != 12) return false;
    const uint64_t sector_size = uint64_t{1} << shift;
    const auto sector = [&](uint32_t n) {
        const uint64_t at = (uint64_t{n} + 1) * sector_size;
        return at + sector_size <= size ? read_at(at, sector_size) : std::string();
    };

    // The sectors of the chain table: listed in the header, then in a chain
    // of sectors of their own, each ending with the next one's number.
    std::vector<uint32_t> table;
    const uint32_t table_count = le32(header, 44);
    for (size_t i = 0; i < HEADER_TABLE_SECTORS && table.size() < table_count; ++i)
        table.push_back(le32(header, 76 + 4 * i));
    const size_t per_sector = sector_size / 4;
    for (uint32_t more = le32(header, 68); more <= LAST_REGULAR_SECTOR &&
                                           table.size() < table_count &&
                                           table.size() < MAX_TABLE_SECTORS;) {
        const std::string list = sector(more);
        if (list.empty()) break;
        for (size_t i = 0; i + 1 < per_sector && table.size() < table_count; ++i)
            table.push_back(le32(list, 4 * i));
        more = le32(list, 4 * (per_sector - 1));
    }
    const auto next = [&](uint32_t n) -> uint32_t {
        const size_t index = n / per_sector;
        if (index >= table.size() || table[index] > LAST_REGULAR_SECTOR) return ~uint32_t{0};
        const uint64_t at = (uint64_t{table[index]} + 1) * sector_size + 4 * (n % per_sector);
        const std::string entry = at + 4 <= size ? read_at(at, 4) : std::string();
        return entry.size() == 4 ? le32(entry, 0) : ~uint32_t{0};
    };

    // Directory entries are 128 bytes: the name, its length in bytes with
    // the closing zero, and the entry's type (2 for a stream).
    const std::string wanted = utf16_name("EncryptedPackage");
    uint32_t n = le32(header, 48);
    for (size_t walked = 0; n <= LAST_REGULAR_SECTOR && walked < MAX_DIRECTORY_SECTORS; ++walked) {
        const std::string entries = sector(n);
        if (entries.empty()) return false;
        for (size_t at = 0; at + 128 <= entries.size(); at += 128) {
            const size_t name_bytes = le16(entries, at + 64);
            if (entries[at + 66] == 2 && name_bytes == wanted.size() + 2 &&
                std::string_view(entries).substr(at, wanted.size()) == wanted) {
                return true;
            }
        }
        n = next(n);
    }
    return false;
}

}  // namespace xlsx_core::read
