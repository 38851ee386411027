# The guided tour's machinery, shared by scripts/demo.sh and the end-to-end
# tests: a demo folder, the stand-in display server with its control channel
# on a coprocess, the manager, presses through the pointer FIFO, and waits on
# the scene dump. Source it; do not run it.
#
# Set before tour_start:
#   TOUR_BUILD     build tree with zuvo_sim, qvfb_send, zuvo_manager, the
#                  samples and the pictures
#   TOUR_DIR       demo folder to create (emptied first)
#   TOUR_EMULATOR  command that runs our programs (qemu-arm ... for the ARM
#                  build), empty natively
#   TOUR_MOVE_MS   duration of the server's animated moves (default 150)
#   TOUR_PICTURES  "installed": the server is given no picture folder and
#                  takes the one installed beside it (default: the demo
#                  folder's copy of the build tree's)

TOUR_SOURCE=${TOUR_SOURCE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
TOUR_SAMPLES="hello clock notes viewer number paint stopwatch"
TOUR_SOCKET=/tmp/zuvo_queue

tour_log() { printf '%s\n' "$*" >>"$TOUR_DIR/tour.log"; }

# tour_fail message: prints the message and the last scene, then fails.
tour_fail() {
  echo "tour: $*" >&2
  if [ -n "${TOUR_LAST_DUMP:-}" ]; then
    echo "--- last scene:" >&2
    printf '%s\n' "$TOUR_LAST_DUMP" >&2
  fi
  return 1
}

# Makes the demo folder: programs/ with the description files and the
# programs, pictures/, media/ for the file viewer, shots/.
tour_prepare() {
  local emulator_words=(${TOUR_EMULATOR:-})
  rm -rf "$TOUR_DIR"
  mkdir -p "$TOUR_DIR/programs" "$TOUR_DIR/media/Albums" "$TOUR_DIR/shots" "$TOUR_DIR/reg"
  cp -r "$TOUR_BUILD/pictures" "$TOUR_DIR/pictures"
  local sample binary
  for sample in $TOUR_SAMPLES; do
    binary="$TOUR_BUILD/examples/$sample/$sample"
    [ -x "$binary" ] || { tour_fail "missing $binary"; return 1; }
    cp "$TOUR_SOURCE/examples/$sample/$sample.app" "$TOUR_DIR/programs/"
    if [ ${#emulator_words[@]} -eq 0 ]; then
      ln -s "$binary" "$TOUR_DIR/programs/$sample"
    else
      # The manager cannot start a foreign binary itself; a shell script
      # can, and the program still announces its own name.
      printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${TOUR_EMULATOR}" "$binary" >"$TOUR_DIR/programs/$sample"
      chmod +x "$TOUR_DIR/programs/$sample"
    fi
  done
  : >"$TOUR_DIR/media/song.mp3"
  : >"$TOUR_DIR/media/voice.oga"
  : >"$TOUR_DIR/media/readme.txt"
  : >"$TOUR_DIR/media/Albums/track.ogg"
}

# Whether a display server of this machine's view of /tmp listens on the
# fixed socket (listeners in other mount namespaces have their own /tmp).
tour_socket_busy() {
  [ -S "$TOUR_SOCKET" ] || return 1
  local mine pid listed=0
  mine=$(readlink /proc/self/ns/mnt)
  while read -r pid; do
    listed=1
    [ -z "$pid" ] && return 0 # a listener we may not inspect: assume ours
    [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$mine" ] && return 0
  done < <(ss -xlpH 2>/dev/null | awk -v p="$TOUR_SOCKET" '$5 == p { match($0, /pid=[0-9]+/); print (RSTART ? substr($0, RSTART + 4, RLENGTH - 4) : "") }')
  return 1
}

# Waits until no other display server holds the fixed socket: taking it
# over would break whoever uses it.
tour_wait_socket_free() {
  local i
  for ((i = 0; i < 600; i++)); do
    tour_socket_busy || return 0
    sleep 0.1
  done
  tour_fail "$TOUR_SOCKET stays in use by another display server"
}

# Starts zuvo_sim headless at 320 x 240 with its control channel on our
# coprocess. Strict repaint: the screenshots show only what the programs
# asked to be repainted, as a device would. It reads commands only once it listens, so the first answer
# tells that it is ready.
tour_start_server() {
  tour_wait_socket_free || return 1
  local sim=$TOUR_BUILD/sim/src/zuvo_sim
  local dir=$TOUR_DIR
  local pictures=(--pictures "$dir/pictures")
  [ "${TOUR_PICTURES:-}" = installed ] && pictures=()
  coproc TOUR_SIM {
    cd "$dir" && exec ${TOUR_EMULATOR:-} "$sim" --headless --size 320x240 "${pictures[@]}" \
      --fifo "$dir/pointer" --stdin --trace "$dir/trace.txt" --move-ms "${TOUR_MOVE_MS:-150}" \
      --strict-repaint 2>>"$dir/server.log"
  }
  TOUR_SIM_PID=$TOUR_SIM_PID
  # Bash closes a coprocess's own descriptors in pipelines; copies stay.
  exec {TOUR_SIM_IN}>&"${TOUR_SIM[1]}" {TOUR_SIM_OUT}<&"${TOUR_SIM[0]}"
  tour_dump >/dev/null || { tour_fail "zuvo_sim does not start: $(tail -n 3 "$dir/server.log")"; return 1; }
}

# tour_control command...: sends one control command and prints its answer
# without the final "ok" line; fails on an "error" answer.
tour_control() {
  printf '%s\n' "$*" >&"$TOUR_SIM_IN" || { tour_fail "control channel closed"; return 1; }
  local line answer=""
  while IFS= read -r -t 20 line <&"$TOUR_SIM_OUT"; do
    case "$line" in
      ok) printf '%s' "$answer"; return 0 ;;
      error*) tour_fail "$* -> $line"; return 1 ;;
      *) answer+="$line"$'\n' ;;
    esac
  done
  tour_fail "no answer to: $*"
}

tour_dump() {
  TOUR_LAST_DUMP=$(tour_control dump) || return 1
  printf '%s\n' "$TOUR_LAST_DUMP"
}

# tour_wait "description" command...: polls until the command (given the
# scene dump on its standard input) succeeds and no tab is moving; then the
# screen must come to show the scene. The server shows only what the
# programs asked to be repainted, so a program that forgets to ask fails
# the tour here rather than only looking stale in a screenshot.
tour_wait() {
  local what=$1 i dump
  shift
  for ((i = 0; i < 150; i++)); do
    dump=$(tour_dump) || return 1
    # The dump ran in a subshell; a failure below shows the latest one.
    TOUR_LAST_DUMP=$dump
    if ! grep -qE 'moving-to|swapping-from' <<<"$dump" && "$@" <<<"$dump"; then
      tour_control repainted >/dev/null || { tour_fail "the screen after: $what"; return 1; }
      return 0
    fi
    sleep 0.1
  done
  tour_fail "timed out waiting for: $what"
}

# Helpers for tour_wait conditions.
has() { grep -qE "$1"; }
lacks() { ! grep -qE "$1"; }
# The manager's main screen as drawn: its last button made, its tab the
# visible one and in place (it is made off screen and moved in), and the
# screen repainted. The shutdown button alone can be there a moment
# before the tab is shown, and a screenshot then sees an empty screen.
main_screen_shown() {
  local dump
  dump=$(cat)
  grep -qE 'picture "shutdown.tga"' <<<"$dump" &&
    grep -qE '^client [0-9]+ "zuvo_manager" .* visible-tab 0x[0-9a-fA-F]*[1-9a-fA-F]' <<<"$dump" &&
    grep -qE '^tab 0x[0-9a-fA-F]+ owner [0-9]+ offset 0,0 ' <<<"$dump" &&
    grep -qE '^screen .* repaints [1-9]' <<<"$dump"
}

# tour_locate pattern, with a scene dump on standard input: sets TOUR_FOUND
# to the screen position of the centre of the shown widget whose dump line
# matches pattern, on the visible tab of a client that a shown window shows
# (its last client); the last such widget wins, being drawn on top.
tour_locate() {
  TOUR_FOUND=$(awk -v pattern="$1" '
    $1 == "window" { shown[$2] = ($5 == "shown"); top[$2] = (NF > 6 ? $NF : "") }
    $1 == "client" {
      for (i = 1; i < NF; i++) {
        if ($i == "window") win = $(i + 1)
        if ($i == "visible-tab") tab = $(i + 1)
      }
      if (shown[win] && top[win] == $2) visible[tab] = 1
    }
    $1 == "tab" {
      current = $2; split($6, off, ",")
      ox = off[1]; oy = off[2]
    }
    $1 == "widget" && visible[current] && / shown/ && $0 ~ pattern {
      split($4, pos, ","); split($5, size, "x")
      found = sprintf("%d %d", ox + pos[1] + int(size[1] / 2), oy + pos[2] + int(size[2] / 2))
    }
    END { print found }
  ')
  [ -n "$TOUR_FOUND" ]
}

# tour_press x y: a press and a release through the pointer FIFO.
tour_press() {
  ${TOUR_EMULATOR:-} "$TOUR_BUILD/sim/src/qvfb_send" "$TOUR_DIR/pointer" tap "$1" "$2" ||
    { tour_fail "qvfb_send failed"; return 1; }
}

# tour_tap pattern: presses the widget that tour_locate finds, once nothing
# moves: a press during a slide would land beside it.
tour_tap() {
  tour_wait "$1 on screen" tour_locate "$1" || return 1
  tour_log "press $1 at $TOUR_FOUND"
  tour_press $TOUR_FOUND
}

# Starts the manager in the demo folder, the base folder of the system.
tour_start_manager() {
  local dir=$TOUR_DIR manager=$TOUR_BUILD/manager/zuvo_manager
  (cd "$dir" && ZUVO_BASE_PATH="$dir" exec ${TOUR_EMULATOR:-} "$manager") >>"$dir/manager.log" 2>&1 &
  TOUR_MANAGER_PID=$!
  tour_wait "the main screen" main_screen_shown
}

# tour_screenshot name: writes shots/NN-name.png, its path in TOUR_SHOT_FILE.
tour_screenshot() {
  TOUR_SHOT=$((${TOUR_SHOT:-0} + 1))
  TOUR_SHOT_FILE=$(printf '%s/shots/%02d-%s.png' "$TOUR_DIR" "$TOUR_SHOT" "$1")
  tour_control screenshot "$TOUR_SHOT_FILE" >/dev/null
}

# The programs of the tour: every process whose working directory is the
# demo folder (the server, the manager and the applications it started,
# which run in sessions of their own).
tour_processes() {
  local link pid
  for link in /proc/[0-9]*/cwd; do
    pid=${link#/proc/}
    pid=${pid%/cwd}
    [ "$(readlink "$link" 2>/dev/null)" = "$TOUR_DIR" ] && echo "$pid"
  done
  return 0
}

# tour_wait_gone pid timeout-tenths: waits for a process of ours to end.
tour_wait_gone() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# Ends whatever of the tour still runs: the server by its quit command, the
# rest by process id.
tour_stop() {
  if [ -n "${TOUR_SIM_PID:-}" ] && kill -0 "$TOUR_SIM_PID" 2>/dev/null; then
    printf 'quit\n' >&"$TOUR_SIM_IN" 2>/dev/null || true
    tour_wait_gone "$TOUR_SIM_PID" 30 || true
  fi
  local pid
  for pid in $(tour_processes) ${TOUR_MANAGER_PID:-} ${TOUR_SIM_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(tour_processes); do
    tour_wait_gone "$pid" 20 || kill -9 "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  TOUR_SIM_PID=
  TOUR_MANAGER_PID=
}
