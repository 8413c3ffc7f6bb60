# The module editor and its host: the panel in which script modules are
# written, the frame's step that shows it, and the application's Run, Load…
# and Save… of modules with the whole-file reading and writing they use.
foreach(src script_panel script_host files)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()
foreach(t script_panel_test script_host_test files_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
  endif()
endforeach()
