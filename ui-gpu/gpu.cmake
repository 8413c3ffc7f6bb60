# GPU pipeline, renderer, offscreen capture and PNG output.
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/png.cpp)
list(APPEND UI_GPU_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/png_test.cpp)
