// Feeds packages to the reader. Inputs that are zip archives are mostly
// mutated entry by entry (an entry's text is changed, then the archive is
// rebuilt), so the part readers see damaged markup inside a sound archive;
// one mutation in four, and every one of other inputs, changes raw bytes,
// which reach the archive's directory and end records (the seeds in
// fixtures/zip are directories of the shapes made to cost a reader most).
// Every outcome must be a workbook or an XlsxError.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xlsx-core/read.hpp"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

struct Entry {
    std::string name;
    std::string data;
};

bool unzip(const uint8_t* data, size_t size, std::vector<Entry>& out) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &err);
    if (!src) return false;
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        zip_source_free(src);
        return false;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    bool ok = n > 0 && n < 64;
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        zip_stat_t st;
        const auto idx = static_cast<zip_uint64_t>(i);
        if (zip_stat_index(za, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > (1u << 20)) {
            ok = false;
            break;
        }
        zip_file_t* f = zip_fopen_index(za, idx, 0);
        if (!f) {
            ok = false;
            break;
        }
        Entry e{zip_get_name(za, idx, 0), std::string(st.size, '\0')};
        ok = zip_fread(f, e.data.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    zip_discard(za);
    zip_error_fini(&err);
    return ok;
}

// The entries stored without compression, so that the archive stays small
// and quick to rebuild.
std::string rezip(const std::vector<Entry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto& e : entries) {
        zip_source_t* s = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t idx =
            zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    zip_close(za);
    std::string out;
    if (zip_source_open(src) == 0) {
        char buf[8192];
        zip_int64_t n;
        while ((n = zip_source_read(src, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        zip_source_close(src);
    }
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    std::vector<Entry> entries;
    if (seed % 4 == 0 || !unzip(data, size, entries)) return LLVMFuzzerMutate(data, size, max_size);
    Entry& e = entries[seed % entries.size()];
    const size_t room = e.data.size() + 256;
    e.data.resize(room);
    const size_t len =
        LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(e.data.data()), room - 256, room);
    e.data.resize(len);
    const std::string bytes = rezip(entries);
    if (bytes.empty() || bytes.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto book = xlsx_core::read::read_memory(bytes);
    if (!book) (void)book.error().display();
    return 0;
}
