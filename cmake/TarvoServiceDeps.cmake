# The libraries of the rate service, under one set of names whichever the
# build: TarvoDeps::curl, TarvoDeps::sqlite3, TarvoDeps::pugixml,
# TarvoDeps::zlib, TarvoDeps::json (nlohmann-json's headers) and
# TarvoDeps::boost (Boost's headers: Beast and Asio).
#
# On Linux they are Debian's packages. On Windows they come from the prefix
# that scripts/windows-deps builds from Debian's source packages of the
# same versions (static, for XP and later, libcurl over mbedTLS), whose
# include folder holds their headers and, of the host's, nlohmann-json's
# and Boost's alone. The prefix also holds the CA bundle that ships beside
# the service (TARVO_CA_BUNDLE, its date TARVO_CA_BUNDLE_DATE).

if(NOT TARVO_WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TARVO_CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(TARVO_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  find_package(pugixml REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(Boost 1.81 REQUIRED)
  foreach(dep curl=PkgConfig::TARVO_CURL sqlite3=PkgConfig::TARVO_SQLITE3 pugixml=pugixml::pugixml
          zlib=ZLIB::ZLIB json=nlohmann_json::nlohmann_json boost=Boost::headers)
    string(REPLACE "=" ";" dep "${dep}")
    list(GET dep 0 name)
    list(GET dep 1 target)
    add_library(TarvoDeps::${name} INTERFACE IMPORTED)
    set_target_properties(TarvoDeps::${name} PROPERTIES INTERFACE_LINK_LIBRARIES ${target})
  endforeach()
  return()
endif()

if(NOT TARVO_WINDOWS_DEPS)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/windows-deps --print-prefix
                  OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR prefix STREQUAL "")
    message(FATAL_ERROR "scripts/windows-deps --print-prefix did not name the prefix")
  endif()
  set(TARVO_WINDOWS_DEPS "${prefix}" CACHE PATH "The rate service's Windows libraries (scripts/windows-deps)")
endif()
if(NOT EXISTS ${TARVO_WINDOWS_DEPS}/manifest)
  message(FATAL_ERROR "The rate service's Windows libraries are not in ${TARVO_WINDOWS_DEPS}: run "
    "scripts/windows-deps (once; it downloads Debian's source packages and builds them, about a minute)")
endif()
# A prefix built anew (other versions) configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVO_WINDOWS_DEPS}/manifest)
include(${TARVO_WINDOWS_DEPS}/versions.cmake)
set(TARVO_CA_BUNDLE ${TARVO_WINDOWS_DEPS}/share/ca-certificates.crt)

add_library(TarvoDeps::json INTERFACE IMPORTED)
set_target_properties(TarvoDeps::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TARVO_WINDOWS_DEPS}/include)
add_library(TarvoDeps::boost INTERFACE IMPORTED)
set_target_properties(TarvoDeps::boost PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TARVO_WINDOWS_DEPS}/include)
# tarvo_windows_dep(NAME LIBRARY [USES...]): a static library of the prefix.
function(tarvo_windows_dep name library)
  add_library(TarvoDeps::${name} STATIC IMPORTED)
  set_target_properties(TarvoDeps::${name} PROPERTIES IMPORTED_LOCATION ${TARVO_WINDOWS_DEPS}/lib/${library}
    INTERFACE_LINK_LIBRARIES "TarvoDeps::json;${ARGN}")
endfunction()
tarvo_windows_dep(mbedcrypto libmbedcrypto.a advapi32)
tarvo_windows_dep(mbedx509 libmbedx509.a TarvoDeps::mbedcrypto)
tarvo_windows_dep(mbedtls libmbedtls.a TarvoDeps::mbedx509)
tarvo_windows_dep(curl libcurl.a TarvoDeps::mbedtls ws2_32 advapi32 crypt32)
set_property(TARGET TarvoDeps::curl PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
tarvo_windows_dep(sqlite3 libsqlite3.a)
tarvo_windows_dep(pugixml libpugixml.a)
tarvo_windows_dep(zlib libz.a)
