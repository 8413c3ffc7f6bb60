# GPU pipeline, renderer, offscreen capture and PNG output.
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/png.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/batch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/core.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/detail.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/renderer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/capture.cpp)
list(APPEND UI_GPU_TESTS
  ${CMAKE_CURRENT_SOURCE_DIR}/png_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/capture_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/gpu/detail_test.cpp)
