# The self-updater: release feed and its JSON reader, check and download
# workers, swap script and update log, and the state the frame polls.
set(UPDATE_JSON_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/update/json.cpp)
list(APPEND APP_SOURCES
  ${UPDATE_JSON_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/update/detail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/swap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/workers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/updater.cpp)
list(APPEND APP_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/update/json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/feed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/swap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/workers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update/updater_test.cpp)

# The fuzz build has no app_lib (it lacks the window libraries), so the
# reader is compiled into its fuzzer from its own sources.
ledgra_add_fuzzer(fuzz_update_json
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update/fuzz_json.cpp ${UPDATE_JSON_SOURCES}
  DEPS sheet_model CORPUS update/json_corpus)
