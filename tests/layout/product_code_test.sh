#!/bin/bash
# The tree's rules that a compiler alone does not keep:
# 1. a unit compiled as product code is cannot include a backend header
#    (the build's include folder does not hold it), and one compiled as a
#    user of the rate service's libraries cannot include their private
#    headers;
# 2. no product file names a backend folder or holds a platform conditional,
#    nor does the rate service (a Linux program that never asks);
# 3. every header of ours has an include guard of its own, and no
#    "#pragma once";
# 4. the rate service's sources depend on nothing else of the service, and
#    its routines report errors through results, not text out-parameters;
# 5. platform/ is what the conduit builds on: it includes nothing of the
#    conduit, of the HotSync host above it, of the installer or of the
#    service, and its areas include each other only downwards (nmhttp, then
#    vcl, then base).
set -uo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# must_not_build TARGET HEADER: the target fails, and for that header.
must_not_build() {
  local out
  out=$(cmake --build "$TARVO_BUILD_DIR" --target "$1" 2>&1)
  if [ $? -eq 0 ]; then
    fail "$1 built, though it includes $2"
  elif ! grep -q "$2" <<<"$out"; then
    fail "$1 did not build, but not for $2:"
    printf '%s\n' "$out" | tail -n 20 >&2
  fi
}
must_not_build layout_backend_include FormUser.h
# The service is built on Linux only.
if [ -n "${TARVO_SERVICE_BUILT:-}" ]; then
  must_not_build layout_service_private_include SourceText.h
fi

cd "$TARVO_SOURCE_DIR"
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"]platform/[a-z]+/(host|win32)/' conduit installer service >&2; then
  fail "product code includes a backend header (above)"
fi
if grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW)' conduit installer service >&2; then
  fail "product code holds a platform conditional (above)"
fi

mapfile -t headers < <(git ls-files -co --exclude-standard -- '*.h' | grep -v '^build/')
for header in "${headers[@]}"; do
  guard=$(grep -m1 -E '^#ifndef TARVOPALM_[A-Z0-9_]+_H$' "$header" | cut -d' ' -f2)
  if [ -z "$guard" ] || ! grep -qx "#define $guard" "$header"; then
    fail "$header has no include guard (#ifndef TARVOPALM_..._H, then its #define)"
  fi
done
if grep -nE '^[[:space:]]*#[[:space:]]*pragma[[:space:]]+once' "${headers[@]}" >&2; then
  fail "#pragma once (above): the tree uses include guards"
fi
duplicated=$(grep -h -m1 -E '^#ifndef TARVOPALM_[A-Z0-9_]+_H$' "${headers[@]}" | sort | uniq -d)
[ -z "$duplicated" ] || fail "include guards used by two headers: $duplicated"

if grep -rnE '#[[:space:]]*include[[:space:]]*"service/' service/sources | grep -v '"service/sources/' >&2; then
  fail "the rate service's sources include the rest of the service (above)"
fi
if grep -rnE 'std::string&[[:space:]]*(error|reason|problem|why)\b' service --include='*.h' --include='*.cpp' >&2; then
  fail "an error returned through a text out-parameter (above): return a TResult"
fi

if grep -rnE '#[[:space:]]*include[[:space:]]*[<"](conduit|hotsync|installer|service)/' platform >&2; then
  fail "platform/ includes code that builds on it (above)"
fi
for rule in 'base:vcl|nmhttp' 'vcl:nmhttp'; do
  if grep -rnE "#[[:space:]]*include[[:space:]]*[<\"]platform/(${rule#*:})/" "platform/${rule%%:*}" >&2; then
    fail "platform/${rule%%:*} includes an area above it (above)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
