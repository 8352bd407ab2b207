# Shared by the project's scripts: package installation and the Wine bracket.
# shellcheck shell=bash

TARVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the builds, the tests and the demo need.
TARVO_PACKAGES=(
  cmake make g++ pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev fonts-liberation fontconfig poppler-utils
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  wine wine32:i386 xvfb xauth xdotool x11-utils imagemagick
  tinyproxy libpalm-perl curl python3 hyperfine locales
  cups-daemon cups-client printer-driver-cups-pdf libcups2:i386 ghostscript
  libmicrohttpd-dev libsqlite3-dev libcrypt-dev apache2-utils
  libcurl4-openssl-dev libpugixml-dev nlohmann-json3-dev openssl
)

tarvo_missing_packages() {
  local pkg missing=()
  for pkg in "${TARVO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] || printf '%s\n' "${missing[@]}"
}

tarvo_install_packages() {
  local missing
  mapfile -t missing < <(tarvo_missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    $sudo dpkg --add-architecture i386
  fi
  local log
  log="$(mktemp)"
  if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
         $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "Installing the packages failed." >&2
    return 1
  fi
  rm -f "$log"
}

# A locale whose decimal separator is ",", for the tests that prove numbers
# are read and written with "." whatever the locale.
tarvo_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || echo "Could not generate de_DE.UTF-8" >&2
}

# A Wine prefix of the build tree's own, made once.
tarvo_wine_prefix() {
  local prefix="$1"
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Creating the Wine prefix (once per build tree)..." >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}
