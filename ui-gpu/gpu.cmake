# GPU pipeline, renderer, offscreen capture and PNG output.
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/png.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/batch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/core.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/detail.cpp)
list(APPEND UI_GPU_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/png_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_test.cpp)
