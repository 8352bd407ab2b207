# Shared build helpers.

# The Wine prefix that every test program of the win32 build runs in.
set(TARVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")

# tarvo_add_gtest(NAME SOURCES... [LIBS libs...] [ENV VAR=VALUE...])
# One GoogleTest program, registered as one CTest test. On win32 it runs
# under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
function(tarvo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main GTest::gtest)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set(env "TARVO_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp" "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENV})
  if(TARVO_WIN32)
    list(APPEND env "WINEPREFIX=${TARVO_WINEPREFIX}" "WINEDEBUG=-all")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# tarvo_add_script_test(NAME COMMAND... [ENV ...]) for end-to-end tests
# that drive the built programs from a script.
function(tarvo_add_script_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set(env "TARVO_BUILD_DIR=${CMAKE_BINARY_DIR}" "TARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "TARVO_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp" ${ARG_ENV})
  if(TARVO_WIN32)
    list(APPEND env "WINEPREFIX=${TARVO_WINEPREFIX}" "WINEDEBUG=-all" "TARVO_WIN32=1")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 900)
endfunction()

# tarvo_bench_target(NAME): a Google Benchmark program measures optimised
# code whatever the build type (the host-asan preset builds as Debug).
function(tarvo_bench_target name)
  target_compile_options(${name} PRIVATE -O2)
  target_compile_definitions(${name} PRIVATE NDEBUG)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
