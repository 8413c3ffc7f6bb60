# The package writers: one source per part of the package, and their tests.
foreach(part skeleton shared_strings styles worksheet notes tables package)
  list(APPEND XLSX_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/write/${part}.cpp)
endforeach()
