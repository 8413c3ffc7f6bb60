# The ribbon and the bands and steps of the frame around it: the formula bar
# with the name box, the carrying out of the ribbon's commands, the keyboard
# shortcuts and the format painter. Included twice: first as an area, then
# once the ledgra executable exists, for the test that drives its window.
if(NOT TARGET app_lib)
  foreach(src ribbon/ribbon formula_bar dispatch)
    list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  endforeach()
  foreach(t ribbon/ribbon_test formula_bar_test dispatch_test)
    list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
  endforeach()
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

# The name box, a ribbon button and the file shortcuts in the real window,
# the file dialogs answered by a stub zenity, the saved files read back with
# the Debian interpreter's packaged openpyxl.
ledgra_add_window_test(app_ribbon_window_xvfb ribbon_window_test.py 600)
