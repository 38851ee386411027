#!/usr/bin/env bash
# install_test.sh BUILD-DIR WORK-DIR LIBDIR: installs the build into a fresh
# prefix that is no system folder, builds an application outside the tree
# against it through pkg-config and through find_package(zuvo), and runs
# both builds against the installed stand-in display server. The installed
# programs run without LD_LIBRARY_PATH, and the installed manager and a
# sample speak German from the prefix's own catalogues. LIBDIR is the tree's
# library folder below the prefix (lib, or lib/<multiarch triplet>).
set -euo pipefail
build=$1
work=$2
libdir=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/prefix
sim_pid=
desktop_pid=
ready_dir=

fail() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  local status=$?
  local pid
  for pid in "$sim_pid" "$desktop_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if declare -F tour_stop >/dev/null; then
    tour_stop
  fi
  [ -z "$ready_dir" ] || rm -rf "$ready_dir"
  exit $status
}
trap finish EXIT
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "install"

# The layout integrators rely on.
for file in $libdir/libwirelet.so.1 $libdir/libzuvo.so.1 $libdir/libwirelet.so $libdir/libzuvo.so \
            $libdir/zuvo/1/zuvo_debug.so \
            include/wirelet.h include/zuvo.h include/zuvo.hpp include/zuvo_codes.h bin/zuvo_manager \
            $libdir/zuvo/plugins/qvfb.so \
            share/zuvo/pictures/ok.tga share/locale/de/LC_MESSAGES/messages.mo \
            share/locale/fr/LC_MESSAGES/messages.mo $libdir/pkgconfig/zuvo.pc \
            $libdir/cmake/zuvo/zuvoConfig.cmake share/man/man1/zuvo_manager.1.gz \
            share/locale/de/LC_MESSAGES/zuvo-examples.mo libexec/zuvo/examples/notes \
            libexec/zuvo/examples/notes.app; do
  [ -e "$prefix/$file" ] || fail "$file not installed"
done
[ "$(readlink "$prefix/$libdir/libzuvo.so")" = libzuvo.so.1 ] || fail "libzuvo.so does not name the SONAME"
[ "$(readlink "$prefix/$libdir/libzuvo.so.1")" = libzuvo.so.1.0.0 ] || fail "libzuvo.so.1 link"

# Installed programs find the libraries through a run path relative to
# themselves, and nothing of the build tree.
for program in bin/zuvo_manager bin/zuvo_sim libexec/zuvo/examples/notes; do
  runpath=$(readelf -dW "$prefix/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    '$ORIGIN/'*) ;;
    *) fail "$program has the run path '$runpath'" ;;
  esac
  out=$(ldd "$prefix/$program") || fail "ldd $program"
  ! grep -q 'not found' <<<"$out" && grep -qE "lib(zuvo|wirelet)\.so\.1 => $prefix/" <<<"$out" ||
    fail "$program does not load the installed libraries: $out"
done

# 1. pkg-config, as a Makefile of an application would use it.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs zuvo) || fail "pkg-config zuvo"
case " $flags " in *" -lwirelet "*) ;; *) fail "zuvo.pc does not bring wirelet: $flags" ;; esac
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$work/outside-pc" "$here/outside/outside.c" $flags \
  || fail "build with pkg-config"
# shellcheck disable=SC2086
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/outside-cxx-pc" "$here/outside/outside.cpp" $flags \
  || fail "C++ build with pkg-config"

# 2. find_package(zuvo) in a CMake project of its own.
cmake -S "$here/outside" -B "$work/outside-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configure with find_package"; }
cmake --build "$work/outside-cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build with find_package"; }

# Both run against the installed stand-in server and the installed pictures.
# The pkg-config build has no run path: it finds the libraries through the
# loader's path, as the prefix is no system folder.
# Without --pictures and --qvfb the installed server takes what was
# installed beside it (the stock OK button's picture must load, and the
# pointer FIFO needs the plug-in), never the build tree's.
# The display socket's file appears at bind, a moment before the server
# listens; the control socket is made only after that, so its file tells
# that clients can connect.
# (It lives in /tmp: a build folder's path may be too long for a socket.)
ready_dir=$(mktemp -d /tmp/zuvo-install-ready.XXXXXX)
# start_server TREE NAME [OPTION...]: the installed server of TREE with the
# pointer FIFO, its pid in sim_pid once clients can connect, its output in
# $work/NAME.log.
start_server() {
  local ready=$ready_dir/$2-control
  "$1/bin/zuvo_sim" --fifo "$work/pointer" --control "$ready" "${@:3}" >"$work/$2.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 200); do
    [ -S "$ready" ] && return 0
    kill -0 "$sim_pid" 2>/dev/null || fail "$2 zuvo_sim ended: $(cat "$work/$2.log")"
    sleep 0.05
  done
  fail "$2 zuvo_sim does not listen"
}
start_server "$prefix" sim

