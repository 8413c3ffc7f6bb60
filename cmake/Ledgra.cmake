# Shared build settings for every Ledgra component.

set(LEDGRA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

add_library(ledgra_options INTERFACE)
# The public headers use C++23, so whoever links a component compiles as C++23 too.
target_compile_features(ledgra_options INTERFACE cxx_std_23)
# Format codes such as "# ??/??" are full of what were once trigraphs.
target_compile_options(ledgra_options INTERFACE -Wall -Wextra -Wpedantic -Wno-trigraphs)
target_include_directories(ledgra_options INTERFACE ${LEDGRA_ROOT})
# g++ 12's flow analysis at -O2 reports overlaps and uninitialised reads in
# std::string and std::variant code that cannot happen (known false positives
# of that release); optimised builds leave those three checks out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_options(ledgra_options INTERFACE -Wno-restrict -Wno-maybe-uninitialized -Wno-stringop-overflow)
endif()
if(LEDGRA_WERROR)
  target_compile_options(ledgra_options INTERFACE -Werror)
endif()
if(LEDGRA_SANITIZE)
  target_compile_options(ledgra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ledgra_options INTERFACE -fsanitize=address,undefined)
endif()
if(LEDGRA_FUZZ)
  target_compile_options(ledgra_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(ledgra_options INTERFACE -fsanitize=address,undefined)
endif()

# ledgra_add_library(name SOURCES ... DEPS ...): one static library per component.
function(ledgra_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ledgra_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The fonts every test measures and draws text with: those scripts/setup.sh
# installs (fonts-dejavu-core and fonts-liberation2), file by file, and no
# other font the machine has. A folder of links to them and a fontconfig
# configuration naming only that folder are made in the build tree; every
# test program sets FONTCONFIG_FILE to it before main (test_fonts.cpp.in),
# and CTest sets it for the tests that run the program in a window.
set(LEDGRA_TEST_FONTS_DIR ${CMAKE_BINARY_DIR}/test-fonts)
set(LEDGRA_TEST_FONTS_CONF ${LEDGRA_TEST_FONTS_DIR}/fonts.conf)
set(LEDGRA_TEST_FONT_FILES
  dejavu/DejaVuSans.ttf dejavu/DejaVuSans-Bold.ttf
  dejavu/DejaVuSansMono.ttf dejavu/DejaVuSansMono-Bold.ttf
  dejavu/DejaVuSerif.ttf dejavu/DejaVuSerif-Bold.ttf)
foreach(family Sans Serif Mono)
  foreach(style Regular Bold Italic BoldItalic)
    list(APPEND LEDGRA_TEST_FONT_FILES liberation2/Liberation${family}-${style}.ttf)
  endforeach()
endforeach()
if(LEDGRA_TESTS AND NOT LEDGRA_FUZZ)
  file(REMOVE_RECURSE ${LEDGRA_TEST_FONTS_DIR}/fonts)
  file(MAKE_DIRECTORY ${LEDGRA_TEST_FONTS_DIR}/fonts)
  foreach(font ${LEDGRA_TEST_FONT_FILES})
    set(installed /usr/share/fonts/truetype/${font})
    get_filename_component(file ${font} NAME)
    if(EXISTS ${installed})
      file(CREATE_LINK ${installed} ${LEDGRA_TEST_FONTS_DIR}/fonts/${file} SYMBOLIC)
    else()
      message(WARNING "${installed} is missing; run scripts/setup.sh before the tests")
    endif()
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/test_fonts.conf.in ${LEDGRA_TEST_FONTS_CONF} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/test_fonts.cpp.in
    ${LEDGRA_TEST_FONTS_DIR}/test_fonts.cpp @ONLY)
endif()

# ledgra_add_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(ledgra_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT LEDGRA_TESTS OR LEDGRA_FUZZ)
    return()
  endif()
  if(NOT TARGET ledgra_test_fonts)
    add_library(ledgra_test_fonts OBJECT ${LEDGRA_TEST_FONTS_DIR}/test_fonts.cpp)
    target_link_libraries(ledgra_test_fonts PRIVATE ledgra_options)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ledgra_options ledgra_test_fonts ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "FONTCONFIG_FILE=${LEDGRA_TEST_FONTS_CONF}")
endfunction()

# ledgra_add_bench(name SOURCES ... DEPS ...): a Google Benchmark executable in bench/.
function(ledgra_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ledgra_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# ledgra_add_fuzzer(name SOURCES ... DEPS ... CORPUS dir): a libFuzzer target
# (LLVMFuzzerTestOneInput), built only in the clang fuzz build. Every fuzzer lands
# in <build>/fuzz/ beside a file naming its seed corpus, which `make fuzz-smoke` reads.
function(ledgra_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT LEDGRA_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ledgra_options ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ARG_CORPUS)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
endfunction()

# ledgra_add_xvfb_test(name COMMAND ... [ENVIRONMENT ...] [TIMEOUT s]
# [SERVER_ARGS ...]): a test that needs an X display, run on its own virtual X
# server, with SERVER_ARGS and then LEDGRA_XVFB_SERVER_ARGS added to the
# server's arguments (`-fp built-ins` gives a server without the X core
# fonts, as a machine without xfonts-base has). Such tests hold one
# lock between them: `xvfb-run -a` picks its display number by looking for a
# free one, so two started at once can race for the same number. The server
# runs with -noreset: by default it resets whenever its last client leaves, and
# a test that opens its next window during that reset finds no display.
set(LEDGRA_XVFB_SERVER_ARGS "" CACHE STRING
  "Arguments added to the virtual X server of every window test, e.g. -fp built-ins")
function(ledgra_add_xvfb_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;ENVIRONMENT;SERVER_ARGS" ${ARGN})
  if(NOT LEDGRA_TESTS OR LEDGRA_FUZZ)
    return()
  endif()
  find_program(LEDGRA_XVFB_RUN xvfb-run)
  if(NOT LEDGRA_XVFB_RUN)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  string(JOIN " " server -noreset -screen 0 1280x1024x24 ${ARG_SERVER_ARGS} ${LEDGRA_XVFB_SERVER_ARGS})
  add_test(NAME ${name} COMMAND ${LEDGRA_XVFB_RUN} -a -s "${server}" ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK xvfb
    ENVIRONMENT "FONTCONFIG_FILE=${LEDGRA_TEST_FONTS_CONF};${ARG_ENVIRONMENT}")
endfunction()
