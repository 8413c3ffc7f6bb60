# The ribbon and the bands and steps of the frame around it: the formula bar
# with the name box, the carrying out of the ribbon's commands, the keyboard
# shortcuts and the format painter.
foreach(src ribbon/ribbon formula_bar dispatch)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${src}.cpp)
endforeach()

foreach(t ribbon/ribbon_test formula_bar_test dispatch_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
  endif()
endforeach()
