# The package writers: one source per part of the package, and their tests.
foreach(part skeleton shared_strings styles worksheet notes tables deflate package)
  list(APPEND XLSX_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/write/${part}.cpp)
endforeach()

# Registered here under names of their own, beside the reader's tests of the
# parts of the same names.
foreach(part skeleton shared_strings styles worksheet notes tables deflate package interop)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/write/${part}_test.cpp)
    ledgra_add_test(xlsx_core_write_${part}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/write/${part}_test.cpp
      DEPS xlsx_core)
  endif()
endforeach()

# Reading back what was written needs the reader.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/read.hpp)
  ledgra_add_test(xlsx_core_write_roundtrip_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/roundtrip_test.cpp
    DEPS xlsx_core)
endif()
