// A workbook written once to a package file of its own in the temporary
// folder, for the benchmarks that open files; the file goes with it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "sheet-model/sheet_model.hpp"
#include "xlsx-core/write.hpp"

namespace bench {

class PackageFile {
  public:
    // Writes `workbook` to ledgra-bench-<name>-<pid>.xlsx; a benchmark
    // program that cannot write it stops.
    PackageFile(const std::string& name, const sheet_model::Workbook& workbook)
        : path(std::filesystem::temp_directory_path() /
               ("ledgra-bench-" + name + "-" + std::to_string(::getpid()) + ".xlsx")) {
        if (!xlsx_core::write::write_package(workbook, path)) std::abort();
    }
    ~PackageFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    const std::filesystem::path path;
};

}  // namespace bench
