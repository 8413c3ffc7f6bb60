# Window and event loop (SDL2, OpenGL 3.3 core, desktop-portal appearance).
list(APPEND UI_GPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_gpu.cpp)
list(APPEND UI_GPU_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/window_test.cpp)

# The tests that open a real window skip themselves without a display; run
# them once more on a virtual X server so that CI covers them.
if(LEDGRA_TESTS AND NOT LEDGRA_FUZZ)
  find_program(LEDGRA_XVFB_RUN xvfb-run)
  if(LEDGRA_XVFB_RUN)
    add_test(NAME ui_gpu_window_test_xvfb
      COMMAND ${LEDGRA_XVFB_RUN} -a $<TARGET_FILE:ui_gpu_window_test> --gtest_filter=WindowSdl.*)
    set_tests_properties(ui_gpu_window_test_xvfb PROPERTIES TIMEOUT 60
      ENVIRONMENT "LEDGRA_WINDOW_TESTS=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/window_test.supp")
  endif()
endif()
