# Text engine, glyph atlas and the built-in icons.
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/text/atlas.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/engine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/fast_shaper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/fonts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/icons.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/layout.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/layout_cache.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/measure.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/rasterizer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/shaping.cpp)
list(APPEND UI_GPU_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/text_test.cpp)

# The leak checker's built-in suppressions in sanitizer builds: the window
# tests' file, so the program itself exits cleanly after a window closed.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/window_test.supp LEDGRA_LSAN_SUPPRESSIONS)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/text/lsan_suppressions.inc.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/lsan_suppressions.inc @ONLY)
