list(APPEND FORMULA_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/eval.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/cells.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/compiled.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/deep.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/dependents.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/incremental.cpp)
list(APPEND FORMULA_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/eval_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/compiled_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/formula/incremental_test.cpp)
