// Test helpers: small packages built in memory with libzip.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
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
