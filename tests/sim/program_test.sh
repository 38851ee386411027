#!/usr/bin/env bash
# program_test.sh ZUVO_SIM NUMBER WORK-DIR [EMULATOR...]: zuvo_sim as a user
# runs it: the UI-test runner's answers and exit status, options out of
# range, one server per socket.
set -euo pipefail
sim=$1
number=$2
work=$3
shift 3
emu=("$@")
rm -rf "$work"
mkdir -p "$work"
pids=()
fail() { echo "FAIL: $*" >&2; exit 1; }
finish() {
  local status=$? pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exit $status
}
trap finish EXIT
run_sim() { "${emu[@]}" "$sim" "$@"; }

# --- The runner. A script that passes, its screenshot kept for the next.
cat >"$work/pass.ui" <<'UI'
wait 50
screenshot fifty.png
UI
run_sim --move-ms 0 --script "$work/pass.ui" -- "${emu[@]}" "$number" >"$work/out" 2>&1 ||
  fail "a passing script: $(cat "$work/out")"
[ -s "$work/fifty.png" ] || fail "the screenshot is not beside the script"

# The runner at the device's depth (its pixels are checked in-process).
printf 'wait 50\nscreenshot deep.png\n' >"$work/depth.ui"
run_sim --move-ms 0 --depth 16 --script "$work/depth.ui" -- "${emu[@]}" "$number" >"$work/out" 2>&1 ||
  fail "--depth 16: $(cat "$work/out")"
[ -s "$work/deep.png" ] || fail "no screenshot at depth 16"

# A drag presses where it starts only: from the tens digit's up arrow over
# the OK button, one widget event, on the arrow, and the digit goes up.
cat >"$work/drag.ui" <<'UI'
wait 50
press Set
wait 5.tga
drag 124 83 301 19 100
wait 6.tga
UI
run_sim --move-ms 0 --trace "$work/drag.trace" --script "$work/drag.ui" -- "${emu[@]}" "$number" \
  >"$work/out" 2>&1 || fail "a drag: $(cat "$work/out")"
grep '<- widget-event ' "$work/drag.trace" | sed -n '2,$p' >"$work/drag.events"
[ "$(wc -l <"$work/drag.events")" -eq 1 ] && grep -q ' screen_x=124 screen_y=83$' "$work/drag.events" ||
  fail "a drag's widget events: $(cat "$work/drag.events")"

# A press answers once the program has handled it: the next command sees
# its effect without a wait. gone waits until a text has left the screen;
# sleep only lets time pass.
cat >"$work/handled.ui" <<'UI'
wait 50
press Set
dump
tap 124 83
dump
gone 50
sleep 100
press ok.tga
gone 5.tga 1000
UI
run_sim --move-ms 0 --script "$work/handled.ui" -- "${emu[@]}" "$number" >"$work/handled.out" 2>&1 ||
  fail "press, gone and sleep: $(cat "$work/handled.out")"
grep -c '^window 0' "$work/handled.out" | grep -qx 2 || fail "two dumps: $(cat "$work/handled.out")"
awk '/^window 0/ { n++ } n == 1' "$work/handled.out" | grep -q 'picture "5.tga"' ||
  fail "the dump after a press shows the screen before it: $(cat "$work/handled.out")"
awk '/^window 0/ { n++ } n == 2' "$work/handled.out" | grep -q 'picture "6.tga"' ||
  fail "the dump after a tap shows the digit before it: $(cat "$work/handled.out")"

# Scripts that fail: the line, the answer, the scene, status 1. A wrong
# expect leaves the diff image beside the picture.
check_failure() { # name expected-answer-pattern script-lines...
  local name=$1 pattern=$2
  shift 2
  printf '%s\n' "$@" >"$work/$name.ui"
  local status=0
  run_sim --move-ms 0 --script "$work/$name.ui" -- "${emu[@]}" "$number" >"$work/$name.out" 2>&1 ||
    status=$?
  [ $status -eq 1 ] || fail "$name: status $status: $(cat "$work/$name.out")"
  grep -q "$name.ui:$#: ${!#}" "$work/$name.out" || fail "$name: no failing line: $(cat "$work/$name.out")"
  grep -q -- "$pattern" "$work/$name.out" || fail "$name: answer: $(cat "$work/$name.out")"
  grep -q '^window 0' "$work/$name.out" || fail "$name: no scene dump"
}
check_failure wrong_expect "pixels differ from .*fifty.png, the first at .* marked red in .*fifty.diff.png" \
  "wait 50" "press Set" "wait 5.tga" "expect fifty.png"
[ -s "$work/fifty.diff.png" ] || fail "no diff image"
check_failure ambiguous 'error 2 shown widgets have the text "arrow_up.tga"' \
  "wait 50" "press Set" "wait 5.tga" "press arrow_up.tga"
