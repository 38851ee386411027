#!/usr/bin/env bash
# The demo: the whole system on the stand-in display server. Builds what is
# missing, makes build/demo with the sample applications, starts zuvo_sim
# headless at 320 x 240 and the manager there, and presses its way through
# a tour: every sample opened and used, back to the manager by touch, the
# shutdown dialog opened and cancelled, then the shutdown. A screenshot
# after each step goes to build/demo/shots/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/tour.sh

ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES
TOUR_BUILD=${ZUVO_DEMO_BUILD:-build/native}
# Configure every time: a tree configured before some part existed has no
# rules for its targets yet.
configure_flavour native "$TOUR_BUILD"
cmake --build "$TOUR_BUILD" -j "$(zuvo_jobs)" \
  --target zuvo_sim qvfb_send qvfb zuvo_manager examples pictures translations \
  >"$TOUR_BUILD.demo-build.log" 2>&1 ||
  { tail -n 40 "$TOUR_BUILD.demo-build.log"; exit 1; }
TOUR_BUILD=$(cd "$TOUR_BUILD" && pwd)
TOUR_DIR=$PWD/build/demo
TOUR_EMULATOR=

trap tour_stop EXIT
tour_prepare

step() { # step name description: screenshot after a step, one line of transcript
  tour_screenshot "$1"
  printf '  %-48s %s\n' "$2" "${TOUR_SHOT_FILE#$PWD/}"
}
icon() { printf 'picture "%s.tga"' "$1"; }
open_app() { # open_app sample: presses its icon, waits until it is in front
  tour_tap "$(icon "$1")"
  tour_wait "$1 in front" has "^client [0-9]+ \"$1\""
  tour_wait "main screen gone" has '^window 1 .* hidden'
}
back_to_manager() {
  tour_wait "main screen back" has '^window 1 .* shown'
}
# The manager as on a device whose German catalogue is installed: a private
# mount shows the build's catalogue where an installed system keeps it, for
# the manager and its children only. Where the machine allows no private
# mount, the texts stay English and the German dialog is left out.
german_catalogue=$TOUR_BUILD/locale/de/LC_MESSAGES
german_possible() {
  [ -f "$german_catalogue/messages.mo" ] && [ -d /usr/share/locale/de/LC_MESSAGES ] &&
    unshare -m --propagation private true 2>/dev/null
}
start_german_manager() {
  local dir=$TOUR_DIR manager=$TOUR_BUILD/manager/zuvo_manager
  (cd "$dir" && ZUVO_BASE_PATH="$dir" LC_ALL=C.UTF-8 LANGUAGE=de exec unshare -m --propagation private \
    sh -c 'mount --bind "$1" /usr/share/locale/de/LC_MESSAGES && exec "$2"' sh "$german_catalogue" \
    "$manager") >>"$dir/manager.log" 2>&1 &
  TOUR_MANAGER_PID=$!
  tour_wait "the main screen" main_screen_shown
}

echo "Tour of the system (screenshots under build/demo/shots):"
tour_start_server
tour_start_manager
step main "the manager's main screen"

open_app clock
step clock "clock: a timer updates the label"
tour_press 160 100 # a press on no button reaches the manager
back_to_manager
step touch-back "a touch brings the manager back"
tour_tap "$(icon clock)"
tour_wait "main screen gone" has '^window 1 .* hidden'
step clock-again "the running clock brought to the front"
tour_tap 'picture "exit.tga"'
back_to_manager
tour_wait "clock ended" lacks '"clock"'
step clock-exit "Exit returns to the manager"

open_app notes
step notes "notes: the stored note"
tour_tap 'text "Edit"'
tour_wait "keyboard" has 'text "h"'
for key in h i; do tour_tap "text \"$key\" fg"; done
tour_tap 'picture "arrow_intro.tga"'
tour_wait "note saved" has 'label .* text "hi" '
step notes-saved "notes: typed on the keyboard and saved"
tour_tap 'picture "exit.tga"'
back_to_manager

open_app viewer
tour_tap 'text "Open"'
tour_wait "file selector" has 'text "song.mp3"'
step selector "viewer: the file selector lists sound files"
tour_tap 'text "song.mp3"'
tour_wait "chosen name" has 'label .* text "song.mp3" '
step viewer "viewer: the chosen file"
tour_tap 'picture "exit.tga"'
back_to_manager

