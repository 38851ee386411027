#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own tree and runs each for a bounded
# time, two at a time, starting from the seeds of fuzz/corpus/.
#   scripts/fuzz.sh [--seconds N] [--jobs J] [--32] [target...]
# A crash, a sanitizer report, a leak or a failed check fails the run; the
# input that caused it is left in the build tree as crash-* / leak-* and its
# path is printed. ZUVO_FUZZ_BUILD picks the build tree (default build/fuzz,
# build/fuzz32 with --32). --32 builds the targets for 32-bit x86, where
# size_t is as narrow as on the device and a size product may wrap.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds=20
parallel=2
bits=64
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    --32) bits=32; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(values receive events registry catalogue qvfb handshake wait tga scene control)

# LeakSanitizer and libFuzzer come with clang's runtime package; the
# stand-in server's targets draw with FreeType, the font and libpng.
ensure_packages cmake make clang libclang-rt-14-dev pkg-config libfreetype-dev libpng-dev \
  libfontconfig-dev libharfbuzz-dev libicu-dev fonts-dejavu-core
if [ "$bits" = 32 ]; then
  # shellcheck disable=SC2086
  ensure_packages $ZUVO_FUZZ32_PACKAGES
  build=${ZUVO_FUZZ_BUILD:-build/fuzz32}
else
  build=${ZUVO_FUZZ_BUILD:-build/fuzz}
fi
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZUVO_FUZZ_32BIT="$([ "$bits" = 32 ] && echo ON || echo OFF)" >/dev/null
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
    printf 'fuzz%s %-10s %9s inputs in %ss, corpus %s files: ok\n' "${bits/64/}" "$target" "$runs" "$seconds" \
      "$(ls "$build/corpus/$target" | wc -l)"
  else
    printf 'fuzz%s %-10s FAILED after %s inputs; see %s\n' "${bits/64/}" "$target" "$runs" "$build/$target.log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/$target.log" | head -n 5
    echo "the end of its log (exit $status):"
    tail -n 15 "$build/$target.log"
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

echo "fuzz ($bits bits): $total inputs over ${#targets[@]} targets"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz FAILED: ${failed[*]}"
  exit 1
fi
