# Editing commands: selection, rows and columns, formatting, tables, merges,
# panel openers and sheet commands, with the ribbon's command type and the
# states of the panels the openers fill in.
foreach(src grid/selection commands_structure commands_format commands_merge commands_table
            commands_panels commands_sheets format_cells font_menu style_gallery)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()

foreach(t grid/selection_test commands_structure_test commands_format_test commands_merge_test
          commands_table_test commands_panels_test commands_sheets_test ribbon/ribbon_action_test
          format_cells_test color_picker_test font_menu_test style_gallery_test)
  list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
endforeach()
