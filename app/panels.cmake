# The floating panels and dialogs: the pieces they share, the colour picker,
# the Find and Replace panel, the frame's hosting of the panels' results,
# and the note editor, confirmation and about box.
foreach(src panel color_picker find_panel commands_find panel_results panel_commands
            dialogs)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()

foreach(t panel_test find_panel_test panel_results_test dialogs_test panel_screens_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
  endif()
endforeach()
