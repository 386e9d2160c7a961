#!/usr/bin/env bash
# Runs the tests of an existing build again and again to expose tests that fail at random:
#   scripts/repeat-tests.sh [-n COUNT] [-j JOBS] [-b BUILD_DIR] [-- CTEST_ARGS...]
# Each test runs up to COUNT times (default 20) and stops at its first failure
# (ctest --repeat until-fail); CTEST_ARGS select tests, e.g. -R pnp_solver or -L concurrency.
# For the ThreadSanitizer build: scripts/repeat-tests.sh -b build-tsan -- -L concurrency
# Exits non-zero when any run of any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

count=20
jobs=$(nproc)
build_dir=build
while [[ $# -gt 0 ]]; do
    case "$1" in
    -n) count="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -b) build_dir="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [-n COUNT] [-j JOBS] [-b BUILD_DIR] [-- CTEST_ARGS...]" >&2; exit 2 ;;
    esac
done

if [[ ! -f "$build_dir/CTestTestfile.cmake" ]]; then
    echo "no test build in $build_dir: run scripts/test.sh first" >&2
    exit 2
fi

export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 900 \
    --repeat "until-fail:$count" "$@"
