// Test helpers: small packages built in memory with libzip.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_core::read::testing {

struct Entry {
    std::string name;
    std::string data;
    bool encrypt = false;
};

// A zip archive of the entries, deflated, as bytes.
inline std::string make_zip(const std::vector<Entry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!src) std::abort();
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    if (!za) std::abort();
    for (const auto& e : entries) {
        zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t idx =
            zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) std::abort();
        if (e.encrypt && zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256,
                                                 "secret") != 0) {
            std::abort();
        }
    }
    if (zip_close(za) != 0) std::abort();
    std::string out;
    if (zip_source_open(src) != 0) std::abort();
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

// The archive with one more central-directory record per name in `aliases`,
// each a copy of the record of `entry` under that name: every alias points
// at the data `entry` already has, as a crafted archive may. The archive
// must be one make_zip wrote (no 64-bit records, no archive comment).
inline std::string alias_entries(std::string zip, const std::string& entry,
                                 const std::vector<std::string>& aliases) {
    const auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(zip[at]) |
                                     static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const auto put16 = [](std::string& s, size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    const auto put32 = [&](std::string& s, size_t at, uint32_t v) {
        put16(s, at, v & 0xFFFF);
        put16(s, at + 2, v >> 16);
    };
    const size_t eocd = zip.size() - 22;
    if (u32(eocd) != 0x06054b50) std::abort();
    const size_t cd = u32(eocd + 16), cd_size = u32(eocd + 12);
    std::string record;
    for (size_t at = cd; at < cd + cd_size;) {
        const size_t name_len = u16(at + 28);
        const size_t len = 46 + name_len + u16(at + 30) + u16(at + 32);
        if (zip.compare(at + 46, name_len, entry) == 0) record = zip.substr(at, len);
        at += len;
    }
    if (record.empty()) std::abort();
    const std::string tail = record.substr(46 + entry.size());
    std::string added;
    for (const auto& name : aliases) {
        std::string copy = record.substr(0, 46) + name + tail;
        put16(copy, 28, static_cast<uint32_t>(name.size()));
        added += copy;
    }
    std::string end = zip.substr(eocd);
    const auto count = static_cast<uint32_t>(u16(eocd + 10) + aliases.size());
    if (count > 0xFFFF) std::abort();
    put16(end, 8, count);
    put16(end, 10, count);
    put32(end, 12, static_cast<uint32_t>(cd_size + added.size()));
    zip.resize(eocd);
    return zip + added + end;
}

// Entries added to an archive whose central directory is made to cost its
// reader far more than its bytes: `entries` empty entries, each named
// `name_bytes` bytes of `name_char` (their numbers at the front, so that
// the names differ), with `fields` extra fields of `field_bytes` bytes each
// and a comment of `comment_bytes` bytes in its directory record.
struct Padding {
    // How the archive ends: its end records once; written again after
    // themselves; 16 of them, the k-th stating the directory from its k-th
    // record (the whole directory last); or the 64-bit end record named by
    // as many locators and end records as the archive comment holds.
    enum class Ends { Once, Twice, Sixteen, Locators };

    uint64_t entries = 0;
    size_t name_bytes = 12;
    char name_char = 'x';
    uint32_t fields = 0;
    uint32_t field_bytes = 0;
    uint32_t comment_bytes = 0;
    // Names of 18 blocks of "Aa" or "B@", one value under the hash
    // h * 33 + c, instead of numbered ones.
    bool one_hash_names = false;
    // The extra fields in the local headers instead of the directory.
    bool local_fields = false;
    // Every added record pointing at one local header.
    bool shared_local = false;
    Ends ends = Ends::Once;
    // 64-bit end records whatever the counts (by default only when they
    // pass what 32 bits hold); never with false.
    std::optional<bool> wide{};
    // The 32-bit end record's count and size instead of the real ones.
    std::optional<uint64_t> stated_count{};
    std::optional<uint64_t> stated_size{};
    // The 32-bit end record's count modulo 65,536, as old writers stored
    // counts past what 16 bits hold.
    bool count_wraps = false;
};

// The archive with the padding's entries after its own: local headers
// after its data, records after its directory, then the end records. The
// archive must be one make_zip wrote (no 64-bit records, no archive
// comment).
inline std::string padded(const std::string& zip, const Padding& pad) {
    const auto get = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int k = bytes; k-- > 0;) v = v << 8 | static_cast<unsigned char>(zip[at + k]);
        return v;
    };
    const auto put = [](std::string& s, uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k) & 0xFF);
    };
    const size_t eocd = zip.size() - 22;
    if (get(eocd, 4) != 0x06054b50) std::abort();
    const uint64_t own = get(eocd + 10, 2), cd_size = get(eocd + 12, 4), cd = get(eocd + 16, 4);
    std::string out = zip.substr(0, cd);
    std::string directory = zip.substr(cd, cd_size);
    // Where each record starts, for the end records that state part of the
    // directory.
    std::vector<uint64_t> starts;
    for (uint64_t at = 0; at < cd_size && starts.size() < 16;
         at += 46 + get(cd + at + 28, 2) + get(cd + at + 30, 2) + get(cd + at + 32, 2))
        starts.push_back(at);
    std::string extra;
    for (uint32_t f = 0; f < pad.fields; ++f) {
        put(extra, 0x6C00 + f % 256, 2);
        put(extra, pad.field_bytes, 2);
        extra.append(pad.field_bytes, 'e');
    }
    if (extra.size() > 0xFFFF) std::abort();
    const std::string local_extra = pad.local_fields ? extra : "";
    const std::string record_extra = pad.local_fields ? "" : extra;
    const std::string comment(pad.comment_bytes, 'c');
    std::string name(pad.name_bytes, pad.name_char);
    uint64_t shared_at = UINT64_MAX;
    for (uint64_t i = 0; i < pad.entries; ++i) {
        if (pad.one_hash_names) {
            name.clear();
            for (int k = 0; k < 18; ++k) name += (i >> k & 1) ? "Aa" : "B@";
        } else {
            const std::string number = std::to_string(i);
            if (number.size() > name.size()) std::abort();
            name.replace(0, number.size(), number);
        }
        if (starts.size() < 16) starts.push_back(directory.size());
        // Stored, empty, dated 1980-01-01.
        const auto common = [&](std::string& s) {
            put(s, 20, 2);
            put(s, 0, 2);
            put(s, 0, 2);
            put(s, 0, 2);
            put(s, 0x21, 2);
            put(s, 0, 4);
            put(s, 0, 4);
            put(s, 0, 4);
            put(s, name.size(), 2);
        };
        if (!pad.shared_local || shared_at == UINT64_MAX) {
            shared_at = out.size();
            put(out, 0x04034b50, 4);
            common(out);
            put(out, local_extra.size(), 2);
            out += name + local_extra;
        }
        put(directory, 0x02014b50, 4);
        put(directory, 45, 2);
        common(directory);
        put(directory, record_extra.size(), 2);
        put(directory, comment.size(), 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        if (shared_at > 0xFFFFFFFF) std::abort();
        put(directory, shared_at, 4);
        directory += name + record_extra + comment;
    }
    const uint64_t count = own + pad.entries, at = out.size();
    out += directory;
    const bool wide =
        pad.wide.value_or(count > 0xFFFE || directory.size() > 0xFFFFFFFE || at > 0xFFFFFFFE);
    const auto end64 = [&](std::string& s, uint64_t n, uint64_t size, uint64_t from) {
        put(s, 0x06064b50, 4);
        put(s, 44, 8);
        put(s, 45, 2);
        put(s, 45, 2);
        put(s, 0, 4);
        put(s, 0, 4);
        put(s, n, 8);
        put(s, n, 8);
        put(s, size, 8);
        put(s, from, 8);
    };
    const auto locator = [&](std::string& s, uint64_t record) {
        put(s, 0x07064b50, 4);
        put(s, 0, 4);
        put(s, record, 8);
        put(s, 1, 4);
    };
    const auto end32 = [&](std::string& s, uint64_t n, uint64_t size, uint64_t from,
                           uint64_t comment_bytes) {
        put(s, 0x06054b50, 4);
        put(s, 0, 4);
        put(s, n, 2);
        put(s, n, 2);
        put(s, size, 4);
        put(s, from, 4);
        put(s, comment_bytes, 2);
    };
    const auto ends = [&](uint64_t n, uint64_t size, uint64_t from) {
        const uint64_t record = out.size();
        if (wide) {
            end64(out, n, size, from);
            locator(out, record);
            end32(out, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
        } else {
            end32(out, pad.stated_count.value_or(pad.count_wraps ? n % 65536 : n),
                  pad.stated_size.value_or(size), from, 0);
        }
    };
    switch (pad.ends) {
        case Padding::Ends::Once:
            ends(count, directory.size(), at);
            break;
        case Padding::Ends::Twice:
            ends(count, directory.size(), at);
            ends(count, directory.size(), at);
            break;
        case Padding::Ends::Sixteen:
            if (starts.size() < 16) std::abort();
            for (size_t k = 16; k-- > 0;)
                ends(count - k, directory.size() - starts[k], at + starts[k]);
            break;
        case Padding::Ends::Locators: {
            const uint64_t record = out.size();
            end64(out, count, directory.size(), at);
            std::string pair;
            locator(pair, record);
            end32(pair, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);
            const size_t pairs = (0xFFFF - 22) / pair.size();
            locator(out, record);
            end32(out, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, pairs * pair.size());
            for (size_t k = 0; k < pairs; ++k) out += pair;
            break;
        }
    }
    return out;
}

// Directories made to cost a reader of them memory or time far beyond
// their bytes, added to a small workbook: tiny extra fields by the
// thousand, hundreds of thousands of entries, records past the stated end,
// end records written twice or sixteen times or named by every locator an
// archive comment holds, names of one hash, extra fields in the local
// headers, and a count stated modulo 65,536. Files of 2 to 89 MB.
struct DirectoryShape {
    const char* what;
    Padding padding;
};
inline std::vector<DirectoryShape> directory_shapes() {
    using Ends = Padding::Ends;
    const Padding fields{.entries = 1'280, .fields = 13'107, .field_bytes = 1};
    auto past_end = fields;
    past_end.stated_count = 1;
    past_end.stated_size = 46;
    auto local_fields = fields;
    local_fields.local_fields = true;
    local_fields.ends = Ends::Twice;
    return {
        {"20 MB of extra fields", {.entries = 320, .fields = 13'107, .field_bytes = 1}},
        {"40 MB of extra fields", {.entries = 640, .fields = 13'107, .field_bytes = 1}},
        {"80 MB of extra fields", fields},
        {"400,000 empty entries", {.entries = 400'000, .name_bytes = 70}},
        {"80 MB of 64 fields an entry", {.entries = 211'000, .fields = 64, .field_bytes = 1}},
        {"80 MB of extra fields past the stated end", past_end},
        {"120,000 entries of one local header, ended twice",
         {.entries = 120'000,
          .fields = 64,
          .field_bytes = 1,
          .shared_local = true,
          .ends = Ends::Twice,
          .wide = true}},
        {"262,144 names of one hash", {.entries = 262'144, .one_hash_names = true}},
        {"400,000 empty entries, 16 end records",
         {.entries = 400'000, .name_bytes = 70, .ends = Ends::Sixteen}},
        {"80 MB of local extra fields, ended twice", local_fields},
        {"400,000 empty entries counted modulo 65,536",
         {.entries = 400'000, .name_bytes = 70, .wide = false, .count_wraps = true}},
        {"one 64-bit end record named by 1,560 locators",
         {.entries = 20'000, .ends = Ends::Locators, .wide = true}},
    };
}

// A part written as runs of one text repeated: each text `count` times
// over, in order.
struct RepeatedPart {
    std::string name;
    std::vector<std::pair<std::string, uint64_t>> runs;
};

// A zip archive of the parts, each deflated as it is made: a part of a
// gigabyte of one text costs only its compressed bytes, never its own.
// Parts must inflate to less than 4 GiB (no 64-bit records).
inline std::string make_zip_of_runs(const std::vector<RepeatedPart>& parts) {
    std::string out, directory;
    const auto put = [](std::string& s, uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k) & 0xFF);
    };
    for (const RepeatedPart& part : parts) {
        z_stream z{};
        if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            std::abort();
        std::string data;
        uLong crc = crc32(0, nullptr, 0);
        uint64_t size = 0;
        char buf[1 << 16];
        const auto feed = [&](const std::string& chunk, int flush) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = static_cast<uInt>(chunk.size());
            do {
                z.next_out = reinterpret_cast<Bytef*>(buf);
                z.avail_out = sizeof buf;
                if (deflate(&z, flush) == Z_STREAM_ERROR) std::abort();
                data.append(buf, sizeof buf - z.avail_out);
            } while (z.avail_out == 0);
            crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()),
                        static_cast<uInt>(chunk.size()));
            size += chunk.size();
        };
        for (const auto& [text, count] : part.runs) {
            if (text.empty() || count == 0) continue;
            // Whole copies of the text, some 64 KiB of them at a time.
            const uint64_t per_chunk = std::max<uint64_t>(1, (uint64_t{1} << 16) / text.size());
            std::string chunk;
            for (uint64_t k = 0; k < std::min(per_chunk, count); ++k) chunk += text;
            for (uint64_t left = count; left > 0;) {
                const uint64_t n = std::min(per_chunk, left);
                if (n < per_chunk) chunk.resize(n * text.size());
                feed(chunk, Z_NO_FLUSH);
                left -= n;
            }
        }
        feed(std::string(), Z_FINISH);
        deflateEnd(&z);
        if (size >> 32 != 0 || data.size() >> 32 != 0) std::abort();
        const uint64_t offset = out.size();
        // The fields a local header and a directory record share: version,
        // flags, deflated, a fixed date, checksum, sizes, name's length.
        std::string common;
        put(common, 20, 2);
        put(common, 0, 2);
        put(common, 8, 2);
        put(common, 0, 2);
        put(common, 0x21, 2);
        put(common, crc, 4);
        put(common, data.size(), 4);
        put(common, size, 4);
        put(common, part.name.size(), 2);
        put(common, 0, 2);
        put(out, 0x04034b50, 4);
        out += common + part.name + data;
        put(directory, 0x02014b50, 4);
        put(directory, 20, 2);
        directory += common;
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // attributes
        put(directory, 0, 4);
        put(directory, offset, 4);
        directory += part.name;
    }
    const uint64_t directory_at = out.size();
    out += directory;
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, parts.size(), 2);
    put(out, parts.size(), 2);
    put(out, directory.size(), 4);
    put(out, directory_at, 4);
    put(out, 0, 2);
    return out;
}

inline const char* const DECL = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline const char* const NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const NS_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const NS_PKG_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline const std::string REL_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A worksheet part around the given sheetData content (and extra elements
// after it).
inline std::string sheet_xml(const std::string& rows, const std::string& after = "",
                             const std::string& before = "") {
    return std::string(DECL) + "<worksheet xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" + NS_REL + "\">" +
           before + "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

// Builds a package entry by entry; `standard` gives a workbook of the named
// sheets with their parts at xl/worksheets/sheetN.xml.
struct Package {
    std::vector<Entry> entries;

    Package& add(std::string name, std::string data) {
        entries.push_back({std::move(name), std::move(data), false});
        return *this;
    }
    Package& remove(const std::string& name) {
        std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
        return *this;
    }
    [[nodiscard]] std::string zip() const { return make_zip(entries); }
    // The archive with `large` parts made of runs beside the entries (one
    // of the same name replaced), written by make_zip_of_runs.
    [[nodiscard]] std::string zip_with(const std::vector<RepeatedPart>& large) const {
        std::vector<RepeatedPart> parts;
        for (const Entry& e : entries) {
            if (std::ranges::none_of(large, [&](const RepeatedPart& p) { return p.name == e.name; }))
                parts.push_back({e.name, {{e.data, 1}}});
        }
        parts.insert(parts.end(), large.begin(), large.end());
        return make_zip_of_runs(parts);
    }

    static Package standard(const std::vector<std::pair<std::string, std::string>>& sheets,
                            const std::string& book_extra = "") {
        Package p;
        std::string book = std::string(DECL) + "<workbook xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" +
                           NS_REL + "\"><sheets>";
        std::string rels = std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">";
        for (size_t i = 0; i < sheets.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
                    "\"/>";
            rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + REL_TYPE +
                    "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
            p.add("xl/worksheets/sheet" + n + ".xml", sheets[i].second);
        }
        book += "</sheets>" + book_extra + "</workbook>";
        rels += "</Relationships>";
        p.add("xl/workbook.xml", book);
        p.add("xl/_rels/workbook.xml.rels", rels);
        return p;
    }
};

// A compound file of 512-byte sectors, as a password-protected workbook
// is stored: the header, one sector of the chain table, then directory
// sectors of four entries each, chained, holding the root and one stream
// per name (without data: only the directory is looked at).
inline std::string compound_file(const std::vector<std::string>& streams) {
    const auto put32 = [](std::string& s, size_t at, uint32_t v) {
        for (size_t k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k) & 0xFF);
    };
    const auto put16 = [](std::string& s, size_t at, uint32_t v) {
        s[at] = static_cast<char>(v & 0xFF);
        s[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    std::vector<std::pair<std::string, char>> entries{{"Root Entry", 5}};
    for (const auto& name : streams) entries.emplace_back(name, 2);
    const size_t dir_sectors = (entries.size() + 3) / 4;
    std::string f(512 * (2 + dir_sectors), '\0');
    f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(f, 24, 0x3E);
    put16(f, 26, 3);
    put16(f, 28, 0xFFFE);
    put16(f, 30, 9);
    put16(f, 32, 6);
    put32(f, 44, 1);  // one sector of the chain table: sector 0
    put32(f, 48, 1);  // the directory starts at sector 1
    put32(f, 56, 4096);
    put32(f, 60, 0xFFFFFFFE);
    put32(f, 68, 0xFFFFFFFE);
    put32(f, 76, 0);
    for (size_t at = 80; at < 512; at += 4) put32(f, at, 0xFFFFFFFF);
    for (size_t i = 0; i < 128; ++i) put32(f, 512 + 4 * i, 0xFFFFFFFF);
    put32(f, 512, 0xFFFFFFFD);
    for (size_t d = 1; d <= dir_sectors; ++d)
        put32(f, 512 + 4 * d, d == dir_sectors ? 0xFFFFFFFE : static_cast<uint32_t>(d + 1));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 1024 + 128 * i;
        const std::string& name = entries[i].first;
        for (size_t k = 0; k < name.size(); ++k) f[at + 2 * k] = name[k];
        put16(f, at + 64, static_cast<uint32_t>(2 * (name.size() + 1)));
        f[at + 66] = entries[i].second;
    }
    return f;
}

// A workbook of what other programs write into every file they save, which
// opening tells of nothing: header and footer elements without a text (as
// a converted workbook has them), a program's default page style (the
// sheet's name above, "Page" and its number below), and print areas of
// "#REF!".
inline Package as_other_programs_write() {
    const auto sheet = [](const std::string& header, const std::string& footer) {
        return sheet_xml(R"(<row r="1"><c r="A1" t="n"><v>1</v></c></row>)",
                         R"(<pageMargins left="0.75" right="0.75" top="1" bottom="1" )"
                         R"(header="0.5" footer="0.5"/><headerFooter><oddHeader>)" +
                             header + "</oddHeader><oddFooter>" + footer +
                             "</oddFooter></headerFooter>");
    };
    const std::string font = "&amp;C&amp;&quot;Times New Roman,Regular&quot;&amp;12";
    return Package::standard(
        {{"Converted", sheet("", "")},
         {"Own", sheet(font + "&amp;A", font + "Page &amp;P")},
         {"Gnumeric", sheet("&amp;C&amp;A", "&amp;CPage &amp;P")}},
        R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="2">#REF!)"
        R"(</definedName></definedNames>)");
}

// A workbook holding one of each kind of thing the reader does not keep,
// and the lines that tell them, in order. "Data" is large enough to be read
// on threads of its own, with its one grouped row far inside it; "Chart1"
// is a chart sheet; "Notes" has grouped columns, and its validation and
// conditional format only in the extension form (as a list drawn from
// another sheet is written).
inline Package holding_one_of_each(std::vector<std::string>& lines) {
    lines = {
        "2 charts, 1 image and 1 shape are not kept; saving drops them",
        "chart sheet \"Chart1\" is kept as an empty sheet; saving drops its chart",
        "conditional formats on sheets \"Data\" and \"Notes\" are not kept; saving drops them",
        "data validation on sheets \"Data\" and \"Notes\" is not kept; saving drops it",
        "the filter of sheet \"Data\" is not kept; saving drops it",
        "2 hyperlinks are not kept; saving drops them",
        "page setup (headers and footers, print areas, print titles) of sheets \"Data\" and "
        "\"Notes\" is not kept; saving drops it",
        "protection of the workbook and of sheet \"Data\" is not kept; saving drops it",
        "1 pivot table is not kept; saving drops it",
        "2 links to other workbooks are not kept; saving drops them, and formulas that use them "
        "name [1] and [2], which no longer exist",
        "the workbook's macros are not kept; saving drops them",
        "outline groups on sheets \"Data\" and \"Notes\" are not kept; saving drops them",
    };
    const std::string rule =
        R"(<conditionalFormatting sqref="A1:A5"><cfRule type="cellIs" priority="1" )"
        R"(operator="greaterThan"><formula>5</formula></cfRule></conditionalFormatting>)";
    std::string rows;
    for (int r = 1; rows.size() < (uint64_t{1} << 19); ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + (r == 9000 ? "\" outlineLevel=\"1\">" : "\">") + "<c r=\"A" + n +
                "\"><v>" + n + "</v></c></row>";
    }
    const std::string data = sheet_xml(
        rows,
        R"(<sheetProtection sheet="1" objects="1"/><autoFilter ref="A1:A9000"/>)" + rule +
            R"(<dataValidations count="1"><dataValidation type="list" sqref="B1">)"
            R"(<formula1>"a,b"</formula1></dataValidation></dataValidations>)"
            R"(<hyperlinks><hyperlink ref="A1" r:id="rId9"/><hyperlink ref="A2" )"
            R"(location="Notes!A1"/></hyperlinks><pageMargins left="0.7" right="0.7" top="0.75" )"
            R"(bottom="0.75" header="0.3" footer="0.3"/><headerFooter><oddHeader>&amp;CBudget)"
            R"(</oddHeader></headerFooter><drawing r:id="rId1"/>)");
    const std::string extensions =
        R"(<extLst><ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" )"
        R"(xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
        R"(<x14:dataValidations count="1" xmlns:xm="http://schemas.microsoft.com/office/excel/)"
        R"(2006/main"><x14:dataValidation type="list"><x14:formula1><xm:f>Data!$A$1:$A$3</xm:f>)"
        R"(</x14:formula1><xm:sqref>B1</xm:sqref></x14:dataValidation></x14:dataValidations>)"
        R"(</ext><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" )"
        R"(xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main">)"
        R"(<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="http://schemas.)"
        R"(microsoft.com/office/excel/2006/main"><x14:cfRule type="dataBar" id="{1}">)"
        R"(<x14:dataBar minLength="0" maxLength="100"/></x14:cfRule><xm:sqref>A1:A5</xm:sqref>)"
        R"(</x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>)";
    const std::string notes = sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)", extensions,
                                        R"(<cols><col min="1" max="2" outlineLevel="1"/></cols>)");
    const std::string chart_frame =
        R"(<xdr:twoCellAnchor><xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id="rId1"/>)"
        R"(</a:graphicData></a:graphic></xdr:graphicFrame></xdr:twoCellAnchor>)";
    // As some libraries write it: the chart's namespace declared on the
    // chart element itself.
    const std::string chart_frame_declared =
        R"(<xdr:oneCellAnchor><xdr:graphicFrame><a:graphic><a:graphicData>)"
        R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId2"/>)"
        R"(</a:graphicData></a:graphic></xdr:graphicFrame></xdr:oneCellAnchor>)";
    const std::string drawing_open =
        R"(<xdr:wsDr xmlns:xdr="x" xmlns:a="a" xmlns:c="c" xmlns:r="r" xmlns:mc="m">)";
    const std::string rel = "<Relationship Id=\"";
    Package p = Package::standard({{"Data", data}, {"Notes", notes}});
    p.remove("xl/workbook.xml");
    p.remove("xl/_rels/workbook.xml.rels");
    p.add("xl/workbook.xml",
          std::string(DECL) + "<workbook xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" + NS_REL +
              "\"><workbookProtection lockStructure=\"1\"/><sheets>"
              "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
              "<sheet name=\"Chart1\" sheetId=\"2\" r:id=\"rId2\"/>"
              "<sheet name=\"Notes\" sheetId=\"3\" r:id=\"rId3\"/></sheets><definedNames>"
              "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Data!$A$1:$C$9"
              "</definedName><definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">"
              "Notes!$1:$1</definedName></definedNames></workbook>");
    p.add("xl/_rels/workbook.xml.rels",
          std::string(DECL) + "<Relationships xmlns=\"" + NS_PKG_REL + "\">" + rel +
              "rId1\" Type=\"" + REL_TYPE + "worksheet\" Target=\"worksheets/sheet1.xml\"/>" + rel +
              "rId2\" Type=\"" + REL_TYPE + "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>" +
              rel + "rId3\" Type=\"" + REL_TYPE + "worksheet\" Target=\"worksheets/sheet2.xml\"/>" +
              rel + "rId4\" Type=\"" + REL_TYPE +
              "externalLink\" Target=\"externalLinks/externalLink1.xml\"/>" + rel +
              "rId5\" Type=\"" + REL_TYPE +
              "externalLink\" Target=\"externalLinks/externalLink2.xml\"/>" + rel +
              "rId6\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
              "Target=\"vbaProject.bin\"/></Relationships>");
    p.add("xl/worksheets/_rels/sheet1.xml.rels",
          "<Relationships>" + rel + "rId1\" Type=\"" + REL_TYPE +
              "drawing\" Target=\"../drawings/drawing1.xml\"/>" + rel + "rId2\" Type=\"" +
              REL_TYPE + "pivotTable\" Target=\"../pivotTables/pivotTable1.xml\"/>" + rel +
              "rId9\" Type=\"" + REL_TYPE +
              "hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>"
              "</Relationships>");
    // Two charts, a picture, and a shape written in two newer forms and
    // with a picture as its fallback for older programs: one object,
    // counted once.
    p.add(
        "xl/drawings/drawing1.xml",
        drawing_open + chart_frame + chart_frame_declared +
            R"(<xdr:oneCellAnchor><xdr:pic><xdr:nvPicPr/></xdr:pic></xdr:oneCellAnchor>)"
            R"(<mc:AlternateContent><mc:Choice Requires="a14"><xdr:twoCellAnchor><xdr:sp/>)"
            R"(</xdr:twoCellAnchor></mc:Choice><mc:Choice Requires="a15"><xdr:twoCellAnchor>)"
            R"(<xdr:sp/></xdr:twoCellAnchor></mc:Choice><mc:Fallback><xdr:twoCellAnchor><xdr:pic/>)"
            R"(</xdr:twoCellAnchor></mc:Fallback></mc:AlternateContent></xdr:wsDr>)");
    p.add("xl/chartsheets/sheet1.xml", std::string(DECL) + "<chartsheet xmlns=\"" + NS_MAIN +
                                           "\" xmlns:r=\"" + NS_REL +
                                           "\"><sheetPr/><drawing r:id=\"rId1\"/></chartsheet>");
    p.add("xl/chartsheets/_rels/sheet1.xml.rels",
          "<Relationships>" + rel + "rId1\" Type=\"" + REL_TYPE +
              "drawing\" Target=\"../drawings/drawing2.xml\"/></Relationships>");
    p.add("xl/drawings/drawing2.xml", drawing_open + chart_frame + "</xdr:wsDr>");
    p.add("xl/pivotTables/pivotTable1.xml", R"(<pivotTableDefinition name="P"/>)");
    p.add("xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0", 4));
    return p;
}

}  // namespace xlsx_core::read::testing
