# Shared build helpers.

# The Wine prefix that every test program of the win32 build runs in.
set(TARVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")

# The include folder of the libraries' users: it holds only the headers a
# library names as its interface (links to them, under their paths in the
# tree), so that code outside a library cannot include the library's
# backend or private headers; the library itself and its tests include
# from the top of the tree.
set(TARVO_INCLUDE_DIR "${CMAKE_BINARY_DIR}/include")

# tarvo_public_headers(TARGET HEADER...): HEADER (a path from the top of the
# tree) is part of TARGET's interface.
function(tarvo_public_headers target)
  foreach(header ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: no header ${header}")
    endif()
    get_filename_component(folder ${TARVO_INCLUDE_DIR}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    if(NOT IS_SYMLINK ${TARVO_INCLUDE_DIR}/${header})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${TARVO_INCLUDE_DIR}/${header} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${TARVO_INCLUDE_DIR})
endfunction()

# Every test exits 77 when it cannot run here, and CTest then reports it as
# skipped rather than passed.
set(TARVO_SKIP_RETURN_CODE 77)

# tarvo_add_gtest(TEST_FILE [SOURCES more...] [LIBS libs...] [ENV VAR=VALUE...]
#                 [EXCLUDE pattern...] [WRAPPER command...])
# The GoogleTest program of one test file, registered as one CTest test;
# the test and the program are named as the file (PalmDatabaseTest.cpp:
# PalmDatabaseTest), so a failing test names the file to open. SOURCES are
# shared fixtures it builds with. On win32 it runs under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR. EXCLUDE names the test cases (gtest filter
# patterns) that belong to another build and are not run in this one;
# WRAPPER is a command the program runs under (one that starts what the
# program needs beside it, and exits 77 when it cannot).
function(tarvo_add_gtest file)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS;EXCLUDE;WRAPPER" ${ARGN})
  get_filename_component(name ${file} NAME_WE)
  add_executable(${name} ${file} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarvo_test_main GTest::gmock GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  set(arguments --gtest_brief=1)
  if(ARG_EXCLUDE)
    list(JOIN ARG_EXCLUDE ":" excluded)
    list(APPEND arguments "--gtest_filter=-${excluded}")
  endif()
  if(ARG_WRAPPER)
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> ${arguments})
  else()
    add_test(NAME ${name} COMMAND ${name} ${arguments})
  endif()
  set(env "TARVO_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp" "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENV})
  if(TARVO_WIN32)
    list(APPEND env "WINEPREFIX=${TARVO_WINEPREFIX}" "WINEDEBUG=-all")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600
    SKIP_RETURN_CODE ${TARVO_SKIP_RETURN_CODE})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# tarvo_add_script_test(SCRIPT [ENV VAR=VALUE...]): a test script that
# drives the built programs (bash), registered as the CTest test named as
# the script (using_it_test.sh: using_it_test).
function(tarvo_add_script_test script)
  cmake_parse_arguments(ARG "" "" "ENV" ${ARGN})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME ${name} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script})
  set(env "TARVO_BUILD_DIR=${CMAKE_BINARY_DIR}" "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "TARVO_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp" ${ARG_ENV})
  if(TARVO_WIN32)
    list(APPEND env "WINEPREFIX=${TARVO_WINEPREFIX}" "WINEDEBUG=-all" "TARVO_WIN32=1")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900
    SKIP_RETURN_CODE ${TARVO_SKIP_RETURN_CODE})
endfunction()

# tarvo_bench_target(NAME): a Google Benchmark program measures optimised
# code whatever the build type (the host-asan preset builds as Debug).
function(tarvo_bench_target name)
  target_compile_options(${name} PRIVATE -O2)
  target_compile_definitions(${name} PRIVATE NDEBUG)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
