#!/usr/bin/env bash
# Installs what is missing, builds kestrel in build/ (Release) and runs every test with ctest, then
# builds the concurrency tests with ThreadSanitizer in build-tsan/ and runs them.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# Concurrency tests under ThreadSanitizer: only their executable is built; a reported race fails
# the test.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZER=thread \
    -DKESTREL_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target test_concurrency
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -L concurrency --output-on-failure -j "$jobs" --timeout 600
