#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own tree and runs each for a bounded
# time, two at a time, starting from the seeds of fuzz/corpus/.
#   scripts/fuzz.sh [--seconds N] [--jobs J] [target...]
# A crash, a sanitizer report, a leak or a failed check fails the run; the
# input that caused it is left in the build tree as crash-* / leak-* and its
# path is printed. ZUVO_FUZZ_BUILD picks the build tree (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds=20
parallel=2
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(values receive events registry catalogue qvfb handshake wait tga scene control)

# LeakSanitizer and libFuzzer come with clang's runtime package; the
# stand-in server's targets draw with FreeType, the font and libpng.
ensure_packages cmake make clang libclang-rt-14-dev pkg-config libfreetype-dev libpng-dev \
  fonts-dejavu-core

build=${ZUVO_FUZZ_BUILD:-build/fuzz}
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j "$(zuvo_jobs)" >"$build.build.log" 2>&1; then
  tail -n 40 "$build.build.log"
  exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_target() {
  local target=$1 work="$build/corpus/$1"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  # The work folder grows with what each run finds; a temporary /tmp keeps
  # the targets' own files apart from other runs.
  (cd "$build" && TMPDIR=/tmp ./fuzz_"$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
     -timeout=10 -print_final_stats=1 -artifact_prefix="$PWD/$target-" "corpus/$target") \
    >"$build/$target.log" 2>&1
}

failed=()
total=0
running=()
summary() {
  local target=$1 status=$2 runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$status" -eq 0 ]; then
    printf 'fuzz %-10s %9s inputs in %ss, corpus %s files: ok\n' "$target" "$runs" "$seconds" \
      "$(ls "$build/corpus/$target" | wc -l)"
  else
    printf 'fuzz %-10s FAILED after %s inputs; see %s\n' "$target" "$runs" "$build/$target.log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/$target.log" | head -n 5
    failed+=("$target")
  fi
}

pids=()
names=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    status=0
    wait "${pids[0]}" || status=$?
    summary "${names[0]}" "$status"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  summary "${names[$i]}" "$status"
done

echo "fuzz: $total inputs over ${#targets[@]} targets"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz FAILED: ${failed[*]}"
  exit 1
fi
