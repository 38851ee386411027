#!/usr/bin/env bash
# tour_test.sh CASE: one part of the demo's tour, with the manager and the
# sample applications as real processes on the stand-in display server.
# Environment: TOUR_BUILD, TOUR_DIR, TOUR_EMULATOR (see scripts/tour.sh).
set -euo pipefail
. "$(dirname "$0")/../../scripts/tour.sh"

TOUR_MOVE_MS=60
# Under the emulator a 32-bit program cannot list folders whose entry
# offsets need 64 bits (ext4 hashes them); tmpfs numbers them from 0.
if [ -n "${TOUR_TMPFS:-}" ]; then
  TOUR_DIR=$(mktemp -d /dev/shm/zuvo-e2e.XXXXXX)
fi

fail() {
  echo "FAIL: $*" >&2
  [ -n "${TOUR_LAST_DUMP:-}" ] && printf -- '--- last scene:\n%s\n' "$TOUR_LAST_DUMP" >&2
  exit 1
}

# Sanitizer reports of the manager and its children land in manager.log.
check_reports() {
  if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error' "$TOUR_DIR/manager.log" 2>/dev/null; then
    cat "$TOUR_DIR/manager.log" >&2
    echo "FAIL: a sanitizer report" >&2
    return 1
  fi
}
finish() {
  local status=$?
  tour_stop
  check_reports || status=1
  [ -z "${TOUR_TMPFS:-}" ] || rm -rf "$TOUR_DIR"
  exit $status
}
trap finish EXIT

# expect description condition...: the condition holds on the scene now.
expect() {
  local what=$1 dump
  shift
  dump=$(tour_dump)
  "$@" <<<"$dump" || fail "$what"
}

client_uid() { tour_dump | awk -v name="\"$1\"" '$1 == "client" && $3 == name { print $2 }'; }
# The process of a sample, found among the tour's processes.
sample_pid() {
  local pid
  for pid in $(tour_processes); do
    # The program itself, or the emulator running it.
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qE "/$1( |$)" && { echo "$pid"; return 0; }
  done
  return 0
}
main_shown() { tour_wait "main screen shown" has '^window 1 .* shown'; }
main_hidden() { tour_wait "main screen hidden" has '^window 1 .* hidden'; }
icon() { printf 'picture "%s.tga"' "$1"; }
open_sample() {
  tour_tap "$(icon "$1")"
  tour_wait "$1 announced" has "^client [0-9]+ \"$1\" kind 0"
  main_hidden
}
exit_sample() {
  local pid
  pid=$(sample_pid "$1")
  tour_tap 'picture "exit.tga"'
  main_shown
  tour_wait "$1 gone from the server" lacks "^client [0-9]+ \"$1\""
  [ -z "$pid" ] || tour_wait_gone "$pid" 50 || fail "$1 still runs after Exit"
}

start() {
  tour_prepare
  tour_start_server
  tour_start_manager
}

case_launch() {
  start
  # Every sample's icon and the shutdown button on the main screen.
  local sample
  for sample in $TOUR_SAMPLES; do
    expect "$sample has a button on port 10" has "button .* port 0xA shown $(icon "$sample")"
  done
  expect "shutdown button in the bottom right cell" has 'button 262,184 52x52 .* port 0xC .*"shutdown.tga"'

  open_sample clock
  grep -q 'ZUVO_SR_NEW_CLIENT client_uid=0x[0-9A-F]* name="clock"' "$TOUR_DIR/trace.txt" ||
    fail "the manager was not told of the clock"
  local clock
  clock=$(client_uid clock)
  expect "the clock is in front" has "^screen .* foreground $clock "
  expect "the manager's main tab is gone after sliding out" \
    lacks "^tab [^ ]+ owner $(client_uid zuvo_manager) "
  [ -n "$(sample_pid clock)" ] || fail "no clock process"
  tour_wait "the timer updates the time label" has 'label .* text "[0-9]{2}:[0-9]{2}:[0-9]{2}"'
  expect "a repeating timer of one second" has "^timer [^ ]+ owner $clock interval 1000 .* repeat"

  exit_sample clock
  expect "the main screen is back in place" has "^tab [^ ]+ owner $(client_uid zuvo_manager) offset 0,0"
}

