# Window and event loop (SDL2, OpenGL 3.3 core, desktop-portal appearance).
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_gpu.cpp)
list(APPEND UI_GPU_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/window_test.cpp)

# The tests that open a real window skip themselves without a display; run
# them once more on a virtual X server so that CI covers them.
ledgra_add_xvfb_test(ui_gpu_window_test_xvfb
  COMMAND $<TARGET_FILE:ui_gpu_window_test> --gtest_filter=WindowSdl.*
  ENVIRONMENT "LEDGRA_WINDOW_TESTS=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/window_test.supp")
