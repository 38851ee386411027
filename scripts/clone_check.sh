#!/usr/bin/env bash
# A fresh clone of this tree under /tmp, built and tested there with a
# private /tmp of its own, as a user or a CI system that clones into /tmp
# meets it: the test run's fresh /tmp must not hide the tree it runs in.
# The test command runs it inside a private /tmp already, so the clone
# vanishes with it. Builds only the client library's tests that use the
# display server's socket, and the ABI checks, which run scripts of the tree;
# then the demo, the tour under valgrind and the benchmarks' smoke run, each
# with a private /tmp of its own inside this one, all in the clone's one
# tree.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

work=$(mktemp -d /tmp/zuvo-clone.XXXXXX)
trap 'rm -rf "$work"' EXIT
clone=$work/zuvo
if git -C "$ZUVO_ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  git clone --quiet --shared "$ZUVO_ROOT" "$clone"
else
  # An unpacked source archive: the tree without its build folders.
  mkdir -p "$clone"
  tar -C "$ZUVO_ROOT" --exclude=./build -cf - . | tar -C "$clone" -xf -
fi

cd "$clone"
. scripts/lib.sh
echo "== a clone under /tmp: build ($clone)"
configure_flavour native build/native
if ! cmake --build build/native -j "$(zuvo_jobs)" --target zuvo_server_tests zuvo \
  >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  exit 1
fi
echo "== a clone under /tmp: test"
private_tmp ctest --test-dir build/native -R '^(abi\.zuvo\.|Startup\.)' --no-tests=error \
  -j "$(($(zuvo_jobs) + 2))" --output-on-failure --timeout 120

# script name args...: one of the tree's scripts in the clone, its output
# shown only when it fails.
script() {
  local name=$1
  shift
  echo "== a clone under /tmp: $name"
  if ! private_tmp "$@" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    echo "FAIL: $name from a clone under /tmp"
    return 1
  fi
}
script demo bash scripts/demo.sh
script memcheck bash scripts/memcheck.sh
script bench env ZUVO_BENCH_BUILD=build/native bash scripts/bench.sh --smoke
