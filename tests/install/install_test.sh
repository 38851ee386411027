#!/usr/bin/env bash
# install_test.sh BUILD-DIR WORK-DIR: installs the build into a fresh prefix,
# builds an application outside the tree against it through pkg-config and
# through find_package(zuvo), and runs both builds against the installed
# stand-in display server.
set -euo pipefail
build=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
sim_pid=

fail() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  local status=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  exit $status
}
trap finish EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install"

# The layout integrators rely on.
for file in lib/libwirelet.so.1 lib/libzuvo.so.1 lib/libwirelet.so lib/libzuvo.so \
            include/wirelet.h include/zuvo.h bin/zuvo_manager lib/zuvo/plugins/qvfb.so \
            share/zuvo/pictures/ok.tga share/locale/de/LC_MESSAGES/messages.mo \
            share/locale/fr/LC_MESSAGES/messages.mo lib/pkgconfig/zuvo.pc \
            lib/cmake/zuvo/zuvoConfig.cmake share/man/man1/zuvo_manager.1; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done
[ "$(readlink "$prefix/lib/libzuvo.so")" = libzuvo.so.1 ] || fail "libzuvo.so does not name the SONAME"
[ "$(readlink "$prefix/lib/libzuvo.so.1")" = libzuvo.so.1.0.0 ] || fail "libzuvo.so.1 link"

# 1. pkg-config, as a Makefile of an application would use it.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs zuvo) || fail "pkg-config zuvo"
case " $flags " in *" -lwirelet "*) ;; *) fail "zuvo.pc does not bring wirelet: $flags" ;; esac
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$work/outside-pc" "$here/outside/outside.c" $flags \
  || fail "build with pkg-config"

# 2. find_package(zuvo) in a CMake project of its own.
cmake -S "$here/outside" -B "$work/outside-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure with find_package"; }
cmake --build "$work/outside-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build with find_package"; }

# Both run against the installed stand-in server and the installed pictures.
# The installed programs, like the pkg-config build, find the libraries
# through the loader's path: the prefix is no system folder.
export LD_LIBRARY_PATH=$prefix/lib
"$prefix/bin/zuvo_sim" --pictures "$prefix/share/zuvo/pictures" \
  --qvfb "$prefix/lib/zuvo/plugins/qvfb.so" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -S /tmp/zuvo_queue ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "zuvo_sim ended: $(cat "$work/sim.log")"
  sleep 0.05
done
[ -S /tmp/zuvo_queue ] || fail "zuvo_sim does not listen"

for app in "$work/outside-pc" "$work/outside-cmake/outside"; do
  out=$(timeout 20 "$app") || fail "$app: $out"
  [ "$out" = "outside application ran" ] || fail "$app printed: $out"
done
# The CMake build also runs without the loader's path: CMake gives it the
# run path of the imported libraries.
out=$(env -u LD_LIBRARY_PATH timeout 20 "$work/outside-cmake/outside") || fail "without LD_LIBRARY_PATH: $out"
readelf -d "$work/outside-cmake/outside" | grep -q 'NEEDED.*libzuvo.so.1' || fail "no NEEDED libzuvo.so.1"
echo "installed tree builds and runs outside applications"
