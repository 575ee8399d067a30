#!/bin/sh
# Builds the release configuration with the benchmarks and runs every one of them, the GL ones
# under Xvfb, then prints a table of every figure: name, value and the ratio (with its goal
# where there is one). Each timing program measures its pair of figures side by side in one run
# and prints "FIGURE<tab>name<tab>value<tab>ratio" lines; the Google Benchmark programs' results
# are read from their CSV output. The full output stays in build/bench.log. Run it on a quiet
# machine: the load average is printed before and after.
set -eu
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD:-build}
XVFB='xvfb-run -a -s'
XVFB_SCREEN='-screen 0 1024x768x24 -noreset'
LOG="$BUILD/bench.log"
FIGURES="$BUILD/bench.figures"

step() { printf '\n=== %s\n' "$*" | tee -a "$LOG"; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRAGFIRE_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
: >"$LOG"
: >"$FIGURES"

# A timing program, named by its first argument: its output shown and logged, its FIGURE lines
# kept (a program that printed none shows as failed).
timing() {
  name=$1
  shift
  out="$BUILD/bench-$name.out"
  "$@" >"$out" 2>&1 || true
  cat "$out" | tee -a "$LOG"
  if grep -q '^FIGURE' "$out"; then
    grep '^FIGURE' "$out" | cut -f2- >>"$FIGURES"
  else
    printf '%s\tfailed (see %s)\t-\n' "$name" "$out" >>"$FIGURES"
  fi
}

# A Google Benchmark program: a short run, each benchmark's CPU time as a figure.
gbench() {
  csv="$BUILD/bench-$1.csv"
  rm -f "$csv"
  "$BUILD/bench_$1" --benchmark_min_time=0.2 --benchmark_out="$csv" --benchmark_out_format=csv 2>&1 |
    tee -a "$LOG" || true
  [ -f "$csv" ] || { printf '%s\tfailed\t-\n' "$1" >>"$FIGURES"; return 0; }
  awk -F, -v program="$1" '
    started && NF >= 5 {
      gsub(/"/, "", $1)
      ns = $4 * ($5 == "s" ? 1e9 : $5 == "ms" ? 1e6 : $5 == "us" ? 1e3 : 1)
      if (ns >= 1e6) value = sprintf("%.2f ms", ns / 1e6)
      else if (ns >= 1e3) value = sprintf("%.2f us", ns / 1e3)
      else value = sprintf("%.1f ns", ns)
      printf "%s: %s\t%s CPU\treported\n", program, $1, value
    }
    /^name,/ { started = 1 }' "$csv" >>"$FIGURES"
}

step "machine: $(nproc) logical processors; load before: $(uptime | sed 's/.*load average: //')"
step "world: map load and collapse"
timing world "$BUILD/bench_world_bench"
step "render: meshing and drawing (Xvfb, software GL)"
timing render $XVFB "$XVFB_SCREEN" "$BUILD/bench_render_bench" "$BUILD/noisy_map"
step "network: join to playable (Xvfb)"
timing network $XVFB "$XVFB_SCREEN" "$BUILD/bench_network_bench" "$BUILD/noisy_map"
step "chunk apply: the main thread's share of a rebuild (Xvfb)"
timing chunk_apply $XVFB "$XVFB_SCREEN" "$BUILD/bench_chunk_apply_bench"
step "client frame: 32 bots on a loopback server (Xvfb, software GL)"
timing client_frame $XVFB "$XVFB_SCREEN" "$BUILD/bench_client_frame" "$BUILD/cragfire-server"
step "server: wake-ups of an idle server"
timing server_idle "$BUILD/bench_server_idle" "$BUILD/cragfire-server"
step "list service: 1,000 servers read over loopback HTTP"
timing list "$BUILD/bench_list_bench"
for name in combat kv6_load server_rules; do
  [ -x "$BUILD/bench_$name" ] || continue
  step "google benchmark: $name"
  gbench "$name"
done

step "summary (load after: $(uptime | sed 's/.*load average: //'))"
awk -F'\t' 'BEGIN { printf "%-68s %-32s %s\n", "figure", "value", "ratio / goal";
                    printf "%-68s %-32s %s\n", "------", "-----", "------------" }
            { printf "%-68s %-32s %s\n", $1, $2, $3 }' "$FIGURES" | tee -a "$LOG"

# The goals of the speed work, one row each, from the figures above; a row whose figure no
# benchmark printed says so.
step "goals"
goal_row() {
  label=$1 pattern=$2 goal=$3
  found=$(grep -E "$pattern" "$FIGURES" | head -n 1 || true)
  if [ -n "$found" ]; then
    printf '%s' "$found" | awk -F'\t' -v label="$label" -v goal="$goal" \
      '{ printf "%-62s %-30s %-30s %s\n", label, $2, $3, goal }'
  else
    printf '%-62s %-30s %-30s %s\n' "$label" "not measured yet" "-" "$goal"
  fi
}
{
  printf '%-62s %-30s %-30s %s\n' "figure" "value" "ratio" "goal"
  goal_row "fps, 32 players in view / none" "^client frames per second" ">= 0.8"
  goal_row "join to playable (all meshes) / one inflate (gen1)" "^join to playable / inflate \(generated map 1" "<= 3"
  goal_row "join to the first frame's view / one inflate (gen1)" "^join to the first frame's view .*generated map 1" "<= 3"
  goal_row "join to playable (all meshes) / inflate, 64 MiB noisy map" "^join to playable, noisy" "<= 3"
  goal_row "join to the first frame's view / inflate, 64 MiB noisy map" "^join to the first frame's view .*noisy" "<= 3"
  goal_row "client inflate / libdeflate inflate (gen1)" "^client inflate / libdeflate inflate \(generated map 1" "<= 1.2"
  goal_row "client inflate / libdeflate inflate, 64 MiB noisy map" "^client inflate, noisy" "<= 1.2"
  goal_row "full rebuild / literal design, noisy map, 1 worker" "^full rebuild / literal design, noisy.*, 1 worker" "<= 0.8"
  goal_row "full rebuild / literal design, noisy map, 8 workers" "^full rebuild / literal design, noisy.*, 8 workers" "<= 0.8"
  for seed in 1 2 3; do
    for workers in "1 worker" "8 workers"; do
      goal_row "full rebuild / literal design, generated map $seed, $workers" \
        "^full rebuild / literal design, generated map $seed, $workers" "<= 0.4"
    done
  done
  grep -E '^mesh checksums' "$FIGURES" | awk -F'\t' '{
    map = $1; sub(/^mesh checksums, client \/ literal design \(/, "", map); sub(/, [0-9]+ quads\)$/, "", map)
    printf "%-62s %-30s %-30s %s\n", "mesh checksums, client / literal design, " map, $2, $3, "equal" }'
  goal_row "client peak resident memory, 32 players in view" "^client peak resident memory" "<= 170 MiB"
  goal_row "idle server wake-ups per second" "^idle server wake-ups" "<= 20, same update rate"
} | tee -a "$LOG"
