#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cc) with clang into build-fuzz/ and runs each for the
# given number of seconds, at most FUZZ_JOBS (default 4) at once. Each target starts from its seeds
# in fuzz/corpus/<name>/, copied into build-fuzz/corpus/<name>/ (which keeps what earlier runs
# found, so the repository's seeds stay as they are). Fails when any target finds a crash, a leak,
# a time-out or a broken property; the input that did it is kept in build-fuzz/artifacts/<name>/
# and the log in build-fuzz/logs/<name>.log.
# Usage: scripts/fuzz.sh [seconds] [target...]   (targets by name: gopher_menu or gopher_menu_fuzz)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2; exit 2; }
parallel=${FUZZ_JOBS:-4}
out=$root/build-fuzz

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DSK_BUILD_FUZZ=ON -DSK_BUILD_TESTS=OFF >/dev/null

targets=()
if (($# > 0)); then
  for t in "$@"; do targets+=("${t%_fuzz}_fuzz"); done
else
  for f in fuzz/*_fuzz.cc; do
    t=$(basename "$f" .cc)
    targets+=("$t")
  done
fi
((${#targets[@]} > 0)) || { echo "no fuzz targets" >&2; exit 1; }
for t in "${targets[@]}"; do
  [[ -f fuzz/$t.cc ]] || { echo "no such fuzz target: $t (fuzz/$t.cc)" >&2; exit 2; }
done
ninja -C "$out" -j"${JOBS:-$(nproc)}" "${targets[@]}"

mkdir -p "$out/logs"
# run_one TARGET: one target for the given time; its status is libFuzzer's.
run_one() {
  local t=$1 name=${1%_fuzz}
  local corpus=$out/corpus/$name artifacts=$out/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  if [[ -d fuzz/corpus/$name ]]; then
    cp -r fuzz/corpus/"$name"/. "$corpus"/
  fi
  # Leaks are reported at exit only; a slow input counts as a finding after 25 seconds.
  "$out/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" >"$out/logs/$name.log" 2>&1
}

declare -A pids=()
status=0
report() {
  local t=$1 rc=$2 name=${1%_fuzz} execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$name.log" | tail -n 1)
  if ((rc == 0)); then
    printf '%-22s ok     %12s executions\n' "$t" "${execs:-?}"
  else
    printf '%-22s FAILED %12s executions (status %d; log build-fuzz/logs/%s.log)\n' \
      "$t" "${execs:-?}" "$rc" "$name"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$out/logs/$name.log" | head -n 12 |
      sed 's/^/    /'
    status=1
  fi
}
# Waits for one running target to end and reports it.
reap() {
  local done_pid rc=0 t
  wait -n -p done_pid "${!pids[@]}" || rc=$?
  t=${pids[$done_pid]}
  unset "pids[$done_pid]"
  report "$t" "$rc"
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $parallel at a time"
for t in "${targets[@]}"; do
  while ((${#pids[@]} >= parallel)); do reap; done
  run_one "$t" &
  pids[$!]=$t
done
while ((${#pids[@]} > 0)); do reap; done
exit "$status"
