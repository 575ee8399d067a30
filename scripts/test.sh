#!/bin/sh
# Builds and runs every test: unit tests, tests under Xvfb, sanitizer builds and bounded fuzzing.
set -eu
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}

step() { printf '\n=== %s\n' "$*"; }

step "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

step "unit tests"
ctest --test-dir build -L unit --output-on-failure -j "$JOBS" --timeout 300

step "tests under Xvfb"
if ctest --test-dir build -L gui -N | grep -q "Total Tests: [1-9]"; then
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --test-dir build -L gui --output-on-failure --timeout 600
fi

step "Debian packages: built, installed into /usr, played, removed (root only, alone)"
if [ "$(id -u)" -eq 0 ]; then
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --test-dir build -L package --output-on-failure --timeout 600
else
  echo "skipped: installing the packages with dpkg needs root"
fi

step "AddressSanitizer and UndefinedBehaviorSanitizer build, unit tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCRAGFIRE_SANITIZE=address,undefined -DCRAGFIRE_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS" --target cragfire_tests
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L unit --output-on-failure -j "$JOBS" --timeout 600

step "ThreadSanitizer build, concurrency tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCRAGFIRE_SANITIZE=thread -DCRAGFIRE_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$JOBS" --target cragfire_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L unit -R 'Concurren' --output-on-failure --timeout 600

step "fuzz targets (clang at -O1, libFuzzer, ASan and UBSan), bounded time each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCRAGFIRE_FUZZ=ON \
  -DCRAGFIRE_SANITIZE=address,undefined -DCRAGFIRE_TESTS=OFF -DCRAGFIRE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS"

step "run/cragfire is still the release build's client"
cmake --build build-asan -j "$JOBS" --target cragfire
cmp build/cragfire run/cragfire || { echo "run/cragfire is not build/cragfire" >&2; exit 1; }
for fuzzer in build-fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  step "fuzz $(basename "$fuzzer")"
  corpus="build-fuzz/corpus-$(basename "$fuzzer")"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$(basename "$fuzzer")"
  [ -d "$seeds" ] || seeds=""
  "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=4096 "$corpus" $seeds
done

step "all tests passed"
