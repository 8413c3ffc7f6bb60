# The window: start-up and screenshot mode, the frame, the grid view (in-cell
# editor, cell renderer, drawing pass), the document tab strip and the status
# bar. Included twice: first as an area, listing its sources, then once
# app_lib exists, adding the ledgra executable and the tests that run it.
if(NOT TARGET app_lib)
  foreach(src main frame fill_drag doc_tabs status_bar
              grid/editor grid/cell grid/number_fit grid/show grid/draw)
    list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  endforeach()
  foreach(t main_test frame_test doc_tabs_test status_bar_test
            grid/editor_test grid/cell_test grid/number_fit_test grid/cell_face_test
            grid/show_test grid/draw_test)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    endif()
  endforeach()
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

add_executable(ledgra ${CMAKE_CURRENT_LIST_DIR}/ledgra.cpp)
target_link_libraries(ledgra PRIVATE app_lib)

# The executable end to end: its command line and screenshots (compared with
# a golden image), and the window under a virtual X server driven by xdotool.
# Nothing reaches the network: the release check is pointed at a closed port.
ledgra_add_test(app_screenshot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_test.cpp
  DEPS app_lib)
if(TARGET app_screenshot_test)
  target_compile_definitions(app_screenshot_test PRIVATE
    LEDGRA_EXE="$<TARGET_FILE:ledgra>"
    LEDGRA_GOLDEN="${CMAKE_CURRENT_LIST_DIR}/screenshot_golden.png")
  add_dependencies(app_screenshot_test ledgra)
  ledgra_add_window_test(app_window_xvfb window_test.py 600)
  # The message boxes once more on a server without the X core fonts, which
  # SDL's own box (drawn where zenity is missing) needs: the box tests hold
  # on either kind of machine.
  ledgra_add_window_test(app_window_boxes_no_core_fonts_xvfb window_test.py 600
    ARGS -k box SERVER_ARGS -fp built-ins)
endif()

# Start-up with every walk of the loaded libraries made slow by a library
# preloaded into the program (slow_walk.cpp), so that the libraries other
# threads load at start-up fall inside a walk.
if(TARGET app_screenshot_test)
  add_library(ledgra_slow_walk MODULE ${CMAKE_CURRENT_LIST_DIR}/slow_walk.cpp)
  target_link_libraries(ledgra_slow_walk PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(app_screenshot_test ledgra_slow_walk)
  ledgra_add_window_test(app_startup_xvfb startup_window_test.py 600
    ENVIRONMENT "LEDGRA_SLOW_WALK_LIBRARY=$<TARGET_FILE:ledgra_slow_walk>")
endif()
