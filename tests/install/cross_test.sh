#!/usr/bin/env bash
# cross_test.sh BUILD-DIR WORK-DIR LIBDIR TOOLCHAIN EMULATOR...: installs a
# cross-built tree into a fresh prefix, builds the outside applications for
# the target against it (the toolchain file and -Dzuvo_DIR, as a developer
# of a device's application does) and runs their UI tests with ctest -j2:
# each program under the emulator, through zuvo_add_ui_test, on a server of
# this machine: ZUVO_HOST_SIM's (the test command names the native tree's),
# else the target's own server under the emulator too, as the cross tree
# holds no server built for this machine.
set -euo pipefail
build=$1
work=$2
libdir=$3
toolchain=$4
shift 4
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }
unset LD_LIBRARY_PATH ZUVO_SOCKET

# A cross tree relinks what it installs (its run paths cannot be edited in
# place), which the build tool does before an install.
cmake --build "$build" --target preinstall >"$work/install.log" 2>&1 || fail "relink for the install"
cmake --install "$build" --prefix "$prefix" >>"$work/install.log" || fail "install"

host_sim=${ZUVO_HOST_SIM:-}
if [ -z "$host_sim" ] || ! "$host_sim" --version >/dev/null 2>&1; then
  mkdir -p "$work/host"
  host_sim=$work/host/zuvo_sim
  {
    echo '#!/bin/sh'
    printf 'exec'
    printf ' %q' "${emulator[@]}" "$prefix/bin/zuvo_sim"
    echo ' "$@"'
  } >"$host_sim"
  chmod +x "$host_sim"
fi

cmake -S "$here/outside" -B "$work/outside" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -Dzuvo_DIR="$prefix/$libdir/cmake/zuvo" -DZUVO_SIM_PROGRAM="$host_sim" \
  -DCMAKE_BUILD_TYPE=Release -DOUTSIDE_UI_TESTS=ON -DSAMPLES_DIR="$source_dir/examples" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "configure for the target"; }
cmake --build "$work/outside" >>"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build for the target"; }
machine=$(readelf -h "$prefix/$libdir/libzuvo.so.1" | sed -n 's/ *Machine: *//p')
[ "$(readelf -h "$work/outside/number" | sed -n 's/ *Machine: *//p')" = "$machine" ] ||
  fail "the sample is not built for $machine"
(cd "$work/outside" && ctest -j2 --output-on-failure >"$work/test.log" 2>&1) ||
  { cat "$work/test.log"; fail "the UI tests under the emulator"; }
grep -q 'tests passed, 0 tests failed out of 4' "$work/test.log" || fail "UI tests: $(tail -5 "$work/test.log")"
echo "a cross-built sample passes its UI test under the emulator through zuvo_add_ui_test, on $host_sim"