open_app number
tour_tap 'text "Set"'
tour_wait "digit entry" has 'picture "5.tga"'
tour_tap 'picture "arrow_up.tga"'
tour_wait "digit raised" has 'picture "6.tga"'
step digits "number: the digit entry"
tour_tap 'picture "ok.tga"'
tour_wait "number set" has 'label .* text "60" '
step number "number: the value set"
tour_tap 'picture "exit.tga"'
back_to_manager

open_app paint
tour_tap 'color-area .* color 40,170,60,255'
for x in 80 110 140 170 200 230 260; do tour_press "$x" $((60 + x / 3)); done
tour_tap 'color-area .* color 220,40,40,255'
for y in 40 80 120 160 200; do tour_press 180 "$y"; done
step paint "paint: drawing into shared memory"
tour_tap 'picture "exit.tga"'
back_to_manager

open_app hello
step hello "hello: the first sample, a label and Exit"
tour_tap 'picture "exit.tga"'
back_to_manager

open_app stopwatch
tour_tap 'text "Name"'
tour_wait "keyboard" has 'text "k"'
for key in k i m; do tour_tap "text \"$key\" fg"; done
tour_tap 'picture "arrow_intro.tga"'
tour_wait "name kept" has 'label .* text "kim" '
tour_tap 'text "Start"'
tour_wait "stopwatch running" has 'label .* text "0:01" '
tour_tap 'text "Stop"'
tour_wait "stopwatch stopped" has 'button .* shown picture "" text "Start" '
step stopwatch "stopwatch (C++, zuvo.hpp): named, started, stopped"
tour_tap 'picture "exit.tga"'
back_to_manager
step manager "back at the manager"

open_app clock
tour_press 160 100
back_to_manager
tour_tap 'picture "shutdown.tga"'
tour_wait "shutdown dialog" has 'picture "turnoff.tga"'
step dialog "the shutdown dialog"
tour_tap 'picture "cancel.tga"'
tour_wait "dialog closed" lacks 'picture "turnoff.tga"'
step cancelled "cancelled: the main screen again"
tour_tap 'picture "shutdown.tga"'
tour_wait "shutdown dialog" has 'picture "turnoff.tga"'
tour_tap 'picture "turnoff.tga"'
tour_wait_gone "$TOUR_MANAGER_PID" 100 || tour_fail "the manager did not end"
tour_wait "every client gone" lacks '^client '
step shutdown "shut down: every client and the manager ended"

# A German user: the manager and the samples it starts take LANGUAGE=de, so
# the notes sample shows the German keyboard (which needs no catalogue) and,
# where the catalogues can be shown, the texts are German too: the
# manager's, the stock buttons' and the sample's own (its Edit button).
if german_possible; then
  start_german_manager
  edit=Bearbeiten
else
  (cd "$TOUR_DIR" && ZUVO_BASE_PATH="$TOUR_DIR" LC_ALL=C.UTF-8 LANGUAGE=de \
    exec "$TOUR_BUILD/manager/zuvo_manager") >>"$TOUR_DIR/manager.log" 2>&1 &
  TOUR_MANAGER_PID=$!
  tour_wait "the main screen" main_screen_shown
  edit=Edit
fi
open_app notes
tour_tap "text \"$edit\""
tour_wait "German keyboard" has 'text "ß" fg'
for key in ABC G 123 abc r ü ß e; do tour_tap "text \"$key\" fg"; done
tour_wait "typed in German" has 'label .* text "[^"]*Grüße\|"'
step notes-de "in German: Grüße typed on the notes keyboard"
tour_tap 'picture "arrow_intro.tga"'
tour_wait "note saved" has 'label .* text "[^"]*Grüße" '
tour_tap 'picture "exit.tga"'
back_to_manager
if german_possible; then
  tour_tap 'picture "shutdown.tga"'
  tour_wait "German shutdown dialog" has 'text "Herunterfahren"'
  step dialog-de "in German (LANGUAGE=de): the shutdown dialog"
else
  echo "  (the German shutdown dialog needs a private mount, which this machine does not allow)"
  tour_tap 'picture "shutdown.tga"'
  tour_wait "shutdown dialog" has 'picture "turnoff.tga"'
fi
tour_tap 'picture "turnoff.tga"'
tour_wait_gone "$TOUR_MANAGER_PID" 100 || tour_fail "the manager did not end"
echo "Done."