check_failure missing 'error no shown widget has the text "Cancel"' "wait 50" "press Cancel"
check_failure timeout 'error no shown widget has the text "51" after 100 ms' "wait 51 100"
check_failure still_shown 'error a shown widget still has the text "50" after 100 ms' "wait 50" "gone 50 100"
check_failure sleep_usage 'error usage: sleep MS' "sleep"
check_failure sleep_range 'error sleep: MS must lie between 0 and' "sleep -5"
check_failure outside 'error 320,10 is outside the screen of 320x240' "wait 50" "tap 320 10"
check_failure drag_outside 'error -1,0 is outside' "drag -1 0 10 10"
check_failure unknown 'error unknown command: jump' "jump 1 2"
# A failing script's report lists what the server refused: here every
# picture, from a folder without any.
mkdir -p "$work/no_pictures"
printf 'wait 50\nwait arrow_up.tga 100\n' >"$work/refused.ui"
status=0
run_sim --move-ms 0 --pictures "$work/no_pictures" --script "$work/refused.ui" -- "${emu[@]}" "$number" \
  >"$work/refused.out" 2>&1 || status=$?
[ $status -eq 1 ] || fail "refused: status $status: $(cat "$work/refused.out")"
grep -q '^requests the server refused:$' "$work/refused.out" || fail "no refusals: $(cat "$work/refused.out")"
grep -q '^  client 1 "number": zuvo_new_button answer_port=0x[0-9A-F]* .*picture="exit.tga" .* -> ERROR_CANT_LOAD_PICTURE$' \
  "$work/refused.out" || fail "the refused button is not named: $(cat "$work/refused.out")"
# The program's own line for the error it was given reaches the output
# before the runner ends it.
grep -qx 'ERROR_CANT_LOAD_PICTURE' "$work/refused.out" || fail "the program's error line is lost: $(cat "$work/refused.out")"
grep -q '^the server refused no request$' "$work/missing.out" || fail "refusals without any: $(cat "$work/missing.out")"
# A passing expect removes the diff image of an earlier failure.
printf 'wait 50\nexpect fifty.png 0\n' >"$work/again.ui"
run_sim --move-ms 0 --script "$work/again.ui" -- "${emu[@]}" "$number" >"$work/out" 2>&1 ||
  fail "expect of the same screen: $(cat "$work/out")"
[ -e "$work/fifty.diff.png" ] && fail "the old diff image is left"

# --- The client's debug trace: with ZUVO_DEBUG=1 the library prints each
# message it sends or reads as the server's trace prints it; without it,
# nothing. (Widget events that go straight to an application's callbacks
# do not pass through the library and are in the server's trace only.)
printf 'wait 50\npress Set\nwait 5.tga\ntap 124 83\nwait 6.tga\npress ok.tga\nwait 60\n' >"$work/debug.ui"
ZUVO_DEBUG=1 run_sim --move-ms 0 --trace "$work/trace.txt" --script "$work/debug.ui" -- \
  "${emu[@]}" "$number" >/dev/null 2>"$work/debug.err" || fail "debug run: $(cat "$work/debug.err")"
grep -q '^ *[0-9]* client 1 "number" -- connected$' "$work/trace.txt" || fail "no connection line"
untimed=$(grep -v -m3 '^ *[0-9][0-9]* ' "$work/trace.txt" || true)
[ -z "$untimed" ] || fail "trace lines without their milliseconds: $untimed"
grep -q '^ *[0-9]* client 1 "number" -- hung up$' "$work/trace.txt" || fail "no hang-up line"
sed -E -n 's/^ *[0-9]+ client 1 "number" (->|<-) /\1 /p' "$work/trace.txt" >"$work/server.lines"
sed -E -n 's/^zuvo: +[0-9]+ //p' "$work/debug.err" >"$work/client.lines"
[ "$(grep -c '^-> ' "$work/client.lines")" -gt 30 ] || fail "few client lines: $(cat "$work/debug.err")"
diff <(grep '^-> ' "$work/server.lines") <(grep '^-> ' "$work/client.lines") >"$work/requests.diff" ||
  fail "the requests differ: $(head "$work/requests.diff")"
sort "$work/server.lines" >"$work/server.sorted"
missing=$(sort "$work/client.lines" | comm -23 - "$work/server.sorted")
[ -z "$missing" ] || fail "client lines the server did not send: $missing"
grep -q '^<- reply port=0x80000003 ZUVO_SR_NEW_WIDGET uid=0x1000000' "$work/client.lines" || fail "no reply"
grep -q '^<- notification port=0x80000004 ZUVO_SR_SCROLL' "$work/client.lines" || fail "no notification"
grep -q '^<- widget-event port=0x80000003 .* widget=0x1000000C ' "$work/client.lines" ||
  fail "no widget event of the digit entry"
grep -q ' x=-[0-9]\| flags=0x' "$work/client.lines" || fail "flags not in hexadecimal"
run_sim --move-ms 0 --script "$work/debug.ui" -- "${emu[@]}" "$number" >/dev/null 2>"$work/quiet.err" ||
  fail "quiet run"
[ ! -s "$work/quiet.err" ] || fail "without ZUVO_DEBUG: $(cat "$work/quiet.err")"

