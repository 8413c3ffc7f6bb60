# The formula language: lexer, parser, printing, reference rewriting (rows
# and columns, renamed sheets), Python cells and anchor cycling.
list(APPEND FORMULA_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/lexer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/parser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reference.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/offset.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shift.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rename.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pycell.cpp)
list(APPEND FORMULA_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/lexer_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/parser_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/offset_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shift_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/rename_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pycell_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/reference_test.cpp)

if(LEDGRA_FUZZ)
  ledgra_add_fuzzer(fuzz_formula SOURCES fuzz_formula.cpp
    DEPS formula CORPUS corpus)
endif()
