# Editing commands: selection, rows and columns, formatting, tables, merges,
# panel openers and sheet commands, with the ribbon's command type and the
# states of the panels the openers fill in.
foreach(src format_cells font_menu style_gallery commands_sheets)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()

foreach(t ribbon/ribbon_action_test format_cells_test color_picker_test font_menu_test
          style_gallery_test commands_sheets_test)
  list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
endforeach()
