# Reading packages: the XML pull reader, the archive, and one file per part.
foreach(src xml zip zip_directory encrypted services theme shared_strings styles worksheet shared_formula sheet_names comments
    tables not_kept package)
  list(APPEND XLSX_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/read/${src}.cpp)
endforeach()
foreach(t xml_test zip_test services_test parts_test worksheet_test package_test not_kept_test memory_test group_test)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/read/${t}.cpp)
    list(APPEND XLSX_CORE_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/read/${t}.cpp)
  endif()
endforeach()

if(LEDGRA_FUZZ)
  ledgra_add_fuzzer(fuzz_xlsx_read SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/read/fuzz_xlsx_read.cpp
    DEPS xlsx_core CORPUS fixtures)
  ledgra_add_fuzzer(fuzz_xlsx_xml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/read/fuzz_xlsx_xml.cpp
    DEPS xlsx_core CORPUS fixtures/xml)
endif()
