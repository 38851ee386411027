#!/usr/bin/env bash
# Builds and runs the whole test suite natively, under AddressSanitizer +
# UndefinedBehaviorSanitizer, cross-built for 32-bit ARM under qemu-arm, and
# as a packager's Release build. ZUVO_FLAVOURS="native asan arm release"
# selects flavours. Warnings are errors here (ZUVO_WERROR=OFF to relax).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES $ZUVO_ARM_PACKAGES $ZUVO_DOC_PACKAGES \
  $ZUVO_PACKAGING_PACKAGES $ZUVO_WINDOW_TEST_PACKAGES $ZUVO_EMBED_PACKAGES $ZUVO_FORMAT_PACKAGES

export ZUVO_WERROR=${ZUVO_WERROR:-ON}
# The libuv sample and its test are installed for above; a host tree that
# cannot build them fails to configure rather than leaving the test out.
export ZUVO_REQUIRE_LIBUV=${ZUVO_REQUIRE_LIBUV:-ON}

# Any sanitizer report ends the test that triggered it with a failure.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Whether the tree is exactly its commit: no change to a tracked file and
# no file beside them that git would pick up. An unpacked source archive
# counts as committed, as the clone copies it whole.
tree_is_committed() {
  git rev-parse --git-dir >/dev/null 2>&1 || return 0
  git diff --quiet HEAD -- && [ -z "$(git ls-files --others --exclude-standard)" ]
}

jobs=$(zuvo_jobs)
failed=()
mkdir -p build
notes=build/failure-notes.txt
: >"$notes"
# failure NAME LOG: counts a failed step; the end of its log is printed again
# at the end of the run, where a log cut to its tail still shows what failed.
failure() {
  failed+=("$1")
  { echo "--- $1; the end of $2:"; tail -n 30 "$2"; } >>"$notes"
}
# step NAME COMMAND...: runs one step, its output shown as it comes and kept
# in build/step-NAME.log; step_status is its exit status.
step() {
  local name=$1 log
  shift
  log="build/step-${name// /-}.log"
  set +e
  "$@" 2>&1 | tee "$log"
  step_status=${PIPESTATUS[0]}
  set -e
  [ "$step_status" -eq 0 ] || failure "$name (exit $step_status)" "$log"
}
echo "== formatting (scripts/format.sh)"
step format bash scripts/format.sh --check
for flavour in ${ZUVO_FLAVOURS:-native asan arm release}; do
  dir="build/$flavour"
  echo "== $flavour: build"
  configure_flavour "$flavour" "$dir"
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"
    failure "$flavour (build)" "$dir.build.log"
    continue
  fi
  # The cross-built applications' UI tests run on a server of this machine
  # when there is one.
  [ "$flavour" != native ] || export ZUVO_HOST_SIM=$PWD/$dir/sim/src/zuvo_sim
  echo "== $flavour: test"
  step "$flavour" private_tmp ctest --test-dir "$dir" -j "$((jobs + 2))" --output-on-failure --timeout 300
done

flavours=" ${ZUVO_FLAVOURS:-native asan arm release} "
if [[ $flavours == *" native "* ]]; then
  echo "== API reference (warnings are errors)"
  cmake --build build/native --target apidoc >build/apidoc.log 2>&1 || { cat build/apidoc.log; failure apidoc build/apidoc.log; }
  echo "== fuzzing, bounded"
  step fuzz bash scripts/fuzz.sh --seconds 20
  step "fuzz 32 bits" bash scripts/fuzz.sh --32 --seconds 10
  echo "== a clone under /tmp"
  clone_ok=1
  step "tmp clone" private_tmp bash scripts/clone_check.sh
  [ "$step_status" -eq 0 ] || clone_ok=0
  echo "== the tour under valgrind"
  # The clone ran the tour under valgrind already; it is this very tree when
  # nothing is changed or added beside what is committed.
  if [ "$clone_ok" = 1 ] && tree_is_committed; then
    echo "run in the clone above, which holds this tree unchanged"
  else
    step memcheck private_tmp bash scripts/memcheck.sh
  fi
  echo "== benchmarks, smoke run without thresholds"
  # In the Release tree when there is one: its libraries and server are built
  # with the benchmarks' optimisation already.
  bench_tree=
  [[ $flavours != *" release "* ]] || bench_tree=build/release
  ZUVO_BENCH_BUILD=$bench_tree bash scripts/bench.sh --smoke >build/bench-smoke.log 2>&1 ||
    { tail -n 40 build/bench-smoke.log; failure bench build/bench-smoke.log; }
fi
# The packages of the device are cut from the ARM tree just tested, those of
# desktops from the Release tree; the 64-bit ARM ones need a tree of their
# own, without the tests.
if [[ $flavours == *" arm "* ]]; then
  step "armhf packages" bash scripts/package.sh build/arm
  step "arm64 packages" env ZUVO_PACKAGE_ARCH=arm64 bash scripts/package.sh
fi
if [[ $flavours == *" release "* ]]; then
  step "amd64 packages" env ZUVO_PACKAGE_ARCH=amd64 bash scripts/package.sh build/release
fi
# The developers' guide with its cross builds, against the packages just
# made (its native part ran with the native tests already).
if [[ $flavours == *" native "* && $flavours == *" arm "* ]]; then
  echo "== the guide, cross builds included"
  step guide bash tests/guide/guide_test.sh build/native build/guide build/arm build/package-arm64
fi

if [ ${#failed[@]} -ne 0 ]; then
  if [ -s "$notes" ]; then
    echo "== what failed, again"
    cat "$notes"
  fi
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All flavours passed."