out=$(LD_LIBRARY_PATH=$prefix/$libdir timeout 20 "$work/outside-pc") || fail "outside-pc: $out"
[ "$out" = "outside application ran" ] || fail "outside-pc printed: $out"
# The CMake build runs without the loader's path: CMake gives it the run
# path of the imported libraries.
out=$(timeout 20 "$work/outside-cmake/outside") || fail "outside-cmake: $out"
[ "$out" = "outside application ran" ] || fail "outside-cmake printed: $out"
# The C++ interface, through both builds.
out=$(LD_LIBRARY_PATH=$prefix/$libdir timeout 20 "$work/outside-cxx-pc") || fail "outside-cxx-pc: $out"
[ "$out" = "outside C++ application ran" ] || fail "outside-cxx-pc printed: $out"
out=$(timeout 20 "$work/outside-cmake/outside_cxx") || fail "outside-cmake C++: $out"
[ "$out" = "outside C++ application ran" ] || fail "outside-cmake C++ printed: $out"
# The debug trace: the printer installed beside the library decodes.
ZUVO_DEBUG=1 timeout 20 "$work/outside-cmake/outside" >/dev/null 2>"$work/debug.log" ||
  fail "outside with ZUVO_DEBUG: $(cat "$work/debug.log")"
grep -q '^zuvo: *[0-9]* -> zuvo_new_button answer_port=0x80000003 tab=' "$work/debug.log" ||
  fail "no decoded request in the debug trace: $(head -3 "$work/debug.log")"
readelf -d "$work/outside-cmake/outside" | grep -q 'NEEDED.*libzuvo.so.1' || fail "no NEEDED libzuvo.so.1"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# 3. UI tests declared through the package, run side by side by ctest -j2:
# a pair that passes only when both run at once, and a sample with its
# picture of the screen. Each runs on a server of its own, never on the
# one a developer keeps on the fixed socket meanwhile (no client joins it).
cmake -S "$here/outside" -B "$work/outside-ui" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DOUTSIDE_UI_TESTS=ON -DSAMPLES_DIR="$source_dir/examples" \
  >"$work/ui.log" 2>&1 || { cat "$work/ui.log"; fail "configure the UI tests"; }
grep -qx "ZUVO_SIM_PROGRAM:FILEPATH=$prefix/bin/zuvo_sim" "$work/outside-ui/CMakeCache.txt" ||
  fail "zuvo::sim is not the installed server: $(grep ZUVO_SIM_PROGRAM "$work/outside-ui/CMakeCache.txt")"
cmake --build "$work/outside-ui" >>"$work/ui.log" 2>&1 || { cat "$work/ui.log"; fail "build the UI tests"; }
start_server "$prefix" desktop --trace "$work/desktop.trace"
desktop_pid=$sim_pid
(cd "$work/outside-ui" && env -u ZUVO_SOCKET ctest -j2 --output-on-failure >>"$work/ui.log" 2>&1) ||
  { cat "$work/ui.log"; fail "the UI tests through zuvo_add_ui_test"; }
grep -q 'tests passed, 0 tests failed out of 4' "$work/ui.log" || fail "UI tests: $(tail -5 "$work/ui.log")"
! grep -q -- '-- connected' "$work/desktop.trace" || fail "a UI test joined the server on the fixed socket"
# By hand: a server and an application that both take ZUVO_SOCKET's socket.
ZUVO_SOCKET=$ready_dir/by-hand start_server "$prefix" by-hand --trace "$work/by-hand.trace"
out=$(ZUVO_SOCKET=$ready_dir/by-hand timeout 20 "$work/outside-cmake/outside") ||
  fail "outside on ZUVO_SOCKET's server: $out"
