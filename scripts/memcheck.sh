#!/usr/bin/env bash
# The tour of the demo with the manager and every sample application under
# valgrind memcheck: no memory error and nothing definitely lost in any of
# them. The stand-in display server runs as it is. Builds the native tree
# (build/native, or ZUVO_MEMCHECK_BUILD) and works in build/memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/tour.sh

ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES valgrind
TOUR_BUILD=${ZUVO_MEMCHECK_BUILD:-build/native}
configure_flavour native "$TOUR_BUILD"
cmake --build "$TOUR_BUILD" -j "$(zuvo_jobs)" \
  --target zuvo_sim qvfb_send qvfb zuvo_manager examples pictures >"$TOUR_BUILD.memcheck-build.log" 2>&1 ||
  { tail -n 40 "$TOUR_BUILD.memcheck-build.log"; exit 1; }
TOUR_BUILD=$(cd "$TOUR_BUILD" && pwd)
TOUR_DIR=$PWD/build/memcheck
TOUR_EMULATOR=
TOUR_MOVE_MS=60
LOGS=$TOUR_DIR/valgrind

# One log per process; a definite leak counts as an error.
VALGRIND=(valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite
  --track-origins=yes --num-callers=30 --log-file="$LOGS/%q{TOUR_PROGRAM}.%p.log")

trap tour_stop EXIT
tour_prepare
mkdir -p "$LOGS"
# The samples the manager starts: each through valgrind.
for sample in $TOUR_SAMPLES; do
  rm -f "$TOUR_DIR/programs/$sample"
  printf '#!/bin/sh\nTOUR_PROGRAM=%s exec %s "%s" "$@"\n' "$sample" "${VALGRIND[*]}" \
    "$TOUR_BUILD/examples/$sample/$sample" >"$TOUR_DIR/programs/$sample"
  chmod +x "$TOUR_DIR/programs/$sample"
done
# The manager too; its children run their own valgrind once they exec.
tour_start_manager() {
  (cd "$TOUR_DIR" && TOUR_PROGRAM=zuvo_manager ZUVO_BASE_PATH="$TOUR_DIR" exec "${VALGRIND[@]}" \
    "$TOUR_BUILD/manager/zuvo_manager") >>"$TOUR_DIR/manager.log" 2>&1 &
  TOUR_MANAGER_PID=$!
}

icon() { printf 'picture "%s.tga"' "$1"; }
main_back() { tour_wait "main screen back" has '^window 1 .* shown'; }
open_app() {
  tour_tap "$(icon "$1")"
  tour_wait "$1 in front" has "^client [0-9]+ \"$1\""
  tour_wait "main screen gone" has '^window 1 .* hidden'
}
exit_app() {
  tour_tap 'picture "exit.tga"'
  main_back
  tour_wait "$1 ended" lacks "^client [0-9]+ \"$1\""
}

echo "Tour under valgrind memcheck (logs under ${LOGS#$PWD/}):"
tour_start_server
tour_start_manager
tour_wait "main screen" has "$(icon clock)"

open_app clock
tour_press 160 100 # a touch brings the manager back
main_back
tour_tap "$(icon clock)"
tour_wait "clock in front again" has '^window 1 .* hidden'
exit_app clock
echo "  clock: timer, touch back, brought to the front, Exit"

open_app notes
tour_tap 'text "Edit"'
tour_wait "keyboard" has 'text "h"'
for key in h i; do tour_tap "text \"$key\" fg"; done
tour_tap 'picture "arrow_intro.tga"'
tour_wait "note saved" has 'label .* text "hi" '
exit_app notes
echo "  notes: keyboard, registry written"

open_app viewer
tour_tap 'text "Open"'
tour_wait "file selector" has 'text "song.mp3"'
tour_tap 'text "song.mp3"'
tour_wait "chosen name" has 'label .* text "song.mp3" '
exit_app viewer
echo "  viewer: file selector"

open_app number
tour_tap 'text "Set"'
tour_wait "digit entry" has 'picture "5.tga"'
tour_tap 'picture "arrow_up.tga"'
tour_wait "digit raised" has 'picture "6.tga"'
tour_tap 'picture "ok.tga"'
tour_wait "number set" has 'label .* text "60" '
exit_app number
echo "  number: digit entry"

open_app paint
tour_tap 'color-area .* color 40,170,60,255'
for x in 80 140 200 260; do tour_press "$x" $((60 + x / 3)); done
exit_app paint
echo "  paint: shared-memory drawing"

open_app hello
exit_app hello
echo "  hello: the first sample"

open_app stopwatch
tour_tap 'text "Start"'
tour_wait "stopwatch running" has 'label .* text "0:01" '
tour_tap 'text "Stop"'
tour_wait "stopwatch stopped" has 'button .* shown picture "" text "Start" '
tour_tap 'text "Reset"'
tour_wait "stopwatch reset" has 'label .* text "0:00\.0" '
exit_app stopwatch
echo "  stopwatch: the C++ interface's callbacks, timer and repaints"

tour_tap 'picture "shutdown.tga"'
tour_wait "shutdown dialog" has 'picture "turnoff.tga"'
tour_tap 'picture "cancel.tga"'
tour_wait "dialog closed" lacks 'picture "turnoff.tga"'
tour_tap 'picture "shutdown.tga"'
tour_wait "shutdown dialog" has 'picture "turnoff.tga"'
tour_tap 'picture "turnoff.tga"'
tour_wait_gone "$TOUR_MANAGER_PID" 300 || tour_fail "the manager did not end"
echo "  manager: shutdown dialog cancelled, then shut down"
tour_stop
trap - EXIT

# Every process's verdict: its error count (definite leaks included) and
# the bytes definitely lost.
failed=0
processes=0
for log in "$LOGS"/*.log; do
  name=$(basename "$log" .log)
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors.*/\1/p' "$log" | tail -n 1 | tr -d ,)
  # The manager's child between fork and exec: the program's own log
  # (same process id) carries on from there.
  if [ -z "$errors" ] && [ "$(ls "$LOGS"/*."${name##*.}".log | wc -l)" -gt 1 ]; then
    continue
  fi
  processes=$((processes + 1))
  lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -n 1 | tr -d ,)
  printf '  %-28s errors %s, definitely lost %s bytes\n' "$name" "${errors:-?}" "${lost:-0}"
  if [ "${errors:-1}" != 0 ] || [ "${lost:-0}" != 0 ]; then
    failed=1
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|.*definitely lost)' "$log" | head -n 5
  fi
done
[ "$processes" -gt 0 ] || { echo "memcheck: no valgrind log"; exit 1; }
if [ "$failed" -ne 0 ]; then
  echo "memcheck FAILED (logs in ${LOGS#$PWD/})"
  exit 1
fi
echo "memcheck: $processes processes, no error, nothing definitely lost"
