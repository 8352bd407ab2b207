# The rate service address of the build, checked when the build is
# configured: the conduit speaks plain HTTP to a host and an optional port,
# and a build with any other address would fail every HotSync.
#
# Sets TARVO_RATE_SERVICE_HOST, TARVO_RATE_SERVICE_ON_LOOPBACK (the service
# is meant to run on the user's own PC) and TARVO_RELEASE_NAME (the stem of
# the release's file names: the address is in it when it is not the
# default, so that builds for different services are told apart).

set(TARVO_DEFAULT_RATE_SERVICE_URL "http://127.0.0.1:8765")

set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
if(NOT TARVO_RATE_SERVICE_URL MATCHES "^http://(${label}(\\.${label})*)(:([0-9]+))?$")
  message(FATAL_ERROR "TARVO_RATE_SERVICE_URL is \"${TARVO_RATE_SERVICE_URL}\": it must be http://HOST or "
    "http://HOST:PORT, HOST a name or an IPv4 address, without a path or a slash at the end "
    "(the conduit speaks plain HTTP; https is not possible), for example http://rates.example.com:8765")
endif()
set(TARVO_RATE_SERVICE_HOST "${CMAKE_MATCH_1}")
set(port "${CMAKE_MATCH_6}")
if(NOT port STREQUAL "" AND (port LESS 1 OR port GREATER 65535 OR port MATCHES "^0"))
  message(FATAL_ERROR "TARVO_RATE_SERVICE_URL is \"${TARVO_RATE_SERVICE_URL}\": the port must be a number "
    "from 1 to 65535")
endif()

string(TOLOWER "${TARVO_RATE_SERVICE_HOST}" host)
if(host STREQUAL "localhost" OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  set(TARVO_RATE_SERVICE_ON_LOOPBACK ON)
else()
  set(TARVO_RATE_SERVICE_ON_LOOPBACK OFF)
endif()

set(TARVO_RELEASE_NAME "TarvoPalm-${TARVO_VERSION}")
if(NOT TARVO_RATE_SERVICE_URL STREQUAL TARVO_DEFAULT_RATE_SERVICE_URL)
  string(APPEND TARVO_RELEASE_NAME "-${host}")
  if(NOT port STREQUAL "")
    string(APPEND TARVO_RELEASE_NAME "-${port}")
  endif()
endif()
set(TARVO_RELEASE_NAME "${TARVO_RELEASE_NAME}" CACHE INTERNAL "Stem of the release's file names")
unset(label)
unset(port)
unset(host)

# tarvo_configure_readme(SOURCE DESTINATION): the release's README.txt for
# this build, in Windows line ends, its paragraph on the rate service
# written for the build's address.
function(tarvo_configure_readme source destination)
  if(TARVO_RATE_SERVICE_URL STREQUAL TARVO_DEFAULT_RATE_SERVICE_URL)
    set(TARVO_README_RATE_SERVICE
"This build asks for the rates at ${TARVO_RATE_SERVICE_URL}: the TarvoPalm
rate service on this PC itself, a Windows service that the installer
installs and starts (its component \"Rate service on this PC\"). The
service fetches the euro reference rates of the European Central Bank and
the exchange rate tables of the Polish central bank (Narodowy Bank
Polski) from their web sites, keeps them, and answers the conduit. Nothing
else is needed: no server elsewhere, no WSL. See \"The rate service on
this PC\" for how to see that it works.")
  elseif(TARVO_RATE_SERVICE_ON_LOOPBACK)
    set(TARVO_README_RATE_SERVICE
"This build asks for the rates at ${TARVO_RATE_SERVICE_URL}: a TarvoPalm
rate service on this PC itself. The installer's component \"Rate service
on this PC\" installs one, which fetches the euro reference rates of the
European Central Bank and the exchange rate tables of the Polish central
bank (Narodowy Bank Polski); it listens on 127.0.0.1:8765 until the listen
line of its settings file names this build's address (see \"The rate
service on this PC\").")
  else()
    set(TARVO_README_RATE_SERVICE
"This build asks for the rates at ${TARVO_RATE_SERVICE_HOST}
(${TARVO_RATE_SERVICE_URL}): there is nothing to set. Leave \"Use HTTP
Proxy\" off unless your connection to the internet goes through an HTTP
proxy (see \"Setting up a proxy\"). The installer's component \"Rate
service on this PC\" is not needed, and not checked.")
  endif()
  # The template's own lines get Windows line ends from configure_file;
  # the paragraph's are given them here.
  string(REPLACE "\n" "\r\n" TARVO_README_RATE_SERVICE "${TARVO_README_RATE_SERVICE}")
  configure_file(${source} ${destination} @ONLY NEWLINE_STYLE CRLF)
endfunction()
