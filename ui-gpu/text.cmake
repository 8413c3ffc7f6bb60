# Text engine, glyph atlas and the built-in icons.
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/text.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/icons.cpp)
list(APPEND UI_GPU_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/text_test.cpp)
