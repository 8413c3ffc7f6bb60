# The print preview: the overlay that pages through the active sheet as it
# prints and saves it as a PDF.
list(APPEND APP_SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_preview.cpp)
list(APPEND APP_TESTS ${CMAKE_CURRENT_LIST_DIR}/print_preview_test.cpp)
