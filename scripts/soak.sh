#!/usr/bin/env bash
# Longer reliability runs, kept out of the test command: the fuzz targets
# for longer, the load tests at their full figures (and beyond) in every
# flavour, and the fault tests repeated.
#   scripts/soak.sh [--fuzz-seconds N] [--rounds R]
# ZUVO_FLAVOURS selects flavours (default "native asan arm"); the trees are
# build/<flavour> as for scripts/test.sh, or ZUVO_SOAK_PREFIX<flavour>.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

fuzz_seconds=300
rounds=5
while [ $# -gt 0 ]; do
  case "$1" in
    --fuzz-seconds) fuzz_seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

scripts/fuzz.sh --seconds "$fuzz_seconds"

for flavour in ${ZUVO_FLAVOURS:-native asan arm}; do
  dir="${ZUVO_SOAK_PREFIX:-build/}$flavour"
  echo "== $flavour: build"
  configure_flavour "$flavour" "$dir"
  cmake --build "$dir" -j "$(zuvo_jobs)" --target reliability_load_test reliability_manager_load_test \
    reliability_fault_test reliability_oom_test zuvo_sim zuvo_manager >"$dir.soak-build.log" 2>&1 ||
    { tail -n 40 "$dir.soak-build.log"; exit 1; }
  echo "== $flavour: 200 clients x 1000 requests, 2000 launches, faults x $rounds"
  for ((round = 1; round <= rounds; round++)); do
    log="$dir.soak-$round.log"
    status=0
    ZUVO_LOAD_CLIENTS=200 ZUVO_LOAD_REQUESTS=1000 ZUVO_LOAD_LAUNCHES=2000 \
      private_tmp ctest --test-dir "$dir" -R '^(Load|ManagerLoad|Faults|Folder|PathHelpers)\.' \
      --output-on-failure --timeout 1200 -V >"$log" 2>&1 || status=$?
    grep -E '\[ (load|faults) +\]|tests passed' "$log" | sed 's/^[0-9]*: //' | sort | uniq -c
    if [ "$status" -ne 0 ]; then
      grep -E 'Failure|FAILED|\*\*\*' "$log" | head -n 20
      echo "soak FAILED in $flavour (round $round), see $log"
      exit 1
    fi
  done
done
echo "soak: passed"
