# Printing: the PDF writer, pagination and page rendering.
list(APPEND APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pdf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/axis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/pagination.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/page_render.cpp)
list(APPEND APP_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/pdf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/pagination_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/page_render_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print/pdf_readers_test.cpp)