# --- A socket of its own: made in a fresh folder under TMPDIR, and gone
# when the server ends, even by a signal (a test runner's time-out).
mkdir -p "$work/tmp"
printf 'wait "never shown" 20000\n' >"$work/long.ui"
# (Started as it is, not through run_sim, so that $! is the server's.)
TMPDIR=$work/tmp "${emu[@]}" "$sim" --own-socket --script "$work/long.ui" -- "${emu[@]}" "$number" \
  >"$work/long.out" 2>&1 &
long_pid=$!
for _ in $(seq 200); do
  compgen -G "$work/tmp/zuvo_sim.*/display" >/dev/null && break
  sleep 0.05
done
compgen -G "$work/tmp/zuvo_sim.*/display" >/dev/null || fail "no socket under TMPDIR: $(cat "$work/long.out")"
kill -TERM "$long_pid"
wait "$long_pid" 2>/dev/null || true
[ -z "$(ls -A "$work/tmp")" ] || fail "a server ended by a signal left $(ls -A "$work/tmp")"

# --- Options out of range are errors, before anything starts.
for case in "--move-ms -1" "--move-ms 60001" "--move-ms 12x" "--zoom 2" "--window --zoom 0" \
            "--window --zoom 9" "--depth 8" "--size 0x10" "--pictures $work/none" "--script $work/pass.ui" \
            "--font $work/none.ttf" "--font NoFontIsCalledThis" "--own-socket"; do
  # shellcheck disable=SC2086
  if run_sim $case --socket "$work/unused" >"$work/out" 2>&1; then
    fail "$case was accepted"
  fi
  [ -S "$work/unused" ] && fail "$case: a server started"
done
run_sim --pictures "$work/none" >"$work/out" 2>&1 || true
grep -q "$work/none" "$work/out" || fail "a missing picture folder is not named: $(cat "$work/out")"
# A font that cannot be had is named: without it no text would be drawn
# while every wait for a text still passed.
run_sim --font NoFontIsCalledThis --socket "$work/unused" >"$work/out" 2>&1 || true
grep -q "NoFontIsCalledThis" "$work/out" || fail "a missing font is not named: $(cat "$work/out")"
# So is a missing pointer plug-in, once the FIFO needs it.
status=0
run_sim --fifo "$work/pointer" --qvfb "$work/none.so" --socket "$work/unused" >"$work/out" 2>&1 ||
  status=$?
[ $status -eq 1 ] || fail "a missing plug-in: status $status"
grep -q "cannot load $work/none.so" "$work/out" || fail "a missing plug-in is not named: $(cat "$work/out")"
# A build without SDL2 has no window and names what to install.
if [ "${ZUVO_SIM_HAS_WINDOW:-1}" = 0 ]; then
  status=0
  run_sim --window --socket "$work/unused" >"$work/out" 2>&1 || status=$?
  [ $status -eq 1 ] || fail "--window without SDL2: status $status"
  grep -q "built without SDL2; install libsdl2-dev (Debian) and rebuild for --window" "$work/out" ||
    fail "--window without SDL2 says: $(cat "$work/out")"
fi
out=$(run_sim --version) || fail "--version"
[[ $out =~ ^zuvo_sim\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $out"

# --- One server per socket. A second one refuses; --replace takes the
# socket over, and the server replaced leaves the new server's socket alone
# when it ends; a stale socket file is reused.
socket=$work/display
wait_for_socket() { # [inode it must no longer have]
  for _ in $(seq 200); do
    [ -S "$socket" ] && [ "$(stat -c %i "$socket")" != "${1:-}" ] && return 0
    sleep 0.05
  done
  fail "no server on $socket"
}
mkfifo "$work/first.in" "$work/third.in"
"${emu[@]}" "$sim" --socket "$socket" --stdin <"$work/first.in" >"$work/first.log" 2>&1 &
pids+=($!)
exec 4>"$work/first.in"
wait_for_socket
status=0
run_sim --socket "$socket" >"$work/second.log" 2>&1 || status=$?
[ $status -eq 1 ] || fail "a second server: status $status"
grep -q "another display server answers on $socket; --replace takes it over" "$work/second.log" ||
  fail "the refusal says: $(cat "$work/second.log")"
first_inode=$(stat -c %i "$socket")
"${emu[@]}" "$sim" --socket "$socket" --replace --stdin <"$work/third.in" >"$work/third.log" 2>&1 &
pids+=($!)
exec 5>"$work/third.in"
wait_for_socket "$first_inode"
echo quit >&4
wait "${pids[0]}" || fail "the replaced server: $(cat "$work/first.log")"
[ -S "$socket" ] || fail "the replaced server removed its successor's socket"
run_sim --socket "$socket" >"$work/second.log" 2>&1 && fail "the replacing server does not answer"
echo quit >&5
wait "${pids[1]}" || fail "the replacing server: $(cat "$work/third.log")"
pids=()
"${emu[@]}" "$sim" --socket "$socket" >"$work/killed.log" 2>&1 &
pids+=($!)
wait_for_socket
kill -9 "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()
[ -S "$socket" ] || fail "no stale socket file to test with"
printf 'quit\n' | run_sim --socket "$socket" --stdin >"$work/stale.log" 2>&1 ||
  fail "a stale socket: $(cat "$work/stale.log")"
echo "runner, options and the socket rules behave"
