# Documents and their services: the application and document objects, undo,
# recalculation with script modules, opening and saving, the grid's
# selection and geometry, the clipboard, completion and script colouring,
# and the desktop services (file dialogs, message boxes, system clipboard).
find_package(PkgConfig REQUIRED)
pkg_check_modules(APP_CORE_DEPS REQUIRED IMPORTED_TARGET sdl2)
# ICU gives message boxes the width of their characters.
find_package(ICU REQUIRED COMPONENTS uc)
list(APPEND APP_LIBRARY_DEPS PkgConfig::APP_CORE_DEPS ICU::uc)

foreach(src app document history script complete syntax clipboard clipboard_os platform
            grid/axis grid/state grid/row_needs)
  list(APPEND APP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${src}.cpp)
endforeach()

foreach(t app_test document_test history_test script_test complete_test syntax_test
          clipboard_test platform_test grid/axis_test grid/state_test grid/row_needs_test open_memory_test
          command_memory_test)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
    list(APPEND APP_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
  endif()
endforeach()
