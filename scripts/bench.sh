#!/usr/bin/env bash
# Builds an optimised tree with pinned code alignment and runs every
# benchmark, printing one table of figures, ratios and targets met or missed.
#
#   scripts/bench.sh            the full run (a few minutes)
#   scripts/bench.sh --smoke    each benchmark very briefly, no targets judged
#   scripts/bench.sh [--smoke] [Google Benchmark flags, e.g. --benchmark_filter=rtt]
# ZUVO_BENCH_BUILD=DIR builds the benchmarks in that configured tree instead
# of build/bench-release (without the pinned alignment).
#
# The figures through the client library need the display server's fixed
# socket /tmp/zuvo_queue. When the kernel lets us, the run gets a private
# /tmp (a mount namespace), so it cannot meet a test suite running at the
# same time; otherwise it must not run together with the tests.
# Both sides of most figures run on one CPU, those across CPUs on two:
# ZUVO_BENCH_CPUS="A,B" pins the benchmark and its peers to CPU A and the
# peers of the figures across CPUs to B (by default the first allowed CPU
# and the next one).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# The ARM cross compiler and qemu-arm count the device's conversion kernel.
ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES libbenchmark-dev libdbus-1-dev libpixman-1-dev \
  libwayland-dev g++-arm-linux-gnueabihf qemu-user

# The project's release flags (-O3, no -march), plus alignment pinned so a
# figure does not move with where the linker happens to place a loop.
flags="-falign-functions=32 -falign-loops=32 -falign-jumps=1"
if [ -n "${ZUVO_BENCH_BUILD:-}" ]; then
  # A tree configured already (the test command's Release tree, for the smoke
  # run, whose figures are not judged): the benchmarks are added to it, so
  # that what it has built is not built again.
  dir=$ZUVO_BENCH_BUILD
  [ -f "$dir/CMakeCache.txt" ] || { echo "bench: $dir is not a configured tree" >&2; exit 2; }
  cmake -B "$dir" -DZUVO_BUILD_BENCH=ON >/dev/null
  flags="as $dir was configured"
else
  dir=build/bench-release
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUVO_BUILD_TESTS=OFF -DZUVO_BUILD_BENCH=ON \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
fi
if ! cmake --build "$dir" -j "$(zuvo_jobs)" --target zuvo_bench >"$dir.build.log" 2>&1; then
  tail -n 40 "$dir.build.log"
  echo "bench: build failed (full log in $dir.build.log)" >&2
  exit 1
fi

smoke=0
for arg in "$@"; do
  [ "$arg" = "--smoke" ] && smoke=1
done

if [ "$smoke" = 0 ]; then
  echo "== Machine"
  lscpu | grep -E '^(Architecture|Model name|CPU\(s\)|Thread\(s\) per core|L1d cache|L2 cache|L3 cache|Hypervisor vendor)' \
    | sed 's/  */ /g'
  echo "Kernel: $(uname -sr); compiler: $(${CXX:-c++} --version | head -n1)"
  echo "Flags: -O3 -DNDEBUG $flags"
  echo
fi

# A private /tmp when we may have one: as root, or as a user through a user
# namespace; otherwise the shared one.
if ! unshare -m --propagation private true 2>/dev/null &&
   ! unshare --user --map-root-user -m --propagation private true 2>/dev/null; then
  echo "bench: no private /tmp available; using the shared /tmp/zuvo_queue (do not run the tests now)" >&2
fi
# The tree's absolute path: ZUVO_BENCH_BUILD may name it either way.
private_tmp --user-namespace "$(cd "$dir" && pwd)/bench/zuvo_bench" "$@"
