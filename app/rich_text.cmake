# Cells whose rich text asks for many fonts: the real window drawing them
# and resting. Registered once app_lib exists, as the window's area does.
if(NOT TARGET app_lib)
  list(APPEND APP_AFTER_LIBRARY ${CMAKE_CURRENT_LIST_FILE})
  return()
endif()

ledgra_add_window_test(app_rich_text_xvfb rich_text_window_test.py 600)
