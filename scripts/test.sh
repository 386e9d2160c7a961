#!/usr/bin/env bash
# Installs what is missing, builds kestrel in build/ (Release) and runs every test with ctest, then
# builds the concurrency tests with ThreadSanitizer in build-tsan/ and runs them, then builds
# every test with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs every
# test again, and, where clang is installed, runs the fuzz targets of the readers for a short time
# each. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# Ninja lets a target's objects compile while the libraries it links are still being built, so
# the test files do not wait for the tail of the library and the programs. A build folder keeps
# the generator it was made with.
if command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
fi

# ctest runs the longest tests first when it knows their times: a sanitizer build that has none
# of its own yet takes those of the Release run.
seed_test_times() {
  local times=Testing/Temporary/CTestCostData.txt
  if [ -f "build/$times" ] && [ ! -f "$1/$times" ]; then
    mkdir -p "$1/Testing/Temporary"
    cp "build/$times" "$1/$times"
  fi
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# Concurrency tests under ThreadSanitizer: only their executable is built; a reported race fails
# the test.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZER=thread \
    -DKESTREL_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target test_concurrency
seed_test_times build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -L concurrency --output-on-failure -j "$jobs" --timeout 600

# Every test under AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer: the
# target kestrel_tests builds the test programs and what they run, not the tools no test runs. Any
# report ends the test program with a failure; leaks are suppressed only inside system libraries
# (scripts/lsan.supp). Thread-local storage is not a root of the leak check: the checker itself
# faulted now and then while it scanned a bogus range ("Tracer caught signal 11"), most likely
# the dynamic TLS of a GL driver thread stopped while growing it. An object that only TLS holds
# counts as leaked, which is the stricter check; the system libraries' per-thread caches are
# suppressed.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZER=address,undefined \
    -DKESTREL_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target kestrel_tests
seed_test_times build-asan
ASAN_OPTIONS="halt_on_error=1 detect_leaks=1 strict_init_order=1" \
    UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0 use_tls=0" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

# Fuzz targets of the three readers, where clang is installed: built with libFuzzer and the address
# and undefined-behaviour sanitizers in build-fuzz/ and run from their seed corpora for
# KESTREL_FUZZ_SECONDS each; a crash, leak, timeout or sanitizer report fails the step and leaves
# the input in build-fuzz/artifacts/.
if command -v clang++ >/dev/null 2>&1; then
  cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DKESTREL_BUILD_FUZZERS=ON -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCHMARKS=OFF
  cmake --build build-fuzz -j "$jobs" \
      --target map_file_fuzzer vocabulary_fuzzer configuration_fuzzer
  fuzz_seconds=${KESTREL_FUZZ_SECONDS:-25}
  mkdir -p build-fuzz/artifacts
  for reader in map_file vocabulary configuration; do
    mkdir -p "build-fuzz/corpus/$reader"
    "build-fuzz/bin/${reader}_fuzzer" -seed=1 -max_total_time="$fuzz_seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/${reader}-" \
        "build-fuzz/corpus/$reader" "fuzz/corpus/$reader"
  done
else
  echo "test.sh: clang++ not found, fuzz targets skipped"
fi
