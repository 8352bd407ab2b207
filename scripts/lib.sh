# Shared by the project's scripts: package installation and the Wine bracket.
# shellcheck shell=bash

TARVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# wait_until, has_line, has_match: the checks wait as the tests do.
source "$TARVO_ROOT/tests/e2e/wait.sh"

# Debian packages the builds and the tests need.
TARVO_PACKAGES=(
  cmake make g++ pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcairo2-dev fonts-liberation fontconfig poppler-utils
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 zip nsis 7zip
  wine wine32:i386 xvfb xauth xdotool x11-utils imagemagick
  tinyproxy libpalm-perl curl python3 hyperfine locales
  cups-daemon cups-client printer-driver-cups-pdf libcups2:i386 ghostscript
  zlib1g-dev libsqlite3-dev libcrypt-dev apache2-utils
  libcurl4-openssl-dev libpugixml-dev nlohmann-json3-dev libssl-dev openssl libboost1.81-dev
  ca-certificates tcl
  iproute2 util-linux wrk python3-prometheus-client prometheus
  dpkg-dev lintian systemd nginx podman buildah mmdebstrap
)

# The smaller set the demo needs: the host build (the rate service's
# libraries among it), the sample handheld, and curl for the examples
# of Using it (docs/using-it.md).
TARVO_DEMO_PACKAGES=(
  cmake make g++ pkg-config googletest libgtest-dev libgmock-dev
  libcairo2-dev fonts-liberation fontconfig poppler-utils libpalm-perl curl
  libboost1.81-dev zlib1g-dev libsqlite3-dev libcrypt-dev libcurl4-openssl-dev libpugixml-dev nlohmann-json3-dev libssl-dev
)

# tarvo_missing_packages PACKAGE...: those not installed, one a line.
tarvo_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ "${#missing[@]}" -eq 0 ] || printf '%s\n' "${missing[@]}"
}

# tarvo_install_packages [PACKAGE...]: installs those missing (default: the
# test list), with a line for each package as apt unpacks and sets it up.
tarvo_install_packages() {
  local missing
  [ "$#" -eq 0 ] && set -- "${TARVO_PACKAGES[@]}"
  mapfile -t missing < <(tarvo_missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "Installing ${#missing[@]} Debian packages and what they depend on: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    $sudo dpkg --add-architecture i386
  fi
  local log status=0
  log="$(mktemp)"
  echo "  reading the package lists (apt-get update)..." >&2
  if ! $sudo apt-get update -qq >"$log" 2>&1; then
    status=1
  else
    # apt's own lines, one per package and step; the rest goes to the log.
    { DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        -o Dpkg::Progress-Fancy=0 "${missing[@]}" 2>&1 || echo "apt-get failed: $?"; } |
      tee -a "$log" | grep --line-buffered -E '^(Need to get|Get:[0-9]+|Setting up|apt-get failed)' |
      sed -u -E 's/^Get:([0-9]+) [^ ]+ [^ ]+ [^ ]+ ([^ ]+) .*/  downloading \1: \2/; s/^/  /; s/^  (  downloading)/\1/' >&2
    grep -q '^apt-get failed' "$log" && status=1
  fi
  if [ "$status" -ne 0 ]; then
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

# tarvo_own_network COMMAND...: runs COMMAND in a network namespace of its
# own whose only interface is a loopback, so that what it listens on or
# connects to on 127.0.0.1 meets no other program of this machine and no
# other test run. Root makes one directly; another user where the kernel
# lets users make namespaces (as root of a user namespace of their own).
# Where neither works, COMMAND runs on the machine's own loopback, and says so.
tarvo_own_network() {
  if [ -n "${TARVO_OWN_NETWORK:-}" ]; then "$@"; return; fi
  local how
  for how in "unshare -n" "unshare -rn"; do
    # shellcheck disable=SC2086
    if $how true 2>/dev/null; then
      # shellcheck disable=SC2016,SC2086
      TARVO_OWN_NETWORK=1 $how sh -c 'ip link set lo up && exec "$@"' sh "$@"
      return
    fi
  done
  echo "note: no network namespace could be made here; the tests share this machine's loopback" >&2
  TARVO_OWN_NETWORK=shared "$@"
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

# tarvo_pdf_queue DIR: a private CUPS daemon under DIR, listening on a
# socket there alone, with one queue, TarvoPDF (the default), that writes
# each job's PostScript to $TARVO_PDF_JOB. Exports CUPS_SERVER for the
# programs started afterwards; $TARVO_CUPSD_PID is the daemon to stop.
tarvo_pdf_queue() {
  local cups="$1" ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
  [ -f "$ppd" ] || { echo "no $ppd (package printer-driver-cups-pdf)" >&2; return 1; }
  mkdir -p "$cups/etc/ppd" "$cups/spool" "$cups/cache" "$cups/state" "$cups/log" "$cups/tmp" "$cups/out"
  chmod 777 "$cups/tmp" "$cups/out"
  cat >"$cups/etc/cups-files.conf" <<CONF
ServerRoot $cups/etc
RequestRoot $cups/spool
CacheDir $cups/cache
StateDir $cups/state
TempDir $cups/tmp
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
FileDevice Yes
Sandboxing Relaxed
CONF
  cat >"$cups/etc/cupsd.conf" <<CONF
Listen $cups/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DefaultAuthType None
LogLevel warn
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
CONF
  export CUPS_SERVER="$cups/cups.sock"
  cupsd -f -c "$cups/etc/cupsd.conf" -s "$cups/etc/cups-files.conf" >"$cups/log/cupsd.out" 2>&1 &
  TARVO_CUPSD_PID=$!
  wait_until --while "$TARVO_CUPSD_PID" test -S "$CUPS_SERVER" || { echo "cupsd did not start: $(cat "$cups/log/cupsd.out")" >&2; return 1; }
  TARVO_PDF_JOB="$cups/out/job.prn"
  lpadmin -p TarvoPDF -E -v "file://$TARVO_PDF_JOB" -P "$ppd" 2>/dev/null && lpadmin -d TarvoPDF
}

# tarvo_release_name BUILD: the stem of the release's file names that the
# build at BUILD was configured for (TarvoPalm-VERSION, and the rate
# service's host when it is not the built-in one).
tarvo_release_name() {
  local name
  name="$(sed -n 's/^TARVO_RELEASE_NAME:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)"
  [ -n "$name" ] || { echo "no release name in $1/CMakeCache.txt" >&2; return 1; }
  printf '%s\n' "$name"
}

# The release's files, as its zip holds them and its installer installs
# them, and their symbol files, in sorted order.
TARVO_RELEASE_FILES="README.txt Setup.exe TarvoPalmConduit.dll ca-certificates.crt rate-service.exe"
TARVO_RELEASE_SYMBOLS="Setup.exe.debug TarvoPalmConduit.dll.debug rate-service.exe.debug"

# tarvo_reproducible_zip ZIP DIR FILE...: a zip of DIR's FILEs whose bytes
# depend on their contents alone: entries in sorted order, every one dated
# SOURCE_DATE_EPOCH (else 1 January 1980) and marked as an ordinary file.
tarvo_reproducible_zip() {
  python3 - "$@" <<'PY'
import os, sys, time, zipfile
target, folder, names = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
stamp = time.gmtime(epoch)[:6]
with zipfile.ZipFile(target + ".tmp", "w") as archive:
    for name in names:
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0
        info.external_attr = 0x20  # archive bit, as Windows writes it
        with open(os.path.join(folder, name), "rb") as source:
            archive.writestr(info, source.read(), compresslevel=9)
os.replace(target + ".tmp", target)
PY
}
