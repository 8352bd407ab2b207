# GoogleTest: the system package on the host; built from the sources that
# Debian's googletest package ships when cross-building for Windows.
if(TARVO_WIN32)
  set(TARVO_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${TARVO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # The sources define the GTest:: aliases themselves.
else()
  find_package(GTest REQUIRED)
  if(NOT TARGET GTest::gmock)
    find_library(TARVO_GMOCK_LIB gmock REQUIRED)
    add_library(GTest::gmock UNKNOWN IMPORTED)
    set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION ${TARVO_GMOCK_LIB})
  endif()
endif()
