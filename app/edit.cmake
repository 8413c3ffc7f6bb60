# Editing commands: copy and paste, sorting rows, filling series, find and
# replace, reference colouring, spell checking, autofit and text wrapping.
list(APPEND APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/autofit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spell.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/spell_words.cpp)
list(APPEND APP_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/autofit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/refs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spell_test.cpp)

# The spell checker's word list is made at build time from the system's
# English word list (scripts/setup.sh installs it).
find_file(LEDGRA_WORD_LIST american-english-large PATHS /usr/share/dict NO_DEFAULT_PATH)
if(NOT LEDGRA_WORD_LIST)
  message(FATAL_ERROR "/usr/share/dict/american-english-large is missing: run scripts/setup.sh")
endif()
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/spell_words.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${LEDGRA_WORD_LIST}
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/spell_words.cpp
          -P ${CMAKE_CURRENT_LIST_DIR}/spell/word_list.cmake
  DEPENDS ${LEDGRA_WORD_LIST} ${CMAKE_CURRENT_LIST_DIR}/spell/word_list.cmake
  COMMENT "Building the spell-check word list"
  VERBATIM)

# Copy and paste through the real system clipboard: SDL's on a virtual X
# server, checked with xclip; the test skips itself elsewhere.
if(LEDGRA_TESTS AND NOT LEDGRA_FUZZ)
  find_program(LEDGRA_XCLIP xclip)
  if(LEDGRA_XCLIP)
    ledgra_add_xvfb_test(app_paste_test_xvfb
      COMMAND $<TARGET_FILE:app_paste_test> --gtest_filter=PasteSdl.*
      ENVIRONMENT "LEDGRA_CLIPBOARD_TESTS=1;LSAN_OPTIONS=suppressions=${LEDGRA_ROOT}/ui-gpu/window_test.supp")
  endif()
endif()