grep -q '"outside" -- connected' "$work/by-hand.trace" || fail "outside did not join ZUVO_SOCKET's server"
! grep -q -- '-- connected' "$work/desktop.trace" || fail "outside joined the server on the fixed socket"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
kill "$desktop_pid"
wait "$desktop_pid" 2>/dev/null || true
desktop_pid=

# The installed system in German: the tour's machinery drives the installed
# server, manager and notes sample through links that stand in for a build
# tree (the programs still see their installed folder as their own).
TOUR_BUILD=$work/links
TOUR_SOURCE=$source_dir
TOUR_DIR=$work/system
TOUR_EMULATOR=
. "$source_dir/scripts/tour.sh"
TOUR_SAMPLES=notes
mkdir -p "$TOUR_BUILD/sim/src" "$TOUR_BUILD/manager" "$TOUR_BUILD/examples/notes"
ln -s "$prefix/bin/zuvo_sim" "$TOUR_BUILD/sim/src/zuvo_sim"
ln -s "$prefix/bin/qvfb_send" "$TOUR_BUILD/sim/src/qvfb_send"
ln -s "$prefix/bin/zuvo_manager" "$TOUR_BUILD/manager/zuvo_manager"
ln -s "$prefix/libexec/zuvo/examples/notes" "$TOUR_BUILD/examples/notes/notes"
ln -s "$prefix/share/zuvo/pictures" "$TOUR_BUILD/pictures"
export LC_ALL=C.UTF-8 LANGUAGE=de
tour_prepare
tour_start_server
tour_start_manager
# What the installed pictures draw, for the run without --pictures below.
tour_screenshot main
main_screen=$TOUR_SHOT_FILE
tour_tap 'picture "notes.tga"'
# The sample's own text from its catalogue, the stock text from the system's.
tour_wait "notes in German" has 'text "Bearbeiten"'
tour_wait "the stock Exit in German" has 'text "Beenden"'
tour_tap 'picture "exit.tga"'
tour_wait "main screen back" has '^window 1 .* shown'
tour_tap 'picture "shutdown.tga"'
tour_wait "the manager's shutdown dialog in German" has 'text "Herunterfahren"'
tour_stop

# The installed server on its own, with the build tree out of view: without
# --pictures it must draw the manager's icons from the installed folder (the
# main screen equals the one drawn with the folder given), and --fifo must
# find the installed plug-in (a tap through the FIFO opens a sample). The
# build folder is covered with an empty one in a mount namespace of its own;
# the work folder inside it is bound back.
if unshare -m --propagation private true 2>/dev/null; then
  TOUR_DIR=$work/hidden TOUR_PICTURES=installed main_screen=$main_screen \
    unshare -m --propagation private bash -c '
      set -euo pipefail
      build=$1 work=$2
      exec 3<"$work"
      mount -t tmpfs tmpfs "$build"
      mkdir -p "$work"
      mount --no-canonicalize --bind /proc/self/fd/3 "$work"
      exec 3<&-
      [ ! -e "$build/CMakeCache.txt" ] || { echo "FAIL: the build tree is still in view" >&2; exit 1; }
      TOUR_BUILD=$work/links TOUR_EMULATOR= TOUR_SOURCE=$3
      . "$3/scripts/tour.sh"
      TOUR_SAMPLES=notes
      trap tour_stop EXIT
      tour_prepare
      tour_start_server
      tour_start_manager
      tour_control expect "$main_screen" >/dev/null
      tour_tap "picture \"notes.tga\""
      tour_wait "notes through the FIFO" has "text \"Bearbeiten\""
    ' sh "$build" "$work" "$source_dir" || fail "the installed server without the build tree"
else
  echo "no private mount namespace here: the run with the build tree hidden is skipped"
fi

# A prefix moved elsewhere still works: the server finds the plug-in and
# the pictures beside itself, not where the tree was installed (the
# outside application's stock button must load its picture).
moved=$work/moved
mv "$prefix" "$moved"
start_server "$moved" moved
grep -q " $moved/$libdir/zuvo/plugins/qvfb.so\$" "/proc/$sim_pid/maps" ||
  fail "the moved zuvo_sim did not load the plug-in beside it: $(grep qvfb "/proc/$sim_pid/maps")"
out=$(LD_LIBRARY_PATH=$moved/$libdir timeout 20 "$work/outside-pc") || fail "outside-pc on the moved tree: $out"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
mv "$moved" "$prefix"
echo "installed tree builds and runs outside applications, and speaks German"
