# Working in the grid: its pointer and keyboard input (selection, resizing,
# the fill handle, the in-cell editor's keys, pointing at references) and
# the completion popup. Included twice, like the window's area: first to list
# the sources, then, once app_lib exists, to register the end-to-end run of
# the window that drives them with xdotool.
if(NOT TARGET app_lib)
  foreach(src grid/pointer grid/keys grid/completion)
    list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  endforeach()
  foreach(t grid/pointer_test grid/keys_test grid/completion_test)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    endif()
  endforeach()
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

ledgra_add_window_test(app_grid_input_xvfb grid_window_test.py 900)
