// Test helpers: small packages built in memory with libzip.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace xlsx_core::read::testing