case_touch() {
  start
  open_sample clock
  local clock pid
  clock=$(client_uid clock)
  pid=$(sample_pid clock)
  # A press on no button of the clock's reaches the manager.
  tour_press 160 100
  main_shown
  expect "the main screen slid back in" has "^tab [^ ]+ owner $(client_uid zuvo_manager) offset 0,0"
  kill -0 "$pid" 2>/dev/null || fail "the clock ended"
  # Its icon now brings the running clock to the front, without a second one.
  tour_tap "$(icon clock)"
  main_hidden
  expect "the same clock in front" has "^screen .* foreground $clock "
  [ "$(tour_dump | grep -c '"clock" kind')" -eq 1 ] || fail "a second clock was started"
  exit_sample clock
}

case_notes() {
  start
  open_sample notes
  expect "no note yet" has 'label .* text "\(no note yet'
  tour_tap 'text "Edit"'
  local key
  for key in h i; do tour_tap "text \"$key\" fg"; done
  tour_wait "typed text on the keyboard" has 'label .* text "hi\|"'
  tour_tap 'picture "arrow_intro.tga"'
  tour_wait "the note shown" has 'label .* text "hi" '
  grep -qx 'text c 3 hi%00' "$TOUR_DIR/reg/notes" || fail "registry file: $(cat "$TOUR_DIR/reg/notes" 2>&1)"
  exit_sample notes
  # A new run reads the note back.
  open_sample notes
  tour_wait "the note shown after a restart" has 'label .* text "hi" '
  exit_sample notes
}

case_samples() {
  start
  open_sample viewer
  tour_tap 'text "Open"'
  tour_wait "the selector" has 'text "song.mp3"'
  expect "sound files and folders listed" has 'text "voice.oga"'
  expect "the folder listed" has 'picture "folder.tga" text "Albums"'
  expect "other files left out" lacks 'text "readme.txt"'
  tour_tap 'text "song.mp3"'
  tour_wait "the chosen name" has 'label .* text "song.mp3" '
  exit_sample viewer

  open_sample number
  tour_tap 'text "Set"'
  tour_wait "the digit entry" has 'picture "5.tga"'
  tour_tap 'picture "arrow_up.tga"' # the tens digit's: the last one made
  tour_wait "the tens digit raised" has 'picture "6.tga"'
  tour_tap 'picture "ok.tga"'
  tour_wait "the value set" has 'label .* text "60" '
  exit_sample number

  open_sample paint
  local paint block file
  paint=$(client_uid paint)
  block=$(tour_dump | awk -v owner="$paint" '$1 == "sharemem" && $4 == owner { print $2 }')
  [ -n "$block" ] || fail "no shared-memory block of the paint program"
  expect "the canvas shows the block" has "drawable .* sharemem $block"
  file=$(tour_dump | awk -v uid="$block" '$1 == "sharemem" && $2 == uid { gsub(/"/, "", $NF); print $NF }')
  [ -f "$file" ] || fail "no block file $file"
  tour_tap 'color-area .* color 40,170,60,255'
  tour_press 150 100
  # The dab reaches the block's file without any message: green (40, 170,
  # 60) is the 16-bit pixel 0x2D47, stored low byte first.
  local i painted=0
  for ((i = 0; i < 300; i++)); do
    if od -An -tx1 -v "$file" | tr -d '\n' | grep -q '47 2d'; then painted=1; break; fi
    sleep 0.1
  done
  [ "$painted" -eq 1 ] || fail "nothing green painted into $file"
  exit_sample paint
  expect "the block is released" lacks '^sharemem '
  [ ! -e "$file" ] || fail "the block file $file was left behind"
}

