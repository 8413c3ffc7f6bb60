# Menus and the sheet tabs: the popup menus (border presets, paste special,
# merge, cell context) and the header menu with their common procedure, the
# border dialog, the filter menu of table columns and the sheet tab bar with
# its menu. Included twice, like main.cmake: the second time, once the
# executable exists, for the tab bar's run in the real window.
if(NOT TARGET app_lib)
  foreach(src menus/menu menus/popups menus/header menus/grid_requests border_dialog filter_menu
              sheet_tabs sheet_tab_menu)
    list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
  endforeach()
  foreach(t menus/menus_test border_dialog_test filter_menu_test sheet_tabs_test)
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
      list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    endif()
  endforeach()
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

ledgra_add_window_test(app_sheet_tabs_xvfb sheet_tabs_window_test.py 600)
