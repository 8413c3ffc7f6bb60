# The module editor and its host: the panel in which script modules are
# written, the frame's step that shows it, and the application's Run, Load…
# and Save… of modules (commands_modules) with the whole-file reading and
# writing they use.
# Included twice: first as an area, then once the ledgra executable exists,
# for the test that drives its window.
if(NOT TARGET app_lib)
  foreach(src script_panel script_host commands_modules files)
    list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  endforeach()
  foreach(t script_panel_test script_host_test files_test)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    endif()
  endforeach()
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

# A module typed into the editor of the real window and run, its cell read
# from a capture, the workbook saved through a stub zenity and read back with
# the Debian interpreter's packaged openpyxl.
ledgra_add_window_test(app_script_panel_window_xvfb script_panel_window_test.py 600)