case_shutdown() {
  start
  open_sample clock
  tour_press 160 100
  main_shown
  open_sample number
  tour_press 160 10
  main_shown
  local clock_pid number_pid
  clock_pid=$(sample_pid clock)
  number_pid=$(sample_pid number)
  [ -n "$clock_pid" ] && [ -n "$number_pid" ] || fail "the two samples do not run"

  tour_tap 'picture "shutdown.tga"'
  tour_wait "the shutdown dialog" has 'picture "turnoff.tga"'
  tour_tap 'picture "cancel.tga"'
  tour_wait "the dialog gone" lacks 'picture "turnoff.tga"'
  expect "the main screen shown again" tour_locate 'picture "shutdown.tga"'
  kill -0 "$TOUR_MANAGER_PID" && kill -0 "$clock_pid" && kill -0 "$number_pid" || fail "Cancel ended something"

  tour_tap 'picture "shutdown.tga"'
  tour_wait "the shutdown dialog" has 'picture "turnoff.tga"'
  tour_tap 'picture "turnoff.tga"'
  tour_wait_gone "$TOUR_MANAGER_PID" 150 || fail "the manager did not end"
  local status=0
  wait "$TOUR_MANAGER_PID" || status=$?
  [ "$status" -eq 0 ] || fail "the manager ended with status $status"
  tour_wait_gone "$clock_pid" 50 || fail "the clock still runs"
  tour_wait_gone "$number_pid" 50 || fail "the number setter still runs"
  tour_wait "every client gone from the server" lacks '^client '
}

# type_in_language lang keys... text: the notes sample of a user whose
# LANG is lang types keys (texts or the layout key's label) on the keyboard
# of that language; the note shown and the registry hold text.
type_in_language() {
  local lang=$1 text=${!#} key
  # The shell itself may not have the locale and says so; the programs need
  # only the name.
  export LANG=$lang 2>/dev/null
  unset LANGUAGE LC_ALL LC_MESSAGES
  start
  open_sample notes
  tour_tap 'text "Edit"'
  tour_wait "the keyboard of $lang" has 'text "ABC" fg'
  for key in "${@:2:$#-2}"; do tour_tap "text \"$key\" fg"; done
  tour_wait "typed text on the keyboard" has "label .* text \"$text\\|\""
  tour_tap 'picture "arrow_intro.tga"'
  tour_wait "the note shown" has "label .* text \"$text\" "
  local bytes
  bytes=$(printf '%s' "$text" | wc -c)
  grep -qxF "text c $((bytes + 1)) $text%00" "$TOUR_DIR/reg/notes" ||
    fail "registry file: $(cat "$TOUR_DIR/reg/notes" 2>&1)"
  exit_sample notes
}

case_notes_de() { type_in_language de_DE.UTF-8 ABC G 123 abc r ü ß e ä ö "Grüßeäö"; }
case_notes_fr() { type_in_language fr_FR.UTF-8 é t ABC É 123 € abc à ç ê "étÉ€àçê"; }

# The viewer on a folder of 10,000 sound files: four to a page on the
# 320 x 240 screen, Previous from the first page shows the last, whose last
# file is chosen.
case_big_folder() {
  tour_prepare
  rm -rf "$TOUR_DIR/media"
  mkdir -p "$TOUR_DIR/media"
  local n
  for n in $(seq -w 1 10000); do : >"$TOUR_DIR/media/t$n.mp3"; done
  tour_start_server
  tour_start_manager
  open_sample viewer
  tour_tap 'text "Open"'
  tour_wait "the first page" has 'label .* text "1 / 2500"'
  expect "the first file listed" has 'text "t00001.mp3"'
  expect "no file of a later page" lacks 'text "t00005.mp3"'
  tour_tap 'button .* 60x34 .*"arrow_left.tga"'
  tour_wait "the last page" has 'label .* text "2500 / 2500"'
  expect "four entries, the page row and the header at the most" \
    test "$(tour_dump | grep -c '^widget ')" -le 20
  tour_tap 'text "t10000.mp3"'
  tour_wait "the chosen name" has 'label .* text "t10000.mp3" '
  exit_sample viewer
}

case_"${1:?usage: tour_test.sh CASE}"
echo "PASS: $1"
