#!/usr/bin/env bash
# window_test.sh ZUVO_SIM NUMBER WORK-DIR CLOSE_WINDOW: the desktop window on a virtual X
# server of its own. A click on the window reaches the client as a press,
# the window shows exactly the headless screenshot, a drag is one press
# where the button went down, and closing the window ends the server as
# quit does, whether a window manager asks it to close or another program
# destroys it.
set -euo pipefail
sim=$1
number=$2
work=$3
close_window=$4
rm -rf "$work"
mkdir -p "$work"
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  local status=$? pid
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exit $status
}
trap finish EXIT

# The desktop's libraries that SDL2 loads (D-Bus, the X and GL drivers)
# keep allocations to the end that LeakSanitizer reports in a sanitizer
# build; the server's own leaks are looked for by the headless tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

for tool in Xvfb xdotool xwd xwdtopnm pamcut pamdepth pngtopnm; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# -displayfd picks a free display number, so parallel runs never meet; a
# true-colour visual makes the read-back plain pixels, not colour-map indexes.
Xvfb -displayfd 4 -screen 0 640x480x24 -cc 4 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 400); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n1 "$work/display")

# Commands through a FIFO on standard input, answers in a file.
mkfifo "$work/commands"
"$sim" --window --move-ms 0 --stdin --trace "$work/trace.txt" <"$work/commands" >"$work/answers" \
  2>"$work/sim.log" &
pids+=($!)
exec 3>"$work/commands"
answers=0
command() {
  echo "$*" >&3
  answers=$((answers + 1))
  for _ in $(seq 200); do
    [ "$(grep -c -E '^(ok|error)' "$work/answers")" -ge $answers ] && break
    sleep 0.05
  done
  tail -n1 "$work/answers" | grep -qx ok || fail "$*: $(tail -n3 "$work/answers")"
}
# The first answer tells that the server listens (a socket file alone may
# be a stale one).
command help
"$number" >"$work/number.log" 2>&1 &
pids+=($!)
command wait 50

window=$(xdotool search --sync --name '^zuvo_sim$' | head -n1)
[ -n "$window" ] || fail "no window"
# The Set button lies at 8,192 and is 148 x 40 on the 320 x 240 screen.
xdotool mousemove --window "$window" 80 212 click 1
command wait 5.tga
command wait Volume

# Contents: what the window shows, read back from the X server, against
# the screenshot. The window is redrawn within a frame of the change, which
# a loaded machine may hold up: it is read back until it shows the picture,
# within a bound that only stops a window that never does.
command screenshot "$work/screen.png"
pngtopnm "$work/screen.png" >"$work/screen.ppm"
# The root window has the screen's true-colour visual; SDL may choose a
# direct-colour one for its window, whose read-back goes through a colour map.
eval "$(xdotool getwindowgeometry --shell "$window")"
shown=0
for _ in $(seq 400); do
  xwd -silent -root >"$work/root.xwd"
  xwdtopnm "$work/root.xwd" 2>/dev/null | pamcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" |
    pamdepth 255 >"$work/window.ppm"
  cmp -s "$work/window.ppm" "$work/screen.ppm" && { shown=1; break; }
  sleep 0.05
done
[ "$shown" -eq 1 ] || fail "the window does not show the screenshot"

# A drag: the button goes down on the tens digit's up arrow, moves with the
# button held over the OK button and is let go there. As on a touch screen
# only the press counts: the digit goes up and the entry stays. The next
# click presses again, so the release was seen.
xdotool mousemove --window "$window" 124 83 mousedown 1 mousemove --window "$window" 200 50 \
  mousemove --window "$window" 301 19 mouseup 1
command wait 6.tga
xdotool mousemove --window "$window" 124 83 click 1
command wait 7.tga

# Closing the window ends the server as quit does.
"$close_window" "$window" || fail "the window cannot be asked to close"
for _ in $(seq 400); do kill -0 "${pids[1]}" 2>/dev/null || break; sleep 0.05; done
kill -0 "${pids[1]}" 2>/dev/null && fail "the server outlived its window"
status=0
wait "${pids[1]}" || status=$?
[ "$status" -eq 0 ] || fail "the server ended with status $status: $(cat "$work/sim.log")"
# It left no socket behind, as after quit.
[ ! -e /tmp/zuvo_queue ] || fail "the display socket is left behind"
presses=$(grep -c '"number" <- widget-event .* screen_x=124 screen_y=83$' "$work/trace.txt" || true)
[ "$presses" -eq 2 ] || fail "$presses presses on the arrow, not 2: $(grep widget-event "$work/trace.txt")"
grep -q '<- widget-event .* screen_x=\(200\|301\) ' "$work/trace.txt" &&
  fail "motion with the button held pressed: $(grep widget-event "$work/trace.txt")"

# A window destroyed by another program (as xkill does) ends the server
# the same way, rather than through Xlib's handler of the errors that
# follow, which ends the process with status 1 and leaves the socket.
"$sim" --window --socket "$work/second" 2>"$work/second.log" &
pids+=($!)
window=$(xdotool search --sync --name '^zuvo_sim$' | head -n1)
[ -n "$window" ] || fail "no second window"
xdotool windowclose "$window"
for _ in $(seq 400); do kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.05; done
kill -0 "${pids[-1]}" 2>/dev/null && fail "the server outlived its destroyed window"
status=0
wait "${pids[-1]}" || status=$?
[ "$status" -eq 0 ] || fail "after its window was destroyed: status $status: $(cat "$work/second.log")"
[ ! -e "$work/second" ] || fail "the display socket is left behind after the window was destroyed"
echo "the window shows the screen and takes the mouse"
