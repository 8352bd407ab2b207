#!/bin/bash
# Product code (conduit/, installer/) reaches the platform through the
# libraries' interfaces only:
# 1. a unit compiled as product code is cannot include a backend header
#    (the build's include folder does not hold it);
# 2. no product file names a backend folder or holds a platform conditional,
#    which no compiler can refuse.
set -uo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

out=$(cmake --build "$TARVO_BUILD_DIR" --target layout_backend_include 2>&1)
if [ $? -eq 0 ]; then
  fail "a product unit built with a backend header included"
elif ! grep -q 'FormUser.h' <<<"$out"; then
  fail "the product unit did not build, but not for the backend header:"
  printf '%s\n' "$out" | tail -n 20 >&2
fi

cd "$TARVO_SOURCE_DIR"
if grep -rnE '#[[:space:]]*include[[:space:]]*[<"]platform/[a-z]+/(host|win32)/' conduit installer >&2; then
  fail "product code includes a backend header (above)"
fi
if grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|WIN32|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW)' conduit installer >&2; then
  fail "product code holds a platform conditional (above)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
