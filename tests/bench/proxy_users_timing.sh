#!/usr/bin/env bash
# Whether the time a password check takes tells which users exist: for
# users files of bcrypt cost 5, bcrypt cost 12 and SHA-512 crypt (as
# htpasswd -B, -B -C 12 and -5 make them), the medians of 300 checks of an
# unknown user and 300 of a known user with a wrong password, tried in
# turn. Goal: within 10 % of each other (a ratio from 0.9 to 1.1).
#
#   tests/bench/proxy_users_timing.sh [BUILD_DIR] [TRIES]     (default build/host, 300)
#
# Needs htpasswd (apache2-utils). bcrypt cost 12 takes about a quarter of a
# second a check: the whole run takes some minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/host}"
tries="${2:-300}"
probe="$build/bench/proxy_users_timing"
[ -x "$probe" ] || { echo "missing $probe: build the host preset first" >&2; exit 1; }
command -v htpasswd >/dev/null || { echo "missing htpasswd (apt-get install apache2-utils)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for scheme in "bcrypt-5|-B -C 5" "bcrypt-12|-B -C 12" "SHA-512|-5"; do
  IFS='|' read -r name options <<<"$scheme"
  : >"$work/users"
  for user in alice bob carol; do
    # shellcheck disable=SC2086
    htpasswd -b $options "$work/users" "$user" "pass of $user" 2>/dev/null
  done
  echo "$name: $("$probe" "$work/users" bob "$tries")"
done
