# The shipped Windows files: TarvoPalmConduit.dll, Setup.exe and rate-service.exe.
#
# They are built with the -win32 thread-model compilers (no libwinpthread,
# nothing that Windows XP lacks), in a build of their own: with
# TARVO_SHIP_ONLY this file sets that build up; otherwise it adds that
# build to the win32 test build as the external project `shipped`, whose
# files the tests then run, copied into bin/.

if(TARVO_SHIP_ONLY)
  # Only what is used is linked; the same sources in another folder give
  # the same bytes: no build path (nor the path of the rate service's
  # libraries), no time stamp, no compiler command line.
  add_compile_options(-g -gno-record-gcc-switches -ffunction-sections -fdata-sections
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/="
    "-ffile-prefix-map=${TARVO_WINDOWS_DEPS}/=")
  add_link_options(-Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--build-id=none)
  # Size before speed: the conduit waits on the network and the user, not
  # on its own code.
  set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")

  # tarvo_ship_strip(TARGET): the file is stripped; its symbols go into
  # FILE.debug beside it, which the file names in its debug link.
  function(tarvo_ship_strip target)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/ship-strip.sh ${CMAKE_OBJCOPY}
              $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endfunction()
  return()
endif()

include(ExternalProject)
set(TARVO_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)
set(TARVO_SHIPPED_FILES TarvoPalmConduit.dll TarvoPalmConduit.dll.debug Setup.exe Setup.exe.debug
    TarvoPalmConduitHold.dll README.txt ca-certificates.crt rate-service.exe rate-service.exe.debug
    rate_import_check.exe service_run_check.exe)
# The installer, when the shipped files' build can make it (see
# installer/CMakeLists.txt).
find_program(TARVO_MAKENSIS makensis)
if(TARVO_MAKENSIS)
  list(APPEND TARVO_SHIPPED_FILES ${TARVO_RELEASE_NAME}-setup.exe)
endif()
set(ship_copies)
foreach(file ${TARVO_SHIPPED_FILES})
  list(APPEND ship_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVO_SHIP_DIR}/bin/${file}
       ${CMAKE_BINARY_DIR}/bin/${file})
endforeach()
ExternalProject_Add(shipped
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${TARVO_SHIP_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/ship-prefix
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-i686-win32.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DTARVO_SHIP_ONLY=ON -DTARVO_SHIP_TEST_VARIANTS=ON -DTARVO_BUILD_TESTS=OFF
    -DTARVO_RATE_SERVICE_URL=${TARVO_RATE_SERVICE_URL}
    -DTARVO_SERVICE_CLIENT_CODE=${TARVO_SERVICE_CLIENT_CODE}
    -DTARVO_MAKER_WEB_ADDRESS=${TARVO_MAKER_WEB_ADDRESS}
    -DTARVO_SCRAMBLE_SEED=${TARVO_SCRAMBLE_SEED}
    -DTARVO_DOWNLOAD_LIMIT_SECONDS=${TARVO_DOWNLOAD_LIMIT_SECONDS}
    -DTARVO_WINDOWS_DEPS=${TARVO_WINDOWS_DEPS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin ${ship_copies})
