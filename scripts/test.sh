#!/bin/sh
# Builds and runs every test: unit tests, tests under Xvfb, sanitizer builds and bounded fuzzing.
set -eu
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
# Most unit tests wait on sockets and child processes far more than they compute: twice as many
# at once as there are processors keeps them busy.
TEST_JOBS=$((JOBS * 2))

START=$(date +%s)
trap 'rm -f "${TMPDIR:-/tmp}/cragfire-test-times.$$"' EXIT
# Each step says when it starts and how much processor time (user, system) the steps before took.
step() {
  printf '\n=== %s (at %ds; processor time so far: ' "$*" "$(($(date +%s) - START))"
  times >"${TMPDIR:-/tmp}/cragfire-test-times.$$"
  tail -n 1 "${TMPDIR:-/tmp}/cragfire-test-times.$$" | tr -d '\n'
  printf ')\n'
}

step "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"

step "unit tests"
ctest --test-dir build -L unit --output-on-failure -j "$TEST_JOBS" --timeout 300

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
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L unit --output-on-failure -j "$TEST_JOBS" --timeout 600

step "run/cragfire is still the release build's client"
cmake --build build-asan -j "$JOBS" --target cragfire
cmp build/cragfire run/cragfire || { echo "run/cragfire is not build/cragfire" >&2; exit 1; }

step "ThreadSanitizer build, concurrency tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCRAGFIRE_SANITIZE=thread -DCRAGFIRE_BENCH=OFF \
  -DCRAGFIRE_UNIT_TESTS="chunk_mesh;list;map;ping;pool;serverlist;support;voxel" >/dev/null
cmake --build build-tsan -j "$JOBS" --target cragfire_tests
TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan -L unit -R 'Concurren' --output-on-failure --timeout 600

step "fuzz targets (clang at -O1, libFuzzer, ASan and UBSan): build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCRAGFIRE_FUZZ=ON \
  -DCRAGFIRE_SANITIZE=address,undefined -DCRAGFIRE_TESTS=OFF -DCRAGFIRE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz_targets

# Each target's output goes to its log beside it; a failing one's end is printed.
fuzz_one() {
  name=$(basename "$1")
  # Absolute paths: a target may change its working directory before libFuzzer uses them.
  out="$PWD/build-fuzz"
  mkdir -p "$out/corpus-$name"
  seeds="$PWD/tests/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  if "$1" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=4096 -artifact_prefix="$out/$name-" \
    "$out/corpus-$name" $seeds >"$out/$name.log" 2>&1; then
    echo "$name: $(grep -o 'Done [0-9]* runs in [0-9]* second' "build-fuzz/$name.log")"
  else
    echo "$name FAILED (build-fuzz/$name.log):"
    tail -n 80 "build-fuzz/$name.log"
    return 1
  fi
}

step "fuzz targets, ${FUZZ_SECONDS:-20} s each, $JOBS at a time"
pids=""
running=0
failed=0
for fuzzer in build-fuzz/*_fuzz; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  fuzz_one "$fuzzer" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    for pid in $pids; do wait "$pid" || failed=1; done
    pids=""
    running=0
  fi
done
for pid in $pids; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || { echo "a fuzz target failed" >&2; exit 1; }

step "all tests passed"
